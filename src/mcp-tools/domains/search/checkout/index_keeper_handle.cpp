/*
 * Carries out index upkeep for searches: a handle bundles the client, bindings, ingest, runtime,
 * clock and throttles, and the functions here turn it into refresh tasks. The periodic runs need
 * only a throttle grant, while an overlay refresh on a local folder passes the root guard and the
 * binding check before it asks for one. Tasks receive their inputs by value, so with a runtime the
 * caller returns without waiting for them. Twin redirects are shared between calls and are read
 * and changed only under twin_mu.
 */
#include "mcp-tools/domains/search/checkout/index_keeper_handle.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "mcp-client/calls/search.hpp"
#include "mcp-client/ingest/broad_ingest_guard.hpp"
#include "mcp-client/request_scope.hpp"
#include "mcp-client/state_file.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/keeper/index_keeper.hpp"
#include "mcp-tools/domains/keeper/keeper_log.hpp"
#include "mcp-tools/local_path_guard.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace {

// Accepts a folder whose last parts do not exist, since weakly_canonical resolves the existing
// prefix and normalises the rest. On a filesystem error the text comes back as given, so
// comparisons fall back to spelling.
std::string keeper_canonical_folder(std::string_view folder) {
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(std::filesystem::path(folder), ec);
  return ec ? std::string(folder) : canonical.string();
}

// Detached, in the request scope of the call that starts it, so that the
// task's service calls and session reads are the caller's.
template <class F>
void spawn_keeper_task(const IndexKeeperHandle& keeper, F&& work) {
  // The work is dropped unrun and the caller gets no signal; index_keeper_can_refresh tells
  // beforehand whether a runtime is there.
  if (keeper.runtime == nullptr) return;
  client::spawn_with_request_scope(*keeper.runtime, client::capture_request_scope(),
                                   std::forward<F>(work))
      .detach();
}

}  // namespace

// Members initialise in declaration order, so home and utc_now must stay declared before
// index_state, which is built from both.
IndexKeeperHandle::IndexKeeperHandle(client::McpClient client_copy,
                                     std::shared_ptr<const CheckoutBindings> binding_reader,
                                     std::shared_ptr<const RefreshIngest> local_ingest,
                                     types::Runtime* tasks, bool allow_broad_roots)
    : client(std::move(client_copy)),
      bindings(std::move(binding_reader)),
      ingest(std::move(local_ingest)),
      runtime(tasks),
      allow_broad(allow_broad_roots),
      home([] { return client::user_home_folder(); }),
      utc_now([] { return std::chrono::system_clock::now(); }),
      index_state(std::make_shared<RegistryFileIndexState>(home, utc_now)) {}

std::shared_ptr<IndexKeeperHandle> make_search_index_keeper(
    const client::McpClient& client, std::shared_ptr<session::SessionManager> sessions,
    std::shared_ptr<AccelerationLayer> acceleration, std::shared_ptr<ProductLayer> product) {
  types::Runtime* runtime = types::Runtime::current();
  const KeeperServices services = KeeperServices::for_process(runtime);
  auto keeper = std::make_shared<IndexKeeperHandle>(client, services.bindings, services.ingest,
                                                    runtime, client::broad_ingest_allowed());
  if (sessions) {
    // Shares ownership of the session manager and takes a new snapshot at each call, so a queued
    // task sees the folder, project and workspace set when it runs. Without a manager the function
    // stays empty and must be tested before it is called.
    keeper->session = [sessions = std::move(sessions)] {
      const session::SessionSnapshot state = sessions->snapshot_state();
      return MaintenanceSessionSnapshot{folder_on_this_disk(state.folder_path), state.project_id,
                                        state.workspace_id};
    };
  }
  keeper->acceleration = std::move(acceleration);
  keeper->product = std::move(product);
  return keeper;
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
  // A hint alone does not name the workspace: with no binding reader to check it against, the
  // answer is none.
  if (!keeper.bindings) return std::nullopt;
  return verify_maintenance_binding(*keeper.bindings, folder, hint, project_id, operation);
}

SessionRefreshServices session_refresh_services(const IndexKeeperHandle& keeper) {
  // The values go by position, so their order must follow the fields of SessionRefreshServices.
  return SessionRefreshServices{keeper.client,      keeper.session,      keeper.bindings,
                                keeper.index_state, keeper.ingest,       keeper.acceleration,
                                keeper.product,     keeper.allow_broad,  keeper.utc_now};
}

void spawn_index_refresh_tasks(const std::shared_ptr<IndexKeeperHandle>& keeper) {
  // One clock reading serves all four throttles, so they are judged at the same instant.
  spawn_index_refresh_tasks(keeper, MaintenanceThrottle::Clock::now());
}

void spawn_index_refresh_tasks(const std::shared_ptr<IndexKeeperHandle>& keeper,
                               MaintenanceThrottle::Clock::time_point now) {
  // Nothing could run a task: the throttles stay open for a keeper that can.
  if (!keeper || keeper->runtime == nullptr) return;
  IndexKeeperHandle& k = *keeper;
  // Pruning needs neither the session nor the request scope, so it goes straight to a blocking
  // thread with its own copies of what it reads.
  if (k.throttles.try_acquire(MaintenanceRun::RegistryPrune, now)) {
    k.runtime
        ->spawn_blocking([home = k.home, utc_now = k.utc_now, state = k.index_state] {
          if (state) prune_local_index_registry(home, utc_now, *state);
        })
        .detach();
  }
  // Each throttle is asked on its own, so a refused hot refresh does not hold back the incremental
  // or aging one. The services are gathered only after a grant.
  if (k.throttles.try_acquire(MaintenanceRun::ActiveHotRefresh, now)) {
    spawn_keeper_task(k, [s = session_refresh_services(k)] { active_hot_refresh_task(s); });
  }
  if (k.throttles.try_acquire(MaintenanceRun::IncrementalRefresh, now)) {
    spawn_keeper_task(k, [s = session_refresh_services(k)] { incremental_refresh_task(s); });
  }
  if (k.throttles.try_acquire(MaintenanceRun::AgingRefresh, now)) {
    spawn_keeper_task(k, [s = session_refresh_services(k)] { aging_refresh_task(s); });
  }
}

void spawn_stale_reingest(const IndexKeeperHandle& keeper, const std::string& folder,
                          const types::Uuid& project_id, const types::Uuid& workspace_id,
                          std::string_view reason) {
  // Built in full before the spawn because the task can outlive the caller's strings; reason
  // arrives as a view and is copied. No throttle or root guard applies here, so a caller that
  // needs them runs them first.
  StaleReingestJob job{
      refresh_ingest_request(RefreshKind::StaleReingest, folder, workspace_id, project_id),
      folder,
      keeper.client,
      std::string(reason),
      workspace_id,
      project_id,
      keeper.ingest};
  spawn_keeper_task(keeper, [job = std::move(job)] { stale_reingest_task(job); });
}

void spawn_scope_repair_task(const IndexKeeperHandle& keeper, ScopeRepairJob job) {
  spawn_keeper_task(keeper, [job = std::move(job)] { scope_repair_task(job); });
}

void spawn_duplicate_checkout_refresh(const IndexKeeperHandle& keeper, DuplicateCheckoutJob job) {
  spawn_keeper_task(keeper, [job = std::move(job)] { duplicate_checkout_refresh_task(job); });
}

void remember_local_twin(IndexKeeperHandle& keeper, LocalTwinRedirect redirect) {
  std::lock_guard lock(keeper.twin_mu);
  auto& all = keeper.twin_redirects;
  // Must come before the move below, since it compares with redirect.target_folder. After
  // redirects into /w/a, /w/b and /w/a again, the list holds /w/b and then the newer /w/a.
  std::erase_if(all, [&](const LocalTwinRedirect& r) {
    return r.target_folder == redirect.target_folder;
  });
  all.push_back(std::move(redirect));
}

std::optional<LocalTwinRedirect> local_twin_redirect_for(const IndexKeeperHandle& keeper,
                                                         std::string_view folder) {
  const std::string canonical = keeper_canonical_folder(folder);
  std::lock_guard lock(keeper.twin_mu);
  for (const auto& r : keeper.twin_redirects) {
    // The text test comes first and spares a disk lookup when the spellings agree. Otherwise a
    // redirect into /w/app is still found for /w/link when that is a symlink to it.
    if (r.target_folder == folder || keeper_canonical_folder(r.target_folder) == canonical) {
      // Returned as a copy, since a pointer into the list could dangle once the lock is released.
      return r;
    }
  }
  return std::nullopt;
}

// Chooses its route by whether the folder is a directory on this disk. A local folder refused by
// the guard or the binding check ends with none and is not passed on to the hosted route. Both
// routes draw on the same OverlayRefresh throttle, so a grant to one also spaces the other.
std::optional<std::string> schedule_checkout_overlay_refresh(
    IndexKeeperHandle& keeper, const std::optional<types::Uuid>& workspace_hint,
    const std::optional<types::Uuid>& project_id, std::string_view folder,
    std::string_view existing_root) {
  if (!project_id) return std::nullopt;
  const std::string trimmed(types::trim_white_space(folder));
  if (trimmed.empty()) return std::nullopt;
  std::error_code ec;
  if (std::filesystem::is_directory(trimmed, ec) && !ec) {
    if (!reindex_root_allowed(keeper, trimmed)) return std::nullopt;
    const auto workspace = resolve_reindex_workspace(keeper, trimmed, workspace_hint, *project_id,
                                                     "scope_repair_reingest");
    if (!workspace) return std::nullopt;
    // Asked after the guard and the binding check, so a refused folder does not use up a grant
    // that a valid one could take.
    if (!keeper.throttles.try_acquire(MaintenanceRun::OverlayRefresh)) {
      return fmt::format(
          "[INDEX_CHECKOUT_REFRESH] The active checkout overlay at `{}` is already queued for a "
          "non-destructive refresh; current canonical results remain usable.",
          trimmed);
    }
    spawn_scope_repair_task(keeper, scope_repair_job(keeper.client, trimmed, *workspace,
                                                     *project_id, keeper.ingest,
                                                     keeper.index_state));
    return fmt::format(
        "[INDEX_CHECKOUT_REFRESH] Refreshing the active checkout overlay at `{}` without "
        "replacing the existing checkout rooted at `{}`; current canonical results remain usable.",
        trimmed, existing_root);
  }
  // This route reads no local binding, so the hint is the only source of the workspace the request
  // must name.
  if (!workspace_hint) return std::nullopt;
  if (!keeper.throttles.try_acquire(MaintenanceRun::OverlayRefresh)) {
    return std::string(
        "[INDEX_CHECKOUT_REFRESH] This checkout overlay already has a hosted bridge refresh "
        "request in progress; current canonical results remain usable.");
  }
  auto task = [client = keeper.client, folder = trimmed, project = *project_id,
               workspace = *workspace_hint] {
    hosted_checkout_refresh_task(client, folder, project, workspace);
  };
  if (keeper.runtime != nullptr) {
    keeper.runtime->spawn_blocking(std::move(task)).detach();
  } else {
    // Without a runtime the request runs inline, and the search waits for the service's reply.
    task();
  }
  return std::string(
      "[INDEX_CHECKOUT_REFRESH] Hosted MCP asked the registered sync bridge to refresh this "
      "checkout overlay; current canonical results remain usable.");
}

void hosted_checkout_refresh_task(const client::McpClient& client, const std::string& folder,
                                  const types::Uuid& project_id, const types::Uuid& workspace_id) {
  auto reply = client::client_request_project_refresh(client, project_id, workspace_id, folder,
                                                      "search.checkout_scope_refresh", false);
  // The marker given to the search does not depend on this reply, so the log entry is the only
  // trace of a failure.
  if (!reply.ok()) {
    keeper_log(KeeperLevel::Debug,
               fmt::format("hosted checkout refresh request failed: {}",
                           types::to_string(reply.error())),
               {{"project_id", project_id.to_string()}});
  }
}

}  // namespace qx::tools
