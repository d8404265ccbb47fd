#include "mcp-tools/domains/search/index_keeper_handle.hpp"

#include <spdlog/spdlog.h>

#include "mcp-client/broad_ingest_guard.hpp"
#include "mcp-tools/domains/index_keeper.hpp"

namespace qx::tools {

namespace {

// Until the index keeper has search-triggered tasks of its own, both run its
// keep-warm refresh of the folder: the ownership check, then a full ingest.
void spawn_keeper_refresh(const IndexKeeperHandle& keeper, const std::string& folder,
                          const types::Uuid& project_id, const types::Uuid& workspace_id) {
  if (!index_keeper_can_refresh(keeper)) return;
  KeepWarmCandidate candidate{folder, project_id, workspace_id, KeepWarmReason::Stale,
                              std::nullopt};
  keeper.runtime
      ->spawn_blocking([client = keeper.client, ingest = keeper.ingest,
                        candidate = std::move(candidate)] {
        keep_warm_refresh_task(candidate, client, *ingest, PassSemaphore::Permit{});
      })
      .detach();
}

}  // namespace

std::shared_ptr<IndexKeeperHandle> make_search_index_keeper(const client::McpClient& client) {
  types::Runtime* runtime = types::Runtime::current();
  const KeeperServices services = KeeperServices::for_process(runtime);
  return std::make_shared<IndexKeeperHandle>(client, services.bindings, services.ingest, runtime,
                                             client::broad_ingest_allowed());
}

bool index_keeper_can_refresh(const IndexKeeperHandle& keeper) {
  return keeper.runtime != nullptr && keeper.ingest != nullptr;
}

bool reindex_root_allowed(const IndexKeeperHandle& keeper, std::string_view folder) {
  return root_allows_index_maintenance(folder, keeper.allow_broad);
}

std::optional<types::Uuid> resolve_reindex_workspace(const IndexKeeperHandle& keeper,
                                                     std::string_view folder,
                                                     const std::optional<types::Uuid>& hint,
                                                     const types::Uuid& project_id,
                                                     std::string_view operation) {
  if (!keeper.bindings) return std::nullopt;
  return verify_maintenance_binding(*keeper.bindings, folder, hint, project_id, operation);
}

bool reindex_gate_try_open(MaintenanceThrottle& gate, std::uint64_t secs) {
  return gate.try_acquire(secs);
}

void spawn_index_keeper_reindex(const IndexKeeperHandle& keeper, const std::string& folder,
                                const types::Uuid& project_id, const types::Uuid& workspace_id,
                                std::string_view reason) {
  spdlog::debug("search-triggered re-index of {} ({})", folder, reason);
  spawn_keeper_refresh(keeper, folder, project_id, workspace_id);
}

void spawn_index_keeper_scope_repair(const IndexKeeperHandle& keeper, const std::string& folder,
                                     std::string_view reason, const types::Uuid& target_project,
                                     const types::Uuid& source_project,
                                     const types::Uuid& workspace_id) {
  spdlog::debug("search-triggered {} of {}: {} replaces {}", reason, folder,
                target_project.to_string(), source_project.to_string());
  spawn_keeper_refresh(keeper, folder, target_project, workspace_id);
}

}  // namespace qx::tools
