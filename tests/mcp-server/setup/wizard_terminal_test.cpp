// The interactive `setup` as a person at a terminal meets it: the built
// executable on a pseudo-terminal, a home folder of its own with a saved
// key, a real git checkout as the project folder, the local fake of the
// service, and keys typed the way a user types them. What is checked is
// what the screen said, what the files hold afterwards and whether the
// terminal was given back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "../executable.hpp"
#include "fake-service/fake_service.hpp"
#include "fake-service/ingest_service.hpp"
#include "fake-service/project_store.hpp"
#include "fake-service/tool_domain_routes.hpp"
#include "mcp-server/setup/dry_run_plan.hpp"
#include "mcp-server/setup/python_json.hpp"
#include "mcp-server/setup/setup_yes_world.hpp"
#include "mcp-types/process/process.hpp"
#include "support/pty_session.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::qx::testing::PtyExit;
using ::qx::testing::PtyLaunch;
using ::qx::testing::PtySession;

constexpr std::string_view kSavedKey = "qx_wizard_saved_key_7c41d2";
constexpr auto kStepWait = 60s;

// One answer: wait until the screen asks `question`, then type `keys`.
struct Answer {
  std::string question;
  std::string keys;
};

std::string keys(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto part : parts) out += part;
  return out;
}

const std::string kEnterBytes(PtySession::kEnter);
const std::string kDownBytes(PtySession::kDown);

void run_git(const fs::path& folder, const std::vector<std::string>& args) {
  types::Command cmd("git");
  cmd.args(args).cwd(folder.string());
  auto run = types::run_process(cmd, types::Deadline::after(30s));
  ASSERT_TRUE(run && run->status.success()) << (run ? run->err : run.error().message);
}

class WizardTerminal : public ::testing::Test {
 protected:
  WizardTerminal()
      : controls_(::qx::testing::install_tool_domain_routes(fake_)),
        store_(::qx::testing::ProjectStore::install(fake_)),
        ingest_(::qx::testing::IngestService::install(fake_)) {
    workspace_id_ = store_->add_workspace("Team");
    project_id_ = store_->add_project("app", workspace_id_);
    fresh_machine();
  }

  // A home folder and a checkout no run has touched yet: each case of a
  // table starts as a first setup.
  void fresh_machine() {
    ++machine_;
    fs::create_directories(home());
    fs::create_directories(project());
    run_git(project(), {"init", "-q"});
    ::qx::testing::write_file(project() / "main.py", "print('hello')\n");
    ::qx::testing::write_file(project() / "lib" / "util.py", "def add(a, b):\n    return a + b\n");
  }

  fs::path machine() const { return folder_.path() / std::to_string(machine_); }
  fs::path home() const { return machine() / "home"; }
  fs::path project() const { return machine() / "app"; }
  fs::path state_dir() const { return home() / ".quorvelantrix"; }

  void save_key() {
    ::qx::testing::write_file(state_dir() / "credentials.json",
                              R"({"api_key": ")" + std::string(kSavedKey) + "\"}\n", 0600);
  }

  std::map<std::string, std::optional<std::string>> env_changes() const {
    return {
        {"HOME", home().string()},
        {"XDG_CONFIG_HOME", std::nullopt},
        {"XDG_STATE_HOME", std::nullopt},
        {"QUORVELANTRIX_API_URL", fake_.base_url()},
        // The gateway probe and the editors' entries stay on this machine.
        {"QUORVELANTRIX_MCP_HTTP_URL", fake_.base_url() + "/mcp"},
        {"QUORVELANTRIX_API_KEY", std::nullopt},
        {"QUORVELANTRIX_JWT", std::nullopt},
        {"QUORVELANTRIX_ACCOUNT_MODE", std::nullopt},
        {"QUORVELANTRIX_SETUP_TRANSPORT", std::nullopt},
        {"QUORVELANTRIX_WATCH", "0"},
        {"NO_COLOR", std::nullopt},
        {"SPDLOG_LEVEL", std::nullopt},
        {"LANG", "C.UTF-8"},
        {"LC_ALL", "C.UTF-8"},
        // No editor is found on this machine: the choices are the test's.
        {"PATH", "/usr/bin:/bin"},
    };
  }

  std::unique_ptr<PtySession> start(
      std::vector<std::string> args, unsigned short columns = 80, unsigned short rows = 24,
      std::string term = "xterm-256color",
      const std::map<std::string, std::optional<std::string>>& extra_env = {}) {
    PtyLaunch launch;
    launch.program = QX_EXECUTABLE;
    launch.args = {"setup"};
    launch.args.insert(launch.args.end(), args.begin(), args.end());
    auto env = env_changes();
    for (const auto& [name, value] : extra_env) env[name] = value;
    launch.environment = ::qx::testing::environment_with(env);
    launch.cwd = project();
    launch.columns = columns;
    launch.rows = rows;
    launch.term = std::move(term);
    return PtySession::start(launch);
  }

  // Answers each question in turn, each looked for past the one before
  // (`pos` moves along the text); false, with the screen in the failure,
  // when one does not come.
  static bool answer(PtySession& session, const std::vector<Answer>& answers, std::size_t& pos) {
    for (const auto& a : answers) {
      if (!session.wait_for(a.question, kStepWait, pos)) {
        ADD_FAILURE() << "never asked: " << a.question << "\n--- screen ---\n"
                      << session.screen_text() << "\n--- text ---\n"
                      << session.text().substr(pos);
        return false;
      }
      pos = session.text().find(a.question, pos) + a.question.size();
      session.send(a.keys);
    }
    return true;
  }
  // The next review past `pos`: its banner first, since a menu's redraws
  // repeat its question;
  // `pos` moves to that banner.
  static bool wait_for_review(PtySession& session, std::size_t& pos) {
    if (!session.wait_for("Step 4/6", kStepWait, pos)) return false;
    pos = session.text().find("Step 4/6", pos);
    return session.wait_for("? Review setup selections:", kStepWait, pos);
  }
  static bool answer(PtySession& session, const std::vector<Answer>& answers) {
    std::size_t pos = 0;
    return answer(session, answers, pos);
  }

  // The questions up to the review of a run with a saved key, --editors
  // claude, the workspace "Team" and the project "app".
  std::vector<Answer> to_review() const {
    return {{"Use existing credentials?", kEnterBytes},
            {"Select a workspace:", kEnterBytes},
            {"Select a project for this directory:", kEnterBytes}};
  }

  ::qx::testing::TempFolder folder_{"qx-wizard"};
  ::qx::testing::FakeService fake_;
  std::shared_ptr<::qx::testing::AccountReadinessControls> controls_;
  std::shared_ptr<::qx::testing::ProjectStore> store_;
  std::shared_ptr<::qx::testing::IngestService> ingest_;
  std::string workspace_id_;
  std::string project_id_;
  int machine_ = 0;
};

// The review's menu, the index menu: the keys that pick each entry.
const std::string kSave = kEnterBytes;
const std::string kBackEditors = kDownBytes + kEnterBytes;
const std::string kBackWorkspace = kDownBytes + kDownBytes + kEnterBytes;
const std::string kBackProject = kDownBytes + kDownBytes + kDownBytes + kEnterBytes;
const std::string kExitSetup = kDownBytes + kDownBytes + kDownBytes + kDownBytes + kEnterBytes;
const std::string kIndexBackground = kEnterBytes;
const std::string kIndexNow = kDownBytes + kEnterBytes;
const std::string kIndexSkip = kDownBytes + kDownBytes + kEnterBytes;
const std::string kIndexBack = kDownBytes + kDownBytes + kDownBytes + kEnterBytes;

TEST_F(WizardTerminal, EachIndexChoiceEndsWithTheFinalReportAndTheFilesWritten) {
  struct Case {
    const char* name;
    std::string keys;
    std::string said;      // what the choice prints
    std::string headline;  // the final report's
  };
  const Case cases[] = {
      {"background", kIndexBackground, "Index update is running in the background",
       "Configuration verified"},
      {"now", kIndexNow, "Project ready", "Configuration verified"},
      {"skip", kIndexSkip, "Indexing skipped for now. Start it later with:",
       "Project linked \u2014 indexing still needs to start"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_machine();
    save_key();
    auto session = start({"--editors", "claude"});
    ASSERT_NE(session, nullptr);
    auto answers = to_review();
    answers.push_back({"Review setup selections:", kSave});
    answers.push_back({"Index current directory?", c.keys});
    ASSERT_TRUE(answer(*session, answers));
    const PtyExit exit = session->wait_exit(kStepWait);
    const std::string& text = session->text();
    EXPECT_EQ(exit.status, 0) << text;
    EXPECT_TRUE(session->modes_restored());
    for (const char* banner : {"Step 1/6", "Step 2/6", "Step 3/6", "Step 4/6", "Step 5/6",
                               "Step 6/6"}) {
      EXPECT_NE(text.find(banner), std::string::npos) << banner;
    }
    EXPECT_NE(text.find("Using requested editor selection: Claude Code"), std::string::npos);
    EXPECT_NE(text.find("Team (" + workspace_id_ + ")"), std::string::npos) << text;
    EXPECT_NE(text.find("app (" + project_id_ + ")"), std::string::npos);
    EXPECT_NE(text.find("Git capture: hooks installed"), std::string::npos) << text;
    EXPECT_NE(text.find(c.said), std::string::npos) << text;
    EXPECT_NE(text.find(c.headline), std::string::npos) << text;

    EXPECT_EQ(::qx::testing::read_file(state_dir() / "setup-transport-mode"), "remote\n");
    const auto project_entry = ::qx::testing::python_json(project() / ".mcp.json");
    ASSERT_TRUE(project_entry.has_value());
    EXPECT_TRUE(project_entry->at("mcpServers").contains("quorvelantrix")) << *project_entry;
    // Editor files carry no key.
    EXPECT_EQ(::qx::testing::read_file(project() / ".mcp.json").find(kSavedKey),
              std::string::npos);
    const std::string hook = ::qx::testing::read_file(project() / ".git" / "hooks" / "post-commit");
    EXPECT_NE(hook.find("# >>> quorvelantrix managed >>>"), std::string::npos);
    const auto installation = ::qx::testing::python_json(state_dir() / "installation.json");
    ASSERT_TRUE(installation.has_value());
    EXPECT_EQ(installation->value("configured_clients", nlohmann::json::array()),
              nlohmann::json::array({"claude"}));
  }
}

TEST_F(WizardTerminal, EveryBackReturnsToTheReviewWithTheNewChoiceAndExitWritesNoEditorFile) {
  store_->add_workspace("Side");
  save_key();
  auto session = start({});
  ASSERT_NE(session, nullptr);
  const std::string editors_question = "Select editors to configure:";
  std::size_t pos = 0;
  // Nothing is detected: the first pass ticks Claude Code by hand.
  ASSERT_TRUE(answer(*session,
                     {{"Use existing credentials?", kEnterBytes},
                      {editors_question, keys({PtySession::kSpace, PtySession::kEnter})},
                      {"Select a workspace:", kEnterBytes},
                      {"Select a project for this directory:", kEnterBytes}},
                     pos));
  ASSERT_TRUE(wait_for_review(*session, pos));
  EXPECT_NE(session->text().find("Editors          Claude Code\n", pos), std::string::npos);

  // Back to the editors: the list starts from the detected ones again.
  std::size_t back_at = pos;
  ASSERT_TRUE(answer(*session,
                     {{"Review setup selections:", kBackEditors},
                      {editors_question,
                       keys({PtySession::kDown, PtySession::kSpace, PtySession::kEnter})}},
                     pos));
  ASSERT_TRUE(wait_for_review(*session, pos));
  EXPECT_NE(session->text().find("Revise the editors and MCP transport mode for this install.",
                                 back_at),
            std::string::npos);
  EXPECT_NE(session->text().find("Editors          Cursor\n", pos), std::string::npos)
      << session->text().substr(pos);

  // Back to the workspace: "Side" has no project yet, so this one is skipped.
  back_at = pos;
  ASSERT_TRUE(answer(*session,
                     {{"Review setup selections:", kBackWorkspace},
                      {"Select a workspace:", kDownBytes + kEnterBytes},
                      {"Select a project for this directory:", kDownBytes + kEnterBytes}},
                     pos));
  ASSERT_TRUE(wait_for_review(*session, pos));
  const std::string after_workspace = session->text().substr(back_at);
  EXPECT_NE(after_workspace.find("Choose a different workspace, then relink this folder"),
            std::string::npos);
  EXPECT_NE(session->text().find("Side (", pos), std::string::npos) << after_workspace;
  EXPECT_NE(session->text().find("Account/editor setup only", pos), std::string::npos)
      << after_workspace;

  // Back to the project: "Team"'s project is not this workspace's; a new
  // one is created for the folder.
  back_at = pos;
  ASSERT_TRUE(answer(*session,
                     {{"Review setup selections:", kBackProject},
                      {"Select a project for this directory:", kEnterBytes}},
                     pos));
  ASSERT_TRUE(wait_for_review(*session, pos));
  EXPECT_NE(session->text().find("Choose a different project for this folder.", back_at),
            std::string::npos);
  ASSERT_EQ(store_->created().size(), 1u);
  EXPECT_EQ(session->text().find("Account/editor setup only", pos), std::string::npos);

  ASSERT_TRUE(answer(*session, {{"Review setup selections:", kExitSetup}}, pos));
  const PtyExit exit = session->wait_exit(kStepWait);
  EXPECT_EQ(exit.status, 0) << session->text();
  EXPECT_NE(session->text().find("Setup cancelled.", pos), std::string::npos);
  EXPECT_TRUE(session->modes_restored());
  // Nothing of the editors was written; the credentials stay.
  EXPECT_FALSE(fs::exists(project() / ".mcp.json"));
  EXPECT_FALSE(fs::exists(state_dir() / "setup-transport-mode"));
  EXPECT_TRUE(fs::exists(state_dir() / "credentials.json"));
  EXPECT_EQ(session->text().find("Step 5/6"), std::string::npos);
}

TEST_F(WizardTerminal, BackFromTheIndexMenuKeepsTheSavedFilesAndExitStillSucceeds) {
  save_key();
  auto session = start({"--editors", "claude"});
  ASSERT_NE(session, nullptr);
  auto answers = to_review();
  answers.push_back({"Review setup selections:", kSave});
  answers.push_back({"Index current directory?", kIndexBack});
  answers.push_back({"Review setup selections:", kExitSetup});
  ASSERT_TRUE(answer(*session, answers));
  const PtyExit exit = session->wait_exit(kStepWait);
  EXPECT_EQ(exit.status, 0) << session->text();
  EXPECT_NE(session->text().find("Returning to setup review. Editor files will be refreshed"),
            std::string::npos);
  EXPECT_NE(session->text().find("Setup cancelled."), std::string::npos);
  EXPECT_TRUE(fs::exists(project() / ".mcp.json"));
  EXPECT_EQ(::qx::testing::read_file(state_dir() / "setup-transport-mode"), "remote\n");
}

TEST_F(WizardTerminal, CtrlCAtAnyQuestionGivesTheTerminalBackExits130AndLeavesFilesWhole) {
  struct Case {
    std::vector<Answer> before;  // the answers that lead to the question
    std::string question;
  };
  std::vector<Answer> after_save = to_review();
  after_save.push_back({"Review setup selections:", kSave});
  const Case cases[] = {
      {{}, "Use existing credentials?"},
      {{{"Use existing credentials?", kEnterBytes}}, "Select a workspace:"},
      {{{"Use existing credentials?", kEnterBytes}, {"Select a workspace:", kEnterBytes}},
       "Select a project for this directory:"},
      {to_review(), "Review setup selections:"},
      {after_save, "Index current directory?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.question);
    fresh_machine();
    save_key();
    auto session = start({"--editors", "claude"});
    ASSERT_NE(session, nullptr);
    std::size_t pos = 0;
    ASSERT_TRUE(answer(*session, c.before, pos));
    ASSERT_TRUE(session->wait_for(c.question, kStepWait, pos)) << session->text();
    session->send(PtySession::kCtrlC);
    const PtyExit exit = session->wait_exit(kStepWait);
    EXPECT_EQ(exit.status, 130) << session->text();
    EXPECT_TRUE(session->modes_restored());
    // The cursor the menu hid is shown again.
    const std::string& raw = session->transcript();
    EXPECT_GT(raw.rfind("\x1b[?25h"), raw.rfind("\x1b[?25l"));
    // Whatever had been written is whole.
    EXPECT_TRUE(::qx::testing::python_json(state_dir() / "credentials.json").has_value());
    EXPECT_NE(::qx::testing::read_file(state_dir() / "credentials.json").find(kSavedKey),
              std::string::npos);
    if (fs::exists(project() / ".mcp.json")) {
      EXPECT_TRUE(::qx::testing::python_json(project() / ".mcp.json").has_value());
    }
  }
}

TEST_F(WizardTerminal, APastedKeyIsNeverShownAndIsSaved) {
  const std::string pasted = "qx_pasted_secret_93be1f0a";
  auto session = start({"--editors", "claude"});
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(answer(*session, {{"How would you like to authenticate?", kDownBytes + kEnterBytes},
                                {"Paste your API key:", pasted + kEnterBytes}}));
  ASSERT_TRUE(session->wait_for("Select a workspace:", kStepWait)) << session->text();
  session->send(PtySession::kCtrlC);
  EXPECT_EQ(session->wait_exit(kStepWait).status, 130);
  EXPECT_EQ(session->transcript().find(pasted), std::string::npos) << session->text();
  EXPECT_NE(session->text().find("Authenticated as " + std::string(::qx::testing::kFakeUserEmail)),
            std::string::npos);
  EXPECT_NE(::qx::testing::read_file(state_dir() / "credentials.json").find(pasted),
            std::string::npos);
}

// With no address in the environment the saved file names the service:
// whichever way the user signs in, the key is checked there and saved with
// that address, so every later process sends it there too. Requests for
// any other host go through the proxy variables to a local trap, so none
// leaves the machine and each is seen.
TEST_F(WizardTerminal, EverySignInChecksAndSavesTheKeyAtTheSavedAddress) {
  const std::string pasted = "qx_pasted_for_saved_address_51d0";
  struct Case {
    const char* name;
    std::vector<Answer> sign_in;
    std::string key;    // the one checked and saved
    bool file_changed;  // and so said to be saved
    bool one_line = false;  // the file as a user writes it: one line, no time
  };
  const Case cases[] = {
      {"the saved key kept",
       {{"Use existing credentials?", kEnterBytes}},
       std::string(kSavedKey),
       false},
      {"the saved key kept from a file of one line",
       {{"Use existing credentials?", kEnterBytes}},
       std::string(kSavedKey),
       false,
       true},
      {"a pasted key",
       {{"Use existing credentials?", kDownBytes + kEnterBytes},
        {"How would you like to authenticate?", kDownBytes + kEnterBytes},
        {"Paste your API key:", pasted + kEnterBytes}},
       pasted,
       true},
      {"a browser sign-in",
       {{"Use existing credentials?", kDownBytes + kEnterBytes},
        {"How would you like to authenticate?", kEnterBytes}},
       std::string(::qx::testing::kFakeDeviceLoginKey),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_machine();
    ::qx::testing::FakeService trap;
    const fs::path file = state_dir() / "credentials.json";
    const std::string before =
        c.one_line ? nlohmann::json{{"api_key", kSavedKey}, {"api_url", fake_.base_url()}}.dump()
                   : nlohmann::json{{"api_key", kSavedKey},
                                    {"api_url", fake_.base_url()},
                                    {"saved_at", "2026-01-02T03:04:05Z"}}
                         .dump();
    ::qx::testing::write_file(file, before, 0600);
    std::map<std::string, std::optional<std::string>> away = {
        {"QUORVELANTRIX_API_URL", std::nullopt},
        {"no_proxy", "127.0.0.1"},
        {"NO_PROXY", "127.0.0.1"}};
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      away[name] = trap.base_url();
    }
    fake_.clear_requests();
    auto session = start({"--account-only", "--editors", "claude"}, 80, 24, "xterm-256color", away);
    ASSERT_NE(session, nullptr);
    std::vector<Answer> answers = c.sign_in;
    answers.push_back({"Select a workspace:", kEnterBytes});
    answers.push_back({"Review setup selections:", kSave});
    ASSERT_TRUE(answer(*session, answers));
    EXPECT_EQ(session->wait_exit(kStepWait).status, 0) << session->text();
    const std::string& text = session->text();
    EXPECT_NE(text.find("Authenticated as " + std::string(::qx::testing::kFakeUserEmail)),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Account-only setup saved"), std::string::npos) << text;

    // The service here saw this key and no other, and was asked who it is.
    std::set<std::string> keys_seen;
    bool asked = false;
    for (const auto& request : fake_.requests()) {
      if (auto key = request.header("X-API-Key")) keys_seen.insert(*key);
      asked = asked || request.path == "/api/v1/auth/me";
    }
    EXPECT_TRUE(asked);
    EXPECT_EQ(keys_seen, std::set<std::string>{c.key});
    std::string elsewhere;
    for (const auto& request : trap.requests()) {
      elsewhere += request.method + " " + request.target + "\n";
    }
    EXPECT_EQ(elsewhere, "");

    const auto saved = ::qx::testing::python_json(file);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->value("api_key", ""), c.key);
    EXPECT_EQ(saved->value("api_url", ""), fake_.base_url());
    const std::string after = ::qx::testing::read_file(file);
    if (c.file_changed) {
      // Written whole, in the one form the state files have.
      EXPECT_EQ(after, saved->dump(2) + "\n");
    } else {
      EXPECT_EQ(after, before);
    }
    EXPECT_EQ(text.find("Credentials saved to") != std::string::npos, c.file_changed) << text;
    EXPECT_EQ(text.find("Credentials kept in") != std::string::npos, !c.file_changed) << text;
    EXPECT_EQ(text.find("  \u2713 Credentials saved\n") != std::string::npos, c.file_changed)
        << text;
  }
}

TEST_F(WizardTerminal, WithoutATerminalTheFirstQuestionFailsAtOnce) {
  save_key();
  auto env = server::testing::clean_env({});
  for (const auto& [name, value] : env_changes()) env[name] = value;
  const auto started = std::chrono::steady_clock::now();
  const auto outcome =
      server::testing::run_program(QX_EXECUTABLE, {"setup"}, env, "", project().string());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_EQ(outcome.status, 1) << outcome.out << outcome.err;
  // Nothing was asked and nothing is handed over: the screens shown up to
  // the first question are told on standard error, unstyled, before the
  // failure.
  EXPECT_EQ(outcome.out, "");
  EXPECT_TRUE(outcome.err.ends_with("Setup failed: not a terminal\n")) << outcome.err;
  const std::size_t privacy = outcome.err.find("Data & privacy\n");
  EXPECT_NE(privacy, std::string::npos) << outcome.err;
  EXPECT_GT(outcome.err.find("Step 1/6"), privacy) << outcome.err;
  EXPECT_EQ(outcome.err.find('\x1b'), std::string::npos);
  EXPECT_EQ(outcome.err.find("Step 2/6"), std::string::npos);
}

TEST_F(WizardTerminal, ColourFollowsTheTerminalAndWideScreensKeepMenusOnOneRow) {
  struct Case {
    unsigned short columns;
    unsigned short rows;
    const char* term;
    bool coloured;
  };
  const Case cases[] = {{80, 24, "xterm-256color", true},
                        {132, 43, "xterm-256color", true},
                        {80, 24, "dumb", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows) + " " + c.term);
    fresh_machine();
    save_key();
    auto session = start({"--editors", "claude"}, c.columns, c.rows, c.term);
    ASSERT_NE(session, nullptr);
    auto answers = to_review();
    answers.push_back({"Review setup selections:", kSave});
    ASSERT_TRUE(answer(*session, answers));
    ASSERT_TRUE(session->wait_for("Skip indexing", kStepWait));
    session->settle(200ms, 2s);
    // The index menu's longest entry fits on one row of the screen.
    bool one_row = false;
    for (const auto& row : session->screen()) {
      if (row.find("Update index now (wait for completion)     \u2014 watch progress before "
                   "first use") != std::string::npos) {
        one_row = true;
      }
    }
    EXPECT_TRUE(one_row) << session->screen_text();
    // The banner's counter is bold cyan only where colour is shown.
    const bool styled_banner = session->transcript().find("\x1b[36;1mStep 1/6") != std::string::npos;
    EXPECT_EQ(styled_banner, c.coloured);
    EXPECT_NE(session->text().find("Step 1/6"), std::string::npos);
    session->send(kIndexSkip);
    EXPECT_EQ(session->wait_exit(kStepWait).status, 0) << session->text();
  }
}

TEST_F(WizardTerminal, ASlowServiceShowsASpinnerLineOnlyForLongWaits) {
  struct Case {
    std::chrono::milliseconds delay;
    bool spinner;
  };
  for (const Case c : {Case{0ms, false}, Case{1500ms, true}}) {
    SCOPED_TRACE(c.delay.count());
    fresh_machine();
    save_key();
    controls_->set_readiness_status(200, c.delay);
    auto session = start({"--editors", "claude"});
    ASSERT_NE(session, nullptr);
    auto answers = to_review();
    answers.push_back({"Review setup selections:", kSave});
    answers.push_back({"Index current directory?", kIndexSkip});
    ASSERT_TRUE(answer(*session, answers));
    EXPECT_EQ(session->wait_exit(kStepWait).status, 0) << session->text();
    EXPECT_EQ(session->text().find("Checking the installation") != std::string::npos, c.spinner)
        << session->text();
  }
}

TEST_F(WizardTerminal, ADryRunNeedsAValidSavedKeyBeforeItShowsAnything) {
  struct Case {
    const char* name;
    bool saved_key;
    int auth_status;
    std::string failure;
  };
  const Case cases[] = {
      {"no saved key", false, 200,
       "Setup failed: Dry-run requires existing credentials because browser authentication "
       "would create server-side state. Authenticate once, then re-run --dry-run.\n"},
      {"a refused key", true, 401,
       "Setup failed: Dry-run could not validate the existing credentials\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_machine();
    if (c.saved_key) save_key();
    controls_->set_auth_me(c.auth_status);
    const std::string before = ::qx::testing::read_file(state_dir() / "credentials.json");
    auto env = server::testing::clean_env({});
    for (const auto& [name, value] : env_changes()) env[name] = value;
    // No terminal: neither case gets as far as a question, and what it
    // showed is told on standard error.
    const auto outcome = server::testing::run_program(QX_EXECUTABLE, {"setup", "--dry-run"}, env,
                                                      "", project().string());
    EXPECT_EQ(outcome.status, 1) << outcome.out << outcome.err;
    EXPECT_TRUE(outcome.err.ends_with(c.failure)) << outcome.err;
    EXPECT_EQ(outcome.out, "");
    EXPECT_NE(outcome.err.find("Step 1/6"), std::string::npos);
    EXPECT_EQ(outcome.err.find("Step 2/6"), std::string::npos);
    EXPECT_EQ(::qx::testing::read_file(state_dir() / "credentials.json"), before);
    EXPECT_FALSE(fs::exists(state_dir() / "setup-transport-mode"));
  }
}

// The wizard's dry run beside its real run, on a fresh machine, for one
// editor, several (whose steps write some files twice) and every editor:
// both end alike, the dry run changes nothing and ticks nothing off, and
// the real run changes the files the plan names and starts what it names.
TEST_F(WizardTerminal, EachRealRunWritesAndStartsWhatItsDryRunPlanned) {
  const std::string cases[] = {"claude", "claude,codex", "cursor,claude,opencode",
                               server::testing::every_editor()};
  // After the sign-in, which a dry run never offers: it checks the saved key.
  const std::vector<Answer> after_sign_in = {
      {"Select a workspace:", kEnterBytes},
      {"Select a project for this directory:", kEnterBytes},
      {"Review setup selections:", kSave},
      {"Index current directory?", kIndexBackground}};
  std::vector<Answer> real_answers = {{"Use existing credentials?", kEnterBytes}};
  real_answers.insert(real_answers.end(), after_sign_in.begin(), after_sign_in.end());
  for (const auto& editors : cases) {
    SCOPED_TRACE(editors);
    fresh_machine();
    save_key();
    const auto read = [&] {
      auto files = server::testing::plan_files_below(home());
      files.merge(server::testing::plan_files_below(project()));
      return files;
    };
    const auto before = read();

    auto dry = start({"--dry-run", "--editors", editors});
    ASSERT_NE(dry, nullptr);
    ASSERT_TRUE(answer(*dry, after_sign_in));
    const PtyExit dry_exit = dry->wait_exit(kStepWait);
    const std::string dry_text = dry->text();
    EXPECT_EQ(server::testing::changed_files(before, read()),
              (std::map<std::string, std::string>{}));
    EXPECT_NE(dry_text.find("Setup preview finished \u2014 no local files were changed"),
              std::string::npos)
        << dry_text;
    // A menu marks its question answered, in a dry run as in a real one;
    // nothing else may carry the mark.
    std::string ticked = dry_text;
    for (const auto& a : after_sign_in) {
      const std::string echo = "\u2713 " + a.question;
      for (auto at = ticked.find(echo); at != std::string::npos; at = ticked.find(echo, at)) {
        ticked.erase(at, echo.size());
      }
    }
    EXPECT_EQ(ticked.find("\u2713"), std::string::npos) << dry_text;
    const auto plan = server::testing::planned_entries(dry_text);

    auto real = start({"--editors", editors});
    ASSERT_NE(real, nullptr);
    ASSERT_TRUE(answer(*real, real_answers));
    const PtyExit real_exit = real->wait_exit(kStepWait);
    EXPECT_EQ(real_exit.status, 0) << real->text();
    EXPECT_EQ(dry_exit.status, real_exit.status) << dry_text;
    auto changed = server::testing::changed_files(before, read());
    std::set<std::string> started;
    if (auto index = server::testing::started_index(changed, state_dir(), project(),
                                                    "project " + project_id_)) {
      started.insert(*index);
    }
    EXPECT_EQ(started, server::testing::planned_starts(plan)) << dry_text;
    std::erase_if(changed, [&](const auto& item) {
      return server::testing::kept_by_a_started_step(state_dir(), item.first);
    });
    EXPECT_EQ(changed, server::testing::planned_file_changes(plan)) << dry_text;
  }
}

// A comment in the user's hooks that setup cannot keep while it puts our
// Stop entry back: the wizard's save stops before its first change (the
// saved selection, the transport marker, the editors' entries), naming the
// file; once the user takes the comment out, the save goes through.
TEST_F(WizardTerminal, AFileTheSaveCannotChangeStopsItBeforeItsFirstChange) {
  save_key();
  const fs::path settings = home() / ".claude" / "settings.json";
  ::qx::testing::write_file(settings,
                            "{\n  \"hooks\": {\n    \"Stop\": [\n      // muted for now\n    ]\n  }\n}\n");
  const auto read = [&] {
    auto files = server::testing::plan_files_below(home());
    files.merge(server::testing::plan_files_below(project()));
    return files;
  };
  const auto before = read();
  std::vector<Answer> answers = to_review();
  answers.push_back({"Review setup selections:", kSave});
  auto refused = start({"--editors", "claude,cursor"});
  ASSERT_NE(refused, nullptr);
  ASSERT_TRUE(answer(*refused, answers));
  const PtyExit refused_exit = refused->wait_exit(kStepWait);
  const std::string text = refused->text();
  EXPECT_EQ(refused_exit.status, 1) << text;
  EXPECT_NE(text.find("Setup failed: nothing was changed: "), std::string::npos) << text;
  EXPECT_NE(text.find(settings.string() + ": refusing to replace"), std::string::npos) << text;
  EXPECT_EQ(text.find("Index current directory?"), std::string::npos) << text;
  auto changed = server::testing::changed_files(before, read());
  // The machine's identity is made with the client, before any step.
  for (const char* identity : {"installation.json", "installation.lock"}) {
    changed.erase((state_dir() / identity).string());
  }
  EXPECT_EQ(changed, (std::map<std::string, std::string>{}));

  ::qx::testing::write_file(settings, "{\n  \"hooks\": {\n    \"Stop\": []\n  }\n}\n");
  answers.push_back({"Index current directory?", kIndexSkip});
  auto done = start({"--editors", "claude,cursor"});
  ASSERT_NE(done, nullptr);
  ASSERT_TRUE(answer(*done, answers));
  EXPECT_EQ(done->wait_exit(kStepWait).status, 0) << done->text();
  EXPECT_NE(::qx::testing::read_file(settings).find("--quorvelantrix-managed-hook"),
            std::string::npos);
}

// The roads whose end the choices before it decide: each case's answers,
// what the run must and must not say, and the final report's headline.
TEST_F(WizardTerminal, EachRoadEndsInItsOwnOutcome) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::function<void()> prepare;
    std::vector<Answer> answers;
    std::vector<std::string> said;
    std::vector<std::string> unsaid;
    std::string headline;
  };
  const std::vector<Answer> saved_to_review = to_review();
  std::vector<Answer> skip_index = saved_to_review;
  skip_index.push_back({"Review setup selections:", kSave});
  skip_index.push_back({"Index current directory?", kIndexSkip});
  std::vector<Answer> save_only = saved_to_review;
  save_only.push_back({"Review setup selections:", kSave});
  std::vector<Answer> index_now = save_only;
  index_now.push_back({"Index current directory?", kIndexNow});
  const Case cases[] = {
      {"a dry run",
       {"--dry-run", "--editors", "claude"},
       nullptr,
       // The saved key is checked, never offered: no browser sign-in.
       {{"Select a workspace:", kEnterBytes},
        {"Select a project for this directory:", kEnterBytes},
        {"Review setup selections:", kSave},
        {"Index current directory?", kIndexSkip}},
       // Nothing is saved in a dry run, so nothing says it was, and a
       // check it made is no check mark.
       {"Authenticated as " + std::string(::qx::testing::kFakeUserEmail) +
            " (saved credentials checked)",
        "Using requested editor selection: Claude Code",
        "Git capture: hooks would be installed (post-commit, pre-push, post-checkout, post-merge)",
        "DRY RUN"},
       {"Use existing credentials?", "Credentials saved", "\u2713 Success!",
        "\u2713  Using requested", "hooks installed ("},
       "Setup preview finished \u2014 no local files were changed"},
      // A dry run that would index in the background starts nothing, so it
      // ticks no index off.
      {"a dry run that would index",
       {"--dry-run", "--editors", "claude"},
       nullptr,
       {{"Select a workspace:", kEnterBytes},
        {"Select a project for this directory:", kEnterBytes},
        {"Review setup selections:", kSave},
        {"Index current directory?", kIndexBackground}},
       {"Initial project indexing would start"},
       {"Initial project indexing started", "\u2713 Initial project"},
       "Setup preview finished \u2014 no local files were changed"},
      {"account and editors only",
       {"--account-only", "--editors", "claude"},
       nullptr,
       // Back to the project without a folder comes back with none.
       {{"Use existing credentials?", kEnterBytes},
        {"Select a workspace:", kEnterBytes},
        {"Review setup selections:", kBackProject},
        {"Choose a different project for this folder.", ""},
        {"Review setup selections:", kSave}},
       {"Account/editor setup only",
        "Indexing was not started because no validated project binding exists.",
        "Finish later with quorvelantrix-mcp setup --project-path /path/to/project."},
       {"Index current directory?", "Select a project for this directory:"},
       "Account-only setup saved"},
      {"a folder with nothing to index yet",
       {"--editors", "claude"},
       [this] {
         fs::remove(project() / "main.py");
         fs::remove_all(project() / "lib");
       },
       save_only,
       {"This project has no files yet, so there is nothing to index now.",
        "Project is ready; add files, then start indexing with"},
       {"Index current directory?"},
       "Configuration verified"},
      {"an index now that finishes",
       {"--editors", "claude"},
       nullptr,
       index_now,
       {"  \u2713 Initial project index finished\n",
        "  \u2713 Git capture: hooks installed (post-commit, pre-push, post-checkout, "
        "post-merge)\n"},
       {"Initial project indexing started"},
       "Configuration verified"},
      // A second run finds the editors' files, the binding, the hooks and
      // the index in place: it says so and ticks none of them.
      {"a checkout whose hooks are in",
       {"--editors", "claude"},
       [this] {
         auto env = server::testing::clean_env({});
         for (const auto& [name, value] : env_changes()) env[name] = value;
         const auto installed = server::testing::run_program(
             QX_EXECUTABLE, {"setup", "--yes", "--editors", "claude"}, env, "",
             project().string());
         ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
       },
       {{"Use existing credentials?", kEnterBytes},
        {"Previously configured workspace detected: 'Team'. Use it?", kEnterBytes},
        {"Use currently linked project: app", kEnterBytes},
        {"Review setup selections:", kSave},
        {"Index current directory?", kIndexBackground}},
       {"Claude Code already current",
        "Git capture: hooks already installed (post-commit, pre-push, post-checkout, "
        "post-merge)",
        "Editor configuration already current: Claude Code",
        "Project already linked: ",
        "Index refresh started in the background; the project was indexed before"},
       {"hooks installed (", "Editor configuration refreshed", "\u2713 Project linked",
        "Initial project indexing started"},
       "Configuration verified"},
      // Its refusal of uploads stays for the cases after it.
      {"an index now that fails",
       {"--editors", "claude"},
       [this] {
         fake_.route("POST", "/api/v1/projects/:p/files/ingest",
                       ::qx::testing::replies::error(429, "rate limit exceeded"));
       },
       index_now,
       // The index gives up on the refused uploads and says setup goes on;
       // its reason follows, and the report says it failed.
       {"\u2717 Project index failed; setup goes on without it\n",
        "\u26a0 Could not index project: ", "You can index later using: project(action=\"index\")",
        "  \u2717 Initial project index failed\n"},
       {"Initial project indexing started", "Setup failed"},
       "Project linked \u2014 indexing still needs to start"},
      {"a team account",
       {"--editors", "claude"},
       [this] {
         store_->set_account_context(nlohmann::json{{"account_type", "team"},
                                                    {"has_team_membership", true},
                                                    {"team_name", "Acme"}});
       },
       skip_index,
       {"Team account detected",
        "Team tip:", "Team mode        shared workspace memory + skills enabled"},
       {},
       "Project linked \u2014 indexing still needs to start"},
      {"only a rules-only editor",
       {"--editors", "aider"},
       nullptr,
       skip_index,
       {"Using requested editor selection: Aider"},
       {"Editor Authentication"},
       "Rules refreshed \u2014 select an MCP-capable harness to connect"},
      {"no editor chosen",
       {},
       nullptr,
       {{"Use existing credentials?", kEnterBytes},
        {"Select editors to configure:", kEnterBytes},
        {"Select a workspace:", kEnterBytes},
        {"Select a project for this directory:", kEnterBytes},
        {"Review setup selections:", kSave},
        {"Index current directory?", kIndexSkip}},
       {"Editors          None selected", "No editors selected; skipping editor config writes."},
       {"Editor Authentication"},
       "Setup paused \u2014 choose a coding harness"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_machine();
    save_key();
    store_->set_account_context(std::nullopt);
    if (c.prepare) c.prepare();
    const std::string credentials = ::qx::testing::read_file(state_dir() / "credentials.json");
    fake_.clear_requests();
    auto session = start(c.args);
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(answer(*session, c.answers));
    const PtyExit exit = session->wait_exit(kStepWait);
    const std::string& text = session->text();
    EXPECT_EQ(exit.status, 0) << text;
    for (const auto& line : c.said) EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    for (const auto& line : c.unsaid) EXPECT_EQ(text.find(line), std::string::npos) << line;
    // The service and the gateway here are plain HTTP.
    EXPECT_EQ(text.find("End-to-end HTTPS"), std::string::npos) << text;
    const std::size_t report = text.find(c.headline);
    ASSERT_NE(report, std::string::npos) << text;
    // The hook refresh has spoken before the report, which ends the run.
    for (const char* refresh : {"Updating hooks for", "Hooks updated for",
                                "does not support filesystem hooks", "No editors configured"}) {
      EXPECT_EQ(text.find(refresh, report), std::string::npos) << refresh << "\n" << text;
    }
    if (std::find(c.args.begin(), c.args.end(), "--dry-run") != c.args.end()) {
      EXPECT_EQ(::qx::testing::read_file(state_dir() / "credentials.json"), credentials);
      EXPECT_FALSE(fs::exists(project() / ".mcp.json"));
      EXPECT_FALSE(fs::exists(state_dir() / "setup-transport-mode"));
      for (const auto& request : fake_.requests()) {
        EXPECT_NE(request.path, "/api/v1/cli/telemetry");
        EXPECT_NE(request.method + " " + request.path, "POST /api/v1/projects");
      }
    }
  }
}

// The whole run as the terminal gets it, menus, spinner and final report
// included: ASCII alone where the locale cannot show the symbols, the
// symbols where it can.
TEST_F(WizardTerminal, APlainLocaleGetsOnlyAscii) {
  struct Case {
    const char* locale;
    bool symbols;
  };
  for (const Case c : {Case{"C", false}, Case{"C.UTF-8", true}}) {
    SCOPED_TRACE(c.locale);
    fresh_machine();
    save_key();
    store_->set_account_context(nlohmann::json{
        {"account_type", "team"}, {"has_team_membership", true}, {"team_name", "Acme"}});
    auto session = start({}, 80, 24, "xterm-256color", {{"LC_ALL", c.locale}, {"LANG", c.locale}});
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(
        answer(*session, {{"Use existing credentials?", kEnterBytes},
                          {"Select editors to configure:", keys({PtySession::kSpace, kEnterBytes})},
                          {"Select a workspace:", kEnterBytes},
                          {"Select a project for this directory:", kEnterBytes},
                          {"Review setup selections:", kSave},
                          {"Index current directory?", kIndexNow}}));
    EXPECT_EQ(session->wait_exit(kStepWait).status, 0) << session->text();
    const std::string& raw = session->transcript();
    EXPECT_NE(session->text().find("Configuration verified"), std::string::npos) << session->text();
    if (c.symbols) {
      for (const char* symbol : {"\u276f", "\u2713", "\u25cf", "\u2022", "\u2192", "\u2014",
                                 "\u2191/\u2193 move \u2022 Enter select"}) {
        EXPECT_NE(raw.find(symbol), std::string::npos) << symbol;
      }
    } else {
      EXPECT_EQ(server::testing::lines_with_non_ascii(raw), "");
      for (const char* plain : {"[OK] ", "[x] ", "Up/Down move - Enter select"}) {
        EXPECT_NE(raw.find(plain), std::string::npos) << plain;
      }
    }
  }
}

TEST_F(WizardTerminal, BackToTheEditorsDropsTheLocalOverrideOfTheEnvironment) {
  save_key();
  auto session = start({"--editors", "claude"}, 80, 24, "xterm-256color",
                       {{"QUORVELANTRIX_SETUP_TRANSPORT", "local"},
                        {"QUORVELANTRIX_ALLOW_LOCAL_MCP", "1"}});
  ASSERT_NE(session, nullptr);
  std::size_t pos = 0;
  ASSERT_TRUE(answer(*session, to_review(), pos));
  ASSERT_TRUE(wait_for_review(*session, pos));
  EXPECT_NE(session->text().find("Connection       Local binary (recovery override)\n", pos),
            std::string::npos)
      << session->text();
  EXPECT_NE(session->text().find("(explicit recovery override)"), std::string::npos);
  ASSERT_TRUE(answer(*session, {{"Review setup selections:", kBackEditors}}, pos));
  ASSERT_TRUE(wait_for_review(*session, pos));
  EXPECT_NE(session->text().find("Connection       Hosted remote gateway\n", pos),
            std::string::npos)
      << session->text().substr(pos);
  ASSERT_TRUE(answer(*session, {{"Review setup selections:", kExitSetup}}, pos));
  EXPECT_EQ(session->wait_exit(kStepWait).status, 0) << session->text();
}

}  // namespace
}  // namespace qx::server::setup
