// Where setup's API key comes from: the environment's when it holds more
// than white space, else the saved file's; a broken saved file stops the
// caller instead of reading as "no key".
#include "mcp-server/setup/account/setup_credentials.hpp"

#include <gtest/gtest.h>

#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::setup {
namespace {

TEST(SetupApiKey, EnvironmentThenSavedFile) {
  qx::testing::TempFolder home{"qx-setup-key"};
  const qx::testing::ScopedSettings settings({{"HOME", home.path().string()}});
  const auto file = home.path() / ".quorvelantrix" / "credentials.json";
  struct Case {
    std::optional<std::string> env;
    std::optional<std::string> saved;  // the file's text; none: no file
    std::optional<std::string> key;
  };
  const Case cases[] = {
      {" env-key ", R"({"api_key":"saved"})", " env-key "},
      {"  \t", R"({"api_key":"saved"})", "saved"},
      {std::nullopt, R"({"api_key":" saved ","email":"a@b"})", " saved "},
      {std::nullopt, R"({"api_key":"  "})", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saved.value_or("(no file)"));
    std::filesystem::remove(file);
    if (c.saved) qx::testing::write_file(file, *c.saved, 0600);
    std::map<std::string, std::string> vars;
    if (c.env) vars["QUORVELANTRIX_API_KEY"] = *c.env;
    auto key = resolve_setup_api_key(qx::testing::environment_of(vars));
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(*key, c.key);
  }

  const std::string refusal = "Could not read saved credentials at " + file.string() +
                              "; refusing to modify editor configuration";
  for (const char* broken : {"null", "{\"api_key\":", "{\"email\":\"a@b\"}", "\xff"}) {
    SCOPED_TRACE(broken);
    qx::testing::write_file(file, broken, 0600);
    auto key = resolve_setup_api_key(qx::testing::environment_of({}));
    ASSERT_FALSE(key);
    EXPECT_TRUE(key.error().starts_with(refusal)) << key.error();
  }
  // The environment's key still wins over a broken file.
  auto env_key =
      resolve_setup_api_key(qx::testing::environment_of({{"QUORVELANTRIX_API_KEY", "k"}}));
  ASSERT_TRUE(env_key) << env_key.error();
  EXPECT_EQ(*env_key, "k");
}

// The address a key goes to is where every later process sends it: the
// environment's, else the saved one for any key that the file holds or
// setup is about to save there; the environment's own key never reads the
// file, so a saved address is not its address.
TEST(SetupApiKey, TheKeyGoesWhereItWillBeSent) {
  qx::testing::TempFolder home{"qx-setup-url"};
  const qx::testing::ScopedSettings settings({{"HOME", home.path().string()}});
  const auto file = home.path() / ".quorvelantrix" / "credentials.json";
  qx::testing::write_file(file, R"({"api_key":"saved","api_url":"http://127.0.0.1:7"})", 0600);
  struct Case {
    std::string key;
    std::optional<std::string> env_url;
    std::string url;
  };
  const Case cases[] = {
      {"saved", std::nullopt, "http://127.0.0.1:7"},
      {"saved", "http://127.0.0.1:8", "http://127.0.0.1:8"},
      {"typed", std::nullopt, "http://127.0.0.1:7"},
      {"typed", "http://127.0.0.1:8", "http://127.0.0.1:8"},
      {"env-key", std::nullopt, types::default_api_url()},
      {"env-key", "http://127.0.0.1:8", "http://127.0.0.1:8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " " + c.env_url.value_or("(no address in the environment)"));
    std::map<std::string, std::string> vars{{"QUORVELANTRIX_API_KEY", "env-key"}};
    if (c.env_url) vars["QUORVELANTRIX_API_URL"] = *c.env_url;
    const types::ClientConfig config =
        setup_client_config(c.key, qx::testing::environment_of(vars));
    EXPECT_EQ(config.base_url, c.url);
    EXPECT_EQ(config.api_key, c.key);
  }
}

}  // namespace
}  // namespace qx::server::setup
