// The managed entry's builders: what a fresh entry holds in each shape, and
// what survives from an earlier entry when it is rebuilt or changes form.
#include "mcp-server/setup/mcp_config/mcp_entry.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "mcp-server/setup/mcp_config/entry_policy.hpp"
#include "mcp-server/setup/mcp_config/entry_settings.hpp"
#include "mcp-server/shared/product_command.hpp"
#include "mcp-types/settings/settings.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kInstallation = "0b6c1a52-8d3e-4f3a-9a51-6f1f4d2b7c10";
const std::string kEntryExecutable = "/opt/q/quorvelantrix-mcp";

std::vector<std::string> member_names(const json& object) {
  std::vector<std::string> out;
  for (const auto& [name, value] : object.items()) out.push_back(name);
  return out;
}

class EntryBuilders : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.emplace(std::map<std::string, std::string>{{"HOME", folder_.path().string()}});
    set_running_executable_for_tests(fs::path(kEntryExecutable));
  }
  void TearDown() override {
    reset_running_executable_for_tests();
    settings_.reset();
  }
  static std::string hosted_url() {
    return types::current_settings().hosted_mcp_url + "?default_context_mode=fast";
  }

  ::qx::testing::TempFolder folder_{"qx-entry"};
  std::optional<::qx::testing::ScopedSettings> settings_;
};

TEST_F(EntryBuilders, FreshLocalEntryHoldsTheStandardSettingsAndTheStamp) {
  EntryInputs in;
  in.api_key = "sk-test";
  in.workspace_id = "ws-1";
  json entry = build_local_server_entry(nullptr, in);
  stamp_managed_entry_identity(Editor::Cursor, entry, std::string(kInstallation));
  EXPECT_EQ(member_names(entry), (std::vector<std::string>{"args", "command", "env"}));
  EXPECT_EQ(entry["args"], json::array());
  EXPECT_EQ(entry["command"], kEntryExecutable);
  const json& env = entry["env"];
  EXPECT_EQ(env.size(), 22U + 3U);  // the stamp adds client, teaching and installation
  EXPECT_EQ(env["QUORVELANTRIX_API_KEY"], "sk-test");
  EXPECT_EQ(env["QUORVELANTRIX_WORKSPACE_ID"], "ws-1");
  EXPECT_EQ(env["QUORVELANTRIX_PROJECT_ID"], "");
  EXPECT_EQ(env["QUORVELANTRIX_CLIENT"], "cursor");
  EXPECT_EQ(env["QUORVELANTRIX_TEACHING_VERSION"], "harness_teaching_v4");
  EXPECT_EQ(env["QUORVELANTRIX_INSTALLATION_ID"], kInstallation);
  EXPECT_EQ(env["QUORVELANTRIX_MANAGED_CONFIG_VERSION"], "2");
  EXPECT_FALSE(env.contains("QUORVELANTRIX_TOOL_SURFACE_PROFILE"));
  EXPECT_TRUE(is_managed_server_entry(entry));
  // Members come out in byte order, as the file will have them.
  EXPECT_TRUE(std::is_sorted(env.items().begin(), env.items().end(),
                             [](const auto& a, const auto& b) { return a.key() < b.key(); }));

  const json keyless = build_local_server_entry(nullptr, {});
  EXPECT_FALSE(keyless["env"].contains("QUORVELANTRIX_API_KEY"));
  EXPECT_EQ(keyless["env"].size(), 21U);
  const json opencode = build_opencode_local_entry(nullptr, std::nullopt);
  EXPECT_FALSE(opencode["environment"].contains("QUORVELANTRIX_API_KEY"));
  EXPECT_EQ(opencode["command"], json::array({kEntryExecutable}));
}

TEST_F(EntryBuilders, FreshRemoteEntryForCursor) {
  EntryInputs in;
  in.workspace_id = "ws-1";
  json entry = build_remote_server_entry(nullptr, in);
  stamp_managed_entry_identity(Editor::Cursor, entry, std::string(kInstallation));
  EXPECT_EQ(member_names(entry), (std::vector<std::string>{"headers", "type", "url"}));
  EXPECT_EQ(entry["type"], "http");
  EXPECT_EQ(entry["url"], hosted_url());
  const json& headers = entry["headers"];
  EXPECT_EQ(headers.size(), 16U);
  EXPECT_EQ(headers["X-Quorvelantrix-Workspace-Id"], "ws-1");
  EXPECT_EQ(headers["X-Quorvelantrix-Client"], "cursor");
  EXPECT_EQ(headers["X-Quorvelantrix-Installation-Id"], kInstallation);
  EXPECT_EQ(headers["X-Quorvelantrix-Search-Limit"], "15");
  EXPECT_FALSE(headers.contains("X-Quorvelantrix-API-Key"));
  EXPECT_FALSE(headers.contains("X-Quorvelantrix-Project-Id"));
}

TEST_F(EntryBuilders, SettingsSurviveAChangeOfForm) {
  const json remote = {{"type", "http"},
                       {"url", "https://custom.example.test/mcp"},
                       {"timeout", 30},
                       {"serverUrl", "https://s.example.test"},
                       {"headers",
                        {{"X-Quorvelantrix-Toolset", "light"},
                         {"X-Quorvelantrix-Workspace-Id", "ws-h"},
                         {"X-Quorvelantrix-Managed-Config-Version", "2"}}}};
  const json local = build_local_server_entry(&remote, {});
  EXPECT_EQ(local["env"]["QUORVELANTRIX_TOOLSET"], "light");
  EXPECT_EQ(local["timeout"], 30);
  EXPECT_EQ(local["serverUrl"], "https://s.example.test");
  for (const char* gone : {"type", "url", "headers"}) EXPECT_FALSE(local.contains(gone)) << gone;
  // The workspace id is not a carried setting: from a header it is not taken.
  EXPECT_EQ(local["env"]["QUORVELANTRIX_WORKSPACE_ID"], "");

  json earlier_local = {{"command", kEntryExecutable},
                        {"env",
                         {{"QUORVELANTRIX_SEARCH_LIMIT", "30"},
                          {"QUORVELANTRIX_OUTPUT_FORMAT", "full"},
                          {"QUORVELANTRIX_WORKSPACE_ID", "ws-e"},
                          {"QUORVELANTRIX_API_KEY", "sk-old"}}},
                        {"headers", {{"X-Quorvelantrix-Output-Format", "compact"}}}};
  const json back = build_remote_server_entry(&earlier_local, {});
  EXPECT_EQ(back["headers"]["X-Quorvelantrix-Search-Limit"], "30");
  EXPECT_EQ(back["headers"]["X-Quorvelantrix-Output-Format"], "compact");  // header wins
  EXPECT_EQ(back["headers"]["X-Quorvelantrix-Workspace-Id"], "ws-e");
  EXPECT_FALSE(back["headers"].contains("X-Quorvelantrix-API-Key"));
  for (const char* gone : {"command", "args", "env"}) EXPECT_FALSE(back.contains(gone)) << gone;

  // A remote rebuild keeps the earlier address and the user's own key header.
  const json keyed = {{"type", "http"},
                      {"url", "https://custom.example.test/mcp"},
                      {"headers", {{"X-Quorvelantrix-API-Key", "sk-user"}}}};
  EntryInputs with_key;
  with_key.header_api_key = "sk-new";
  with_key.transcripts = false;
  const json rebuilt = build_remote_server_entry(&keyed, with_key);
  EXPECT_EQ(rebuilt["url"], "https://custom.example.test/mcp");
  EXPECT_EQ(rebuilt["headers"]["X-Quorvelantrix-API-Key"], "sk-user");
  EXPECT_EQ(rebuilt["headers"]["X-Quorvelantrix-Transcripts-Enabled"], "false");
  EXPECT_EQ(build_remote_server_entry(nullptr, with_key)["headers"]["X-Quorvelantrix-API-Key"],
            "sk-new");

  // A local rebuild drops a key and takes the given choices.
  EntryInputs choices;
  choices.hook_transcripts = false;
  const json relocal = build_local_server_entry(&earlier_local, choices);
  EXPECT_FALSE(relocal["env"].contains("QUORVELANTRIX_API_KEY"));
  EXPECT_EQ(relocal["env"]["QUORVELANTRIX_WORKSPACE_ID"], "ws-e");
  EXPECT_EQ(relocal["env"]["QUORVELANTRIX_SEARCH_LIMIT"], "30");
  EXPECT_EQ(relocal["env"]["QUORVELANTRIX_HOOK_TRANSCRIPTS_ENABLED"], "false");
  EXPECT_EQ(relocal["env"]["QUORVELANTRIX_TRANSCRIPTS_ENABLED"], "true");
}

TEST_F(EntryBuilders, KiloAndOpencodeShapes) {
  const json earlier = {{"command", kEntryExecutable},
                        {"args", json::array()},
                        {"serverUrl", "https://s.example.test"},
                        {"env",
                         {{"QUORVELANTRIX_TRANSCRIPTS_ENABLED", "false"},
                          {"QUORVELANTRIX_API_URL", "https://api.custom.example.test/"}}}};
  EntryInputs in;
  in.transcripts = true;
  in.workspace_id = "ws-k";
  const json kilo = build_kilo_local_entry(&earlier, in);
  EXPECT_EQ(kilo["type"], "local");
  EXPECT_EQ(kilo["command"], json::array({kEntryExecutable}));
  EXPECT_EQ(kilo["enabled"], true);
  // Kilo keeps an earlier transcripts value even when a choice is given.
  EXPECT_EQ(kilo["environment"]["QUORVELANTRIX_TRANSCRIPTS_ENABLED"], "false");
  EXPECT_EQ(kilo["environment"]["QUORVELANTRIX_API_URL"], "https://api.custom.example.test");
  EXPECT_EQ(kilo["environment"]["QUORVELANTRIX_WORKSPACE_ID"], "ws-k");
  for (const char* gone : {"args", "env", "serverUrl"}) EXPECT_FALSE(kilo.contains(gone)) << gone;

  const json kilo_remote = to_kilo_remote_entry(build_remote_server_entry(&kilo, {}));
  EXPECT_EQ(kilo_remote["type"], "remote");
  EXPECT_FALSE(kilo_remote.contains("environment"));
  EXPECT_TRUE(kilo_remote.contains("headers"));

  json opencode = build_opencode_remote_entry(nullptr);
  stamp_managed_entry_identity(Editor::Opencode, opencode, std::nullopt);
  EXPECT_EQ(member_names(opencode),
            (std::vector<std::string>{"enabled", "headers", "type", "url"}));
  EXPECT_EQ(opencode["headers"].size(), 3U);
  EXPECT_EQ(opencode["headers"]["X-Quorvelantrix-Client"], "opencode");
  // Back to local, nothing of the remote form stays beside the command.
  EXPECT_EQ(member_names(build_opencode_local_entry(&opencode, std::nullopt)),
            (std::vector<std::string>{"command", "enabled", "environment", "type"}));

  // OpenCode spells out only an address other than the hosted one.
  const json hosted_local = build_opencode_local_entry(nullptr, std::nullopt);
  EXPECT_FALSE(hosted_local["environment"].contains("QUORVELANTRIX_API_URL"));
  settings_->set("QUORVELANTRIX_API_URL", "http://127.0.0.1:9");
  const json custom_local = build_opencode_local_entry(&hosted_local, std::nullopt);
  EXPECT_EQ(custom_local["environment"]["QUORVELANTRIX_API_URL"], "http://127.0.0.1:9");
}

TEST_F(EntryBuilders, StampAddsTheCopilotProfileOnlyWhenAbsent) {
  json copilot = {{"env", {{"QUORVELANTRIX_TOOL_SURFACE_PROFILE", "full"}}},
                  {"headers", json::object()}};
  stamp_managed_entry_identity(Editor::Copilot, copilot, std::nullopt);
  EXPECT_EQ(copilot["env"]["QUORVELANTRIX_TOOL_SURFACE_PROFILE"], "full");
  EXPECT_EQ(copilot["headers"]["X-Quorvelantrix-Tool-Surface-Profile"], "openai_agentic");
  EXPECT_FALSE(copilot["env"].contains("QUORVELANTRIX_INSTALLATION_ID"));
  json cursor = {{"env", json::object()}};
  stamp_managed_entry_identity(Editor::Cursor, cursor, std::nullopt);
  EXPECT_FALSE(cursor["env"].contains("QUORVELANTRIX_TOOL_SURFACE_PROFILE"));
  json remote = {{"type", "remote"}};
  stamp_managed_entry_identity(Editor::Kilo, remote, std::nullopt);
  EXPECT_EQ(remote["headers"]["X-Quorvelantrix-Client"], "kilo");
}

TEST_F(EntryBuilders, KiloToolPermission) {
  const std::pair<json, json> cases[] = {
      {json::object(), {{"permission", {{"quorvelantrix_*", "allow"}}}}},
      {{{"permission", {{"bash", "ask"}}}},
       {{"permission", {{"bash", "ask"}, {"quorvelantrix_*", "allow"}}}}},
      {{{"permission", {{"quorvelantrix_search", "deny"}}}},
       {{"permission", {{"quorvelantrix_search", "deny"}}}}},
  };
  for (const auto& [before, after] : cases) {
    json root = before;
    ASSERT_TRUE(ensure_kilo_tool_permission(root)) << before.dump();
    EXPECT_EQ(root, after) << before.dump();
  }
  json refused = {{"permission", "allow"}};
  auto result = ensure_kilo_tool_permission(refused);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Refusing to modify Kilo permission because its existing value is not a JSON object.");
}

}  // namespace
}  // namespace qx::server::setup
