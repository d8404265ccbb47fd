// The repository identity of a folder, read from real Git checkouts: every
// spelling of one remote gives one identity, a folder outside Git or a
// checkout without a remote gives none, and only a broken or ambiguous
// configuration is an error.
#include "mcp-session/repository_identity.hpp"

#include <gtest/gtest.h>

#include "git_fixture.hpp"

namespace qx::testing {
namespace {

using session::checkout_repository_identity;

class CheckoutRepositoryIdentity : public GitFixture {};

TEST_F(CheckoutRepositoryIdentity, EverySpellingOfARemoteGivesOneIdentity) {
  const std::string expected = "git-remote-v1:github.com/acme/shop";
  const char* const urls[] = {
      "https://github.com/acme/shop.git",
      "https://user:secret@GitHub.com/acme/shop",
      "ssh://git@github.com:22/acme/shop.git",
      "git@github.com:acme/shop.git",
  };
  int n = 0;
  for (const char* url : urls) {
    SCOPED_TRACE(url);
    const auto repo = make_repo("repo" + std::to_string(n++));
    git(repo, {"remote", "add", "origin", url});
    std::filesystem::create_directories(repo / "src" / "deep");
    for (const auto& folder : {repo, repo / "src" / "deep"}) {
      auto identity = checkout_repository_identity(folder);
      ASSERT_TRUE(identity) << session::to_string(identity.error());
      EXPECT_EQ(*identity, expected);
    }
  }
}

TEST_F(CheckoutRepositoryIdentity, NoCheckoutOrNoRemoteIsNoIdentity) {
  const auto plain = dir.path() / "plain";
  std::filesystem::create_directories(plain);
  auto outside = checkout_repository_identity(plain);
  ASSERT_TRUE(outside) << session::to_string(outside.error());
  EXPECT_EQ(*outside, std::nullopt);

  auto bare = checkout_repository_identity(make_repo("no-remote"));
  ASSERT_TRUE(bare) << session::to_string(bare.error());
  EXPECT_EQ(*bare, std::nullopt);
}

TEST_F(CheckoutRepositoryIdentity, AmbiguousOrUnsafeRemotesAreErrors) {
  const auto two = make_repo("two");
  git(two, {"remote", "add", "fork", "https://github.com/acme/shop.git"});
  git(two, {"remote", "add", "mirror", "https://gitlab.com/acme/other.git"});
  auto ambiguous = checkout_repository_identity(two);
  ASSERT_FALSE(ambiguous);
  EXPECT_NE(session::to_string(ambiguous.error()).find("ambiguous"), std::string::npos);

  const auto local = make_repo("local");
  git(local, {"remote", "add", "origin", "/srv/git/shop.git"});
  EXPECT_FALSE(checkout_repository_identity(local));
}

}  // namespace
}  // namespace qx::testing
