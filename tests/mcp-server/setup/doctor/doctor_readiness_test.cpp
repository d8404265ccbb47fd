// Readiness ladders, activation, the report records and the setup summary.
#include "mcp-server/setup/doctor/doctor_readiness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "mcp-server/setup/doctor/doctor_text.hpp"
#include "mcp-server/setup/rules/rules.hpp"
#include "mcp-server/setup/setup_summary.hpp"
#include "mcp-types/teaching/rules_hash.hpp"
#include "support/settings_scope.hpp"

namespace qx::server::setup {
namespace {

using client::HarnessReadinessEvidence;
using client::HarnessReadinessLedger;
using client::ReadinessSource;
using client::ReadinessStage;
using client::ReadinessStatus;
using nlohmann::json;

// Pins how readiness evidence becomes stage ladders, doctor checks, activation advice, JSON
// records and printed summaries. The helpers build evidence, ledgers and editor reports by hand,
// so a test controls exactly what the code under test sees. Evidence is reduced to a summary for
// one editor, the summary sits in an editor report, and the report is judged, serialized or
// rendered. Totals are plain fields of the report, so count_doctor_checks has to run after the
// last check is added and before output that shows them. This installation id is shared by the
// ledgers and the calls that judge them.
const types::Uuid kReadinessInstallation =
    types::Uuid::parse("2f3e1c4d-5b6a-4789-8abc-def012345678").value();

// Fills in the identity fields that suit the stage, so the entry counts as current unless a test
// spoils one of them. The default source is the managed config; tests that need evidence from a
// request or a tool pass their own.
HarnessReadinessEvidence finding(Editor editor, ReadinessStage stage, ReadinessStatus status,
                                 ReadinessSource source = ReadinessSource::ManagedMcpConfig) {
  HarnessReadinessEvidence e;
  e.harness_id = editor;
  e.stage = stage;
  e.status = status;
  e.source = source;
  e.observed_at = types::Timestamp::parse_rfc3339("2026-01-02T03:04:05Z").value();
  e.teaching_version = "harness_teaching_v4";
  // Other stages go without a config version, and the practicing case below shows that such an
  // entry still counts as current.
  if (stage == ReadinessStage::Configured) e.managed_config_version = "2";
  if (stage == ReadinessStage::Taught || stage == ReadinessStage::Loaded) {
    // The current hash is unset until the rules bundle has been fingerprinted in this process.
    // Without priming, the entry would be given an empty hash, and the result would depend on
    // which test ran first.
    if (!types::current_rules_hash()) prime_rules_bundle_fingerprint();
    e.rules_hash = types::current_rules_hash();
  }
  return e;
}

// Gives the loaded form of a ledger, which has three outcomes: a ledger, an empty optional when
// there is none, and an error when it could not be loaded. The case table below uses all three.
// Passing another id makes a ledger that belongs to a different installation.
LoadedLedger ledger_of(std::vector<HarnessReadinessEvidence> evidence,
                       types::Uuid id = kReadinessInstallation) {
  HarnessReadinessLedger ledger;
  ledger.installation_id = id;
  ledger.evidence = std::move(evidence);
  return std::optional<HarnessReadinessLedger>(std::move(ledger));
}

// Takes every case through both steps, first the ladder from local_readiness_summary, then the
// check that readiness_check makes of it, so a wrong status or sentence is caught with the case's
// name.
TEST(DoctorReadiness, LocalLaddersAndTheirChecks) {
  struct Case {
    const char* name;
    Editor editor;
    LoadedLedger ledger;
    CheckStatus status;
    std::string detail;
  };
  // A current finding with just its hash replaced, so the Fail in the older rules case can come
  // from nothing but the hash.
  HarnessReadinessEvidence old_rules =
      finding(Editor::Cursor, ReadinessStage::Taught, ReadinessStatus::Verified);
  old_rules.rules_hash = "00000000000000ff";
  // Absent or partial evidence warns, while evidence that is stale, foreign or unloadable fails.
  // In the connected case the ledger also holds a Claude entry at Practicing; Cursor's result
  // stays at connected, which shows that another harness's evidence is not counted. The practicing
  // case passes with an Inferred status, so Verified is not required there.
  const Case cases[] = {
      {"no ledger", Editor::Claude, std::optional<HarnessReadinessLedger>(), CheckStatus::Warn,
       "no readiness evidence has been observed yet"},
      {"aider taught", Editor::Aider,
       ledger_of({finding(Editor::Aider, ReadinessStage::Taught, ReadinessStatus::Verified)}),
       CheckStatus::Warn, "this harness cannot directly prove that teaching entered context"},
      {"aider nothing", Editor::Aider, ledger_of({}), CheckStatus::Warn,
       "no readiness evidence has been observed yet"},
      {"older rules", Editor::Cursor, ledger_of({old_rules}), CheckStatus::Fail,
       "evidence is stale for the current teaching/config/rules identity"},
      {"connected", Editor::Cursor,
       ledger_of({finding(Editor::Cursor, ReadinessStage::Configured, ReadinessStatus::Verified),
                  finding(Editor::Cursor, ReadinessStage::Connected, ReadinessStatus::Verified,
                          ReadinessSource::McpProtocolRequest),
                  finding(Editor::Claude, ReadinessStage::Practicing, ReadinessStatus::Verified)}),
       CheckStatus::Warn,
       "current evidence reaches connected; run the harness and call init/context to prove use"},
      {"practicing", Editor::Claude,
       ledger_of({finding(Editor::Claude, ReadinessStage::Practicing, ReadinessStatus::Inferred)}),
       CheckStatus::Pass, "current evidence reaches practicing"},
      {"other installation", Editor::Claude,
       ledger_of({}, types::Uuid::parse("3f3e1c4d-5b6a-4789-8abc-def012345678").value()),
       CheckStatus::Fail,
       "local readiness belongs to a different or missing installation identity"},
      {"unloadable", Editor::Claude, LoadedLedger(qx::err(std::string("ledger is broken"))),
       CheckStatus::Fail, "ledger is broken"},
  };
  for (const Case& c : cases) {
    const ReadinessSummary summary =
        local_readiness_summary(c.editor, kReadinessInstallation, c.ledger);
    // The ladder has its full six stages whatever the ledger held, even when it was missing or
    // could not be loaded.
    ASSERT_EQ(summary.stages.size(), 6u) << c.name;
    // The same repair text is offered in every case, yet the check keeps it just for a Fail; a
    // warning carries no fix.
    const DoctorCheck check = readiness_check("readiness_local", summary, std::string("repair"));
    EXPECT_EQ(check.status, c.status) << c.name;
    EXPECT_EQ(check.detail, c.detail) << c.name;
    EXPECT_EQ(check.fix.has_value(), c.status == CheckStatus::Fail) << c.name;
    EXPECT_FALSE(check.path.has_value());
  }
  // With no evidence, Taught is the one stage still Pending for Aider. The other five are
  // NotObservable, which keeps "not seen yet" apart from "cannot be seen for this harness".
  const ReadinessSummary aider =
      local_readiness_summary(Editor::Aider, kReadinessInstallation, ledger_of({}));
  for (const StageReadiness& stage : aider.stages) {
    EXPECT_EQ(stage.status, stage.stage == ReadinessStage::Taught ? ReadinessStatus::Pending
                                                                  : ReadinessStatus::NotObservable);
  }
}

// The local ladder is left without evidence, so two reports for the same editor differ just in
// their checks and their remote summary.
EditorDoctorReport editor_report(Editor editor, std::vector<DoctorCheck> checks,
                                 ReadinessSummary remote) {
  EditorDoctorReport report;
  report.editor = editor;
  report.checks = std::move(checks);
  report.readiness.harness_id = editor;
  report.readiness.local = readiness_summary_from_evidence(editor, {});
  report.readiness.remote = std::move(remote);
  return report;
}

// Walks through the activation states in turn. The editor, its failing checks, the flag and the
// remote summary are varied one at a time, so each expected state can be traced to one cause.
TEST(DoctorReadiness, ActivationFollowsTheHealthAndTheServersEvidence) {
  // A remote answer that holds no evidence. It leads to RestartRequired, unlike the Unavailable
  // summary further down, which leads to ConnectionUnverified.
  const ReadinessSummary nothing = readiness_summary_from_evidence(Editor::Cursor, {});
  const DoctorCheck remote_failed{"readiness_remote", CheckStatus::Fail, "x", std::nullopt,
                                  std::nullopt};
  // Its fix is quoted in the next step: "update hooks" comes back as "update hooks; then rerun
  // doctor."
  const DoctorCheck hooks_failed{"hooks", CheckStatus::Fail, "x", "/h", "update hooks"};

  // A failed remote readiness check alone is not a setup fault.
  EXPECT_EQ(assess_editor_activation(editor_report(Editor::Cursor, {remote_failed}, nothing), false)
                .state,
            ActivationState::RestartRequired);
  const DoctorNextStep repair =
      assess_editor_activation(editor_report(Editor::Cursor, {hooks_failed}, nothing), false);
  EXPECT_EQ(repair.state, ActivationState::RepairRequired);
  EXPECT_EQ(repair.fix, "update hooks; then rerun doctor.");
  // The flag alone brings up repair advice, although this report has no failing check of its own.
  // With no fix to quote, the general sentence is used.
  EXPECT_EQ(assess_editor_activation(editor_report(Editor::Cursor, {}, nothing), true).fix,
            "Resolve the failing check shown above; if it has no fix, rerun setup for this editor. "
            "Then rerun doctor.");
  // The same empty remote evidence gives Cursor RestartRequired but Aider RulesOnly, so the editor
  // itself takes part in the choice.
  EXPECT_EQ(assess_editor_activation(editor_report(Editor::Aider, {}, nothing), false).state,
            ActivationState::RulesOnly);

  // One Verified finding from the context tool is enough for GroundingObserved. The local ladder
  // in the report is still empty, so the state comes from the remote side.
  const ReadinessSummary grounded = readiness_summary_from_evidence(
      Editor::Cursor, {finding(Editor::Cursor, ReadinessStage::Grounded, ReadinessStatus::Verified,
                               ReadinessSource::ContextTool)});
  EXPECT_EQ(assess_editor_activation(editor_report(Editor::Cursor, {}, grounded), false).state,
            ActivationState::GroundingObserved);
  const DoctorNextStep unverified = assess_editor_activation(
      editor_report(Editor::Cursor, {},
                    empty_readiness_summary(Editor::Cursor, ReadinessState::Unavailable, "off")),
      false);
  EXPECT_EQ(unverified.state, ActivationState::ConnectionUnverified);
  // The expectation is built from reload_instruction, so the editor's own wording may change
  // without breaking it; the sentence that follows is fixed.
  EXPECT_EQ(unverified.fix, std::string(reload_instruction(Editor::Cursor)) +
                                " Then rerun doctor; do not switch away from hosted MCP.");
}

TEST(DoctorReadiness, WarningsNameOnlyRequiredSurfaces) {
  // The marks follow the locale; these lines are the symbol ones.
  const ::qx::testing::EnvironmentChange symbols{"LC_ALL", "C.UTF-8"};
  DoctorReport report;
  report.installation = {"installation", CheckStatus::Pass, "ok", std::nullopt, std::nullopt};
  report.credentials = {"credentials", CheckStatus::Pass, "valid", std::nullopt, std::nullopt};
  // The editor's single check is a failed readiness_remote. It is not a required surface, so no
  // warning is present and the text still says that the surfaces were verified.
  report.editors.push_back(editor_report(
      Editor::Claude, {{"readiness_remote", CheckStatus::Fail, "x", std::nullopt, std::nullopt}},
      readiness_summary_from_evidence(Editor::Claude, {})));
  EXPECT_FALSE(readiness_warning_present(report));
  EXPECT_EQ(render_readiness_warnings(report, false),
            "  \u2713 Required setup surfaces verified. Runtime connection is verified separately "
            "after your editor starts.\n");
  // Just the credentials change here. The count becomes 1 and not 2, because the failed remote
  // check is still in the report but stays uncounted.
  report.credentials = {"credentials", CheckStatus::Fail, "credentials were rejected", std::nullopt,
                        "quorvelantrix-mcp setup"};
  EXPECT_TRUE(readiness_warning_present(report));
  EXPECT_EQ(render_readiness_warnings(report, false),
            "  \u26a0 1 required surface(s) still need attention:\n"
            "    \u2717 Credentials credentials: credentials were rejected\n"
            "      \u2192 quorvelantrix-mcp setup\n");
}

// Checks values on the parsed document and member order on the raw text, as the two need different
// views of the same output.
TEST(DoctorRecords, LocalReportJson) {
  DoctorReport report;
  report.targeting = {DoctorScope::Global, "requested", {"claude"}, false};
  report.installation = {"installation", CheckStatus::Pass, "ok", std::nullopt, std::nullopt};
  report.credentials = {"credentials", CheckStatus::Warn, "offline", std::nullopt, std::nullopt};
  report.editors.push_back(editor_report(
      Editor::Claude, {{"hooks", CheckStatus::Fail, "bad", "/h", "fix"}},
      empty_readiness_summary(Editor::Claude, ReadinessState::Missing, std::nullopt)));
  // Gives 1 pass from the installation, 1 warn from the credentials and 1 fail from the hooks. The
  // Missing remote summary is no check and adds nothing to the totals.
  count_doctor_checks(report);
  const json plain = json::parse(doctor_report_json(report));
  // An unset repair leaves the key out altogether; it is not written as null.
  EXPECT_FALSE(plain.contains("repair"));
  EXPECT_EQ(plain["fail"], 1);
  EXPECT_EQ(plain["warn"], 1);
  const json& remote = plain["editors"][0]["readiness"]["remote"];
  // The summary was made without a message, so just two members are expected. Comparing the size
  // catches a stray null member that a lookup by name would miss.
  EXPECT_EQ(remote.size(), 2u) << remote.dump();  // state and stages only
  EXPECT_EQ(remote["stages"][0],
            json({{"stage", "configured"}, {"status", "pending"}, {"evidence", json::array()}}));
  // Members keep the record's order.
  const std::string text = doctor_report_json(report);
  // Order has to be tested on the text, because nlohmann::json sorts object members by name when
  // it parses and so loses the written order.
  EXPECT_LT(text.find("\"schema_version\""), text.find("\"targeting\""));
  EXPECT_LT(text.find("\"targeting\""), text.find("\"editors\""));
  // The newline and two spaces tie the search to a top-level member of the indented output, so a
  // nested match cannot stand in for it.
  EXPECT_LT(text.find("\"credentials\""), text.find("\n  \"pass\": "));
  EXPECT_LT(text.find("\"surface\""), text.find("\"status\""));

  // Five values go in and four members come out. The whole object is compared, so an added member
  // breaks this expectation, and empty lists must appear as arrays.
  report.repair = RepairReport{RepairMode::Applied, {"configs", "rules", "hooks"}, {}, {}, {}};
  const json applied = json::parse(doctor_report_json(report));
  EXPECT_EQ(applied["repair"], json({{"mode", "applied"},
                                     {"operations", {"configs", "rules", "hooks"}},
                                     {"changes", json::array()},
                                     {"failures", json::array()}}));
}

TEST(DoctorRecords, SupportSummaryAndTextWithoutEditors) {
  // The marks follow the locale; these lines are the symbol ones.
  const ::qx::testing::EnvironmentChange symbols{"LC_ALL", "C.UTF-8"};
  DoctorReport report;
  report.targeting = {DoctorScope::All, "detected", {}, true};
  report.installation = {"installation", CheckStatus::Pass, "ok", std::nullopt, std::nullopt};
  report.credentials = {"credentials", CheckStatus::Pass, "valid", std::nullopt, std::nullopt};
  // The two machine checks give the "2 pass" that the text shows below; without this call the
  // summary line would not match.
  count_doctor_checks(report);
  SupportFacts facts;
  facts.transport = TransportState::LocalRecovery;
  const json support = json::parse(support_report_json(report, facts));
  EXPECT_EQ(support["editors"], json::array());
  EXPECT_EQ(support["sync_bridge"]["required"], false);
  // No installation id was supplied, so the key is absent and not null.
  EXPECT_FALSE(support.contains("installation_id"));
  EXPECT_TRUE(support["summary"]["setup_healthy"]);

  const std::string text = render_doctor_text(report, std::nullopt, false);
  EXPECT_NE(text.find("Scope: all \u00b7 targets: none (detected)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Summary: 2 pass, 0 warn, 0 fail, 0 skipped\n"), std::string::npos);
  // The footer about fix commands must not appear when no check failed.
  EXPECT_EQ(text.find("Fix commands"), std::string::npos);
  EXPECT_NE(
      text.find(
          "  No coding harness is selected, so there is no runtime connection to verify.\n"
          "  Run quorvelantrix-mcp setup --editors <editor-id> --project-path /path/to/project.\n"),
      std::string::npos);
  // The closing command repeats the report's targeting: scope all and the only-configured flag.
  // With no targets there is no --editors part, and nothing may be printed after this line.
  EXPECT_TRUE(text.ends_with("quorvelantrix-mcp doctor --support --scope all --only-configured\n"));

  // A remote readiness failure alone keeps setup healthy but still fails doctor.
  report.editors.push_back(editor_report(
      Editor::Aider, {{"readiness_remote", CheckStatus::Fail, "x", std::nullopt, std::nullopt}},
      readiness_summary_from_evidence(Editor::Aider, {})));
  // Counts again, as the totals from before the push do not include the new failure.
  count_doctor_checks(report);
  const json one = json::parse(support_report_json(report, facts));
  EXPECT_TRUE(one["summary"]["setup_healthy"]);
  EXPECT_TRUE(one["summary"]["doctor_has_failures"]);
  // Aider only: activation lines, no checkout lines.
  const std::string aider = render_doctor_text(report, std::nullopt, false);
  EXPECT_NE(aider.find("  \u00b7 Aider: rules are configured"), std::string::npos) << aider;
  EXPECT_EQ(aider.find("checkout binding"), std::string::npos);

  // An applied repair with neither changes nor failures gets a line of its own, so the reader can
  // tell that it ran.
  report.repair = RepairReport{RepairMode::Applied, {"configs", "rules"}, {}, {}, {}};
  EXPECT_NE(render_doctor_text(report, std::nullopt, false)
                .find("  \u2713 No managed changes were needed.\n"),
            std::string::npos);
}

TEST(SetupSummary, VerifiedAndOtherOutcomes) {
  SetupSummaryInput input;
  input.account_label = "dev@example.test";
  input.editors = {Editor::Claude, Editor::Aider};
  input.project_path = "/work/app";
  // The values are matched by position, so adding or moving a member of the struct changes their
  // meaning without any error here. The empty project flag is on at this point and is switched off
  // by name further down.
  input.completion = {2, 1, SetupOutcome::Verified, true, true, true, false, true, true, false};
  SummaryStyle style;
  style.unicode = false;
  const std::string text = render_setup_summary(input, style);
  // Without symbols the whole summary is plain text.
  EXPECT_NE(text.find("Configuration verified - restart your editor\n"), std::string::npos);
  // In UTF-8 each byte of a non-ASCII character has its high bit set, a check mark being E2 9C 93,
  // so one stray symbol anywhere in the summary fails this.
  EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; }))
      << text;
  EXPECT_NE(text.find("  [OK] Logged in as: dev@example.test\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Workspace selected"), std::string::npos);
  EXPECT_NE(text.find("     Claude Code: Exit the current Claude Code session"), std::string::npos);
  // Aider is among the editors but gets no restart line, while Claude Code does.
  EXPECT_EQ(text.find("     Aider:"), std::string::npos);
  // An empty project adds a step: six in all.
  EXPECT_NE(
      text.find(
          "  3. Ask the harness to run project(action=\"index_status\") for this exact folder.\n"),
      std::string::npos);
  EXPECT_NE(text.find("  6. Inspect the workflow anytime with "), std::string::npos);
  EXPECT_NE(text.find("  [OK] Empty project ready - files will sync automatically when added\n"),
            std::string::npos);

  // Dropping the empty project removes one step, so the inspect step moves from 6 to 5. Looking
  // for a sixth step as well shows that the numbers closed up.
  input.completion.empty_project = false;
  const std::string five = render_setup_summary(input, style);
  EXPECT_NE(five.find("  5. Inspect the workflow anytime with "), std::string::npos);
  EXPECT_EQ(five.find("  6. "), std::string::npos);

  // The account alone is set up: no editors, and an outcome to match. Lines about linking a
  // project, the workflow and the runtime connection would be misleading here and must be absent.
  input.editors.clear();
  input.credentials_saved = true;
  input.completion = {0,    0,   SetupOutcome::AccountOnly, false, false, false, false, false,
                      true, true};
  // This style has the symbols on again, so the marks are a circle and a check mark in place of
  // the plain [OK].
  const std::string account = render_setup_summary(input, {false, true, true});
  EXPECT_EQ(account.find("Project not linked"), std::string::npos);
  EXPECT_NE(account.find("  \u25cb No coding harness configured\n"), std::string::npos);
  EXPECT_EQ(account.find("Harness workflow contract"), std::string::npos);
  EXPECT_EQ(account.find("Runtime connection pending"), std::string::npos);
  EXPECT_NE(account.find("  \u2713 Credentials saved\n"), std::string::npos);
}

}  // namespace
}  // namespace qx::server::setup
