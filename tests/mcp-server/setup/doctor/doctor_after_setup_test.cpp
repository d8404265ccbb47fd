// `doctor` run as the built executable after `setup --yes --project-path`
// in a home folder of its own, against the fake service: hooks whose
// program is gone, and the folder doctor is run in.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "mcp-server/executable.hpp"
#include "mcp-server/setup/setup_yes_world.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::testing::read_file;
using qx::testing::write_file;
using server::testing::Outcome;

// Every entry below `folder`, by path.
std::set<fs::path> entries_below(const fs::path& folder) {
  std::set<fs::path> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) out.insert(entry.path());
  return out;
}

class DoctorAfterSetup : public server::testing::SetupYesWorld {
 protected:
  fs::path bin() const { return work.path() / "bin"; }
  fs::path managed() const { return home.path() / ".quorvelantrix" / "bin" / "quorvelantrix-mcp"; }

  Outcome run(const std::vector<std::string>& args, const fs::path& cwd) {
    return server::testing::run_program(QX_EXECUTABLE, args, env, "", cwd.string());
  }
  void set_up(const std::string& editors) {
    const Outcome o = yes({"--editors", editors, "--project-path", repo_.string()}, work.path());
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    ASSERT_TRUE(fs::exists(repo_ / ".quorvelantrix" / "config.json")) << o.out;
  }
  json report(const std::vector<std::string>& extra, const fs::path& cwd) {
    std::vector<std::string> args = {"doctor", "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    const Outcome o = run(args, cwd);
    json value = json::parse(o.out, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << o.out << o.err;
    return value;
  }
  json hooks_check(const std::string& editor) {
    const json r = report({"--scope", "global", "--editors", editor}, repo_);
    for (const json& check : r["editors"][0]["checks"]) {
      if (check["surface"] == "hooks") return check;
    }
    ADD_FAILURE() << "no hooks check in " << r.dump(2);
    return {};
  }
  // Runs a fix as doctor printed it, from `cwd`.
  Outcome run_fix(const std::string& fix, const fs::path& cwd) {
    std::vector<std::string> args;
    std::istringstream words(fix);
    for (std::string word; words >> word;) args.push_back(word);
    EXPECT_FALSE(args.empty());
    if (!args.empty() && args.front() == "quorvelantrix-mcp") args.erase(args.begin());
    return run(args, cwd);
  }

  fs::path claude_settings() const { return home.path() / ".claude" / "settings.json"; }
  // Every command of every event of Claude Code's hooks, and the text of
  // each wrapper script in `folders`, by its path.
  std::map<std::string, std::vector<std::string>> installed_hooks(
      const std::vector<fs::path>& folders) const {
    std::map<std::string, std::vector<std::string>> out;
    const json root = json::parse(read_file(claude_settings()));
    for (const auto& [event, groups] : root["hooks"].items()) {
      for (const json& group : groups) {
        for (const json& entry : group["hooks"]) out[event].push_back(entry["command"]);
      }
    }
    for (const fs::path& folder : folders) {
      for (const char* name : {"PreToolUse", "UserPromptSubmit", "PostToolUse"}) {
        out[(folder / name).string()] = {read_file(folder / name)};
      }
    }
    return out;
  }
  // The hooks checks of doctor at global scope, one for each of `editors`.
  std::vector<json> global_hooks_checks(const std::string& editors) {
    std::vector<json> out;
    const json r = report({"--scope", "global", "--editors", editors}, repo_);
    for (const json& editor : r["editors"]) {
      for (const json& check : editor["checks"]) {
        if (check["surface"] == "hooks") out.push_back(check);
      }
    }
    EXPECT_EQ(out.size(), r["editors"].size()) << r.dump(2);
    return out;
  }
  // The fixes a doctor run printed, as they would be typed.
  static std::vector<std::string> printed_fixes(const std::string& out) {
    std::vector<std::string> fixes;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      const std::size_t at = line.find("\u2192 quorvelantrix-mcp ");
      if (at == std::string::npos || line.find("--support") != std::string::npos) continue;
      std::string fix = line.substr(at + std::string("\u2192 ").size());
      if (const std::size_t cut = fix.find(';'); cut != std::string::npos) fix.resize(cut);
      fixes.push_back(fix);
    }
    return fixes;
  }

  const fs::path repo_ = checkout("shop", true);
};

// The hooks setup wrote for every editor that has them, then made to name
// a program that is not there: each fails with the command that mends it,
// and that command does.
TEST_F(DoctorAfterSetup, AHookWhoseProgramIsGoneFailsWithTheFixThatMendsIt) {
  set_up("claude,cursor,windsurf,cline,roo");
  const fs::path claude = home.path() / ".claude" / "settings.json";
  const fs::path cursor = home.path() / ".cursor" / "hooks.json";
  const fs::path windsurf = home.path() / ".codeium" / "windsurf" / "hooks.json";
  const fs::path cline = home.path() / "Documents" / "Cline" / "Rules" / "Hooks";
  const fs::path roo = home.path() / ".roo" / "hooks";
  const std::string gone = (work.path() / "gone" / "quorvelantrix-mcp").string();
  const std::string bare = "qx-hook-program";
  // Only our own name is ours where PATH finds nothing by it.
  const std::string lacking = "quorvelantrix-mcp";
  const std::string kept = managed().string();

  // The program each hook file names, changed in all of its commands or,
  // with `only` set, in the one command that holds `only`.
  const auto rename = [&](const fs::path& file, const std::string& to,
                          const std::string& only = {}) {
    std::string text = read_file(file);
    if (!only.empty()) {
      const std::size_t holder = text.find(only);
      ASSERT_NE(holder, std::string::npos) << only << " in\n" << text;
      const std::size_t at = text.rfind(kept, holder);
      ASSERT_NE(at, std::string::npos) << text;
      text.replace(at, kept.size(), to);
    }
    for (std::size_t at = text.find(kept); only.empty() && at != std::string::npos;
         at = text.find(kept, at + to.size())) {
      text.replace(at, kept.size(), to);
    }
    write_file(file, text);
  };
  const auto rename_wrappers = [&](const fs::path& folder, const std::string& to) {
    for (const char* name : {"PreToolUse", "UserPromptSubmit", "PostToolUse"}) {
      std::string text = read_file(folder / name);
      const std::size_t at = text.find(kept);
      ASSERT_NE(at, std::string::npos) << text;
      text.replace(at, kept.size(), to);
      write_file(folder / name, text, 0755);
    }
  };
  const auto remove_managed = [&] { ASSERT_TRUE(fs::remove(managed())); };
  const auto unmark_managed = [&] {
    fs::permissions(managed(), fs::perms::owner_read | fs::perms::owner_write);
  };
  // As written in the hooks: between double quotes, where "~" stays "~".
  const std::string quoted_tilde = "~/.quorvelantrix/bin/quorvelantrix-mcp";
  const std::string relative = "gone/quorvelantrix-mcp";

  struct Case {
    std::string name;
    std::string editor;
    std::function<void()> arrange;
    std::string detail;
    // When the managed copy itself is the cause: what the leading line says.
    std::string leading = {};
  };
  const std::string not_found = "): local binary not found: ";
  const std::string gone_copy = "the managed executable that entries and hooks start is missing";
  const std::vector<Case> cases = {
      {"claude, the managed copy removed", "claude", remove_managed,
       "27 of 27 managed hook commands cannot run (config-change for ConfigChange first" +
           not_found + kept,
       gone_copy},
      {"cursor, the managed copy removed", "cursor", remove_managed,
       "19 of 19 managed hook commands cannot run (post-tool-use for afterFileEdit first" +
           not_found + kept,
       gone_copy},
      {"windsurf, the managed copy removed", "windsurf", remove_managed,
       "8 of 8 managed hook commands cannot run (session-end for "
       "post_cascade_response_with_transcript first" +
           not_found + kept,
       gone_copy},
      {"cline, the managed copy removed", "cline", remove_managed,
       "3 of 3 managed wrapper scripts cannot run (PreToolUse first" + not_found + kept, gone_copy},
      {"roo, the managed copy removed", "roo", remove_managed,
       "3 of 3 managed wrapper scripts cannot run (PreToolUse first" + not_found + kept, gone_copy},
      // The shell's 126.
      {"claude, the managed copy without its execute bit", "claude", unmark_managed,
       "27 of 27 managed hook commands cannot run (config-change for ConfigChange first): local "
       "binary is not an executable file: " +
           kept,
       "the managed executable that entries and hooks start is not an executable file"},
      // The shell's 127: a quoted "~" is no home folder, and a relative
      // path is looked for in whatever folder the agent was started in.
      {"claude, the program a quoted tilde path", "claude", [&] { rename(claude, quoted_tilde); },
       "27 of 27 managed hook commands cannot run (config-change for ConfigChange first" +
           not_found + quoted_tilde},
      {"cline, every wrapper a quoted tilde path", "cline",
       [&] { rename_wrappers(cline, quoted_tilde); },
       "3 of 3 managed wrapper scripts cannot run (PreToolUse first" + not_found + quoted_tilde},
      {"cursor, a relative path", "cursor", [&] { rename(cursor, relative); },
       "19 of 19 managed hook commands cannot run (post-tool-use for afterFileEdit first): local "
       "binary is a relative path, taken from whatever folder the agent starts in: " +
           relative},
      {"claude, one command names a removed program", "claude",
       [&] { rename(claude, gone, "hook session-start "); },
       "1 of 27 managed hook commands cannot run (session-start for SessionStart" + not_found +
           gone},
      {"cursor, every command names a removed program", "cursor", [&] { rename(cursor, gone); },
       "19 of 19 managed hook commands cannot run (post-tool-use for afterFileEdit first" +
           not_found + gone},
      {"windsurf, one command names a removed program", "windsurf",
       [&] { rename(windsurf, gone, "hook user-prompt-submit "); },
       "1 of 8 managed hook commands cannot run (user-prompt-submit for pre_user_prompt" +
           not_found + gone},
      {"roo, every wrapper names a removed program", "roo", [&] { rename_wrappers(roo, gone); },
       "3 of 3 managed wrapper scripts cannot run (PreToolUse first" + not_found + gone},
      // A bare name is looked up on PATH, as the shell that runs the hook
      // does.
      {"claude, a bare name PATH lacks", "claude", [&] { rename(claude, lacking); },
       "27 of 27 managed hook commands cannot run (config-change for ConfigChange first" +
           not_found + lacking},
      {"cline, a bare name PATH lacks", "cline", [&] { rename_wrappers(cline, lacking); },
       "3 of 3 managed wrapper scripts cannot run (PreToolUse first" + not_found + lacking},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(hooks_check(c.editor)["status"], "pass") << hooks_check(c.editor);
    c.arrange();
    const json whole = report({"--scope", "global", "--editors", c.editor}, repo_);
    const json broken = hooks_check(c.editor);
    EXPECT_EQ(broken["status"], "fail") << broken;
    EXPECT_EQ(broken["detail"], c.detail);
    const std::string fix = "quorvelantrix-mcp update-hooks --scope global --editors " + c.editor;
    EXPECT_EQ(broken.value("fix", ""), fix);
    const Outcome text = run({"doctor", "--scope", "global", "--editors", c.editor}, repo_);
    EXPECT_EQ(text.status, 1) << text.out;
    if (c.leading.empty()) {
      EXPECT_FALSE(whole.contains("executable")) << whole["executable"];
      EXPECT_FALSE(broken.contains("follows_from")) << broken;
      EXPECT_NE(text.out.find("\u2717 hooks         " + c.detail), std::string::npos) << text.out;
      EXPECT_NE(text.out.find("    \u2192 " + fix + "\n"), std::string::npos) << text.out;
    } else {
      // Said once, first, with the one command; the hooks' own line in
      // the JSON, marked as following from it.
      EXPECT_EQ(whole.value("executable", json()), json({{"surface", "executable"},
                                                         {"status", "fail"},
                                                         {"detail", c.leading},
                                                         {"path", kept},
                                                         {"fix", fix}}));
      EXPECT_EQ(broken.value("follows_from", ""), "executable");
      const std::string head = "\n\n\u2717 executable    " + c.leading + "  " + kept +
                               "\n    \u2192 " + fix + "\n\u2713 installation";
      EXPECT_NE(text.out.find(head), std::string::npos) << text.out;
      EXPECT_NE(text.out.find("\u2717 hooks         follows from the managed executable above  "),
                std::string::npos)
          << text.out;
      EXPECT_EQ(text.out.find(c.detail), std::string::npos) << text.out;
      EXPECT_EQ(text.out.find("    \u2192 " + fix + "\n"),
                text.out.rfind("    \u2192 " + fix + "\n"))
          << text.out;
      EXPECT_NE(text.out.find("    \u2192 " + fix + "; then rerun doctor.\n"), std::string::npos)
          << text.out;
    }

    const Outcome mended = run_fix(fix, repo_);
    EXPECT_EQ(mended.status, 0) << mended.out << mended.err;
    EXPECT_EQ(hooks_check(c.editor)["status"], "pass") << hooks_check(c.editor);
  }

  // The same bare name where PATH has it runs, so it passes; so does a "~"
  // the shell expands.
  fs::create_symlink(QX_EXECUTABLE, bin() / bare);
  rename(claude, bare);
  EXPECT_EQ(hooks_check("claude")["status"], "pass") << hooks_check("claude");
  ASSERT_EQ(run_fix("update-hooks --scope global --editors claude,cursor", repo_).status, 0);
  {
    // The command's program unquoted, so the shell expands its "~".
    std::string text = read_file(claude);
    const std::string from = "\\\"" + kept + "\\\"";
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from)) {
      text.replace(at, from.size(), quoted_tilde);
    }
    write_file(claude, text);
  }
  EXPECT_EQ(hooks_check("claude")["status"], "pass") << hooks_check("claude");
}

// The first word of every hook command, in each spelling: doctor passes
// what the shell starts and fails what it does not, as `sh -c` shows from
// the checkout; a word only the running shell can read is a warning that
// names it. Claude Code's hooks, Cline's wrappers and the git hooks alike.
TEST_F(DoctorAfterSetup, AHooksProgramIsReadAsTheShellReadsIt) {
  set_up("claude,cline");
  const std::string kept = managed().string();
  const fs::path claude = home.path() / ".claude" / "settings.json";
  const fs::path cline = home.path() / "Documents" / "Cline" / "Rules" / "Hooks";
  const fs::path git = repo_ / ".git" / "hooks";
  // The JSON form of a text inside a JSON string.
  const auto in_json = [](const std::string& text) {
    const std::string quoted = json(text).dump();
    return quoted.substr(1, quoted.size() - 2);
  };
  std::string written = "\"" + kept + "\"";
  const auto spell = [&](const std::string& head) {
    std::string text = read_file(claude);
    for (std::size_t at = text.find(in_json(written)); at != std::string::npos;
         at = text.find(in_json(written), at + in_json(head).size())) {
      text.replace(at, in_json(written).size(), in_json(head));
    }
    write_file(claude, text);
    const auto in_script = [&](const fs::path& file) {
      std::string script = read_file(file);
      const std::size_t at = script.find(written + " hook ");
      ASSERT_NE(at, std::string::npos) << script;
      script.replace(at, written.size(), head);
      write_file(file, script, 0755);
    };
    for (const char* name : {"PreToolUse", "UserPromptSubmit", "PostToolUse"}) {
      in_script(cline / name);
    }
    for (const char* name : {"post-commit", "pre-push", "post-checkout", "post-merge"}) {
      in_script(git / name);
    }
    written = head;
  };
  enum class Shell : unsigned char { Runs, NotFound, Unjudged };
  struct Case {
    std::string head;
    Shell judged;
    // What exec gets, where the shell does not start it.
    std::string program = {};
  };
  const std::string tail = "/.quorvelantrix/bin/quorvelantrix-mcp";
  const Case cases[] = {
      {"\"" + kept + "\"", Shell::Runs},
      {"~" + tail, Shell::Runs},
      {"\"~" + tail + "\"", Shell::NotFound, "~" + tail},
      {"\"$HOME" + tail + "\"", Shell::Runs},
      {"$HOME" + tail, Shell::Runs},
      {"\"${HOME}" + tail + "\"", Shell::Runs},
      {"${HOME}" + tail, Shell::Runs},
      {"'$HOME" + tail + "'", Shell::NotFound, "$HOME" + tail},
      {"\"$CLAUDE_PROJECT_DIR" + tail + "\"", Shell::Unjudged},
      {"\"$(printf ~)" + tail + "\"", Shell::Unjudged},
      {"\"`printf ~`" + tail + "\"", Shell::Unjudged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    spell(c.head);
    const Outcome shell = server::testing::run_program("/bin/sh", {"-c", c.head + " --version"},
                                                       env, "", repo_.string());
    if (c.judged == Shell::Runs) EXPECT_EQ(shell.status, 0) << shell.err;
    if (c.judged == Shell::NotFound) EXPECT_EQ(shell.status, 127) << shell.err;
    const json r = report({"--editors", "claude,cline"}, repo_);
    std::vector<json> checks = {r.value("git_hooks", json())};
    for (const json& editor : r["editors"]) {
      for (const json& check : editor["checks"]) {
        if (check["surface"] == "hooks") checks.push_back(check);
      }
    }
    ASSERT_EQ(checks.size(), 3u) << r.dump(2);
    for (const json& check : checks) {
      const std::string detail = check.value("detail", "");
      switch (c.judged) {
        case Shell::Runs:
          EXPECT_EQ(check["status"], "pass") << check;
          break;
        case Shell::NotFound:
          EXPECT_EQ(check["status"], "fail") << check;
          // A global hook's relative program fails from anywhere the
          // agent starts; a quoted "~" is the quotes' fault.
          EXPECT_TRUE(detail.ends_with(
              check["surface"] == "hooks" && !c.program.starts_with("~")
                  ? "): local binary is a relative path, taken from whatever folder the agent "
                    "starts in: " +
                        c.program
                  : "): local binary not found: " + c.program))
              << check;
          break;
        case Shell::Unjudged:
          EXPECT_EQ(check["status"], "warn") << check;
          EXPECT_TRUE(detail.ends_with("): the program is what the shell makes of " + c.head +
                                       ", which doctor cannot tell"))
              << check;
          EXPECT_TRUE(detail.find(" cannot be judged (") != std::string::npos) << check;
          break;
      }
    }
  }
  const Outcome text = run({"doctor", "--editors", "claude"}, repo_);
  EXPECT_NE(text.out.find("27 of 27 managed hook commands cannot be judged (config-change for "
                          "ConfigChange first): the program is what the shell makes of " +
                          written + ", which doctor cannot tell"),
            std::string::npos)
      << text.out;
  EXPECT_EQ(text.out.find("not found"), std::string::npos) << text.out;
}

// Which entry is ours is read from the words the shell reads: setup's
// entries in any spelling of their program stay setup's, each for its
// event, so doctor judges them as `sh -c` does (a line it refuses or
// takes for a comment fails), and neither the fixes doctor prints nor
// update-hooks leave a second entry beside one of ours; one that passes is
// left as it is. Claude Code's commands and Cline's wrappers alike.
TEST_F(DoctorAfterSetup, WhichHookEntryIsOursIsReadFromTheShellsWords) {
  set_up("claude,cline");
  const fs::path claude = claude_settings();
  const fs::path cline = home.path() / "Documents" / "Cline" / "Rules" / "Hooks";
  const std::vector<std::string> wrappers = {"PreToolUse", "UserPromptSubmit", "PostToolUse"};
  const std::string setup_head = "\"" + managed().string() + "\"";
  const auto installed = [&] { return installed_hooks({cline}); };
  const auto as_setup_wrote = installed();
  ASSERT_EQ(as_setup_wrote.size(), 25u + wrappers.size());
  const std::string setup_settings = read_file(claude);
  // Setup's hooks, each command's program spelled `head`.
  const auto spell = [&](const std::string& head) {
    json root = json::parse(setup_settings);
    for (auto& [event, groups] : root["hooks"].items()) {
      for (json& group : groups) {
        for (json& entry : group["hooks"]) {
          const std::string command = entry["command"];
          ASSERT_TRUE(command.starts_with(setup_head + " hook ")) << command;
          entry["command"] = head + command.substr(setup_head.size());
        }
      }
    }
    write_file(claude, root.dump(2));
    for (const std::string& name : wrappers) {
      std::string text = as_setup_wrote.at((cline / name).string()).front();
      const std::size_t at = text.find("\nexec " + setup_head + " hook ");
      ASSERT_NE(at, std::string::npos) << text;
      // A wrapper's command is made a comment with its exec.
      if (head.starts_with('#')) {
        text.replace(at + 1, 5 + setup_head.size(), "#exec " + head.substr(1));
      } else {
        text.replace(at + 6, setup_head.size(), head);
      }
      write_file(cline / name, text, 0755);
    }
  };
  const auto hooks_checks = [&] { return global_hooks_checks("claude,cline"); };

  enum class Shell : unsigned char { Runs, Refuses, RunsNothing };
  struct Case {
    std::string head;
    Shell shell;
    // Doctor's status for it.
    std::string doctor;
    // After "({site} first): ", where doctor does not pass.
    std::string reason = {};
  };
  const std::string tail = "/.quorvelantrix/bin/quorvelantrix-mcp";
  const auto unjudged = [](const std::string& word) {
    return "the program is what the shell makes of " + word + ", which doctor cannot tell";
  };
  const Case cases[] = {
      {"\"$HOME\"" + tail, Shell::Runs, "pass"},
      {"\"${HOME}\"" + tail, Shell::Runs, "pass"},
      {"$(printf %s $HOME)" + tail, Shell::Runs, "warn", unjudged("$(printf %s $HOME)" + tail)},
      {"`printf %s $HOME`" + tail, Shell::Runs, "warn", unjudged("`printf %s $HOME`" + tail)},
      {"\"$HOME" + tail, Shell::Refuses, "fail",
       "the shell refuses the command: its \" is never closed"},
      {"$HOME" + tail + "'", Shell::Refuses, "fail",
       "the shell refuses the command: its ' is never closed"},
      {"#" + managed().string(), Shell::RunsNothing, "fail",
       "the command is a comment, so the shell runs nothing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    spell(c.head);
    const auto spelled = installed();
    const Outcome shell = server::testing::run_program("/bin/sh", {"-c", c.head + " --version"},
                                                       env, "", repo_.string());
    switch (c.shell) {
      case Shell::Runs:
        EXPECT_EQ(shell.status, 0) << shell.err;
        EXPECT_FALSE(shell.out.empty());
        break;
      case Shell::Refuses:
        EXPECT_EQ(shell.status, 2) << shell.err;
        EXPECT_TRUE(shell.out.empty()) << shell.out;
        break;
      case Shell::RunsNothing:
        EXPECT_EQ(shell.status, 0) << shell.err;
        EXPECT_TRUE(shell.out.empty()) << shell.out;
        break;
    }
    const std::vector<json> checks = hooks_checks();
    ASSERT_EQ(checks.size(), 2u);
    const std::string verb = c.doctor == "warn" ? " cannot be judged (" : " cannot run (";
    const std::string details[] = {
        c.doctor == "pass" ? "27 current managed hook entries installed"
                           : "27 of 27 managed hook commands" + verb +
                                 "config-change for ConfigChange first): " + c.reason,
        c.doctor == "pass"
            ? "3 current managed wrapper scripts installed"
            : "3 of 3 managed wrapper scripts" + verb + "PreToolUse first): " + c.reason,
    };
    const std::string editors[] = {"claude", "cline"};
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(checks[i]["status"], c.doctor) << checks[i];
      EXPECT_EQ(checks[i].value("detail", ""), details[i]);
      if (c.doctor != "pass") {
        EXPECT_EQ(checks[i].value("fix", ""),
                  "quorvelantrix-mcp update-hooks --scope global --editors " + editors[i]);
      }
    }

    // Every fix doctor prints, run as printed.
    const Outcome text = run({"doctor", "--scope", "global", "--editors", "claude,cline"}, repo_);
    const std::vector<std::string> fixes = printed_fixes(text.out);
    for (std::size_t i = 0; i < 2 && c.doctor == "fail"; ++i) {
      EXPECT_NE(std::find(fixes.begin(), fixes.end(), checks[i].value("fix", "")), fixes.end())
          << text.out;
    }
    for (const std::string& fix : fixes) {
      const Outcome mended = run_fix(fix, repo_);
      EXPECT_EQ(mended.status, 0) << fix << "\n" << mended.out << mended.err;
    }
    // One entry for each of setup's: one the shell runs as the current
    // command as it is spelled, any other replaced where it was by setup's.
    const auto mended = c.doctor == "pass" ? spelled : as_setup_wrote;
    if (!fixes.empty()) EXPECT_EQ(installed(), mended);
    const Outcome again = run_fix("update-hooks --scope global --editors claude,cline", repo_);
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(installed(), mended);
    for (const json& check : hooks_checks()) EXPECT_EQ(check["status"], "pass") << check;
  }
}

// Setup's hooks for Claude Code, Cline and Roo Code, rewritten in each
// spelling a user or a tool makes of them: what stands around the command
// (an assignment, env, exec, a list, a redirection, a comment line before
// it), the runners that start it (timeout, nice, nohup, env -S, sh -c),
// the groups and lists it stands in, and ones the shell never comes to.
// Each runs as the agents' shell runs it (`sh -c`, dash here; a wrapper by
// its "#!" line), and doctor says so: one the shell runs as the current
// command passes, and update-hooks leaves it byte for byte; any other
// fails or warns, and the fix doctor prints (update-hooks) puts setup's
// command in its stead and says what it replaced. Never a second entry;
// uninstall leaves none of ours and the user's own hooks.
TEST_F(DoctorAfterSetup, OurHookIsTheCommandTheShellRunsWhateverStandsAroundIt) {
  set_up("claude,cline,roo");
  const std::string editors = "claude,cline,roo";
  const fs::path claude = claude_settings();
  const std::vector<fs::path> folders = {home.path() / "Documents" / "Cline" / "Rules" / "Hooks",
                                         home.path() / ".roo" / "hooks"};
  const std::vector<std::string> wrappers = {"PreToolUse", "UserPromptSubmit", "PostToolUse"};
  const std::string setup_head = "\"" + managed().string() + "\"";
  const auto installed = [&] { return installed_hooks(folders); };
  const auto as_setup_wrote = installed();
  ASSERT_EQ(as_setup_wrote.size(), 25u + 2 * wrappers.size());
  const std::string setup_settings = read_file(claude);

  using Spell = std::function<std::string(const std::string&)>;
  struct Spelling {
    const char* label;
    // Around a command of Claude Code's, and around the command a wrapper
    // runs (its script after the "#!" line).
    Spell entry;
    Spell wrapper;
    // What doctor says of Claude Code's entries and of the wrappers, and
    // after "({site} first): " where it does not pass.
    std::string claude = "pass";
    std::string wrapped = "pass";
    std::string reason = {};
    // The shell's status, run with --version for the hook's own words,
    // and whether it gets to the program.
    int entry_status = 0;
    int wrapper_status = 0;
    bool runs = true;
    // The wrappers' own, where it is not `reason`.
    std::string wrapped_reason = {};
    // What update-hooks says of Claude Code's entry it does not keep: one
    // whose hook it cannot read is taken out, and the current one written.
    std::string claude_said = "Replaced in";
  };
  const std::string comment = "the command is a comment, so the shell runs nothing";
  const Spelling spellings[] = {
      {"an assignment", [](auto c) { return "X=1 " + c; }, [](auto c) { return "X=1 exec " + c; }},
      {"env", [](auto c) { return "env X=1 " + c; }, [](auto c) { return "exec env X=1 " + c; }},
      {"exec", [](auto c) { return "exec " + c; }, [](auto c) { return "command exec " + c; }},
      {"a list's end", [](auto c) { return c + ";"; }, [](auto c) { return "exec " + c + ";"; }},
      {"a redirection", [](auto c) { return c + " 2>/dev/null"; },
       [](auto c) { return "exec " + c + " 2>/dev/null"; }},
      {"a comment line before it", [](auto c) { return "# a note\n" + c; },
       [](auto c) { return "# a note\nexec " + c; }},
      {"timeout", [](auto c) { return "timeout 30 " + c; },
       [](auto c) { return "exec timeout 30 " + c; }},
      {"nice", [](auto c) { return "nice -n 5 " + c; },
       [](auto c) { return "exec nice -n 5 " + c; }},
      {"nohup", [](auto c) { return "nohup " + c; }, [](auto c) { return "exec nohup " + c; }},
      {"a subshell", [](auto c) { return "( " + c + " )"; },
       [](auto c) { return "( exec " + c + " )"; }},
      {"a group", [](auto c) { return "{ " + c + "; }"; }, [](auto c) { return "{ " + c + "; }"; }},
      {"not",
       [](auto c) { return "! " + c; },
       [](auto c) { return "! " + c; },
       "pass",
       "pass",
       {},
       1,
       1},
      {"env -S", [](auto c) { return "env -S '" + c + "'"; },
       [](auto c) { return "exec env -S '" + c + "'"; }},
      {"sh -c", [](auto c) { return "sh -c '" + c + "'"; },
       [](auto c) { return "exec sh -c '" + c + "'"; }},
      // bash's exec takes -a, in a wrapper or a -c string; dash's runs a
      // program named "-a", so that command is the user's (the next test).
      {"exec -a", [](auto c) { return "bash -c 'exec -a qx " + c + "'"; },
       [](auto c) { return "exec -a qx " + c; }},
      {"bash -c", [](auto c) { return "bash -c '" + c + "'"; },
       [](auto c) { return "exec bash -c '" + c + "'"; }},
      {"bash -lc", [](auto c) { return "bash -lc '" + c + "'"; },
       [](auto c) { return "exec bash -lc '" + c + "'"; }},
      {"a comment whole", [](auto c) { return "#" + c; }, [](auto c) { return "#exec " + c; },
       "fail", "fail", comment, 0, 0, false},
      // It runs, but what it reads is not the agent's input.
      {"its input from a file", [](auto c) { return c + " </dev/null"; },
       [](auto c) { return "exec " + c + " </dev/null"; }, "warn", "warn",
       "the shell gives it its input from </dev/null, not the agent's input"},
      // dash stops at it; bash, a wrapper's shell, reads it as "&>".
      {"a copy of no file number", [](auto c) { return c + " >&/dev/null"; },
       [](auto c) { return "exec " + c; }, "fail", "pass",
       "the shell stops at the command: its >&/dev/null names no file number", 2, 0, false},
      // A string eval runs is one doctor does not read: ours, never current.
      {"eval", [](auto c) { return "eval '" + c + "'"; },
       [](auto c) { return "eval 'exec " + c + "'"; }, "fail", "fail",
       "expected exactly one current managed pre-tool-use entry for event PreToolUse; not "
       "current: eval '" +
           setup_head + " hook pre-tool-use --quorvelantrix-managed-hook=v1'",
       0, 0, true, "wrapper PreToolUse does not match the current managed template",
       "Removed from"},
  };
  const auto spell = [&](const Spelling& spelling) {
    json root = json::parse(setup_settings);
    for (auto& [event, groups] : root["hooks"].items()) {
      for (json& group : groups) {
        for (json& entry : group["hooks"]) entry["command"] = spelling.entry(entry["command"]);
      }
    }
    write_file(claude, root.dump(2));
    for (const fs::path& folder : folders) {
      for (const std::string& name : wrappers) {
        const std::string text = as_setup_wrote.at((folder / name).string()).front();
        const std::size_t at = text.find("\nexec ");
        ASSERT_NE(at, std::string::npos) << text;
        const std::string command = text.substr(at + 6, text.size() - at - 7);
        write_file(folder / name, text.substr(0, at + 1) + spelling.wrapper(command) + "\n", 0755);
      }
    }
  };
  const auto hooks_checks = [&] { return global_hooks_checks(editors); };
  const auto reason_of = [](const Spelling& spelling, std::size_t i) {
    return i > 0 && !spelling.wrapped_reason.empty() ? spelling.wrapped_reason : spelling.reason;
  };
  const auto fails_on_its_row = [&](const Spelling& spelling, std::size_t i) {
    const std::string reason = reason_of(spelling, i);
    return (i == 0 ? spelling.claude : spelling.wrapped) == "fail" &&
           (reason.starts_with("expected exactly one") || reason.starts_with("wrapper "));
  };

  for (const Spelling& spelling : spellings) {
    SCOPED_TRACE(spelling.label);
    spell(spelling);
    const auto spelled = installed();
    // The spelling as the agents' shells run it, with --version for the
    // hook's own words: Claude Code's command by `sh -c`, a wrapper as the
    // script its "#!" line names.
    const std::string version = setup_head + " --version";
    const Outcome shell = server::testing::run_program("/bin/sh", {"-c", spelling.entry(version)},
                                                       env, "", repo_.string());
    EXPECT_EQ(shell.status, spelling.entry_status) << shell.err;
    EXPECT_EQ(shell.out.empty(), !spelling.runs) << shell.out;
    const fs::path script = work.path() / "wrapper";
    write_file(script, "#!/bin/bash\n" + spelling.wrapper(version) + "\n", 0755);
    const Outcome wrapped =
        server::testing::run_program(script.string(), {}, env, "", repo_.string());
    EXPECT_EQ(wrapped.status, spelling.wrapper_status) << wrapped.err;
    EXPECT_EQ(wrapped.out.empty(), !spelling.runs && spelling.wrapped != "pass") << wrapped.out;

    const std::vector<json> checks = hooks_checks();
    ASSERT_EQ(checks.size(), 3u);
    for (std::size_t i = 0; i < checks.size(); ++i) {
      const std::string& status = i == 0 ? spelling.claude : spelling.wrapped;
      EXPECT_EQ(checks[i]["status"], status) << checks[i];
      const std::string detail = checks[i].value("detail", "");
      if (status == "pass") {
        EXPECT_EQ(detail, i == 0 ? "27 current managed hook entries installed"
                                 : "3 current managed wrapper scripts installed");
      } else if (fails_on_its_row(spelling, i)) {
        EXPECT_EQ(detail, reason_of(spelling, i));
      } else {
        const std::string what =
            i == 0 ? "27 of 27 managed hook commands" : "3 of 3 managed wrapper scripts";
        const std::string verb = status == "warn" ? " cannot be judged (" : " cannot run (";
        const std::string site = i == 0 ? "config-change for ConfigChange" : "PreToolUse";
        EXPECT_EQ(detail, what + verb + site + " first): " + spelling.reason);
      }
      if (status != "pass") {
        EXPECT_EQ(checks[i].value("fix", ""),
                  "quorvelantrix-mcp update-hooks --scope global --editors " +
                      std::string(i == 0   ? "claude"
                                  : i == 1 ? "cline"
                                           : "roo"));
      }
    }
    // Every fix doctor prints, run as printed: a current entry stays as
    // the user wrote it, any other is setup's command again, in its place.
    const Outcome text = run({"doctor", "--scope", "global", "--editors", editors}, repo_);
    const std::vector<std::string> fixes = printed_fixes(text.out);
    for (const json& check : checks) {
      if (check["status"] == "pass") continue;
      EXPECT_NE(std::find(fixes.begin(), fixes.end(), check.value("fix", "")), fixes.end())
          << text.out;
    }
    for (const std::string& fix : fixes) {
      const Outcome mended = run_fix(fix, repo_);
      EXPECT_EQ(mended.status, 0) << fix << "\n" << mended.out << mended.err;
    }
    const auto kept_or_setups = [&] {
      auto expected = as_setup_wrote;
      if (spelling.claude == "pass") {
        for (const auto& [place, commands] : spelled) {
          if (!place.starts_with("/")) expected[place] = commands;
        }
      }
      if (spelling.wrapped == "pass") {
        for (const auto& [place, commands] : spelled) {
          if (place.starts_with("/")) expected[place] = commands;
        }
      }
      return expected;
    };
    EXPECT_EQ(installed(), kept_or_setups());
    for (const json& check : hooks_checks()) EXPECT_EQ(check["status"], "pass") << check;

    // update-hooks on the spelling itself: the same, and it says what it
    // replaced.
    spell(spelling);
    const Outcome updated = run_fix("update-hooks --scope global --editors " + editors, repo_);
    EXPECT_EQ(updated.status, 0) << updated.out << updated.err;
    EXPECT_EQ(installed(), kept_or_setups());
    const std::string stop =
        spelling.entry(setup_head + " hook stop --quorvelantrix-managed-hook=v1");
    std::string shown;
    for (const char c : stop) shown += c == '\n' ? std::string("\\n") : std::string(1, c);
    EXPECT_EQ(updated.err.find(spelling.claude_said + " Stop: " + shown + "\n") !=
                  std::string::npos,
              spelling.claude != "pass")
        << updated.err;
    EXPECT_EQ(updated.err.find("Hooks unchanged for Claude Code") != std::string::npos,
              spelling.claude == "pass")
        << updated.err;
    for (const fs::path& folder : folders) {
      const std::string line =
          spelling.wrapper(setup_head + " hook pre-tool-use " + "--quorvelantrix-managed-hook=v1");
      const std::string last = line.substr(line.rfind('\n') + 1);
      EXPECT_EQ(updated.err.find("Replaced in " + (folder / "PreToolUse").string() + ": " + last +
                                 "\n") != std::string::npos,
                spelling.wrapped != "pass")
          << updated.err;
    }
    for (const json& check : hooks_checks()) EXPECT_EQ(check["status"], "pass") << check;
  }

  // uninstall takes each spelling out beside the user's own hook, and
  // nothing of ours is left to run.
  const json users = {{"hooks", json::array({{{"type", "command"}, {"command", "echo mine"}}})}};
  for (const Spelling& spelling : spellings) {
    SCOPED_TRACE(spelling.label);
    spell(spelling);
    json root = json::parse(read_file(claude));
    root["hooks"]["Stop"].push_back(users);
    write_file(claude, root.dump(2));
    const Outcome removed = run({"uninstall", "--scope", "global", "--editors", editors}, repo_);
    EXPECT_EQ(removed.status, 0) << removed.out << removed.err;
    EXPECT_EQ(removed.out.find("nothing to remove"), std::string::npos) << removed.out;
    ASSERT_TRUE(fs::exists(claude));
    const std::string left = read_file(claude);
    EXPECT_EQ(left.find(managed().string()), std::string::npos) << left;
    EXPECT_EQ(left.find("--quorvelantrix-managed-hook"), std::string::npos) << left;
    root = json::parse(left);
    EXPECT_EQ(root["hooks"], json({{"Stop", json::array({users})}})) << left;
    for (const fs::path& folder : folders) {
      for (const std::string& name : wrappers)
        EXPECT_FALSE(fs::exists(folder / name)) << folder / name;
    }
    root["hooks"].erase("Stop");
    write_file(claude, root.dump(2));
    const Outcome again = run_fix("update-hooks --scope global --editors " + editors, repo_);
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    ASSERT_EQ(installed(), as_setup_wrote);
  }

  // A script of the user's where Roo Code's wrapper goes is never
  // overwritten, so doctor's fix is to move it aside first; done, the fix
  // works.
  const fs::path mine = folders[1] / "UserPromptSubmit";
  write_file(mine, "#!/bin/bash\necho mine\n", 0755);
  const json check = global_hooks_checks("roo").at(0);
  EXPECT_EQ(check["status"], "fail") << check;
  EXPECT_EQ(check["detail"], "wrapper UserPromptSubmit is a script of the user's, not ours");
  const std::string update = "quorvelantrix-mcp update-hooks --scope global --editors roo";
  EXPECT_EQ(check["fix"], "move " + mine.string() + " aside, then run " + update);
  EXPECT_NE(run_fix(update, repo_).status, 0);
  EXPECT_EQ(read_file(mine), "#!/bin/bash\necho mine\n");
  fs::rename(mine, folders[1] / "UserPromptSubmit.mine");
  const Outcome mended = run_fix(update, repo_);
  EXPECT_EQ(mended.status, 0) << mended.out << mended.err;
  EXPECT_EQ(global_hooks_checks("roo").at(0)["status"], "pass");
}

// An entry that only mentions our marker is the user's: the marker as
// another program's argument, in a string nothing runs, in a comment. Beside
// setup's entries, one of them not current, doctor names ours alone and the
// entry it does not accept; its fix, update-hooks and uninstall keep the
// user's byte for byte. uninstall says what of the user's a wrapper held.
TEST_F(DoctorAfterSetup, AnEntryThatMentionsOurMarkerIsTheUsers) {
  set_up("claude,cline,roo");
  const std::string editors = "claude,cline,roo";
  const fs::path claude = claude_settings();
  const std::vector<fs::path> folders = {home.path() / "Documents" / "Cline" / "Rules" / "Hooks",
                                         home.path() / ".roo" / "hooks"};
  const auto installed = [&] { return installed_hooks(folders); };
  const auto as_setup_wrote = installed();
  const std::string setup_settings = read_file(claude);
  const std::string marker = "--quorvelantrix-managed-hook=v1";
  const std::string ours = "\"" + managed().string() + "\" hook stop " + marker;
  const std::string mentions[] = {
      "grep -q -- " + marker + " ~/.claude/settings.json || echo 'qx hooks missing' >&2",
      "logger 'pre-tool-use seen (" + marker + ")'",
      "echo " + ours + " >> \"$HOME/mention.log\"",
      "python3 -c 'print(\"qx hook stop " + marker + "\")'",
      "./lint.sh  # was: " + ours,
      "X=" + marker + " ./lint.sh",
      // Programs of the user's given our program's words.
      "mytool hook stop " + marker,
      "nohup ./my-wrapper hook stop " + marker + " &",
      "/bin/echo hook stop " + marker,
      "git hook run x -- " + marker,
  };
  const std::string stale = ours + " extra";
  for (const std::string& mention : mentions) {
    SCOPED_TRACE(mention);
    json root = json::parse(setup_settings);
    json& stop = root["hooks"]["Stop"];
    ASSERT_EQ(stop.size(), 1u);
    stop[0]["hooks"][0]["command"] = stale;
    const json users = {{"hooks", json::array({{{"type", "command"}, {"command", mention}}})}};
    stop.push_back(users);
    write_file(claude, root.dump(2));

    const std::vector<json> checks = global_hooks_checks(editors);
    ASSERT_EQ(checks.size(), 3u);
    EXPECT_EQ(checks[0]["status"], "fail") << checks[0];
    EXPECT_EQ(
        checks[0].value("detail", ""),
        "expected exactly one current managed stop entry for event Stop; not current: " + stale);
    for (std::size_t i = 1; i < checks.size(); ++i) EXPECT_EQ(checks[i]["status"], "pass");

    // Every fix doctor prints: ours current again, the user's as it was.
    auto expected = as_setup_wrote;
    expected["Stop"].push_back(mention);
    const Outcome text = run({"doctor", "--scope", "global", "--editors", editors}, repo_);
    const std::vector<std::string> fixes = printed_fixes(text.out);
    EXPECT_FALSE(fixes.empty()) << text.out;
    std::string said;
    for (const std::string& fix : fixes) {
      const Outcome mended = run_fix(fix, repo_);
      EXPECT_EQ(mended.status, 0) << fix << "\n" << mended.out << mended.err;
      said += mended.err;
    }
    EXPECT_NE(said.find("Replaced in Stop: " + stale + "\n"), std::string::npos) << said;
    EXPECT_EQ(said.find("Removed from"), std::string::npos) << said;
    EXPECT_EQ(installed(), expected);
    EXPECT_EQ(global_hooks_checks(editors).at(0).value("detail", ""),
              "27 current managed hook entries installed");

    // update-hooks leaves the file as it is, byte for byte.
    const std::string mended_text = read_file(claude);
    const Outcome updated = run_fix("update-hooks --scope global --editors " + editors, repo_);
    EXPECT_EQ(updated.status, 0) << updated.out << updated.err;
    EXPECT_NE(updated.err.find("Hooks unchanged for Claude Code"), std::string::npos)
        << updated.err;
    EXPECT_EQ(read_file(claude), mended_text);

    // uninstall takes ours out, the user's entry stays; a wrapper goes
    // whole, saying what the user had added to it.
    const fs::path wrapper = folders[1] / "PreToolUse";
    const std::string wrapper_text = read_file(wrapper);
    const std::size_t exec = wrapper_text.find("\nexec ");
    ASSERT_NE(exec, std::string::npos) << wrapper_text;
    const std::string added = "echo " + marker + " >> \"$HOME/mention.log\"";
    write_file(wrapper,
               wrapper_text.substr(0, exec + 1) + added + "\n" + wrapper_text.substr(exec + 1),
               0755);
    const Outcome removed = run({"uninstall", "--scope", "global", "--editors", editors}, repo_);
    EXPECT_EQ(removed.status, 0) << removed.out << removed.err;
    EXPECT_NE(removed.err.find("    Removed " + wrapper.string() +
                               ", with lines not ours:\n      " + added + "\n"),
              std::string::npos)
        << removed.err;
    EXPECT_FALSE(fs::exists(wrapper));
    ASSERT_TRUE(fs::exists(claude));
    root = json::parse(read_file(claude));
    EXPECT_EQ(root["hooks"], json({{"Stop", json::array({users})}})) << root.dump(2);
    EXPECT_EQ(root["hooks"]["Stop"][0]["hooks"][0]["command"].get<std::string>(), mention);

    root["hooks"].erase("Stop");
    write_file(claude, root.dump(2));
    const Outcome again = run_fix("update-hooks --scope global --editors " + editors, repo_);
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    ASSERT_EQ(installed(), as_setup_wrote);
  }
}

// A line that holds our command beside the user's, in every list and
// compound form: doctor's fix, update-hooks and uninstall leave each byte
// for byte and say so, and /bin/sh runs the user's step from it after
// each as before. Ours runs as a stand-in, so that only the words are run.
TEST_F(DoctorAfterSetup, AUsersCommandsBesideOursAreNeverLost) {
  set_up("claude");
  const fs::path claude = claude_settings();
  const fs::path log = work.path() / "ran";
  const fs::path stand = work.path() / "stand" / "quorvelantrix-mcp";
  write_file(bin() / "user-step", "#!/bin/sh\necho \"user $*\" >> '" + log.string() + "'\n", 0755);
  write_file(stand, "#!/bin/sh\necho \"ours $*\" >> '" + log.string() + "'\n", 0755);
  for (const char* shell : {"zsh", "ksh"}) {
    write_file(bin() / shell, "#!/bin/sh\nexec /bin/sh \"$@\"\n", 0755);
  }
  const std::string ours =
      "\"" + managed().string() + "\" hook stop --quorvelantrix-managed-hook=v1";
  std::vector<std::string> forms;
  for (const char* op : {";", "&&", "||", "|"}) {
    forms.push_back(std::string("U ") + op + " O");
    forms.push_back(std::string("O ") + op + " U; U");
  }
  for (const char* around : {"{ X; }", "( X )", "sh -c 'X'", "bash -c 'X'", "zsh -c 'X'",
                             "ksh -c 'X'", "nohup sh -c 'X'", "env A=1 sh -c 'X'"}) {
    std::string form = around;
    form.replace(form.find('X'), 1, "U; O");
    forms.push_back(form);
  }
  for (const char* form :
       {"f() { O; }; U", "if false; then O; fi; U", "U & wait; O", "while U; do O; break; done",
        "case x in x) O; U;; esac", "env A=1 U && exec O", "O && ./user-notify.sh; U",
        "O || true; U", "cd / && O; U", "echo x | O; U", "true && O; U"}) {
    forms.emplace_back(form);
  }
  write_file(repo_ / "user-notify.sh", "#!/bin/sh\n", 0755);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < forms.size(); ++i) {
    std::string line;
    for (char c : forms[i]) {
      line += c == 'O' ? ours : c == 'U' ? "user-step " + std::to_string(i) : std::string(1, c);
    }
    lines.push_back(line);
  }
  json root = json::parse(read_file(claude));
  for (const std::string& line : lines) {
    root["hooks"]["Stop"].push_back({{"hooks", {{{"type", "command"}, {"command", line}}}}});
  }
  write_file(claude, root.dump(2));
  const auto stop_commands = [&] {
    std::vector<std::string> out;
    const json now = json::parse(read_file(claude));
    for (const json& group : now["hooks"]["Stop"]) {
      for (const json& entry : group["hooks"]) out.push_back(entry["command"]);
    }
    return out;
  };
  // Each line, ours the stand-in, as the agent's shell runs it.
  const auto user_steps_run = [&](const std::string& after) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::string line = lines[i];
      for (std::size_t at = line.find(managed().string()); at != std::string::npos;
           at = line.find(managed().string(), at + 1)) {
        line.replace(at, managed().string().size(), stand.string());
      }
      fs::remove(log);
      const Outcome shell =
          server::testing::run_program("/bin/sh", {"-c", line}, env, "", repo_.string());
      const std::string ran = fs::exists(log) ? read_file(log) : "";
      EXPECT_NE(ran.find("user " + std::to_string(i) + "\n"), std::string::npos)
          << after << ": " << lines[i] << "\n"
          << ran << shell.err;
    }
  };
  const auto all_kept = [&](const std::string& after) {
    const std::vector<std::string> now = stop_commands();
    for (const std::string& line : lines) {
      EXPECT_EQ(std::count(now.begin(), now.end(), line), 1) << after << ": " << line;
    }
    user_steps_run(after);
  };
  user_steps_run("as written");

  // Lines of the user's run ours many times over: no command of ours may
  // choose which keeps it, so the fix says what to change by hand first.
  const json check = hooks_check("claude");
  const std::string fix = check.value("fix", "");
  EXPECT_TRUE(fix.starts_with("by hand in " + claude.string() + ": Stop runs `" + ours + "` from "))
      << fix;
  const std::string then =
      "; then run quorvelantrix-mcp update-hooks --scope global --editors claude";
  EXPECT_TRUE(
      fix.ends_with("take it out of all of them but one, keeping the user's commands" + then))
      << fix;
  const Outcome mended = run_fix(then.substr(std::string("; then run ").size()), repo_);
  EXPECT_EQ(mended.status, 0) << mended.out << mended.err;
  all_kept("doctor's fix");
  // What runs none of ours is left, and said; the rest stands for ours.
  EXPECT_NE(mended.err.find("    Left in Stop: " + lines[forms.size() - 10] +
                            " (the line runs the user's false too, which is never removed)\n"),
            std::string::npos)
      << mended.err;

  const Outcome updated = run_fix("update-hooks --scope global --editors claude", repo_);
  EXPECT_EQ(updated.status, 0) << updated.err;
  all_kept("update-hooks");

  // uninstall takes ours out of each line where it is one of the line's
  // own commands, and leaves whole, and says so, each where it is inside
  // another; the user's steps run from every line as before.
  const Outcome removed = run({"uninstall", "--scope", "global", "--editors", "claude"}, repo_);
  EXPECT_EQ(removed.status, 0) << removed.out << removed.err;
  ASSERT_TRUE(fs::exists(claude));
  const std::string where = "Stop (" + claude.string() + "): ";
  const std::vector<std::string> now = stop_commands();
  EXPECT_EQ(now.size(), lines.size());
  std::size_t rewritten = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const std::string took = "    Took ours out of " + where + lines[i] + "; left: ";
    const std::size_t at = removed.err.find(took);
    if (at == std::string::npos) {
      EXPECT_NE(removed.err.find("    Left in " + where + lines[i] + " ("), std::string::npos)
          << removed.err;
      EXPECT_EQ(std::count(now.begin(), now.end(), lines[i]), 1);
      continue;
    }
    ++rewritten;
    const std::size_t from = at + took.size();
    const std::string rest = removed.err.substr(from, removed.err.find('\n', from) - from);
    EXPECT_EQ(std::count(now.begin(), now.end(), rest), 1) << rest;
    EXPECT_EQ(rest.find(managed().string()), std::string::npos) << rest;
    lines[i] = rest;
  }
  // ";", "&&" and "||" on either side of ours, the six lines whose lists
  // hold ours as a command of their own, and the four shells' strings.
  EXPECT_EQ(rewritten, 16u) << removed.err;
  user_steps_run("uninstall");
}

// A line doctor cannot judge is mended by update-hooks only where it is
// ours alone; where it holds the user's commands too, update-hooks leaves
// it, so doctor's fix is to take ours out of it by hand first, after which
// update-hooks writes the current entry and doctor passes.
TEST_F(DoctorAfterSetup, AWarningNamesNoFixThatChangesNothing) {
  set_up("claude");
  const fs::path claude = claude_settings();
  const std::string ours =
      "\"" + managed().string() + "\" hook stop --quorvelantrix-managed-hook=v1";
  const std::string update = "quorvelantrix-mcp update-hooks --scope global --editors claude";
  const json setup_wrote = json::parse(read_file(claude));
  struct Form {
    std::string line;
    // What is left of it once ours is taken out; empty: the entry goes.
    std::string users;
  };
  std::vector<Form> forms;
  for (const std::string& before : {"cd /tmp", "cd \"$HOME\"", "set -e", "test -d /tmp"}) {
    for (const char* op : {" && ", "; "}) {
      if (before.starts_with("test") && std::string(op) == "; ") continue;
      forms.push_back({before + op + ours, before});
    }
  }
  forms.push_back({"echo mine; " + ours + " </dev/null", "echo mine"});
  forms.push_back({"echo mine; " + ours + " &", "echo mine"});
  forms.push_back({"printf '{}' | " + ours, ""});
  forms.push_back({"if true; then " + ours + "; fi", ""});
  forms.push_back({"\"$QX\" hook stop --quorvelantrix-managed-hook=v1; echo mine", "echo mine"});
  const auto put_stop = [&](const std::optional<std::string>& line) {
    json root = setup_wrote;
    if (line) {
      root["hooks"]["Stop"][0]["hooks"][0]["command"] = *line;
    } else {
      root["hooks"].erase("Stop");
    }
    write_file(claude, root.dump(2));
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.line);
    put_stop(form.line);
    const json check = hooks_check("claude");
    EXPECT_EQ(check["status"], "warn") << check;
    const std::string fix = check.value("fix", "");
    EXPECT_EQ(fix, "by hand in " + claude.string() + ": take our command out of the entry `" +
                       form.line +
                       "`, keeping the user's commands, which update-hooks leaves as they are; "
                       "then run " +
                       update);
    // update-hooks alone changes nothing of it.
    const std::string written = read_file(claude);
    ASSERT_EQ(run_fix(update, repo_).status, 0);
    EXPECT_EQ(read_file(claude), written);
    EXPECT_EQ(hooks_check("claude"), check);
    // Done by hand, the fix's command mends the rest.
    if (form.users.empty()) {
      put_stop(std::nullopt);
    } else {
      put_stop(form.users);
    }
    ASSERT_EQ(run_fix(update, repo_).status, 0);
    EXPECT_EQ(hooks_check("claude")["status"], "pass") << hooks_check("claude");
  }

  // A script of the user's the entry runs: ours comes out of its line.
  const fs::path script = home.path() / "bin" / "myhook";
  write_file(script, "#!/bin/sh\necho stopping >/dev/null\ncd /tmp && exec " + ours + "\n", 0755);
  put_stop("\"$HOME/bin/myhook\"");
  const json check = hooks_check("claude");
  EXPECT_EQ(check["status"], "warn") << check;
  EXPECT_EQ(check.value("fix", ""),
            "by hand in " + script.string() + ": take our command out of its line 3 `cd /tmp && "
            "exec " + ours + "`, keeping the user's commands, which update-hooks leaves as they "
            "are; then run " + update);
  write_file(script, "#!/bin/sh\necho stopping >/dev/null\ncd /tmp\n", 0755);
  ASSERT_EQ(run_fix(update, repo_).status, 0);
  EXPECT_EQ(hooks_check("claude")["status"], "pass") << hooks_check("claude");

  // Ours alone that only warns is update-hooks' to rewrite, and that mends it.
  for (const std::string& line : {ours + " </dev/null", ours + " &"}) {
    SCOPED_TRACE(line);
    put_stop(line);
    const json check = hooks_check("claude");
    if (check["status"] == "pass") continue;
    EXPECT_EQ(check["fix"], update) << check;
    ASSERT_EQ(run_fix(update, repo_).status, 0);
    EXPECT_EQ(hooks_check("claude")["status"], "pass");
  }
}

// A line of a shell that does not read its words as sh does, beside our
// own current entry: doctor cannot tell what it runs, so it warns, saying
// why, as update-hooks says it cannot judge it; it never counts as ours.
TEST_F(DoctorAfterSetup, AnotherShellsLineBesideOursIsOneDoctorCannotJudge) {
  set_up("claude");
  const fs::path claude = claude_settings();
  const std::string ours =
      "\"" + managed().string() + "\" hook stop --quorvelantrix-managed-hook=v1";
  const json installed = json::parse(read_file(claude));
  struct Case {
    std::string line;
    std::string shell;
  };
  const std::vector<Case> cases = {
      {"fish -c '" + ours + "; and ./user-step.sh'", "fish"},
      {"fish -c '" + ours + "'", "fish"},
      {"/usr/bin/fish -c '" + ours + "; or true'", "fish"},
      {"csh -c '" + ours + "'", "csh"},
      {"tcsh -c '" + ours + " && ./user-step.sh'", "tcsh"},
      {"pwsh -Command '" + ours + "'", "pwsh"},
      {"nu -c '" + ours + "'", "nu"},
      {"env A=1 fish -c '" + ours + "'", "fish"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    json root = installed;
    root["hooks"]["Stop"].push_back({{"hooks", {{{"type", "command"}, {"command", c.line}}}}});
    write_file(claude, root.dump(2));
    const std::string why =
        c.shell + " reads its words otherwise than sh, so doctor cannot tell what it runs";
    const json check = hooks_check("claude");
    EXPECT_EQ(check["status"], "warn") << check;
    EXPECT_NE(check.value("detail", "").find(why), std::string::npos) << check;
    EXPECT_NE(check.value("detail", "").find(c.line), std::string::npos) << check;
    const Outcome text = run({"doctor", "--scope", "global", "--editors", "claude"}, repo_);
    EXPECT_NE(text.out.find(why), std::string::npos) << text.out;
    // update-hooks says the same of it, and leaves it as it is.
    const Outcome updated = run({"update-hooks", "--scope", "global", "--editors", "claude"},
                                repo_);
    EXPECT_EQ(updated.status, 0) << updated.err;
    EXPECT_NE(updated.err.find("cannot judge: " + why), std::string::npos) << updated.err;
    EXPECT_EQ(json::parse(read_file(claude)), root);
  }
}

// A Stop entry that runs a script of the user's, whose last line execs
// our hook: doctor counts ours in it, as it does in a wrapper, and neither
// its fix nor uninstall adds, rewrites or removes anything of it.
TEST_F(DoctorAfterSetup, AUsersScriptThatRunsOurHookIsCountedAsOurs) {
  set_up("claude");
  const fs::path claude = claude_settings();
  const fs::path script = home.path() / "bin" / "myhook";
  const std::string ours =
      "\"" + managed().string() + "\" hook stop --quorvelantrix-managed-hook=v1";
  write_file(script, "#!/bin/sh\necho stopping >/dev/null\nexec " + ours + "\n", 0755);
  json root = json::parse(read_file(claude));
  ASSERT_EQ(root["hooks"]["Stop"].size(), 1u);
  root["hooks"]["Stop"][0]["hooks"][0]["command"] = "\"$HOME/bin/myhook\"";
  write_file(claude, root.dump(2));
  const std::string written = read_file(claude);

  const json check = hooks_check("claude");
  EXPECT_EQ(check["status"], "pass") << check;
  EXPECT_EQ(check.value("detail", ""), "27 current managed hook entries installed");
  const Outcome updated = run_fix("update-hooks --scope global --editors claude", repo_);
  EXPECT_EQ(updated.status, 0) << updated.err;
  EXPECT_EQ(read_file(claude), written);

  // dash reads bash's `exec -a` otherwise: doctor says the line fails.
  root["hooks"]["Stop"][0]["hooks"][0]["command"] = "exec -a qx " + ours;
  write_file(claude, root.dump(2));
  const Outcome shell = server::testing::run_program(
      "/bin/sh", {"-c", "exec -a qx \"" + managed().string() + "\" --version"}, env, "",
      repo_.string());
  EXPECT_EQ(shell.status, 127) << shell.err;
  const json failing = hooks_check("claude");
  EXPECT_EQ(failing.value("detail", ""),
            "1 of 27 managed hook commands cannot run (stop for Stop): the line fails where the "
            "agent's shell (sh) runs it: its exec takes no options, so it runs a program named -a "
            "(status 127); only bash reads it as written");
  EXPECT_EQ(run_fix(failing.value("fix", ""), repo_).status, 0);
  EXPECT_EQ(hooks_check("claude")["status"], "pass");

  root["hooks"]["Stop"][0]["hooks"][0]["command"] = "\"$HOME/bin/myhook\"";
  write_file(claude, root.dump(2));
  const Outcome removed = run({"uninstall", "--scope", "global", "--editors", "claude"}, repo_);
  EXPECT_EQ(removed.status, 0) << removed.err;
  ASSERT_TRUE(fs::exists(claude));
  const json left = json::parse(read_file(claude));
  EXPECT_EQ(left["hooks"], json({{"Stop", root["hooks"]["Stop"]}})) << left.dump(2);
  EXPECT_NE(
      removed.err.find("    Left in Stop (" + claude.string() +
                       "): \"$HOME/bin/myhook\" (it runs " + script.string() +
                       ", a script of the user's, whose line 3 runs ours: exec " + ours + ")\n"),
      std::string::npos)
      << removed.err;
}

// A global hook runs in whatever folder the agent is started in, so a
// relative program fails from every folder doctor runs in, even the one
// where the shell would find it, and the fix doctor gives mends it; the
// checkout's git hooks run from its top, and are judged from there.
TEST_F(DoctorAfterSetup, AGlobalHookIsJudgedForEveryFolderItRunsIn) {
  set_up("claude");
  const fs::path claude = home.path() / ".claude" / "settings.json";
  const fs::path git = repo_ / ".git" / "hooks";
  const std::string relative = ".quorvelantrix/bin/quorvelantrix-mcp";
  const std::string kept = "\"" + managed().string() + "\"";
  const auto make_relative = [&] {
    std::string text = read_file(claude);
    const std::string from = "\\\"" + managed().string() + "\\\"";
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from)) {
      text.replace(at, from.size(), relative);
    }
    write_file(claude, text);
  };
  // The checkout holds the git hooks' relative program.
  fs::create_directories(repo_ / ".quorvelantrix" / "bin");
  fs::create_symlink(QX_EXECUTABLE, repo_ / relative);
  for (const char* name : {"post-commit", "pre-push", "post-checkout", "post-merge"}) {
    std::string script = read_file(git / name);
    const std::size_t at = script.find(kept + " hook ");
    ASSERT_NE(at, std::string::npos) << script;
    script.replace(at, kept.size(), relative);
    write_file(git / name, script, 0755);
  }
  const std::string tmp = fs::temp_directory_path().string();
  for (const fs::path& cwd : {home.path(), repo_, fs::path(tmp)}) {
    SCOPED_TRACE(cwd.string());
    make_relative();
    // Where the agent is started decides what its shell finds.
    const Outcome shell = server::testing::run_program("/bin/sh", {"-c", relative + " --version"},
                                                       env, "", cwd.string());
    EXPECT_EQ(shell.status, fs::exists(cwd / relative) ? 0 : 127) << shell.err;
    const json r = report({"--editors", "claude", "--scope", "global"}, cwd);
    json hooks;
    for (const json& check : r["editors"][0]["checks"]) {
      if (check["surface"] == "hooks") hooks = check;
    }
    EXPECT_EQ(hooks["status"], "fail") << hooks;
    EXPECT_EQ(hooks.value("detail", ""),
              "27 of 27 managed hook commands cannot run (config-change for ConfigChange first): "
              "local binary is a relative path, taken from whatever folder the agent starts in: " +
                  relative);
    const std::string fix = hooks.value("fix", "");
    EXPECT_EQ(fix, "quorvelantrix-mcp update-hooks --scope global --editors claude");
    const Outcome mended = run_fix(fix, cwd);
    EXPECT_EQ(mended.status, 0) << mended.out << mended.err;
    const json after = report({"--editors", "claude", "--scope", "global"}, cwd);
    for (const json& check : after["editors"][0]["checks"]) {
      if (check["surface"] == "hooks") EXPECT_EQ(check["status"], "pass") << check;
    }
  }
  EXPECT_EQ(report({"--editors", "claude"}, repo_)["git_hooks"]["status"], "pass");
  fs::remove(repo_ / relative);
  const json gone = report({"--editors", "claude"}, repo_)["git_hooks"];
  EXPECT_EQ(gone.value("detail", ""),
            "4 of 4 managed git hooks cannot run (post-commit first): local binary not found: " +
                relative);
}

// In the checkout setup linked, doctor checks the four git hooks setup put
// there the same way: each present, run by git, and able to start its
// program; each fault fails with the command that rewrites them.
TEST_F(DoctorAfterSetup, TheLinkedCheckoutsGitHooksArePresentAndTheirProgramRuns) {
  set_up("claude");
  const fs::path hooks = repo_ / ".git" / "hooks";
  const std::string kept = managed().string();
  const std::string gone = (work.path() / "gone" / "quorvelantrix-mcp").string();
  const auto git_hooks = [&](const fs::path& cwd) {
    return report({"--editors", "claude"}, cwd).value("git_hooks", json());
  };
  EXPECT_EQ(git_hooks(repo_), json({{"surface", "git_hooks"},
                                    {"status", "pass"},
                                    {"detail", "4 managed git hooks installed"},
                                    {"path", hooks.string()}}));
  // Outside the checkout there is none to check.
  EXPECT_TRUE(git_hooks(home.path()).is_null());

  const auto in_every_hook = [&](const std::string& from, const std::string& to) {
    for (const char* name : {"post-commit", "pre-push", "post-checkout", "post-merge"}) {
      std::string text = read_file(hooks / name);
      const std::size_t at = text.find(from);
      ASSERT_NE(at, std::string::npos) << text;
      text.replace(at, from.size(), to);
      write_file(hooks / name, text, 0755);
    }
  };
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string detail;
    bool follows = false;
    std::string status = "fail";
  };
  const auto through_eval = [&] {
    for (const char* name : {"post-commit", "pre-push", "post-checkout", "post-merge"}) {
      std::string text = read_file(hooks / name);
      const std::string command = "\"" + kept + "\" hook git-" + name + " \"$@\"";
      const std::size_t at = text.find(command);
      ASSERT_NE(at, std::string::npos) << text;
      text.replace(at, command.size(), "eval '" + command + "'");
      write_file(hooks / name, text, 0755);
    }
  };
  const Case cases[] = {
      {"a hook removed", [&] { fs::remove(hooks / "post-merge"); },
       "managed git hook post-merge is missing"},
      {"a hook git does not run",
       [&] { fs::permissions(hooks / "pre-push", fs::perms::owner_read | fs::perms::owner_write); },
       "git hook pre-push is not executable, so git does not run it"},
      {"a hook without the block",
       [&] { write_file(hooks / "post-checkout", "#!/bin/sh\n", 0755); },
       "git hook post-checkout has no current Quorvelantrix block"},
      {"every hook naming a removed program", [&] { in_every_hook(kept, gone); },
       "4 of 4 managed git hooks cannot run (post-commit first): local binary not found: " + gone},
      {"the program a relative path the checkout lacks",
       [&] { in_every_hook(kept, "gone/quorvelantrix-mcp"); },
       "4 of 4 managed git hooks cannot run (post-commit first): local binary not found: "
       "gone/quorvelantrix-mcp"},
      {"the managed copy removed", [&] { ASSERT_TRUE(fs::remove(managed())); },
       "4 of 4 managed git hooks cannot run (post-commit first): local binary not found: " + kept,
       true},
      // Only the shell reads what eval runs: a warning, not a failure.
      {"every hook's command a string eval runs", through_eval,
       "4 of 4 managed git hooks cannot be judged (post-commit first): the shell comes to it "
       "through what doctor does not read, so doctor cannot tell what runs",
       false, "warn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const json broken = git_hooks(repo_);
    EXPECT_EQ(broken["status"], c.status) << broken;
    EXPECT_EQ(broken["detail"], c.detail);
    EXPECT_EQ(broken.value("fix", ""), "quorvelantrix-mcp git-hooks");
    EXPECT_EQ(broken.contains("follows_from"), c.follows) << broken;
    const Outcome text = run({"doctor", "--editors", "claude"}, repo_);
    EXPECT_EQ(text.status, c.status == "fail" ? 1 : 0);
    if (!c.follows) {
      EXPECT_NE(text.out.find(std::string(c.status == "fail" ? "\u2717" : "\u26a0") +
                              " git hooks     " + c.detail + "  " + hooks.string() +
                              "\n    \u2192 quorvelantrix-mcp git-hooks\n"),
                std::string::npos)
          << text.out;
    }
    const std::string fix =
        c.follows ? report({"--editors", "claude"}, repo_)["executable"].value("fix", "")
                  : "quorvelantrix-mcp git-hooks";
    if (c.follows) {
      // The managed copy back in place, the hooks start it again.
      EXPECT_EQ(fix, "quorvelantrix-mcp update-hooks --scope global --editors claude");
    }
    const Outcome mended = run_fix(fix, repo_);
    EXPECT_EQ(mended.status, 0) << mended.out << mended.err;
    EXPECT_EQ(git_hooks(repo_)["status"], "pass") << git_hooks(repo_);
  }
}

// Setup's copy of the executable moved away, with the local transport:
// every entry and hook that starts it fails, and doctor says why once,
// first, with the one command that copies it back; that command alone
// mends them all.
TEST_F(DoctorAfterSetup, TheMissingManagedExecutableIsOneCauseSaidOnce) {
  env["QUORVELANTRIX_SETUP_TRANSPORT"] = "local";
  env["QUORVELANTRIX_ALLOW_LOCAL_MCP"] = "1";
  set_up("claude,codex,opencode,cursor");
  // In the order setup recorded them.
  const std::string editors = "claude,codex,cursor,opencode";
  ASSERT_EQ(report({}, repo_).value("fail", -1), 0) << report({}, repo_).dump(2);
  fs::rename(managed(), work.path() / "moved-away");

  const json broken = report({}, repo_);
  const std::string fix = "quorvelantrix-mcp update-hooks --scope global --editors " + editors;
  EXPECT_EQ(broken.value("executable", json()),
            json({{"surface", "executable"},
                  {"status", "fail"},
                  {"detail", "the managed executable that entries and hooks start is missing"},
                  {"path", managed().string()},
                  {"fix", fix}}));
  // Each check keeps its own line in the JSON, marked as explained.
  std::size_t explained = 0;
  for (const json& editor : broken["editors"]) {
    for (const json& check : editor["checks"]) {
      if (check["status"] != "fail") continue;
      EXPECT_EQ(check.value("follows_from", ""), "executable") << check;
      EXPECT_NE(check.value("detail", "").find("local binary not found: " + managed().string()),
                std::string::npos)
          << check;
      EXPECT_TRUE(check.contains("fix")) << check;
      ++explained;
    }
  }
  EXPECT_GE(explained, 6u) << broken.dump(2);
  EXPECT_EQ(broken.value("git_hooks", json()).value("follows_from", ""), "executable");

  // The text says the cause and its command once; every repair it offers
  // is that command.
  const Outcome text = run({"doctor"}, repo_);
  EXPECT_EQ(text.status, 1);
  std::set<std::string> fixes;
  std::istringstream lines(text.out);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find("\u2192 quorvelantrix-mcp ");
    if (at == std::string::npos || line.find("--support") != std::string::npos) continue;
    std::string offered = line.substr(at + std::string("\u2192 ").size());
    if (const std::size_t cut = offered.find(';'); cut != std::string::npos) offered.resize(cut);
    fixes.insert(offered);
  }
  // The last one is the activation path's own step for the checkout.
  fixes.erase("quorvelantrix-mcp doctor --repair --scope global --editors " + editors);
  EXPECT_EQ(fixes, std::set<std::string>{fix}) << text.out;
  EXPECT_EQ(text.out.find("    \u2192 " + fix + "\n"), text.out.rfind("    \u2192 " + fix + "\n"))
      << text.out;
  EXPECT_EQ(text.out.find("local binary not found"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("\u2717 executable    the managed executable that entries and hooks "
                          "start is missing"),
            std::string::npos)
      << text.out;

  const Outcome mended = run_fix(fix, repo_);
  EXPECT_EQ(mended.status, 0) << mended.out << mended.err;
  const json after = report({}, repo_);
  EXPECT_EQ(after.value("fail", -1), 0) << after.dump(2);
  EXPECT_FALSE(after.contains("executable"));
}

// What doctor names as the command update-configs writes now is what
// update-configs then writes, for the entries whose command it compares.
TEST_F(DoctorAfterSetup, TheCommandUpdateConfigsWritesNowIsTheOneItWrites) {
  env["QUORVELANTRIX_SETUP_TRANSPORT"] = "local";
  env["QUORVELANTRIX_ALLOW_LOCAL_MCP"] = "1";
  set_up("codex,opencode");
  const fs::path codex = home.path() / ".codex" / "config.toml";
  const fs::path opencode = home.path() / ".config" / "opencode" / "opencode.json";
  const auto codex_command = [&] {
    const std::string text = read_file(codex);
    const std::string key = "\ncommand = \"";
    const std::size_t at = text.find(key);
    EXPECT_NE(at, std::string::npos) << text;
    if (at == std::string::npos) return std::string();
    const std::size_t start = at + key.size();
    return text.substr(start, text.find('"', start) - start);
  };
  // OpenCode's command is the whole array, as doctor names it.
  const auto opencode_command = [&] {
    const json root = json::parse(read_file(opencode), nullptr, false);
    return root["mcp"]["quorvelantrix"]["command"].dump();
  };
  // An executable that runs but is not setup's copy, while that copy is
  // away: the state in which the running executable differs from it.
  const std::string other = QX_EXECUTABLE;
  fs::rename(managed(), work.path() / "moved-away");
  {
    std::string text = read_file(codex);
    text.replace(text.find(managed().string()), managed().string().size(), other);
    write_file(codex, text);
    json root = json::parse(read_file(opencode));
    root["mcp"]["quorvelantrix"]["command"][0] = other;
    write_file(opencode, root.dump(2));
  }
  struct Case {
    std::string editor;
    std::function<std::string()> written;
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"codex", codex_command, other, managed().string()},
      {"opencode", opencode_command, json::array({other}).dump(),
       json::array({managed().string()}).dump()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.editor);
    ASSERT_EQ(c.written(), c.before);
    const json r = report({"--scope", "global", "--editors", c.editor}, repo_);
    json check;
    for (const json& one : r["editors"][0]["checks"]) {
      if (one["surface"] == "mcp_global") check = one;
    }
    const std::string detail = check.value("detail", "");
    const std::string lead = "command differs from what update-configs writes now (";
    ASSERT_TRUE(detail.starts_with(lead) && detail.ends_with(")")) << check;
    const std::string named = detail.substr(lead.size(), detail.size() - lead.size() - 1);
    EXPECT_EQ(named, c.after);
    const Outcome mended = run_fix(check.value("fix", ""), repo_);
    ASSERT_EQ(mended.status, 0) << mended.out << mended.err;
    EXPECT_EQ(c.written(), named);
  }
}

// Right after setup linked the checkout, doctor checks the project's files
// there and nowhere else: from any other folder it says so in one line,
// judges the editors by what they read from the user's files, and offers
// no fix that writes into that folder.
TEST_F(DoctorAfterSetup, ProjectFilesAreCheckedOnlyInTheCheckoutSetupLinked) {
  set_up("claude,codex,opencode");
  const auto lines_with = [](const std::string& text, const std::string& part) {
    std::vector<std::string> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.find(part) != std::string::npos) out.push_back(line);
    }
    return out;
  };

  const Outcome linked = run({"doctor"}, repo_);
  EXPECT_EQ(linked.status, 0) << linked.out;
  EXPECT_EQ(lines_with(linked.out, "\u2713 rules project").size(), 3u) << linked.out;
  EXPECT_TRUE(lines_with(linked.out, "project scope").empty()) << linked.out;
  EXPECT_FALSE(report({}, repo_).contains("project_scope"));

  const fs::path elsewhere = work.path() / "elsewhere";
  fs::create_directories(elsewhere);
  struct Case {
    std::string name;
    fs::path folder;
  };
  const Case cases[] = {
      {"the home folder", home.path()},
      {"another folder", elsewhere},
      {"a folder inside the checkout", repo_ / "src"},
  };
  const std::string skipped =
      "not a checkout setup linked, so no project file is checked; to check a project, run doctor "
      "in its checkout";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = run({"doctor"}, c.folder);
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(
        lines_with(o.out, "project scope"),
        std::vector<std::string>{"\u00b7 project scope " + skipped + "  " + c.folder.string()})
        << o.out;
    for (const char* absent : {"rules project", "mcp project", "not healthy enough"}) {
      EXPECT_TRUE(lines_with(o.out, absent).empty()) << absent << "\n" << o.out;
    }
    const json r = report({}, c.folder);
    EXPECT_EQ(r.value("project_scope", json()), json({{"surface", "project_scope"},
                                                      {"status", "skipped"},
                                                      {"detail", skipped},
                                                      {"path", c.folder.string()}}));
    for (const json& editor : r["editors"]) {
      for (const json& check : editor["checks"]) {
        EXPECT_NE(check["surface"], "rules_project") << check;
        EXPECT_NE(check["surface"], "mcp_project") << check;
      }
    }
  }

  // Broken in the user's own files, the editors fail there, and every fix
  // offered, run where doctor was, leaves that folder as it was.
  fs::remove(home.path() / ".claude" / "CLAUDE.md");
  write_file(home.path() / ".quorvelantrix" / "harness-readiness.json", "{ not json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = entries_below(c.folder);
    const Outcome o = run({"doctor"}, c.folder);
    EXPECT_EQ(o.status, 1) << o.out;
    const auto fixes = lines_with(o.out, "\u2192 quorvelantrix-mcp ");
    EXPECT_FALSE(fixes.empty()) << o.out;
    for (const std::string& line : fixes) {
      const std::string fix = line.substr(line.find("quorvelantrix-mcp "));
      EXPECT_EQ(fix.find("--scope project"), std::string::npos) << fix;
      EXPECT_EQ(fix.find("--scope all"), std::string::npos) << fix;
      run_fix(fix.substr(0, fix.find(';')), c.folder);
    }
    const json support = json::parse(run({"doctor", "--support"}, c.folder).out, nullptr, false);
    ASSERT_TRUE(support.contains("editors")) << support;
    for (const json& editor : support["editors"]) {
      EXPECT_EQ(editor.value("repair_command", ""),
                "quorvelantrix-mcp doctor --repair --scope global --editors " +
                    editor.value("editor", ""));
    }
    if (c.folder == home.path()) {
      for (const char* file : {"CLAUDE.md", "AGENTS.md", ".mcp.json", "opencode.json"}) {
        EXPECT_FALSE(fs::exists(home.path() / file)) << file;
      }
    } else {
      EXPECT_EQ(entries_below(c.folder), before);
    }
  }
}

// A repair changes only what its checks judged. In a clone setup never
// linked the project files go unchecked, so a repair at project or all
// scope writes nothing into the checkout and says so, while the user's
// files it did judge are still mended. In the linked checkout it puts a
// removed project file back as setup wrote it.
TEST_F(DoctorAfterSetup, RepairWritesProjectFilesOnlyInTheCheckoutSetupLinked) {
  set_up("claude,codex,opencode");
  const fs::path upstream = checkout("tools", true);
  qx::testing::run_git(upstream, work.path(), {"add", "."});
  qx::testing::run_git(upstream, work.path(), {"commit", "-q", "-m", "init"});
  // A fresh clone for each run, so what one run left cannot hide another's.
  int clones = 0;
  const auto fresh_clone = [&] {
    const fs::path clone = work.path() / ("tools-clone-" + std::to_string(++clones));
    qx::testing::run_git(work.path(), work.path(),
                         {"clone", "-q", upstream.string(), clone.string()});
    return clone;
  };
  // Every file the work tree gained, ignored ones included.
  const auto status = [&](const fs::path& clone) {
    return qx::testing::run_git(clone, work.path(), {"status", "--porcelain", "--ignored"});
  };
  const fs::path user_rules = home.path() / ".claude" / "CLAUDE.md";
  const std::string user_rules_text = read_file(user_rules);

  struct Case {
    std::vector<std::string> args;
    // Whether the user's rules, removed first, are judged and put back.
    bool mends_user_rules;
  };
  const Case cases[] = {
      {{"--scope", "project"}, false},
      {{"--scope", "project", "--dry-run"}, false},
      {{"--scope", "all"}, true},
      {{"--scope", "all", "--dry-run"}, false},
  };
  const std::string not_linked =
      "\u00b7 project scope not a checkout setup linked, so no project file is checked";
  const std::string none_written =
      "\u00b7 No project file was written: the project scope is not a checkout setup linked.\n";
  for (const Case& c : cases) {
    std::vector<std::string> args = {"doctor", "--repair"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string named;
    for (const std::string& arg : args) named += arg + " ";
    SCOPED_TRACE(named);
    const fs::path clone = fresh_clone();
    ASSERT_EQ(status(clone), "");
    fs::remove(user_rules);
    const Outcome o = run(args, clone);
    EXPECT_NE(o.status, 2) << o.out << o.err;
    EXPECT_NE(o.out.find(not_linked), std::string::npos) << o.out;
    EXPECT_NE(o.out.find(none_written), std::string::npos) << o.out;
    // Not even planned: a dry run lists no file in the checkout.
    EXPECT_EQ(o.out.find(clone.string() + "/"), std::string::npos) << o.out;
    EXPECT_EQ(status(clone), "");
    for (const char* file : {".mcp.json", "CLAUDE.md", "AGENTS.md", "opencode.json"}) {
      EXPECT_FALSE(fs::exists(clone / file)) << file;
    }
    EXPECT_EQ(fs::exists(user_rules), c.mends_user_rules);
    if (c.mends_user_rules) EXPECT_EQ(read_file(user_rules), user_rules_text);
    write_file(user_rules, user_rules_text);
  }
  const json unlinked = report({"--repair", "--scope", "project"}, fresh_clone());
  EXPECT_EQ(unlinked["repair"]["operations"], json::array()) << unlinked.dump(2);
  EXPECT_EQ(unlinked.value("project_scope", json()).value("status", ""), "skipped");

  // The linked checkout: its project files removed, the same repair puts
  // them back byte for byte and leaves the checks passing.
  const std::vector<fs::path> project_files = {repo_ / ".mcp.json", repo_ / "CLAUDE.md",
                                               repo_ / "AGENTS.md"};
  std::map<fs::path, std::string> written;
  for (const fs::path& file : project_files) {
    ASSERT_TRUE(fs::exists(file)) << file;
    written[file] = read_file(file);
    fs::remove(file);
  }
  const Outcome repaired = run({"doctor", "--repair", "--scope", "project"}, repo_);
  EXPECT_EQ(repaired.status, 0) << repaired.out << repaired.err;
  EXPECT_EQ(repaired.out.find("project scope"), std::string::npos) << repaired.out;
  EXPECT_EQ(repaired.out.find("No project file was written"), std::string::npos) << repaired.out;
  for (const fs::path& file : project_files) {
    ASSERT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(read_file(file), written[file]) << file;
  }
  const json linked = report({"--scope", "project"}, repo_);
  EXPECT_FALSE(linked.contains("project_scope"));
  EXPECT_EQ(linked["fail"], 0) << linked.dump(2);
}

}  // namespace
}  // namespace qx::server::setup
