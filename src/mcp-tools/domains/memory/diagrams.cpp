#include "mcp-tools/domains/memory/diagrams.hpp"

#include <nlohmann/json.hpp>

namespace qx::tools {

namespace {
types::ClientError unbuilt_diagrams() { return types::ClientError::Validation{"not built yet"}; }
}  // namespace

const std::string_view DIAGRAM_TYPE_GUIDE = "";

Result<std::string, types::ClientError> require_mermaid_content(
    const std::optional<std::string>&) {
  return qx::err(unbuilt_diagrams());
}
nlohmann::json create_diagram_body(const client::McpClient&, const CreateDiagramRequest&) {
  return {};
}
Result<types::JsonValue, types::ClientError> memory_create_diagram_action(
    const client::McpClient&, const CreateDiagramRequest&) {
  return qx::err(unbuilt_diagrams());
}
std::string render_diagram_listing(const nlohmann::json&) { return {}; }
Result<types::JsonValue, types::ClientError> team_list_diagrams_in_workspace(
    const client::McpClient&, const types::Uuid&, std::optional<std::int64_t>) {
  return qx::err(unbuilt_diagrams());
}

}  // namespace qx::tools
