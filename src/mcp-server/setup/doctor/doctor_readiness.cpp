/*
 * Turns findings about how far an editor's harness has got with the setup into a state, a doctor
 * check, a next step for the user and printed warnings. Local and remote findings both pass
 * through select_current_findings, which marks outdated ones stale, before
 * readiness_summary_from_evidence folds them into one row per stage and an overall state. The
 * order matters, because the fold takes each status as it stands and compares no versions.
 * assess_editor_activation then weighs the finished summaries together with the editor's other
 * checks, while the warning functions look only at failed checks outside the readiness surfaces.
 * Nothing here keeps state between calls.
 */
#include "mcp-server/setup/doctor/doctor_readiness.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "mcp-server/setup/doctor/doctor_text.hpp"
#include "mcp-server/setup/maintenance/targets.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-types/agents/client_identity.hpp"
#include "mcp-types/files/fd_io.hpp"
#include "mcp-types/teaching/rules_hash.hpp"
#include "mcp-types/teaching/teaching.hpp"

namespace qx::server::setup {

using client::HarnessReadinessEvidence;
using client::ReadinessSource;
using client::ReadinessStage;
using client::ReadinessStatus;

namespace {

// A summary gets one row per entry, in this order, even for a stage without findings. Comparisons
// such as `e.stage > *summary.highest_ready_stage` go by the enum's own order instead, so a new
// stage needs the right place in both.
constexpr std::array<ReadinessStage, 6> kReadinessLadder = {
    ReadinessStage::Configured, ReadinessStage::Taught,   ReadinessStage::Loaded,
    ReadinessStage::Connected,  ReadinessStage::Grounded, ReadinessStage::Practicing,
};

// The two statuses that count as progress. Only they can raise the highest stage, and only they
// are turned to Stale when their versions no longer match.
bool is_current_status(ReadinessStatus status) {
  return status == ReadinessStatus::Verified || status == ReadinessStatus::Inferred;
}

// The status a stage gets from its findings: the first of these that any
// finding has.
ReadinessStatus stage_status_of(const std::vector<HarnessReadinessEvidence>& findings) {
  // Failed and Stale stand before Verified so that a good finding can't hide a bad one: a stage
  // with one Verified and one Stale finding comes out Stale.
  constexpr std::array<ReadinessStatus, 6> precedence = {
      ReadinessStatus::Failed,   ReadinessStatus::Stale,   ReadinessStatus::Verified,
      ReadinessStatus::Inferred, ReadinessStatus::Pending, ReadinessStatus::NotObservable,
  };
  for (ReadinessStatus status : precedence) {
    if (std::any_of(findings.begin(), findings.end(),
                    [&](const HarnessReadinessEvidence& e) { return e.status == status; })) {
      return status;
    }
  }
  // Reached with an empty list, or when no finding has a listed status.
  return ReadinessStatus::Pending;
}

// An expectation of none is not checked; a recorded value must equal it.
bool carries(const std::optional<std::string>& recorded, const std::optional<std::string>& expected,
             bool required) {
  if (!expected) return true;
  // `required` decides only about a value that was never recorded. A recorded value that differs
  // fails either way.
  if (!recorded) return !required;
  return *recorded == *expected;
}

// Tells whether a finding was recorded under the teaching, config and rules this build would
// expect now. Which of the three count depends on the stage, and select_current_findings asks only
// about findings that claim progress.
bool recorded_under_current_identity(const HarnessReadinessEvidence& e, Editor editor) {
  const std::optional<std::string> teaching{std::string(types::TEACHING_VERSION)};
  // With no expected config version, `carries` accepts whatever an Aider finding holds there, even
  // nothing.
  const std::optional<std::string> config =
      editor == Editor::Aider ? std::nullopt
                              : std::optional<std::string>(std::string(kManagedConfigVersion));
  const std::optional<std::string> rules = types::current_rules_hash();
  switch (e.stage) {
    // A Configured finding must name the config version, but may lack a teaching version. If it
    // does name one, that has to match too.
    case ReadinessStage::Configured:
      return carries(e.teaching_version, teaching, false) &&
             carries(e.managed_config_version, config, true);
    // Unlike Configured, a connection finding may leave out both versions and still count as
    // current; only a differing value makes it stale.
    case ReadinessStage::Connected:
      return carries(e.teaching_version, teaching, false) &&
             carries(e.managed_config_version, config, false);
    // These stages depend on the rules text itself, so a changed rules hash makes them stale even
    // when the teaching version is the same.
    case ReadinessStage::Taught:
    case ReadinessStage::Loaded:
      return carries(e.teaching_version, teaching, true) && carries(e.rules_hash, rules, true);
    // The rules hash and config version are not compared here, so a change in either alone leaves
    // these findings current.
    case ReadinessStage::Grounded:
    case ReadinessStage::Practicing:
      return carries(e.teaching_version, teaching, true);
  }
  // A stage outside the switch has nothing to compare and counts as current.
  return true;
}

std::string lower_stage_name(ReadinessStage stage) {
  return std::string(readiness_stage_word(stage));
}

}  // namespace

// Goes through the normal fold with no findings so that the summary still has a row for every
// stage, then overwrites the state the fold chose. `highest_ready_stage` stays unset, which is why
// readers of a summary must test it first.
ReadinessSummary empty_readiness_summary(Editor editor, ReadinessState state,
                                         std::optional<std::string> detail) {
  ReadinessSummary summary = readiness_summary_from_evidence(editor, {});
  summary.state = state;
  summary.detail = std::move(detail);
  return summary;
}

// Takes the findings by value because it filters and sorts its own copy. Findings must already
// have been through select_current_findings if outdated ones are to count as stale.
ReadinessSummary readiness_summary_from_evidence(Editor editor,
                                                 std::vector<HarnessReadinessEvidence> evidence) {
  std::erase_if(evidence,
                [&](const HarnessReadinessEvidence& e) { return e.harness_id != editor; });
  // Fixes the order of findings within each row by source and then time, whatever order they
  // arrived in. Findings equal in all three keep their incoming order.
  std::stable_sort(evidence.begin(), evidence.end(),
                   [](const HarnessReadinessEvidence& a, const HarnessReadinessEvidence& b) {
                     if (a.stage != b.stage) return a.stage < b.stage;
                     if (a.source != b.source) return a.source < b.source;
                     return a.observed_at < b.observed_at;
                   });
  ReadinessSummary summary;
  // Looks at single findings, not at row statuses, and does not ask for the stages below. One
  // Verified Grounded finding sets the highest stage to Grounded even if Connected has none. If
  // Grounded also has a Failed finding, the highest stage is still Grounded, but the row and the
  // overall state are Failed.
  for (const HarnessReadinessEvidence& e : evidence) {
    if (is_current_status(e.status) &&
        (!summary.highest_ready_stage || e.stage > *summary.highest_ready_stage)) {
      summary.highest_ready_stage = e.stage;
    }
  }
  bool any_failed = false;
  bool any_stale = false;
  bool all_unobservable = true;
  for (ReadinessStage stage : kReadinessLadder) {
    StageReadiness row;
    row.stage = stage;
    for (const HarnessReadinessEvidence& e : evidence) {
      if (e.stage == stage) row.evidence.push_back(e);
    }
    if (!row.evidence.empty()) {
      row.status = stage_status_of(row.evidence);
    } else {
      // For Aider, a stage without findings can't be observed, except Taught, which stays Pending.
      // That one Pending row keeps `all_unobservable` false, so Aider with no findings at all ends
      // as Missing.
      row.status = editor == Editor::Aider && stage != ReadinessStage::Taught
                       ? ReadinessStatus::NotObservable
                       : ReadinessStatus::Pending;
    }
    any_failed = any_failed || row.status == ReadinessStatus::Failed;
    any_stale = any_stale || row.status == ReadinessStatus::Stale;
    all_unobservable = all_unobservable && row.status == ReadinessStatus::NotObservable;
    summary.stages.push_back(std::move(row));
  }
  const auto& highest = summary.highest_ready_stage;
  const bool teaching_unobservable = editor == Editor::Aider;
  // The order of these branches is the rule: a single failed row decides over everything, then a
  // single stale one, and only then does the highest stage count. `highest` may be dereferenced in
  // the later branches because the third one has caught the unset case.
  if (any_failed) {
    summary.state = ReadinessState::Failed;
  } else if (any_stale) {
    summary.state = ReadinessState::Stale;
  } else if (!highest) {
    summary.state = all_unobservable ? ReadinessState::NotObservable : ReadinessState::Missing;
  } else if (teaching_unobservable &&
             (*highest == ReadinessStage::Taught || *highest == ReadinessStage::Loaded ||
              *highest == ReadinessStage::Connected)) {
    // Aider at Taught, Loaded or Connected ends here. At Configured it falls through to Partial,
    // and from Grounded up it becomes Ready like any other editor.
    summary.state = ReadinessState::NotObservable;
  } else if (*highest < ReadinessStage::Grounded) {
    summary.state = ReadinessState::Partial;
  } else {
    summary.state = ReadinessState::Ready;
  }
  return summary;
}

// Keeps the editor's own findings in their order and changes nothing but the status of outdated
// ones. Failed, Pending and already Stale findings pass unchanged, so a failure is never softened
// to stale.
std::vector<HarnessReadinessEvidence> select_current_findings(
    Editor editor, const std::vector<HarnessReadinessEvidence>& evidence) {
  std::vector<HarnessReadinessEvidence> out;
  for (const HarnessReadinessEvidence& e : evidence) {
    if (e.harness_id != editor) continue;
    out.push_back(e);
    if (is_current_status(e.status) && !recorded_under_current_identity(e, editor)) {
      out.back().status = ReadinessStatus::Stale;
    }
  }
  return out;
}

// Separates three cases before any finding is read: a ledger that failed to load is Failed with
// its error, no ledger is judged as no findings, and a ledger of another installation is Failed.
// The tests must stay in this order, since the later ones dereference what the earlier ones have
// checked.
ReadinessSummary local_readiness_summary(Editor editor,
                                         const std::optional<types::Uuid>& installation_id,
                                         const LoadedLedger& ledger) {
  if (!ledger) return empty_readiness_summary(editor, ReadinessState::Failed, ledger.error());
  if (!*ledger) return readiness_summary_from_evidence(editor, {});
  // With no installation identity to compare against, the ledger's findings can't be tied to this
  // machine, so they are refused just as for a different identity.
  if (!installation_id || (*ledger)->installation_id != *installation_id) {
    return empty_readiness_summary(
        editor, ReadinessState::Failed,
        "local readiness belongs to a different or missing installation identity");
  }
  return readiness_summary_from_evidence(editor,
                                         select_current_findings(editor, (*ledger)->evidence));
}

// Brings the server's findings into the local form so that the same staleness rules judge both
// sources. The server's own status is only a starting point: a Verified finding with an old
// teaching version comes back Stale.
std::vector<HarnessReadinessEvidence> remote_evidence_to_local(
    const client::HarnessReadinessStatusResponse& answer, Editor editor) {
  std::vector<HarnessReadinessEvidence> local;
  for (const client::RemoteCurrentHarnessReadiness& remote : answer.evidence) {
    HarnessReadinessEvidence e;
    e.harness_id = remote.harness_id;
    e.stage = remote.stage;
    e.status = remote.status;
    e.source = remote.source;
    e.observed_at = remote.occurred_at;
    e.teaching_version = remote.teaching_version;
    e.managed_config_version = remote.managed_config_version;
    e.rules_hash = remote.rules_hash;
    local.push_back(std::move(e));
  }
  return select_current_findings(editor, local);
}

// The check starts as a warning, and each case changes only what differs. Ready passes, Stale and
// Failed fail and are the only ones given `fix`; the other states stay warnings without a fix.
DoctorCheck readiness_check(std::string_view surface, const ReadinessSummary& summary,
                            const std::optional<std::string>& fix) {
  DoctorCheck check{std::string(surface), CheckStatus::Warn, "", std::nullopt, std::nullopt};
  const auto& highest = summary.highest_ready_stage;
  switch (summary.state) {
    case ReadinessState::Ready:
      check.status = CheckStatus::Pass;
      // A summary can carry a state without a highest stage, as those from empty_readiness_summary
      // do, hence the fallback words.
      check.detail =
          "current evidence reaches " + (highest ? lower_stage_name(*highest) : "grounded");
      break;
    case ReadinessState::Partial:
      check.detail = "current evidence reaches " +
                     (highest ? lower_stage_name(*highest) : "an early stage") +
                     "; run the harness and call init/context to prove use";
      break;
    case ReadinessState::Stale:
      check.status = CheckStatus::Fail;
      check.detail = "evidence is stale for the current teaching/config/rules identity";
      check.fix = fix;
      break;
    case ReadinessState::Missing:
      check.detail = "no readiness evidence has been observed yet";
      break;
    case ReadinessState::NotObservable:
      check.detail = "this harness cannot directly prove that teaching entered context";
      break;
    case ReadinessState::Failed:
      check.status = CheckStatus::Fail;
      check.detail = summary.detail.value_or("readiness state failed validation");
      check.fix = fix;
      break;
    case ReadinessState::Unavailable:
      check.detail = summary.detail.value_or("readiness source is unavailable");
      break;
  }
  return check;
}

// Any editor not named here, including one added later, falls under BehavioralInference.
TeachingLoadEvidence teaching_load_evidence(Editor editor) {
  if (editor == Editor::Claude) return TeachingLoadEvidence::DirectHook;
  if (editor == Editor::Aider) return TeachingLoadEvidence::NotObservable;
  return TeachingLoadEvidence::BehavioralInference;
}

namespace {

std::string_view reload_instruction_text(Editor editor) {
  switch (editor) {
    case Editor::Claude:
      return "Exit the current Claude Code session, then start a new session in the intended "
             "checkout.";
    case Editor::Cursor:
      return "In Cursor, run \u201cDeveloper: Reload Window\u201d (or fully quit and reopen), "
             "then open the intended checkout.";
    case Editor::Windsurf:
      return "In Windsurf, reload the window (or fully quit and reopen), then open the intended "
             "checkout.";
    case Editor::Copilot:
      return "Reload the VS Code window, or start a fresh GitHub Copilot CLI session, in the "
             "intended checkout.";
    case Editor::Cline:
      return "In Cline\u2019s VS Code window, run \u201cDeveloper: Reload Window\u201d, then open "
             "the intended checkout.";
    case Editor::Kilo:
      return "Start a fresh Kilo Code CLI session, or reload its VS Code window, in the intended "
             "checkout.";
    case Editor::Roo:
      return "In Roo Code\u2019s VS Code window, run \u201cDeveloper: Reload Window\u201d, then "
             "open the intended checkout.";
    case Editor::Codex:
      return "Exit the current Codex session, then start a new Codex session in the intended "
             "checkout.";
    case Editor::Aider:
      return "Start a fresh Aider session in the intended checkout so its managed rules reload; "
             "Aider is rules-only and has no MCP handshake.";
    case Editor::Antigravity:
      return "Fully quit and reopen Antigravity, then open the intended checkout.";
    case Editor::Opencode:
      return "Exit the current OpenCode session, then start a new session in the intended "
             "checkout.";
    // An editor without a case gets empty text, so adding an editor calls for a case here as well.
    default:
      return "";
  }
}

}  // namespace

// Some of the texts hold curly quotes and apostrophes, so they go through console_text with the
// caller's `unicode` choice instead of being returned as they stand.
std::string reload_instruction(Editor editor, bool unicode) {
  return console_text(reload_instruction_text(editor), unicode);
}

namespace {

// Readiness checks are kept apart from the setup checks because readiness is judged by the state
// of its summary. A Stale readiness, whose check is a failure, therefore does not by itself count
// as broken setup.
bool is_readiness_surface(std::string_view surface) {
  return surface == "readiness_local" || surface == "readiness_remote";
}

// Asks for a Verified finding from one of the given sources. An Inferred one is not enough, and
// one turned Stale by the version check no longer counts.
bool stage_has_verified(const ReadinessSummary& summary, ReadinessStage stage,
                        std::initializer_list<ReadinessSource> sources) {
  for (const StageReadiness& row : summary.stages) {
    if (row.stage != stage) continue;
    for (const HarnessReadinessEvidence& e : row.evidence) {
      if (e.status == ReadinessStatus::Verified &&
          std::find(sources.begin(), sources.end(), e.source) != sources.end()) {
        return true;
      }
    }
  }
  return false;
}

constexpr std::string_view kObservedFix =
    "Confirm the exact checkout binding and index status in the checkout-specific steps below.";

}  // namespace

// Only a failure counts; a warning on either check leaves the machine usable for the editors'
// verdicts.
bool machine_checks_failed(const DoctorReport& report) {
  return report.installation.status == CheckStatus::Fail ||
         report.credentials.status == CheckStatus::Fail;
}

// Picks one next step by trying the verdicts in turn and returning at the first that fits: repair,
// rules only, grounding seen, connection seen, remote unavailable, restart. Broken setup comes
// first, so that even an observed connection does not hide a needed repair.
DoctorNextStep assess_editor_activation(const EditorDoctorReport& editor, bool machine_failed,
                                        const std::optional<DoctorCheck>& executable) {
  DoctorNextStep step;
  step.display_name = std::string(editor_display_name(editor.editor));
  const DoctorCheck* first_failed = nullptr;
  for (const DoctorCheck& check : editor.checks) {
    if (check.status == CheckStatus::Fail && !is_readiness_surface(check.surface)) {
      first_failed = &check;
      break;
    }
  }
  // Only a Failed readiness state counts here. Stale passes on to the later verdicts and usually
  // ends in a restart, which lets the harness produce new findings.
  const bool unhealthy = machine_failed || first_failed != nullptr ||
                         editor.readiness.local.state == ReadinessState::Failed ||
                         editor.readiness.remote.state == ReadinessState::Failed;
  if (unhealthy) {
    step.state = ActivationState::RepairRequired;
    step.message = "managed setup is not healthy enough to verify activation";
    // The first failed check of any surface names the repair.
    const DoctorCheck* fixing = nullptr;
    // This second search includes the readiness surfaces, unlike the one above, so that a Failed
    // readiness state can supply its own fix. It finds nothing when only the machine checks
    // failed, and the general advice below is used.
    for (const DoctorCheck& check : editor.checks) {
      if (check.status == CheckStatus::Fail) {
        fixing = &check;
        break;
      }
    }
    // A check that fails merely as a result of the executable's problem hands over to the
    // executable's check, so the user is told the cause. If that check has no fix, the general
    // advice applies.
    if (fixing != nullptr && fixing->follows_from_executable && executable) fixing = &*executable;
    step.fix = fixing != nullptr && fixing->fix
                   ? *fixing->fix + "; then rerun doctor."
                   : "Resolve the failing check shown above; if it has no fix, rerun setup for "
                     "this editor. Then rerun doctor.";
    return step;
  }
  // Has to come before the remote findings are consulted: with no MCP handshake to wait for, Aider
  // would otherwise be told that one is missing.
  if (editor.editor == Editor::Aider) {
    step.state = ActivationState::RulesOnly;
    step.message = "rules are configured; this integration has no MCP transport or handshake";
    step.fix = std::string(reload_instruction(editor.editor));
    return step;
  }
  const ReadinessSummary& remote = editor.readiness.remote;
  // Tested before Connected because grounding is the stronger observation; with both present, the
  // other order would report only the connection.
  if (stage_has_verified(remote, ReadinessStage::Grounded,
                         {ReadinessSource::InitTool, ReadinessSource::ContextTool})) {
    step.state = ActivationState::GroundingObserved;
    step.message =
        "the server observed a version-current init/context grounding call for this installation "
        "and harness; checkout identity and answer quality are not inferred";
    step.fix = std::string(kObservedFix);
    return step;
  }
  if (stage_has_verified(remote, ReadinessStage::Connected,
                         {ReadinessSource::McpProtocolRequest})) {
    step.state = ActivationState::ConnectionObserved;
    step.message =
        "the server observed a real MCP protocol request for this installation and harness; exact "
        "checkout identity and grounding are still pending";
    step.fix = std::string(kObservedFix);
    return step;
  }
  // Asked only after the two observations, so a verified finding in the summary wins over this
  // state. Without one, an unreachable source proves nothing either way, and the message says so
  // instead of claiming that no handshake exists.
  if (remote.state == ReadinessState::Unavailable) {
    step.state = ActivationState::ConnectionUnverified;
    step.message = "remote readiness is unavailable, so this doctor run cannot verify a connection";
    step.fix = std::string(reload_instruction(editor.editor)) +
               " Then rerun doctor; do not switch away from hosted MCP.";
    return step;
  }
  // What remains is a remote source that answered without a current, verified finding from an
  // accepted source, for instance one whose only Connected finding is Inferred or Stale.
  step.state = ActivationState::RestartRequired;
  step.message = "no server-observed MCP handshake exists for the current managed identity";
  step.fix = std::string(reload_instruction(editor.editor));
  return step;
}

namespace {

// `check` points into the report, so a warning must not outlive the report it was collected from.
struct ReadinessWarning {
  std::string name;
  const DoctorCheck* check;
};

// Gathers the failures in display order: the two machine checks, then each editor's in the
// report's order. References are used in the loops because the addresses of the report's own
// checks are stored; looping over copies would leave dangling pointers.
std::vector<ReadinessWarning> collect_readiness_warnings(const DoctorReport& report) {
  std::vector<ReadinessWarning> out;
  if (report.installation.status == CheckStatus::Fail) {
    out.push_back({"Installation", &report.installation});
  }
  if (report.credentials.status == CheckStatus::Fail) {
    out.push_back({"Credentials", &report.credentials});
  }
  for (const EditorDoctorReport& editor : report.editors) {
    for (const DoctorCheck& check : editor.checks) {
      if (check.status == CheckStatus::Fail && !is_readiness_surface(check.surface)) {
        out.push_back({std::string(editor_display_name(editor.editor)), &check});
      }
    }
  }
  return out;
}

// Makes a surface name readable in a sentence: "git_hooks" becomes "git hooks".
std::string spaced_surface(std::string surface) {
  std::replace(surface.begin(), surface.end(), '_', ' ');
  return surface;
}

}  // namespace

// A failure told by repair_recorded_failure counts as well, even when no check in the list has
// failed.
bool readiness_warning_present(const DoctorReport& report) {
  return !collect_readiness_warnings(report).empty() || repair_recorded_failure(report);
}

std::string render_readiness_warnings(const DoctorReport& report, bool styled) {
  const std::vector<ReadinessWarning> warnings = collect_readiness_warnings(report);
  if (warnings.empty()) {
    return "  " + check_status_marker(CheckStatus::Pass, styled) +
           " Required setup surfaces verified. Runtime connection is verified separately after "
           "your editor starts.\n";
  }
  // The number counts failed checks, not distinct surfaces: if "hooks" fails for two editors, it
  // adds two.
  std::string out = "  " + paint(glyph(Glyph::Warning), "33", styled) + " " +
                    std::to_string(warnings.size()) +
                    " required surface(s) still need attention:\n";
  for (const ReadinessWarning& warning : warnings) {
    out += "    " + check_status_marker(CheckStatus::Fail, styled) + " " + warning.name + " " +
           spaced_surface(warning.check->surface) + ": " +
           shown_detail(*warning.check, console_shows_symbols()) + "\n";
    // A check without a fix gets only its detail line, with no empty arrow beneath it.
    if (warning.check->fix)
      out += "      " + std::string(glyph(Glyph::Arrow)) + " " +
             paint(*warning.check->fix, "36", styled) + "\n";
  }
  return out;
}

void print_readiness_warnings(const DoctorReport& report) {
  // A dry run wrote nothing for the checks to find: what they miss is what
  // the run would write, and their fixes are no step that will come.
  if (is_dry_run()) return;
  const std::string text = render_readiness_warnings(report, types::styled_output(1));
  // The text goes straight to descriptor 1, past stdio's buffer. Without this flush, earlier
  // output still in that buffer could appear after the warnings.
  std::fflush(stdout);
  (void)types::write_fully(1, text);
}

// Reduces the report to counts and states, leaving out details and fixes. An editor without checks
// still gets a row, with zero counts and its readiness states.
DoctorReportSummary summarize_doctor_report(const DoctorReport& report) {
  DoctorReportSummary summary;
  for (const EditorDoctorReport& editor : report.editors) {
    EditorCheckSummary row;
    row.client_id = std::string(editor_id(editor.editor));
    for (const DoctorCheck& check : editor.checks) {
      switch (check.status) {
        case CheckStatus::Pass:
          ++row.pass;
          break;
        case CheckStatus::Warn:
          ++row.warn;
          break;
        case CheckStatus::Fail:
          ++row.fail;
          break;
        case CheckStatus::Skipped:
          ++row.skipped;
          break;
      }
    }
    row.local = editor.readiness.local.state;
    row.remote = editor.readiness.remote.state;
    summary.editors.push_back(std::move(row));
  }
  // The totals are the report's own, not sums of the rows above, so a change to how rows are
  // counted does not alter them.
  summary.pass = report.pass;
  summary.warn = report.warn;
  summary.fail = report.fail;
  summary.skipped = report.skipped;
  summary.installation = report.installation.status;
  summary.credentials = report.credentials.status;
  summary.has_failures = doctor_has_failures(report);
  return summary;
}

}  // namespace qx::server::setup
