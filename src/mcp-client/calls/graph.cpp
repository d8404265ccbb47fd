#include "mcp-client/calls/graph.hpp"

#include <nlohmann/json.hpp>

#include "mcp-types/unicode_text.hpp"

namespace qx::client {
std::string_view graph_target_kind(std::string_view target_type) {
  const std::string lower = types::unicode_lowercase(target_type);
  if (lower == "file" || lower == "path" || lower == "module") return "module";
  if (lower == "type") return "type";
  if (lower == "var" || lower == "const" || lower == "variable") return "variable";
  return "function";
}

nlohmann::json graph_dependencies_body(const GraphDependenciesQuery& query, const types::ClientConfig& config) {
  const std::string_view kind = graph_target_kind(query.target_type);
  nlohmann::json target = nlohmann::json::object();
  target["type"] = kind;
  if (kind == "module") {
    const auto& path = query.target_path ? query.target_path : query.target_id;
    target["path"] = path ? nlohmann::json(*path) : nlohmann::json(nullptr);
  } else {
    target["id"] = query.target_id ? nlohmann::json(*query.target_id) : nlohmann::json(nullptr);
  }
  auto workspace = query.workspace_id ? query.workspace_id : types::Uuid::parse_optional(config.default_workspace_id);
  auto project = query.project_id ? query.project_id : types::Uuid::parse_optional(config.default_project_id);
  nlohmann::json body = nlohmann::json::object();
  body["target"] = std::move(target);
  body["workspace_id"] = types::uuid_or_null(workspace);
  body["project_id"] = types::uuid_or_null(project);
  body["max_depth"] = query.max_depth ? nlohmann::json(*query.max_depth) : nlohmann::json(nullptr);
  body["include_transitive"] =
      query.include_transitive ? nlohmann::json(*query.include_transitive) : nlohmann::json(nullptr);
  return body;
}

Result<types::JsonValue, types::ClientError> graph_dependencies(const McpClient& client,
                                                                const GraphDependenciesQuery& query,
                                                                const RequestOptions& options) {
  const auto body = OutgoingBody::from_json(graph_dependencies_body(query, client.effective_config()));
  return client.request<types::JsonValue>("POST", "/graph/dependencies", &body, options);
}

Result<types::JsonValue, types::ClientError> graph_usages(const McpClient& client, std::string_view target_id,
                                                          std::string_view target_type,
                                                          const std::optional<types::Uuid>& project_id,
                                                          std::optional<std::int64_t> /*count*/,
                                                          const RequestOptions& options) {
  auto project = project_id ? project_id : types::Uuid::parse_optional(client.effective_config().default_project_id);
  if (!project) return qx::err(types::ClientError(types::ClientError::Validation{"project_id is required for usages query"}));
  nlohmann::json body = nlohmann::json::object();
  body["project_id"] = project->to_string();
  body["target_id"] = target_id;
  body["target_type"] = target_type;
  const auto outgoing = OutgoingBody::from_json(body);
  return client.request<types::JsonValue>("POST", "/graph/usages", &outgoing, options);
}

nlohmann::json graph_knowledge_related_body(const KnowledgeRelatedQuery& query,
                                            const types::ClientConfig& config) {
  auto workspace = query.workspace_id ? query.workspace_id : types::Uuid::parse_optional(config.default_workspace_id);
  auto project = query.project_id ? query.project_id : types::Uuid::parse_optional(config.default_project_id);
  nlohmann::json body = nlohmann::json::object();
  body["max_depth"] = query.max_depth ? nlohmann::json(*query.max_depth) : nlohmann::json(nullptr);
  body["node_id"] = query.node_id.to_string();
  body["project_id"] = types::uuid_or_null(project);
  body["relation_types"] = query.relation_types ? nlohmann::json(*query.relation_types) : nlohmann::json(nullptr);
  body["workspace_id"] = types::uuid_or_null(workspace);
  return body;
}

Result<types::JsonValue, types::ClientError> graph_knowledge_related(const McpClient& client,
                                                                     const KnowledgeRelatedQuery& query) {
  const auto body = OutgoingBody::from_json(graph_knowledge_related_body(query, client.config()));
  return client.request<types::JsonValue>("POST", "/graph/knowledge/related", &body);
}

nlohmann::json graph_impact_analysis_body(const ImpactAnalysisQuery& query,
                                          const types::ClientConfig& config) {
  auto workspace = query.workspace_id ? query.workspace_id : types::Uuid::parse_optional(config.default_workspace_id);
  auto project = query.project_id ? query.project_id : types::Uuid::parse_optional(config.default_project_id);
  nlohmann::json target = nlohmann::json::object();
  target["id"] = query.target_id;
  target["type"] = query.target_type ? nlohmann::json(*query.target_type) : nlohmann::json(nullptr);
  nlohmann::json body = nlohmann::json::object();
  body["change_type"] = query.change_type;
  body["element_name"] = query.element_name;
  body["project_id"] = types::uuid_or_null(project);
  body["target"] = std::move(target);
  body["target_id"] = query.target_id;
  body["workspace_id"] = types::uuid_or_null(workspace);
  return body;
}

Result<types::JsonValue, types::ClientError> graph_impact_analysis(const McpClient& client,
                                                                   const ImpactAnalysisQuery& query,
                                                                   const RequestOptions& options) {
  const auto body = OutgoingBody::from_json(graph_impact_analysis_body(query, client.effective_config()));
  return client.request<types::JsonValue>("POST", "/graph/impact-analysis", &body, options);
}

}  // namespace qx::client
