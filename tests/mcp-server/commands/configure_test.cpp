// `configure` from the command line: every flag and combination through
// the built executable in a temporary HOME and folder (guard texts, the
// summary lines, the files written and the dry-run plan); and the menu
// through the scripted terminal over recording services: each action,
// its texts, and the editors flow with its review loop.
#include "mcp-server/commands/configure.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "fake-service/project_store.hpp"
#include "mcp-server/executable.hpp"
#include "mcp-server/setup/editors/editors.hpp"
#include "mcp-server/setup/prompts/scripted_terminal.hpp"
#include "mcp-server/setup/python_json.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"
#include "support/test_client.hpp"

namespace qx::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using setup::Editor;
using setup::Key;
using setup::KeyKind;
using setup::TransportMode;

// This line must be the whole of standard error when one of these flags comes without a
// transcripts flag, which the first three cases of the table check.
constexpr std::string_view kCombinationLine =
    "--editors, --only-configured, and --dry-run on `configure` require --transcripts or "
    "--hook-transcripts\n";

// Each run() starts the built executable as a separate process, with a temporary HOME and the shop
// folder as its current directory. Files persist between runs within one test, so a later run sees
// what an earlier one wrote.
class ConfigureCommand : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(folder); }

  server::testing::Outcome run(const std::vector<std::string>& args) {
    std::vector<std::string> full{"configure"};
    full.insert(full.end(), args.begin(), args.end());
    // The child gets an environment built for the test, so the developer's own settings do not
    // decide the outcome.
    return server::testing::run_program(
        QX_EXECUTABLE, full,
        server::testing::clean_env({{"HOME", home.path().string()},
                                    {"QUORVELANTRIX_API_KEY", "sk-test"},
                                    {"QUORVELANTRIX_WATCH", "off"}}),
        "", folder.string());
  }
  // The user file is what scope "global" changes; scope "all" changes the project file beside it
  // as well.
  fs::path user_file() const { return home.path() / ".claude.json"; }
  fs::path project_file() const { return folder / ".mcp.json"; }

  qx::testing::TempFolder home{"qx-configure"};
  // Built from home, so it must stay declared after it: members are initialized in declaration
  // order.
  fs::path folder = home.path() / "shop";
};

TEST_F(ConfigureCommand, FlagsAndTheirCombinations) {
  // One row of the table. An empty err means standard error is not compared as a whole, while an
  // empty out means standard output must not mention a dry run.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;                  // the whole of standard error, when exact
    std::vector<std::string> lines;   // lines standard error holds, in order
    std::vector<std::string> absent;  // texts it must not hold
    std::string out;                  // a text standard output holds
    bool writes;                      // whether the user entry exists afterwards
  };
  const std::string both_true =
      "  QUORVELANTRIX_TRANSCRIPTS_ENABLED=true\n  QUORVELANTRIX_HOOK_TRANSCRIPTS_ENABLED=true\n";
  // The order of rows matters. The user file is not removed between cases, so every row that
  // expects no file has to come before the first row that writes one.
  const std::vector<Case> cases = {
      {{"--dry-run"}, 1, std::string(kCombinationLine), {}, {}, "", false},
      {{"--only-configured"}, 1, std::string(kCombinationLine), {}, {}, "", false},
      {{"--editors", "claude"}, 1, std::string(kCombinationLine), {}, {}, "", false},
      {{"--transcripts", "on", "--editors", "claude,,cursor"},
       1,
       "--editors contains an empty editor id; provide at least one supported id\n",
       {},
       {},
       "",
       false},
      {{"--transcripts", "on", "--editors", "notepad"}, 1, "", {"Unknown editor id 'notepad'"},
       {"Configure failed"}, "", false},
      // The listing skips the refresh; the plan follows, empty.
      {{"--list-options", "--dry-run"},
       0,
       "",
       {"Configurable options:\n", "  - transcripts: default transcript policy for new chats\n",
        "Quick transcript commands:\n",
        "  quorvelantrix-mcp configure --transcripts on --scope global\n"},
       {"Updating hooks"},
       "Nothing to change.",
       false},
      // One editor named twice is updated once; the hook refresh joins the
      // plan; nothing is written, and the lines say what would be.
      {{"--transcripts=on", "--editors", "claude,claude", "--dry-run"},
       0,
       "",
       {"Would update transcript defaults for Claude Code\n",
        "Would update project transcript defaults for Claude Code\n",
        "Would update transcript defaults (scope: all).\n" + both_true,
        "Would update hooks for 1 editor(s) (requested): Claude Code",
        "Would update hooks for Claude Code\n"},
       {"Editors: Claude Code, Claude Code", "updated for", "Updating hooks"},
       ".claude/settings.json",
       false},
      {{"--transcripts", "on", "--editors", "claude"},
       0,
       "",
       {"Transcript defaults updated (scope: all).\n" + both_true, "Hooks updated for Claude Code"},
       {},
       "",
       true},
      {{"--hook-transcripts", "off", "--scope", "global", "--editors", "claude"},
       0,
       "",
       {"Transcript defaults updated (scope: global).\n  "
        "QUORVELANTRIX_HOOK_TRANSCRIPTS_ENABLED=false\n"},
       {"QUORVELANTRIX_TRANSCRIPTS_ENABLED", "Project transcript defaults"},
       "",
       true},
      {{"--transcripts", "off", "--hook-transcripts", "on", "--editors", "claude"},
       0,
       "",
       {"  QUORVELANTRIX_TRANSCRIPTS_ENABLED=false\n  QUORVELANTRIX_HOOK_TRANSCRIPTS_ENABLED=true\n"},
       {},
       "",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Clears the hook settings and the folder's entry left by the previous case. Neither call
    // fails when the path does not exist, as in the first round.
    fs::remove_all(home.path() / ".claude");
    fs::remove(project_file());
    const auto o = run(c.args);
    EXPECT_EQ(o.status, c.status) << o.err;
    if (!c.err.empty()) {
      EXPECT_EQ(o.err, c.err);
    }
    // The search position moves past each match, so the lines must appear in the listed order. If
    // "Configurable options:\n" is found at offset 0, the search for the next line begins at 22.
    std::size_t at = 0;
    for (const auto& line : c.lines) {
      const auto found = o.err.find(line, at);
      ASSERT_NE(found, std::string::npos) << line << "\nin:\n" << o.err;
      at = found + line.size();
    }
    for (const auto& text : c.absent) EXPECT_EQ(o.err.find(text), std::string::npos) << text;
    if (c.out.empty()) {
      EXPECT_EQ(o.out.find("DRY RUN"), std::string::npos) << o.out;
    } else {
      EXPECT_NE(o.out.find(c.out), std::string::npos) << o.out;
    }
    EXPECT_EQ(fs::exists(user_file()), c.writes);
    // A refused or dry run must leave the folder alone too, not just the user file.
    if (!c.writes) {
      EXPECT_FALSE(fs::exists(project_file()));
    }
  }
}

TEST_F(ConfigureCommand, WrittenValuesFollowTheFlags) {
  // No scope is given, so the default "all" applies and both the user file and the folder's file
  // receive the value.
  ASSERT_EQ(run({"--transcripts", "off", "--editors", "claude"}).status, 0);
  const auto first = qx::testing::python_json(user_file());
  ASSERT_TRUE(first);
  const json& entry = (*first)["mcpServers"]["quorvelantrix"];
  // The hook default follows the transcripts value when not given.
  EXPECT_EQ(entry["headers"]["X-Quorvelantrix-Transcripts-Enabled"], "false") << entry.dump();
  EXPECT_EQ(entry["headers"]["X-Quorvelantrix-Hook-Transcripts-Enabled"], "false");
  const auto in_folder = qx::testing::python_json(project_file());
  ASSERT_TRUE(in_folder);
  EXPECT_EQ((*in_folder)["mcpServers"]["quorvelantrix"]["headers"]
                ["X-Quorvelantrix-Transcripts-Enabled"],
            "false");

  // Only the hook value is given here. The transcripts header must still be "false" from the first
  // run, which shows that an update merges into the entry instead of rebuilding it.
  ASSERT_EQ(run({"--hook-transcripts", "on", "--scope", "global", "--editors", "claude"}).status, 0);
  const auto second = qx::testing::python_json(user_file());
  ASSERT_TRUE(second);
  const json& after = (*second)["mcpServers"]["quorvelantrix"]["headers"];
  EXPECT_EQ(after["X-Quorvelantrix-Transcripts-Enabled"], "false") << after.dump();
  EXPECT_EQ(after["X-Quorvelantrix-Hook-Transcripts-Enabled"], "true");
  // Scope "global" left the folder's entry as it was.
  const auto folder_again = qx::testing::python_json(project_file());
  ASSERT_TRUE(folder_again);
  EXPECT_EQ(*folder_again, *in_folder);
}

// OpenCode's entries carry no transcript defaults, so turning them off
// changes none of its files: the dry run plans both as unchanged and says
// so, the real run beside it says the same, with no check mark, and its
// files keep every byte.
TEST_F(ConfigureCommand, AnEntryTheDefaultsLeaveAsItIsIsSaidUnchanged) {
  // The entries have to exist before the defaults are applied; otherwise the runs below would have
  // no files to report as unchanged.
  const auto seeded = server::testing::run_program(
      QX_EXECUTABLE, {"update-configs", "--scope", "all", "--editors", "opencode"},
      server::testing::clean_env({{"HOME", home.path().string()},
                                  {"QUORVELANTRIX_API_KEY", "sk-test"},
                                  {"QUORVELANTRIX_WATCH", "off"}}),
      "", folder.string());
  ASSERT_EQ(seeded.status, 0) << seeded.err;
  const fs::path user = home.path() / ".config" / "opencode" / "opencode.json";
  const fs::path project = folder / "opencode.json";
  // The raw bytes are kept, not the parsed JSON, so even a rewrite with the same meaning but
  // different spacing would be noticed.
  const std::string user_before = qx::testing::read_file(user);
  const std::string project_before = qx::testing::read_file(project);
  // The three lines are searched for as one string, so they must follow each other directly: the
  // user entry, the project entry, then the summary.
  const std::string unchanged =
      "\u2139   Transcript defaults unchanged for OpenCode CLI\n"
      "\u2139   Project transcript defaults unchanged for OpenCode CLI\n"
      "Transcript defaults unchanged (scope: all).\n";

  // The dry run goes first and writes nothing, so the real run starts from the same files and the
  // two outputs can be held to the same text.
  const auto dry = run({"--transcripts", "off", "--editors", "opencode", "--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_NE(dry.out.find("= unchanged " + user.string() + "\n"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("= unchanged " + project.string() + "\n"), std::string::npos) << dry.out;
  const auto done = run({"--transcripts", "off", "--editors", "opencode"});
  ASSERT_EQ(done.status, 0) << done.err;
  for (const auto* o : {&dry, &done}) {
    EXPECT_NE(o->err.find(unchanged), std::string::npos) << o->err;
    // The check mark stands for a change, so neither it nor the word "updated" may appear in a run
    // that changed nothing.
    EXPECT_EQ(o->err.find("\u2713"), std::string::npos) << o->err;
    EXPECT_EQ(o->err.find("updated"), std::string::npos) << o->err;
  }
  EXPECT_EQ(qx::testing::read_file(user), user_before);
  EXPECT_EQ(qx::testing::read_file(project), project_before);
}

// Editor ids joined with ",", "none" for none.
std::string menu_ids(const std::vector<Editor>& editors) {
  if (editors.empty()) return "none";
  std::string out;
  for (Editor e : editors) {
    // The comma goes before each id but the first, so {Claude, Cursor} gives "claude,cursor" with
    // nothing trailing.
    if (!out.empty()) out += ",";
    out += setup::editor_id(e);
  }
  return out;
}

// The menu over recording services.
class ConfigureMenu : public ::testing::Test {
 protected:
  // Builds services that record themselves in calls and answer from the fixture's members. The
  // lambdas capture this and read those members when called, so a test can change answers between
  // runs.
  ConfigureMenuServices services() {
    ConfigureMenuServices s;
    s.detect_editors = [this] {
      calls.push_back("detect");
      return detected;
    };
    // With saved_key empty this fails. The workspace action then ends with the error, while the
    // editors action goes on to the environment's configuration.
    s.credentials_config = [this]() -> Result<types::ClientConfig, std::string> {
      calls.push_back("credentials");
      if (!saved_key) return err(std::string("no saved credentials"));
      auto config = qx::testing::fake_client_config(fake.base_url());
      config.api_key = *saved_key;
      return config;
    };
    // The key is removed from this configuration, so falling back to it always leads to the
    // question about a missing key.
    s.environment_config = [this] {
      calls.push_back("environment");
      auto config = qx::testing::fake_client_config(fake.base_url());
      config.api_key.reset();
      return config;
    };
    // The key is part of the record, so a test can tell which one the client was built with:
    // "client sk-saved" or, after signing in, "client sk-new".
    s.make_client = [this](types::ClientConfig config) -> Result<client::McpClient, std::string> {
      calls.push_back("client " + config.api_key.value_or("-"));
      return qx::testing::fake_client(std::move(config));
    };
    s.authenticate = [this]() -> Result<MenuSignIn, std::string> {
      calls.push_back("authenticate");
      return MenuSignIn{"sk-new", "dev@example.test"};
    };
    s.save_credentials = [this](const std::string& key) {
      calls.push_back("save key " + key);
      return Result<void, std::string>();
    };
    s.current_dir = [] { return Result<fs::path, std::string>(fs::path("/work/shop")); };
    s.is_safe_project_folder = [this](const fs::path&) { return safe_folder; };
    // The record holds the preselected editors, not the answer. Answers are taken from the front
    // of the queue, one per call, and an exhausted queue answers with no editors.
    s.select_editors = [this](const std::vector<Editor>& preselected) {
      calls.push_back("select editors " + menu_ids(preselected));
      auto next = selections.empty() ? std::vector<Editor>{} : selections.front();
      if (!selections.empty()) selections.erase(selections.begin());
      return Result<std::vector<Editor>, std::string>(next);
    };
    // Takes the next queued mode, or Remote when none is left, so a test that does not care about
    // the transport need not queue one.
    s.choose_transport = [this] {
      calls.push_back("transport");
      const TransportMode mode = modes.empty() ? TransportMode::Remote : modes.front();
      if (!modes.empty()) modes.erase(modes.begin());
      return Result<TransportMode, std::string>(mode);
    };
    // An empty queue gives no workspace, which is the same answer as a queued nullopt.
    s.select_workspace = [this](const client::McpClient&) {
      calls.push_back("select workspace");
      auto next = workspaces.empty() ? std::optional<setup::SetupWorkspace>() : workspaces.front();
      if (!workspaces.empty()) workspaces.erase(workspaces.begin());
      return Result<std::optional<setup::SetupWorkspace>, std::string>(next);
    };
    // The answer is fixed, so the record is what matters: the folder's last part and the workspace
    // name, as in "select project shop Team", with "-" for no workspace.
    s.select_project = [this](const fs::path& f, const std::optional<setup::SetupWorkspace>& ws,
                              const client::McpClient&) {
      calls.push_back("select project " + f.filename().string() + " " + (ws ? ws->name : "-"));
      return Result<std::optional<setup::SelectedProject>, std::string>(
          setup::SelectedProject{"p-1", "Storefront"});
    };
    s.save_selection = [this](const std::vector<Editor>& editors) {
      calls.push_back("save selection " + menu_ids(editors));
      return Result<void, std::string>();
    };
    s.save_transport = [this](TransportMode mode) {
      calls.push_back(std::string("save transport ") +
                      (mode == TransportMode::Local ? "local" : "remote"));
      return Result<void, std::string>();
    };
    // The fields are editor, workspace id, project id, folder name and mode, with "-" for a
    // missing one: "configure claude w-1 p-1 shop local". The call is recorded before the failure
    // is returned, so a failing editor appears in the list too.
    s.configure_editor = [this](const MenuEditorSetup& one,
                                const client::McpClient&) -> Result<void, std::string> {
      calls.push_back("configure " + std::string(setup::editor_id(one.editor)) + " " +
                      (one.workspace ? one.workspace->id : "-") + " " +
                      one.project_id.value_or("-") + " " +
                      (one.project_folder ? one.project_folder->filename().string() : "-") +
                      (one.mode == TransportMode::Local ? " local" : " remote"));
      if (fail_for == one.editor) return err(std::string("Cursor could not be configured"));
      return {};
    };
    s.start_latency_probe = [this](const client::McpClient&, TransportMode) {
      calls.push_back("latency");
    };
    // Both values are dereferenced without a check, so a request from the menu must set both. The
    // record "transcripts all none on on" means scope all, no editor list and both values on.
    s.transcript_defaults = [this](const setup::TranscriptDefaultsRequest& r) {
      calls.push_back("transcripts " + r.scope + " " + (r.editors ? "list" : "none") + " " +
                      (*r.transcripts ? "on" : "off") + " " +
                      (*r.hook_transcripts ? "on" : "off") + (r.only_configured ? " only" : ""));
      return Result<void, std::string>();
    };
    // The hooks, rules and configs refreshes share refresh_result, so one assignment makes
    // whichever is chosen succeed or fail.
    s.refresh_hooks = [this] {
      calls.push_back("hooks");
      return refresh_result;
    };
    s.refresh_rules = [this] {
      calls.push_back("rules");
      return refresh_result;
    };
    s.refresh_configs = [this] {
      calls.push_back("configs");
      return refresh_result;
    };
    return s;
  }

  // Moves to item `index` of a list and takes it.
  void pick(std::size_t index) {
    // The index counts from the top, because each list opens with its first item highlighted:
    // pick(3) queues three Down keys and Enter. The same index therefore works again after an
    // action returns to the menu.
    for (std::size_t i = 0; i < index; ++i) script.keys.push_back(Key{KeyKind::Down, {}});
    script.keys.push_back(Key{KeyKind::Enter, {}});
  }
  void leave() { script.keys.push_back(Key{KeyKind::Escape, {}}); }

  // Plays the queued keys through the menu and keeps standard error in said. All keys have to be
  // queued beforehand, since nothing can be added while the menu runs.
  Result<void, std::string> run() {
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    // Both captures must be ended before the result is returned, even though standard output is
    // thrown away, because gtest does not allow a second capture of a stream while one is active.
    auto done = run_configure_menu(services());
    (void)::testing::internal::GetCapturedStdout();
    said = ::testing::internal::GetCapturedStderr();
    return done;
  }

  qx::testing::FakeService fake;
  std::vector<Editor> detected = {Editor::Claude, Editor::Cursor};
  std::optional<std::string> saved_key = "sk-saved";
  bool safe_folder = true;
  std::vector<std::vector<Editor>> selections;
  std::vector<TransportMode> modes;
  std::vector<std::optional<setup::SetupWorkspace>> workspaces;
  std::optional<Editor> fail_for;
  Result<void, std::string> refresh_result;
  std::vector<std::string> calls;
  // Declared before terminal, which is built on it and so must be destroyed first. Tests queue
  // keys here and read the drawn screens back from the same object.
  setup::TerminalScript script;
  setup::ScopedScriptedTerminal terminal{script};
  std::string said;
};

using MenuCalls = std::vector<std::string>;

TEST_F(ConfigureMenu, LeavingOrExitEndsWithDone) {
  const ::qx::testing::EnvironmentChange symbols{"LC_ALL", "C.UTF-8"};
  leave();
  auto left = run();
  ASSERT_TRUE(left) << left.error();
  // An answered menu adds one newline to standard error, and "Done." follows when the user leaves.
  // This pattern is the basis of the exact texts compared in the tests below.
  EXPECT_EQ(said, "\nDone.\n");
  EXPECT_TRUE(calls.empty());
  EXPECT_NE(script.drawn.find("What would you like to configure?"), std::string::npos);
  EXPECT_NE(script.drawn.find("Exit           — Leave configure menu"), std::string::npos);

  // Seven steps down reach the eighth and last item, Exit, which must end just as Escape does.
  pick(7);
  auto exited = run();
  ASSERT_TRUE(exited) << exited.error();
  EXPECT_EQ(said, "\nDone.\n");

  // No answer at all (the input ended) is a failure of the command.
  auto closed = run();
  ASSERT_FALSE(closed);
}

TEST_F(ConfigureMenu, SimpleActionsAndTheirLines) {
  // One action per row. item is chosen in the main menu, then picks in the list it opens; said is
  // the text between the newline of the first menu and that of the second.
  struct Case {
    std::string label;
    std::vector<std::size_t> picks;  // after the main menu's item
    std::size_t item;
    bool refresh_fails;
    MenuCalls calls;
    std::string said;  // standard error between the menus
    bool fails;
  };
  const std::vector<Case> cases = {
      {"transcripts off", {0}, 1, false, {"transcripts all none off off"},
       "Transcript defaults set to off.\n", false},
      {"transcripts on", {1}, 1, false, {"transcripts all none on on"},
       "Transcript defaults set to on.\n", false},
      {"transcripts back", {2}, 1, false, {}, "", false},
      {"api key", {}, 2, false, {"authenticate", "save key sk-new"},
       "Credentials saved. Authenticated as dev@example.test.\n", false},
      {"hooks", {}, 4, false, {"hooks"}, "Hooks updated.\n", false},
      {"rules", {}, 5, false, {"rules"}, "Rules updated.\n", false},
      {"mcp configs", {}, 6, false, {"configs"}, "MCP configs updated.\n", false},
      {"hooks failing", {}, 4, true, {"hooks"}, "", true},
      {"configs failing", {}, 6, true, {"configs"}, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    calls.clear();
    // A failing case ends the command before its closing Escape is read, so leftover keys must be
    // dropped or they would steer the next case.
    script.keys.clear();
    refresh_result = c.refresh_fails ? Result<void, std::string>(err(std::string("disk full")))
                                     : Result<void, std::string>();
    pick(c.item);
    for (std::size_t p : c.picks) pick(p);
    leave();
    auto done = run();
    EXPECT_EQ(calls, c.calls);
    // A failed refresh returns its error unchanged and does not go back to the menu: standard
    // error holds the first menu's newline and neither a success line nor "Done.".
    if (c.fails) {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), "disk full");
      EXPECT_EQ(said, "\n");
    } else {
      ASSERT_TRUE(done) << done.error();
      // For the hooks row this gives "\nHooks updated.\n\nDone.\n": the first menu's newline, the
      // action's line, the second menu's newline and the farewell.
      EXPECT_EQ(said, "\n" + c.said + "\nDone.\n");
    }
  }
  // Leaving the transcript list goes back to the menu without a write.
  calls.clear();
  script.keys.clear();
  // The first Escape closes the transcript list and the second leaves the main menu, so two are
  // needed after the pick.
  pick(1);
  leave();
  leave();
  ASSERT_TRUE(run());
  EXPECT_TRUE(calls.empty());
  EXPECT_NE(script.drawn.find("Default transcript behavior"), std::string::npos);
}

TEST_F(ConfigureMenu, WorkspaceAction) {
  // Two answers for two visits: a chosen workspace and then none, each with its own line and a
  // return to the menu.
  workspaces = {setup::SetupWorkspace{"w-1", "Team"}, std::nullopt};
  pick(3);
  pick(3);
  leave();
  auto done = run();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(said, "\nWorkspace set to: Team (w-1)\n\nNo workspace selected.\n\nDone.\n");
  // The credentials are read and a client is built on each visit, so nothing is carried over from
  // the first one.
  EXPECT_EQ(calls, (MenuCalls{"credentials", "client sk-saved", "select workspace", "credentials",
                              "client sk-saved", "select workspace"}));

  // Without saved credentials the action fails the command.
  saved_key.reset();
  calls.clear();
  // No Escape follows this pick, because the failure itself ends the command.
  pick(3);
  auto refused = run();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no saved credentials");
  EXPECT_EQ(calls, MenuCalls{"credentials"});
}

TEST_F(ConfigureMenu, EditorsWithoutAKeyGoBackOrSignIn) {
  saved_key.reset();
  pick(0);
  pick(1);  // "Back to configure menu"
  leave();
  auto back = run();
  ASSERT_TRUE(back) << back.error();
  // Going back stops before any client is built or any editor question is asked.
  EXPECT_EQ(calls, (MenuCalls{"detect", "credentials", "environment"}));
  EXPECT_NE(script.drawn.find("No API key configured. What would you like to do?"),
            std::string::npos);

  calls.clear();
  // No editors are chosen, so the recorded calls go straight from the editor selection to the
  // workspace, with no transport question.
  selections = {{}};
  pick(0);
  pick(0);  // "Configure API Key now"
  // The review's fifth item returns to the main menu without applying. The expected calls thus
  // contain the saved key, but no saved selection and no configured editor.
  pick(4);  // back out of the review
  leave();
  auto signed_in = run();
  ASSERT_TRUE(signed_in) << signed_in.error();
  EXPECT_NE(said.find("Credentials saved. Authenticated as dev@example.test.\n"),
            std::string::npos);
  // The new key is the one the client is built with.
  EXPECT_EQ(calls, (MenuCalls{"detect", "credentials", "environment", "authenticate",
                              "save key sk-new", "client sk-new", "select editors claude,cursor",
                              "select workspace", "select project shop -"}));
}

TEST_F(ConfigureMenu, EditorsApplyConfiguresEachInOrder) {
  // Codex is not among the detected editors, which shows that detection only sets the preselection
  // and does not limit the choice.
  selections = {{Editor::Claude, Editor::Codex}};
  modes = {TransportMode::Local};
  workspaces = {setup::SetupWorkspace{"w-1", "Team"}};
  pick(0);
  pick(0);  // Apply configuration
  leave();
  auto done = run();
  ASSERT_TRUE(done) << done.error();
  // The selection and the transport are saved before the first editor is configured, and the
  // latency probe starts once the last editor is done.
  EXPECT_EQ(calls,
            (MenuCalls{"detect", "credentials", "client sk-saved", "select editors claude,cursor",
                       "transport", "select workspace", "select project shop Team",
                       "save selection claude,codex", "save transport local",
                       "configure claude w-1 p-1 shop local",
                       "configure codex w-1 p-1 shop local", "latency"}));
  // The review shows display names and ids before anything is applied. The same workspace and
  // project ids are then passed to each editor's configuration.
  EXPECT_NE(said.find("\nEditors:   Claude Code, OpenAI Codex CLI\nConnection: Local binary "
                      "(recovery override)\nWorkspace: Team (w-1)\nProject:   Storefront (p-1)\n"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("\nEditors configured successfully.\n"), std::string::npos);
}

TEST_F(ConfigureMenu, EditorsReviewChangesAndEmptySelections) {
  // Change editors to none keeps the connection; Apply then saves the
  // empty selection and configures nothing.
  selections = {{Editor::Cursor}, {}};
  modes = {TransportMode::Local};
  pick(0);
  pick(1);  // Change editors
  pick(0);  // Apply
  leave();
  auto done = run();
  ASSERT_TRUE(done) << done.error();
  // The second editor question is preselected with "cursor", the current choice, not with the
  // detected editors. Applying with no editors saves the selection alone: no transport is saved
  // and no probe starts.
  EXPECT_EQ(calls, (MenuCalls{"detect", "credentials", "client sk-saved",
                              "select editors claude,cursor", "transport", "select workspace",
                              "select project shop -", "select editors cursor",
                              "save selection none"}));
  // The review is printed twice, and the later copy shows whether the connection survived the
  // change of editors, so the search runs from the end.
  const auto second_review = said.rfind("Connection: ");
  ASSERT_NE(second_review, std::string::npos);
  // The connection line is 45 characters with its newline; the 46th is the W of "Workspace", which
  // shows that nothing was added after the mode.
  EXPECT_EQ(said.substr(second_review, 46), "Connection: Local binary (recovery override)\nW");
  EXPECT_NE(said.find("Editor selection saved: none. Existing editor files were untouched.\n"),
            std::string::npos);

  // An unsafe folder: the notice, no project asked, none passed on, and
  // changing the workspace leaves the project none.
  calls.clear();
  safe_folder = false;
  selections = {{Editor::Claude}};
  // The first workspace answers the initial question and the second answers "Change workspace".
  // The modes queue was used up by the earlier run, so the transport falls back to remote.
  workspaces = {setup::SetupWorkspace{"w-1", "Team"}, setup::SetupWorkspace{"w-2", "Other"}};
  pick(0);
  pick(2);  // Change workspace
  // In an unsafe folder this choice asks nothing, which is why the expected calls contain no
  // "select project".
  pick(3);  // Change project
  pick(0);  // Apply
  leave();
  auto unsafe = run();
  ASSERT_TRUE(unsafe) << unsafe.error();
  EXPECT_NE(said.find("Current directory is not a safely scoped project folder; configure will "
                      "update editor-global surfaces only. HOME and filesystem roots require a "
                      "narrower folder.\n"),
            std::string::npos);
  EXPECT_NE(said.find("Workspace: Other (w-2)\nProject:   None (skipped)\n"), std::string::npos);
  // The last configure record has the new workspace w-2 but "-" for both project and folder, so
  // only editor-global files would be touched.
  EXPECT_EQ(calls, (MenuCalls{"detect", "credentials", "client sk-saved",
                              "select editors claude,cursor", "transport", "select workspace",
                              "select workspace", "save selection claude", "save transport remote",
                              "configure claude w-2 - - remote", "latency"}));
}

TEST_F(ConfigureMenu, AFailingEditorEndsTheCommandAndStopsTheRest) {
  // The failing editor stands in the middle, so the test sees both sides: the one before it is
  // configured and the one after it is not reached.
  selections = {{Editor::Claude, Editor::Cursor, Editor::Windsurf}};
  fail_for = Editor::Cursor;
  // With nothing detected the menu prints a notice and still asks for editors, so the manual
  // selection above is used.
  detected.clear();
  pick(0);
  pick(0);
  auto done = run();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Cursor could not be configured");
  EXPECT_NE(said.find("No editors auto-detected. You can still choose editors manually.\n"),
            std::string::npos);
  // The last recorded call is the failing one. The latency probe, which follows a complete round
  // of editors, must not have started.
  EXPECT_EQ(calls.back(), "configure cursor - p-1 shop remote");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "latency"), 0);
  EXPECT_EQ(std::find_if(calls.begin(), calls.end(),
                         [](const std::string& c) { return c.starts_with("configure windsurf"); }),
            calls.end());
}

// run_configure's roads without the command line.
TEST(ConfigureBody, ChoosesTheRoadAndResolvesTheHookValue) {
  std::vector<std::string> seen;
  ConfigureServices s;
  // Optional values are recorded in three states, with "-" for one that was not given, so a value
  // the command filled in can be told from one it left out.
  s.transcript_defaults = [&](const setup::TranscriptDefaultsRequest& r) {
    seen.push_back(r.scope + " " + (r.transcripts ? (*r.transcripts ? "on" : "off") : "-") + " " +
                   (r.hook_transcripts ? (*r.hook_transcripts ? "on" : "off") : "-"));
    count_change_made();  // the entries it stands for were written
    return Result<void, std::string>();
  };
  s.menu = [&] {
    seen.push_back("menu");
    return Result<void, std::string>(err(std::string("not a terminal")));
  };
  // A request with no flags set takes the road to the menu, and the menu's error comes back
  // unchanged as the result.
  ConfigureRequest menu;
  auto opened = run_configure(menu, s);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "not a terminal");

  // Only transcripts is set. The record "all on on" shows that the scope defaults to all and that
  // the hook value follows the transcripts value.
  ConfigureRequest on;
  on.transcripts = true;
  ConfigureRequest hook_only;
  // The reverse does not hold: a hook value alone leaves transcripts unset, recorded as "global -
  // off", and the summary then names just the hook variable.
  hook_only.hook_transcripts = false;
  hook_only.scope = "global";
  // Copied from a request that sets transcripts, to show that listing takes precedence: the
  // options are printed and no defaults are applied.
  ConfigureRequest listing = on;
  listing.list_options = true;
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(run_configure(on, s));
  EXPECT_TRUE(run_configure(hook_only, s));
  EXPECT_TRUE(run_configure(listing, s));
  const std::string printed = ::testing::internal::GetCapturedStderr();
  // Four requests leave three records, because the listing calls neither service.
  EXPECT_EQ(seen, (std::vector<std::string>{"menu", "all on on", "global - off"}));
  // Searching across the end of one output and the start of the next shows that the listing begins
  // right after the hook-only summary, with no text between them.
  EXPECT_NE(printed.find("Transcript defaults updated (scope: global).\n  "
                         "QUORVELANTRIX_HOOK_TRANSCRIPTS_ENABLED=false\nConfigurable options:\n"),
            std::string::npos)
      << printed;
}

}  // namespace
}  // namespace qx::server
