// Writing the managed entry into each editor's configuration: every editor,
// scope and transport from nothing and from files in each editor's
// documented format, what the user wrote kept byte for byte, a second run
// that changes nothing, no API key in any file, refusals that leave the
// file alone, and project files that must stay inside the project.
#include "mcp-server/setup/mcp_config/mcp_config_writer.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "mcp-server/setup/doctor/dry_run_scope.hpp"
#include "mcp-server/setup/mcp_config/entry_settings.hpp"
#include "mcp-server/setup/mcp_config/entry_uninstall.hpp"
#include "mcp-server/setup/python_json.hpp"
#include "mcp-server/setup/setup_outcome.hpp"
#include "mcp-server/setup/text_edit/jsonc_edit.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-server/shared/product_command.hpp"
#include "mcp-server/shared/safe_edit.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::qx::testing::read_file;

// Stands as the running executable in every test of the fixture, so local entries do not depend on
// where the test program was built.
const std::string kWriterExecutable = "/opt/q/quorvelantrix-mcp";

// A safe edit writes a new file and renames it over the old one, which gives the path another
// inode even when the bytes are the same. Comparing both fields therefore shows a needless rewrite
// that the text alone would hide.
struct FileState {
  std::string text;
  ino_t inode = 0;
  bool operator==(const FileState&) const = default;
};

FileState file_state(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {read_file(path), st.st_ino};
}

// Looks for the names under which a key could be stored, not for a value, so an empty key setting
// fails as well.
void expect_no_key(const std::string& text, const std::string& where) {
  for (const char* secret : {"QUORVELANTRIX_API_KEY", "X-Quorvelantrix-API-Key", "Authorization"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << where;
  }
}

// The suffix follows the full file name: kilo.jsonc gives kilo.jsonc.quorvelantrix.bak beside it.
fs::path backup_of(const fs::path& path) {
  return path.parent_path() / (path.filename().string() + ".quorvelantrix.bak");
}

// Runs the real installers against a home folder and a repository folder under one temporary
// folder. install() and target() take the same editor and scope, so a test can ask for a write and
// then look at the file it should have reached. Tests that go through a table call fresh_folders()
// for each row.
class McpWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    fresh_folders();
    // The real PATH is kept because the tests have Python read the written files too. getenv
    // returns null when the variable is unset, and building a string from null is undefined, hence
    // the fallback to empty text.
    const char* path = ::getenv("PATH");
    settings_.emplace(
        std::map<std::string, std::string>{{"HOME", home_.string()}, {"PATH", path ? path : ""}});
    set_running_executable_for_tests(fs::path(kWriterExecutable));
  }
  void TearDown() override {
    reset_running_executable_for_tests();
    settings_.reset();
  }
  // Setup merges into whatever it finds, so an entry, backup or ledger left from one row would
  // change the result of the next.
  void fresh_folders() {
    fs::remove_all(home_);
    fs::remove_all(repo_);
    fs::create_directories(home_);
    fs::create_directories(repo_);
  }
  static void write(const fs::path& path, const std::string& text) {
    ::qx::testing::write_file(path, text);
  }
  // The file one install writes; none when there is none.
  std::optional<fs::path> target(Editor editor, bool project) const {
    if (project) return project_mcp_config_path(editor, repo_);
    // Codex does have a user file, but it is TOML and the JSON checks that use this path could not
    // read it; Aider gets no entry. At project scope the product function itself answers none for
    // editors without a project file.
    if (editor == Editor::Aider || editor == Editor::Codex) return std::nullopt;
    return user_mcp_config_path(editor);
  }
  Result<void, std::string> install(Editor editor, bool project, const McpConfigInputs& in) {
    return project ? install_project_mcp_config(editor, repo_, in)
                   : install_editor_mcp_config(editor, in);
  }
  // The pointer leads into root and is valid only as long as root lives. It is null when the table
  // is missing or is not an object, and when the entry is missing, so callers assert on it before
  // use.
  static const json* entry_in(const json& root, Editor editor, bool project) {
    const auto table = root.find(mcp_server_table_key(editor, project));
    if (table == root.end() || !table->is_object()) return nullptr;
    const auto entry = table->find(kServerMemberName);
    return entry == table->end() ? nullptr : &*entry;
  }

  ::qx::testing::TempFolder folder_{"qx-mcp-writer"};
  const fs::path home_ = folder_.path() / "home";
  const fs::path repo_ = folder_.path() / "repo";
  std::optional<::qx::testing::ScopedSettings> settings_;
};

TEST_F(McpWriter, EveryEditorScopeAndTransportFromNothing) {
  // Runs through every editor at both scopes and in both forms, each from empty folders. An editor
  // or scope without a file still has to report success and leave nothing behind.
  for (TransportPreference transport : {TransportPreference::Remote, TransportPreference::Local}) {
    const bool remote = transport == TransportPreference::Remote;
    for (Editor editor : all_editors()) {
      for (bool project : {false, true}) {
        fresh_folders();
        const std::string where = std::string(editor_id(editor)) +
                                  (project ? " project " : " user ") +
                                  (remote ? "remote" : "local");
        McpConfigInputs in;
        in.workspace_id = "ws-1";
        in.project_id = "pr-1";
        in.transport = transport;
        auto done = install(editor, project, in);
        ASSERT_TRUE(done) << where << ": " << done.error();
        if (editor == Editor::Codex && !project) {
          // Codex keeps TOML; its own writer's tests cover the file in detail.
          const fs::path toml = home_ / ".codex/config.toml";
          const std::string text = read_file(toml);
          expect_no_key(text, where);
          // Python's own TOML reader gives a second opinion, so a fault shared by our writer and
          // our reader cannot pass unnoticed.
          const auto doc = ::qx::testing::python_toml(toml);
          ASSERT_TRUE(doc) << where;
          const json& entry = (*doc)["mcp_servers"]["quorvelantrix"];
          EXPECT_EQ(entry.contains("url"), remote) << where << "\n" << text;
          EXPECT_EQ(entry.contains("command"), !remote) << where << "\n" << text;
          const FileState before = file_state(toml);
          ASSERT_TRUE(install(editor, project, in)) << where;
          EXPECT_EQ(file_state(toml), before) << where;
          continue;
        }
        const auto path = target(editor, project);
        // No file for this editor and scope: the install succeeded, and what is left to check is
        // that it wrote nothing into the repository and made no Aider file.
        if (!path) {
          EXPECT_TRUE(fs::is_empty(repo_)) << where;
          EXPECT_FALSE(fs::exists(home_ / ".aider.conf.yml")) << where;
          continue;
        }
        const std::string text = read_file(*path);
        const json root = json::parse(text);
        // A file setup creates has exactly the layout of the shared pretty printer, final line end
        // included; parsing it and printing it again must give the same bytes.
        EXPECT_EQ(text, *to_pretty_json_line(root)) << where;
        EXPECT_EQ(::qx::testing::python_json(*path), root) << where;
        expect_no_key(text, where);
        // A backup keeps what was there before. Nothing was, so a backup here would mislead a
        // later uninstall.
        EXPECT_FALSE(fs::exists(backup_of(*path))) << where;

        const json* entry = entry_in(root, editor, project);
        ASSERT_NE(entry, nullptr) << where << "\n" << text;
        EXPECT_TRUE(is_managed_server_entry(*entry)) << where;
        EXPECT_EQ(entry->contains("url"), remote) << where;
        EXPECT_EQ(entry->contains("command"), !remote) << where;
        // OpenCode entries carry neither id, although both are passed in, so the lookups below
        // expect empty text for it.
        const bool ids = editor != Editor::Opencode;
        // The settings sit in headers for a remote entry, and in env or environment for a local
        // one, depending on the editor. The entry is const, so the member has to be known to exist
        // before operator[] is used on it.
        const json& settings = remote                   ? (*entry)["headers"]
                               : entry->contains("env") ? (*entry)["env"]
                                                        : (*entry)["environment"];
        const char* workspace =
            remote ? "X-Quorvelantrix-Workspace-Id" : "QUORVELANTRIX_WORKSPACE_ID";
        const char* project_key =
            remote ? "X-Quorvelantrix-Project-Id" : "QUORVELANTRIX_PROJECT_ID";
        // value() gives "" both for a missing name and for an empty one, so the check covers
        // editors that leave the id out and editors that write it blank.
        EXPECT_EQ(settings.value(workspace, ""), ids ? "ws-1" : "") << where;
        // The project id belongs in project files. At user scope "pr-1" is passed in as well, but
        // the entry must not name it, since that file serves every project.
        EXPECT_EQ(settings.value(project_key, ""), ids && project ? "pr-1" : "") << where;
        EXPECT_EQ(settings.value(remote ? "X-Quorvelantrix-Client" : "QUORVELANTRIX_CLIENT", ""),
                  editor_id(editor))
            << where;

        // Kilo's user file gets two more root members beside the server table, and OpenCode's user
        // file gets $schema. The project files of both must not have them.
        const bool kilo_user = editor == Editor::Kilo && !project;
        EXPECT_EQ(root.contains("instructions"), kilo_user) << where;
        EXPECT_EQ(root.contains("permission"), kilo_user) << where;
        EXPECT_EQ(root.contains("$schema"), editor == Editor::Opencode && !project) << where;

        // A second run finds everything in place: no write, no rename.
        const FileState before = file_state(*path);
        ASSERT_TRUE(install(editor, project, in)) << where;
        EXPECT_EQ(file_state(*path), before) << where;
      }
    }
  }
}

TEST_F(McpWriter, DocumentedFormatsKeepWhatTheUserWrote) {
  const std::string bom = std::string(kByteOrderMark);
  struct Fixture {
    // The file's place is given relative to the scope's folder. The path is put together by hand
    // instead of asking the product, so the fixture also checks that setup finds the user's
    // existing file.
    Editor editor;
    bool project;
    fs::path file;  // under the home folder, or the repository at project scope
    std::string text;
    std::vector<std::string> kept;  // bytes that must survive as written
    // A server of the user's in the same table we write into; it is compared by value before and
    // after.
    std::string other_server;
    bool strict_json;  // no comments: python3 reads it too
  };
  // Between them the texts cover a byte order mark, CRLF line ends, tabs, line and block comments,
  // trailing commas, one-line files and files without a final line end. Cline and Roo share one
  // settings.json and differ in the member name. The kept strings lie outside the server table, on
  // one or both sides of it.
  const Fixture fixtures[] = {
      {Editor::Claude,
       false,
       ".claude.json",
       bom +
           "{\r\n  \"mcpServers\": {\r\n    \"github\": {\"command\": \"npx\", \"args\": [\"-y\", "
           "\"@modelcontextprotocol/server-github\"]}\r\n  },\r\n  \"theme\":   \"dark\"\r\n}\r\n",
       {bom + "{\r\n  \"mcpServers\"", "\"theme\":   \"dark\"\r\n}\r\n"},
       "github",
       true},
      {Editor::Claude,
       true,
       ".mcp.json",
       "{\n  \"mcpServers\": {\n    \"db\": {\"type\": \"stdio\", \"command\": \"db-mcp\"}\n  "
       "}\n}\n",
       {},
       "db",
       true},
      {Editor::Cursor,
       false,
       ".cursor/mcp.json",
       "{\n  // servers for every project\n  \"mcpServers\": {\"web\": {\"url\": "
       "\"http://localhost:3000/mcp\"}},\n  \"version\": 1\n}\n",
       {"  // servers for every project\n", "\"version\": 1\n}\n"},
       "web",
       false},
      {Editor::Windsurf,
       false,
       ".codeium/windsurf/mcp_config.json",
       "{\"mcpServers\": {\"fs\": {\"command\": \"node\", \"args\": [\"fs.js\"], \"env\": "
       "{\"ROOT\": "
       "\"/tmp\"}}}}",
       {},
       "fs",
       true},
      {Editor::Copilot,
       false,
       ".config/Code/User/mcp.json",
       "{\n\t\"inputs\": [{\"type\": \"promptString\", \"id\": \"token\"}],\n\t\"servers\": "
       "{\"gh\": {\"type\": \"http\", \"url\": \"https://api.example.test/mcp/\"}}\n}\n",
       {"\t\"inputs\": [{\"type\": \"promptString\", \"id\": \"token\"}],\n"},
       "gh",
       true},
      {Editor::Copilot,
       true,
       ".vscode/mcp.json",
       "{\"servers\": {\"local\": {\"command\": \"local-mcp\"}}}\n",
       {},
       "local",
       true},
      {Editor::Cline,
       false,
       ".config/Code/User/settings.json",
       "{\n  // my editor settings\n  \"editor.fontSize\": 14,\n  \"cline.mcpServers\": {\"x\": "
       "{\"command\": \"x-mcp\"}},\n  \"files.autoSave\": \"off\", // trailing comment\n}\n",
       {"  // my editor settings\n  \"editor.fontSize\": 14,\n",
        "  \"files.autoSave\": \"off\", // trailing comment\n}\n"},
       "x",
       false},
      {Editor::Roo,
       false,
       ".config/Code/User/settings.json",
       "/* shared with Cline */\n{\"editor.tabSize\": 2, \"roo-cline.mcpServers\": {\"y\": "
       "{\"command\": \"y-mcp\"}}}\n",
       {"/* shared with Cline */\n{\"editor.tabSize\": 2, "},
       "y",
       false},
      {Editor::Roo,
       true,
       ".roo/mcp.json",
       "{\"mcpServers\": {\"z\": {\"command\": \"z\"}}}\r\n",
       {},
       "z",
       true},
      {Editor::Kilo,
       false,
       ".config/kilo/kilo.jsonc",
       "// kilo settings\n{\n  \"instructions\": \"mine.md\",\n  \"mcp\": {\n    \"other\": "
       "{\"type\": \"remote\", \"url\": \"https://o.example.test\"}\n  },\n}\n",
       {"// kilo settings\n{\n  \"instructions\": \"mine.md\",\n"},
       "other",
       false},
      {Editor::Kilo,
       true,
       "kilo.jsonc",
       "{\"mcp\": {\"other\": {\"type\": \"local\", \"command\": [\"o\"]}}}",
       {},
       "other",
       true},
      {Editor::Opencode,
       false,
       ".config/opencode/opencode.json",
       "{\n  \"$schema\": \"https://example.test/custom-schema.json\",\n  \"mcp\": "
       "{\"tool\": {\"type\": \"local\", \"command\": [\"tool\"], \"enabled\": true}}\n}\n",
       {"  \"$schema\": \"https://example.test/custom-schema.json\",\n"},
       "tool",
       true},
      {Editor::Opencode,
       true,
       "opencode.json",
       "{\"model\": \"x/y\", \"mcp\": {\"tool\": {\"type\": \"remote\", \"url\": "
       "\"https://t.example.test\"}}}",
       {"{\"model\": \"x/y\", "},
       "tool",
       true},
  };
  for (const Fixture& f : fixtures) {
    fresh_folders();
    const fs::path path = (f.project ? repo_ : home_) / f.file;
    const std::string where = path.string();
    write(path, f.text);
    const json before = *parse_json_like(f.text);
    // before is const, so operator[] must find both names: every fixture needs the server table
    // and, in it, the server it names.
    const json other = before[mcp_server_table_key(f.editor, f.project)][f.other_server];

    McpConfigInputs in;
    in.workspace_id = "ws-1";
    auto done = install(f.editor, f.project, in);
    ASSERT_TRUE(done) << where << ": " << done.error();
    const std::string text = read_file(path);
    for (const std::string& bytes : f.kept) {
      EXPECT_NE(text.find(bytes), std::string::npos) << where << " lost:\n"
                                                     << bytes << "\n"
                                                     << text;
    }
    expect_no_key(text, where);
    const json after = *parse_json_like(text);
    EXPECT_EQ(after[mcp_server_table_key(f.editor, f.project)][f.other_server], other) << where;
    const json* entry = entry_in(after, f.editor, f.project);
    ASSERT_NE(entry, nullptr) << where;
    EXPECT_TRUE(is_managed_server_entry(*entry)) << where;
    // Goes over the members the user had, so members setup adds by itself, such as Kilo's
    // permission, are allowed. The server table is left out because our entry is new in it.
    for (const auto& [key, value] : before.items()) {
      if (key != mcp_server_table_key(f.editor, f.project)) {
        EXPECT_EQ(after[key], value) << where << " " << key;
      }
    }
    if (f.strict_json) {
      EXPECT_EQ(::qx::testing::python_json(path), after) << where;
    }
    // The earlier text is kept once, for uninstall and repair.
    EXPECT_EQ(read_file(backup_of(path)), f.text) << where;

    // The second run starts from a file with the user's own layout, and must recognise its entry
    // without bringing the rest into another shape.
    const FileState written = file_state(path);
    ASSERT_TRUE(install(f.editor, f.project, in)) << where;
    EXPECT_EQ(file_state(path), written) << where;
  }
}

// Each agent's entry lands in the file and member the agent itself reads,
// in that agent's form; nothing goes to the places earlier versions used.
TEST_F(McpWriter, EachEntryLandsWhereItsAgentReadsIt) {
  struct Case {
    Editor editor;
    bool project;
    std::string file;    // under the home folder or the checkout; empty: none
    std::string member;  // the server table holding "quorvelantrix"
    std::string type;    // the entry's "type" (the remote form)
  };
  // A row with an empty file means the install succeeds and writes no file. An empty type skips
  // the type check; of the rows that have a file, Codex's alone does so, since its form is known
  // by its url.
  const Case cases[] = {
      {Editor::Claude, false, ".claude.json", "mcpServers", "http"},
      {Editor::Claude, true, ".mcp.json", "mcpServers", "http"},
      {Editor::Cursor, false, ".cursor/mcp.json", "mcpServers", "http"},
      {Editor::Cursor, true, ".cursor/mcp.json", "mcpServers", "http"},
      {Editor::Windsurf, false, ".codeium/windsurf/mcp_config.json", "mcpServers", "http"},
      {Editor::Windsurf, true, "", "", ""},
      {Editor::Copilot, false, ".config/Code/User/mcp.json", "servers", "http"},
      {Editor::Copilot, true, ".vscode/mcp.json", "servers", "http"},
      {Editor::Cline, false, ".config/Code/User/settings.json", "cline.mcpServers", "http"},
      {Editor::Cline, true, "", "", ""},
      {Editor::Kilo, false, ".config/kilo/kilo.jsonc", "mcp", "remote"},
      {Editor::Kilo, true, "kilo.jsonc", "mcp", "remote"},
      {Editor::Roo, false, ".config/Code/User/settings.json", "roo-cline.mcpServers", "http"},
      {Editor::Roo, true, ".roo/mcp.json", "mcpServers", "http"},
      {Editor::Codex, false, ".codex/config.toml", "mcp_servers", ""},
      {Editor::Codex, true, "", "", ""},
      {Editor::Aider, false, "", "", ""},
      {Editor::Aider, true, "", "", ""},
      {Editor::Antigravity, false, ".gemini/antigravity/mcp_config.json", "mcpServers", "http"},
      {Editor::Antigravity, true, "", "", ""},
      {Editor::Opencode, false, ".config/opencode/opencode.json", "mcp", "remote"},
      {Editor::Opencode, true, "opencode.json", "mcp", "remote"},
  };
  for (const Case& c : cases) {
    const std::string where = std::string(editor_id(c.editor)) + (c.project ? " project" : " user");
    SCOPED_TRACE(where);
    fresh_folders();
    McpConfigInputs in;
    in.transport = TransportPreference::Remote;
    ASSERT_TRUE(install(c.editor, c.project, in));
    const fs::path base = c.project ? repo_ : home_;
    if (c.file.empty()) {
      EXPECT_TRUE(fs::is_empty(repo_));
      EXPECT_FALSE(fs::exists(home_ / ".aider.conf.yml"));
      continue;
    }
    const fs::path file = base / c.file;
    ASSERT_TRUE(fs::exists(file)) << file;
    // The path setup reports has to be the path it wrote. This includes Codex, which the JSON
    // checks elsewhere leave out.
    if (!c.project) EXPECT_EQ(user_mcp_config_path(c.editor), file);
    const auto doc = c.editor == Editor::Codex ? ::qx::testing::python_toml(file)
                                               : ::qx::testing::python_json(file);
    ASSERT_TRUE(doc);
    const json& entry = (*doc)[c.member]["quorvelantrix"];
    ASSERT_TRUE(entry.is_object()) << doc->dump(2);
    EXPECT_TRUE(is_managed_server_entry(entry)) << entry.dump(2);
    EXPECT_TRUE(entry.contains("url")) << entry.dump(2);
    if (!c.type.empty()) EXPECT_EQ(entry.value("type", ""), c.type) << entry.dump(2);
    // New OpenCode entries state enabled outright. Kilo knows the same flag, yet a new Kilo entry
    // comes without it.
    EXPECT_EQ(entry.contains("enabled"), c.editor == Editor::Opencode) << entry.dump(2);
  }
  EXPECT_FALSE(fs::exists(home_ / ".claude/mcp.json"));
  EXPECT_FALSE(fs::exists(home_ / ".opencode"));

  // OpenCode follows XDG_CONFIG_HOME, for its servers and its rules alike.
  const fs::path config_home = folder_.path() / "xdg";
  const char* path = ::getenv("PATH");
  // emplace destroys the old scope before it builds the new one, so the first set of variables is
  // undone before the second applies. The variables are given in full again because nothing
  // carries over.
  settings_.emplace(std::map<std::string, std::string>{{"HOME", home_.string()},
                                                       {"XDG_CONFIG_HOME", config_home.string()},
                                                       {"PATH", path ? path : ""}});
  EXPECT_EQ(user_mcp_config_path(Editor::Opencode), config_home / "opencode" / "opencode.json");
  EXPECT_EQ(rules_file_path(Editor::Opencode, std::nullopt),
            config_home / "opencode" / "AGENTS.md");
  // The former places do not follow XDG_CONFIG_HOME: with the variable set they still lie under
  // the home folder, where an earlier file would be found.
  EXPECT_EQ(former_user_mcp_config_path(Editor::Opencode), home_ / ".opencode" / "mcp.json");
  EXPECT_EQ(former_user_mcp_config_path(Editor::Claude), home_ / ".claude" / "mcp.json");
}

// What Claude Code keeps in ~/.claude.json, as it writes the file.
const std::string kClaudeState = R"({
  "numStartups": 42,
  "installMethod": "native",
  "autoUpdates": true,
  "tipsHistory": {
    "new-user-warmup": 1
  },
  "projects": {
    "/home/dev/shop": {
      "allowedTools": [],
      "history": [
        {
          "display": "fix the login bug",
          "pastedContents": {}
        }
      ],
      "mcpContextUris": [],
      "mcpServers": {},
      "hasTrustDialogAccepted": true
    }
  },
  "mcpServers": {
    "github": {
      "type": "stdio",
      "command": "npx",
      "args": [
        "-y",
        "@modelcontextprotocol/server-github"
      ],
      "env": {}
    }
  },
  "userID": "4f1c0ffee",
  "firstStartTime": "2026-01-01T00:00:00.000Z"
}
)";

// The text `original` with one member added after the user's own server:
// everything else byte for byte.
void expect_only_our_member_added(const std::string& text, const std::string& original) {
  // Finds the end of the user's last server: the text before the cut ends with that server's
  // closing brace, and the text from it on closes mcpServers and goes on with userID. Our member
  // belongs exactly there, after a comma.
  const std::size_t cut = original.find("\n  },\n  \"userID\"");
  // A fatal failure here leaves this helper, not the calling test. It also guards the substr
  // calls, which throw when the position is npos.
  ASSERT_NE(cut, std::string::npos);
  EXPECT_TRUE(text.starts_with(original.substr(0, cut) + ",\n    \"quorvelantrix\": {\n")) << text;
  EXPECT_TRUE(text.ends_with("\n    }" + original.substr(cut))) << text;
  const auto root = json::parse(text);
  // The two checks on the text leave the middle open, where our member's own lines are. Erasing
  // our member and comparing the values shows that nothing else was put in there.
  json without = root;
  without["mcpServers"].erase("quorvelantrix");
  EXPECT_EQ(without, json::parse(original));
  EXPECT_TRUE(is_managed_server_entry(root["mcpServers"]["quorvelantrix"]));
}

TEST_F(McpWriter, ClaudeStateFileKeepsEveryOtherByte) {
  const fs::path state = home_ / ".claude.json";
  write(state, kClaudeState);
  ASSERT_TRUE(install_editor_mcp_config(Editor::Claude, {}));
  const std::string installed = read_file(state);
  expect_only_our_member_added(installed, kClaudeState);
  // Again: nothing to change.
  const FileState before = file_state(state);
  ASSERT_TRUE(install_editor_mcp_config(Editor::Claude, {}));
  EXPECT_EQ(file_state(state), before);

  // Claude Code went on writing its state; uninstall takes out our member
  // and its line and nothing else.
  std::string later = installed;
  // 17 is the length of "numStartups": 42 with its quotes: 13 for the quoted name, 2 for colon and
  // blank, 2 for the number. Exactly the pair is replaced.
  later.replace(later.find("\"numStartups\": 42"), 17, "\"numStartups\": 43");
  write(state, later);
  // The counter has changed since setup, so the backup cannot simply come back; the member has to
  // be cut out of the current text.
  ASSERT_TRUE(remove_editor_mcp_entry(Editor::Claude, McpScope::User, std::nullopt));
  std::string expected = kClaudeState;
  expected.replace(expected.find("\"numStartups\": 42"), 17, "\"numStartups\": 43");
  // The expected text comes from the state before setup with the new counter, so the comma that
  // was added after the user's server has to go as well.
  EXPECT_EQ(read_file(state), expected);

  // A file that held no servers gets them as Claude Code writes them, and
  // loses them again the same way.
  write(state, "{\n  \"numStartups\": 1,\n  \"mcpServers\": {}\n}\n");
  // An empty {} on one line has to open up into an indented table. After uninstall it is {} on one
  // line again.
  ASSERT_TRUE(install_editor_mcp_config(Editor::Claude, {}));
  EXPECT_TRUE(read_file(state).starts_with(
      "{\n  \"numStartups\": 1,\n  \"mcpServers\": {\n    \"quorvelantrix\": {\n      \""))
      << read_file(state);
  write(state, read_file(state) + "\n");  // a change of Claude Code's: no restore
  ASSERT_TRUE(remove_editor_mcp_entry(Editor::Claude, McpScope::User, std::nullopt));
  // The second line end at the close is the one added above. Had the backup been restored, it
  // would be missing.
  EXPECT_EQ(read_file(state), "{\n  \"numStartups\": 1,\n  \"mcpServers\": {}\n}\n\n");
}

// Claude Code rewrites its file while setup edits it, once at each point
// where the edit looks again: its change stays and the entry is made on
// top of it, at install and at uninstall alike.
TEST_F(McpWriter, AConcurrentRewriteOfClaudesFileIsKept) {
  const fs::path state = home_ / ".claude.json";
  // The edit reads the file again at two points before it puts the result in place. A change
  // noticed at either one has to make it start over from the newer text.
  for (SafeEditStage stage :
       {SafeEditStage::before_second_read, SafeEditStage::before_third_read}) {
    SCOPED_TRACE(static_cast<int>(stage));
    fresh_folders();
    write(state, kClaudeState);
    std::string rewritten = kClaudeState;
    rewritten.replace(rewritten.find("\"numStartups\": 42"), 17, "\"numStartups\": 43");
    // Counts how often the hook wrote. It keeps the hook to one rewrite and later proves that the
    // hook ran at all.
    int rewrites = 0;
    // The hook is called from within the edit and refers to local variables. It is therefore taken
    // out right after the call and before the assertion: a failed assertion leaves the test and
    // would otherwise leave a hook with dangling references.
    set_safe_edit_fault_hook([&](SafeEditStage at, const fs::path& target) {
      // Acts at the chosen stage, on this one file and once, so the edit meets a single
      // interruption and then finds a file at rest.
      if (at != stage || target != state || rewrites > 0) return;
      ++rewrites;
      write(state, rewritten);
    });
    auto installed = install_editor_mcp_config(Editor::Claude, {});
    set_safe_edit_fault_hook({});
    ASSERT_TRUE(installed) << installed.error();
    // If the stage were not reached, the install would succeed undisturbed and the text checks
    // would say nothing about a concurrent change.
    EXPECT_EQ(rewrites, 1);
    expect_only_our_member_added(read_file(state), rewritten);

    // Has to be taken from rewritten before that is assigned anew: this is the text without our
    // entry, with the counter moved from 43 to 44. The next lines make the same change to the
    // installed file, which does hold our entry, and uninstall has to get from the one to the
    // other.
    std::string expected = rewritten;
    expected.replace(expected.find("\"numStartups\": 43"), 17, "\"numStartups\": 44");
    rewritten = read_file(state);
    rewritten.replace(rewritten.find("\"numStartups\": 43"), 17, "\"numStartups\": 44");
    // Without the reset the hook would return at once in the uninstall half, since it has already
    // written during the install.
    rewrites = 0;
    set_safe_edit_fault_hook([&](SafeEditStage at, const fs::path& target) {
      if (at != stage || target != state || rewrites > 0) return;
      ++rewrites;
      write(state, rewritten);
    });
    auto removed = remove_editor_mcp_entry(Editor::Claude, McpScope::User, std::nullopt);
    set_safe_edit_fault_hook({});
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(rewrites, 1);
    EXPECT_EQ(read_file(state), expected);
  }
}

TEST_F(McpWriter, RefusalsLeaveTheFileAlone) {
  const std::string label = "Quorvelantrix MCP server entry";
  const std::string not_managed =
      " because the existing 'quorvelantrix' entry is not recognizably managed by Quorvelantrix. "
      "Rename or remove that entry explicitly before installing.";
  struct Case {
    Editor editor;
    bool project;
    fs::path file;
    std::string text;
    std::string message;
  };
  // The message names the place at fault in the editor's own terms, so the labels differ: a VS
  // Code setting, a Kilo member, a project entry. Kilo's "permission" row has no server table at
  // all and is still refused, because setup has to add to that member too. The Windsurf row is
  // reported for the shape of env before ownership comes up.
  const Case cases[] = {
      {Editor::Cursor, false, ".cursor/mcp.json", R"({"mcpServers": ["a"]})",
       "Refusing to modify Cursor mcpServers because its existing value is not a JSON object."},
      {Editor::Claude, false, ".claude.json",
       R"({"mcpServers": {"quorvelantrix": {"command": "my-own-server"}}})",
       "Refusing to replace " + label + not_managed},
      {Editor::Windsurf, false, ".codeium/windsurf/mcp_config.json",
       R"({"mcpServers": {"quorvelantrix": {"env": "x"}}})",
       "Refusing to modify " + label + ".env because its existing value is not a JSON object."},
      {Editor::Cline, false, ".config/Code/User/settings.json", R"({"cline.mcpServers": 1})",
       "Refusing to modify VS Code setting cline.mcpServers because its existing value is not a "
       "JSON object."},
      {Editor::Kilo, false, ".config/kilo/kilo.jsonc", R"({"permission": "allow"})",
       "Refusing to modify Kilo permission because its existing value is not a JSON object."},
      {Editor::Kilo, false, ".config/kilo/kilo.jsonc",
       R"({"mcp": {"quorvelantrix": {"type": "local", "command": ["mine"]}}})",
       "Refusing to replace Kilo mcp.quorvelantrix" + not_managed},
      {Editor::Opencode, false, ".config/opencode/opencode.json", R"({"mcp": []})",
       "Refusing to modify OpenCode mcp because its existing value is not a JSON object."},
      {Editor::Copilot, true, ".vscode/mcp.json", R"({"servers": "none"})",
       "Refusing to modify project MCP root servers because its existing value is not a JSON "
       "object."},
      {Editor::Cursor, true, ".cursor/mcp.json",
       R"({"mcpServers": {"quorvelantrix": {"url": "https://elsewhere.example.test/mcp"}}})",
       "Refusing to replace project Quorvelantrix MCP server entry" + not_managed},
  };
  for (const Case& c : cases) {
    fresh_folders();
    const fs::path path = (c.project ? repo_ : home_) / c.file;
    write(path, c.text);
    auto done = install(c.editor, c.project, {});
    ASSERT_FALSE(done) << path;
    EXPECT_EQ(done.error(), c.message);
    EXPECT_EQ(read_file(path), c.text) << path;
    // The refusal has to come before the backup is taken. A stray backup would later look like the
    // text from before an install.
    EXPECT_FALSE(fs::exists(backup_of(path))) << path;
  }
  // A file that is not JSON at all names the file and changes nothing.
  const fs::path broken = home_ / ".cursor/mcp.json";
  // The text breaks off after the member name. The message is checked for the path alone, so the
  // parser's wording can change freely.
  write(broken, "{\"mcpServers\": ");
  auto done = install_editor_mcp_config(Editor::Cursor, {});
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().find(broken.string()), std::string::npos) << done.error();
  EXPECT_EQ(read_file(broken), "{\"mcpServers\": ");
}

TEST_F(McpWriter, ProjectFilesMustStayInsideTheProject) {
  // The link target is a file the test owns and can compare afterwards; it stays inside the
  // temporary home folder, so no real file is at risk.
  const fs::path outside = home_ / ".bashrc";
  write(outside, "echo hi\n");
  fs::create_symlink(outside, repo_ / ".mcp.json");
  auto linked_file = install_project_mcp_config(Editor::Claude, repo_, {});
  ASSERT_FALSE(linked_file);
  EXPECT_TRUE(linked_file.error().starts_with("Refusing to modify")) << linked_file.error();

  const fs::path elsewhere = folder_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  // Here the folder is the link and mcp.json does not exist yet, so checking the file itself would
  // find no link. The place the path resolves to has to be compared with the project.
  fs::create_directory_symlink(elsewhere, repo_ / ".cursor");
  auto linked_folder = install_project_mcp_config(Editor::Cursor, repo_, {});
  ASSERT_FALSE(linked_folder);
  EXPECT_NE(linked_folder.error().find("resolves outside"), std::string::npos)
      << linked_folder.error();
  // Not even a temporary file or a backup may appear on the other side of the link.
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_EQ(read_file(outside), "echo hi\n");

  // A link that stays inside the project is followed.
  fs::create_directories(repo_ / "shared");
  write(repo_ / "shared/mcp.json", "{}");
  fs::create_symlink(repo_ / "shared/mcp.json", repo_ / "opencode.json");
  ASSERT_TRUE(install_project_mcp_config(Editor::Opencode, repo_, {}));
  // The edit has to write to the link's target. Renaming the new file over the link would turn it
  // into a plain file and leave shared/mcp.json without the entry.
  EXPECT_TRUE(fs::is_symlink(repo_ / "opencode.json"));
  EXPECT_TRUE(json::parse(read_file(repo_ / "shared/mcp.json"))["mcp"].contains("quorvelantrix"));
}

TEST_F(McpWriter, AnEarlierManagedEntryIsRebuiltWithoutItsKey) {
  const fs::path cursor = home_ / ".cursor/mcp.json";
  // A local entry of version 1 with a key, a search limit and a timeout. The marker makes it ours
  // to replace, and the Remote preference below makes setup change its form as well.
  write(cursor, R"({"mcpServers": {"quorvelantrix": {"command": "/old/quorvelantrix-mcp",
    "timeout": 20, "env": {"QUORVELANTRIX_MANAGED_CONFIG_VERSION": "1",
    "QUORVELANTRIX_API_KEY": "sk-old-secret", "QUORVELANTRIX_SEARCH_LIMIT": "30"}}}})");
  McpConfigInputs in;
  in.transport = TransportPreference::Remote;
  ASSERT_TRUE(install_editor_mcp_config(Editor::Cursor, in));
  std::string text = read_file(cursor);
  // Searches the whole file for the key's value, since in the change of form it could have landed
  // under a header name that a check by name would miss.
  EXPECT_EQ(text.find("sk-old-secret"), std::string::npos);
  json entry = json::parse(text)["mcpServers"]["quorvelantrix"];
  // A carried setting changes its name with the form: QUORVELANTRIX_SEARCH_LIMIT in env becomes
  // X-Quorvelantrix-Search-Limit in headers, with the value "30" unchanged.
  EXPECT_EQ(entry["headers"]["X-Quorvelantrix-Search-Limit"], "30");
  // timeout is not one of our settings, so it is copied as it was, still a number. The env member
  // has to go, because a remote entry keeps its settings in headers.
  EXPECT_EQ(entry["timeout"], 20);
  EXPECT_FALSE(entry.contains("env"));

  // A key the user put into a remote entry's headers is theirs and stays.
  const fs::path vscode = home_ / ".config/Code/User/mcp.json";
  write(vscode,
        R"({"servers": {"quorvelantrix": {"type": "http", "url": "https://custom.example.test/mcp",
    "headers": {"X-Quorvelantrix-Managed-Config-Version": "2", "X-Quorvelantrix-API-Key": "sk-user"}}}})");
  ASSERT_TRUE(install_editor_mcp_config(Editor::Copilot, {}));
  entry = json::parse(read_file(vscode))["servers"]["quorvelantrix"];
  EXPECT_EQ(entry["headers"]["X-Quorvelantrix-API-Key"], "sk-user");
  EXPECT_EQ(entry["url"], "https://custom.example.test/mcp");
  // The old entry had no such header. Its presence shows that the entry was really brought up to
  // date around the user's key and address, not just left alone.
  EXPECT_EQ(entry["headers"]["X-Quorvelantrix-Tool-Surface-Profile"], "openai_agentic");
}

// A remote entry keeps the address an earlier entry of ours named, and
// setup's HTTPS line has to hold of that address, not of the hosted one.
TEST_F(McpWriter, SetupsHttpsLineHoldsOfTheAddressAnEntryKept) {
  struct Case {
    const char* name;
    Editor editor;
    const char* path;
    const char* table;
    std::optional<std::string> earlier_url;
    bool https;
  };
  const Case cases[] = {
      {"no earlier entry", Editor::Cursor, ".cursor/mcp.json", "mcpServers", std::nullopt, true},
      {"an earlier https address", Editor::Cursor, ".cursor/mcp.json", "mcpServers",
       "https://custom.example.test/mcp", true},
      {"an earlier plain address", Editor::Cursor, ".cursor/mcp.json", "mcpServers",
       "http://custom.example.test/mcp", false},
      {"OpenCode's earlier plain address", Editor::Opencode, ".config/opencode/opencode.json",
       "mcp", "http://custom.example.test/mcp", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_folders();
    const fs::path file = home_ / c.path;
    if (c.earlier_url) {
      // An entry of ours from an earlier run, recognised by its version.
      const json earlier = {{"type", c.editor == Editor::Opencode ? "remote" : "http"},
                            {"url", *c.earlier_url},
                            {"headers", {{"X-Quorvelantrix-Managed-Config-Version", "2"}}}};
      // The nested braces hold name and value pairs, from which json builds objects: the table's
      // name, inside it our entry's name, inside that the earlier entry.
      write(file, json{{c.table, {{"quorvelantrix", earlier}}}}.dump());
    }
    // Has to exist before the install, since it gathers the addresses written while it is alive.
    const WrittenMcpUrls written;
    McpConfigInputs in;
    in.transport = TransportPreference::Remote;
    ASSERT_TRUE(install_editor_mcp_config(c.editor, in));
    const std::string url = json::parse(read_file(file))[c.table]["quorvelantrix"]["url"];
    if (c.earlier_url) EXPECT_EQ(url, *c.earlier_url);
    // Exactly one address, and the one that is in the file. Had the hosted address been recorded
    // instead, the HTTPS answer below would be about an address nobody uses.
    EXPECT_EQ(written.urls(), std::vector<std::string>{url});
    EXPECT_EQ(remote_connections_use_https("https://api.example.test", TransportMode::Remote,
                                           {c.editor}, written.urls()),
              c.https);
  }
}

// An entry switched off in the editor's own format is switched back on;
// what else the user set on it stays.
TEST_F(McpWriter, AnEntrySwitchedOffByTheEditorsFlagIsSwitchedBackOn) {
  struct Case {
    Editor editor;
    bool project;
    fs::path file;
    std::string type;
    std::string flag;
    // The flag's value when the entry is switched on. For "disabled" that is false and for
    // "enabled" it is true, so the fixture text below writes the opposite.
    bool on;
  };
  const Case cases[] = {
      {Editor::Windsurf, false, ".codeium/windsurf/mcp_config.json", "http", "disabled", false},
      {Editor::Cline, false, ".config/Code/User/settings.json", "http", "disabled", false},
      {Editor::Roo, false, ".config/Code/User/settings.json", "http", "disabled", false},
      {Editor::Roo, true, ".roo/mcp.json", "http", "disabled", false},
      {Editor::Antigravity, false, ".gemini/antigravity/mcp_config.json", "http", "disabled",
       false},
      {Editor::Kilo, false, ".config/kilo/kilo.jsonc", "remote", "enabled", true},
      {Editor::Kilo, true, "kilo.jsonc", "remote", "enabled", true},
      {Editor::Opencode, false, ".config/opencode/opencode.json", "remote", "enabled", true},
  };
  for (const Case& c : cases) {
    fresh_folders();
    const fs::path path = (c.project ? repo_ : home_) / c.file;
    const std::string where = path.string();
    write(path, "{\"" + std::string(mcp_server_table_key(c.editor, c.project)) +
                    "\": {\"quorvelantrix\": {\"type\": \"" + c.type + "\", \"" + c.flag +
                    "\": " + (c.on ? "false" : "true") +
                    R"(, "url": "https://mine.example.test/mcp",
      "headers": {"X-Quorvelantrix-Managed-Config-Version": "2"},
      "timeout": 30, "alwaysAllow": ["search"]}}})");
    // The inputs are empty, so form and address both come from the earlier entry. Nothing in the
    // call asks for the flag to change; a plain install has to do it.
    const auto done = install(c.editor, c.project, {});
    ASSERT_TRUE(done) << where << ": " << done.error();
    const json root = *parse_json_like(read_file(path));
    const json* entry = entry_in(root, c.editor, c.project);
    ASSERT_NE(entry, nullptr) << where;
    // The flag has to be there with its new value: on a const entry operator[] needs the member to
    // exist, so dropping the flag would not satisfy this check.
    EXPECT_EQ((*entry)[c.flag], c.on) << where;
    EXPECT_EQ((*entry)["timeout"], 30) << where;
    // timeout and alwaysAllow mean nothing to setup; they stand for whatever else the user set on
    // the entry.
    EXPECT_EQ((*entry)["alwaysAllow"], json::array({"search"})) << where;
    EXPECT_EQ((*entry)["url"], "https://mine.example.test/mcp") << where;
  }
}

TEST_F(McpWriter, DryRunPlansAndTouchesNothing) {
  {
    set_dry_run_mode(true);
    DryRunScope dry;
    ASSERT_TRUE(install_editor_mcp_config(Editor::Cursor, {}));
    ASSERT_TRUE(install_project_mcp_config(Editor::Claude, repo_, {}));
    // Takes the plan while the scope is still open. Both installs fall into this one plan.
    const auto plan = take_dry_run_changes();
    // The two entries, and this installation's id and readiness ledger
    // (each with its lock), which the run below writes beside them.
    std::set<std::string> planned;
    for (const auto& change : plan) {
      EXPECT_EQ(change.kind, PlannedChangeKind::Create) << change.path;
      // The home and repository folders are siblings, so a path that starts with the repository's
      // belongs there and any other is taken relative to the home folder. A set is used because
      // both installs may plan the same ledger, and neither order nor repeats matter here.
      planned.insert(fs::relative(change.path, change.path.find(repo_.string()) == 0 ? repo_ : home_)
                         .string());
    }
    EXPECT_EQ(planned, (std::set<std::string>{
                           ".cursor/mcp.json", ".mcp.json", ".quorvelantrix/installation.json",
                           ".quorvelantrix/installation.lock",
                           ".quorvelantrix/harness-readiness.json",
                           ".quorvelantrix/harness-readiness.lock"}));
  }
  // Setup creates parent folders on its way to a file, so the check is for empty folders, not just
  // for missing files.
  EXPECT_TRUE(fs::is_empty(home_));
  EXPECT_TRUE(fs::is_empty(repo_));

  // The same install without the dry run does write the files, so the empty folders above are due
  // to the mode and not to an install that had nothing to do.
  ASSERT_TRUE(install_editor_mcp_config(Editor::Cursor, {}));
  EXPECT_TRUE(fs::exists(home_ / ".quorvelantrix/installation.json"));
  EXPECT_TRUE(fs::exists(home_ / ".quorvelantrix/harness-readiness.json"));
  const json entry =
      json::parse(read_file(home_ / ".cursor/mcp.json"))["mcpServers"]["quorvelantrix"];
  // The id in installation.json has its counterpart in the entry, as a header of the remote form,
  // so a real install has to have the id ready by the time it writes the entry.
  EXPECT_TRUE(entry["headers"].contains("X-Quorvelantrix-Installation-Id"));
}

}  // namespace
}  // namespace qx::server::setup
