// The input records of the `workspace` tool and of its two single-action
// tools, each declared once: decoder, array form and published schema come
// from the declaration.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

// Declaration order is the order of the array form ("struct WorkspaceInput
// with 16 elements"). Values are kept as sent: no trimming, no id parsing,
// no clamping; the words the schema lists for `action`, `branch_policy` and
// `conflict_resolution` are not enforced.
struct WorkspaceInput {
  std::string action;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> workspace_id;
  std::optional<std::int64_t> page;
  std::optional<std::int64_t> page_size;
  std::optional<std::string> folder_path;
  std::optional<std::string> workspace_name;
  std::optional<std::string> context_hint;
  std::optional<bool> auto_index;
  std::optional<bool> generate_editor_rules;
  std::optional<bool> auto_sync_enabled;
  std::optional<std::vector<std::string>> allowed_machines;
  std::optional<std::int64_t> max_machines;
  std::optional<std::string> branch_policy;
  std::optional<std::string> conflict_resolution;
};
const types::json::Record& describe(const WorkspaceInput*);

inline constexpr std::size_t WORKSPACE_INPUT_FIELD_COUNT = 16;

// The eight action words, in the order the schema and the unknown-action
// text list them.
extern const std::span<const std::string_view> WORKSPACE_ACTIONS;

// `workspaces_list`: one page, both values sent as given.
struct WorkspacesListInput {
  std::optional<std::int64_t> page;
  std::optional<std::int64_t> page_size;
};
const types::json::Record& describe(const WorkspacesListInput*);

// `workspaces_create`.
struct WorkspacesCreateInput {
  std::string name;
  std::optional<std::string> description;
};
const types::json::Record& describe(const WorkspacesCreateInput*);

// The arguments (used up) decoded; a failure is the Validation error
// carrying the decoder's text.
Result<WorkspaceInput, types::ClientError> workspace_input_from_value(nlohmann::json&& arguments);

// ---- checks shared by the actions, each the Validation error with its text ----

// Absent: "name is required for create". An empty name passes.
Result<std::string, types::ClientError> require_create_name(const std::optional<std::string>& name);

// Absent: "workspace_id is required for {action}".
Result<std::string, types::ClientError> require_workspace_id_for(
    const std::optional<std::string>& workspace_id, std::string_view action);

// The text in one of the standard UUID forms, else "Invalid workspace_id"
// (an empty or blank text included).
Result<types::Uuid, types::ClientError> parse_workspace_id(const std::string& workspace_id);

}  // namespace qx::tools
