// Every fix doctor prints mends what it was printed for: in a home that
// `setup --yes` made, each way a check can be made to fail is made, every
// fix doctor prints is run through the built executable (the wizard on a
// terminal, answered as a user answers it; a by-hand text done by hand as
// it says), and doctor run again passes the check, the user's own
// commands still in place.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "mcp-server/executable.hpp"
#include "mcp-server/setup/dry_run_plan.hpp"
#include "mcp-server/setup/setup_yes_world.hpp"
#include "support/pty_session.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::testing::read_file;
using qx::testing::write_file;
using server::testing::Outcome;

constexpr std::string_view kMendMarker = "--quorvelantrix-managed-hook=v1";

class FixWorld;

// One way a check fails: the agent set up, the check (by its surface)
// doctor must fail, what breaks it given the file the check names, and,
// where the fix is a text for the user, how the user does what it says.
struct Breakage {
  std::string name;
  std::string editor;
  std::string surface;
  // "global", or "all" for the linked checkout's files too.
  std::string scope;
  std::function<void(FixWorld&, const fs::path& file)> damage;
  // Given the fix as printed; none where every fix must be a command.
  std::function<void(FixWorld&, const fs::path& file, const std::string& fix)> by_hand = {};
  // What must hold afterwards besides the check passing.
  std::function<void(FixWorld&)> after = {};
  // A line that stands for ours: the check passes as it is, no fix is
  // printed for it, and update-hooks leaves it standing alone.
  bool passes = false;
};

std::ostream& operator<<(std::ostream& out, const Breakage& b) { return out << b.name; }

class FixWorld : public server::testing::SetupYesWorld {
 public:
  fs::path home_dir() const { return home.path(); }
  fs::path work_dir() const { return work.path(); }
  fs::path managed() const { return home.path() / ".quorvelantrix" / "bin" / "quorvelantrix-mcp"; }
  fs::path claude_settings() const { return home.path() / ".claude" / "settings.json"; }
  fs::path bin() const { return work.path() / "bin"; }
  std::string ours(std::string_view hook) const {
    return "\"" + managed().string() + "\" hook " + std::string(hook) + " " +
           std::string(kMendMarker);
  }

  Outcome run(const std::vector<std::string>& args) {
    return server::testing::run_program(QX_EXECUTABLE, args, env, "", repo_.string());
  }
  // The wizard run on a terminal as a user runs it, in the checkout: each
  // question answered once as it comes (a menu redraws its question as the
  // cursor moves), the key pasted where none is saved, the editors, the
  // workspace and the checkout's project kept as offered, indexing left
  // for later.
  Outcome run_on_terminal(const std::vector<std::string>& args) {
    qx::testing::PtyLaunch launch;
    launch.program = QX_EXECUTABLE;
    launch.args = args;
    launch.environment = qx::testing::environment_with(env);
    launch.cwd = repo_;
    auto session = qx::testing::PtySession::start(launch);
    if (!session) return {-1, "", "no terminal"};
    const std::string enter(qx::testing::PtySession::kEnter);
    const std::string down(qx::testing::PtySession::kDown);
    std::vector<std::pair<std::string, std::string>> questions = {
        {"Use existing credentials?", enter},
        {"How would you like to authenticate?", down + enter},
        {"Paste your API key:", "test-key" + enter},
        {"Select editors to configure:", enter},
        {"Previously configured workspace detected:", enter},
        {"Select a workspace:", enter},
        {"Select a project for this directory:", enter},
        {"Review setup selections:", enter},
        {"Index current directory?", down + down + enter},
    };
    std::size_t pos = 0;
    for (int quiet = 0; quiet < 200;) {
      const qx::testing::PtyExit exit = session->wait_exit(std::chrono::milliseconds(300), false);
      if (!exit.timed_out) return {exit.status, session->text(), ""};
      auto next = questions.end();
      std::size_t first = std::string::npos;
      for (auto question = questions.begin(); question != questions.end(); ++question) {
        const std::size_t at = session->text().find(question->first, pos);
        if (at < first) {
          first = at;
          next = question;
        }
      }
      if (next == questions.end()) {
        ++quiet;
        continue;
      }
      quiet = 0;
      pos = first + next->first.size();
      session->send(next->second);
      questions.erase(next);
    }
    return {-1, session->text(), "the wizard never ended"};
  }
  json report(const Breakage& b) {
    const Outcome o = run({"doctor", "--json", "--scope", b.scope, "--editors", b.editor});
    json value = json::parse(o.out, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << o.out << o.err;
    return value;
  }
  // Every check of the report, top-level ones under "", by editor and
  // surface.
  static std::map<std::pair<std::string, std::string>, json> checks_of(const json& report) {
    std::map<std::pair<std::string, std::string>, json> out;
    for (const char* top : {"executable", "installation", "credentials", "git_hooks"}) {
      if (report.contains(top) && report[top].is_object()) out[{"", top}] = report[top];
    }
    for (const json& editor : report["editors"]) {
      for (const json& check : editor["checks"]) {
        out[{editor["editor"].get<std::string>(), check["surface"].get<std::string>()}] = check;
      }
    }
    return out;
  }

  // The Claude Code entries under `event`, by command.
  std::vector<std::string> claude_commands(const std::string& event) const {
    std::vector<std::string> out;
    const json root = json::parse(read_file(claude_settings()), nullptr, false, true);
    if (root.is_discarded() || !root.contains("hooks") || !root["hooks"].contains(event)) {
      return out;
    }
    for (const json& group : root["hooks"][event]) {
      for (const json& entry : group["hooks"]) out.push_back(entry["command"]);
    }
    return out;
  }
  // The Cursor entries under `event`, by command.
  std::vector<std::string> cursor_commands(const std::string& event) const {
    std::vector<std::string> out;
    const json root = json::parse(read_file(home.path() / ".cursor" / "hooks.json"));
    for (const json& entry : root["hooks"][event]) out.push_back(entry["command"]);
    return out;
  }
  void add_claude_entry(const std::string& event, const std::string& command) {
    json root = json::parse(read_file(claude_settings()));
    // As a user writes one: no timeout of ours.
    root["hooks"][event].push_back({{"hooks", {{{"type", "command"}, {"command", command}}}}});
    write_file(claude_settings(), root.dump(2));
  }
  void drop_claude_event(const std::string& event) {
    json root = json::parse(read_file(claude_settings()));
    root["hooks"].erase(event);
    write_file(claude_settings(), root.dump(2));
  }
  // How many of the Stop entries run our stop hook when Claude Code runs
  // them: each runs through /bin/sh with the managed program standing in.
  std::size_t stop_runs() {
    const fs::path log = work.path() / "stop-runs";
    const fs::path saved = work.path() / "managed-aside";
    fs::rename(managed(), saved);
    write_file(managed(), "#!/bin/sh\necho \"$*\" >> '" + log.string() + "'\n", 0755);
    std::size_t runs = 0;
    for (const std::string& command : claude_commands("Stop")) {
      fs::remove(log);
      server::testing::run_program("/bin/sh", {"-c", command}, env, "", repo_.string());
      if (!fs::exists(log)) continue;
      std::istringstream lines(read_file(log));
      for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("hook stop")) ++runs;
      }
    }
    fs::rename(saved, managed());
    return runs;
  }

  // A file as it was before it was broken: what the user puts back when
  // a fix asks to mend it by hand.
  std::string was;

  const fs::path repo_ = checkout("shop", true);
};

// The fixes printed under each failing or warning check of a doctor text
// run, in order.
std::vector<std::string> fixes_printed(const std::string& out) {
  std::vector<std::string> fixes;
  std::istringstream lines(out);
  bool under_check = false;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) {
      under_check = false;
      continue;
    }
    const std::string_view text = std::string_view(line).substr(start);
    if (text.starts_with("\u2717 ") || text.starts_with("\u26a0 ")) {
      under_check = true;
      continue;
    }
    if (under_check && text.starts_with("\u2192 ")) {
      fixes.emplace_back(text.substr(std::string_view("\u2192 ").size()));
    }
    under_check = false;
  }
  return fixes;
}

std::vector<std::string> fix_words(const std::string& command) {
  std::vector<std::string> args;
  std::istringstream words(command);
  for (std::string word; words >> word;) args.push_back(word);
  return args;
}

// The command a by-hand fix ends with, by its words; none where the fix
// ends with no command of ours.
std::vector<std::string> command_after(const std::string& fix) {
  constexpr std::string_view kThen = "then run quorvelantrix-mcp ";
  const std::size_t at = fix.rfind(kThen);
  if (at == std::string::npos) return {};
  return fix_words(fix.substr(at + kThen.size()));
}

// Runs the command a by-hand fix ends with, once what it asks is done.
void run_command_after(FixWorld& w, const std::string& fix) {
  const std::vector<std::string> command = command_after(fix);
  ASSERT_FALSE(command.empty()) << fix;
  const Outcome mended = w.run(command);
  EXPECT_EQ(mended.status, 0) << fix << "\n" << mended.out << mended.err;
}

// A JSON file of the agent's, changed as a user's editor would.
void edit_json_file(const fs::path& file, const std::function<void(json&)>& edit) {
  json root = json::parse(read_file(file));
  edit(root);
  write_file(file, root.dump(2));
}

// What the strict-JSON text asks: the file's comments and trailing commas
// taken out, nothing else.
void remove_comments_and_trailing_commas(const fs::path& file) {
  std::string text = read_file(file);
  text = std::regex_replace(text, std::regex(R"((^|\n)[ \t]*//[^\n]*)"), "$1");
  text = std::regex_replace(text, std::regex(R"(,(\s*[}\]]))"), "$1");
  write_file(file, text);
}

class DoctorFixMends : public FixWorld, public ::testing::WithParamInterface<Breakage> {};

TEST_P(DoctorFixMends, EveryPrintedFixMendsTheCheckItIsPrintedFor) {
  const Breakage& b = GetParam();
  const Outcome set = yes({"--editors", b.editor, "--project-path", repo_.string()}, work.path());
  ASSERT_EQ(set.status, 0) << set.out << set.err;
  const auto before = checks_of(report(b));
  const bool top = b.surface == "git_hooks" || b.surface == "executable" ||
                   b.surface == "credentials" || b.surface == "installation";
  const std::pair<std::string, std::string> key{top ? "" : b.editor, b.surface};
  ASSERT_TRUE(before.contains(key)) << b.surface;
  ASSERT_EQ(before.at(key)["status"], "pass") << before.at(key);
  const fs::path file = before.at(key).value("path", "");

  b.damage(*this, file);
  const auto broken = checks_of(report(b));
  ASSERT_TRUE(broken.contains(key));
  if (b.passes) {
    EXPECT_EQ(broken.at(key)["status"], "pass") << broken.at(key);
    EXPECT_FALSE(broken.at(key).contains("fix")) << broken.at(key);
    const Outcome updated = run({"update-hooks", "--scope", "global", "--editors", b.editor});
    EXPECT_EQ(updated.status, 0) << updated.err;
    EXPECT_EQ(checks_of(report(b)).at(key)["status"], "pass");
    if (b.after) b.after(*this);
    return;
  }
  EXPECT_NE(broken.at(key)["status"], "pass") << broken.at(key);

  const Outcome text = run({"doctor", "--scope", b.scope, "--editors", b.editor});
  const std::vector<std::string> printed = fixes_printed(text.out);
  // The fixes of the checks that the damage made fail, as printed.
  std::vector<std::string> fixes;
  for (const auto& [where, check] : broken) {
    if (check["status"] == "pass" || check["status"] == "skipped") continue;
    if (before.contains(where) && before.at(where)["status"] == check["status"]) continue;
    // What the leading cause explains is mended by its fix alone.
    if (!check.contains("fix") || check.contains("follows_from")) continue;
    const std::string fix = check["fix"];
    EXPECT_NE(std::find(printed.begin(), printed.end(), fix), printed.end()) << fix << "\n"
                                                                             << text.out;
    if (std::find(fixes.begin(), fixes.end(), fix) == fixes.end()) fixes.push_back(fix);
  }
  EXPECT_FALSE(fixes.empty()) << text.out;
  for (const std::string& fix : fixes) {
    SCOPED_TRACE(fix);
    if (fix.starts_with("quorvelantrix-mcp ")) {
      std::vector<std::string> args = fix_words(fix);
      args.erase(args.begin());
      // The wizard asks its questions of a terminal, as a user answers them.
      const Outcome mended = args == std::vector<std::string>{"setup"} ? run_on_terminal(args)
                                                                       : run(args);
      EXPECT_EQ(mended.status, 0) << mended.out << mended.err;
    } else {
      ASSERT_TRUE(b.by_hand) << "a by-hand fix where a command was expected: " << fix;
      b.by_hand(*this, file, fix);
    }
  }

  const auto after = checks_of(report(b));
  EXPECT_EQ(after.at(key)["status"], "pass") << after.at(key);
  for (const auto& [where, check] : before) {
    if (check["status"] != "pass" || !after.contains(where)) continue;
    EXPECT_EQ(after.at(where)["status"], "pass") << where.first << " " << where.second << "\n"
                                                 << after.at(where);
  }
  if (b.after) b.after(*this);
}

// Doctor learns whether a fix of ours would go through by running it dry:
// the run, fixes refused and fixes that would write alike, leaves every
// file of the home and the checkout as it was and starts nothing.
using DoctorRehearsesFixes = FixWorld;

TEST_F(DoctorRehearsesFixes, ChangingAndStartingNothingWhileSayingWhatStopsARefusedFix) {
  const fs::path calls = work_dir() / "systemctl-calls";
  server::testing::write_offline_systemctl(bin(), calls);
  const Outcome set =
      yes({"--editors", "claude,cursor", "--project-path", repo_.string()}, work_dir());
  ASSERT_EQ(set.status, 0) << set.out << set.err;
  // One fix refused (Cursor's entry), two that would write (Claude Code's
  // Stop entry, its rules), one that has no dry run (the git hook).
  const fs::path cursor_mcp = home_dir() / ".cursor" / "mcp.json";
  json entry = json::parse(read_file(cursor_mcp));
  entry["mcpServers"]["quorvelantrix"]["env"] = "QX_TOKEN=mine";
  entry["mcpServers"]["quorvelantrix"]["command"] = "/opt/gone/quorvelantrix-mcp";
  write_file(cursor_mcp, entry.dump(2));
  drop_claude_event("Stop");
  fs::remove(home_dir() / ".claude" / "CLAUDE.md");
  fs::remove(repo_ / ".git" / "hooks" / "post-commit");
  fs::remove(calls);
  const auto home_before = server::testing::plan_files_below(home_dir());
  const auto repo_before = server::testing::plan_files_below(repo_);

  const Outcome text = run({"doctor", "--scope", "all", "--editors", "claude,cursor"});
  const Outcome report = run({"doctor", "--json", "--scope", "all", "--editors", "claude,cursor"});
  EXPECT_EQ(text.status, 1) << text.out << text.err;

  EXPECT_EQ(server::testing::changed_files(home_before,
                                           server::testing::plan_files_below(home_dir())),
            (std::map<std::string, std::string>{}));
  EXPECT_EQ(server::testing::changed_files(repo_before, server::testing::plan_files_below(repo_)),
            (std::map<std::string, std::string>{}));
  std::istringstream called(fs::exists(calls) ? read_file(calls) : "");
  for (std::string line; std::getline(called, line);) {
    for (const char* starts : {"start", "enable", "restart"}) {
      EXPECT_EQ(line.find(starts), std::string::npos) << line;
    }
  }
  const std::vector<std::string> printed = fixes_printed(text.out);
  const auto refused = std::find_if(printed.begin(), printed.end(), [](const std::string& fix) {
    return fix.starts_with("by hand, mend what stops it");
  });
  ASSERT_NE(refused, printed.end()) << text.out;
  for (const std::string& named :
       {cursor_mcp.string(), std::string(".env"), std::string("not a JSON object"),
        std::string("; then run quorvelantrix-mcp update-configs --scope global --editors cursor")}) {
    EXPECT_NE(refused->find(named), std::string::npos) << named << "\n" << *refused;
  }
  for (const std::string& command :
       {"quorvelantrix-mcp update-hooks --scope global --editors claude",
        "quorvelantrix-mcp update-rules --scope global --editors claude"}) {
    EXPECT_NE(std::find(printed.begin(), printed.end(), command), printed.end())
        << command << "\n" << text.out;
  }
  EXPECT_TRUE(std::any_of(printed.begin(), printed.end(), [](const std::string& fix) {
    return fix.starts_with("quorvelantrix-mcp git-hooks");
  })) << text.out;
  // The JSON report offers the same fix.
  const auto checks = checks_of(json::parse(report.out));
  EXPECT_EQ(checks.at({"cursor", "mcp_global"})["fix"], *refused);
}

// Without a key update-configs says so and changes nothing, as a success:
// doctor never offers it bare where it would mend nothing.
TEST_F(DoctorRehearsesFixes, AnUpdateOfConfigsWithoutAKeyIsOfferedOnlyAfterSetup) {
  const Outcome set = yes({"--editors", "claude", "--project-path", repo_.string()}, work_dir());
  ASSERT_EQ(set.status, 0) << set.out << set.err;
  const fs::path config = home_dir() / ".claude.json";
  json root = json::parse(read_file(config));
  root["mcpServers"].erase("quorvelantrix");
  write_file(config, root.dump(2));
  fs::remove(home_dir() / ".quorvelantrix" / "credentials.json");
  const std::string command = "quorvelantrix-mcp update-configs --scope global --editors claude";

  const std::string was = read_file(config);
  const Outcome bare = run(fix_words(command.substr(command.find(' ') + 1)));
  EXPECT_EQ(bare.status, 0) << bare.err;
  EXPECT_NE(bare.err.find("No API key found"), std::string::npos) << bare.err;
  EXPECT_EQ(read_file(config), was);

  const Outcome text = run({"doctor", "--scope", "global", "--editors", "claude"});
  const std::vector<std::string> printed = fixes_printed(text.out);
  EXPECT_EQ(std::count(printed.begin(), printed.end(), command), 0) << text.out;
  EXPECT_EQ(std::count(printed.begin(), printed.end(), "quorvelantrix-mcp setup"), 1) << text.out;
  const auto checks = checks_of(json::parse(run({"doctor", "--json", "--scope", "global",
                                                 "--editors", "claude"})
                                                .out));
  EXPECT_EQ(checks.at({"claude", "mcp_global"})["fix"],
            "by hand, mend what stops it: Failed to update configs: No API key found. Run "
            "'quorvelantrix-mcp setup' first; no MCP configs were changed.; then run " +
                command);
}

// A settings file its owner cannot read (root reads any, so doctor runs
// as another user in a home of that user's): doctor names the file and
// why, never calls the hooks missing, and offers no update-hooks that
// would fail or write beside it.
TEST_F(DoctorRehearsesFixes, ASettingsFileItsOwnerCannotReadIsNamedWithWhy) {
  if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv (util-linux) is not installed";
  const Outcome set = yes({"--editors", "claude", "--project-path", repo_.string()}, work_dir());
  ASSERT_EQ(set.status, 0) << set.out << set.err;
  // The owner runs a copy of the program of its own: the build's may lie
  // where only root can read it (a home folder of mode 0700), and
  // update-hooks reads the program it runs as to install its copy.
  const fs::path program = work_dir() / "owners-bin" / "quorvelantrix-mcp";
  fs::create_directories(program.parent_path());
  fs::copy_file(QX_EXECUTABLE, program);
  fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  for (const fs::path& top : {home_dir(), work_dir()}) {
    ASSERT_EQ(::chown(top.c_str(), 65534, 65534), 0);
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
      ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
    }
  }
  fs::permissions(claude_settings(), fs::perms::none);
  const std::string was = qx::testing::read_file(claude_settings());
  const auto as_owner = [&](std::vector<std::string> args) {
    args.insert(args.begin(),
                {"--reuid=65534", "--regid=65534", "--clear-groups", program.string()});
    return server::testing::run_program("/usr/bin/setpriv", args, env, "", repo_.string());
  };

  const Outcome report =
      as_owner({"doctor", "--json", "--scope", "global", "--editors", "claude"});
  const json parsed = json::parse(report.out, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << report.out << report.err;
  const json hooks = checks_of(parsed).at({"claude", "hooks"});
  EXPECT_EQ(hooks["status"], "fail") << hooks;
  const std::string detail = hooks.value("detail", "");
  EXPECT_NE(detail.find("ermission denied"), std::string::npos) << hooks;
  EXPECT_EQ(detail.find("missing"), std::string::npos) << hooks;
  EXPECT_EQ(hooks.value("path", ""), claude_settings().string());
  const std::string fix = hooks.value("fix", "");
  EXPECT_TRUE(fix.starts_with("by hand, ")) << hooks;
  EXPECT_NE(fix.find(claude_settings().string()), std::string::npos) << hooks;
  // The command the fix ends with fails as the owner runs it while the
  // file stays unreadable, and writes nothing beside it.
  const std::vector<std::string> command = command_after(fix);
  ASSERT_FALSE(command.empty()) << fix;
  EXPECT_NE(as_owner(command).status, 0);
  EXPECT_EQ(qx::testing::read_file(claude_settings()), was);

  // Done as it says, the check passes.
  fs::permissions(claude_settings(), fs::perms::owner_read | fs::perms::owner_write);
  const Outcome mended = as_owner(command);
  EXPECT_EQ(mended.status, 0) << mended.out << mended.err;
  const Outcome again = as_owner({"doctor", "--json", "--scope", "global", "--editors", "claude"});
  EXPECT_EQ(checks_of(json::parse(again.out)).at({"claude", "hooks"})["status"], "pass")
      << again.out;
}

// The user's own command stands in front of ours in one Stop entry.
std::string user_then_ours(FixWorld& w) { return "user-step one; " + w.ours("stop"); }

std::string old_program_line() {
  return "user-step one; \"/opt/gone/quorvelantrix-mcp\" hook stop " + std::string(kMendMarker);
}

// Our stop hook as we write it, from where an older build was.
std::string gone_program_entry() {
  return "\"/opt/gone/quorvelantrix-mcp\" hook stop " + std::string(kMendMarker);
}

void write_user_step(FixWorld& w) {
  write_file(w.bin() / "user-step", "#!/bin/sh\nexit 0\n", 0755);
}

// Stop runs ours once, and every line holding the user's commands is
// still there as written.
std::function<void(FixWorld&)> stop_once_keeping(std::vector<std::string> (*lines)(FixWorld&)) {
  return [lines](FixWorld& w) {
    EXPECT_EQ(w.stop_runs(), 1U);
    const auto now = w.claude_commands("Stop");
    for (const std::string& line : lines(w)) {
      EXPECT_EQ(std::count(now.begin(), now.end(), line), 1) << line;
    }
  };
}

std::vector<Breakage> breakages() {
  std::vector<Breakage> out;
  // MCP entries of each agent, removed or stale.
  const auto drop_json_entry = [](std::string table) {
    return [table](FixWorld&, const fs::path& file) {
      json root = json::parse(read_file(file), nullptr, false, true);
      root[table].erase("quorvelantrix");
      write_file(file, root.dump(2));
    };
  };
  const auto edit_json_entry = [](std::string table, std::function<void(json&)> edit) {
    return [table, edit](FixWorld&, const fs::path& file) {
      json root = json::parse(read_file(file), nullptr, false, true);
      edit(root[table]["quorvelantrix"]);
      write_file(file, root.dump(2));
    };
  };
  out.push_back(
      {"ClaudeMcpEntryRemoved", "claude", "mcp_global", "global", drop_json_entry("mcpServers")});
  out.push_back({"ClaudeProjectMcpEntryRemoved", "claude", "mcp_project", "all",
                 drop_json_entry("mcpServers")});
  out.push_back(
      {"CursorMcpEntryRemoved", "cursor", "mcp_global", "global", drop_json_entry("mcpServers")});
  out.push_back({"CursorMcpEntryOfAnotherInstallation", "cursor", "mcp_global", "global",
                 edit_json_entry("mcpServers", [](json& entry) {
                   for (const char* table : {"headers", "env"}) {
                     if (!entry.contains(table)) continue;
                     for (auto& [name, value] : entry[table].items()) {
                       if (name.find("nstallation") != std::string::npos) {
                         value = "3f3e1c4d-5b6a-4789-8abc-def012345678";
                       }
                     }
                   }
                 })});
  out.push_back({"WindsurfMcpEntryRemoved", "windsurf", "mcp_global", "global",
                 drop_json_entry("mcpServers")});
  out.push_back({"CodexMcpTableRemoved",
                 "codex",
                 "mcp_global",
                 "global",
                 [](FixWorld&, const fs::path& file) { write_file(file, "model = \"mine\"\n"); },
                 {},
                 [](FixWorld& w) {
                   EXPECT_NE(
                       read_file(w.home_dir() / ".codex" / "config.toml").find("model = \"mine\""),
                       std::string::npos);
                 }});
  // Hooks: an entry removed, a stale program, Claude Code's strict file.
  out.push_back({"ClaudeStopEntryRemoved", "claude", "hooks", "global",
                 [](FixWorld& w, const fs::path&) { w.drop_claude_event("Stop"); }});
  out.push_back({"ClaudeHookOfAnOldProgram", "claude", "hooks", "global",
                 [](FixWorld& w, const fs::path& file) {
                   std::string text = read_file(file);
                   const std::string old = w.managed().string();
                   for (std::size_t at = text.find(old); at != std::string::npos;
                        at = text.find(old, at + 1)) {
                     text.replace(at, old.size(), "/opt/gone/quorvelantrix-mcp");
                   }
                   write_file(file, text);
                 }});
  const auto strict_fix = [](FixWorld&, const fs::path& file, const std::string& fix) {
    EXPECT_NE(fix.find(file.string()), std::string::npos) << fix;
    EXPECT_NE(fix.find("by hand"), std::string::npos) << fix;
    remove_comments_and_trailing_commas(file);
  };
  out.push_back({"ClaudeSettingsWithAComment", "claude", "hooks", "global",
                 [](FixWorld&, const fs::path& file) {
                   std::string text = read_file(file);
                   text.insert(text.find('\n') + 1, "  // the team's note\n");
                   write_file(file, text);
                 },
                 strict_fix});
  out.push_back({"ClaudeSettingsWithATrailingComma", "claude", "hooks", "global",
                 [](FixWorld&, const fs::path& file) {
                   std::string text = read_file(file);
                   const std::size_t last = text.rfind('}');
                   text.insert(text.find_last_not_of(" \t\n", last - 1) + 1, ",");
                   write_file(file, text);
                 },
                 strict_fix});
  out.push_back(
      {"CursorStopEntryRemoved", "cursor", "hooks", "global", [](FixWorld&, const fs::path& file) {
         json root = json::parse(read_file(file), nullptr, false, true);
         root["hooks"].erase("stop");
         write_file(file, root.dump(2));
       }});
  out.push_back({"WindsurfEntryWithAnUnknownField", "windsurf", "hooks", "global",
                 [](FixWorld&, const fs::path& file) {
                   json root = json::parse(read_file(file), nullptr, false, true);
                   root["hooks"]["pre_user_prompt"][0]["extra"] = true;
                   write_file(file, root.dump(2));
                 }});
  out.push_back({"ClineWrapperRemoved", "cline", "hooks", "global",
                 [](FixWorld&, const fs::path& folder) { fs::remove(folder / "PostToolUse"); }});
  out.push_back({"ClineWrapperReplacedByTheUsers", "cline", "hooks", "global",
                 [](FixWorld&, const fs::path& folder) {
                   write_file(folder / "PostToolUse", "#!/bin/sh\necho mine\n", 0755);
                 },
                 [](FixWorld& w, const fs::path& folder, const std::string& fix) {
                   const std::string move = "move " + (folder / "PostToolUse").string() +
                                            " aside, then run quorvelantrix-mcp ";
                   ASSERT_TRUE(fix.starts_with(move)) << fix;
                   fs::rename(folder / "PostToolUse", w.work_dir() / "PostToolUse.mine");
                   std::vector<std::string> args = fix_words(fix.substr(move.size()));
                   EXPECT_EQ(w.run(args).status, 0);
                 },
                 [](FixWorld& w) {
                   EXPECT_EQ(read_file(w.work_dir() / "PostToolUse.mine"),
                             "#!/bin/sh\necho mine\n");
                 }});
  // The user's commands beside ours in one line.
  out.push_back(
      {"AUserLineRunningOursBesideOurEntry",
       "claude",
       "hooks",
       "global",
       [](FixWorld& w, const fs::path&) {
         write_user_step(w);
         w.add_claude_entry("Stop", user_then_ours(w));
       },
       {},
       stop_once_keeping([](FixWorld& w) { return std::vector<std::string>{user_then_ours(w)}; })});
  out.push_back(
      {"AUserLineRunningOursInPlaceOfOurEntry",
       "claude",
       "hooks",
       "global",
       [](FixWorld& w, const fs::path&) {
         write_user_step(w);
         w.drop_claude_event("Stop");
         w.add_claude_entry("Stop", user_then_ours(w));
       },
       {},
       stop_once_keeping([](FixWorld& w) { return std::vector<std::string>{user_then_ours(w)}; }),
       true});
  out.push_back({"AUsersScriptThatExecsOursBesideOurEntry",
                 "claude",
                 "hooks",
                 "global",
                 [](FixWorld& w, const fs::path&) {
                   write_file(w.home_dir() / "bin" / "on-stop",
                              "#!/bin/sh\necho stopping >/dev/null\nexec " + w.ours("stop") + "\n",
                              0755);
                   w.add_claude_entry("Stop", "\"$HOME/bin/on-stop\"");
                 },
                 {},
                 stop_once_keeping(
                     [](FixWorld&) { return std::vector<std::string>{"\"$HOME/bin/on-stop\""}; })});
  // Two lines of the user's run ours: no command of ours may choose.
  out.push_back({"TwoUserLinesRunningOurs", "claude", "hooks", "global",
                 [](FixWorld& w, const fs::path&) {
                   write_user_step(w);
                   w.add_claude_entry("Stop", user_then_ours(w));
                   w.add_claude_entry("Stop", w.ours("stop") + " && user-step two");
                 },
                 [](FixWorld& w, const fs::path& file, const std::string& fix) {
                   const std::string second = w.ours("stop") + " && user-step two";
                   for (const std::string& named :
                        {file.string(), user_then_ours(w), second, w.ours("stop")}) {
                     EXPECT_NE(fix.find(named), std::string::npos) << named << "\n" << fix;
                   }
                   // As it says: ours out of the second, the user's kept.
                   std::string text = read_file(file);
                   json root = json::parse(text);
                   for (json& group : root["hooks"]["Stop"]) {
                     for (json& entry : group["hooks"]) {
                       if (entry["command"] == second) entry["command"] = "user-step two";
                     }
                   }
                   write_file(file, root.dump(2));
                   run_command_after(w, fix);
                 },
                 stop_once_keeping([](FixWorld& w) {
                   return std::vector<std::string>{user_then_ours(w), "user-step two"};
                 })});
  // A line of the user's running ours from where an older build was.
  out.push_back(
      {"AUserLineRunningAnOldProgramOfOurs", "claude", "hooks", "global",
       [](FixWorld& w, const fs::path&) {
         write_user_step(w);
         w.drop_claude_event("Stop");
         w.add_claude_entry("Stop", old_program_line());
       },
       [](FixWorld& w, const fs::path& file, const std::string& fix) {
         EXPECT_NE(fix.find("/opt/gone/quorvelantrix-mcp"), std::string::npos) << fix;
         EXPECT_NE(fix.find(w.ours("stop")), std::string::npos) << fix;
         std::string text = read_file(file);
         const std::string old = "\\\"/opt/gone/quorvelantrix-mcp\\\"";
         const std::size_t at = text.find(old);
         ASSERT_NE(at, std::string::npos) << text;
         text.replace(at, old.size(), "\\\"" + w.managed().string() + "\\\"");
         write_file(file, text);
         run_command_after(w, fix);
       },
       stop_once_keeping([](FixWorld& w) { return std::vector<std::string>{user_then_ours(w)}; })});
  // The same beside our current entry: Claude Code runs both, so the old
  // program too where it still stands.
  out.push_back(
      {"AUserLineRunningAnOldProgramOfOursBesideOurEntry", "claude", "hooks", "global",
       [](FixWorld& w, const fs::path&) {
         write_user_step(w);
         w.add_claude_entry("Stop", old_program_line());
       },
       [](FixWorld& w, const fs::path& file, const std::string& fix) {
         for (const std::string& named : {file.string(), old_program_line()}) {
           EXPECT_NE(fix.find(named), std::string::npos) << named << "\n" << fix;
         }
         edit_json_file(file, [&](json& root) {
           for (json& group : root["hooks"]["Stop"]) {
             for (json& entry : group["hooks"]) {
               if (entry["command"] == old_program_line()) entry["command"] = "user-step one";
             }
           }
         });
         run_command_after(w, fix);
       },
       stop_once_keeping([](FixWorld&) { return std::vector<std::string>{"user-step one"}; })});
  out.push_back(
      {"ACursorUserLineRunningOursBesideOurEntry",
       "cursor",
       "hooks",
       "global",
       [](FixWorld& w, const fs::path& file) {
         write_user_step(w);
         edit_json_file(file, [&](json& root) {
           root["hooks"]["stop"].push_back({{"command", "user-step one; " + w.ours("stop")}});
         });
       },
       {},
       [](FixWorld& w) {
         EXPECT_EQ(w.cursor_commands("stop"),
                   std::vector<std::string>{"user-step one; " + w.ours("stop")});
       }});
  // An entry of ours from a program since moved, beside the current one,
  // written as ours are: the agent runs both, the gone one failing each
  // turn.
  out.push_back(
      {"AStaleEntryOfOursBesideOurEntry",
       "claude",
       "hooks",
       "global",
       [](FixWorld& w, const fs::path& file) {
         write_user_step(w);
         edit_json_file(file, [&](json& root) {
           root["hooks"]["Stop"].push_back(
               {{"hooks",
                 {{{"type", "command"}, {"command", gone_program_entry()}, {"timeout", 15}}}}});
         });
         w.add_claude_entry("Stop", "user-step one");
       },
       {},
       [](FixWorld& w) {
         EXPECT_EQ(w.stop_runs(), 1U);
         EXPECT_EQ(w.claude_commands("Stop"),
                   (std::vector<std::string>{w.ours("stop"), "user-step one"}));
       }});
  out.push_back({"ACursorStaleEntryOfOursBesideOurEntry",
                 "cursor",
                 "hooks",
                 "global",
                 [](FixWorld& w, const fs::path& file) {
                   write_user_step(w);
                   edit_json_file(file, [&](json& root) {
                     root["hooks"]["stop"].push_back({{"command", gone_program_entry()},
                                                      {"type", "command"},
                                                      {"matcher", "*"},
                                                      {"timeout", 10}});
                     root["hooks"]["stop"].push_back({{"command", "user-step one"}});
                   });
                 },
                 {},
                 [](FixWorld& w) {
                   EXPECT_EQ(w.cursor_commands("stop"),
                             (std::vector<std::string>{w.ours("stop"), "user-step one"}));
                 }});
  // Files no writer of ours changes until the user mends them: the fix
  // says what to mend by hand, and then the command.
  const auto mend_by_hand = [](std::string says) {
    return [says](FixWorld& w, const fs::path& file, const std::string& fix) {
      const std::string then = ", then run quorvelantrix-mcp ";
      EXPECT_TRUE(fix.starts_with("by hand, " + says + " " + file.string() + then)) << fix;
      write_file(file, w.was);
      const std::size_t at = fix.find(then);
      ASSERT_NE(at, std::string::npos) << fix;
      EXPECT_EQ(w.run(fix_words(fix.substr(at + then.size()))).status, 0);
    };
  };
  const auto broken_text = [](std::function<void(std::string&)> edit) {
    return [edit](FixWorld& w, const fs::path& file) {
      w.was = read_file(file);
      std::string text = w.was;
      edit(text);
      write_file(file, text);
    };
  };
  const auto cut_last_brace = [](std::string& text) { text.erase(text.rfind('}')); };
  out.push_back({"ClaudeSettingsThatDoNotParse", "claude", "hooks", "global",
                 broken_text(cut_last_brace), mend_by_hand("correct the syntax of")});
  out.push_back({"CursorHooksThatDoNotParse", "cursor", "hooks", "global",
                 broken_text(cut_last_brace), mend_by_hand("correct the syntax of")});
  out.push_back({"CursorMcpConfigThatDoesNotParse", "cursor", "mcp_global", "global",
                 broken_text(cut_last_brace), mend_by_hand("correct the syntax of")});
  out.push_back({"CodexConfigThatDoesNotParse", "codex", "mcp_global", "global",
                 broken_text([](std::string& text) { text += "\n[broken\n"; }),
                 mend_by_hand("correct the syntax of")});
  out.push_back({"ClaudeHooksThatAreNoObject", "claude", "hooks", "global",
                 broken_text([](std::string& text) {
                   json root = json::parse(text);
                   root["hooks"] = "off";
                   text = root.dump(2);
                 }),
                 mend_by_hand("make \"hooks\" an object in")});
  out.push_back({"ClaudeStopHooksThatAreNoList", "claude", "hooks", "global",
                 broken_text([](std::string& text) {
                   json root = json::parse(text);
                   root["hooks"]["Stop"] = json::object();
                   text = root.dump(2);
                 }),
                 mend_by_hand("make every event under \"hooks\" a list in")});
  // A file doctor cannot read: the fix says what stops it, by hand.
  out.push_back({"AFolderWhereClaudeSettingsBelong", "claude", "hooks", "global",
                 [](FixWorld& w, const fs::path& file) {
                   w.was = read_file(file);
                   fs::remove(file);
                   fs::create_directories(file / "mine");
                 },
                 [](FixWorld& w, const fs::path& file, const std::string& fix) {
                   EXPECT_TRUE(fix.starts_with("by hand, mend what stops it")) << fix;
                   for (const std::string& named : {file.string(), std::string("not a regular file")}) {
                     EXPECT_NE(fix.find(named), std::string::npos) << named << "\n" << fix;
                   }
                   fs::rename(file, w.work_dir() / "settings.json.mine");
                   write_file(file, w.was);
                   run_command_after(w, fix);
                 },
                 [](FixWorld& w) {
                   EXPECT_TRUE(fs::is_directory(w.work_dir() / "settings.json.mine" / "mine"));
                 }});
  // Shapes update-configs refuses to change, found by its dry run: the
  // fix says what stops it, as the command says it, and then the command.
  const auto mend_what_stops_it = [](std::vector<std::string> says) {
    return [says](FixWorld& w, const fs::path& file, const std::string& fix) {
      EXPECT_TRUE(fix.starts_with("by hand, mend what stops it")) << fix;
      EXPECT_NE(fix.find(file.string()), std::string::npos) << fix;
      for (const std::string& named : says) {
        EXPECT_NE(fix.find(named), std::string::npos) << named << "\n" << fix;
      }
      write_file(file, w.was);
      run_command_after(w, fix);
    };
  };
  const auto json_entry_broken = [](std::string table, std::function<void(json&)> edit) {
    return [table, edit](FixWorld& w, const fs::path& file) {
      w.was = read_file(file);
      json root = json::parse(w.was, nullptr, false, true);
      edit(root[table]);
      write_file(file, root.dump(2));
    };
  };
  const auto env_no_object = [](json& servers) {
    servers["quorvelantrix"]["env"] = "QX_TOKEN=mine";
    servers["quorvelantrix"]["command"] = "/opt/gone/quorvelantrix-mcp";
  };
  out.push_back({"ClaudeMcpEnvThatIsNoObject", "claude", "mcp_global", "global",
                 json_entry_broken("mcpServers", env_no_object),
                 mend_what_stops_it({".env", "not a JSON object"})});
  out.push_back({"CursorMcpEnvThatIsNoObject", "cursor", "mcp_global", "global",
                 json_entry_broken("mcpServers", env_no_object),
                 mend_what_stops_it({".env", "not a JSON object"})});
  out.push_back({"CursorMcpEntryOfTheUsers", "cursor", "mcp_global", "global",
                 json_entry_broken("mcpServers",
                                   [](json& servers) {
                                     servers["quorvelantrix"] = {{"command", "my-own-server"}};
                                   }),
                 mend_what_stops_it({"not recognizably managed"})});
  out.push_back({"CursorMcpConfigWithADuplicateKey", "cursor", "mcp_global", "global",
                 broken_text([](std::string& text) {
                   json root = json::parse(text);
                   root["mcpServers"].erase("quorvelantrix");
                   text = root.dump(2);
                   text.insert(text.find('{') + 1, "\n  \"mcpServers\": {},");
                 }),
                 mend_what_stops_it({"duplicate top-level key 'mcpServers'"})});
  out.push_back({"CodexMcpServersThatAreNoTable", "codex", "mcp_global", "global",
                 broken_text([](std::string& text) { text = "mcp_servers = \"off\"\n"; }),
                 mend_what_stops_it({"'mcp_servers' is not a TOML table"})});
  out.push_back({"CodexMcpTableOfTheUsers", "codex", "mcp_global", "global",
                 broken_text([](std::string& text) {
                   text = "[mcp_servers.quorvelantrix]\ncommand = \"my-own-server\"\n";
                 }),
                 mend_what_stops_it({"not recognizably managed"})});
  // Rules, global and the checkout's.
  out.push_back({"ClaudeGlobalRulesRemoved", "claude", "rules_global", "global",
                 [](FixWorld&, const fs::path& file) { fs::remove(file); }});
  out.push_back({"CursorProjectRulesRemoved", "cursor", "rules_project", "all",
                 [](FixWorld&, const fs::path& file) { fs::remove(file); }});
  // A block an older build wrote: its hash another's.
  out.push_back({"ClaudeProjectRulesOfAnOlderBuild",
                 "claude",
                 "rules_project",
                 "all",
                 [](FixWorld&, const fs::path& file) {
                   std::string text = read_file(file);
                   const std::string open = "<!-- quorvelantrix-rules-hash: ";
                   const std::size_t at = text.find(open);
                   ASSERT_NE(at, std::string::npos) << text;
                   text.replace(at + open.size(), 8, "00000000");
                   write_file(file, text + "\nThe team's own line.\n");
                 },
                 {},
                 [](FixWorld& w) {
                   EXPECT_NE(read_file(w.repo_ / "CLAUDE.md").find("The team's own line."),
                             std::string::npos);
                 }});
  // The checkout's git hooks.
  out.push_back({"GitHookRemoved", "claude", "git_hooks", "all",
                 [](FixWorld&, const fs::path& folder) { fs::remove(folder / "post-commit"); }});
  out.push_back(
      {"GitHookNotExecutable", "claude", "git_hooks", "all", [](FixWorld&, const fs::path& folder) {
         fs::permissions(folder / "post-commit", fs::perms::owner_read | fs::perms::owner_write);
       }});
  // What only the wizard makes again: its fix run on a terminal.
  out.push_back({"CredentialsRemoved", "claude", "credentials", "global",
                 [](FixWorld& w, const fs::path&) {
                   fs::remove(w.home_dir() / ".quorvelantrix" / "credentials.json");
                 }});
  // The readiness ledger the lost identity kept is moved aside by hand.
  out.push_back({"InstallationIdentityRemoved", "claude", "installation", "global",
                 [](FixWorld& w, const fs::path&) {
                   fs::remove(w.home_dir() / ".quorvelantrix" / "installation.json");
                 },
                 [](FixWorld& w, const fs::path&, const std::string& fix) {
                   const fs::path ledger = w.home_dir() / ".quorvelantrix" / "harness-readiness.json";
                   const std::string move = "by hand, move " + ledger.string() +
                                            " aside, as its readiness is of another installation, "
                                            "then run quorvelantrix-mcp ";
                   ASSERT_TRUE(fix.starts_with(move)) << fix;
                   fs::rename(ledger, w.work_dir() / "harness-readiness.json.old");
                   EXPECT_EQ(w.run(fix_words(fix.substr(move.size()))).status, 0);
                 }});
  // update-configs would find no key and change nothing: its fix says
  // what stops it.
  out.push_back({"ClaudeMcpEntryRemovedWithTheCredentials", "claude", "mcp_global", "global",
                 [](FixWorld& w, const fs::path& file) {
                   edit_json_file(file, [&](json& root) {
                     root["mcpServers"].erase("quorvelantrix");
                   });
                   fs::remove(w.home_dir() / ".quorvelantrix" / "credentials.json");
                 },
                 // By then the wizard, the credentials' own fix, has saved a key.
                 [](FixWorld& w, const fs::path&, const std::string& fix) {
                   EXPECT_TRUE(fix.starts_with("by hand, mend what stops it: ")) << fix;
                   EXPECT_NE(fix.find("No API key found. Run 'quorvelantrix-mcp setup' first"),
                             std::string::npos)
                       << fix;
                   run_command_after(w, fix);
                 }});
  // The managed copy every entry and hook starts.
  out.push_back({"ManagedCopyDeleted", "claude", "hooks", "global",
                 [](FixWorld& w, const fs::path&) { fs::remove(w.managed()); }});
  out.push_back(
      {"ManagedCopyNotExecutable", "cursor", "hooks", "global", [](FixWorld& w, const fs::path&) {
         fs::permissions(w.managed(), fs::perms::owner_read | fs::perms::owner_write);
       }});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Breakages, DoctorFixMends, ::testing::ValuesIn(breakages()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qx::server::setup
