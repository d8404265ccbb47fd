#include "mcp-tools/domains/project/background_index.hpp"

#include <spdlog/spdlog.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "mcp-client/ingest/indexed_projects.hpp"
#include "mcp-client/ingest/ingest_claims.hpp"
#include "mcp-client/ingest/ingest_reply.hpp"
#include "mcp-client/request_scope.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/project/hosted_refresh.hpp"
#include "mcp-types/json/json_or_null.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

constexpr std::string_view kBackgroundIndexMonitorHint =
    "Use 'project' with action 'index_status' to monitor progress.";

// `files_indexed` when the reply has that key, else `files_changed`; 0 for
// a value that is no integer in range.
std::int64_t background_index_file_count(const json& reply) {
  if (!reply.is_object()) return 0;
  const std::string_view key = reply.contains("files_indexed") ? "files_indexed" : "files_changed";
  return ingest_reply_integer(reply, key).value_or(0);
}

// The folder's slot among the running folders, given back however the run
// ends; and the run's work on its project in flight from its first record
// to its last, so that a forget of the folder meanwhile stays.
class BackgroundIndexSlot {
 public:
  BackgroundIndexSlot(std::shared_ptr<BackgroundIndexRuns> runs, std::string key,
                      const types::Uuid& project_id)
      : runs_(std::move(runs)), key_(std::move(key)) {
    work_.emplace(project_id);
  }
  BackgroundIndexSlot(const BackgroundIndexSlot&) = delete;
  BackgroundIndexSlot& operator=(const BackgroundIndexSlot&) = delete;
  ~BackgroundIndexSlot() {
    // The work first: a run following this one begins as the folder frees.
    work_.reset();
    if (runs_) runs_->end(key_);
  }

  // The forget epoch the work began at, before the call answered.
  std::uint64_t began_at() const { return work_->began_at(); }

 private:
  std::shared_ptr<BackgroundIndexRuns> runs_;
  std::string key_;
  std::optional<client::IndexWorkHold> work_;
};

types::ToolResult background_index_started_reply(const LocalFolderProjectScope& scope,
                                                 std::string_view invoked_action,
                                                 std::optional<bool> force) {
  const std::string force_note =
      force.value_or(false) ? " (force mode - version checks bypassed)" : "";
  std::string sentence;
  if (scope.auto_created) {
    sentence = "Created project '" + scope.project_name.value_or("project") + "' in workspace '" +
               scope.workspace_name.value_or("workspace") + "' and updating index in background" +
               force_note + " for directory: " + scope.folder_path + ".";
  } else {
    sentence =
        "Updating index in background" + force_note + " for directory: " + scope.folder_path + ".";
  }
  std::string text = sentence + " " + std::string(kBackgroundIndexMonitorHint);
  const std::string project = scope.project_id.to_string();
  json object = {
      {"status", "started"},
      {"message", text},
      {"project_id", project},
      {"resolved_project_id", project},
      {"project_resolution_source", scope.source},
      {"path", scope.folder_path},
      {"invoked_action", invoked_action},
      {"auto_created", scope.auto_created},
      {"workspace_id", types::json_or_null(scope.workspace_id)},
      {"note", kBackgroundIndexMonitorHint},
  };
  if (scope.requested_project_id && *scope.requested_project_id != scope.project_id) {
    object["original_project_id"] = scope.requested_project_id->to_string();
  }
  return tool_result_from_text_and_json(std::move(text), std::move(object));
}

}  // namespace

void background_local_index_task(const client::McpClient& client, const std::string& folder,
                                 const types::Uuid& project_id,
                                 const std::optional<types::Uuid>& workspace_id,
                                 const LocalIngestRequest& request,
                                 const ProjectIndexServices& services) {
  const auto forget = [&] {
    if (services.index_state) services.index_state->forget_project_index_state(folder);
  };
  if (!workspace_id) {
    spdlog::error("ingest_local skipped for {} because no workspace ownership was resolved",
                  folder);
    forget();
    return;
  }
  const std::optional<types::Uuid> bound =
      services.bindings ? services.bindings->bound_workspace(folder, project_id) : std::nullopt;
  if (!bound || *bound != *workspace_id) {
    spdlog::error(
        "ingest_local skipped for {} because its checkout binding changed before execution",
        folder);
    forget();
    return;
  }
  if (!services.ingest) return;
  auto reply = services.ingest->run_ingest_local(request, client);
  if (!reply) {
    // Another ingest of the project got there first: this run folded into
    // it, and what that one records must stay.
    if (client::is_coalesced_ingest_refusal(reply.error())) {
      spdlog::info("ingest_local skipped for {} because an ingest of project {} is already running",
                   folder, project_id.to_string());
      return;
    }
    spdlog::error("ingest_local failed for {}: {}", folder, types::to_string(reply.error()));
    // Stopped because the process is ending: the started-indexing mark
    // stays, as it would had the process ended before the run got this far.
    if (reply.error().kind() != types::ClientErrorKind::Cancelled) forget();
    return;
  }
  const json& value = reply->get();
  if (value.is_object()) {
    const json* scan = types::json_member(value, "scan_complete");
    if (scan != nullptr && scan->is_boolean() && scan->get<bool>() &&
        client::ingest_committed_without_pending_jobs(value) && services.index_state) {
      services.index_state->record_project_index_completion(folder, project_id);
    }
  }
  spdlog::info("ingest_local completed: {} files indexed from {}",
               background_index_file_count(value), folder);
}

namespace {

// Whether the index work on the folder under way now would record nothing
// more for it: the folder was forgotten after all of it began.
bool runs_under_way_forgot(const ProjectIndexServices& services, const BackgroundIndexRuns& runs,
                           const std::string& key, const LocalFolderProjectScope& scope) {
  if (!services.home) return false;
  const auto forgotten_at = client::IndexedProjects(services.home()).folder_forgotten_at(key);
  if (!forgotten_at) return false;
  const types::Uuid project = runs.project_of(key).value_or(scope.project_id);
  return client::index_work_forgot_folder(project, *forgotten_at);
}

// The folder's run, its slot among the runs taken: marks the start and runs
// the ingest, on the runtime when `spawn` asks it and there is one, else here.
void begun_local_index_run(const client::McpClient& client, const LocalFolderProjectScope& scope,
                           std::optional<bool> force, std::optional<bool> generate_editor_rules,
                           const ProjectIndexServices& services,
                           const std::shared_ptr<BackgroundIndexRuns>& runs, const std::string& key,
                           bool spawn) {
  const std::string& folder = scope.folder_path;
  auto slot = std::make_shared<BackgroundIndexSlot>(runs, key, scope.project_id);
  if (services.home && services.utc_now) {
    mark_project_indexing_started(services.home, services.utc_now, folder, scope.project_id);
  }
  LocalIngestRequest request;
  request.path = folder;
  request.workspace_id = scope.workspace_id;
  request.project_id = scope.project_id;
  request.force = force;
  request.generate_editor_rules = generate_editor_rules;
  // A forget after the answer stops the run, whenever the run begins.
  request.began_at_forget_epoch = slot->began_at();

  auto work = [client, folder, project = scope.project_id, workspace = scope.workspace_id,
               request = std::move(request), services, slot]() mutable {
    background_local_index_task(client, folder, project, workspace, request, services);
    slot.reset();
  };
  if (spawn && services.runtime != nullptr) {
    client::spawn_with_request_scope(*services.runtime, client::capture_request_scope(),
                                     std::move(work))
        .detach();
  } else {
    work();
  }
}

}  // namespace

ToolOutcome start_background_local_index(const client::McpClient& client,
                                         const LocalFolderProjectScope& scope,
                                         std::string_view invoked_action, std::optional<bool> force,
                                         std::optional<bool> generate_editor_rules,
                                         const ProjectIndexServices& services) {
  const std::string& folder = scope.folder_path;
  std::error_code ec;
  if (!std::filesystem::is_directory(std::filesystem::path(folder), ec)) {
    return request_hosted_index_refresh(client, scope.project_id, folder, invoked_action,
                                        scope.workspace_id, force.value_or(false), services);
  }

  const std::string key = scope.folder_key.empty()
                              ? client::indexed_projects_key(std::filesystem::path(folder))
                              : scope.folder_key;
  const auto runs = services.runs ? services.runs : std::make_shared<BackgroundIndexRuns>();
  bool start = runs->try_begin(key, scope.project_id);
  if (start && client::project_ingest_held(scope.project_id)) {
    runs->end(key);
    start = false;
  }
  if (start) {
    begun_local_index_run(client, scope, force, generate_editor_rules, services, runs, key, true);
  } else if (services.runtime != nullptr && runs_under_way_forgot(services, *runs, key, scope) &&
             runs->try_follow(key)) {
    // What is under way records nothing more for the folder, forgotten
    // since it began: joining it would lose this call's index. This run
    // follows it instead.
    spdlog::debug("ingest_local for {} follows the index run it forgot", folder);
    auto follow = [client, scope, force, generate_editor_rules, services, runs, key,
                   stop = services.runtime->stop_token()] {
      const auto project = scope.project_id;
      if (!runs->begin_following(
              key, project, [project] { return client::project_ingest_held(project); }, stop)) {
        return;
      }
      begun_local_index_run(client, scope, force, generate_editor_rules, services, runs, key,
                            false);
    };
    client::spawn_with_request_scope(*services.runtime, client::capture_request_scope(),
                                     std::move(follow))
        .detach();
  } else {
    spdlog::debug("ingest_local for {} joins the index run already under way", folder);
  }
  return background_index_started_reply(scope, invoked_action, force);
}

}  // namespace qx::tools
