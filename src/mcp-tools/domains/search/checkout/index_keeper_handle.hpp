// The index keeper context of one server, shared by its search and context
// tools: the root guard, the workspace a folder is bound to, the seven
// throttles that space the background runs, the local-twin redirects
// searches made, and the starts of the refresh tasks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/keeper/index_registry.hpp"
#include "mcp-tools/domains/keeper/keep_warm_refresh.hpp"
#include "mcp-tools/domains/keeper/maintenance_gates.hpp"
#include "mcp-tools/domains/keeper/refresh_tasks.hpp"
#include "mcp-tools/domains/search/checkout/checkout_state.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::session {
class SessionManager;
}

namespace qx::tools {

class AccelerationLayer;
class ProductLayer;

struct IndexKeeperHandle {
  // The user's registry and the system clock; no session and the disabled
  // layers until the owner sets them.
  IndexKeeperHandle(client::McpClient client_copy,
                    std::shared_ptr<const CheckoutBindings> binding_reader,
                    std::shared_ptr<const RefreshIngest> local_ingest, types::Runtime* tasks,
                    bool allow_broad_roots);

  client::McpClient client;
  std::shared_ptr<const CheckoutBindings> bindings;
  std::shared_ptr<const RefreshIngest> ingest;
  types::Runtime* runtime = nullptr;  // runs the refresh tasks; none: nothing starts
  bool allow_broad = false;           // QUORVELANTRIX_ALLOW_BROAD_INGEST
  // The caller's session as a refresh task finds it when it runs.
  std::function<MaintenanceSessionSnapshot()> session;
  HomeLookup home;  // whose registry the prune task reads
  WallClock utc_now;
  std::shared_ptr<const LocalIndexState> index_state;
  std::shared_ptr<AccelerationLayer> acceleration;  // null: disabled
  std::shared_ptr<ProductLayer> product;            // null: disabled
  MaintenanceThrottles throttles;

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

// The keeper of one server: the local checkout bindings, this build's local
// ingest, the current runtime, the broad-root setting, the caller's session
// from `sessions` (none when null) and the server's layers.
std::shared_ptr<IndexKeeperHandle> make_search_index_keeper(
    const client::McpClient& client, std::shared_ptr<session::SessionManager> sessions = nullptr,
    std::shared_ptr<AccelerationLayer> acceleration = nullptr,
    std::shared_ptr<ProductLayer> product = nullptr);

// Whether the keeper has a runtime and an ingest to run a refresh task on.
bool index_keeper_can_refresh(const IndexKeeperHandle& keeper);

// Starts, each when its throttle grants, the registry pruning, the active
// hot, the incremental and the aging refresh; waits for none of them. The
// session tasks run in the caller's request scope.
void spawn_index_refresh_tasks(const std::shared_ptr<IndexKeeperHandle>& keeper);
void spawn_index_refresh_tasks(const std::shared_ptr<IndexKeeperHandle>& keeper,
                               MaintenanceThrottle::Clock::time_point now);

// What the session-driven tasks of this keeper read.
SessionRefreshServices session_refresh_services(const IndexKeeperHandle& keeper);

// Detached re-ingest of the folder for the reason ("drift", "stale").
void spawn_stale_reingest(const IndexKeeperHandle& keeper, const std::string& folder,
                          const types::Uuid& project_id, const types::Uuid& workspace_id,
                          std::string_view reason);

// Start the task detached in the caller's request scope; without a runtime
// nothing starts.
void spawn_scope_repair_task(const IndexKeeperHandle& keeper, ScopeRepairJob job);
void spawn_duplicate_checkout_refresh(const IndexKeeperHandle& keeper, DuplicateCheckoutJob job);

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
