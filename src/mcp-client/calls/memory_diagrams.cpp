/*
 * Reads, lists, patches and deletes diagrams, handing each client result back as it comes. The
 * calls on one diagram share a path builder, while the listing first fills in the configured scope
 * and then turns the filter members that are set into query parameters.
 */
#include "mcp-client/calls/memory_diagrams.hpp"

#include <nlohmann/json.hpp>
#include <vector>

#include "mcp-client/percent_encoding.hpp"

namespace qx::client {

namespace {

std::string diagram_path(const types::Uuid& diagram_id) {
  return "/diagrams/" + percent_encode_component(diagram_id.to_string());
}

// The configured project only ever comes with the configured workspace.
DiagramListFilter resolved_diagram_filter(const McpClient& client, DiagramListFilter filter) {
  // A given workspace ends the defaulting, so a filter with a workspace and no project is sent
  // without a project.
  if (filter.workspace_id) return filter;
  const types::ClientConfig config = client.effective_config();
  filter.workspace_id = types::Uuid::parse_optional(config.default_workspace_id);
  // A project given without a workspace is kept and goes out with the configured workspace.
  if (!filter.project_id) filter.project_id = types::Uuid::parse_optional(config.default_project_id);
  return filter;
}

}  // namespace

const types::json::Record& describe(const UpdateDiagramRequest*) {
  namespace json = types::json;
  static constexpr json::Field fields[] = {
      json::field<&UpdateDiagramRequest::title>("title"),
      json::field<&UpdateDiagramRequest::content>("content"),
      json::field<&UpdateDiagramRequest::diagram_type>("diagram_type"),
      json::field<&UpdateDiagramRequest::metadata>("metadata"),
  };
  // `absent_written_as_null` is not set here, so an update of the title alone sends just that
  // member, not nulls for the others.
  static constexpr json::Record record{"UpdateDiagramRequest", fields};
  return record;
}

Result<types::JsonValue, types::ClientError> client_get_diagram(const McpClient& client,
                                                                const types::Uuid& diagram_id) {
  return client.get<types::JsonValue>(diagram_path(diagram_id));
}

Result<types::JsonValue, types::ClientError> client_list_diagrams(const McpClient& client,
                                                                  const DiagramListFilter& filter) {
  const DiagramListFilter sent = resolved_diagram_filter(client, filter);
  std::vector<std::string> params;
  if (sent.workspace_id) params.push_back("workspace_id=" + sent.workspace_id->to_string());
  if (sent.project_id) params.push_back("project_id=" + sent.project_id->to_string());
  if (sent.is_personal) {
    // An explicit false is sent too; only an unset flag is left out.
    params.push_back(std::string("is_personal=") + (*sent.is_personal ? "true" : "false"));
  }
  if (sent.limit) params.push_back("limit=" + std::to_string(*sent.limit));
  if (sent.diagram_type) {
    // This value is free text: unencoded, "a&b" would end the parameter at the "&" and begin
    // another.
    params.push_back("diagram_type=" + percent_encode_component(*sent.diagram_type));
  }
  return client.get<types::JsonValue>(path_with_query("/diagrams", params));
}

Result<types::JsonValue, types::ClientError> client_update_diagram(
    const McpClient& client, const types::Uuid& diagram_id, const UpdateDiagramRequest& update) {
  const auto body = OutgoingBody::from_record(update);
  // The body is passed by address, so it has to be a named local that lives through the call.
  return client.request<types::JsonValue>("PATCH", diagram_path(diagram_id), &body);
}

Result<types::JsonValue, types::ClientError> client_delete_diagram(const McpClient& client,
                                                                   const types::Uuid& diagram_id) {
  return client.request<types::JsonValue>("DELETE", diagram_path(diagram_id));
}

}  // namespace qx::client
