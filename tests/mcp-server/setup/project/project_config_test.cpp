// The folder's binding file read leniently, the saved-root match and the
// local transport permission, on real files in a temporary HOME.
#include "mcp-server/setup/project/project_config.hpp"

#include <gtest/gtest.h>

#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;
using qx::testing::write_file;

class ProjectConfigTest : public ::testing::Test {
 protected:
  qx::testing::TempFolder dir{"qx-project-config"};
  fs::path folder = dir.path() / "app";

  Result<std::optional<ProjectConfig>, std::string> load(std::string_view text) {
    write_file(folder / ".quorvelantrix" / "config.json", text);
    return load_checkout_config(folder);
  }
};

TEST_F(ProjectConfigTest, KnownKeysAreTakenAndTheRestKept) {
  fs::create_directories(folder);
  auto missing = load_checkout_config(folder);
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(*missing, std::nullopt);

  // As the session's binding writer leaves it.
  auto read = load(R"({"workspace_id":"WS","workspace_name":"Team","project_id":null,
    "project_name":"app","checkout_root":"/src/app","version":"1","created_at":"yesterday",
    "checkout_identity_kind":"git","repository_fingerprint":"git-common-dir-v1:x",
    "repository_remote_identity":"git-remote-v1:h/app","checkout_id":"checkout-v1:y",
    "associated_at":"2026-01-01T00:00:00Z"})");
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(*read);
  const ProjectConfig& c = **read;
  EXPECT_EQ(c.workspace_id, "WS");
  EXPECT_EQ(c.workspace_name, "Team");
  EXPECT_EQ(c.project_id, std::nullopt);
  EXPECT_EQ(c.checkout_root, "/src/app");
  EXPECT_EQ(c.created_at, "yesterday");
  EXPECT_EQ(c.updated_at, std::nullopt);
  EXPECT_TRUE(c.configured_editors.empty());
  std::vector<std::string> extra;
  for (const auto& [key, value] : c.extra) extra.push_back(key);
  EXPECT_EQ(extra,
            (std::vector<std::string>{"associated_at", "checkout_id", "checkout_identity_kind",
                                      "repository_fingerprint", "repository_remote_identity"}));
  EXPECT_EQ(c.extra.at("checkout_identity_kind"), "git");

  auto editors = load(R"({"configured_editors":["claude","cursor"]})");
  ASSERT_TRUE(editors) << editors.error();
  EXPECT_EQ((*editors)->configured_editors, (std::vector<std::string>{"claude", "cursor"}));
}

TEST_F(ProjectConfigTest, MalformedFilesAreErrors) {
  struct Case {
    const char* text;
    const char* says;
  };
  const Case cases[] = {
      {"[]", "expected struct ProjectConfig"},
      {R"("app")", "expected struct ProjectConfig"},
      {R"({"project_id":42})", "`project_id`"},
      {R"({"configured_editors":"claude"})", "`configured_editors`"},
      {R"({"configured_editors":["claude",1]})", "`configured_editors`"},
      {"{\"workspace_id\":", "Could not parse"},
      {"\xff\xfe{}", "UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = load(c.text);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find(c.says), std::string::npos) << read.error();
  }
  // A folder where the file should be is refused, not waited on or read.
  fs::remove(folder / ".quorvelantrix" / "config.json");
  fs::create_directories(folder / ".quorvelantrix" / "config.json");
  EXPECT_FALSE(load_checkout_config(folder));
}

TEST_F(ProjectConfigTest, SavedRootMatchesTheCanonicalFolder) {
  fs::create_directories(folder);
  const std::string real = folder.string();
  fs::create_directory_symlink(folder, dir.path() / "link");
  struct Case {
    std::optional<std::string> saved;
    fs::path folder;
    bool matches;
  };
  const Case cases[] = {
      {std::nullopt, folder, false},
      {"   ", folder, false},
      {"  " + real + "\n", folder, true},
      {real + "/", folder, true},
      {real + "//./", folder, true},
      {real, dir.path() / "link", true},
      {(dir.path() / "link").string(), folder, false},
      {real + "/other", folder, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(project_config_matches_folder(c.saved, c.folder), c.matches)
        << c.saved.value_or("(none)") << " vs " << c.folder;
  }
}

TEST_F(ProjectConfigTest, LocalTransportNeedsTheSwitchOrALocalMarker) {
  struct Case {
    std::optional<std::string> allow;
    std::optional<std::string> marker;
    bool allowed;
  };
  const Case cases[] = {
      {" Yes ", std::nullopt, true},  {"recovery", "remote\n", true},
      {"2", std::nullopt, false},     {"on", "local\n", true},
      {"enabled", "remote\n", false}, {std::nullopt, "garbage\n", false},
      {std::nullopt, "local", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.allow.value_or("(unset)") + " / " + c.marker.value_or("(none)"));
    std::map<std::string, std::string> vars{{"HOME", dir.path().string()}};
    if (c.allow) vars["QUORVELANTRIX_ALLOW_LOCAL_MCP"] = *c.allow;
    const qx::testing::ScopedSettings settings(vars);
    const fs::path marker = dir.path() / ".quorvelantrix" / "setup-transport-mode";
    fs::remove(marker);
    if (c.marker) write_file(marker, *c.marker);
    EXPECT_EQ(local_transport_allowed(), c.allowed);
  }
}

}  // namespace
}  // namespace qx::server::setup
