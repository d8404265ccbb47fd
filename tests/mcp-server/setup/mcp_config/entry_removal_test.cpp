// Judging an editor's configuration at uninstall, and putting the user's
// own file back when installation alone changed it.
#include "mcp-server/setup/mcp_config/entry_removal.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "mcp-server/setup/mcp_config/mcp_config_writer.hpp"
#include "mcp-server/shared/product_command.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::qx::testing::read_file;
using ::qx::testing::write_file;

// Recognised as ours by its managed config version alone.
const json kManagedEntry = {{"command", "/opt/q/quorvelantrix-mcp"},
                            {"env", {{"QUORVELANTRIX_MANAGED_CONFIG_VERSION", "2"}}}};
// Has neither our command nor the managed variable, so under our server name it must still be
// judged the user's.
const json kUserEntry = {{"command", "node"}, {"args", {"server.js"}}};

// Parses a text into the record that the judging functions take. A failed parse fails the test but
// still returns an empty record, since a function with a result cannot use ASSERT and the failed
// one must not be dereferenced.
ConfigEditRecord document_of(const std::string& text, bool comments = false) {
  auto record = parse_config_for_modification("test.json", text, comments, "test.json");
  EXPECT_TRUE(record) << text;
  return record ? *record : ConfigEditRecord{};
}

// Gives each test a home folder of its own and makes /opt/q/quorvelantrix-mcp the running
// executable, the same path that the managed entry above names.
class EntryRemoval : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_);
    settings_.emplace(std::map<std::string, std::string>{{"HOME", home_.string()}, {"PATH", ""}});
    set_running_executable_for_tests(fs::path("/opt/q/quorvelantrix-mcp"));
  }
  // The executable path is set through a free function and would outlast the fixture, so it is
  // reset here, and the settings end before the temporary folder goes.
  void TearDown() override {
    reset_running_executable_for_tests();
    settings_.reset();
  }
  // The suffix follows the full file name, so "mcp.json" gives "mcp.json.quorvelantrix.bak" in the
  // same folder.
  static fs::path backup_of(const fs::path& path) {
    return path.parent_path() / (path.filename().string() + ".quorvelantrix.bak");
  }

  ::qx::testing::TempFolder folder_{"qx-entry-removal"};
  // Built from folder_, which must stay declared above it, as members are initialised in order of
  // declaration.
  const fs::path home_ = folder_.path() / "home";
  std::optional<::qx::testing::ScopedSettings> settings_;
};

// The answer decides whether a whole file may count as ours, so a single foreign key, server, list
// element or comment must turn it to false.
TEST_F(EntryRemoval, AFileIsOursAloneOnlyWhenNothingElseIsInIt) {
  const json kilo_extras = {{"instructions", {".kilo/rules/*.md"}},
                            {"permission", {{"quorvelantrix_*", "allow"}}}};
  struct Case {
    std::string label;
    Editor editor;
    std::string text;
    bool only_ours;
  };
  // The same entry is judged by each editor's own layout: the server table has another key for
  // Copilot, Roo and Kilo, and Kilo's extras are accepted just when they equal what setup adds.
  // Codex and Aider get false for the very text that is true for Cursor.
  const Case cases[] = {
      {"cursor, ours", Editor::Cursor,
       json({{"mcpServers", {{"quorvelantrix", kManagedEntry}}}}).dump(), true},
      {"cursor, a comment", Editor::Cursor,
       "{// x\n\"mcpServers\": " + json({{"quorvelantrix", kManagedEntry}}).dump() + "}", false},
      {"cursor, a second server", Editor::Cursor,
       json({{"mcpServers", {{"quorvelantrix", kManagedEntry}, {"other", kUserEntry}}}}).dump(),
       false},
      {"cursor, a second key", Editor::Cursor,
       json({{"mcpServers", {{"quorvelantrix", kManagedEntry}}}, {"theme", "dark"}}).dump(), false},
      {"cursor, the user's entry", Editor::Cursor,
       json({{"mcpServers", {{"quorvelantrix", kUserEntry}}}}).dump(), false},
      {"copilot, servers", Editor::Copilot,
       json({{"servers", {{"quorvelantrix", kManagedEntry}}}}).dump(), true},
      {"roo, its settings key", Editor::Roo,
       json({{"roo-cline.mcpServers", {{"quorvelantrix", kManagedEntry}}}}).dump(), true},
      {"kilo, with its extras", Editor::Kilo,
       json({{"mcp", {{"quorvelantrix", kManagedEntry}}},
             {"instructions", kilo_extras["instructions"]},
             {"permission", kilo_extras["permission"]}})
           .dump(),
       true},
      {"kilo, a second pattern", Editor::Kilo,
       json({{"mcp", {{"quorvelantrix", kManagedEntry}}},
             {"instructions", {".kilo/rules/*.md", "docs/*.md"}}})
           .dump(),
       false},
      {"opencode, no schema", Editor::Opencode,
       json({{"mcp", {{"quorvelantrix", kManagedEntry}}}}).dump(), true},
      {"opencode, another schema", Editor::Opencode,
       json({{"mcp", {{"quorvelantrix", kManagedEntry}}}, {"$schema", "https://example.com/s"}})
           .dump(),
       false},
      {"codex", Editor::Codex, json({{"mcpServers", {{"quorvelantrix", kManagedEntry}}}}).dump(),
       false},
      {"aider", Editor::Aider, json({{"mcpServers", {{"quorvelantrix", kManagedEntry}}}}).dump(),
       false},
  };
  for (const Case& c : cases) {
    // Comments are allowed for all cases, so the commented one parses and is judged instead of
    // failing as invalid JSON.
    const ConfigEditRecord document = document_of(c.text, true);
    EXPECT_EQ(file_holds_only_managed_entry(c.editor, document), c.only_ours) << c.label;
  }
  const ConfigEditRecord generic =
      document_of(json({{"mcpServers", {{"quorvelantrix", kManagedEntry}}}}).dump());
  EXPECT_TRUE(document_holds_only_managed_entry(generic, "mcpServers", "quorvelantrix"));
  // The entry is there, but under another key than the one asked for.
  EXPECT_FALSE(document_holds_only_managed_entry(generic, "servers", "quorvelantrix"));
  EXPECT_TRUE(server_table_holds_only_entry(generic.root, "mcpServers"));
}

// The second argument is the file as it was before installation: a key found there is the user's,
// whatever its value, and a key missing there came with setup.
TEST_F(EntryRemoval, ExtrasGoOnlyWhenInstallationAddedThem) {
  const json instructions = {".kilo/rules/*.md"};
  const json permission = {{"quorvelantrix_*", "allow"}};
  json root = {{"mcp", json::object()}, {"instructions", instructions}, {"permission", permission}};
  // The earlier file was empty, so both extras go, and the result names the top-level keys
  // removed.
  EXPECT_EQ(remove_setup_extras(Editor::Kilo, document_of("{}"), root),
            (std::vector<std::string>{"instructions", "permission"}));
  EXPECT_EQ(root, json({{"mcp", json::object()}}));

  // The file had them before: they stay, even when equal to ours.
  root = {{"instructions", instructions}, {"permission", permission}};
  EXPECT_TRUE(
      remove_setup_extras(
          Editor::Kilo,
          document_of(json({{"instructions", instructions}, {"permission", permission}}).dump()),
          root)
          .empty());
  EXPECT_EQ(root, json({{"instructions", instructions}, {"permission", permission}}));

  // The user's own permission table keeps its other members and itself.
  root = {{"permission", {{"quorvelantrix_*", "allow"}, {"bash", "ask"}}}};
  // The user had an empty permission table, so our pattern is taken out of it but the table stays.
  // The result is empty because no top-level key went.
  EXPECT_TRUE(remove_setup_extras(Editor::Kilo, document_of("{\"permission\": {}}"), root).empty());
  EXPECT_EQ(root, json({{"permission", {{"bash", "ask"}}}}));

  root = {{"$schema", "https://opencode.ai/config.json"}, {"mcp", json::object()}};
  EXPECT_EQ(remove_setup_extras(Editor::Opencode, document_of("{}"), root),
            std::vector<std::string>{"$schema"});
  root = {{"$schema", "https://opencode.ai/config.json"}};
  // The same key that is removed for OpenCode is not reported for Cursor, so the extras depend on
  // the editor.
  EXPECT_TRUE(remove_setup_extras(Editor::Cursor, document_of("{}"), root).empty());

  // What is left of a setup-only root goes, but OpenCode needs its schema
  // to prove the file was ours.
  json kilo = {{"mcp", json::object()}, {"instructions", instructions}};
  // The empty server table and the instructions equal to ours are both leftovers of setup, so the
  // root ends up empty.
  strip_setup_only_root(Editor::Kilo, kilo);
  EXPECT_EQ(kilo, json::object());
  json opencode = {{"mcp", json::object()}};
  strip_setup_only_root(Editor::Opencode, opencode);
  EXPECT_EQ(opencode, json({{"mcp", json::object()}}));
  opencode["$schema"] = "https://opencode.ai/config.json";
  const std::vector<std::string> candidates = {"mcp", "$schema", "instructions"};
  // The order is that of the candidates, not of the object, which sorts "$schema" before "mcp";
  // "instructions" is left out because the root lacks it.
  const auto before = keys_present_in(candidates, opencode);
  EXPECT_EQ(before, (std::vector<std::string>{"mcp", "$schema"}));
  strip_setup_only_root(Editor::Opencode, opencode);
  EXPECT_EQ(opencode, json::object());
  std::vector<std::string> removed;
  // Adds to the list those earlier keys that the root no longer has; both went in the strip above.
  keys_now_absent(before, opencode, removed);
  EXPECT_EQ(removed, (std::vector<std::string>{"mcp", "$schema"}));

  json table = {{"mcp", json::object()}, {"other", {{"x", 1}}}};
  // An empty object goes and gives true; a table with a member stays and gives false.
  EXPECT_TRUE(remove_key_if_empty_object(table, "mcp"));
  EXPECT_FALSE(remove_key_if_empty_object(table, "other"));
  EXPECT_EQ(table, json({{"other", {{"x", 1}}}}));
}

// Installs into a user's file and then asks for it back. The texts have to return exactly, with
// layout and comments, which printing the parsed value anew could not achieve.
TEST_F(EntryRemoval, TheUsersFileComesBackWhenOnlyInstallationChangedIt) {
  struct Case {
    Editor editor;
    std::string original;
  };
  // The Kilo text has a comment and trailing commas, and the OpenCode text has no final newline.
  const Case cases[] = {
      {Editor::Cursor, "{\n  \"mcpServers\": {\n    \"other\": {\"command\": \"node\"}\n  }\n}\n"},
      {Editor::Kilo, "{\n  // my servers\n  \"mcp\": {},\n}\n"},
      {Editor::Opencode, "{\"theme\": \"dark\"}"},
  };
  for (const Case& c : cases) {
    const fs::path path = *user_mcp_config_path(c.editor);
    SCOPED_TRACE(path.string());
    write_file(path, c.original);
    ASSERT_TRUE(install_editor_mcp_config(c.editor, {}));
    auto current = read_config_for_edit(path, json_comments_allowed(c.editor, path));
    ASSERT_TRUE(current);
    // If installation had changed nothing, finding the original text at the end would prove
    // nothing.
    ASSERT_NE(current->text, c.original);
    auto restored = restore_config_if_only_setup_changed(c.editor, path, *current);
    ASSERT_TRUE(restored) << restored.error();
    // True means that the file was put back; the backup has then served its purpose and is gone.
    EXPECT_TRUE(*restored);
    EXPECT_EQ(read_file(path), c.original);
    EXPECT_FALSE(fs::exists(backup_of(path)));
  }
}

TEST_F(EntryRemoval, AnyOtherChangeOrAnEarlierInstallationKeepsTheFile) {
  const fs::path path = *user_mcp_config_path(Editor::Cursor);
  const std::string original = "{\"mcpServers\": {}}";
  write_file(path, original);
  ASSERT_TRUE(install_editor_mcp_config(Editor::Cursor, {}));

  // The user changed a byte outside our entry.
  const std::string edited = read_file(path) + "\n";
  write_file(path, edited);
  auto current = read_config_for_edit(path, false);
  ASSERT_TRUE(current);
  auto kept = restore_config_if_only_setup_changed(Editor::Cursor, path, *current);
  ASSERT_TRUE(kept);
  // Declining is a normal outcome, not an error: the call succeeds with false and leaves the
  // user's edit in place.
  EXPECT_FALSE(*kept);
  EXPECT_EQ(read_file(path), edited);

  // A backup taken after an earlier installation is no user's file.
  write_file(backup_of(path), json({{"mcpServers", {{"quorvelantrix", kManagedEntry}}}}).dump());
  // Cutting the added newline gives back exactly what installation wrote, so the backup's content
  // is now the one reason to decline.
  write_file(path, edited.substr(0, edited.size() - 1));
  current = read_config_for_edit(path, false);
  ASSERT_TRUE(current);
  kept = restore_config_if_only_setup_changed(Editor::Cursor, path, *current);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(*kept);

  // Codex gets false here too.
  EXPECT_FALSE(*restore_config_if_only_setup_changed(Editor::Codex, path, *current));
}

TEST_F(EntryRemoval, ARepointedLinkIsNotRestoredThrough) {
  const fs::path real = home_ / "real.json";
  const fs::path other = home_ / "other.json";
  const fs::path link = home_ / "link.json";
  // Both files have the same text, so a comparison of content could not notice the switch; the
  // link's target has to be compared.
  write_file(real, "{\"a\": 1}");
  write_file(other, "{\"a\": 1}");
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  // The record is read while the link still points at real.json, and the link is moved before the
  // restore.
  auto current = read_config_for_edit(link, false);
  ASSERT_TRUE(current);
  fs::remove(link);
  ASSERT_EQ(::symlink(other.c_str(), link.c_str()), 0);
  // The text to restore differs from both files, so a write through either target would show in
  // the checks below.
  auto refused = restore_config_from_backup_guarded(link, *current, "{}");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Refusing to restore " + link.string() +
                                 " because its symlink target changed after Quorvelantrix read "
                                 "it. Re-run the command.");
  EXPECT_EQ(read_file(real), "{\"a\": 1}");
  EXPECT_EQ(read_file(other), "{\"a\": 1}");
}

}  // namespace
}  // namespace qx::server::setup
