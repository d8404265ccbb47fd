// The execute_operation meta tool, and the error result and folder fallback
// that the tool-call branch shares.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "mcp-tools/tool.hpp"

namespace qx::server {

// Runs a deferred operation inside the stdio wire scope; failures become
// error tool results, never errors of the call.
tools::ToolHandle make_execute_operation_tool();

// The result object of a failed call: one text item and "isError": true.
nlohmann::json error_result_value(const std::string& text);

// The given folder, else the working directory (lossy text), else none.
std::optional<std::string> folder_path_or_current_dir(std::optional<std::string> folder);

}  // namespace qx::server
