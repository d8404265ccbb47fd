// The end of a profile setup: the completion report that tells the
// service how the device's setup ended, and the closing block printed for
// the user. Neither can stop the run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-server/setup/account/web_app.hpp"
#include "mcp-server/setup/doctor/doctor_readiness.hpp"
#include "mcp-server/setup/profile/profile_records.hpp"
#include "mcp-server/setup/setup_outcome.hpp"

namespace qx::server::setup {

struct SetupCompletionReport {
  std::vector<Editor> editors_configured;
  std::vector<Editor> editors_skipped;  // chosen in the profile, not installed here
  DoctorReportSummary doctor;
  InstallerState state = SetupOutcome::Verified;
  InstallerEvidence evidence;
  std::optional<std::string> hostname;
  std::uint64_t duration_ms = 0;
};

// Keys in ascending byte order; `mcp_version` is this build's.
client::OutgoingBody completion_report_body(const SetupCompletionReport& report);

// "/setup/devices/{id}/complete", the id as one encoded segment.
std::string completion_report_path(std::string_view device_id);

// Posts the report through the run's client; the line that says whether
// the dashboard took it. A failure is only logged: the setup goes on.
std::string deliver_completion_report(const client::McpClient& client, std::string_view device_id,
                                      const SetupCompletionReport& report, bool styled);
// The same, the line printed on standard output.
void send_completion_report(const client::McpClient& client, std::string_view device_id,
                            const SetupCompletionReport& report);

// What the closing block shows besides the state and the evidence.
struct SetupOutcomeFacts {
  std::string email;
  std::string workspace_name;
  std::vector<Editor> editors;
  std::optional<std::filesystem::path> project_folder;
  std::optional<std::string> kit_version;
  bool credentials_kept = false;
};

struct OutcomeStyle {
  bool styled = false;
  bool watch_enabled = true;
};

std::string render_setup_outcome(InstallerState state, const InstallerEvidence& evidence,
                                 const SetupOutcomeFacts& facts, const OutcomeStyle& style);
void print_setup_outcome(InstallerState state, const InstallerEvidence& evidence,
                         const SetupOutcomeFacts& facts);


}  // namespace qx::server::setup
