// A project's saved repository URL read as the identity a checkout would
// have: any Git spelling or a stored identity in normal form, trimmed.
#include "mcp-client/checkout/repository_identity.hpp"

#include <gtest/gtest.h>

namespace qx::client {
namespace {

TEST(ProjectRepositoryIdentity, SavedUrlsReadAsCheckoutIdentities) {
  const std::string shop = "git-remote-v1:github.com/acme/shop";
  struct Case {
    std::optional<std::string> url;
    std::optional<std::string> identity;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {" https://github.com/acme/shop.git\n", shop},
      {"git@github.com:acme/shop.git", shop},
      {"\t" + shop + " ", shop},
      // A stored identity must already be in normal form.
      {"git-remote-v1:GitHub.com/acme/shop", std::nullopt},
      {"git-remote-v1:", std::nullopt},
      {"/srv/git/shop.git", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    Project project;
    project.name = "shop";
    project.repository_url = c.url;
    EXPECT_EQ(project_repository_identity(project), c.identity) << c.url.value_or("(none)");
  }
}

}  // namespace
}  // namespace qx::client
