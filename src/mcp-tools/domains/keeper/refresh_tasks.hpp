// The index keeper's background refreshes that search and context calls
// start: the stale re-ingest, the scope repair and the duplicate checkout
// refresh of one folder, and the aging, incremental and active hot
// refreshes of the session's checkout. Each checks with the service that
// the project still belongs to the bound workspace, runs one local ingest
// and reports through log events only; nothing is retried.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/keeper/index_registry.hpp"
#include "mcp-tools/domains/keeper/keep_warm_refresh.hpp"
#include "mcp-tools/domains/keeper/maintenance_gates.hpp"
#include "mcp-types/digest/uuid.hpp"

namespace qx::tools {

class AccelerationLayer;
class ProductLayer;

// The kinds of refresh, each sending its own ingest request.
enum class RefreshKind {
  StaleReingest,
  ScopeRepair,
  DuplicateCheckout,
  Aging,
  Incremental,
  ActiveHot,
  KeepWarm,
};

// The request a refresh of `kind` sends for the folder: its page bound,
// its origin label and its switches (background always on).
LocalIngestRequest refresh_ingest_request(RefreshKind kind, std::string folder,
                                          const std::optional<types::Uuid>& workspace_id,
                                          const types::Uuid& project_id);

// A settled ingest (scan complete, committed, no jobs pending) stamps the
// folder's registry entry; anything else writes nothing. Whether it stamped.
bool record_completion_if_settled(const LocalIndexState& state, std::string_view folder,
                                  const types::Uuid& project_id, const nlohmann::json& reply);

// The folder's index was recorded at most 48 hours ago (or in the future).
bool indexed_within_two_days(const LocalIndexState& state, std::string_view folder);

struct StaleReingestJob {
  LocalIngestRequest request;
  std::string folder;
  client::McpClient client;
  std::string reason;  // "drift" or "stale"
  types::Uuid workspace_id;
  types::Uuid project_id;
  std::shared_ptr<const RefreshIngest> ingest;
};
void stale_reingest_task(const StaleReingestJob& job);

struct ScopeRepairJob {
  LocalIngestRequest request;
  std::string folder;
  std::string record_folder;  // stamped when the run settles
  std::string forget_folder;  // its local index state goes when the run fails
  client::McpClient client;
  types::Uuid workspace_id;
  types::Uuid project_id;
  bool manage_local_state = true;
  std::shared_ptr<const RefreshIngest> ingest;
  std::shared_ptr<const LocalIndexState> index_state;
};
// The job the overlay refresh starts for a folder bound to `workspace_id`.
ScopeRepairJob scope_repair_job(const client::McpClient& client, const std::string& folder,
                                const types::Uuid& workspace_id, const types::Uuid& project_id,
                                std::shared_ptr<const RefreshIngest> ingest,
                                std::shared_ptr<const LocalIndexState> index_state);
void scope_repair_task(const ScopeRepairJob& job);

struct DuplicateCheckoutJob {
  LocalIngestRequest request;
  std::string folder;
  std::string record_folder;
  client::McpClient client;
  types::Uuid workspace_id;
  types::Uuid target_project_id;
  types::Uuid source_project_id;  // only reported; never written to
  std::shared_ptr<const RefreshIngest> ingest;
  std::shared_ptr<const LocalIndexState> index_state;
};
DuplicateCheckoutJob duplicate_checkout_job(const client::McpClient& client,
                                            const std::string& folder,
                                            const types::Uuid& workspace_id,
                                            const types::Uuid& target_project_id,
                                            const types::Uuid& source_project_id,
                                            std::shared_ptr<const RefreshIngest> ingest,
                                            std::shared_ptr<const LocalIndexState> index_state);
void duplicate_checkout_refresh_task(const DuplicateCheckoutJob& job);

// What the refreshes of the session's checkout read when they run.
struct SessionRefreshServices {
  client::McpClient client;
  // The caller's session as it is now; empty: no session, nothing runs.
  std::function<MaintenanceSessionSnapshot()> session;
  std::shared_ptr<const CheckoutBindings> bindings;
  std::shared_ptr<const LocalIndexState> index_state;
  std::shared_ptr<const RefreshIngest> ingest;
  std::shared_ptr<AccelerationLayer> acceleration;  // null: disabled
  std::shared_ptr<ProductLayer> product;            // null: disabled
  bool allow_broad = false;
  WallClock utc_now;
};

void aging_refresh_task(const SessionRefreshServices& services);
void incremental_refresh_task(const SessionRefreshServices& services);
void active_hot_refresh_task(const SessionRefreshServices& services);

// Whole seconds from `then` to now, negative for a future time.
std::optional<std::int64_t> seconds_since(
    const std::optional<std::chrono::system_clock::time_point>& then,
    std::chrono::system_clock::time_point now);

}  // namespace qx::tools
