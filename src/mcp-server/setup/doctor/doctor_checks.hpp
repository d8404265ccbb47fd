// The gathering step of `doctor`: every check in a fixed order (the
// machine first, then each editor's surfaces in target order) into one
// report. Nothing stops it: every problem becomes a check, and no check
// changes a file.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-server/setup/doctor/doctor_config_checks.hpp"
#include "mcp-server/setup/doctor/doctor_records.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace qx::server::setup {

struct DoctorRequest {
  std::vector<Editor> editors;  // in target order
  std::string source;
  DoctorScope scope = DoctorScope::All;
  std::optional<std::filesystem::path> project_dir;
  // Whether the project files are checked only when setup linked the
  // folder: so for doctor run wherever its user stands, while setup checks
  // the folder it has just linked.
  bool project_must_be_linked = false;
  bool detection_fallback_allowed = false;
  std::optional<RepairReport> repair;  // copied into the report
  // Where the credential variables are read.
  types::Environment environment = types::process_environment();
  // How long the credential check may take before it is abandoned.
  std::chrono::milliseconds credential_time_limit{10'000};
  // The client's transport and retry policy (tests shorten the waits).
  client::McpClientOptions client_options;
  // When the run has just started the bridge: the moment it did. Its
  // health is then read once the started watcher has come up, or once
  // the wait for it has run out.
  std::optional<std::chrono::steady_clock::time_point> bridge_started;
};

DoctorReport run_doctor_checks(const DoctorRequest& request);

// The transient failures of the service: HTTP 408, 429, 500, 502, 503,
// 504, and network, rate-limit and time-out errors.
bool is_transient_service_error(const types::ClientError& error);

}  // namespace qx::server::setup
