// The `index_status` action: which of the candidate projects' index states
// describes this checkout best, and the verdict on it (usable or not, how
// fresh, how far to trust it, what the agent should do next), written into
// the service's own reply. The readiness tests on one reply serve the
// hosted refresh as well.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-tools/domains/project/call.hpp"
#include "mcp-tools/domains/project/index_services.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/protocol/tool.hpp"

namespace qx::tools {

// A boolean `indexed` decides; else a positive `indexed_files`; else (when
// `indexed_files` is no integer) a positive `indexed_file_count`; else a
// positive `total_files` with `status` "ready" or "completed".
bool index_reports_ready(const nlohmann::json& reply);
// `project_index_state` indexing/committing, else `status`
// indexing/processing, else a positive `pending_files`.
bool index_in_progress(const nlohmann::json& reply);
// The strings of the first of `pending_file_paths`, `pending_paths`,
// `pending_files_list` that is an array; none when none of them is.
std::optional<std::vector<std::string>> read_pending_file_paths(const nlohmann::json& reply);
// An integer number in the signed 64-bit range, or decimal digits with an
// optional sign.
std::optional<std::int64_t> json_integer(const nlohmann::json& value);
// The re-establish sentence, the folder written as a JSON string.
std::string reestablish_checkout_hint(std::string_view folder);

// The reply the probe settled on.
struct IndexStatusChoice {
  types::JsonValue reply;
  types::Uuid project_id;
  std::size_t rank = 0;
  bool api_ready = false;
  bool checkout_unconfirmed = false;
};

// What this machine knows of the checkout, for the verdict.
struct IndexStatusLocalFacts {
  bool folder_mismatch = false;
  std::optional<std::string> status_folder;  // the folder the service was asked about
  std::optional<types::Uuid> folder_indexed_project;
  std::optional<std::chrono::system_clock::time_point> local_refresh_start;
  std::optional<types::Uuid> effective_project;
};

// The verdict on the chosen reply at `now`: the report text and the reply
// with its report fields.
types::ToolResult index_status_report(IndexStatusChoice choice, const IndexStatusLocalFacts& local,
                                      std::chrono::system_clock::time_point now);

ToolOutcome run_project_index_status(const ProjectCall& call, const ProjectIndexServices& services);

}  // namespace qx::tools
