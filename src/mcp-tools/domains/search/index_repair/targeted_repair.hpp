// The detached re-index of one stale file a search found: binding check,
// payload, identity re-check, one targeted ingest; logs only.
#pragma once

#include <string>

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/search/index_repair/preflight_ingest.hpp"
#include "mcp-types/digest/uuid.hpp"

namespace qx::tools {

inline constexpr std::string_view kTargetedRepairOperation = "targeted_reingest";

struct TargetedRepairRequest {
  std::string root;
  std::string path;  // absolute, or relative to the root
  client::McpClient client;
  types::Uuid workspace_id;
  types::Uuid project_id;
};

void targeted_search_repair_task(TargetedRepairRequest request, const RepairServices& services);

// Starts the task detached; without a runtime nothing starts.
void spawn_targeted_search_repair(TargetedRepairRequest request, const RepairServices& services);

}  // namespace qx::tools
