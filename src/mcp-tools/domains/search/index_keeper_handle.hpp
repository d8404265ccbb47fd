// What a search asks of the index keeper: its root guard, the workspace a
// folder is bound to, the process-wide gates (re-index and overlay refresh
// once a minute each, scope repair once in five), the local-twin redirects
// searches made and the detached refresh tasks. One handle per process,
// shared by every search through the search tool.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/keep_warm_refresh.hpp"
#include "mcp-tools/domains/maintenance_gates.hpp"
#include "mcp-tools/domains/search/checkout_state.hpp"
#include "mcp-types/runtime.hpp"
#include "mcp-types/uuid.hpp"

namespace qx::tools {

inline constexpr std::uint64_t kReindexGateSecs = 60;
inline constexpr std::uint64_t kScopeRepairGateSecs = 300;
// The local scope repair and the hosted refresh request share it.
inline constexpr std::uint64_t kOverlayRefreshGateSecs = 60;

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
  MaintenanceThrottle overlay_gate;

  mutable std::mutex twin_mu;
  std::vector<LocalTwinRedirect> twin_redirects;  // one per twin folder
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

// Records a search's redirect to a local twin; a later redirect into the
// same folder replaces it.
void remember_local_twin(IndexKeeperHandle& keeper, LocalTwinRedirect redirect);

// The redirect recorded for the folder (compared as given and canonical).
std::optional<LocalTwinRedirect> local_twin_redirect_for(const IndexKeeperHandle& keeper,
                                                         std::string_view folder);

// Asks for a refresh of the checkout overlay at `folder`, whose index is
// rooted at `existing_root`: a local scope repair when the folder is a
// directory here, else a hosted refresh request. Answers the marker for the
// reply, none when nothing was scheduled.
std::optional<std::string> schedule_checkout_overlay_refresh(
    IndexKeeperHandle& keeper, const std::optional<types::Uuid>& workspace_hint,
    const std::optional<types::Uuid>& project_id, std::string_view folder,
    std::string_view existing_root);

// Asks the service to have the checkout's sync bridge refresh it; a failure
// is logged at debug level and not retried.
void hosted_checkout_refresh_task(const client::McpClient& client, const std::string& folder,
                                  const types::Uuid& project_id, const types::Uuid& workspace_id);

}  // namespace qx::tools
