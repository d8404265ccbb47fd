// The text form of a doctor report, for a person at a terminal: the
// targeting, every check line, the repair outcome, the counts, the
// activation path of each editor and the command for a shareable report.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-server/setup/doctor/doctor_records.hpp"

namespace qx::server::setup {

// Green "✓", yellow "⚠", red "✗", dim "·".
std::string check_status_marker(CheckStatus status, bool styled);

// The check's line (and its fix line), each ending in a line feed.
std::string render_doctor_check(const DoctorCheck& check, std::string_view indent, bool styled);
void print_doctor_check(const DoctorCheck& check, std::string_view indent);

std::string render_doctor_text(const DoctorReport& report,
                               const std::optional<std::filesystem::path>& project_dir,
                               bool styled);
void print_doctor_text(const DoctorReport& report,
                       const std::optional<std::filesystem::path>& project_dir);

}  // namespace qx::server::setup
