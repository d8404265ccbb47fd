// The `ingest_local` action: bind the folder to one verified project, then
// start its background index and answer at once.
#pragma once

#include "mcp-tools/domains/project/call.hpp"
#include "mcp-tools/domains/project/index_services.hpp"

namespace qx::tools {

ToolOutcome run_project_ingest_local(const ProjectCall& call, const ProjectIndexServices& services);

}  // namespace qx::tools
