// The fixed replies of `get` and `stats` when there is nothing to deliver:
// no workspace is known, the service holds nothing for the session, or it
// refused the workspace (access drift). Each is a success: one line telling
// the agent why and what to do, and the same facts as structured content
// with a machine-readable `scope_status`.
#pragma once

#include <optional>
#include <string_view>

#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/protocol/tool.hpp"

namespace qx::tools {

// What `get` adds to a reply fetched without a project, and the tail of the
// empty workspace-only hint.
inline constexpr std::string_view INSTRUCT_WORKSPACE_ONLY_SCOPE_HINT =
    "Project-scoped entries were intentionally withheld because project_id was omitted. Pass the "
    "project_id returned by init/context; reconnect if the current client schema does not "
    "expose it.";

// `scope_status` "missing" without a workspace, "empty" with a project,
// else "workspace_only".
types::ToolResult instruct_empty_entries_result(std::string_view session_id,
                                                const std::optional<types::Uuid>& workspace,
                                                const std::optional<types::Uuid>& project);
types::ToolResult instruct_drift_entries_result(std::string_view session_id,
                                                const std::optional<types::Uuid>& workspace,
                                                const std::optional<types::Uuid>& project);
// `scope_status` "empty" with a workspace, else "missing".
types::ToolResult instruct_empty_stats_result(std::string_view session_id,
                                              const std::optional<types::Uuid>& workspace);
types::ToolResult instruct_drift_stats_result(std::string_view session_id,
                                              const std::optional<types::Uuid>& workspace);

}  // namespace qx::tools
