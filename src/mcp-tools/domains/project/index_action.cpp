/*
 * Starts indexing for a project by one of three routes. A folder that is a directory on this disk
 * is indexed in the background by this process. Otherwise a call with both a folder and a
 * workspace goes to the hosted refresh, and the rest post an index job to the service. That job
 * falls back to the hosted refresh when the service skips it or answers that content must come
 * through the ingest endpoint.
 */
#include "mcp-tools/domains/project/index_action.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/project/background_index.hpp"
#include "mcp-tools/domains/project/hosted_refresh.hpp"
#include "mcp-tools/domains/project/scope.hpp"
#include "mcp-tools/local_path_guard.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

Result<types::JsonValue, types::ClientError> request_project_index(const client::McpClient& client,
                                                                   const types::Uuid& project_id) {
  const client::OutgoingBody body = client::OutgoingBody::empty_object();
  return client.post<types::JsonValue>("/projects/" + project_id.to_string() + "/index", body);
}

// The length test spares lower-casing other words; "SKIPPED" matches, while "skipped " with a
// trailing space does not.
bool index_job_skipped(const nlohmann::json& reply) {
  const std::string* status = types::json_string_member(reply, "status");
  return status != nullptr && status->size() == 7 && types::ascii_lowercase(*status) == "skipped";
}

// Recognised by the wording of a 400 in any letter case, so this depends on the service keeping
// that phrase; other errors go back to the caller.
bool ingest_endpoint_required(const types::ClientError& error) {
  const auto* http = error.get<types::ClientError::Http>();
  return http != nullptr && http->status == 400 &&
         types::ascii_lowercase(http->message).find("requires using the ingest endpoint") !=
             std::string::npos;
}

Result<types::Uuid, types::ClientError> parse_index_project_id(std::string_view text) {
  auto parsed = types::Uuid::parse(text);
  if (!parsed) {
    return err(types::ClientError(
        types::ClientError::Validation{"Invalid project_id format. Provide a valid UUID."}));
  }
  return *parsed;
}

std::string index_job_text(const nlohmann::json& reply, std::string_view project) {
  const std::string* status = types::json_string_member(reply, "status");
  return "Index job " + (status ? *status : std::string("started")) + " for project " +
         std::string(project) + ".";
}

ToolOutcome run_project_index(const ProjectCall& call, const ProjectIndexServices& services) {
  const ProjectScopeValues& scope = call.scope;
  const std::optional<std::string>& folder = scope.effective_folder_path;
  const bool force = call.input.force.value_or(false);
  if (folder) {
    // Refused before the disk is touched, so a remote caller does not learn whether the folder
    // exists.
    if (auto refused = refuse_local_files_for_remote_caller("index"))
      return err(std::move(*refused));
    std::error_code ec;
    // The error_code form does not throw; a path that is missing or cannot be examined counts as
    // no directory and goes on to the guard below.
    if (std::filesystem::is_directory(std::filesystem::path(*folder), ec)) {
      auto resolved = resolve_local_folder_project_scope(
          call.handles, "index", folder, scope.effective_workspace, scope.explicit_project,
          scope.active_project, call.input.skip_project_creation.value_or(false));
      if (!resolved) return err(std::move(resolved).error());
      return start_background_local_index(call.handles.client, *resolved, "index", call.input.force,
                                          call.input.generate_editor_rules, services);
    }
    auto guarded = guard_local_ingest_folder(*folder, call.config.accept_missing_checkout_paths);
    if (!guarded) return err(std::move(guarded).error());
  }

  types::Uuid project_id;
  // Parsed again from the raw text so that a malformed id is an error; the derived scope would
  // drop it and fall back to the bound project.
  if (call.input.project_id) {
    auto parsed = parse_index_project_id(*call.input.project_id);
    if (!parsed) return err(std::move(parsed).error());
    project_id = *parsed;
  } else if (scope.effective_project) {
    project_id = *scope.effective_project;
  } else {
    return err(project_scope_required_error("index", scope.effective_workspace, folder));
  }

  const auto hosted_refresh = [&] {
    return request_hosted_index_refresh(call.handles.client, project_id, folder, "index",
                                        scope.effective_workspace, force, services);
  };
  if (folder && scope.effective_workspace) return hosted_refresh();

  auto job = request_project_index(call.handles.client, project_id);
  if (!job) {
    // Folder or workspace is missing by this point; without a workspace the hosted reply only
    // reports index state and requests no refresh.
    if (ingest_endpoint_required(job.error())) return hosted_refresh();
    return err(std::move(job).error());
  }
  if (index_job_skipped(job->get())) return hosted_refresh();
  // Built in its own statement because take() empties the job, and the order in which arguments
  // are evaluated is not fixed.
  std::string text = index_job_text(job->get(), project_id.to_string());
  return tool_result_from_text_and_json(std::move(text), job->take());
}

ToolOutcome run_project_index(const ProjectCall& call) {
  return run_project_index(call, ProjectIndexServices::for_process());
}

}  // namespace qx::tools
