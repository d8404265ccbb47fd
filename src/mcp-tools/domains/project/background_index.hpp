// The local road of `index` and `ingest_local`: mark the folder's indexing
// started, start one detached run of the local ingest for it and answer at
// once. The run first checks that the folder is still bound to the same
// project and workspace, then keeps the local index registry truthful
// about its outcome; nobody awaits it, so it reports only in the log.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/project/index_services.hpp"
#include "mcp-tools/domains/project/scope.hpp"
#include "mcp-tools/tool.hpp"
#include "mcp-types/digest/uuid.hpp"

namespace qx::tools {

// A folder that is no directory here goes to the hosted refresh instead.
// A folder whose run is still going (or whose project another ingest of
// this process holds) gets the same answer, and nothing new is started.
ToolOutcome start_background_local_index(const client::McpClient& client,
                                         const LocalFolderProjectScope& scope,
                                         std::string_view invoked_action, std::optional<bool> force,
                                         std::optional<bool> generate_editor_rules,
                                         const ProjectIndexServices& services);

// The run itself; `start_background_local_index` spawns it.
void background_local_index_task(const client::McpClient& client, const std::string& folder,
                                 const types::Uuid& project_id,
                                 const std::optional<types::Uuid>& workspace_id,
                                 const LocalIngestRequest& request,
                                 const ProjectIndexServices& services);

}  // namespace qx::tools
