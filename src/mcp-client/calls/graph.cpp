#include "mcp-client/calls/graph.hpp"

#include <chrono>
#include <nlohmann/json.hpp>
#include <vector>

#include "mcp-client/percent_encoding.hpp"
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
  auto response = graph_dependencies_response(client, query, options);
  if (!response) return qx::err(std::move(response).error());
  return decode_json_value_response(std::move(response).value(), options.list_bound);
}

Result<HttpResponse, types::ClientError> graph_dependencies_response(
    const McpClient& client, const GraphDependenciesQuery& query, const RequestOptions& options) {
  const auto body = OutgoingBody::from_json(graph_dependencies_body(query, client.effective_config()));
  return client.send("POST", "/graph/dependencies", &body, options);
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

// ---- structural queries, Code Health, outbox ----

namespace {

using GraphCallResult = Result<types::JsonValue, types::ClientError>;

types::ClientError graph_call_refusal(std::string message) {
  return types::ClientError(types::ClientError::Validation{std::move(message)});
}

std::optional<types::Uuid> graph_call_project_or_default(
    const McpClient& client, const std::optional<types::Uuid>& project_id) {
  return project_id ? project_id
                    : types::Uuid::parse_optional(client.effective_config().default_project_id);
}

GraphCallResult graph_call_post(const McpClient& client, const std::string& path,
                                const nlohmann::json& body, const RequestOptions& options = {}) {
  const auto outgoing = OutgoingBody::from_json(body);
  return client.request<types::JsonValue>("POST", path, &outgoing, options);
}

// The dashboard reads are slow on the service's side: a minute each, under
// the call's workspace.
RequestOptions graph_call_dashboard_options(const std::optional<types::Uuid>& workspace) {
  RequestOptions options;
  options.timeout = std::chrono::seconds(60);
  options.workspace = workspace;
  return options;
}

// GET or POST /graph/{segment}/{project}{query}, the project resolved first.
GraphCallResult graph_call_code_health(const McpClient& client, std::string_view method,
                                       std::string_view segment, std::string_view label,
                                       const std::optional<types::Uuid>& project_id,
                                       const CodeHealthQuery& query,
                                       const RequestOptions& options) {
  const auto project = graph_call_project_or_default(client, project_id);
  if (!project)
    return qx::err(graph_call_refusal("project_id is required for " + std::string(label)));
  const std::string path = "/graph/" + std::string(segment) + "/" + project->to_string() +
                           code_health_query_string(query);
  if (method == "POST") return graph_call_post(client, path, nlohmann::json::object(), options);
  return client.request<types::JsonValue>("GET", path, nullptr, options);
}

}  // namespace

GraphCallResult graph_call_path(const McpClient& client, const CallPathRequestBody& query) {
  return graph_call_post(client, "/graph/call-paths",
                         call_path_request_to_value(query, client.effective_config()));
}

nlohmann::json graph_knowledge_path_body(const KnowledgePathQuery& query,
                                         const types::ClientConfig& config) {
  auto workspace = query.workspace_id ? query.workspace_id
                                      : types::Uuid::parse_optional(config.default_workspace_id);
  auto project =
      query.project_id ? query.project_id : types::Uuid::parse_optional(config.default_project_id);
  nlohmann::json body = nlohmann::json::object();
  body["from"] = query.from.to_string();
  body["to"] = query.to.to_string();
  body["workspace_id"] = types::uuid_or_null(workspace);
  body["project_id"] = types::uuid_or_null(project);
  body["max_depth"] = query.max_depth ? nlohmann::json(*query.max_depth) : nlohmann::json(nullptr);
  return body;
}

GraphCallResult graph_knowledge_path(const McpClient& client, const KnowledgePathQuery& query) {
  return graph_call_post(client, "/graph/knowledge/path",
                         graph_knowledge_path_body(query, client.effective_config()));
}

GraphCallResult graph_contradictions(const McpClient& client, const types::Uuid& node_id) {
  return client.request<types::JsonValue>("GET",
                                          "/graph/knowledge/contradictions/" + node_id.to_string());
}

nlohmann::json graph_code_drift_body(const CodeDriftQuery& query) {
  nlohmann::json body = nlohmann::json::object();
  if (query.node_id) body["node_id"] = query.node_id->to_string();
  if (query.workspace_id) body["workspace_id"] = query.workspace_id->to_string();
  if (query.project_id) body["project_id"] = query.project_id->to_string();
  if (query.refresh) body["refresh"] = true;
  if (query.limit) body["limit"] = *query.limit;
  return body;
}

GraphCallResult graph_code_drift(const McpClient& client, const CodeDriftQuery& query) {
  return graph_call_post(client, "/graph/code-drift", graph_code_drift_body(query));
}

GraphCallResult graph_outbox_status(const McpClient& client,
                                    const std::optional<types::Uuid>& project_id) {
  const auto project = graph_call_project_or_default(client, project_id);
  if (!project)
    return qx::err(graph_call_refusal("project_id is required for graph outbox status"));
  return client.request<types::JsonValue>("GET",
                                          "/graph/outbox/" + project->to_string() + "/status");
}

GraphCallResult graph_outbox_canary(const McpClient& client,
                                    const std::optional<types::Uuid>& project_id,
                                    const std::optional<std::string>& requested_tier,
                                    const std::optional<std::string>& idempotency_scope) {
  const auto project = graph_call_project_or_default(client, project_id);
  if (!project)
    return qx::err(graph_call_refusal("project_id is required for graph outbox canary"));
  nlohmann::json body = nlohmann::json::object();
  body["requested_tier"] =
      requested_tier ? nlohmann::json(*requested_tier) : nlohmann::json(nullptr);
  body["idempotency_scope"] =
      idempotency_scope ? nlohmann::json(*idempotency_scope) : nlohmann::json(nullptr);
  return graph_call_post(client, "/graph/outbox/" + project->to_string() + "/canary", body);
}

std::string code_health_query_string(const CodeHealthQuery& query) {
  std::vector<std::string> params;
  if (query.limit) params.push_back("limit=" + std::to_string(*query.limit));
  if (query.offset) params.push_back("offset=" + std::to_string(*query.offset));
  push_encoded_param(params, "element_type", query.element_type);
  push_encoded_param(params, "start_date", query.start_date);
  push_encoded_param(params, "end_date", query.end_date);
  return path_with_query("", params);
}

GraphCallResult graph_circular_dependencies(const McpClient& client,
                                            const std::optional<types::Uuid>& project_id,
                                            std::optional<std::int64_t> limit,
                                            std::optional<std::int64_t> offset) {
  return graph_call_code_health(client, "GET", "circular-dependencies", "circular dependencies",
                                project_id, {.limit = limit, .offset = offset}, {});
}

GraphCallResult graph_unused_code(const McpClient& client,
                                  const std::optional<types::Uuid>& project_id,
                                  std::optional<std::int64_t> limit,
                                  std::optional<std::int64_t> offset,
                                  const std::optional<std::string>& element_type) {
  return graph_call_code_health(client, "GET", "unused-code", "unused code", project_id,
                                {.limit = limit, .offset = offset, .element_type = element_type},
                                {});
}

GraphCallResult graph_complexity_metrics(const McpClient& client,
                                         const std::optional<types::Uuid>& project_id,
                                         std::optional<std::int64_t> limit,
                                         std::optional<std::int64_t> offset,
                                         const std::optional<types::Uuid>& workspace) {
  return graph_call_code_health(client, "GET", "complexity-metrics", "complexity metrics",
                                project_id, {.limit = limit, .offset = offset},
                                graph_call_dashboard_options(workspace));
}

GraphCallResult graph_quality_trends(const McpClient& client,
                                     const std::optional<types::Uuid>& project_id,
                                     std::optional<std::int64_t> limit,
                                     const std::optional<std::string>& start_date,
                                     const std::optional<std::string>& end_date,
                                     const std::optional<types::Uuid>& workspace) {
  return graph_call_code_health(client, "GET", "quality-trends", "quality trends", project_id,
                                {.limit = limit, .start_date = start_date, .end_date = end_date},
                                graph_call_dashboard_options(workspace));
}

GraphCallResult graph_quality_history(const McpClient& client,
                                      const std::optional<types::Uuid>& project_id,
                                      std::optional<std::int64_t> limit,
                                      const std::optional<types::Uuid>& workspace) {
  return graph_call_code_health(client, "GET", "quality-history", "quality history", project_id,
                                {.limit = limit}, graph_call_dashboard_options(workspace));
}

GraphCallResult graph_quality_freshness(const McpClient& client,
                                        const std::optional<types::Uuid>& project_id,
                                        const std::optional<types::Uuid>& workspace) {
  return graph_call_code_health(client, "GET", "freshness", "quality freshness", project_id, {},
                                graph_call_dashboard_options(workspace));
}

GraphCallResult graph_quality_snapshot(const McpClient& client,
                                       const std::optional<types::Uuid>& project_id,
                                       const std::optional<types::Uuid>& workspace) {
  return graph_call_code_health(client, "POST", "quality-snapshot", "quality snapshot", project_id,
                                {}, graph_call_dashboard_options(workspace));
}

}  // namespace qx::client
