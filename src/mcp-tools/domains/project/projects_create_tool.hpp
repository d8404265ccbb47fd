// `projects_create`: one new project in a workspace and a two-line summary
// of it. The `project` tool's `create` runs the same handler on a record it
// builds from its own arguments.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "mcp-client/client.hpp"
#include "mcp-tools/binder.hpp"
#include "mcp-types/json/json_record.hpp"

namespace qx::tools {

// Declaration order is the array form ("struct ProjectsCreateInput with 3
// elements").
struct ProjectsCreateInput {
  std::string name;  // sent untrimmed; a blank one is refused
  std::optional<std::string> description;
  std::optional<std::string> workspace_id;  // used only when it is a UUID
};
const types::json::Record& describe(const ProjectsCreateInput*);

extern const ToolDeclaration PROJECTS_CREATE_TOOL;

// Built once, on first use.
const ToolDefinition& projects_create_tool_definition();

// The checks, then POST /projects; nothing is sent after a refusal.
ToolOutcome run_projects_create(const client::McpClient& client, const ProjectsCreateInput& input);

}  // namespace qx::tools
