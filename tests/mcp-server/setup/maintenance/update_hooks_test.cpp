/*
 * Drives run_update_hooks with steps that record themselves, then checks which ran, in what order,
 * and what reached standard error. A test fills a RecordedSteps, whose steps() hands out lambdas
 * that append to one shared list and fail when a flag is set. The fixture's run() passes them on
 * with target sources that find no editors, and returns the outcome and the captured text as a
 * HookRun. HOME points into a temporary folder and watching is switched on, so a test steers the
 * outcome through the requested editors, the flags, a setting or a file under that home.
 */
#include "mcp-server/setup/maintenance/update_hooks.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "mcp-server/shared/dry_run.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::setup {
namespace {

using types::ClientKind;

// Both lookups succeed and find nothing, so the targets of a run come from the editors the test
// passes in and not from what the machine happens to have.
TargetSources requested_only() {
  TargetSources s;
  s.read_configured_clients = [] {
    return Result<std::optional<ConfiguredClients>, std::string>(std::nullopt);
  };
  s.detect_installed_editors = [] {
    return Result<std::vector<ClientKind>, std::string>(std::vector<ClientKind>{});
  };
  return s;
}

// Steps that record what ran and answer as told.
struct RecordedSteps {
  bool helper_fails = false;
  bool hooks_fail = false;
  bool repair_fails = false;
  std::size_t repaired = 0;
  std::vector<std::string> ran;

  // The lambdas hold `this`, so the RecordedSteps must stay alive and in place until the run that
  // uses them has returned.
  HookRefreshSteps steps() {
    HookRefreshSteps s;
    s.install_helper = [this]() -> Result<void, std::string> {
      // Logged before the flag is looked at, here and in the steps below, so a step that fails
      // still shows in `ran`.
      ran.push_back("helper");
      if (helper_fails) return err(std::string("disk full"));
      return {};
    };
    s.install_hooks = [this](Editor editor) -> Result<HookChanges, std::string> {
      ran.push_back("hooks " + std::string(editor_id(editor)));
      if (hooks_fail) return err(std::string("read-only"));
      count_change_made();  // the files it stands for were written
      return HookChanges{};
    };
    s.register_bridge = [this]() -> Result<std::string, std::string> {
      ran.push_back("bridge");
      count_change_made();
      return std::string("linux_systemd_user");
    };
    s.launch_watcher = [this] { ran.push_back("watcher"); };
    s.repair_stale_paths = [this](std::span<const Editor>) -> Result<std::size_t, std::string> {
      ran.push_back("repair");
      if (repair_fails) return err(std::string("locked"));
      return repaired;
    };
    return s;
  }
};

struct HookRun {
  bool ok = false;
  std::string error;
  std::string printed;
};

class UpdateHooksTest : public ::testing::Test {
 protected:
  // The marks follow the terminal's character set, which a bare machine
  // leaves unset.
  ::qx::testing::EnvironmentChange utf8_locale_{"LC_ALL", "C.UTF-8"};
  UpdateHooksTest() : settings_({{"HOME", home_.path().string()}, {"QUORVELANTRIX_WATCH", "1"}}) {}

  // GoogleTest allows one stderr capture at a time, so it is opened and closed within the call.
  // The error is read only from a failed result and stays empty otherwise.
  HookRun run(std::vector<ClientKind> editors, RecordedSteps& recorded,
              std::string_view scope = "global") {
    ::testing::internal::CaptureStderr();
    auto result = run_update_hooks(editors, scope, false, requested_only(), recorded.steps());
    HookRun out;
    out.printed = ::testing::internal::GetCapturedStderr();
    out.ok = static_cast<bool>(result);
    if (!result) out.error = result.error();
    return out;
  }

  void set(const std::string& name, const std::string& value) { settings_.set(name, value); }
  const std::filesystem::path& home() const { return home_.path(); }

 private:
  // Must stay declared before settings_, which reads this path while being built; members are
  // built in declaration order.
  qx::testing::TempFolder home_{"qx-update-hooks"};
  qx::testing::ScopedSettings settings_;
};

// The line feed is part of the search, so the text must end its line; its start is not pinned.
bool printed_line(const HookRun& run, std::string_view line) {
  return run.printed.find(std::string(line) + "\n") != std::string::npos;
}

// In the last case Claude gets hooks and Codex a skip notice, yet both share one helper, one
// bridge and one watcher.
TEST_F(UpdateHooksTest, StepsFollowTheTargets) {
  struct Case {
    const char* name;
    std::vector<ClientKind> editors;
    std::vector<std::string> ran;
    // Each editor without hooks is named once; nothing else says so.
    std::vector<std::string> skipped;
  };
  const std::vector<Case> cases = {
      // Aider needs no helper and no bridge; the repair still runs.
      {"aider alone", {ClientKind::Aider}, {"repair"}, {"Aider"}},
      // The watcher is started last, once nothing can fail any more.
      {"kilo alone", {ClientKind::Kilo}, {"helper", "bridge", "repair", "watcher"}, {"Kilo Code"}},
      {"opencode alone",
       {ClientKind::Opencode},
       {"helper", "bridge", "repair", "watcher"},
       {"OpenCode CLI"}},
      {"claude and codex",
       {ClientKind::Claude, ClientKind::Codex},
       {"helper", "hooks claude", "bridge", "repair", "watcher"},
       {"OpenAI Codex CLI"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedSteps recorded;
    const HookRun result = run(c.editors, recorded);
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(recorded.ran, c.ran);
    std::string said;
    for (const std::string& name : c.skipped) {
      said += "\u2139   " + name + " does not support filesystem hooks; skipping.\n";
    }
    // Collects the printed lines that mention support, in order and with their line feeds, to
    // compare them as one text. A notice printed twice then fails the test just as an absent one
    // does.
    std::string skip_lines;
    std::size_t at = 0;
    while (at < result.printed.size()) {
      const std::size_t end = result.printed.find('\n', at);
      const std::string line = result.printed.substr(at, end - at + 1);
      if (line.find("support") != std::string::npos) skip_lines += line;
      if (end == std::string::npos) break;
      at = end + 1;
    }
    EXPECT_EQ(skip_lines, said) << result.printed;
  }
}

// A run stops at its first failure, so that what it wrote can be put back:
// hooks it could not write leave the bridge unregistered; nothing starts.
TEST_F(UpdateHooksTest, AFailedRunStopsThereAndStartsNothing) {
  // One flag is set per pass. Failing hooks end the list at claude, so cursor's turn never comes;
  // a failing repair comes after both editors and the bridge, which leaves out just the watcher.
  for (const bool hooks_fail : {true, false}) {
    SCOPED_TRACE(hooks_fail ? "hooks fail" : "repair fails");
    RecordedSteps recorded;
    recorded.hooks_fail = hooks_fail;
    recorded.repair_fails = !hooks_fail;
    const HookRun result = run({ClientKind::Claude, ClientKind::Cursor}, recorded);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(recorded.ran,
              hooks_fail ? (std::vector<std::string>{"helper", "hooks claude"})
                         : (std::vector<std::string>{"helper", "hooks claude", "hooks cursor",
                                                     "bridge", "repair"}));
  }
}

// The message counts one failure although no hooks were installed either: steps that were not
// tried are not added to the count.
TEST_F(UpdateHooksTest, AFailedHelperLeavesTheHooksAndIsTheOnlyFailure) {
  RecordedSteps recorded;
  recorded.helper_fails = true;
  const HookRun result = run({ClientKind::Claude}, recorded);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(recorded.ran, std::vector<std::string>{"helper"});
  EXPECT_EQ(result.error, "1 hook refresh operation(s) failed: managed helper binary: disk full");
  EXPECT_TRUE(printed_line(result,
                           "\u2717 Could not install the managed helper; hook files were left "
                           "untouched: disk full"));
  EXPECT_EQ(result.printed.find("Hooks updated"), std::string::npos);
}

// Project scope is answered with a notice, not a failure, and the hooks are still updated. The
// repair count picks the wording: 1 gives "path", 3 gives "paths".
TEST_F(UpdateHooksTest, ProjectScopeNoticeAndRepairCount) {
  RecordedSteps one;
  one.repaired = 1;
  const HookRun project = run({ClientKind::Claude}, one, "project");
  EXPECT_TRUE(printed_line(project,
                           "\u2139   update-hooks currently installs global hook files only; "
                           "project scope is ignored."));
  EXPECT_TRUE(printed_line(project, "\u2713 Hooks updated for Claude Code"));
  EXPECT_TRUE(printed_line(project, "\u2713 Repaired 1 stale local MCP config path"));

  RecordedSteps three;
  three.repaired = 3;
  EXPECT_TRUE(printed_line(run({ClientKind::Claude}, three),
                           "\u2713 Repaired 3 stale local MCP config paths"));
}

// Either cause alone drops both the bridge and the watcher, while helper, hooks and repair still
// run. Watching is switched back on before the mode file is written, so the second list is due to
// the file.
TEST_F(UpdateHooksTest, NoBridgeWhenWatchingIsOffOrTheTransportIsLocal) {
  set("QUORVELANTRIX_WATCH", "0");
  RecordedSteps watch_off;
  EXPECT_TRUE(run({ClientKind::Claude}, watch_off).ok);
  EXPECT_EQ(watch_off.ran, (std::vector<std::string>{"helper", "hooks claude", "repair"}));

  set("QUORVELANTRIX_WATCH", "1");
  qx::testing::write_file(home() / ".quorvelantrix" / "setup-transport-mode", "local\n");
  RecordedSteps local;
  EXPECT_TRUE(run({ClientKind::Claude}, local).ok);
  EXPECT_EQ(local.ran, (std::vector<std::string>{"helper", "hooks claude", "repair"}));

  // An unknown mode is found out before the first step, so the run fails with an empty list.
  qx::testing::write_file(home() / ".quorvelantrix" / "setup-transport-mode", "sideways\n");
  RecordedSteps invalid;
  EXPECT_FALSE(run({ClientKind::Claude}, invalid).ok);
  EXPECT_TRUE(invalid.ran.empty());
}

}  // namespace
}  // namespace qx::server::setup
