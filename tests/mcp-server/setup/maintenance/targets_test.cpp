/*
 * Checks how maintenance commands choose the editors they act on and how they report what they
 * did. The resolver tests hand in-memory sources to the library, so a selection, a detection
 * result or a read error can be posed without touching the disk. The command tests start the built
 * executable instead and compare exit status, standard output, where the dry-run plan goes, and
 * standard error, where notes and failures go. Tests that depend on a home folder give the process
 * a temporary one through its environment.
 */
#include "mcp-server/setup/maintenance/targets.hpp"

#include <gtest/gtest.h>

#include "mcp-server/executable.hpp"
#include "mcp-server/setup/maintenance/update_hooks.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::setup {
namespace {

using types::ClientKind;

// Builds sources whose two reads both succeed. A `recorded` of nullopt stands for a home with no
// saved selection, which differs from a saved selection that is empty.
TargetSources sources_with(std::optional<ConfiguredClients> recorded,
                           std::vector<ClientKind> detected = {}) {
  TargetSources s;
  // The lists are captured by value because the lambdas outlive this function's parameters.
  s.read_configured_clients = [recorded] {
    return Result<std::optional<ConfiguredClients>, std::string>(recorded);
  };
  s.detect_installed_editors = [detected] {
    return Result<std::vector<ClientKind>, std::string>(detected);
  };
  return s;
}

// Scope words match case-sensitively, so "Global" is refused although "global" passes, and the
// refusal names the command it was given.
TEST(TargetEditors, ScopeWords) {
  EXPECT_TRUE(validate_scope_arg("global", "update-hooks"));
  EXPECT_TRUE(validate_scope_arg("all", "update-hooks"));
  auto refused = validate_scope_arg("Global", "update-configs");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Unknown scope 'Global' for update-configs. Supported values: global, project, all.");
}

TEST(TargetEditors, ExplicitThenRecordedThenDetected) {
  // Codex is listed twice so that the detection case further down also proves that repeats
  // collapse.
  const auto none = sources_with(std::nullopt, {ClientKind::Codex, ClientKind::Codex});

  // An explicit request wins over the recorded "codex", even with the only-configured argument
  // true. Repeats drop out at their second appearance and the given order stays: Cursor, Claude,
  // Cursor becomes Cursor, Claude.
  auto requested = resolve_target_editors(
      std::vector{ClientKind::Cursor, ClientKind::Claude, ClientKind::Cursor}, true,
      sources_with(ConfiguredClients{{"codex"}, true}));
  ASSERT_TRUE(requested);
  EXPECT_EQ(requested->editors, (std::vector{ClientKind::Cursor, ClientKind::Claude}));
  EXPECT_EQ(requested->source, "requested");

  // Recorded names are filtered as well as deduplicated: of the four strings only "claude" yields
  // a target. The false flag, for a setup that did not complete, does not keep a recorded editor
  // from being used.
  auto recorded = resolve_target_editors(
      std::nullopt, false,
      sources_with(ConfiguredClients{{"claude", "chatgpt-gateway", "claude", "unknown"}, false}));
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->editors, std::vector{ClientKind::Claude});
  EXPECT_EQ(recorded->source, "configured by setup");

  // A completed setup with nothing selected is final: no detection.
  auto completed_empty = resolve_target_editors(
      std::nullopt, false, sources_with(ConfiguredClients{{}, true}, {ClientKind::Codex}));
  ASSERT_TRUE(completed_empty);
  EXPECT_TRUE(completed_empty->editors.empty());

  // With only-configured true and nothing recorded, the answer is a successful empty list.
  // Detection would have offered Codex, so an empty result shows that it was not used.
  auto only_configured = resolve_target_editors(std::nullopt, true, none);
  ASSERT_TRUE(only_configured);
  EXPECT_TRUE(only_configured->editors.empty());

  // The same sources with the argument false fall through to detection.
  auto detected = resolve_target_editors(std::nullopt, false, none);
  ASSERT_TRUE(detected);
  EXPECT_EQ(detected->editors, std::vector{ClientKind::Codex});
  EXPECT_EQ(detected->source, "detected");

  // A failed read of the selection is an error, not the same as having none. Treating it as
  // nothing recorded would return the empty success seen above.
  TargetSources broken = none;
  broken.read_configured_clients = [] {
    return Result<std::optional<ConfiguredClients>, std::string>(err(std::string("disk")));
  };
  auto failed = resolve_target_editors(std::nullopt, true, broken);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Could not read the saved editor selection"));
}

TEST(TargetEditors, Messages) {
  // The locale has to be set before the message is built, since the info mark in the second
  // expectation depends on it.
  const ::qx::testing::EnvironmentChange symbols{"LC_ALL", "C.UTF-8"};
  EXPECT_EQ(no_target_editors_message(false, false), "No supported editors to update.");
  EXPECT_EQ(no_target_editors_message(true, false),
            "\u2139   No editors configured by setup yet; leaving editor configs untouched. Run "
            "`quorvelantrix-mcp setup` to choose editors.");
}

TEST(UpdateHooksCommand, OnlyConfiguredWithoutSelectionChangesNothing) {
  using testing::run_executable;
  // Project scope is a valid word, so it passes with a notice and status 0 rather than being
  // refused.
  auto o = run_executable({"update-hooks", "--only-configured", "--scope", "project"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find("update-hooks currently installs global hook files only; project scope "
                       "is ignored."),
            std::string::npos);
  EXPECT_NE(o.err.find("No editors configured by setup yet"), std::string::npos);

  // Standard output is compared whole: a dry run with no targets still prints its heading and an
  // explicit "Nothing to change."
  auto dry = run_executable({"update-hooks", "--only-configured", "--dry-run"});
  EXPECT_EQ(dry.status, 0);
  EXPECT_EQ(dry.out, "\nDRY RUN no files were modified\n\n  Nothing to change.\n\n");

  // An unknown scope fails with status 1, and its message is all that reaches standard error.
  auto bad = run_executable({"update-hooks", "--scope", "everywhere"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err,
            "Failed to update hooks: Unknown scope 'everywhere' for update-hooks. Supported "
            "values: global, project, all.\n");
}

// The real steps, planned only: the helper copy and the editor's hook file
// are what a refresh of Claude Code would write, and the lines say so.
TEST(UpdateHooksCommand, ADryRunPlansTheHelperAndTheHookFile) {
  // The home starts empty, so both planned files show as "create".
  qx::testing::TempFolder home("qx-update-hooks-home");
  auto o = testing::run_executable(
      {"update-hooks", "--editors", "claude", "--dry-run"},
      testing::clean_env({{"HOME", home.path().string()}, {"QUORVELANTRIX_WATCH", "0"}}));
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err,
            "\u2139   Would update hooks for 1 editor(s) (requested): Claude Code\n"
            "\u2139   Would update hooks for Claude Code\n");
  EXPECT_NE(
      o.out.find("+ create   " + (home.path() / ".quorvelantrix/bin/quorvelantrix-mcp").string()),
      std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("+ create   " + (home.path() / ".claude/settings.json").string()),
            std::string::npos);
  // The plan must leave no trace: neither the editor's folder nor the helper's may appear in the
  // home.
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".claude"));
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".quorvelantrix" / "bin"));
}

// install and update-hooks report the helper copy they checked, as
// "Verified: " and what the copy answers to --version.
TEST(ManagedHelperCommands, InstallAndUpdateHooksSayWhatTheyVerified) {
  qx::testing::TempFolder home("qx-verified-home");
  const auto env = testing::clean_env({{"HOME", home.path().string()},
                                       {"XDG_CONFIG_HOME", std::nullopt},
                                       {"QUORVELANTRIX_WATCH", "0"}});
  const auto version = testing::run_executable({"--version"}, env);
  ASSERT_EQ(version.status, 0) << version.err;
  // The version output is trimmed and given a single newline, so the match also requires the
  // reported line to end right after the version.
  const std::string verified =
      "Verified: " + std::string(types::trim_white_space(version.out)) + "\n";
  const std::string folder = (home.path() / "tools").string();
  // The two commands place the helper differently: install under the given `--path`, update-hooks
  // under the home's `.quorvelantrix/bin`.
  const std::vector<std::vector<std::string>> commands = {
      {"install", "--path", folder},
      {"update-hooks", "--editors", "claude"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args.front());
    auto o = testing::run_executable(args, env);
    EXPECT_EQ(o.status, 0) << o.err;
    // Exactly one report is wanted, so the second search starts just past the first hit. Were
    // there no hit, npos + 1 wraps to 0 and that search finds nothing either, leaving the first
    // expectation to report the failure.
    const std::size_t at = o.err.find(verified);
    EXPECT_NE(at, std::string::npos) << o.err;
    EXPECT_EQ(o.err.find(verified, at + 1), std::string::npos) << o.err;
  }
  EXPECT_TRUE(std::filesystem::exists(home.path() / "tools" / "quorvelantrix-mcp"));
  EXPECT_TRUE(
      std::filesystem::exists(home.path() / ".quorvelantrix" / "bin" / "quorvelantrix-mcp"));
}

// Where the locale cannot show the marks the lines take "[OK] " for the
// check mark (rules a run wrote) and "[i] " for the info mark (a dry run's
// lines). Each run has a home of its own, so that the rules are new to it.
TEST(ManagedHelperCommands, APlainLocaleGetsThePlainSuccessMark) {
  struct Case {
    std::vector<std::string> args;
    std::string symbol;
    std::string plain;
  };
  const std::vector<Case> cases = {
      {{"update-rules", "--editors", "windsurf", "--scope", "global"}, "\u2713 ", "[OK] "},
      {{"update-rules", "--editors", "windsurf", "--scope", "global", "--dry-run"},
       "\u2139 ",
       "[i] "},
      {{"update-hooks", "--editors", "claude", "--dry-run"}, "\u2139 ", "[i] "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    for (const std::string_view locale : {"C", "C.UTF-8"}) {
      SCOPED_TRACE(locale);
      qx::testing::TempFolder home("qx-plain-mark-home");
      auto o =
          testing::run_executable(c.args, testing::clean_env({{"HOME", home.path().string()},
                                                              {"QUORVELANTRIX_WATCH", "0"},
                                                              {"LC_ALL", std::string(locale)}}));
      EXPECT_EQ(o.status, 0) << o.err;
      // Both marks are checked in both locales, so a line carrying the symbol and its plain form
      // together fails too.
      const bool symbols = locale != "C";
      EXPECT_EQ(o.err.find(c.symbol) != std::string::npos, symbols) << o.err;
      EXPECT_EQ(o.err.find(c.plain) != std::string::npos, !symbols) << o.err;
    }
  }
}

}  // namespace
}  // namespace qx::server::setup
