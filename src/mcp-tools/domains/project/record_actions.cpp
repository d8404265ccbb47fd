// The `project` tool's record actions. `list` and `create` hand their work
// to the legacy tools' handlers on records built from this call's
// arguments; `get`, `update` and `delete` talk to the service themselves.
#include <nlohmann/json.hpp>
#include <string>

#include "mcp-client/calls/projects.hpp"
#include "mcp-client/records/project_workspace.hpp"
#include "mcp-client/response_cache.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/project/call.hpp"
#include "mcp-tools/domains/project/projects_create_tool.hpp"
#include "mcp-tools/domains/project/projects_list_tool.hpp"
#include "mcp-tools/domains/project/scope.hpp"

namespace qx::tools {
namespace {

// Both members go out; one left open is sent as null.
struct ProjectUpdateBody {
  std::optional<std::string> name;
  std::optional<std::string> description;
};

// The pointer is an unnamed type tag that picks this overload and is not read. The tables are
// static, so the returned reference stays valid after the call.
const types::json::Record& describe(const ProjectUpdateBody*) {
  namespace j = types::json;
  static constexpr j::Field fields[] = {
      j::field<&ProjectUpdateBody::name>("name"),
      j::field<&ProjectUpdateBody::description>("description"),
  };
  // A call that gives just the name "X" sends {"name":"X","description":null}; the description key
  // is not dropped.
  static constexpr j::Record record{
      .name = "ProjectUpdateBody", .fields = fields, .absent_written_as_null = true};
  return record;
}

types::ClientError record_action_refusal(std::string text) {
  return types::ClientError(types::ClientError::Validation{std::move(text)});
}

// The id is a parsed UUID, so its text is hex digits and hyphens and needs no escaping in the
// path.
std::string record_project_path(const types::Uuid& project) {
  return "/projects/" + project.to_string();
}

}  // namespace

// Passes on what the caller typed and does not consult the resolved scope, unlike `create`, which
// takes its workspace from there.
ToolOutcome run_project_list(const ProjectCall& call) {
  ProjectsListInput listing;
  listing.workspace_id = call.input.workspace_id;  // as given; the list tool decides
  listing.page = call.input.page;
  listing.page_size = call.input.page_size;
  return run_projects_list(call.handles.client, listing);
}

ToolOutcome run_project_create(const ProjectCall& call) {
  // Checks presence alone, which the dereference below relies on; an empty name goes on to the
  // create handler.
  if (!call.input.name) return err(record_action_refusal("name is required for create"));
  ProjectsCreateInput creation;
  creation.name = *call.input.name;
  creation.description = call.input.description;
  // Without an effective workspace the field keeps its default, and the create handler deals with
  // that.
  if (call.scope.effective_workspace) {
    creation.workspace_id = call.scope.effective_workspace->to_string();
  }
  return run_projects_create(call.handles.client, creation);
}

// The resolver has already loaded the project it accepts, so no further request is made here. It
// can also move the session's scope to that project, although the action itself just reads.
ToolOutcome run_project_get(const ProjectCall& call) {
  auto project = resolve_read_only_project_scope(
      call.handles, "get", call.scope.effective_folder_path, call.scope.effective_workspace,
      call.scope.explicit_project, call.scope.effective_project);
  if (!project) return err(std::move(project).error());
  std::string text = "Project loaded: " + project->name + " (" + project->id.to_string() + ")";
  return tool_result_from_text_and_json(std::move(text), client::project_to_value(*project));
}

// Works on the effective project alone. Unlike `get`, it does not try the folder's mapping or the
// local index, so a change goes to the project the call's scope already settled on.
ToolOutcome run_project_update(const ProjectCall& call) {
  const auto& project = call.scope.effective_project;
  if (!project) {
    return err(project_scope_required_error("update", call.scope.effective_workspace,
                                            call.scope.effective_folder_path));
  }
  // Done ahead of the request, so the early return on an error cannot skip it. A PUT that took
  // effect but whose reply was lost still finds the caches dropped.
  client::invalidate_project_caches(call.handles.client.cache());
  // Kept in a named local because the request receives its address.
  const client::OutgoingBody outgoing = client::OutgoingBody::from_record(
      ProjectUpdateBody{call.input.name, call.input.description}, client::BodyText::by_name);
  auto updated =
      call.handles.client.request<client::Project>("PUT", record_project_path(*project), &outgoing);
  if (!updated) return err(std::move(updated).error());
  std::string text = "Project updated: " + updated->name + " (" + updated->id.to_string() + ")";
  return tool_result_from_text_and_json(std::move(text), client::project_to_value(*updated));
}

// Takes its target and drops the caches in the same way as the update.
ToolOutcome run_project_delete(const ProjectCall& call) {
  const auto& project = call.scope.effective_project;
  if (!project) {
    return err(project_scope_required_error("delete", call.scope.effective_workspace,
                                            call.scope.effective_folder_path));
  }
  client::invalidate_project_caches(call.handles.client.cache());
  // The reply is read as plain JSON, not as a project record, and is handed on as the structured
  // value. That is why the text names the project by its id.
  auto reply =
      call.handles.client.request<types::JsonValue>("DELETE", record_project_path(*project));
  if (!reply) return err(std::move(reply).error());
  return tool_result_from_text_and_json("Project deleted: " + project->to_string() + ".",
                                        reply->take());
}

}  // namespace qx::tools
