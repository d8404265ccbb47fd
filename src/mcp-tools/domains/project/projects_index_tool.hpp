// `projects_index`: the bare index job request for one project id, without
// folder, scope resolution or hosted refresh.
#pragma once

#include <string>

#include "mcp-client/client.hpp"
#include "mcp-tools/binder.hpp"
#include "mcp-types/json/json_record.hpp"

namespace qx::tools {

struct ProjectsIndexInput {
  std::string project_id;
};
const types::json::Record& describe(const ProjectsIndexInput*);

extern const ToolDeclaration PROJECTS_INDEX_TOOL;

ToolOutcome run_projects_index(const ProjectsIndexInput& input, const client::McpClient& client);

}  // namespace qx::tools
