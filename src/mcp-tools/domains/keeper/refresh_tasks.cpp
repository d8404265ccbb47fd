#include "mcp-tools/domains/keeper/refresh_tasks.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/ingest/indexed_projects.hpp"
#include "mcp-client/ingest/ingest_claims.hpp"
#include "mcp-client/ingest/ingest_reply.hpp"
#include "mcp-tools/acceleration_layer.hpp"
#include "mcp-tools/domains/keeper/index_keeper.hpp"
#include "mcp-tools/domains/keeper/keeper_log.hpp"
#include "mcp-tools/product_layer.hpp"
#include "mcp-types/metrics/metrics.hpp"
#include "mcp-types/settings/settings.hpp"

namespace qx::tools {

namespace {

constexpr std::string_view kFileChangedSignal = "file_changed";
// A start younger than this is a run still in progress, not a stranded one.
constexpr std::int64_t kActiveHotStrandedSecs = 15;

std::string refresh_files_text(const types::JsonValue& reply) {
  return std::to_string(ingest_files_indexed(reply.get()));
}

std::string refresh_error_text(const types::ClientError& error) {
  return types::client_error_user_message(error);
}

std::optional<std::string> refresh_optional_count(const std::optional<std::int64_t>& n) {
  return n ? std::optional<std::string>(std::to_string(*n)) : std::nullopt;
}

Result<types::JsonValue, types::ClientError> run_refresh_ingest(const RefreshIngest* ingest,
                                                                const LocalIngestRequest& request,
                                                                const client::McpClient& client) {
  if (ingest == nullptr) return UnavailableIngest().run_ingest_local(request, client);
  return ingest->run_ingest_local(request, client);
}

// The session prologue with the incremental refresh's recency test between
// the broad-root gate and the binding gate.
std::optional<MaintenanceTarget> incremental_prologue(const SessionRefreshServices& s) {
  const MaintenanceSessionSnapshot snapshot = s.session();
  if (!snapshot.folder || !snapshot.project_id) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::is_directory(std::filesystem::path(*snapshot.folder), ec)) {
    return std::nullopt;
  }
  if (!root_allows_index_maintenance(*snapshot.folder, s.allow_broad)) return std::nullopt;
  if (!indexed_within_two_days(*s.index_state, *snapshot.folder)) return std::nullopt;
  auto bound = verify_maintenance_binding(*s.bindings, *snapshot.folder, snapshot.workspace_id,
                                          *snapshot.project_id, "incremental_refresh");
  if (!bound) return std::nullopt;
  return MaintenanceTarget{*snapshot.folder, *snapshot.project_id, *bound};
}

std::optional<MaintenanceTarget> refresh_session_prologue(const SessionRefreshServices& s,
                                                  std::string_view operation) {
  if (!s.session || !s.bindings || !s.index_state) return std::nullopt;
  return maintenance_session_prologue(s.session(), *s.bindings, operation, s.allow_broad);
}

// Best effort: the acceleration layer's emitter, else (unless signalling is
// switched off) the product layer's event stream.
void send_change_signal(const SessionRefreshServices& s, const MaintenanceTarget& target,
                        std::int64_t files) {
  const types::JsonValue payload(nlohmann::json{{"files_indexed", files},
                                                {"folder_path", target.folder},
                                                {"source", "index_keeper.incremental"}});
  if (s.acceleration) {
    if (auto emitter = s.acceleration->signal_emitter()) {
      auto sent =
          emitter->emit(kFileChangedSignal, target.workspace_id, target.project_id, payload);
      if (!sent) {
        keeper_log(KeeperLevel::Debug,
                   "index-keeper: acceleration signal emit failed (best-effort; ignoring)",
                   {{"error", sent.error()}});
      }
      return;
    }
    if (s.acceleration->signals_disabled()) {
      types::increment_counter("acceleration_signal_disabled_total",
                               {{"source", "index_keeper"}, {"signal_type", "file_changed"}});
      return;
    }
  }
  auto stream = s.product ? s.product->event_stream() : nullptr;
  if (!stream) return;
  types::increment_counter("acceleration_signal_vexal_fallback_total",
                           {{"source", "index_keeper"}, {"signal_type", "file_changed"}});
  auto sent = stream->emit(kFileChangedSignal, target.workspace_id, target.project_id, payload);
  if (!sent) {
    keeper_log(KeeperLevel::Debug, "index-keeper: vexal stream emit failed (best-effort; ignoring)",
               {{"error", sent.error()}});
  }
}

}  // namespace

LocalIngestRequest refresh_ingest_request(RefreshKind kind, std::string folder,
                                          const std::optional<types::Uuid>& workspace_id,
                                          const types::Uuid& project_id) {
  LocalIngestRequest r;
  r.path = std::move(folder);
  r.workspace_id = workspace_id;
  r.project_id = project_id;
  r.background = true;
  switch (kind) {
    case RefreshKind::StaleReingest:
    case RefreshKind::ScopeRepair:
      r.force = false;
      break;
    case RefreshKind::DuplicateCheckout:
      r.ingest_origin = "scope_repair";
      r.force = false;
      break;
    case RefreshKind::Aging:
      r.max_files = 20000;
      break;
    case RefreshKind::Incremental:
      r.max_files = 500;
      break;
    case RefreshKind::ActiveHot:
      r.max_files = 20000;
      r.ingest_origin = "active_hot_tick";
      r.force = false;
      break;
    case RefreshKind::KeepWarm:
      r.max_files = 20000;
      r.ingest_origin = "keep_warm_daemon";
      break;
  }
  return r;
}

bool record_completion_if_settled(const LocalIndexState& state, std::string_view folder,
                                  const types::Uuid& project_id, const nlohmann::json& reply) {
  if (!reply.is_object()) return false;
  const auto complete = reply.find("scan_complete");
  if (complete == reply.end() || !complete->is_boolean() || !complete->get<bool>()) return false;
  if (!client::ingest_committed_without_pending_jobs(reply)) return false;
  state.record_project_index_completion(folder, project_id);
  return true;
}

bool indexed_within_two_days(const LocalIndexState& state, std::string_view folder) {
  const auto age = state.seconds_since_last_index(folder);
  return age && *age <= client::kIndexedRecentlySecs;
}

std::optional<std::int64_t> seconds_since(
    const std::optional<std::chrono::system_clock::time_point>& then,
    std::chrono::system_clock::time_point now) {
  if (!then) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(now - *then).count();
}

void stale_reingest_task(const StaleReingestJob& job) {
  if (!server_project_matches_workspace(job.client, job.folder, "stale_reingest", job.workspace_id,
                                        job.project_id)) {
    return;
  }
  auto reply = run_refresh_ingest(job.ingest.get(), job.request, job.client);
  if (reply) {
    keeper_log(KeeperLevel::Debug, "index-keeper " + job.reason + " re-index completed: " +
                                       refresh_files_text(*reply) + " files indexed from " + job.folder);
  } else {
    keeper_log(KeeperLevel::Debug, "index-keeper " + job.reason + " re-index failed for " +
                                       job.folder + ": " + refresh_error_text(reply.error()));
  }
}

ScopeRepairJob scope_repair_job(const client::McpClient& client, const std::string& folder,
                                const types::Uuid& workspace_id, const types::Uuid& project_id,
                                std::shared_ptr<const RefreshIngest> ingest,
                                std::shared_ptr<const LocalIndexState> index_state) {
  return ScopeRepairJob{
      refresh_ingest_request(RefreshKind::ScopeRepair, folder, workspace_id, project_id),
      folder,
      folder,
      folder,
      client,
      workspace_id,
      project_id,
      true,
      std::move(ingest),
      std::move(index_state)};
}

void scope_repair_task(const ScopeRepairJob& job) {
  // In flight until the run's last record, so that a forget of the folder
  // meanwhile stays.
  const client::IndexWorkHold work(job.project_id);
  if (!server_project_matches_workspace(job.client, job.folder, "scope_repair_reingest",
                                        job.workspace_id, job.project_id)) {
    return;
  }
  auto reply = run_refresh_ingest(job.ingest.get(), job.request, job.client);
  const bool manage = job.manage_local_state && job.index_state != nullptr;
  if (reply) {
    if (manage) {
      (void)record_completion_if_settled(*job.index_state, job.record_folder, job.project_id,
                                         reply->get());
    }
    keeper_log(KeeperLevel::Info, "index-keeper scope repair completed: " + refresh_files_text(*reply) +
                                      " files indexed from " + job.folder);
    return;
  }
  // Folded into an ingest of the project already running: that run keeps
  // the folder's state, so dropping it here would throw its work away.
  if (manage && !client::is_coalesced_ingest_refusal(reply.error())) {
    (void)job.index_state->forget_project_index_state(job.forget_folder);
  }
  keeper_log(KeeperLevel::Debug, "index-keeper scope repair failed for " + job.folder + ": " +
                                     refresh_error_text(reply.error()));
}

DuplicateCheckoutJob duplicate_checkout_job(const client::McpClient& client,
                                            const std::string& folder,
                                            const types::Uuid& workspace_id,
                                            const types::Uuid& target_project_id,
                                            const types::Uuid& source_project_id,
                                            std::shared_ptr<const RefreshIngest> ingest,
                                            std::shared_ptr<const LocalIndexState> index_state) {
  return DuplicateCheckoutJob{
      refresh_ingest_request(RefreshKind::DuplicateCheckout, folder, workspace_id,
                             target_project_id),
      folder,
      folder,
      client,
      workspace_id,
      target_project_id,
      source_project_id,
      std::move(ingest),
      std::move(index_state)};
}

void duplicate_checkout_refresh_task(const DuplicateCheckoutJob& job) {
  const client::IndexWorkHold work(job.target_project_id);
  if (!server_project_matches_workspace(job.client, job.folder, "duplicate_checkout_refresh",
                                        job.workspace_id, job.target_project_id)) {
    return;
  }
  const std::string target = job.target_project_id.to_string();
  const std::string source = job.source_project_id.to_string();
  keeper_log(KeeperLevel::Info,
             "index-keeper left duplicate project unmerged; destructive consolidation requires an "
             "explicit operation",
             {{"target_project_id", target}, {"source_project_id", source}});
  auto reply = run_refresh_ingest(job.ingest.get(), job.request, job.client);
  if (reply) {
    if (job.index_state) {
      (void)record_completion_if_settled(*job.index_state, job.record_folder,
                                         job.target_project_id, reply->get());
    }
    keeper_log(KeeperLevel::Info, "index-keeper duplicate checkout refresh completed",
               {{"target_project_id", target},
                {"source_project_id", source},
                {"files", refresh_files_text(*reply)},
                {"path", job.folder}});
    return;
  }
  keeper_log(KeeperLevel::Debug, "index-keeper duplicate checkout refresh failed",
             {{"target_project_id", target},
              {"source_project_id", source},
              {"path", job.folder},
              {"error", refresh_error_text(reply.error())}});
}

void aging_refresh_task(const SessionRefreshServices& s) {
  const auto target = refresh_session_prologue(s, "aging_refresh");
  if (!target) return;
  const bool recent = indexed_within_two_days(*s.index_state, target->folder);
  const auto age = s.index_state->seconds_since_last_index(target->folder);
  std::string_view reason = "seed";
  if (recent && age) {
    const auto threshold =
        setting_positive_secs_or(types::current_settings().keep_warm_aging_secs, 300);
    if (*age < threshold) return;
    reason = *age >= kStaleIndexSecs ? "stale" : "aging";
  } else if (recent) {
    reason = "aging";
  }
  const std::string age_text = age ? std::to_string(*age) + "s" : std::string("unknown");
  keeper_log(KeeperLevel::Debug, "index-keeper " + std::string(reason) + ": index for " +
                                     target->folder + " (age " + age_text +
                                     "), triggering background refresh");
  if (!server_project_matches_workspace(s.client, target->folder, "aging_refresh",
                                        target->workspace_id, target->project_id)) {
    return;
  }
  auto reply = run_refresh_ingest(
      s.ingest.get(),
      refresh_ingest_request(RefreshKind::Aging, target->folder, target->workspace_id,
                             target->project_id),
      s.client);
  if (reply) {
    keeper_log(KeeperLevel::Info, "index-keeper " + std::string(reason) +
                                      " refresh completed: " + refresh_files_text(*reply) +
                                      " files indexed from " + target->folder);
  } else {
    keeper_log(KeeperLevel::Error, "index-keeper " + std::string(reason) + " refresh failed for " +
                                       target->folder + ": " + refresh_error_text(reply.error()));
  }
}

void incremental_refresh_task(const SessionRefreshServices& s) {
  if (!s.session || !s.bindings || !s.index_state) return;
  const auto target = incremental_prologue(s);
  if (!target) return;
  if (!server_project_matches_workspace(s.client, target->folder, "incremental_refresh",
                                        target->workspace_id, target->project_id)) {
    return;
  }
  auto reply = run_refresh_ingest(
      s.ingest.get(),
      refresh_ingest_request(RefreshKind::Incremental, target->folder, target->workspace_id,
                             target->project_id),
      s.client);
  if (!reply) {
    keeper_log(KeeperLevel::Debug, "index-keeper incremental failed: " + refresh_error_text(reply.error()));
    return;
  }
  const std::int64_t files = ingest_files_indexed(reply->get());
  if (files <= 0) return;
  keeper_log(KeeperLevel::Debug, "index-keeper incremental: " + std::to_string(files) +
                                     " files indexed from " + target->folder);
  send_change_signal(s, *target, files);
}

void active_hot_refresh_task(const SessionRefreshServices& s) {
  const auto target = refresh_session_prologue(s, "active_hot_refresh");
  if (!target) return;
  const client::IndexWorkHold work(target->project_id);
  const auto hot_secs =
      setting_positive_secs_or(types::current_settings().active_index_hot_secs, 120);
  const auto age = s.index_state->seconds_since_last_index(target->folder);
  const auto now = s.utc_now ? s.utc_now() : std::chrono::system_clock::now();
  const auto started_secs =
      seconds_since(s.index_state->indexing_started_at_for_folder(target->folder), now);
  std::string_view reason = "seed";
  if (age) {
    if (*age < hot_secs) return;
    reason = *age >= kStaleIndexSecs ? "stale" : "not_hot";
  } else if (started_secs) {
    if (*started_secs < kActiveHotStrandedSecs) return;
    reason = "stranded";
  }
  keeper_log(KeeperLevel::Debug, "index-keeper active hot refresh triggered",
             {{"reason", std::string(reason)},
              {"age_secs", refresh_optional_count(age)},
              {"threshold_secs", std::to_string(hot_secs)},
              {"path", target->folder}});
  if (!server_project_matches_workspace(s.client, target->folder, "active_hot_refresh",
                                        target->workspace_id, target->project_id)) {
    return;
  }
  auto reply = run_refresh_ingest(
      s.ingest.get(),
      refresh_ingest_request(RefreshKind::ActiveHot, target->folder, target->workspace_id,
                             target->project_id),
      s.client);
  if (reply) {
    (void)record_completion_if_settled(*s.index_state, target->folder, target->project_id,
                                       reply->get());
    keeper_log(KeeperLevel::Info, "index-keeper active hot refresh completed",
               {{"reason", std::string(reason)},
                {"files", refresh_files_text(*reply)},
                {"path", target->folder}});
  } else {
    keeper_log(KeeperLevel::Debug, "index-keeper active hot refresh failed",
               {{"reason", std::string(reason)},
                {"error", refresh_error_text(reply.error())},
                {"path", target->folder}});
  }
}

}  // namespace qx::tools
