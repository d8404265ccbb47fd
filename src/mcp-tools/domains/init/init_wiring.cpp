// The process's side of init: the binding files, the cloud calls behind the
// blocks and background tasks, the local index registry, git and the
// self-updater.
#include <nlohmann/json.hpp>

#include "mcp-client/calls/account_context.hpp"
#include "mcp-client/calls/agent_map.hpp"
#include "mcp-client/calls/coordination.hpp"
#include "mcp-client/calls/project_index_status.hpp"
#include "mcp-client/calls/team.hpp"
#include "mcp-client/readiness/activation_events.hpp"
#include "mcp-client/records/agent_map.hpp"
#include "mcp-client/state_file.hpp"
#include "mcp-session/auto_init.hpp"
#include "mcp-session/git_probe.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/init/index_status.hpp"
#include "mcp-tools/domains/init/init.hpp"
#include "mcp-tools/domains/init/self_update.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "mcp-types/time/timestamp_clock.hpp"

namespace qx::tools {
namespace {

using std::chrono::system_clock;

}  // namespace

TeamBlockServices team_block_services_for_process(
    const client::McpClient& client, const std::shared_ptr<session::SessionManager>& sessions) {
  TeamBlockServices s;
  s.configured_mode = [client] { return client.effective_config().account_mode; };
  s.load_snapshot = [client]() -> std::optional<client::AccountContextSnapshot> {
    auto loaded = client::load_account_context_snapshot(client);
    if (!loaded) return std::nullopt;
    return *loaded;
  };
  std::weak_ptr<session::SessionManager> weak = sessions;
  s.reconcile = [weak](types::AccountMode configured, std::optional<types::AccountMode> requested,
                       std::optional<client::AccountContextSnapshot> snapshot) {
    auto held = weak.lock();
    if (!held) return AccountModeResolution{};
    return reconcile_team_account_mode(*held, snapshot, configured, requested);
  };
  s.team_context_degraded = [weak] {
    auto held = weak.lock();
    return held && held->snapshot_state().team_context_disabled;
  };
  s.team_scope_active = [weak] {
    auto held = weak.lock();
    return held && held->team_scope_active();
  };
  s.fetch_team_priorities =
      [client](int limit) -> Result<std::vector<TeamPriorityLine>, types::ClientError> {
    auto items = client::fetch_team_priorities(client, limit);
    if (!items) return err(items.error());
    std::vector<TeamPriorityLine> lines;
    for (auto& item : *items) {
      lines.push_back({std::move(item.kind), std::move(item.title), std::move(item.priority),
                       std::move(item.status)});
    }
    return lines;
  };
  s.search_topics = [client](const std::string& query, int limit)
      -> Result<std::vector<TopicSignalLine>, types::ClientError> {
    auto signals = client::search_team_transcript_topics(client, query, limit);
    if (!signals) return err(signals.error());
    std::vector<TopicSignalLine> lines;
    for (auto& signal : *signals) {
      lines.push_back({std::move(signal.topic), signal.confidence,
                       std::move(signal.last_discussed_at)});
    }
    return lines;
  };
  return s;
}

namespace {

IndexStatusReaders index_status_readers() {
  IndexStatusReaders r;
  r.reports_indexed = [](const nlohmann::json& status, bool prefer_explicit) {
    return index_reports_indexed(status, prefer_explicit);
  };
  r.file_count = [](const nlohmann::json& status) -> std::optional<std::uint64_t> {
    const auto count = indexed_file_count(status);
    if (!count) return std::nullopt;
    return *count < 0 ? 0 : static_cast<std::uint64_t>(*count);
  };
  r.last_indexed_at = [](const nlohmann::json& status) -> std::optional<system_clock::time_point> {
    const auto instant = last_indexed_at(status);
    if (!instant) return std::nullopt;
    return types::system_time_of(*instant);
  };
  r.hours_since = [](system_clock::time_point instant) {
    return hours_since(types::timestamp_of(instant));
  };
  r.overlay_notice = [](std::uint64_t count, bool age_known, std::int64_t age) {
    return checkout_overlay_notice(static_cast<std::int64_t>(count), age_known, age);
  };
  return r;
}

std::optional<std::string> head_commit(const std::string& folder) {
  auto out =
      session::run_git_probe_command(folder, {"rev-parse", "--verify", "HEAD"}, kCommitProbeLimit);
  if (!out) return std::nullopt;
  const auto trimmed = types::trim_white_space(*out);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

SessionBackground session_background_for_process(types::Runtime* runtime) {
  SessionBackground b;
  b.runtime = runtime;
  b.calls.check_in = [](const client::McpClient& c, const CheckInRequest& request) {
    client::CoordinationCheckIn body;
    body.session_id = request.session_id;
    body.task_summary = request.task_summary;
    body.workspace_id = request.workspace_id;
    body.project_id = request.project_id;
    return client::coordination_check_in(c, body);
  };
  b.calls.warm_agent_map = [](const client::McpClient& c,
                              const types::Uuid& project) -> std::optional<types::ClientError> {
    auto fetched = client::get_project_agent_map<client::ProjectAgentMapResponse>(c, project);
    if (!fetched) return fetched.error();
    return std::nullopt;
  };
  b.calls.index_status = [](const client::McpClient& c, const types::Uuid& project,
                                       const std::optional<std::string>& folder) {
    return client::project_index_status_cached(c, project, folder,
                                               client::CheckoutScopeSources::for_process());
  };
  return b;
}

InitServices init_services_for_process(const client::McpClient& client,
                                       const std::shared_ptr<session::SessionManager>& sessions,
                                       types::Runtime* runtime) {
  InitServices s;
  s.folder_binding = [](std::string_view folder) { return session::auto_init_checkout(folder); };
  s.persist_folder_association = [](std::string_view folder, const types::Uuid& workspace,
                                    std::string_view workspace_name,
                                    const std::optional<types::Uuid>& project,
                                    const std::optional<std::string>& project_name) {
    session::persist_folder_association(folder, workspace, workspace_name, project, project_name);
  };

  const HomeLookup home = [] { return client::user_home_folder(); };
  const WallClock now = [] { return system_clock::now(); };
  auto index_state = std::make_shared<RegistryInitIndexState>(home, now, head_commit);

  FreshnessServices& f = s.freshness;
  f.modified_after = [](const std::string& folder, const std::string& path,
                        std::optional<system_clock::time_point> reference) {
    std::optional<types::Timestamp> at;
    if (reference) at = types::timestamp_of(*reference);
    return modified_after(folder, path, at);
  };
  f.index_state = index_state;
  f.utc_now = now;
  f.auto_index.runtime = runtime;
  f.auto_index.bindings = std::make_shared<LocalCheckoutBindings>();
  f.auto_index.ingest = std::make_shared<LocalRefreshIngest>();
  f.auto_index.index_state = index_state;
  f.auto_index.broad_ingest_allowed = [] { return types::current_settings().allow_broad_ingest; };
  f.background = session_background_for_process(runtime);
  f.cached_index_status = [client](const types::Uuid& project,
                                   const std::optional<std::string>& folder) {
    std::optional<client::CheckoutStatusScope> scope;
    if (folder) {
      scope = client::checkout_status_scope(client::CheckoutScopeSources::for_process(), *folder);
    }
    return client::lookup_project_index_status_cache(client, project, scope);
  };
  f.cached_agent_map = [client](const types::Uuid& project) -> std::optional<AgentMapView> {
    auto map =
        client::fetch_project_agent_map_cached<client::ProjectAgentMapResponse>(client, project);
    if (!map) return std::nullopt;
    return AgentMapView{map->status, map->stale, map->generated_at, map->error_message};
  };
  f.readers = index_status_readers();

  s.git_capture.verify_binding = [](const std::string& folder, const types::Uuid& project) {
    return session::verify_checkout_local_binding(folder, project);
  };
  s.git_capture_switch = [] { return types::current_settings().git_capture; };
  s.team = team_block_services_for_process(client, sessions);
  s.version_notice = [](const nlohmann::json& reply) {
    return apply_version_notice(SelfUpdater::process(), reply);
  };
  s.report_init_failure = [client](const std::optional<types::Uuid>& workspace,
                                   const std::optional<types::Uuid>& project,
                                   const std::optional<std::string>& session_id,
                                   const types::ClientError& error) {
    client::record_mcp_connection_failed(client, workspace, project, session_id, "initialize",
                                         error);
  };
  return s;
}

}  // namespace qx::tools
