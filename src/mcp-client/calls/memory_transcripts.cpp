#include "mcp-client/calls/memory_transcripts.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "mcp-client/percent_encoding.hpp"

namespace qx::client {
namespace {

struct TranscriptScope {
  std::optional<types::Uuid> workspace;
  std::optional<types::Uuid> project;
};

// Each id falls back to its configured default on its own: a given
// workspace does not keep the configured project out.
TranscriptScope transcript_scope(const McpClient& client,
                                 const std::optional<types::Uuid>& workspace,
                                 const std::optional<types::Uuid>& project) {
  TranscriptScope scope{workspace, project};
  if (scope.workspace && scope.project) return scope;
  const auto config = client.effective_config();
  if (!scope.workspace) scope.workspace = types::Uuid::parse_optional(config.default_workspace_id);
  if (!scope.project) scope.project = types::Uuid::parse_optional(config.default_project_id);
  return scope;
}

std::string transcript_path(const types::Uuid& id) {
  return "/transcripts/" + percent_encode_component(id.to_string());
}

bool discussions_unoffered(const types::ClientError& error) {
  const auto* http = error.get<types::ClientError::Http>();
  return http != nullptr && (http->status == 404 || http->status == 501);
}

Result<std::vector<DiscussionSummary>, types::ClientError> read_discussions(
    Result<types::JsonValue, types::ClientError> reply) {
  if (!reply) {
    if (discussions_unoffered(reply.error())) return std::vector<DiscussionSummary>{};
    return qx::err(std::move(reply).error());
  }
  return discussion_summaries_from_value(reply->get());
}

}  // namespace

Result<types::JsonValue, types::ClientError> client_get_transcript(const McpClient& client,
                                                                   const types::Uuid& id) {
  return client.get<types::JsonValue>(transcript_path(id));
}

Result<types::JsonValue, types::ClientError> client_delete_transcript(const McpClient& client,
                                                                      const types::Uuid& id) {
  return client.request<types::JsonValue>("DELETE", transcript_path(id));
}

namespace {

struct TranscriptSearchBody {
  std::string query;
  std::optional<std::int64_t> limit;
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
};

const types::json::Record& describe(const TranscriptSearchBody*) {
  namespace json = types::json;
  static constexpr json::Field fields[] = {
      json::field<&TranscriptSearchBody::query>("query"),
      json::field<&TranscriptSearchBody::limit>("limit"),
      json::field<&TranscriptSearchBody::workspace_id>("workspace_id"),
      json::field<&TranscriptSearchBody::project_id>("project_id"),
  };
  static constexpr json::Record record{
      .name = "TranscriptSearchBody", .fields = fields, .absent_written_as_null = true};
  return record;
}

struct DiscussionSearchBody {
  std::int64_t limit = 0;
  std::string query;
};

const types::json::Record& describe(const DiscussionSearchBody*) {
  namespace json = types::json;
  static constexpr json::Field fields[] = {
      json::field<&DiscussionSearchBody::limit>("limit"),
      json::field<&DiscussionSearchBody::query>("query"),
  };
  static constexpr json::Record record{"DiscussionSearchBody", fields};
  return record;
}

}  // namespace

Result<types::JsonValue, types::ClientError> client_search_transcripts(
    const McpClient& client, std::string_view query, std::optional<std::int64_t> limit,
    const std::optional<types::Uuid>& workspace_id, const std::optional<types::Uuid>& project_id) {
  const TranscriptScope scope = transcript_scope(client, workspace_id, project_id);
  const TranscriptSearchBody body{.query = std::string(query),
                                  .limit = limit,
                                  .workspace_id = scope.workspace,
                                  .project_id = scope.project};
  return client.post<types::JsonValue>("/transcripts/search",
                                       OutgoingBody::from_record(body, BodyText::by_name));
}

Result<types::JsonValue, types::ClientError> client_list_transcripts(const McpClient& client,
                                                                     TranscriptListFilter filter) {
  const TranscriptScope scope = transcript_scope(client, filter.workspace_id, filter.project_id);
  std::vector<std::string> params;
  if (scope.workspace) params.push_back("workspace_id=" + scope.workspace->to_string());
  if (scope.project) params.push_back("project_id=" + scope.project->to_string());
  push_encoded_param(params, "session_id", filter.session_id);
  push_encoded_param(params, "client_name", filter.client_name);
  push_encoded_param(params, "started_after", filter.started_after);
  push_encoded_param(params, "started_before", filter.started_before);
  if (filter.limit) params.push_back("limit=" + std::to_string(*filter.limit));
  return client.get<types::JsonValue>(path_with_query("/transcripts", params));
}

std::int64_t discussion_limit(std::optional<std::int64_t> limit) {
  return limit ? std::clamp<std::int64_t>(*limit, 1, 100) : 20;
}

Result<std::vector<DiscussionSummary>, types::ClientError> client_search_discussions(
    const McpClient& client, std::string_view query, std::optional<std::int64_t> limit) {
  const DiscussionSearchBody body{.limit = discussion_limit(limit), .query = std::string(query)};
  return read_discussions(client.post<types::JsonValue>(
      "/discussions/search", OutgoingBody::from_record(body, BodyText::by_name)));
}

Result<std::vector<DiscussionSummary>, types::ClientError> client_list_discussions(
    const McpClient& client, const std::optional<types::Uuid>& workspace_id,
    const std::optional<types::Uuid>& project_id, std::optional<std::int64_t> limit) {
  std::string path = "/discussions?limit=" + std::to_string(discussion_limit(limit));
  if (workspace_id) path += "&workspace_id=" + workspace_id->to_string();
  if (project_id) path += "&project_id=" + project_id->to_string();
  return read_discussions(client.get<types::JsonValue>(path));
}

}  // namespace qx::client
