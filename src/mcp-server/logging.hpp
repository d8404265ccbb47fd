// Process-wide logging to standard error (standard output carries protocol
// messages and command output only).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::server {

// The logging facility's filter variable.
inline constexpr std::string_view kLogFilterVariable = "SPDLOG_LEVEL";

// True when `directives` is a valid filter list: comma-separated entries,
// each a level or `logger=level`.
bool valid_log_filter(std::string_view directives);

// The filter in force: the variable when set and valid, else "debug" for
// --verbose (which wins), "error" for --quiet, else `fallback`.
std::string effective_log_filter(const std::optional<std::string>& variable, bool verbose,
                                 bool quiet, std::string_view fallback = "info");

// Installs the process-wide logger once; a second call ends the process.
// Hook processes pass "warn": an agent may show a hook's standard error to
// the user, so it carries warnings and the answers' own lines only.
void install_logging(bool verbose, bool quiet, std::string_view fallback = "info");

// One warning line each, through the installed logger.
void log_warnings(const std::vector<std::string>& warnings);

}  // namespace qx::server
