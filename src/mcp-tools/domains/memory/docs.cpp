#include "mcp-tools/domains/memory/docs.hpp"

#include <nlohmann/json.hpp>

namespace qx::tools {

namespace {
types::ClientError unbuilt_docs() { return types::ClientError::Validation{"not built yet"}; }
}  // namespace

std::string render_doc(const nlohmann::json&) { return {}; }
std::string render_doc_candidates(std::string_view, const std::vector<nlohmann::json>&) {
  return {};
}
DocSearchSizes doc_search_sizes(std::optional<std::int64_t>) { return {50, 10}; }
Result<std::vector<nlohmann::json>, types::ClientError> search_memory_docs(
    const client::McpClient&, const DocSearchRequest&) {
  return qx::err(unbuilt_docs());
}
Result<ResolvedDoc, types::ClientError> resolve_doc_by_title(const client::McpClient&,
                                                             std::string_view,
                                                             const DocSearchRequest&) {
  return qx::err(unbuilt_docs());
}
std::string doc_warm_cache_key(const types::Uuid&, const std::optional<std::string>&,
                               const std::optional<types::Uuid>&, std::string_view) {
  return {};
}
nlohmann::json create_doc_body(const client::McpClient&, const CreateDocRequest&) { return {}; }
Result<types::JsonValue, types::ClientError> memory_create_doc_action(const client::McpClient&,
                                                                      const CreateDocRequest&) {
  return qx::err(unbuilt_docs());
}
Result<types::JsonValue, types::ClientError> memory_get_doc_action(const client::McpClient&,
                                                                   const types::Uuid&) {
  return qx::err(unbuilt_docs());
}
Result<types::JsonValue, types::ClientError> list_workspace_docs_task(
    const client::McpClient&, std::optional<std::int64_t>, std::optional<std::string>,
    const types::Uuid&) {
  return qx::err(unbuilt_docs());
}
std::optional<std::vector<RoadmapMilestone>> milestones_from_values(
    const std::optional<std::vector<types::JsonValue>>&) {
  return std::nullopt;
}
nlohmann::json create_roadmap_body(const client::McpClient&, const CreateRoadmapRequest&) {
  return {};
}
Result<types::JsonValue, types::ClientError> memory_create_roadmap_action(
    const client::McpClient&, const CreateRoadmapRequest&) {
  return qx::err(unbuilt_docs());
}

}  // namespace qx::tools
