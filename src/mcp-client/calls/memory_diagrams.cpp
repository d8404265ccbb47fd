#include "mcp-client/calls/memory_diagrams.hpp"

#include <nlohmann/json.hpp>

namespace qx::client {

namespace {
types::ClientError unbuilt_diagram() { return types::ClientError::Validation{"not built yet"}; }
}  // namespace

const types::json::Record& describe(const UpdateDiagramRequest*) {
  namespace json = types::json;
  static constexpr json::Field fields[] = {
      json::field<&UpdateDiagramRequest::title>("title"),
      json::field<&UpdateDiagramRequest::content>("content"),
      json::field<&UpdateDiagramRequest::diagram_type>("diagram_type"),
      json::field<&UpdateDiagramRequest::metadata>("metadata"),
  };
  static constexpr json::Record record{"UpdateDiagramRequest", fields};
  return record;
}

Result<types::JsonValue, types::ClientError> client_get_diagram(const McpClient&,
                                                                const types::Uuid&) {
  return qx::err(unbuilt_diagram());
}
Result<types::JsonValue, types::ClientError> client_list_diagrams(const McpClient&,
                                                                  const DiagramListFilter&) {
  return qx::err(unbuilt_diagram());
}
Result<types::JsonValue, types::ClientError> client_update_diagram(const McpClient&,
                                                                   const types::Uuid&,
                                                                   const UpdateDiagramRequest&) {
  return qx::err(unbuilt_diagram());
}
Result<types::JsonValue, types::ClientError> client_delete_diagram(const McpClient&,
                                                                   const types::Uuid&) {
  return qx::err(unbuilt_diagram());
}

}  // namespace qx::client
