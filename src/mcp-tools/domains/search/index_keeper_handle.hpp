// What a search asks of the index keeper: its root guard, the workspace a
// folder is bound to, the two process-wide gates (re-index once a minute,
// scope repair once in five) and the detached refresh tasks. One handle per
// process, shared by every search through the search tool.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/keep_warm_refresh.hpp"
#include "mcp-tools/domains/maintenance_gates.hpp"
#include "mcp-types/runtime.hpp"
#include "mcp-types/uuid.hpp"

namespace qx::tools {

inline constexpr std::uint64_t kReindexGateSecs = 60;
inline constexpr std::uint64_t kScopeRepairGateSecs = 300;

struct IndexKeeperHandle {
  IndexKeeperHandle(client::McpClient client_copy, std::shared_ptr<const CheckoutBindings> binding_reader,
                    std::shared_ptr<const RefreshIngest> local_ingest, types::Runtime* tasks,
                    bool allow_broad_roots)
      : client(std::move(client_copy)),
        bindings(std::move(binding_reader)),
        ingest(std::move(local_ingest)),
        runtime(tasks),
        allow_broad(allow_broad_roots) {}

  client::McpClient client;
  std::shared_ptr<const CheckoutBindings> bindings;
  std::shared_ptr<const RefreshIngest> ingest;
  types::Runtime* runtime = nullptr;  // runs the refresh tasks; none: nothing starts
  bool allow_broad = false;           // QUORVELANTRIX_ALLOW_BROAD_INGEST
  MaintenanceThrottle reindex_gate;
  MaintenanceThrottle scope_repair_gate;
};

// The broad-root guard; a refusal is logged by the guard.
bool reindex_root_allowed(const IndexKeeperHandle& keeper, std::string_view folder);

// The workspace the folder's own binding names for the project; none when
// nothing binds it or the hint disagrees (logged).
std::optional<types::Uuid> resolve_reindex_workspace(const IndexKeeperHandle& keeper,
                                                     std::string_view folder,
                                                     const std::optional<types::Uuid>& hint,
                                                     const types::Uuid& project_id,
                                                     std::string_view operation);

// Opens when never opened or at least `secs` whole seconds ago; records now.
bool reindex_gate_try_open(MaintenanceThrottle& gate, std::uint64_t secs);

// The process's handle for the search tools of one server: the local
// checkout bindings, this build's local ingest, the current runtime and the
// broad-root setting.
std::shared_ptr<IndexKeeperHandle> make_search_index_keeper(const client::McpClient& client);

// Whether the keeper has a runtime and an ingest to run a refresh task on.
bool index_keeper_can_refresh(const IndexKeeperHandle& keeper);

// Detached full re-ingest of the folder for the reason ("drift", "stale").
void spawn_index_keeper_reindex(const IndexKeeperHandle& keeper, const std::string& folder,
                                const types::Uuid& project_id, const types::Uuid& workspace_id,
                                std::string_view reason);

// Detached repair of a duplicate scope: the folder re-ingested into the
// target project.
void spawn_index_keeper_scope_repair(const IndexKeeperHandle& keeper, const std::string& folder,
                                     std::string_view reason, const types::Uuid& target_project,
                                     const types::Uuid& source_project,
                                     const types::Uuid& workspace_id);

}  // namespace qx::tools
