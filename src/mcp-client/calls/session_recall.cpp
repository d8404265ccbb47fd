/*
 * Sends two reads of earlier work: a recall POST that may be answered from the response cache, and
 * a GET that lists decisions. Both fill a missing workspace or project from the effective
 * configuration, each id on its own, before the request is built. The recall's finished body is
 * both what is sent and what the cache key is made from. A failed request returns before the
 * insert, so errors are not stored.
 */
#include "mcp-client/calls/session_recall.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "mcp-client/parity.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-client/response_cache.hpp"
#include "mcp-types/json/json_value.hpp"

namespace qx::client {

using types::ClientError;

const types::json::Record& describe(const SessionRecallRequest*) {
  namespace json = types::json;
  using R = SessionRecallRequest;
  static constexpr json::Field fields[] = {
      json::field<&R::query>("query"),
      json::field<&R::workspace_id>("workspace_id"),
      json::field<&R::project_id>("project_id"),
      json::field<&R::include_related>("include_related"),
      json::field<&R::include_decisions>("include_decisions"),
  };
  static constexpr json::Record record{
      .name = "SessionRecallRequest", .fields = fields, .absent_written_as_null = true};
  return record;
}

OutgoingBody session_recall_request_body(const McpClient& client, SessionRecallRequest request) {
  // The configuration is read only when an id is missing, and a given id is never replaced. A
  // request naming only a project goes out with that project beside the default workspace.
  if (!request.workspace_id || !request.project_id) {
    const types::ClientConfig config = client.effective_config();
    if (!request.workspace_id) {
      request.workspace_id = types::Uuid::parse_optional(config.default_workspace_id);
    }
    if (!request.project_id)
      request.project_id = types::Uuid::parse_optional(config.default_project_id);
  }
  return OutgoingBody::from_record(request, BodyText::by_name);
}

Result<nlohmann::json, ClientError> client_session_recall(const McpClient& client,
                                                          const SessionRecallRequest& request,
                                                          types::ListBound* bound) {
  // The key must come from this body, after the defaults are in. Keyed on the bare request, a
  // changed default workspace could still be answered with the old workspace's reply.
  const OutgoingBody out = session_recall_request_body(client, request);
  const nlohmann::json& body = out.value.get();
  std::optional<std::string> key;
  if (auto scope = request_user_scope_key()) {
    key = search_cache_key(cache_kind::SESSION_RECALL, *scope, body);
  }
  if (auto cached = response_cache_get(client.cache(), key)) return std::move(*cached);

  RequestOptions options;
  options.list_bound = bound;
  // Set up before the request because lists are cut while the reply is read; keeps() is asked only
  // afterwards.
  const ReplyCacheCheck check(bound);
  auto reply = client.request<types::JsonValue>("POST", "/session/recall", &out, options);
  if (!reply) return qx::err(std::move(reply).error());
  nlohmann::json value = reply->take();
  if (check.keeps()) {
    response_cache_insert(client.cache(), key, value, cache_kind::SESSION_RECALL.lifetime);
  }
  return value;
}

Result<nlohmann::json, ClientError> client_list_decisions(const McpClient& client,
                                                          const ListDecisionsQuery& query) {
  std::optional<types::Uuid> workspace = query.workspace_id;
  std::optional<types::Uuid> project = query.project_id;
  if (!workspace || !project) {
    const types::ClientConfig config = client.effective_config();
    if (!workspace) workspace = types::Uuid::parse_optional(config.default_workspace_id);
    if (!project) project = types::Uuid::parse_optional(config.default_project_id);
  }
  // Checked after the defaults, so a configured workspace is enough. A project alone is not.
  if (!workspace) {
    return qx::err(ClientError::Validation{"workspace_id is required for decisions"});
  }
  std::vector<std::string> params;
  params.push_back("workspace_id=" + workspace->to_string());
  if (project) params.push_back("project_id=" + project->to_string());
  push_query_param(params, "query", query.query);
  push_query_param(params, "category", query.category);
  if (query.limit) params.push_back("limit=" + std::to_string(*query.limit));
  // The workspace is present by now, so the question mark is always followed by a parameter.
  // Workspace W with limit 5 gives "/memory/decisions?workspace_id=W&limit=5".
  std::string path = "/memory/decisions?";
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (i > 0) path += '&';
    path += params[i];
  }
  auto reply = client.get<types::JsonValue>(path);
  if (!reply) return qx::err(std::move(reply).error());
  return reply->take();
}

}  // namespace qx::client
