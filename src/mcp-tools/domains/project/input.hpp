// The `project` tool's input record: 22 fields declared once; the decoder,
// the array form and the published schema all come from this declaration.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mcp-types/client_error.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

// Declaration order is the order of the array form ("struct ProjectInput
// with 22 elements"). Values are kept as sent: no trimming, no id parsing,
// no clamping, no enumeration check.
struct ProjectInput {
  std::string action;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> workspace_id;
  std::optional<std::string> project_id;
  std::optional<std::string> source_project_id;
  std::optional<std::int64_t> page;
  std::optional<std::int64_t> page_size;
  std::optional<std::string> path_pattern;
  std::optional<std::vector<std::string>> paths;
  std::optional<std::string> sort_by;
  std::optional<std::string> sort_order;
  std::optional<std::string> since;
  std::optional<std::string> until;
  std::optional<std::string> machine_id;
  std::optional<std::string> branch;
  std::optional<std::int64_t> limit;
  std::optional<std::string> path;
  std::optional<std::string> folder_path;
  std::optional<bool> force;
  std::optional<bool> generate_editor_rules;
  std::optional<bool> skip_project_creation;
};
const types::json::Record& describe(const ProjectInput*);

inline constexpr std::size_t PROJECT_INPUT_FIELD_COUNT = 22;

// The arguments (used up) decoded; a failure is the Validation error
// carrying the decoder's text.
Result<ProjectInput, types::ClientError> project_input_from_value(nlohmann::json&& arguments);

}  // namespace qx::tools
