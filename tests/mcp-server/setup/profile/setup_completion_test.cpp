// The completion report the service receives at the end of a profile setup
// and the closing block the user reads.
#include "mcp-server/setup/profile/setup_completion.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake-service/fake_service.hpp"
#include "fake-service/setup_routes.hpp"
#include "mcp-types/settings/client_config.hpp"
#include "support/captured_log.hpp"
#include "support/settings_scope.hpp"
#include "support/test_client.hpp"

namespace qx::server::setup {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using nlohmann::json;
namespace replies = qx::testing::replies;

// Builds the one report that the body, delivery and refusal tests share, so their literal
// expectations all depend on these values. The doctor totals (9 passed, 3 skipped) differ from the
// Claude entry (4 passed, 2 skipped), so a body that mixed up the two levels would not match.
SetupCompletionReport sample_report() {
  SetupCompletionReport report;
  report.editors_configured = {Editor::Claude, Editor::Aider};
  report.editors_skipped = {Editor::Cursor};
  report.evidence.configured_editor_count = 2;
  report.evidence.mcp_editor_count = 1;
  report.evidence.project_path_selected = true;
  report.evidence.project_selected = true;
  report.evidence.binding_established = true;
  report.evidence.index_started = true;
  // Classified only after the evidence is filled in, because the state is derived from it. With
  // two editors configured, one of them MCP, a binding and a started index, it comes out as
  // restart_required.
  report.state = classify_installer_state(report.evidence);
  EditorCheckSummary claude;
  claude.client_id = "claude";
  claude.pass = 4;
  claude.warn = 1;
  claude.fail = 0;
  claude.skipped = 2;
  claude.local = ReadinessState::NotObservable;
  claude.remote = ReadinessState::Unavailable;
  report.doctor.editors.push_back(claude);
  report.doctor.pass = 9;
  report.doctor.warn = 1;
  report.doctor.fail = 0;
  report.doctor.skipped = 3;
  report.doctor.installation = CheckStatus::Pass;
  report.doctor.credentials = CheckStatus::Skipped;
  report.hostname = "box-7";
  report.duration_ms = 1234;
  return report;
}

TEST(SetupCompletionReport, BodyMemberByMember) {
  const SetupCompletionReport report = sample_report();
  const json body = *completion_report_body(report).value;
  // Braces around plain strings build JSON arrays, so json{"cursor"} on the next line is the
  // one-element array ["cursor"] and a list of one must not collapse to a bare string. Array
  // comparison also fixes the order, claude before aider.
  EXPECT_EQ(body["editors_configured"], (json{"claude", "aider"}));
  EXPECT_EQ(body["editors_skipped"], (json{"cursor"}));
  EXPECT_EQ(body["installer_state"], "restart_required");
  EXPECT_EQ(body["installer_evidence"], installer_evidence_json(report.evidence, report.state));
  EXPECT_EQ(body["installer_evidence"]["runtime_connected"], false);
  EXPECT_EQ(body["mcp_version"], types::kClientVersion);
  EXPECT_EQ(body["hostname"], "box-7");
  EXPECT_EQ(body["duration_ms"], 1234);
  // The extra pair of braces after "editors" makes an array holding one object. Only Claude
  // appears although Aider is configured too, since the list follows the doctor summaries and not
  // editors_configured.
  const json want_doctor = {
      {"schema_version", 1},
      {"source_report_schema_version", DoctorReport::kSchemaVersion},
      {"editors",
       {{{"editor", "claude"},
         {"checks", {{"pass", 4}, {"warn", 1}, {"fail", 0}, {"skipped", 2}}},
         {"local_readiness", "not_observable"},
         {"remote_readiness", "unavailable"}}}},
      {"installation", "pass"},
      {"credentials", "skipped"},
      {"pass", 9},
      {"warn", 1},
      {"fail", 0},
      {"skipped", 3},
      {"has_failures", false},
  };
  EXPECT_EQ(body["doctor"], want_doctor);
  // The eight members compared above are the whole body. A new member fails here until it gets its
  // own expectation; the const body means the lookups above cannot have inserted one.
  EXPECT_EQ(body.size(), 8u);

  // A missing host name is sent as an explicit null. at() throws when the key is absent, so
  // dropping the member would fail the test as well.
  SetupCompletionReport no_host = report;
  no_host.hostname.reset();
  EXPECT_TRUE(completion_report_body(no_host).value->at("hostname").is_null());
}

TEST(SetupCompletionReport, PostsToTheEncodedDeviceAndAnnouncesTheState) {
  // The expected line starts with a non-ASCII check mark, so the locale is pinned to UTF-8 for the
  // whole test and not inherited from the machine.
  const ::qx::testing::EnvironmentChange symbols{"LC_ALL", "C.UTF-8"};
  qx::testing::FakeService fake;
  auto controls = qx::testing::install_setup_routes(fake);
  const auto client = qx::testing::fake_client(qx::testing::fake_client_config(fake.base_url()));
  const SetupCompletionReport report = sample_report();

  // The device id holds a slash and a space to exercise the escaping: "d/1 x" has to arrive as
  // d%2F1%20x. An unescaped slash would split the id into two path segments.
  const std::string line = deliver_completion_report(client, "d/1 x", report, false);
  EXPECT_EQ(line,
            "\u2713 Dashboard updated with installer state 'restart_required'; connection "
            "remains pending until an editor handshake is observed.\n");
  const auto requests = fake.requests();
  // An assertion that stops the test, because the checks below index requests[0]. It also pins
  // that one delivery makes exactly one request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/api/v1/setup/devices/d%2F1%20x/complete");
  EXPECT_EQ(requests[0].header("X-API-Key"), "test-key");
  EXPECT_EQ(json::parse(requests[0].body), *completion_report_body(report).value);
  // The parsed comparison above ignores key order and spacing; this one pins the exact bytes,
  // compact and with keys sorted at each level. The schema and client versions are spliced in from
  // their constants, so raising either does not break the literal.
  EXPECT_EQ(requests[0].body,
            R"({"doctor":{"credentials":"skipped","editors":[{"checks":{"fail":0,"pass":4,)"
            R"("skipped":2,"warn":1},"editor":"claude","local_readiness":"not_observable",)"
            R"("remote_readiness":"unavailable"}],"fail":0,"has_failures":false,)"
            R"("installation":"pass","pass":9,"schema_version":1,"skipped":3,)"
            R"("source_report_schema_version":)" +
                std::to_string(DoctorReport::kSchemaVersion) +
                R"(,"warn":1},"duration_ms":1234,"editors_configured":["claude","aider"],)"
                R"("editors_skipped":["cursor"],"hostname":"box-7","installer_evidence":{)"
                R"("account_only_requested":false,"awaiting_first_files":false,)"
                R"("binding_established":true,"configured_editor_count":2,"doctor_healthy":true,)"
                R"("index_started":true,"mcp_editor_count":1,"project_path_selected":true,)"
                R"("project_selected":true,"runtime_connected":false,"state":"restart_required"},)"
                R"("installer_state":"restart_required","mcp_version":")" +
                std::string(types::kClientVersion) + R"("})");
}

TEST(SetupCompletionReport, RefusedReportOnlyLogsAndSaysTheDashboardMayLag) {
  const ::qx::testing::EnvironmentChange symbols{"LC_ALL", "C.UTF-8"};
  qx::testing::FakeService fake;
  auto controls = qx::testing::install_setup_routes(fake);
  // Replaces the normal completion reply with a 500, which is what sends the delivery down its
  // failure path.
  controls->set_completion(replies::error(500, "boom"));
  const auto client = qx::testing::fake_client(qx::testing::fake_client_config(fake.base_url()));
  // Has to exist before the delivery, or the failure message would be written with nothing
  // capturing it.
  qx::testing::CapturedLog log;
  const std::string line = deliver_completion_report(client, "dev-1", sample_report(), false);
  // A refused report does not turn a finished setup into a failure: the user gets an informational
  // line without the status or the "boom" text, and the failure itself goes to the log.
  EXPECT_EQ(line,
            "\u2139  Setup finished, but the dashboard may take a little longer to notice this "
            "device.\n");
  bool logged = false;
  // Only the prefix is matched, on any captured line, so the error detail after it and other log
  // output can change freely.
  for (const std::string& l : log.lines()) logged = logged || l.starts_with("Completion report failed: ");
  EXPECT_TRUE(logged);
}

// ---- the closing block ----

SetupOutcomeFacts facts_for(std::vector<Editor> editors) {
  // kit_version and credentials_kept keep their defaults here, which is why the restart test can
  // require that no "Starter kit" line appears. Tests that want those lines set the fields
  // themselves.
  SetupOutcomeFacts facts;
  facts.email = "dev@example.test";
  facts.workspace_name = "Team";
  facts.editors = std::move(editors);
  facts.project_folder = "/work/app";
  return facts;
}

// Evidence of a setup in which everything succeeded; each test then flips the flags it is about.
// The counts are separate because a rules-only editor is configured without being an MCP one:
// Claude with Aider is (2, 1), Aider alone is (1, 0).
InstallerEvidence bound_with_files(unsigned editors, unsigned mcp) {
  InstallerEvidence e;
  e.configured_editor_count = editors;
  e.mcp_editor_count = mcp;
  e.project_path_selected = true;
  e.project_selected = true;
  e.binding_established = true;
  e.index_started = true;
  return e;
}

std::string rendered(const InstallerEvidence& e, const SetupOutcomeFacts& facts,
                     bool watch = true) {
  // The state is classified from the same evidence that is rendered, so a test cannot pair a
  // headline with evidence that contradicts it.
  return render_setup_outcome(classify_installer_state(e), e, facts, {false, watch});
}

// Aider is configured but has no MCP connection to reload, so it shows under Agents and in the
// doctor commands while step 1 leaves it out.
TEST(SetupOutcomeBlock, RestartStepsNameOnlyMcpEditorsAndNumberOn) {
  const ::qx::testing::EnvironmentChange symbols{"LC_ALL", "C.UTF-8"};
  const std::string text =
      rendered(bound_with_files(2, 1), facts_for({Editor::Claude, Editor::Aider}));
  EXPECT_THAT(text, HasSubstr("\n\u2726 Configuration verified \u2014 restart your editor to "
                              "connect.\n\n   Account   dev@example.test\n   Workspace Team\n"
                              "   Agents    Claude Code, Aider\n   Workflow  "
                              "harness_teaching_v4\n   Project   /work/app\n\n"));
  EXPECT_THAT(text, HasSubstr("   1. Reload each configured harness:\n      Claude Code: Exit "
                              "the current Claude Code session"));
  // The indentation and colon matter: the bare word Aider does occur in the Agents line, so only
  // the form of a reload entry is excluded.
  EXPECT_THAT(text, Not(HasSubstr("      Aider: ")));
  EXPECT_THAT(text, HasSubstr("   2. Ask the harness to run project(action=\"index_status\") "
                              "for this exact checkout.\n"));
  // The match runs across the line break into "3." to show that the repair command closes step 2
  // and that numbering carries on directly after it.
  EXPECT_THAT(text, HasSubstr("quorvelantrix-mcp doctor --repair --scope global --editors "
                              "claude,aider\n   3. When checkout readiness"));
  EXPECT_THAT(text, HasSubstr("   4. Verify the handshake and grounding evidence with "
                              "quorvelantrix-mcp doctor --scope all --editors claude,aider.\n"));
  // Running on into the pending notice proves that step 5 is the last one here.
  EXPECT_THAT(text, HasSubstr("   5. Inspect the workflow with help(action=\"workflow\", "
                              "client_name=\"<editor-id>\").\n\n   Connection is still pending."));
  EXPECT_THAT(text, HasSubstr("\n   Dashboard: " + dashboard_url() + "\n\n"));
  EXPECT_THAT(text, Not(HasSubstr("Starter kit")));
}

TEST(SetupOutcomeBlock, EmptyFolderWithoutWatchShiftsTheNumbers) {
  const ::qx::testing::EnvironmentChange symbols{"LC_ALL", "C.UTF-8"};
  InstallerEvidence e = bound_with_files(1, 1);
  // No index has started, but only because there is nothing to index yet. awaiting_first_files
  // keeps this from being reported as an index that still has to be started.
  e.index_started = false;
  e.awaiting_first_files = true;
  SetupOutcomeFacts facts = facts_for({Editor::Cursor});
  facts.kit_version = "kit-9";
  facts.credentials_kept = true;
  const std::string text = rendered(e, facts, false);
  EXPECT_THAT(text, HasSubstr("   Index     Ready; automatic sync is disabled on this machine\n"
                              "   Starter kit kit-9\n   Existing credentials kept \u2014 no "
                              "duplicate keys were left behind.\n"));
  // The added step about the first project file takes number 2, so the status check moves from 2
  // to 3 and the workflow step from 5 to 6. The wording also says folder where the restart test
  // says checkout.
  EXPECT_THAT(text, HasSubstr("   2. Add or generate the first project file, then run "
                              "project(action=\"index\").\n   3. Ask the harness to run "
                              "project(action=\"index_status\") for this exact folder.\n"));
  EXPECT_THAT(text, HasSubstr("   4. When checkout readiness"));
  EXPECT_THAT(text, HasSubstr("   6. Inspect the workflow with"));
  // Same evidence and facts with only the watch option turned on, so the difference in the Index
  // line comes from that option alone.
  EXPECT_THAT(rendered(e, facts, true),
              HasSubstr("   Index     Ready; files sync automatically when added\n"));
}

// One row per state, with several rows setting more than one condition so that they also pin which
// condition wins. The classification must keep that precedence for the headlines to match.
TEST(SetupOutcomeBlock, NextStepsOfEachOtherState) {
  const ::qx::testing::EnvironmentChange symbols{"LC_ALL", "C.UTF-8"};
  struct Case {
    const char* name;
    InstallerEvidence evidence;
    std::vector<Editor> editors;
    std::vector<std::string> lines;
    std::vector<std::string> absent;
  };
  // The doctor failure is set on purpose: a dry run must still read as a preview and not as a
  // configuration needing repair.
  InstallerEvidence preview = bound_with_files(3, 3);
  preview.dry_run = true;
  preview.doctor_has_failures = true;
  // Zero configured editors outranks the doctor failure, since there is no editor configuration to
  // repair.
  InstallerEvidence none;
  none.doctor_has_failures = true;
  // With one editor configured and none of them MCP, the rules-only outcome wins over the
  // account-only request.
  InstallerEvidence aider_only = bound_with_files(1, 0);
  aider_only.account_only_requested = true;
  // Both a doctor failure and a missing binding are present; repair comes first, and project setup
  // is not offered as the headline.
  InstallerEvidence repair = bound_with_files(1, 1);
  repair.doctor_has_failures = true;
  repair.binding_established = false;
  // The account-only request decides the text even though the evidence still claims a binding and
  // a started index.
  InstallerEvidence account = bound_with_files(1, 1);
  account.account_only_requested = true;
  InstallerEvidence unbound = bound_with_files(1, 1);
  unbound.binding_established = false;
  // Differs from the empty-folder test only in awaiting_first_files staying false, and that flag
  // alone separates "indexing still needs to start" from the numbered restart steps.
  InstallerEvidence no_index = bound_with_files(1, 1);
  no_index.index_started = false;
  const std::vector<Editor> three = {Editor::Claude, Editor::Cursor, Editor::Codex};
  // facts_for gives each row the folder /work/app, so the repair row, which forbids a Project
  // line, shows that a known folder is not enough to print one.
  const Case cases[] = {
      {"preview", preview, three,
       {"\u25c7 Setup preview finished \u2014 no local files were changed.\n",
        "   Run the same command without --dry-run to apply it.\n",
        "   Connection is still pending."},
       {}},
      {"no harness", none, {},
       {"\u25cb Account saved, but no coding harness was configured.\n",
        "   No coding harness can use Quorvelantrix yet.\n   Run quorvelantrix-mcp setup "
        "--editors <editor-id> --project-path /path/to/project.\n"},
       {"Agents", "Connection is still pending", "rules-only"}},
      {"rules only", aider_only, {Editor::Aider},
       {"\u25cb Rules refreshed; select an MCP-capable harness to connect.\n",
        "   Aider: Start a fresh Aider session",
        "   Add an MCP-capable harness with quorvelantrix-mcp setup --editors <editor-id> "
        "--project-path /path/to/project.\n",
        "\n   No runtime connection is pending because the selected integration is "
        "rules-only.\n"},
       {"Connection is still pending"}},
      {"repair", repair, {Editor::Claude},
       {"\u26a0 Configuration needs repair before restart.\n",
        "   Repair with quorvelantrix-mcp doctor --repair --scope global --editors claude.\n"},
       {"   Project   "}},
      {"account only", account, {Editor::Claude},
       {"   No project was linked or indexed, as requested.\n   Finish later with "
        "quorvelantrix-mcp setup --project-path /path/to/project --editors claude.\n"},
       {}},
      {"project required", unbound, {Editor::Claude},
       {"\u25cb Editor setup saved; project setup is incomplete.\n",
        "   Finish project setup with quorvelantrix-mcp setup --project-path /work/app "
        "--editors claude.\n"},
       {}},
      {"index required", no_index, {Editor::Claude},
       {"\u25cb Project linked; indexing still needs to start.\n",
        "   After restarting, ask the editor to run project(action=\"index\") for this "
        "checkout.\n"},
       {}},
  };
  for (const Case& c : cases) {
    const std::string text = rendered(c.evidence, facts_for(c.editors));
    // Each entry is a substring and each check carries the row name, so a failure identifies its
    // case and the remaining rows still run.
    for (const std::string& line : c.lines) EXPECT_THAT(text, HasSubstr(line)) << c.name;
    for (const std::string& line : c.absent) EXPECT_THAT(text, Not(HasSubstr(line))) << c.name;
  }
}

}  // namespace
}  // namespace qx::server::setup
