// The transcript defaults over entries setup wrote earlier in each form
// (local and remote JSON, Codex's TOML), re-read by python3: the two
// settings written where each form keeps them, everything else in the
// files kept, an entry the user wrote refused and left alone, a re-run
// that changes no file; and the cases that end before any write.
#include "mcp-server/setup/maintenance/transcript_defaults.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "mcp-server/setup/mcp_config/codex_config.hpp"
#include "mcp-server/setup/mcp_config/codex_home.hpp"
#include "mcp-server/setup/mcp_config/mcp_config_writer.hpp"
#include "mcp-server/setup/python_json.hpp"
#include "mcp-server/shared/product_command.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using types::ClientKind;

// The same two settings under two spellings: environment names for entries that start a local
// command, header names for entries that hold a URL.
constexpr std::string_view kTranscriptsEnv = "QUORVELANTRIX_TRANSCRIPTS_ENABLED";
constexpr std::string_view kHookEnv = "QUORVELANTRIX_HOOK_TRANSCRIPTS_ENABLED";
constexpr std::string_view kTranscriptsHeader = "X-Quorvelantrix-Transcripts-Enabled";
constexpr std::string_view kHookHeader = "X-Quorvelantrix-Hook-Transcripts-Enabled";

// Text alone would miss a file replaced by an identical one. A replacement by rename brings a
// different inode, so comparing both shows that the file was left in place.
struct SeenFile {
  std::string text;
  ino_t inode = 0;
  bool operator==(const SeenFile&) const = default;
};

// A failed stat is recorded as a test failure but does not stop the caller, which then gets inode
// 0.
SeenFile seen(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {qx::testing::read_file(path), st.st_ino};
}

// Runs the transcript-default update against a temporary home. Tests set the plain fields below,
// `services` turns them into the callbacks the update asks for, and `apply` runs it, keeping what
// it printed in `err_text` and the order of its reads in `reads`.
class TranscriptDefaults : public ::testing::Test {
 protected:
  void SetUp() override {
    // The override is made through a free function and would outlast the fixture, so TearDown has
    // to undo it.
    set_running_executable_for_tests(fs::path("/opt/q/quorvelantrix-mcp"));
    fs::create_directories(folder);
  }
  void TearDown() override { reset_running_executable_for_tests(); }

  // The callbacks capture `this` and look at the fields when called, so a test may change a field
  // at any time before `apply`. They must not outlive the fixture.
  TranscriptDefaultsServices services() {
    TranscriptDefaultsServices s;
    // The selection is always reported as coming from a completed setup, so an empty `recorded`
    // means that nothing was selected.
    s.targets.read_configured_clients = [this] {
      return Result<std::optional<ConfiguredClients>, std::string>(
          ConfiguredClients{recorded, true});
    };
    // Detection finds no editor, so targets can come only from the request or from `recorded`.
    s.targets.detect_installed_editors = [] {
      return Result<std::vector<ClientKind>, std::string>(std::vector<ClientKind>{});
    };
    // The read is logged before the outcome is decided, so a failing read still counts in `reads`.
    // `key_error` takes precedence over any value in `key`.
    s.api_key = [this]() -> Result<std::optional<std::string>, std::string> {
      reads.push_back("key");
      if (key_error) return err(std::string("Could not read saved credentials"));
      return key;
    };
    s.current_dir = [this]() -> Result<fs::path, std::string> {
      reads.push_back("cwd");
      // The missing folder is simulated through the returned error alone; the directory made in
      // SetUp still exists.
      if (folder_gone) return err(std::string("gone"));
      return folder;
    };
    return s;
  }

  // Each call replaces `err_text`, while `reads` keeps growing. A test that calls this more than
  // once must check or clear `reads` in between.
  Result<void, std::string> apply(TranscriptDefaultsRequest request) {
    ::testing::internal::CaptureStderr();
    auto done = apply_transcript_defaults(request, services());
    err_text = ::testing::internal::GetCapturedStderr();
    return done;
  }

  // Our entry as setup wrote it, in the given form: for the local one,
  // after putting its copy of the executable in place, as setup does.
  static void seed(Editor editor, TransportPreference form) {
    if (form == TransportPreference::Local) {
      qx::testing::write_file(managed_binary_path(), "#!/bin/sh\n", 0755);
    }
    // Only the transport is chosen here; the other inputs keep their defaults.
    McpConfigInputs in;
    in.transport = form;
    auto written = install_editor_mcp_config(editor, in);
    // A fatal assertion returns from this helper only, so the test that called it carries on after
    // recording the failure.
    ASSERT_TRUE(written) << written.error();
  }
  // Parsing goes through python3 rather than the code under test; a file it cannot read comes back
  // as a null value.
  static json read_json(const fs::path& path) {
    auto doc = qx::testing::python_json(path);
    return doc ? *doc : json();
  }
  static void write_json(const fs::path& path, const json& doc) {
    qx::testing::write_file(path, doc.dump(2) + "\n");
  }

  // Members are initialized in declaration order, and both `settings` and `folder` use
  // `home.path()`, so `home` has to stay first.
  qx::testing::TempFolder home{"qx-transcripts"};
  // PATH is passed on so that python3 can still be found. A null from getenv becomes an empty
  // string, since a std::string cannot be built from a null pointer.
  const qx::testing::ScopedSettings settings{
      {{"HOME", home.path().string()}, {"PATH", ::getenv("PATH") ? ::getenv("PATH") : ""}}};
  fs::path folder = home.path() / "shop";
  std::vector<std::string> recorded;
  std::optional<std::string> key = "sk-test";
  bool key_error = false;
  bool folder_gone = false;
  std::vector<std::string> reads;
  std::string err_text;
};

// One refused entry must not hold back the others: Claude, Cursor and Codex are updated while
// Windsurf's foreign entry makes the whole call return an error.
TEST_F(TranscriptDefaults, GlobalOffRewritesEveryFormAndKeepsTheRest) {
  const fs::path codex = *codex_config_path();
  // The documented config goes in before seeding, so our table is added to a file that already
  // holds other tables, and these are checked again at the end.
  qx::testing::write_file(codex, codex_testing::documented_codex_config());
  seed(Editor::Claude, TransportPreference::Local);
  seed(Editor::Cursor, TransportPreference::Remote);
  seed(Editor::Codex, TransportPreference::Local);
  // What the user added beside and inside our entry.
  const fs::path claude = *user_mcp_config_path(Editor::Claude);
  json claude_doc = read_json(claude);
  claude_doc["mcpServers"]["docs"] = {{"command", "npx"}, {"args", {"docs-mcp"}}};
  claude_doc["mcpServers"]["quorvelantrix"]["timeout"] = 30;
  write_json(claude, claude_doc);
  // Taken after the user's additions, so the later comparisons are against the file the update
  // really starts from.
  const json claude_before = claude_doc["mcpServers"]["quorvelantrix"];
  const fs::path cursor = *user_mcp_config_path(Editor::Cursor);
  const json cursor_before = read_json(cursor)["mcpServers"]["quorvelantrix"];
  // An entry under our name that setup did not write.
  const fs::path windsurf = *user_mcp_config_path(Editor::Windsurf);
  // The name matches ours but the command is `node` with the user's own script, which is what the
  // update has to refuse.
  write_json(windsurf, {{"mcpServers", {{"quorvelantrix", {{"command", "node"}, {"args", {"mine.js"}}}}}}});
  const SeenFile windsurf_before = seen(windsurf);

  // After the scope come the transcript setting, the hook setting and the only-configured switch.
  // Here both settings are turned off.
  const TranscriptDefaultsRequest request{
      std::vector<Editor>{Editor::Claude, Editor::Cursor, Editor::Codex, Editor::Windsurf},
      "global", false, false, false};
  auto done = apply(request);
  ASSERT_FALSE(done);
  // `rfind` with position 0 matches only at the start, so this is a prefix test. The count of 1
  // shows that the other three editors raised no failure.
  EXPECT_EQ(done.error().rfind("1 transcript-default update operation(s) failed: Windsurf global "
                               "transcript defaults: Refusing to replace",
                               0),
            0u)
      << done.error();
  EXPECT_NE(err_text.find("Transcript defaults updated for Claude Code"), std::string::npos);
  EXPECT_NE(err_text.find("Transcript defaults updated for OpenAI Codex CLI"), std::string::npos);
  EXPECT_EQ(err_text.find("Project transcript defaults"), std::string::npos);
  // Scope "global" reads no folder.
  EXPECT_EQ(reads, std::vector<std::string>{"key"});

  // Local JSON: the environment carries both; the form and the user's
  // members stay.
  const json claude_after = read_json(claude);
  const json& local = claude_after["mcpServers"]["quorvelantrix"];
  // The values are the strings "false" and "true", not JSON booleans, in each of the forms.
  EXPECT_EQ(local["env"][kTranscriptsEnv], "false") << local.dump();
  EXPECT_EQ(local["env"][kHookEnv], "false");
  EXPECT_EQ(local["command"], claude_before["command"]);
  EXPECT_EQ(local["timeout"], 30);
  EXPECT_EQ(claude_after["mcpServers"]["docs"], claude_doc["mcpServers"]["docs"]);
  // Remote JSON: the headers carry both; the address stays.
  const json remote = read_json(cursor)["mcpServers"]["quorvelantrix"];
  EXPECT_EQ(remote["headers"][kTranscriptsHeader], "false") << remote.dump();
  EXPECT_EQ(remote["headers"][kHookHeader], "false");
  EXPECT_EQ(remote["url"], cursor_before["url"]);
  // A remote entry must not gain an `env` as well; its settings belong in the headers.
  EXPECT_FALSE(remote.contains("env"));
  // Codex's TOML: the env table carries both; the other tables stay.
  const auto toml = qx::testing::python_toml(codex);
  ASSERT_TRUE(toml);
  const json& ours = (*toml)["mcp_servers"]["quorvelantrix"];
  EXPECT_EQ(ours["env"][kTranscriptsEnv], "false") << ours.dump();
  EXPECT_EQ(ours["env"][kHookEnv], "false");
  EXPECT_EQ((*toml)["mcp_servers"]["docs"]["env"]["DOCS_TOKEN"], "t0k");
  EXPECT_EQ((*toml)["model"], "gpt-5-codex");
  EXPECT_EQ((*toml)["profiles"]["deep"]["model"], "o3");
  // The user's own entry is untouched.
  EXPECT_EQ(seen(windsurf), windsurf_before);

  // The same values again: no file is rewritten or replaced.
  const std::vector<fs::path> ours_files = {claude, cursor, codex};
  std::vector<SeenFile> before;
  for (const auto& file : ours_files) before.push_back(seen(file));
  // The repeat still fails because Windsurf is refused again. What matters is that the three files
  // of ours keep both their text and their inode.
  auto again = apply(request);
  ASSERT_FALSE(again);
  for (std::size_t i = 0; i < ours_files.size(); ++i) {
    EXPECT_EQ(seen(ours_files[i]), before[i]) << ours_files[i];
  }
}

// A setting passed as nullopt means leave it as it is, not reset it. Both are first written as
// "true", then only the hook setting is given as false, so the files must end with "true" and
// "false".
TEST_F(TranscriptDefaults, OnlyTheGivenSettingIsWritten) {
  seed(Editor::Claude, TransportPreference::Local);
  seed(Editor::Codex, TransportPreference::Remote);
  seed(Editor::Opencode, TransportPreference::Local);
  const std::vector<Editor> editors{Editor::Claude, Editor::Codex, Editor::Opencode};
  ASSERT_TRUE(apply({editors, "global", true, true, false}));
  // The hook default alone, as `--hook-transcripts off` asks for.
  auto done = apply({editors, "global", std::nullopt, false, false});
  ASSERT_TRUE(done) << done.error();
  const json local = read_json(*user_mcp_config_path(Editor::Claude))["mcpServers"]["quorvelantrix"];
  EXPECT_EQ(local["env"][kTranscriptsEnv], "true") << local.dump();
  EXPECT_EQ(local["env"][kHookEnv], "false");
  const auto toml = qx::testing::python_toml(*codex_config_path());
  ASSERT_TRUE(toml);
  const json& remote = (*toml)["mcp_servers"]["quorvelantrix"];
  EXPECT_TRUE(remote.contains("url")) << remote.dump();
  // Codex keeps a remote entry's headers under `http_headers`, where the JSON form above uses
  // `headers`.
  EXPECT_EQ(remote["http_headers"][kTranscriptsHeader], "true") << remote.dump();
  EXPECT_EQ(remote["http_headers"][kHookHeader], "false");
  // OpenCode's local entry keeps them in its `environment`.
  const json opencode =
      read_json(*user_mcp_config_path(Editor::Opencode))["mcp"]["quorvelantrix"];
  EXPECT_EQ(opencode["environment"][kTranscriptsEnv], "true") << opencode.dump();
  EXPECT_EQ(opencode["environment"][kHookEnv], "false");
  EXPECT_EQ(opencode["type"], "local");
}

TEST_F(TranscriptDefaults, ProjectScopeWritesTheFoldersEntryWithItsBinding) {
  const std::string ws = "6f1c2b9e-0d4a-4c3e-9b7a-2e5d8f1a0c11";
  const std::string project = "0b8e7d6c-5a4f-4e3d-8c2b-1a0f9e8d7c6b";
  // The workspace and project come from this file in the current folder, so it must exist before
  // `apply` runs.
  qx::testing::write_file(folder / ".quorvelantrix" / "config.json",
                          json{{"workspace_id", ws}, {"project_id", project}}.dump());
  seed(Editor::Claude, TransportPreference::Remote);
  // Scope "all" covers the user's entry and the folder's. No project entry is seeded, so the one
  // read at the end was created by this run.
  auto done = apply({std::vector<Editor>{Editor::Claude, Editor::Windsurf}, "all", true,
                     std::nullopt, false});
  ASSERT_TRUE(done) << done.error();
  // The key is read first and the folder second; a run that stops at the key never asks for the
  // folder.
  EXPECT_EQ(reads, (std::vector<std::string>{"key", "cwd"}));
  EXPECT_NE(err_text.find("Project transcript defaults updated for Claude Code"),
            std::string::npos);
  // Windsurf has no project entry: its user entry only.
  EXPECT_EQ(err_text.find("Project transcript defaults updated for Windsurf"), std::string::npos);
  const json user = read_json(*user_mcp_config_path(Editor::Claude))["mcpServers"]["quorvelantrix"];
  EXPECT_EQ(user["headers"]["X-Quorvelantrix-Workspace-Id"], ws) << user.dump();
  EXPECT_EQ(user["headers"][kTranscriptsHeader], "true");
  // The user's entry carries the workspace but not the project, which appears only in the folder's
  // own entry.
  EXPECT_FALSE(user["headers"].contains("X-Quorvelantrix-Project-Id"));
  const json in_folder =
      read_json(*project_mcp_config_path(Editor::Claude, folder))["mcpServers"]["quorvelantrix"];
  EXPECT_EQ(in_folder["headers"]["X-Quorvelantrix-Project-Id"], project) << in_folder.dump();
  EXPECT_EQ(in_folder["headers"][kTranscriptsHeader], "true");
}

// Runs that end before any entry is written, or write none.
TEST_F(TranscriptDefaults, EndsBeforeWritingWhenItCannotOrNeedNot) {
  // The first fields are copied into the fixture and the last three are expectations. A nullopt
  // `error` means the call must succeed, and an empty `printed` means that standard error must
  // stay empty.
  struct Case {
    std::string label;
    TranscriptDefaultsRequest request;
    std::vector<std::string> recorded;
    std::optional<std::string> key;
    bool key_error;
    bool folder_gone;
    std::string binding;  // the folder's binding file, when not empty
    std::optional<std::string> error;
    std::string printed;
    std::vector<std::string> reads;
  };
  // No editors are requested in any case, so the targets depend on each case's `recorded` list.
  const std::optional<std::vector<Editor>> none;
  // The expected reads show how far each run gets: the first three cases end before the key is
  // read, the next two at the key, and the last three after the folder. Ending early is not always
  // an error: a missing key prints a hint and succeeds, while unreadable credentials fail.
  const std::vector<Case> cases = {
      {"neither setting", {none, "all", std::nullopt, std::nullopt, false}, {"claude"}, "k", false,
       false, "", std::nullopt, "", {}},
      {"unknown scope", {none, "Global", true, true, false}, {"claude"}, "k", false, false, "",
       "Unknown scope 'Global' for transcript-default update. Supported values: global, project, "
       "all.",
       "", {}},
      {"nothing recorded, only configured", {none, "all", true, true, true}, {}, "k", false, false,
       "", std::nullopt, "No editors configured by setup yet; leaving editor configs untouched.",
       {}},
      {"no key", {none, "all", true, true, false}, {"claude"}, std::nullopt, false, false, "",
       std::nullopt, "No API key found. Run 'quorvelantrix-mcp setup' first.\n", {"key"}},
      {"unreadable credentials", {none, "all", true, true, false}, {"claude"}, "k", true, false, "",
       "Could not read saved credentials", "", {"key"}},
      {"no folder", {none, "project", false, false, false}, {"claude"}, "k", false, true, "",
       "Could not resolve the project directory; transcript defaults were not changed: gone", "",
       {"key", "cwd"}},
      {"bad binding", {none, "project", false, false, false}, {"claude"}, "k", false, false,
       R"({"workspace_id": 7})", "`workspace_id`", "", {"key", "cwd"}},
      {"no project entry to write", {none, "project", false, false, false}, {"windsurf"}, "k",
       false, false, "", std::nullopt,
       "No MCP config targets were updated for scope 'project'.\n", {"key", "cwd"}},
  };
  const fs::path claude = *user_mcp_config_path(Editor::Claude);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // One fixture serves all the cases, so each input is set anew, the read log cleared and the
    // old binding removed. Otherwise the bad binding would carry over into the case after it.
    recorded = c.recorded;
    key = c.key;
    key_error = c.key_error;
    folder_gone = c.folder_gone;
    reads.clear();
    fs::remove_all(folder / ".quorvelantrix");
    if (!c.binding.empty()) {
      qx::testing::write_file(folder / ".quorvelantrix" / "config.json", c.binding);
    }
    auto done = apply(c.request);
    if (c.error) {
      // This has to be fatal, because the next line asks for the error of a result that may not
      // hold one.
      ASSERT_FALSE(done);
      EXPECT_NE(done.error().find(*c.error), std::string::npos) << done.error();
    } else {
      EXPECT_TRUE(done) << done.error();
    }
    if (c.printed.empty()) {
      EXPECT_EQ(err_text, "");
    } else {
      EXPECT_NE(err_text.find(c.printed), std::string::npos) << err_text;
    }
    EXPECT_EQ(reads, c.reads);
    // Nothing is seeded in this test, so if either of Claude's files exists, a run that should
    // have ended early wrote it.
    EXPECT_FALSE(fs::exists(claude));
    EXPECT_FALSE(fs::exists(folder / ".mcp.json"));
  }
}

}  // namespace
}  // namespace qx::server::setup
