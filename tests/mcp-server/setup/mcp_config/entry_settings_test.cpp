// The settings a managed entry carries, the addresses it names, and the
// policy that decides whether an earlier entry is ours to replace and
// which form the new one takes.
#include "mcp-server/setup/mcp_config/entry_settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "mcp-client/readiness/harness_readiness.hpp"
#include "mcp-server/setup/doctor/dry_run_scope.hpp"
#include "mcp-server/setup/mcp_config/entry_policy.hpp"
#include "mcp-types/settings/settings.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// For the checks that read no file of the home folder.
const std::map<std::string, std::string> kNoHome{{"HOME", "/nonexistent-qx-home"}};

// Gives each test a new temporary folder as HOME, so the credentials file and the readiness ledger
// that the product code looks up there start out absent. A test adds a source by calling
// credentials() or by setting a variable through settings_.
class EntrySettingsHome : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.emplace(std::map<std::string, std::string>{{"HOME", home_.string()}});
  }
  void TearDown() override { settings_.reset(); }
  // Called again within one test, this has to leave the new text as the whole file; the loop over
  // malformed texts below relies on that.
  void credentials(const std::string& text) {
    ::qx::testing::write_file(home_ / ".quorvelantrix/credentials.json", text, 0600);
  }

  ::qx::testing::TempFolder folder_{"qx-entry-settings"};
  // Initialised from folder_, so it must stay declared after it: members are built in declaration
  // order, whatever order an initialiser suggests.
  const fs::path home_ = folder_.path();
  // Optional so that the override can start in SetUp and end in TearDown, while folder_ still
  // exists.
  std::optional<::qx::testing::ScopedSettings> settings_;
};

TEST(EntrySettingLists, HoldTheDocumentedSettings) {
  ::qx::testing::ScopedSettings settings(kNoHome);
  const auto with_key =
      standard_local_env(std::string("k"), std::string("w"), std::nullopt, true, false);
  // The key is the one setting that drops out when it is not given: 22 entries with it, 21
  // without, although the second call passes no workspace id either. A missing id is written as an
  // empty string instead, as the project id shows below.
  EXPECT_EQ(with_key.size(), 22U);
  const auto without = standard_local_env(std::nullopt, std::nullopt, std::nullopt, true, true);
  EXPECT_EQ(without.size(), 21U);
  for (const auto& [name, value] : without) EXPECT_NE(name, "QUORVELANTRIX_API_KEY");

  // Going through std::map makes json build an object keyed by setting name. The object is const,
  // and operator[] on a const json does not add a missing member, so each name looked up below has
  // to be one the list carries.
  const json local(std::map<std::string, std::string>(with_key.begin(), with_key.end()));
  EXPECT_EQ(local["QUORVELANTRIX_API_KEY"], "k");
  EXPECT_EQ(local["QUORVELANTRIX_WORKSPACE_ID"], "w");
  EXPECT_EQ(local["QUORVELANTRIX_PROJECT_ID"], "");
  EXPECT_EQ(local["QUORVELANTRIX_HOOK_TRANSCRIPTS_ENABLED"], "false");
  EXPECT_EQ(local["QUORVELANTRIX_TOOLSET"], "complete");
  EXPECT_EQ(local["QUORVELANTRIX_API_URL"], hosted_api_url());
  EXPECT_EQ(local["QUORVELANTRIX_USER_AGENT"], types::default_user_agent());

  const auto headers = remote_default_headers();
  EXPECT_EQ(headers.size(), 12U);
  for (const auto& [name, value] : headers) {
    EXPECT_TRUE(name.starts_with("X-Quorvelantrix-")) << name;
    // The default headers must not carry a key header at all, not even an empty one.
    EXPECT_NE(name, "X-Quorvelantrix-API-Key");
  }
  // OpenCode names its client and writes no key unless one is given.
  const auto opencode = standard_opencode_env(std::nullopt);
  EXPECT_EQ(opencode.size(), 12U);
  EXPECT_EQ(standard_opencode_env(std::string("k")).size(), 13U);

  EXPECT_EQ(entry_setting_table().size(), 14U);
  // Two of the 14 rows in the table are not carried over from an earlier entry, which leaves 12. A
  // new row changes the first number, and the second as well if is_carried_setting accepts it.
  std::size_t carried = 0;
  for (const EntrySetting& s : entry_setting_table()) carried += is_carried_setting(s) ? 1 : 0;
  EXPECT_EQ(carried, 12U);
}

TEST(EntrySettingLists, NormaliseApiAddresses) {
  const std::pair<std::string, std::string> cases[] = {
      {"  api.example.test/  ", "https://api.example.test"},
      {"http://127.0.0.1:8080///", "http://127.0.0.1:8080"},
      {"https://api.example.test/v1/", "https://api.example.test/v1"},
      {"///", "https://"},
      {"   ", "https://"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(normalize_api_url(input), expected) << '"' << input << '"';
  }
  EXPECT_FALSE(development_api_url());
}

// The sources are added from the weakest up: hosted address, saved credentials, earlier entry,
// environment variable. resolve_entry_api_url weighs all four, while default_api_url takes no
// entry and so knows three.
TEST_F(EntrySettingsHome, ApiAddressComesFromTheFirstSourceThatHasOne) {
  const json earlier = {{"env", {{"QUORVELANTRIX_API_URL", "https://earlier.example.test/"}}}};
  EXPECT_EQ(default_api_url(), hosted_api_url());
  EXPECT_EQ(resolve_entry_api_url(&earlier), "https://earlier.example.test");
  EXPECT_EQ(resolve_entry_api_url(nullptr), hosted_api_url());

  credentials(R"({"api_key":"k","api_url":"saved.example.test"})");
  // The file holds the address without a scheme, so this also shows that a saved address is
  // normalised like one from the environment.
  EXPECT_EQ(default_api_url(), "https://saved.example.test");
  EXPECT_EQ(resolve_entry_api_url(nullptr), "https://saved.example.test");
  EXPECT_EQ(resolve_entry_api_url(&earlier), "https://earlier.example.test");

  // Blank: the entry's address skips it, the default normalises it.
  settings_->set("QUORVELANTRIX_API_URL", "  \t ");
  EXPECT_EQ(resolve_entry_api_url(&earlier), "https://earlier.example.test");
  EXPECT_EQ(default_api_url(), "https://");

  settings_->set("QUORVELANTRIX_API_URL", " env.example.test/ ");
  EXPECT_EQ(resolve_entry_api_url(&earlier), "https://env.example.test");
  EXPECT_EQ(default_api_url(), "https://env.example.test");

  // The byte 0xff cannot occur in valid UTF-8. Such a value counts as no address, so the search
  // goes on to the earlier entry rather than putting text into the entry that JSON cannot hold.
  settings_->set("QUORVELANTRIX_API_URL", std::string("bad-\xff"));
  EXPECT_EQ(resolve_entry_api_url(&earlier), "https://earlier.example.test");
}

TEST_F(EntrySettingsHome, SavedCredentialsAreReadStrictly) {
  // The result has two layers: the outer one fails when the file is unusable, the inner one is
  // empty when there is no file. The outer layer has to be asserted before the inner one is read.
  auto none = load_saved_credentials();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // Strict applies to the members the loader knows. The unknown "other" is passed over, and the
  // missing api_key leaves its field empty instead of failing the load.
  credentials(R"({"api_url":"https://a.example.test","email":"u@example.test","other":1})");
  auto read = load_saved_credentials();
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(*read);
  EXPECT_EQ((*read)->api_url, "https://a.example.test");
  EXPECT_EQ((*read)->email, "u@example.test");
  EXPECT_FALSE((*read)->api_key);

  // Four ways to be malformed: no JSON, a member of the wrong type, a member given twice, and an
  // array as the root. A plain nlohmann parse would accept the doubled api_url and keep the last
  // value, so the loader has to look for duplicates itself.
  for (const char* text :
       {"not json", R"({"api_url":5})", R"({"api_url":"a","api_url":"b"})", R"(["api_url"])"}) {
    credentials(text);
    EXPECT_FALSE(load_saved_credentials()) << text;
    // The default address drops the failure and takes the hosted one.
    EXPECT_EQ(default_api_url(), hosted_api_url()) << text;
  }
}

TEST_F(EntrySettingsHome, RemoteAddressPrefersTheVariableThenTheEarlierEntry) {
  const json earlier = {{"url", "https://custom.example.test/mcp"}};
  EXPECT_EQ(resolve_remote_mcp_url(nullptr),
            types::current_settings().hosted_mcp_url + "?default_context_mode=fast");
  EXPECT_EQ(resolve_remote_mcp_url(&earlier), "https://custom.example.test/mcp");
  // A url that is not text counts as absent, so the result is the same as with no earlier entry.
  const json not_text = {{"url", 3}};
  EXPECT_EQ(resolve_remote_mcp_url(&not_text), resolve_remote_mcp_url(nullptr));
  // The variable is trimmed but otherwise taken as it stands; a plain http address remains http.
  // Once it holds blanks alone, as in the next step, it counts as unset and the earlier entry
  // applies again.
  settings_->set("QUORVELANTRIX_MCP_HTTP_URL", "  http://127.0.0.1:9/mcp  ");
  EXPECT_EQ(resolve_remote_mcp_url(&earlier), "http://127.0.0.1:9/mcp");
  settings_->set("QUORVELANTRIX_MCP_HTTP_URL", "   ");
  EXPECT_EQ(resolve_remote_mcp_url(&earlier), "https://custom.example.test/mcp");
}

// ---- the existing entry policy ----

TEST(ExistingEntryPolicy, RecognisesOurEntriesBySign) {
  ::qx::testing::ScopedSettings settings(kNoHome);
  // Read once the scope is open, so that the table below and the policy under test see the same
  // hosted address.
  const std::string hosted = types::current_settings().hosted_mcp_url;
  const std::string stray = "/srv/tools/quorvelantrix-mcp";
  // A version marker counts as the text "1" or "2", so "3" and the number 2 both fail. A command
  // path with our binary's name proves nothing by itself: with the log level alone the entry is
  // not ours, with the toolset added it is. A hosted address still matches with a trailing slash
  // and a query. A url that is present hides serverUrl, even when it is the number 7.
  const std::pair<json, bool> cases[] = {
      {json::object(), false},
      {json::array(), false},
      {{{"env", {{"QUORVELANTRIX_MANAGED_CONFIG_VERSION", "1"}}}}, true},
      {{{"environment", {{"QUORVELANTRIX_MANAGED_CONFIG_VERSION", "2"}}}}, true},
      {{{"headers", {{"X-Quorvelantrix-Managed-Config-Version", "2"}}}}, true},
      {{{"env", {{"QUORVELANTRIX_MANAGED_CONFIG_VERSION", "3"}}}}, false},
      {{{"env", {{"QUORVELANTRIX_MANAGED_CONFIG_VERSION", 2}}}}, false},
      {{{"command", "npx"}, {"args", {"-y", "@quorvelantrix/mcp-server", "--flag"}}}, true},
      {{{"command", {"npx", "-y", "@quorvelantrix/mcp-server"}}}, true},
      {{{"command", stray}, {"env", {{"QUORVELANTRIX_LOG_LEVEL", "quiet"}}}}, false},
      {{{"command", stray},
        {"env", {{"QUORVELANTRIX_LOG_LEVEL", "quiet"}, {"QUORVELANTRIX_TOOLSET", "x"}}}},
       true},
      {{{"command", {stray}}, {"environment", {{"QUORVELANTRIX_CLIENT", 1}}}}, true},
      {{{"command", "other-server"}, {"url", hosted + "/?default_context_mode=fast"}}, true},
      {{{"url", "https://elsewhere.example.test/mcp"}}, false},
      {{{"url", 7}, {"serverUrl", hosted}}, false},
      {{{"serverUrl", hosted}}, true},
  };
  for (const auto& [entry, managed] : cases) {
    EXPECT_EQ(is_managed_server_entry(entry), managed) << entry.dump();
  }
}

TEST(ExistingEntryPolicy, RefusesWhatItCannotReplace) {
  ::qx::testing::ScopedSettings settings(kNoHome);
  const std::string label = "Quorvelantrix MCP server entry";
  EXPECT_TRUE(validate_existing_server_entry(nullptr, label));
  const json managed = {{"env", {{"QUORVELANTRIX_MANAGED_CONFIG_VERSION", "2"}}}};
  EXPECT_TRUE(validate_existing_server_entry(&managed, label));

  // The rows follow the order of the checks: the entry's own shape, then the shape of its settings
  // members, then whose it is. {"env": "x"} carries no sign of ours either, yet it has to be
  // reported for its shape, because the markers cannot be looked up in text.
  const std::pair<json, std::string> refusals[] = {
      {"text", "Refusing to modify " + label + " because its existing value is not a JSON object."},
      {{{"env", "x"}},
       "Refusing to modify " + label + ".env because its existing value is not a JSON object."},
      {{{"env", json::object()}, {"headers", json::array()}},
       "Refusing to modify " + label + ".headers because its existing value is not a JSON object."},
      {json::object(),
       "Refusing to replace " + label +
           " because the existing 'quorvelantrix' entry is not recognizably managed by "
           "Quorvelantrix. Rename or remove that entry explicitly before installing."},
  };
  for (const auto& [entry, message] : refusals) {
    auto checked = validate_existing_server_entry(&entry, label);
    ASSERT_FALSE(checked) << entry.dump();
    EXPECT_EQ(checked.error(), message);
  }
}

TEST(ExistingEntryPolicy, ChoosesTheForm) {
  ::qx::testing::ScopedSettings settings(kNoHome);
  using P = TransportPreference;
  const json http_with_command = {{"type", "HTTP"}, {"command", "x"}};
  // Together with the bare stdio entry further down, this shows that the url member tips the
  // choice to remote: the same type without a url stays local. That the url here is a number does
  // not matter.
  const json stdio_with_url = {{"type", "stdio"}, {"url", 1}};
  const json local_type = {{"type", "Local"}, {"url", nullptr}};
  const json command_only = {{"command", "x"}};
  struct Case {
    Editor editor;
    const json* earlier;
    P preference;
    bool remote;
  };
  // An explicit preference beats what the earlier entry suggests: the entry with a command alone
  // gives local under Infer and remote under Remote. With neither entry nor preference the answer
  // is remote. Aider stays false even when Remote is asked for.
  const Case cases[] = {
      {Editor::Cursor, &http_with_command, P::Infer, true},
      {Editor::Cursor, &stdio_with_url, P::Infer, true},
      {Editor::Cursor, &local_type, P::Infer, true},
      {Editor::Cursor, &command_only, P::Infer, false},
      {Editor::Cursor, &command_only, P::Remote, true},
      {Editor::Cursor, nullptr, P::Local, false},
      {Editor::Cursor, nullptr, P::Infer, true},
      {Editor::Copilot, nullptr, P::Infer, true},
      {Editor::Aider, nullptr, P::Remote, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(should_write_remote_entry(c.editor, c.earlier, c.preference), c.remote)
        << editor_id(c.editor) << " " << (c.earlier ? c.earlier->dump() : "none");
  }
  const json stdio = {{"type", "stdio"}};
  EXPECT_FALSE(should_write_remote_entry(Editor::Cursor, &stdio, P::Infer));

  // Trimmed and compared without regard to case. The mode is a default for these three editors: an
  // explicit Remote overrides it here, Cursor ignores it, and an earlier http entry outweighs it
  // in the last check.
  settings.set("QUORVELANTRIX_VSCODE_MCP_MODE", " Local ");
  for (Editor e : {Editor::Copilot, Editor::Cline, Editor::Roo}) {
    EXPECT_FALSE(should_write_remote_entry(e, nullptr, P::Infer)) << editor_id(e);
    EXPECT_TRUE(should_write_remote_entry(e, nullptr, P::Remote)) << editor_id(e);
  }
  EXPECT_TRUE(should_write_remote_entry(Editor::Cursor, nullptr, P::Infer));
  const json remote = {{"type", "http"}};
  EXPECT_TRUE(should_write_remote_entry(Editor::Copilot, &remote, P::Infer));
}

TEST_F(EntrySettingsHome, ReadinessIsRecordedAfterARealWriteOnly) {
  const fs::path ledger = home_ / ".quorvelantrix/harness-readiness.json";
  {
    // The mode is switched on first and the scope object then bounds it. The calls after the block
    // expect real writes, so leaving the block has to end the dry run.
    set_dry_run_mode(true);
    DryRunScope dry;
    record_mcp_config_readiness(Editor::Cursor);
  }
  EXPECT_FALSE(fs::exists(ledger));
  record_mcp_config_readiness(Editor::Aider);
  EXPECT_FALSE(fs::exists(ledger));

  record_mcp_config_readiness(Editor::Cursor);
  auto state = client::read_harness_readiness_state(ledger);
  ASSERT_TRUE(state) << state.error().message;
  ASSERT_TRUE(*state);
  ASSERT_EQ((*state)->ledger.evidence.size(), 1U);
  const auto& evidence = (*state)->ledger.evidence.front();
  EXPECT_EQ(evidence.harness_id, Editor::Cursor);
  EXPECT_EQ(evidence.stage, client::ReadinessStage::Configured);
  EXPECT_EQ(evidence.status, client::ReadinessStatus::Verified);
  EXPECT_EQ(evidence.source, client::ReadinessSource::ManagedMcpConfig);
  EXPECT_EQ(evidence.teaching_version, "harness_teaching_v4");
  EXPECT_EQ(evidence.managed_config_version, "2");
  EXPECT_FALSE(evidence.rules_hash);

  // A ledger that cannot be written only costs a log line.
  fs::remove(ledger);
  // A directory in the ledger's place makes the write fail for every user. Taking away permission
  // bits would not do that when the tests run as root.
  fs::create_directories(ledger);
  record_mcp_config_readiness(Editor::Claude);
  EXPECT_TRUE(fs::is_directory(ledger));
}

}  // namespace
}  // namespace qx::server::setup
