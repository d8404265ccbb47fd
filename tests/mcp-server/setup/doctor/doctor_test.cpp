// The doctor's gathering and its command in this process, in a temporary
// home folder, without credentials (nothing is sent anywhere).
#include "mcp-server/setup/doctor/doctor.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake-service/fake_service.hpp"
#include "fake-service/tool_domain_routes.hpp"
#include "mcp-client/checkout/checkout_identity.hpp"
#include "mcp-client/readiness/activation.hpp"
#include "mcp-client/readiness/harness_readiness.hpp"
#include "mcp-server/setup/hooks/hook_commands.hpp"
#include "mcp-server/setup/hooks/hook_files.hpp"
#include "mcp-server/setup/mcp_config/codex_config.hpp"
#include "mcp-server/setup/mcp_config/mcp_config_writer.hpp"
#include "mcp-server/setup/rules/rules.hpp"
#include "mcp-server/setup/rules/rules_blocks.hpp"
#include "mcp-server/setup/rules/rules_install.hpp"
#include "mcp-server/setup/rules/rules_text.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-server/shared/product_command.hpp"
#include "mcp-session/binding_files.hpp"
#include "mcp-types/teaching/rules_hash.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;
using types::ClientKind;

// Compares the doctor's checks, reports and repair results with exact texts. A test puts files in
// the home folder, by hand or through the product's own writers, then gathers a report with
// request and run_doctor_checks and picks out one surface with check_of. Tests of the command go
// through run instead, which swaps the repair writers for the test's callbacks and collects the
// output. HOME and the running executable are overridden around each fixture test and put back
// afterwards, so paths have to be asked for inside the test body.
class Doctor : public ::testing::Test {
 protected:
  void SetUp() override {
    // HOME has to point at the temporary folder before any path is worked out, or the writers
    // would reach the real home. The empty PATH keeps programs installed on the machine out of the
    // results.
    settings_.emplace(std::map<std::string, std::string>{{"HOME", home().string()}, {"PATH", ""}});
    // The hooks' program must be there for their checks to pass.
    set_running_executable_for_tests(fs::path(QX_EXECUTABLE));
  }
  // Undoes both overrides so that later tests in this process do not inherit them.
  void TearDown() override {
    reset_running_executable_for_tests();
    settings_.reset();
  }
  fs::path home() const { return folder_.path(); }

  // The environment is empty, so no key is picked up from the machine that runs the tests. The
  // project folder stays unset; a test that needs project files to be checked sets it on the
  // result.
  DoctorRequest request(std::vector<Editor> editors, DoctorScope scope) const {
    DoctorRequest r;
    r.editors = std::move(editors);
    r.source = "requested";
    r.scope = scope;
    r.environment = ::qx::testing::environment_of({});
    return r;
  }

  // Keeps the order of the checks, so the comparisons pin the sequence in which surfaces are
  // listed as well as which ones are there.
  static std::vector<std::string> surfaces(const EditorDoctorReport& editor) {
    std::vector<std::string> out;
    for (const DoctorCheck& check : editor.checks) out.push_back(check.surface);
    return out;
  }
  // Returns a reference into the report, so the report has to live as long as the reference is
  // used. Tests that pass a temporary report copy the check in the same statement.
  static const DoctorCheck& check_of(const EditorDoctorReport& editor, std::string_view surface) {
    for (const DoctorCheck& check : editor.checks) {
      if (check.surface == surface) return check;
    }
    // Static, so that the reference stays valid after the return. ADD_FAILURE marks the test as
    // failed but lets it go on, and the blank check then stands in for the missing one.
    static const DoctorCheck none;
    ADD_FAILURE() << "no " << surface;
    return none;
  }

  // The command with a key, no credentials for the checks and the given
  // writers.
  Result<bool, DoctorError> run(const DoctorOptions& options, RepairOperations operations,
                                std::string* out) {
    DoctorEnvironment environment;
    environment.repair = std::move(operations);
    environment.setup_api_key = [] {
      return Result<std::optional<std::string>, std::string>(std::optional<std::string>("k"));
    };
    environment.adjust_request = [](DoctorRequest& r) {
      r.environment = ::qx::testing::environment_of({});
    };
    // Output is appended, so a test that runs the command twice with one string has to clear it in
    // between.
    environment.write = [out](const std::string& text) { *out += text; };
    return run_doctor(options, environment);
  }

  ::qx::testing::TempFolder folder_{"qx-doctor"};
  // Optional because the settings can start just when SetUp runs. It is declared after the folder,
  // so it is destroyed first even if TearDown did not reset it.
  std::optional<::qx::testing::ScopedSettings> settings_;
};

TEST_F(Doctor, SurfacesFollowTheScope) {
  using V = std::vector<std::string>;
  // Project scope without a project folder: there are no files to look at, so one project_scope
  // check stands where the project's config and rules checks would be. Aider has no sync_bridge
  // entry.
  DoctorReport project =
      run_doctor_checks(request({Editor::Claude, Editor::Aider}, DoctorScope::Project));
  ASSERT_EQ(project.editors.size(), 2u);
  EXPECT_EQ(surfaces(project.editors[0]),
            (V{"project_scope", "readiness_local", "readiness_remote", "sync_bridge"}));
  EXPECT_EQ(surfaces(project.editors[1]),
            (V{"project_scope", "readiness_local", "readiness_remote"}));
  EXPECT_EQ(check_of(project.editors[0], "project_scope").fix,
            "run doctor from the project directory or use --scope global");

  DoctorRequest all = request({Editor::Claude, Editor::Kilo, Editor::Aider}, DoctorScope::All);
  // The folder is never created, so the project's files are missing as well as the user's.
  all.project_dir = home() / "checkout";
  const DoctorReport report = run_doctor_checks(all);
  EXPECT_EQ(surfaces(report.editors[0]),
            (V{"mcp_global", "mcp_project", "rules_project", "rules_global", "hooks",
               "readiness_local", "readiness_remote", "sync_bridge"}));
  // A missing user file fails, a missing project file warns; user rules
  // problems warn, project ones fail.
  EXPECT_EQ(check_of(report.editors[0], "mcp_global").status, CheckStatus::Fail);
  EXPECT_EQ(check_of(report.editors[0], "mcp_project").status, CheckStatus::Warn);
  EXPECT_EQ(check_of(report.editors[0], "rules_project").status, CheckStatus::Fail);
  EXPECT_EQ(check_of(report.editors[0], "rules_global").status, CheckStatus::Warn);
  // Editors without hooks still get a hooks entry. Its detail gives the reason, which is not the
  // same for Kilo and Aider.
  EXPECT_EQ(check_of(report.editors[1], "hooks").detail,
            "Kilo has no hook system (content watcher covers freshness)");
  EXPECT_EQ(check_of(report.editors[2], "mcp_global").detail, "Aider does not use MCP");
  EXPECT_EQ(check_of(report.editors[2], "hooks").detail, "editor has no hook lifecycle");

  // At global scope the project surfaces are gone, and Cursor's list has no rules_global entry.
  const DoctorReport global = run_doctor_checks(request({Editor::Cursor}, DoctorScope::Global));
  EXPECT_EQ(surfaces(global.editors[0]),
            (V{"mcp_global", "hooks", "readiness_local", "readiness_remote", "sync_bridge"}));
}

TEST_F(Doctor, MachineChecksWithoutStateOrCredentials) {
  // With no editors asked for, the report is down to the two machine checks, which makes the
  // totals easy to state.
  const DoctorReport report = run_doctor_checks(request({}, DoctorScope::Global));
  EXPECT_EQ(report.installation, (DoctorCheck{"installation", CheckStatus::Fail,
                                              "managed installation identity is missing",
                                              std::nullopt, "quorvelantrix-mcp setup"}));
  EXPECT_EQ(report.credentials.detail, "credentials are missing or unreadable");
  EXPECT_EQ(report.fail, 2u);
  // The counts are unsigned, so a sum of zero means that all three are zero.
  EXPECT_EQ(report.pass + report.warn + report.skipped, 0u);

  // Without an installation identity there is nothing to ask the service about, so the remote
  // check gives that as its reason, and the bridge's fix is to run setup.
  const DoctorReport claude = run_doctor_checks(request({Editor::Claude}, DoctorScope::Global));
  EXPECT_EQ(check_of(claude.editors[0], "readiness_remote").detail,
            "no existing installation identity is available for a remote query");
  EXPECT_EQ(check_of(claude.editors[0], "sync_bridge").fix, "quorvelantrix-mcp setup");
}

TEST_F(Doctor, WindsurfRulesCoverAgentsFile) {
  // The file is composed with the product's own functions and marked with the current bundle hash,
  // so the Windsurf check can find it current.
  const fs::path project = home() / "checkout";
  ::qx::testing::write_file(
      project / ".windsurf/rules/quorvelantrix.md",
      insert_rules_hash_marker(
          compose_rules_text(Editor::Windsurf, std::nullopt, std::nullopt, RulesVariant::Standard),
          rules_bundle_hash()));
  // Both editors are asked for, but no AGENTS.md is written for Codex. Its check is Skipped and
  // not Fail, because the Windsurf rules in the same project cover that file.
  DoctorRequest r = request({Editor::Codex, Editor::Windsurf}, DoctorScope::Project);
  r.project_dir = project;
  const DoctorReport report = run_doctor_checks(r);
  const DoctorCheck& codex = check_of(report.editors[0], "rules_project");
  EXPECT_EQ(codex.status, CheckStatus::Skipped);
  EXPECT_EQ(codex.detail, "Windsurf rules already cover AGENTS.md");
  EXPECT_EQ(check_of(report.editors[1], "rules_project").status, CheckStatus::Pass);
}

// A round trip for each editor that uses MCP: what the writer puts on disk has to satisfy the
// checker. If one of the two changes its format alone, setup would leave behind a config that the
// doctor complains about.
TEST_F(Doctor, WhatTheWritersWriteChecksAsCurrent) {
  // The identity has to exist before the loop, as it is handed to the Codex writer and to every
  // check.
  auto id = client::load_or_create_installation_id();
  ASSERT_TRUE(id);
  const fs::path project = home() / "checkout";
  fs::create_directories(project);
  for (Editor editor : all_editors()) {
    // Aider does not use MCP, so it has no config to write or check.
    if (editor == Editor::Aider) continue;
    // Codex has its own writer, which is handed the installation id; the other editors share one
    // writer and are called with default options.
    auto user =
        editor == Editor::Codex
            ? install_codex_mcp_entry(std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                      TransportPreference::Infer, std::nullopt, id->to_string())
            : install_editor_mcp_config(editor, {});
    ASSERT_TRUE(user) << editor_id(editor) << ": " << user.error();
    const auto path = user_mcp_config_path(editor);
    ASSERT_TRUE(path);
    // The status passed in is the one that a problem would get: Fail for the user's file here,
    // Warn for the project's file below.
    const DoctorCheck check =
        doctor_check_mcp_config(editor, "mcp_global", *path, CheckStatus::Fail, *id, "fix");
    EXPECT_EQ(check.status, CheckStatus::Pass) << editor_id(editor) << ": " << check.detail;
    // Editors without a project config file give no path here and are passed over.
    if (auto in_project = project_mcp_config_path(editor, project)) {
      auto written = install_project_mcp_config(editor, project, {});
      ASSERT_TRUE(written) << written.error();
      const DoctorCheck project_check = doctor_check_mcp_config(editor, "mcp_project", *in_project,
                                                                CheckStatus::Warn, *id, "fix");
      EXPECT_EQ(project_check.status, CheckStatus::Pass)
          << editor_id(editor) << ": " << project_check.detail;
    }
  }
}

// Runs the credential check against a fake service, first with an answer that comes too late, then
// with one answer per kind of outcome.
TEST_F(Doctor, CredentialCheckIsBoundedAndClassified) {
  const ::qx::testing::EnvironmentChange symbols{"LC_ALL", "C.UTF-8"};
  ::qx::testing::FakeService fake;
  auto controls = ::qx::testing::install_tool_domain_routes(fake);
  // With no identity, the remote check would report that as its reason and never get to the one
  // about credentials expected below.
  ASSERT_TRUE(client::load_or_create_installation_id());
  DoctorRequest r = request({Editor::Cursor}, DoctorScope::Global);
  r.environment = ::qx::testing::environment_of(
      {{"QUORVELANTRIX_API_KEY", "k"}, {"QUORVELANTRIX_API_URL", fake.base_url()}});
  // Without retries a 503 is judged on its first answer, which keeps the test quick.
  r.client_options.retry_policy.max_retries = 0;

  // The answer takes 2000 ms and the limit is 100 ms, so the limit runs out first. A timeout says
  // nothing about the key, so the check warns and does not fail.
  controls->set_auth_me(200, std::chrono::milliseconds(2000));
  r.credential_time_limit = std::chrono::milliseconds(100);
  const DoctorReport late = run_doctor_checks(r);
  EXPECT_EQ(late.credentials.status, CheckStatus::Warn);
  EXPECT_EQ(
      late.credentials.detail,
      "validation timed out (offline?) \u2014 filesystem and local readiness checks still apply");
  // The remote query needs credentials that were validated. When they could not be, it is skipped
  // with a warning of its own instead of counting as a second failure.
  const DoctorCheck& remote = check_of(late.editors[0], "readiness_remote");
  EXPECT_EQ(remote.status, CheckStatus::Warn);
  EXPECT_EQ(remote.detail,
            "remote readiness was skipped because credentials could not be validated");
  {
    // The record keeps the sentence as written; a plain console shows it plain.
    const ::qx::testing::EnvironmentChange plain{"LC_ALL", "C"};
    const DoctorReport plain_late = run_doctor_checks(r);
    EXPECT_EQ(plain_late.credentials.detail, late.credentials.detail);
    EXPECT_EQ(render_doctor_check(plain_late.credentials, "", false),
              "[!] credentials   validation timed out (offline?) - filesystem and local readiness "
              "checks still apply\n");
  }

  // A generous limit, so that the status code and not the clock decides the cases below.
  r.credential_time_limit = std::chrono::milliseconds(10'000);
  // A 503 is taken as passing trouble and warns, while a 501 fails just like a 401. The split is
  // therefore not by the first digit: not every 5xx answer counts as transient.
  const std::pair<int, std::pair<CheckStatus, std::string>> answers[] = {
      {503, {CheckStatus::Warn, "validation unavailable (offline or transient server error)"}},
      {401, {CheckStatus::Fail, "credentials were rejected"}},
      {501, {CheckStatus::Fail, "credentials were rejected"}},
      {200, {CheckStatus::Pass, "valid"}},
  };
  for (const auto& [status, expected] : answers) {
    controls->set_auth_me(status);
    const DoctorCheck check = run_doctor_checks(r).credentials;
    EXPECT_EQ(check.status, expected.first) << status;
    EXPECT_EQ(check.detail, expected.second) << status;
    // A fix is offered just when the credentials were refused; a warning about the connection has
    // nothing for the user to repair.
    EXPECT_EQ(check.fix.has_value(), expected.first == CheckStatus::Fail) << status;
  }
}

TEST_F(Doctor, LedgerOfAnotherInstallationIsNamedSo) {
  // This installation needs an identity of its own, so that the failure comes from the mismatch
  // and not from a missing one.
  ASSERT_TRUE(client::load_or_create_installation_id());
  client::HarnessReadinessLedger foreign;
  // A fresh random id, so it differs from the one just created while the ledger itself is well
  // formed.
  foreign.installation_id = types::Uuid::new_v4();
  foreign.created_at = foreign.updated_at = types::Timestamp::now();
  ::qx::testing::write_file(client::harness_readiness_path(),
                            client::render_harness_readiness_ledger(foreign), 0600);
  // Held by value, because check_of refers into a report that is gone at the end of this
  // statement.
  const DoctorCheck local =
      check_of(run_doctor_checks(request({Editor::Claude}, DoctorScope::Global)).editors[0],
               "readiness_local");
  EXPECT_EQ(local.status, CheckStatus::Fail);
  EXPECT_EQ(local.detail,
            "local readiness belongs to a different or missing installation identity");
  // The first step is left to the user: the foreign ledger has to be moved aside by hand before
  // the repair command is run. The command repeats the scope and editor of the request.
  EXPECT_EQ(local.fix, "by hand, move " + client::harness_readiness_path().string() +
                          " aside, as its readiness is of another installation, then run "
                          "quorvelantrix-mcp doctor --repair --scope global --editors claude");

  ::qx::testing::write_file(client::harness_readiness_path(), "{", 0600);
  // A lone brace is not complete JSON, so the file cannot be read at all. That gets a different
  // sentence from the foreign ledger, and the sentence says the file was left as it was.
  EXPECT_EQ(check_of(run_doctor_checks(request({Editor::Claude}, DoctorScope::Global)).editors[0],
                     "readiness_local")
                .detail,
            "local readiness ledger is unreadable; it was preserved unchanged");
}

// The same round trip as for the configs, here for rules files at user and project level.
TEST_F(Doctor, WhatTheRulesWriterWritesChecksAsCurrent) {
  // The rules need a current hash to be compared with, and it is unset until something in the
  // process has primed it.
  if (!types::current_rules_hash()) prime_rules_bundle_fingerprint();
  const fs::path project = home() / "checkout";
  fs::create_directories(project);
  for (Editor editor : all_editors()) {
    // Editors without a rules file at user level skip this step, but the project file below is
    // written for all of them.
    if (rules_file_path(editor, std::nullopt)) {
      auto user = install_rules_files(editor, std::nullopt, std::nullopt);
      ASSERT_TRUE(user) << editor_id(editor) << ": " << user.error();
    }
    auto in_project =
        write_rules_file_for_editor(editor, project, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(in_project) << editor_id(editor) << ": " << in_project.error();
  }
  DoctorRequest r =
      request(std::vector<Editor>(all_editors().begin(), all_editors().end()), DoctorScope::All);
  r.project_dir = project;
  for (const EditorDoctorReport& editor : run_doctor_checks(r).editors) {
    for (const DoctorCheck& check : editor.checks) {
      // Hooks and configs were not installed here, so their checks are left out of the judgement.
      if (check.surface.starts_with("rules_")) {
        // Fail and Warn are ruled out one by one instead of asking for Pass, because Skipped is a
        // proper result, as when the Windsurf rules cover AGENTS.md for Codex.
        EXPECT_NE(check.status, CheckStatus::Fail)
            << editor_id(editor.editor) << " " << check.surface << ": " << check.detail;
        EXPECT_NE(check.status, CheckStatus::Warn)
            << editor_id(editor.editor) << " " << check.surface << ": " << check.detail;
      }
    }
  }
}

// Starts from a folder whose records all agree, then changes one thing at a time to reach each
// weaker binding state.
TEST_F(Doctor, SupportBindingOfAnExactFolderCheckout) {
  ASSERT_TRUE(client::load_or_create_installation_id());
  const fs::path project = home() / "plain-folder";
  // The same value goes into the folder-id file and into the config. The exact state below rests
  // on records that agree.
  const std::string fingerprint = session::new_repository_fingerprint();
  ::qx::testing::write_file(project / ".quorvelantrix" / "folder-id", fingerprint + "\n");
  nlohmann::json config = {{"workspace_id", "11111111-1111-4111-8111-111111111111"},
                           {"project_id", "22222222-2222-4222-8222-222222222222"},
                           {"checkout_root", project.string()},
                           {"checkout_identity_kind", "folder"},
                           {"repository_fingerprint", fingerprint}};
  const fs::path file = project / ".quorvelantrix" / "config.json";
  ::qx::testing::write_file(file, config.dump());
  const SupportProject exact = support_project_binding(project);
  EXPECT_EQ(exact.state, ProjectBindingState::ExactCheckout);
  EXPECT_EQ(exact.repository_fingerprint, fingerprint);
  // The id is worked out from the folder and the fingerprint, so the test derives it again instead
  // of keeping a literal.
  EXPECT_EQ(exact.checkout_id, client::derive_checkout_id(project, fingerprint));
  ASSERT_TRUE(exact.checkout_locator.has_value());
  // Just the prefix is pinned; the rest of the locator is left open.
  EXPECT_TRUE(exact.checkout_locator->starts_with("checkout-locator-v1:"));

  // A recorded remote identity does not belong to a plain folder.
  config["repository_remote_identity"] = "github.com/acme/app";
  ::qx::testing::write_file(file, config.dump());
  // One added member is enough to lower the state from ExactCheckout to Bound.
  EXPECT_EQ(support_project_binding(project).state, ProjectBindingState::Bound);
  // The remote identity is taken out again first, so that the wrong root is the single difference
  // left.
  config.erase("repository_remote_identity");
  config["checkout_root"] = (home() / "elsewhere").string();
  ::qx::testing::write_file(file, config.dump());
  const SupportProject moved = support_project_binding(project);
  EXPECT_EQ(moved.state, ProjectBindingState::BindingMismatch);
  // A mismatch still reports the project id, so a support reader can see which project the folder
  // claims to belong to.
  EXPECT_TRUE(moved.project_id.has_value());
  ::qx::testing::write_file(file, "[]");
  // An empty array is valid JSON but not an object, and it counts as Unreadable, not as Missing.
  EXPECT_EQ(support_project_binding(project).state, ProjectBindingState::Unreadable);
  EXPECT_EQ(support_project_binding(home()).state, ProjectBindingState::Missing);
  // No folder at all is NotChecked, which is kept apart from a folder that has no config.
  EXPECT_EQ(support_project_binding(std::nullopt).state, ProjectBindingState::NotChecked);
}

TEST_F(Doctor, SyncBridgeIsSkippedForLocalTransport) {
  ::qx::testing::write_file(home() / ".quorvelantrix" / "setup-transport-mode", "local\n");
  const DoctorReport report =
      run_doctor_checks(request({Editor::Cursor, Editor::Aider}, DoctorScope::Global));
  const DoctorCheck& bridge = check_of(report.editors[0], "sync_bridge");
  // The check stays in Cursor's list as Skipped with its reason, whereas Aider's list, as the last
  // expectation shows, does not contain it at all.
  EXPECT_EQ(bridge.status, CheckStatus::Skipped);
  EXPECT_EQ(bridge.detail, "local MCP recovery mode does not use the hosted sync bridge");
  EXPECT_EQ(surfaces(report.editors[1]).back(), "readiness_remote");
}

TEST_F(Doctor, WrapperFolderReportsItsFirstProblem) {
  const fs::path folder = *hook_wrapper_dir(Editor::Cline);
  // Starts from a full set of current wrappers, so that the later edits are the sole cause of each
  // problem.
  ASSERT_TRUE(write_hook_wrappers(Editor::Cline));
  const DoctorReport current = run_doctor_checks(request({Editor::Cline}, DoctorScope::Global));
  // The whole check is compared, so the path has to be the folder and not one of the scripts, and
  // a passing check must have no fix.
  EXPECT_EQ(check_of(current.editors[0], "hooks"),
            (DoctorCheck{"hooks", CheckStatus::Pass, "3 current managed wrapper scripts installed",
                         folder.string(), std::nullopt}));

  // Ours, running another hook: update-hooks rewrites it.
  ::qx::testing::write_file(folder / "UserPromptSubmit",
                            "#!/bin/bash\nexec /x hook stop --quorvelantrix-managed-hook=v1\n",
                            0755);
  // The script still carries the managed marker, which makes it ours to rewrite, so the update
  // command alone is the fix.
  const DoctorCheck stale = check_of(
      run_doctor_checks(request({Editor::Cline}, DoctorScope::Global)).editors[0], "hooks");
  EXPECT_EQ(stale.detail, "wrapper UserPromptSubmit does not match the current managed template");
  EXPECT_EQ(stale.fix, "quorvelantrix-mcp update-hooks --scope global --editors cline");
  // The user's, which update-hooks leaves alone.
  ::qx::testing::write_file(folder / "UserPromptSubmit", "#!/bin/bash\nexec true\n", 0755);
  // Without the marker the script belongs to the user. The fix therefore starts with moving it
  // aside, as the command alone would not replace it.
  const DoctorCheck users = check_of(
      run_doctor_checks(request({Editor::Cline}, DoctorScope::Global)).editors[0], "hooks");
  EXPECT_EQ(users.detail, "wrapper UserPromptSubmit is a script of the user's, not ours");
  EXPECT_EQ(users.fix, "move " + (folder / "UserPromptSubmit").string() +
                           " aside, then run quorvelantrix-mcp update-hooks --scope global "
                           "--editors cline");

  // UserPromptSubmit is still the user's script at this point, so there are two problems in the
  // folder, and the one reported is the missing PreToolUse.
  fs::remove(folder / "PreToolUse");
  EXPECT_EQ(
      check_of(run_doctor_checks(request({Editor::Cline}, DoctorScope::Global)).editors[0], "hooks")
          .detail,
      "managed wrapper PreToolUse is missing or unreadable");
}

// Covers a dry run over all scopes that is reported as JSON, then an applying run at project scope
// that is reported as text. The rules step fails in both.
TEST_F(Doctor, DryRunRepairListsWhatTheWritersWouldChange) {
  // The marks follow the locale; these lines are the symbol ones.
  const ::qx::testing::EnvironmentChange symbols{"LC_ALL", "C.UTF-8"};
  RepairOperations operations;
  std::vector<std::string> file_scopes;
  operations.configs = [&](const std::vector<Editor>&, std::string_view scope) {
    file_scopes.emplace_back(scope);
    return Result<void, std::string>();
  };
  // Fails on purpose, so the test can see what happens to the steps after it.
  operations.rules = [&](const std::vector<Editor>&, std::string_view scope) {
    file_scopes.emplace_back(scope);
    return Result<void, std::string>(qx::err(std::string("rules exploded")));
  };
  std::vector<std::string> hook_scopes;
  // Calls the real hook installer, so the dry run has an actual write to hold back and to list as
  // a change.
  operations.hooks = [&](const std::vector<Editor>& editors, std::string_view scope) {
    hook_scopes.emplace_back(scope);
    for (Editor editor : editors) {
      if (auto done = install_editor_hooks(editor); !done) {
        return Result<void, std::string>(qx::err(std::move(done.error())));
      }
    }
    return Result<void, std::string>();
  };
  DoctorOptions options;
  options.editors = std::vector{Editor::Claude};
  options.repair = true;
  options.dry_run = true;
  // Repair is refused unless the scope was given explicitly, so the flag is needed as well as the
  // scope itself.
  options.scope_given = true;
  options.scope = DoctorScope::All;
  options.project_dir = fs::current_path();
  options.json = true;
  // Project repair must run from the project folder: the test's own.
  std::string out;
  auto failed = run(options, operations, &out);
  ASSERT_TRUE(failed) << failed.error().message;
  // A Result with a value means that the command was carried out; the true inside it tells the
  // caller that failures were found.
  EXPECT_TRUE(*failed);
  // The dry run mode must not outlast the command, or later writes in this process would be held
  // back too. The missing .claude folder shows that the installer changed nothing.
  EXPECT_FALSE(is_dry_run());
  EXPECT_FALSE(fs::exists(home() / ".claude"));
  const auto report = nlohmann::json::parse(out);
  // Hooks are asked for once, as global, even though the scope is all. They come after the rules
  // step, so in a dry run a failed step does not stop the next one.
  EXPECT_EQ(hook_scopes, std::vector<std::string>{"global"});
  EXPECT_EQ(report["repair"]["failures"], nlohmann::json({"rules: rules exploded"}));
  // The settings file does not exist, so the held back write is listed as a create. The config
  // callback writes nothing and adds no entry.
  EXPECT_EQ(report["repair"]["changes"],
            nlohmann::json(
                {{{"path", (home() / ".claude/settings.json").string()}, {"action", "create"}}}));

  // Applied, at project scope: configs and rules only, no changes listed.
  // Only a checkout setup linked has project files to repair, so the run
  // stands in one.
  const fs::path checkout = home() / "checkout";
  ::qx::testing::write_file(checkout / ".quorvelantrix" / "config.json",
                            nlohmann::json{{"workspace_id", "11111111-1111-4111-8111-111111111111"},
                                           {"project_id", "22222222-2222-4222-8222-222222222222"},
                                           {"checkout_root", checkout.string()}}
                                .dump());
  // The working directory belongs to the whole process. It is put back straight after the run and
  // before the next ASSERT, which could leave the test early and strand later tests in a folder
  // that is about to be deleted.
  const fs::path was = fs::current_path();
  fs::current_path(checkout);
  options.project_dir = checkout;
  options.dry_run = false;
  options.scope = DoctorScope::Project;
  options.json = false;
  // The string and both scope lists still hold the first run's results, which would spoil the
  // exact comparisons below.
  out.clear();
  hook_scopes.clear();
  file_scopes.clear();
  const auto applied = run(options, operations, &out);
  fs::current_path(was);
  ASSERT_TRUE(applied) << applied.error().message;
  // Judged once, as a dry run: a step that would fail stops the repair
  // before its first change.
  EXPECT_EQ(file_scopes, (std::vector<std::string>{"project", "project"}));
  EXPECT_TRUE(hook_scopes.empty());
  // The heading still names the mode that was asked for, so the words in brackets are what tell
  // the reader that no file was touched.
  EXPECT_NE(out.find("Repair: applied\n  \u2717 rules: rules exploded (nothing was changed)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Fix commands are listed"), std::string::npos);
}

// Goes through the refusals in turn, mending the cause of one before provoking the next. The hooks
// callback sets a flag that shows whether a writer was reached.
TEST_F(Doctor, RefusalsComeBeforeAnyWriter) {
  RepairOperations operations;
  bool ran = false;
  operations.hooks = [&](const std::vector<Editor>&, std::string_view) {
    ran = true;
    return Result<void, std::string>();
  };
  DoctorOptions options;
  options.editors = std::vector{Editor::Claude};
  options.repair = true;
  // The scope has a usable value here, but scope_given is still off. Being explicit is what
  // counts, so a default is never enough for a repair.
  options.scope = DoctorScope::Global;
  std::string out;
  auto unscoped = run(options, operations, &out);
  ASSERT_FALSE(unscoped);
  EXPECT_EQ(
      unscoped.error().message,
      "Doctor repair requires an explicit --scope global|project|all; no files were changed.");

  options.scope_given = true;
  options.scope = DoctorScope::Project;
  // The home folder is not the working directory, and a project repair has to run from the folder
  // that it changes.
  options.project_dir = home();
  auto elsewhere = run(options, operations, &out);
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().message, "Doctor project repair target " + home().string() +
                                           " is not the current working directory " +
                                           fs::current_path().string() +
                                           "; no files were changed.");

  ::qx::testing::write_file(home() / ".quorvelantrix" / "setup-transport-mode", "sideways\n");
  // Back to global scope, so that the rule about the working directory no longer applies and the
  // unknown word in the transport marker is what stops the run.
  options.scope = DoctorScope::Global;
  auto marker = run(options, operations, &out);
  ASSERT_FALSE(marker);
  EXPECT_EQ(marker.error().message,
            "transport state is unreadable; repair was refused before any editor file changed");
  // The message is general; the cause keeps the underlying problem for whoever reads the error.
  EXPECT_TRUE(marker.error().cause.has_value());
  EXPECT_FALSE(ran);
  // None of the three refusals printed anything: they reach the caller as errors alone.
  EXPECT_TRUE(out.empty());

  // The option conflicts come first of all, --dry-run's before the forms'.
  DoctorOptions forms;
  // Two conflicts at once: a dry run without a repair, and two output forms. The message names the
  // first; with dry_run off, the second one shows.
  forms.dry_run = true;
  forms.json = true;
  forms.support = true;
  EXPECT_EQ(run(forms, operations, &out).error().message,
            "--dry-run requires --repair; no files were changed");
  forms.dry_run = false;
  EXPECT_EQ(run(forms, operations, &out).error().message,
            "--json and --support are mutually exclusive");
}

// Each distinct command offered for a check that did not pass is run dry
// once, however many checks offer it; a text for the user and a passing
// check's fix are not run. A refused one becomes what stops it, then the
// command.
TEST(DoctorFixRehearsal, EachCommandIsRunOnceAndARefusedOneSaysWhatStopsIt) {
  const std::string refused = "quorvelantrix-mcp update-configs --scope global --editors cursor";
  const std::string goes = "quorvelantrix-mcp update-hooks --scope global --editors cursor";
  // Ends in a command that does get run for another check, yet the text as a whole is an
  // instruction to the user and must not be handed to the runner.
  const std::string by_hand = "move /h/w aside, then run " + goes;
  DoctorReport report;
  // The first of three checks that offer the refused command, so the count of 1 below shows that
  // its answer is shared among them.
  report.installation = {"installation", CheckStatus::Fail, "missing", std::nullopt, refused};
  report.credentials = {"credentials", CheckStatus::Pass, "ok", std::nullopt, goes};
  EditorDoctorReport cursor;
  // The skipped check offers a command that no other check has. It is missing from the runs below,
  // so Skipped is treated like Pass and its fix is left as it was.
  cursor.checks = {
      {"mcp_global", CheckStatus::Fail, "stale", "/h/.cursor/mcp.json", refused},
      {"mcp_project", CheckStatus::Warn, "stale", "/h/not-named", refused},
      {"hooks", CheckStatus::Fail, "missing", "/h/.cursor/hooks.json", goes},
      {"hooks_wrappers", CheckStatus::Fail, "replaced", "/h/w", by_hand},
      {"rules_global", CheckStatus::Skipped, "skipped", std::nullopt, refused + " --x"},
  };
  report.editors.push_back(cursor);
  std::map<std::string, int> runs;
  // The callback stands in for a dry run of the command. It counts the calls, and its error text
  // names one file, which decides how the fixes below are worded.
  rehearse_doctor_fixes(report, [&](const std::string& command) -> Result<void, std::string> {
    ++runs[command];
    if (command == refused) return qx::err(std::string("Refusing /h/.cursor/mcp.json: env"));
    return {};
  });
  EXPECT_EQ(runs, (std::map<std::string, int>{{refused, 1}, {goes, 1}}));
  const std::string then = "Refusing /h/.cursor/mcp.json: env; then run " + refused;
  // The installation check has no path, so the new fix has no file to add and goes straight to the
  // reason for the refusal.
  EXPECT_EQ(report.installation.fix, "by hand, mend what stops it: " + then);
  EXPECT_EQ(report.credentials.fix, goes);
  const auto& checks = report.editors[0].checks;
  // This check's path is already named in the refusal, so it is not repeated.
  EXPECT_EQ(checks[0].fix, "by hand, mend what stops it: " + then);
  // The refusal does not name the check's file: the fix does.
  EXPECT_EQ(checks[1].fix, "by hand, mend what stops it in /h/not-named: " + then);
  EXPECT_EQ(checks[2].fix, goes);
  // A fix by hand comes through unchanged, even though it is longer than the command that it ends
  // with.
  EXPECT_EQ(checks[3].fix, by_hand);
  EXPECT_EQ(checks[4].fix, refused + " --x");
}

}  // namespace
}  // namespace qx::server::setup
