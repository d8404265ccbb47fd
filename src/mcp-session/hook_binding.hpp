// What the post-tool-use hook records of a folder binding that one of our
// own tool calls confirmed: the display names, checkout identifier and time
// in the folder's own config and in its one mappings entry. Only records
// that already describe this checkout, workspace and project are touched;
// nothing is created and nothing is reported.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mcp-types/digest/uuid.hpp"

namespace qx::session {

struct ToolCallBinding {
  std::string folder;  // canonical
  std::optional<std::string> workspace_name;
  std::optional<std::string> project_name;
  types::Uuid workspace_id;
  types::Uuid project_id;

  friend bool operator==(const ToolCallBinding&, const ToolCallBinding&) = default;
};

// The workspace name when it is not blank, else "Quorvelantrix".
std::string display_workspace_name(const std::optional<std::string>& workspace_name);

// Refreshes the folder's config, then (under the mappings lock) its
// mappings entry; each only when its record matches the checkout.
void record_hook_binding(const ToolCallBinding& binding);

}  // namespace qx::session
