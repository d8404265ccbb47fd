// `doctor` run as the built executable after `setup --yes --project-path`
// in a home folder of its own, against the fake service: hooks whose
// program is gone, and the folder doctor is run in.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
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

  struct Case {
    std::string name;
    std::string editor;
    std::function<void()> arrange;
    std::string detail;
  };
  const std::string not_found = "): local binary not found: ";
  const std::vector<Case> cases = {
      {"claude, the managed copy removed", "claude", remove_managed,
       "27 of 27 managed hook commands cannot run (config-change for ConfigChange first" +
           not_found + kept},
      {"cursor, the managed copy removed", "cursor", remove_managed,
       "19 of 19 managed hook commands cannot run (post-tool-use for afterFileEdit first" +
           not_found + kept},
      {"windsurf, the managed copy removed", "windsurf", remove_managed,
       "8 of 8 managed hook commands cannot run (session-end for "
       "post_cascade_response_with_transcript first" +
           not_found + kept},
      {"cline, the managed copy removed", "cline", remove_managed,
       "3 of 3 managed wrapper scripts cannot run (PreToolUse first" + not_found + kept},
      {"roo, the managed copy removed", "roo", remove_managed,
       "3 of 3 managed wrapper scripts cannot run (PreToolUse first" + not_found + kept},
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
      {"claude, a bare name PATH lacks", "claude", [&] { rename(claude, bare); },
       "27 of 27 managed hook commands cannot run (config-change for ConfigChange first" +
           not_found + bare},
      {"cline, a bare name PATH lacks", "cline", [&] { rename_wrappers(cline, bare); },
       "3 of 3 managed wrapper scripts cannot run (PreToolUse first" + not_found + bare},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(hooks_check(c.editor)["status"], "pass") << hooks_check(c.editor);
    c.arrange();
    const json broken = hooks_check(c.editor);
    EXPECT_EQ(broken["status"], "fail") << broken;
    EXPECT_EQ(broken["detail"], c.detail);
    const std::string fix = "quorvelantrix-mcp update-hooks --scope global --editors " + c.editor;
    EXPECT_EQ(broken.value("fix", ""), fix);
    const Outcome text = run({"doctor", "--scope", "global", "--editors", c.editor}, repo_);
    EXPECT_EQ(text.status, 1) << text.out;
    EXPECT_NE(text.out.find("\u2717 hooks         " + c.detail), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("    \u2192 " + fix + "\n"), std::string::npos) << text.out;

    const Outcome mended = run_fix(fix, repo_);
    EXPECT_EQ(mended.status, 0) << mended.out << mended.err;
    EXPECT_EQ(hooks_check(c.editor)["status"], "pass") << hooks_check(c.editor);
  }

  // The same bare name where PATH has it runs, so it passes.
  fs::create_symlink(QX_EXECUTABLE, bin() / bare);
  rename(claude, bare);
  EXPECT_EQ(hooks_check("claude")["status"], "pass") << hooks_check("claude");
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

}  // namespace
}  // namespace qx::server::setup
