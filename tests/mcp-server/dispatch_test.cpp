/*
 * Checks how a hook call is turned into environment variables, how planned changes are collected
 * and printed in a dry run, and which command lines the executable turns down at once. The hook
 * and dry-run functions are partly called inside the test process, where they change state that
 * outlives a test: environment variables, the dry-run mode and its plan. Those tests put that
 * state back at their end. The rest start the built executable and judge it by exit status,
 * standard output and standard error.
 */
#include "mcp-server/dispatch.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "executable.hpp"
#include "mcp-client/readiness/activation.hpp"
#include "mcp-server/hook_names.hpp"
#include "mcp-server/shared/dry_run.hpp"

namespace qx::server {
namespace {

using testing::clean_env;
using testing::run_executable;

TEST(HookNames, TableAliasesAndPassThrough) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // Aliases match by exact spelling: "pre-tool-use" becomes "PreToolUse", while the upper-case and
  // underscore forms pass through unchanged, as do unknown names and the empty string. Several
  // names may share one event, as "on-save-intent" and "user-prompt-submit" do.
  const Case cases[] = {
      {"stop", "Stop"},
      {"Stop", "Stop"},
      {"PreToolUse", "PreToolUse"},
      {"PRE-TOOL-USE", "PRE-TOOL-USE"},
      {"pre_tool_use", "pre_tool_use"},
      {"pre-tool-use", "PreToolUse"},
      {"on-save-intent", "UserPromptSubmit"},
      {"user-prompt-submit", "UserPromptSubmit"},
      {"git-bash-observed", "PostToolUse"},
      {"post-tool-use-failure", "PostToolUseFailure"},
      {"git-post-checkout", "git-post-checkout"},
      {"", ""},
      {"elicitation-result", "ElicitationResult"},
  };
  for (const auto& c : cases) EXPECT_EQ(hook_event_name_for(c.in), c.out) << c.in;
}

TEST(HookEnvironment, MarkerOnlyCountsAsTheLastArgument) {
  // Returns an optional so that an unset variable can be told from one set to an empty string.
  auto get = [](const char* name) -> std::optional<std::string> {
    const char* v = ::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  // A marker in last place is taken off the list before the rest are joined with the unit
  // separator, so "a", "b" and the marker give a and b with \x1f between them.
  prepare_hook_environment({"pre-tool-use", {"a", "b", std::string(kManagedHookMarker)}});
  EXPECT_EQ(get("HOOK_EVENT_NAME"), "PreToolUse");
  EXPECT_EQ(get("QUORVELANTRIX_MANAGED_HOOK_INVOCATION"), "1");
  // The literal is split because b is a hexadecimal digit: written in one piece, "\x1fb" would be
  // read as a single escape. The same holds for the a further down.
  EXPECT_EQ(get("QUORVELANTRIX_HOOK_ARGS"),
            "a\x1f"
            "b");

  prepare_hook_environment({"stop", {std::string(kManagedHookMarker)}});
  EXPECT_EQ(get("QUORVELANTRIX_MANAGED_HOOK_INVOCATION"), "1");
  // Once the marker is removed no arguments are left. The variable is then unset, not left empty,
  // which also clears the value from the call before.
  EXPECT_EQ(get("QUORVELANTRIX_HOOK_ARGS"), std::nullopt);

  // With an argument after it the marker is ordinary text and stays in the list. The call also has
  // to clear the managed flag that the previous one set, which is why the clean-up at the end
  // names only the other two variables.
  prepare_hook_environment({"x-y", {std::string(kManagedHookMarker), "a"}});
  EXPECT_EQ(get("HOOK_EVENT_NAME"), "x-y");
  EXPECT_EQ(get("QUORVELANTRIX_MANAGED_HOOK_INVOCATION"), std::nullopt);
  EXPECT_EQ(get("QUORVELANTRIX_HOOK_ARGS"), std::string(kManagedHookMarker) +
                                                "\x1f"
                                                "a");
  ::unsetenv("HOOK_EVENT_NAME");
  ::unsetenv("QUORVELANTRIX_HOOK_ARGS");
}

TEST(HookEnvironment, TheHookSeesWhatTheEntryExported) {
  // The settings snapshot is taken after the entry writes these variables.
  const auto o = run_executable(
      {"--verbose", "hook", "pre-tool-use", "a", "b", std::string(kManagedHookMarker)}, clean_env(),
      "{}");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find("hook pre-tool-use event=PreToolUse managed=true args=[a|b]\n"),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("hook payload_bytes=2\n"), std::string::npos) << o.err;
}

TEST(DryRun, ModeClearsThePlanAndFlipsPersistence) {
  set_dry_run_mode(true);
  EXPECT_TRUE(is_dry_run());
  // Persistence of the installation state follows the mode in reverse, so a dry run does not leave
  // such a record behind.
  EXPECT_FALSE(client::installation_persistence_enabled());
  record_planned_change("/a", PlannedChangeKind::Create, "");
  // Switching on while already on still starts an empty plan, so the entry for /a is gone.
  set_dry_run_mode(true);
  EXPECT_TRUE(take_dry_run_changes().empty());
  record_planned_change("/b", PlannedChangeKind::Modify, "");
  set_dry_run_mode(false);
  EXPECT_TRUE(client::installation_persistence_enabled());
  EXPECT_EQ(take_dry_run_changes().size(), 1u);  // switching off keeps the plan
  set_dry_run_mode(true);
  record_planned_change("/c", PlannedChangeKind::Delete, "");
  // Unlike switching the mode off, this also throws the plan away. It leaves the shared state
  // empty for the tests that follow.
  end_dry_run();
  EXPECT_FALSE(is_dry_run());
  EXPECT_TRUE(take_dry_run_changes().empty());
}

TEST(DryRun, Summary) {
  EXPECT_EQ(render_dry_run_summary({}, false),
            "\nDRY RUN no files were modified\n\n  Nothing to change.\n\n");
  // Four spellings that show how paths are counted. "/a//b", "/a/b/" and "/a/./b" count as one
  // path, but "/a/c/../b" stays separate because ".." is not resolved, which makes two paths for
  // four operations.
  const std::vector<PlannedFileChange> plan = {
      {"/a//b", PlannedChangeKind::Modify, "first\r\nsecond\n"},
      {"/a/b/", PlannedChangeKind::Unchanged, ""},
      {"/a/./b", PlannedChangeKind::Create, ""},
      {"/a/c/../b", PlannedChangeKind::Delete, "x"},
  };
  // Paths are printed as they were recorded, not in normalised form. Detail lines are indented by
  // two spaces and lose their carriage return.
  EXPECT_EQ(render_dry_run_summary(plan, false),
            "\nDRY RUN no files were modified\n\n"
            "  ~ modify   /a//b\n"
            "  first\n"
            "  second\n"
            "  = unchanged /a/b/\n"
            "  + create   /a/./b\n"
            "  - delete   /a/c/../b\n"
            "  x\n"
            "\n  4 planned operation(s) across 2 path(s): 1 create, 1 modify, 1 delete, 1 "
            "unchanged\n"
            "  Re-run without --dry-run to apply.\n\n");
  const std::string styled = render_dry_run_summary(plan, true);
  // The colour covers the sign and the verb padded to eight characters, so the reset code comes
  // after two spaces and the columns line up as in plain output.
  EXPECT_NE(styled.find("\x1b[33m~ modify  \x1b[0m"), std::string::npos);
  // What a run would start is listed and counted, but is no path.
  const std::vector<PlannedFileChange> starts = {
      {"/u/unit.service", PlannedChangeKind::Create, ""},
      {"systemd user service unit.service", PlannedChangeKind::Start, "  (enable --now)\n"},
      {"background watcher: /u/bin watch", PlannedChangeKind::Start, ""},
  };
  // Three operations but one path, since the two starts name no file. The "2 start" part is added
  // only when there are starts; the summary above has none. The detail keeps its own two spaces on
  // top of the indent, giving four.
  EXPECT_EQ(render_dry_run_summary(starts, false),
            "\nDRY RUN no files were modified\n\n"
            "  + create   /u/unit.service\n"
            "  > start    systemd user service unit.service\n"
            "    (enable --now)\n"
            "  > start    background watcher: /u/bin watch\n"
            "\n  3 planned operation(s) across 1 path(s): 1 create, 0 modify, 0 delete, 0 "
            "unchanged, 2 start\n"
            "  Re-run without --dry-run to apply.\n\n");
  // Only an inner "." is dropped. A leading "./" is kept, so "./a" and "a" count as different
  // paths.
  EXPECT_EQ(normalise_plan_path("./a/./b"), "./a/b");
  EXPECT_EQ(normalise_plan_path("a/b"), "a/b");
  EXPECT_NE(normalise_plan_path("./a"), normalise_plan_path("a"));
}

TEST(Dispatch, GuardsRunBeforeAnyBody) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // the whole of standard error
  };
  // Refusals differ in status: doctor uses 2, setup and configure use 1. Scripts may depend on
  // these numbers.
  const Case cases[] = {
      {{"doctor", "--repair"},
       2,
       "Doctor failed: --repair requires an explicit --scope global|project|all; no files were "
       "changed\n"},
      {{"doctor", "--scope", "everywhere"},
       2,
       "Doctor failed: Unknown doctor scope 'everywhere'. Supported values: global, project, "
       "all.\n"},
      {{"setup", "--dry-run", "--profile", "tok"},
       1,
       "Setup failed: --dry-run cannot redeem a one-time --profile token because redemption "
       "consumes server-side state. Use --profile-file to preview a previously fetched profile, "
       "or run without --dry-run.\n"},
      {{"configure", "--dry-run"},
       1,
       "--editors, --only-configured, and --dry-run on `configure` require --transcripts or "
       "--hook-transcripts\n"},
  };
  for (const auto& c : cases) {
    auto o = run_executable(c.args);
    EXPECT_EQ(o.status, c.status) << c.args.front();
    // Compares all of standard error, so any further line printed by the command's body would fail
    // the test. Standard output has to stay empty for the same reason.
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, "");
  }
}

TEST(Dispatch, UnknownEditorIds) {
  // One known and one unknown id: the valid one does not rescue the command. The message names the
  // bad id without the general "Failed to update rules" prefix, whereas doctor puts its own prefix
  // in front and exits with 2.
  auto rules = run_executable({"update-rules", "--editors", "claude,notepad"});
  EXPECT_EQ(rules.status, 1);
  EXPECT_NE(rules.err.find("notepad"), std::string::npos) << rules.err;
  EXPECT_EQ(rules.err.find("Failed to update rules"), std::string::npos) << rules.err;
  auto doctor = run_executable({"doctor", "--editors", "notepad"});
  EXPECT_EQ(doctor.status, 2);
  EXPECT_TRUE(doctor.err.starts_with("Doctor failed: ")) << doctor.err;
  EXPECT_NE(doctor.err.find("notepad"), std::string::npos);
}

TEST(Dispatch, ConfigureWithTranscriptsPassesTheGuard) {
  // No editor to update here: the update says so, the summary says that
  // nothing would change and the dry run ends with its (empty) plan.
  auto o = run_executable({"configure", "--dry-run", "--transcripts=on"});
  // The value "on" is reported as true. The update's messages go to standard error, while the plan
  // goes to standard output.
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find("No supported editors to update.\nTranscript defaults unchanged (scope: "
                       "all).\n  QUORVELANTRIX_TRANSCRIPTS_ENABLED=true\n"),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.out.find("Nothing to change."), std::string::npos) << o.out;
}

TEST(Dispatch, HookReachesTheRunnerWithItsEnvironment) {
  // The debug level makes the hook's log lines appear, here through the environment and not
  // through --verbose.
  auto env = clean_env({{"SPDLOG_LEVEL", "debug"}});
  auto managed =
      run_executable({"hook", "pre-tool-use", "a", "b", "--quorvelantrix-managed-hook=v1"}, env,
                     "{\"tool_name\":\"Bash\"}");
  EXPECT_EQ(managed.status, 0) << managed.err;
  // Standard output carries only the JSON reply; log lines stay on standard error, where they
  // cannot mix with it.
  EXPECT_EQ(managed.out, "{}\n");
  EXPECT_NE(managed.err.find("hook pre-tool-use event=PreToolUse managed=true args=[a|b]\n"),
            std::string::npos)
      << managed.err;
  // The payload {"tool_name":"Bash"} is 20 bytes long, so it reached the runner complete.
  EXPECT_NE(managed.err.find("hook payload_bytes=20\n"), std::string::npos) << managed.err;

  auto unmanaged =
      run_executable({"hook", "pre-tool-use", "--quorvelantrix-managed-hook=v1", "a", "b"}, env);
  EXPECT_NE(unmanaged.err.find("managed=false args=[--quorvelantrix-managed-hook=v1|a|b]"),
            std::string::npos)
      << unmanaged.err;

  // Changed only now, so that just the last run inherits these values. Its own call has no marker
  // and no arguments, and must report managed=false and an empty list in spite of them.
  env["QUORVELANTRIX_HOOK_ARGS"] = "inherited";
  env["QUORVELANTRIX_MANAGED_HOOK_INVOCATION"] = "1";
  auto bare = run_executable({"hook", "stop"}, env);
  EXPECT_NE(bare.err.find("hook stop event=Stop managed=false args=[]"), std::string::npos)
      << bare.err;
}

}  // namespace
}  // namespace qx::server
