// The single-value checks of the binding files: identifiers in any standard
// UUID form, the error values whose texts reach the user, the recorded
// remote identity against a real repository, and which mapping entries
// belong to a folder.
#include "mcp-session/binding_checks.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "checkout_failure.hpp"
#include "git_fixture.hpp"

namespace qx::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Accepted spellings must all yield the same value, so letter case, hyphens, braces and the urn
// prefix leave no trace in the result. Hyphens come all together or not at all: with one of the
// four missing the text is refused.
TEST(BindingValueChecks, UuidInAnyStandardFormAfterTrimming) {
  const auto want = types::Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d").value();
  struct Case {
    std::string text;
    bool parses;
  };
  const Case cases[] = {
      {" 0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d ", true},
      {"\t0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D\n", true},
      {"0a1b2c3d4e5f4a6b8c7d9e0f1a2b3c4d", true},
      {"{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}", true},
      {"urn:uuid:0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", true},
      {"0a1b2c3d-4e5f4a6b-8c7d-9e0f1a2b3c4d", false},  // one hyphen missing
      {"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4", false},
      {"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4g", false},
      {"", false},
      {"   ", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    const auto got = session::parse_trimmed_uuid(k.text);
    EXPECT_EQ(got.has_value(), k.parses);
    // A refused text holds no value to dereference; the check above has already reported any wrong
    // outcome.
    if (got) {
      EXPECT_EQ(*got, want);
    }
  }
}

TEST(BindingValueChecks, ErrorValuesAndTheirMessages) {
  struct Case {
    json value;
    std::string message;
  };
  // The held text is the value's compact JSON; the message quotes it as
  // every invalid checkout identity is quoted.
  const Case cases[] = {
      {7, R"(invalid checkout identity: "7")"},
      {"x", R"(invalid checkout identity: "\"x\"")"},
      {json::parse(R"({"a": [1, true]})"), R"(invalid checkout identity: "{\"a\":[1,true]}")"},
      {nullptr, R"(invalid checkout identity: "null")"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.value.dump());
    // A JSON string carries its own quotes into the message: x dumps as three characters, quotes
    // included, and those inner quotes are then escaped inside the outer pair. The number 7 gains
    // only the outer pair.
    EXPECT_EQ(session::to_string(session::invalid_checkout_id_error(k.value)), k.message);
  }

  // The path string dies when the lambda returns, so the message check below holds only if the
  // error keeps its own copy of the text.
  auto missing = [] {
    std::string text = "/repo/.git/quorvelantrix/repository-id";
    return session::wrap_owned_string_value(text);
  }();
  EXPECT_EQ(session::to_string(missing),
            "repository fingerprint is missing: /repo/.git/quorvelantrix/repository-id");
}

class RemoteIdentityCheckTest : public GitFixture {};

TEST_F(RemoteIdentityCheckTest, RecordedIdentityAgainstTheCheckout) {
  const fs::path repo = make_repo("repo");
  // The remote is written in scp form with a capital in the host. The expected identity has the
  // host in lower case, a slash for the colon, and neither the user nor the .git ending.
  git(repo, {"remote", "add", "origin", "git@Example.com:team/app.git"});
  const std::string identity = "git-remote-v1:example.com/team/app";

  // A null pointer means nothing was recorded, which is a success with an empty optional even
  // though the repository has a remote.
  auto absent = session::check_repository_remote_identity(repo, nullptr);
  ASSERT_TRUE(absent) << failure_text(absent);
  EXPECT_EQ(*absent, std::nullopt);

  // Whitespace around a recorded identity is tolerated, and what comes back is the trimmed form.
  const json spaced = "  " + identity + "\n";
  auto same = session::check_repository_remote_identity(repo, &spaced);
  ASSERT_TRUE(same) << failure_text(same);
  EXPECT_EQ(*same, identity);

  struct Case {
    json stored;
    std::string message;
  };
  // An array holding the right identity and a plain URL of the same repository are both invalid;
  // only a well-formed identity gets the mismatch message, which names both sides.
  const Case refused[] = {
      {42, "invalid repository remote identity"},
      {json::array({identity}), "invalid repository remote identity"},
      {"https://example.com/team/app.git", "invalid repository remote identity"},
      {"git-remote-v1:example.com/team/other",
       "repository remote identity mismatch (configured git-remote-v1:example.com/team/other, "
       "current " +
           identity + ")"},
  };
  for (const auto& k : refused) {
    SCOPED_TRACE(k.stored.dump());
    EXPECT_EQ(failure_text(session::check_repository_remote_identity(repo, &k.stored)), k.message);
  }

  // This must follow the cases above, which need origin to exist.
  git(repo, {"remote", "remove", "origin"});
  const json stored = identity;
  EXPECT_EQ(failure_text(session::check_repository_remote_identity(repo / ".", &stored)),
            "repository remote identity disappeared (configured " + identity + ")");

  // The checkout's own errors pass through unchanged.
  const fs::path plain = dir.path() / "plain";
  fs::create_directories(plain);
  auto outside = session::check_repository_remote_identity(plain, &stored);
  ASSERT_FALSE(outside);
  // The typed getter returns a pointer, null when the error is of another kind.
  EXPECT_NE(outside.error().get<session::CheckoutIdentityError::NotGitCheckout>(), nullptr)
      << failure_text(outside);
}

TEST(BindingValueChecks, MappingEntriesOfAFolder) {
  struct Case {
    const char* entries;
    std::vector<std::size_t> want;
  };
  // Results are positions in the original array, so entries of the wrong shape still count: the
  // only match in the second case is index 4. Backslashes and a trailing separator don't matter,
  // but a parent or a subfolder is no match, and a lone object yields nothing.
  const Case cases[] = {
      {R"([{"path":"/w/app"},{"path":"/w/other"},{"path":"\\w\\app\\"}])", {0, 2}},
      {R"([{"path":7},{"pattern":"/w/app"},"/w/app",null,{"path":"/w/app/"}])", {4}},
      {R"([{"path":"/w/app/sub"},{"path":"/w"}])", {}},
      {R"({"path":"/w/app"})", {}},
      {R"([])", {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.entries);
    EXPECT_EQ(session::mapping_indices_for_folder(json::parse(k.entries), "/w/app"), k.want);
  }
}

}  // namespace
}  // namespace qx::testing
