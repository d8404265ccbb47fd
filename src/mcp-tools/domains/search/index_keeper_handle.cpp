/*
 * Lets a search start index refreshes and remember folder redirects through one shared keeper
 * handle. Refreshes of a local folder go to the keeper's keep-warm task on the runtime, while an
 * overlay whose folder is not a directory here is refreshed by a request to the hosted service.
 * The handle holds the state that calls share: the redirect list, guarded by its mutex, and the
 * gate that limits overlay refreshes. Permission and workspace checks belong before a spawn,
 * because the spawn functions do not repeat them.
 */
#include "mcp-tools/domains/search/index_keeper_handle.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <filesystem>

#include "mcp-client/broad_ingest_guard.hpp"
#include "mcp-client/calls/search.hpp"
#include "mcp-tools/domains/index_keeper.hpp"
#include "mcp-tools/domains/keeper_log.hpp"
#include "mcp-types/unicode_text.hpp"

namespace qx::tools {

namespace {

// Until the index keeper has search-triggered tasks of its own, both run its
// keep-warm refresh of the folder: the ownership check, then a full ingest.
void spawn_keeper_refresh(const IndexKeeperHandle& keeper, const std::string& folder,
                          const types::Uuid& project_id, const types::Uuid& workspace_id) {
  // Returns silently when the handle has no runtime or ingest; both are dereferenced below, so
  // this check has to come first.
  if (!index_keeper_can_refresh(keeper)) return;
  KeepWarmCandidate candidate{folder, project_id, workspace_id, KeepWarmReason::Stale,
                              std::nullopt};
  // The closure owns its copies of the client, the ingest pointer and the candidate, so the
  // detached task does not refer back to the handle. Nobody waits for it, and its outcome does not
  // reach the search.
  keeper.runtime
      ->spawn_blocking([client = keeper.client, ingest = keeper.ingest,
                        candidate = std::move(candidate)] {
        keep_warm_refresh_task(candidate, client, *ingest, PassSemaphore::Permit{});
      })
      .detach();
}

// Brings spellings of one folder to a common form, so `/src/./app` and `/src/app` compare equal.
// The path need not exist; if resolving fails, the text is used as given.
std::string keeper_canonical_folder(std::string_view folder) {
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(std::filesystem::path(folder), ec);
  return ec ? std::string(folder) : canonical.string();
}

}  // namespace

// Keeps the runtime that is current at the time of the call, as a raw pointer the handle does not
// own. It can be null, which is why index_keeper_can_refresh tests it. The broad-ingest permission
// is also read once, here, and reindex_root_allowed relies on that stored value.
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
  // Without bindings the workspace cannot be verified, so the result is none and the overlay
  // refresh below starts nothing.
  if (!keeper.bindings) return std::nullopt;
  return verify_maintenance_binding(*keeper.bindings, folder, hint, project_id, operation);
}

bool reindex_gate_try_open(MaintenanceThrottle& gate, std::uint64_t secs) {
  return gate.try_acquire(secs);
}

// `reason` goes to the log alone; the keeper task receives the same candidate whatever the reason.
void spawn_index_keeper_reindex(const IndexKeeperHandle& keeper, const std::string& folder,
                                const types::Uuid& project_id, const types::Uuid& workspace_id,
                                std::string_view reason) {
  spdlog::debug("search-triggered re-index of {} ({})", folder, reason);
  spawn_keeper_refresh(keeper, folder, project_id, workspace_id);
}

// The refresh runs for the target project; the source project appears just in the log line.
void spawn_index_keeper_scope_repair(const IndexKeeperHandle& keeper, const std::string& folder,
                                     std::string_view reason, const types::Uuid& target_project,
                                     const types::Uuid& source_project,
                                     const types::Uuid& workspace_id) {
  spdlog::debug("search-triggered {} of {}: {} replaces {}", reason, folder,
                target_project.to_string(), source_project.to_string());
  spawn_keeper_refresh(keeper, folder, target_project, workspace_id);
}

void remember_local_twin(IndexKeeperHandle& keeper, LocalTwinRedirect redirect) {
  std::lock_guard lock(keeper.twin_mu);
  auto& all = keeper.twin_redirects;
  // Dropping an entry with the same folder text first lets the newest redirect replace the old
  // one. The predicate reads `redirect`, so the move into the list has to come after it.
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
    // The plain text comparison comes first, so the file system is consulted only when the texts
    // differ. The match is returned as a copy, usable after the lock is released.
    if (r.target_folder == folder || keeper_canonical_folder(r.target_folder) == canonical) {
      return r;
    }
  }
  return std::nullopt;
}

// Returns the message to show, or none when the refresh was not possible or not permitted. An
// existing directory takes the local path; a missing one, or one that cannot be examined, takes
// the hosted path.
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
    // Tried after the root and workspace checks, so a refused folder does not use up the gate. The
    // hosted path below shares this gate.
    if (!reindex_gate_try_open(keeper.overlay_gate, kOverlayRefreshGateSecs)) {
      return fmt::format(
          "[INDEX_CHECKOUT_REFRESH] The active checkout overlay at `{}` is already queued for a "
          "non-destructive refresh; current canonical results remain usable.",
          trimmed);
    }
    // Target and source are the same project, so the folder is ingested again without changing its
    // project.
    spawn_index_keeper_scope_repair(keeper, trimmed, "scope_repair_reingest", *project_id,
                                    *project_id, *workspace);
    return fmt::format(
        "[INDEX_CHECKOUT_REFRESH] Refreshing the active checkout overlay at `{}` without "
        "replacing the existing checkout rooted at `{}`; current canonical results remain usable.",
        trimmed, existing_root);
  }
  // This path has no binding check to supply a workspace, so the request needs the hint.
  if (!workspace_hint) return std::nullopt;
  if (!reindex_gate_try_open(keeper.overlay_gate, kOverlayRefreshGateSecs)) {
    return std::string(
        "[INDEX_CHECKOUT_REFRESH] This checkout overlay already has a hosted bridge refresh "
        "request in progress; current canonical results remain usable.");
  }
  // Everything is captured by copy, because the task may outlive this call and its arguments.
  auto task = [client = keeper.client, folder = trimmed, project = *project_id,
               workspace = *workspace_hint] {
    hosted_checkout_refresh_task(client, folder, project, workspace);
  };
  if (keeper.runtime != nullptr) {
    keeper.runtime->spawn_blocking(std::move(task)).detach();
  } else {
    // With no runtime the request runs inline, and the search waits for it.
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
  // A failure ends in a debug log entry; the message returned by schedule_checkout_overlay_refresh
  // does not depend on the outcome.
  if (!reply.ok()) {
    keeper_log(KeeperLevel::Debug,
               fmt::format("hosted checkout refresh request failed: {}",
                           types::to_string(reply.error())),
               {{"project_id", project_id.to_string()}});
  }
}

}  // namespace qx::tools
