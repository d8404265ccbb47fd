// How far each editor has got beyond its files: configured, taught, loaded,
// connected, grounded, practising. Evidence from the local readiness ledger
// or from the service becomes a six-stage ladder and one overall state;
// a ladder becomes a readiness check; a whole editor report becomes the
// activation state and next step doctor and setup show.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/readiness/harness_readiness.hpp"
#include "mcp-client/records/readiness.hpp"
#include "mcp-server/setup/doctor/doctor_records.hpp"
#include "mcp-server/setup/mcp_config/entry_settings.hpp"
#include "mcp-server/shared/console.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::setup {

// The summary of no evidence with a state and detail of the caller's.
ReadinessSummary empty_readiness_summary(Editor editor, ReadinessState state,
                                         std::optional<std::string> detail);

// The ladder of one editor's findings (other harnesses' findings are
// ignored): stage statuses, highest current stage, overall state.
ReadinessSummary readiness_summary_from_evidence(
    Editor editor, std::vector<client::HarnessReadinessEvidence> evidence);

// The editor's findings with those recorded under another teaching,
// managed-config or rules identity marked stale.
std::vector<client::HarnessReadinessEvidence> select_current_findings(
    Editor editor, const std::vector<client::HarnessReadinessEvidence>& evidence);

// The ledger as loaded: none without a file, the error text when it
// could not be loaded.
using LoadedLedger = Result<std::optional<client::HarnessReadinessLedger>, std::string>;

ReadinessSummary local_readiness_summary(Editor editor,
                                         const std::optional<types::Uuid>& installation_id,
                                         const LoadedLedger& ledger);

// The service's records as local evidence of this editor.
std::vector<client::HarnessReadinessEvidence> remote_evidence_to_local(
    const client::HarnessReadinessStatusResponse& answer, Editor editor);

DoctorCheck readiness_check(std::string_view surface, const ReadinessSummary& summary,
                            const std::optional<std::string>& fix);

TeachingLoadEvidence teaching_load_evidence(Editor editor);

// What to do so that the editor picks up what setup wrote, its quotes as
// the locale shows them.
std::string reload_instruction(Editor editor, bool unicode = console_shows_symbols());

// What every setup road suggests asking first once the project is ready.
inline constexpr std::string_view kFirstValuePrompt =
    "Use Quorvelantrix to summarize this repository, cite the files you relied on, and tell me "
    "one active decision or risk that should affect my next change.";

struct DoctorNextStep {
  ActivationState state = ActivationState::RestartRequired;
  std::string message;
  std::string fix;
  std::string display_name;
};

// `machine_failed`: the installation or the credentials check failed;
// `executable`: the report's leading cause, whose fix mends the checks it
// explains.
DoctorNextStep assess_editor_activation(const EditorDoctorReport& editor, bool machine_failed,
                                        const std::optional<DoctorCheck>& executable = {});
bool machine_checks_failed(const DoctorReport& report);

// Setup left a required surface unhealthy (readiness checks aside).
bool readiness_warning_present(const DoctorReport& report);
std::string render_readiness_warnings(const DoctorReport& report, bool styled);
void print_readiness_warnings(const DoctorReport& report);

// What the setup profile reports of a doctor run.
struct EditorCheckSummary {
  std::string client_id;
  unsigned pass = 0;
  unsigned warn = 0;
  unsigned fail = 0;
  unsigned skipped = 0;
  ReadinessState local = ReadinessState::Missing;
  ReadinessState remote = ReadinessState::Missing;
};
struct DoctorReportSummary {
  static constexpr unsigned kSummarySchemaVersion = 1;
  unsigned report_schema_version = DoctorReport::kSchemaVersion;
  std::vector<EditorCheckSummary> editors;
  unsigned pass = 0;
  unsigned warn = 0;
  unsigned fail = 0;
  unsigned skipped = 0;
  CheckStatus installation = CheckStatus::Pass;
  CheckStatus credentials = CheckStatus::Pass;
  bool has_failures = false;
};
DoctorReportSummary summarize_doctor_report(const DoctorReport& report);

}  // namespace qx::server::setup
