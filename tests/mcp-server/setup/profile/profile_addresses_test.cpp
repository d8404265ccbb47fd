// Where the profile road sends the redeem request and which address the
// machine's credentials are saved with.
#include <gtest/gtest.h>

#include "mcp-server/setup/profile/profile_setup.hpp"
#include "mcp-types/settings/client_config.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::setup {
namespace {

// The settings scope points HOME at the temporary folder, so the saved credentials are the ones
// written below. The steps build on one another: no file, a good file, then a broken one.
TEST(ProfileAddresses, RedeemBaseFromEnvironmentThenSavedThenDefault) {
  qx::testing::TempFolder home("qx-profile-base");
  const qx::testing::ScopedSettings settings({{"HOME", home.path().string()}});
  // Blanks and the trailing slash are cut and a missing scheme becomes https.
  EXPECT_EQ(profile_redeem_base(qx::testing::environment_of(
                {{"QUORVELANTRIX_API_URL", " api.example.test/ "}})),
            "https://api.example.test");
  EXPECT_EQ(profile_redeem_base(qx::testing::environment_of({})), types::default_api_url())
      << "nothing saved";
  qx::testing::write_file(home.path() / ".quorvelantrix" / "credentials.json",
                          R"({"api_key":"k","api_url":"http://saved.example.test:8080//"})");
  // A variable of blanks counts as unset and lets the saved address through, which loses both
  // trailing slashes but keeps http and its port.
  EXPECT_EQ(profile_redeem_base(qx::testing::environment_of({{"QUORVELANTRIX_API_URL", "  "}})),
            "http://saved.example.test:8080");
  qx::testing::write_file(home.path() / ".quorvelantrix" / "credentials.json", "{broken");
  EXPECT_EQ(profile_redeem_base(qx::testing::environment_of({})), types::default_api_url())
      << "an unreadable file is ignored here";
}

TEST(ProfileAddresses, ProfileAddressOnlyOnTheSameOrigin) {
  struct Case {
    const char* profile;
    const char* base;
    const char* want;
  };
  // Scheme, host and port must match, with host case ignored and 443 equal to the https default.
  // On a match the profile's own spelling and path come back, as with /v2; a mismatch, a user name
  // in the address or an ftp scheme gives the base.
  const Case cases[] = {
      {"https://API.example.test/", "https://api.example.test", "https://API.example.test"},
      {"api.example.test", "https://api.example.test:443", "https://api.example.test"},
      {"https://api.example.test/v2", "https://api.example.test", "https://api.example.test/v2"},
      {"https://other.example.test", "https://api.example.test", "https://api.example.test"},
      {"http://api.example.test", "https://api.example.test", "https://api.example.test"},
      {"https://api.example.test:8443", "https://api.example.test", "https://api.example.test"},
      {"https://user:pw@api.example.test", "https://api.example.test",
       "https://api.example.test"},
      {"ftp://api.example.test", "https://api.example.test", "https://api.example.test"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(profile_account_api_url(c.profile, c.base), c.want) << c.profile << " on " << c.base;
  }
}

}  // namespace
}  // namespace qx::server::setup
