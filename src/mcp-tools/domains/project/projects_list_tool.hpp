// `projects_list`: one page of a workspace's projects as a numbered list.
// The `project` tool's `list` runs the same handler on a record it builds
// from its own arguments.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "mcp-client/client.hpp"
#include "mcp-tools/binder.hpp"
#include "mcp-types/json/json_record.hpp"

namespace qx::tools {

// Declaration order is the array form ("struct ProjectsListInput with 3
// elements"). The numbers go to the service as given, negative ones too.
struct ProjectsListInput {
  std::optional<std::string> workspace_id;  // used only when it is a UUID
  std::optional<std::int64_t> page;
  std::optional<std::int64_t> page_size;
};
const types::json::Record& describe(const ProjectsListInput*);

extern const ToolDeclaration PROJECTS_LIST_TOOL;

// Built once, on first use.
const ToolDefinition& projects_list_tool_definition();

// One GET of the listing and its reply; request failures pass through.
ToolOutcome run_projects_list(const client::McpClient& client, const ProjectsListInput& input);

}  // namespace qx::tools
