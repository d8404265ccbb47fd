#include "mcp-tools/domains/init/init_auto_index.hpp"

#include <spdlog/spdlog.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <variant>

#include "mcp-client/calls/projects.hpp"
#include "mcp-client/ingest/broad_ingest_guard.hpp"
#include "mcp-client/ingest/ingest_claims.hpp"
#include "mcp-client/ingest/ingest_reply.hpp"
#include "mcp-client/records/project_workspace.hpp"

namespace qx::tools {

LocalIngestRequest auto_index_ingest_request(const std::string& folder,
                                             const types::Uuid& project_id,
                                             const types::Uuid& workspace_id) {
  LocalIngestRequest request;
  request.max_files = 20000;
  request.path = folder;
  request.workspace_id = workspace_id;
  request.project_id = project_id;
  request.background = true;
  return request;
}

bool spawn_auto_index(const AutoIndexServices& services, const client::McpClient& client,
                      std::string folder, const std::optional<types::Uuid>& session_workspace,
                      const types::Uuid& project_id) {
  const std::optional<types::Uuid> bound =
      services.bindings ? services.bindings->bound_workspace(folder, project_id) : std::nullopt;
  if (!bound) {
    spdlog::warn("skipping auto-index for {}: checkout binding does not authorize project {}",
                 folder, project_id.to_string());
    return false;
  }
  if (session_workspace && *session_workspace != *bound) {
    spdlog::warn("skipping auto-index for {}: checkout binding and session workspace disagree",
                 folder);
    return false;
  }
  const bool allow_broad = services.broad_ingest_allowed ? services.broad_ingest_allowed() : false;
  const auto verdict = client::check_broad_ingest_root(folder, allow_broad);
  if (const auto* refusal = std::get_if<client::BroadIngestRefusal>(&verdict)) {
    spdlog::warn("skipping auto-index: {}", client::describe_broad_ingest_refusal(*refusal));
    return false;
  }
  for (const auto& warning : std::get<client::BroadIngestAccepted>(verdict).warnings) {
    spdlog::warn("auto-index root warning for {}: {}", folder, warning);
  }
  if (services.runtime == nullptr) return false;
  // In flight from here to the run's last record, so that a forget of the
  // folder meanwhile is not undone when the run ends.
  auto work = std::make_shared<client::IndexWorkHold>(project_id);
  auto task = services.runtime->spawn_blocking(
      [services, client, folder = std::move(folder), project_id, workspace = *bound, work] {
        run_auto_index(services, client, folder, project_id, workspace);
      });
  task.detach();
  return true;
}

void run_auto_index(const AutoIndexServices& services, const client::McpClient& client,
                    const std::string& folder, const types::Uuid& project_id,
                    const types::Uuid& expected_workspace) {
  auto project = client::get_project(client, project_id);
  if (!project) {
    spdlog::warn("auto-index skipped for {} because project validation failed: {}", folder,
                 types::to_string(project.error()));
    return;
  }
  if (!project->workspace_id || *project->workspace_id != expected_workspace) {
    spdlog::warn(
        "auto-index skipped for {} because project {} ownership is missing or belongs to a "
        "different workspace",
        folder, project_id.to_string());
    return;
  }
  if (!services.ingest) return;
  auto reply = services.ingest->run_ingest_local(
      auto_index_ingest_request(folder, project_id, expected_workspace), client);
  if (!reply) {
    const auto& error = reply.error();
    // Another ingest of the project is already running: this run was folded
    // into it, so the folder's recorded state stays as it is.
    if (client::is_coalesced_ingest_refusal(error)) {
      spdlog::info("auto-index for {} coalesced into a running ingest", folder);
      return;
    }
    spdlog::error("auto-index failed for {}: {}", folder, types::to_string(error));
    // Stopped by the user's forget of the folder (or the process's end):
    // the forget has cleared what there was, and what a run begun since
    // records must stay.
    if (error.kind() != types::ClientErrorKind::Cancelled && services.index_state) {
      services.index_state->forget(folder);
    }
    return;
  }
  const nlohmann::json& value = reply->get();
  if (value.is_object()) {
    auto scan = value.find("scan_complete");
    if (scan != value.end() && scan->is_boolean() && scan->get<bool>() &&
        client::ingest_committed_without_pending_jobs(value) && services.index_state) {
      services.index_state->record_completion(folder, project_id);
    }
  }
  spdlog::info("auto-index completed: {} files indexed from {}", ingest_files_indexed(value),
               folder);
}

}  // namespace qx::tools
