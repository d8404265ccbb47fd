#include "mcp-client/calls/feeds.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "mcp-client/percent_encoding.hpp"
#include "mcp-types/unicode_text.hpp"

namespace qx::client {

using types::ClientError;

namespace {

constexpr std::uint16_t kGroundFeedsLimitMax = 10;
constexpr std::uint16_t kFeedListLimitMax = 100;

Result<types::JsonValue, ClientError> with_feed_label(Result<types::JsonValue, ClientError> result,
                                                      std::string_view label) {
  if (result) return result;
  return qx::err(map_feeds_api_error(std::move(result).error(), label));
}

}  // namespace

std::string ground_feeds_path(const types::Uuid& workspace_id, const std::optional<types::Uuid>& project_id,
                              const std::optional<std::string>& query, std::optional<std::uint16_t> limit) {
  std::vector<std::string> params;
  params.push_back("workspace_id=" + workspace_id.to_string());
  if (project_id) params.push_back("project_id=" + project_id->to_string());
  if (limit) {
    const auto clamped = std::clamp<std::uint16_t>(*limit, 1, kGroundFeedsLimitMax);
    params.push_back("limit=" + std::to_string(clamped));
  }
  if (query) {
    const std::string_view trimmed = types::trim_white_space(*query);
    if (!trimmed.empty()) push_encoded_param(params, "query", types::take_first_chars(trimmed, kFeedQueryMaxChars));
  }
  return path_with_query("/feeds/ground", params);
}

std::string feed_list_path(const std::optional<types::Uuid>& workspace_id,
                           const std::optional<types::Uuid>& project_id,
                           const FeedListQuery& query) {
  std::vector<std::string> params;
  if (workspace_id) params.push_back("workspace_id=" + workspace_id->to_string());
  if (project_id) params.push_back("project_id=" + project_id->to_string());
  if (query.include) {
    const std::string_view trimmed = types::trim_white_space(*query.include);
    if (!trimmed.empty()) params.push_back("include=" + percent_encode_component(trimmed));
  }
  if (query.include_archived) {
    params.push_back(std::string("include_archived=") +
                     (*query.include_archived ? "true" : "false"));
  }
  if (query.cursor && *query.cursor != 0) params.push_back("cursor=" + std::to_string(*query.cursor));
  if (query.limit) {
    const auto clamped = std::clamp<std::uint16_t>(*query.limit, 1, kFeedListLimitMax);
    params.push_back("limit=" + std::to_string(clamped));
  }
  return path_with_query("/feeds", params);
}

Result<types::JsonValue, ClientError> ground_feeds(const McpClient& client, const types::Uuid& workspace_id,
                                                   const std::optional<types::Uuid>& project_id,
                                                   const std::optional<std::string>& query,
                                                   std::optional<std::uint16_t> limit) {
  return with_feed_label(client.get<types::JsonValue>(ground_feeds_path(workspace_id, project_id, query, limit)),
                         "Feed grounding");
}

Result<types::JsonValue, ClientError> get_feed(const McpClient& client, const types::Uuid& feed_id) {
  return with_feed_label(client.get<types::JsonValue>("/feeds/" + feed_id.to_string()), "Feed");
}

Result<nlohmann::json, ClientError> ensure_feed_body(std::string_view kind,
                                                     const std::optional<types::Uuid>& workspace_id,
                                                     const std::optional<types::Uuid>& project_id,
                                                     const types::ClientConfig& config) {
  std::optional<types::Uuid> workspace = workspace_id;
  std::optional<types::Uuid> project = project_id;
  if (!workspace) {
    workspace = types::Uuid::parse_optional(config.default_workspace_id);
    if (!project) project = types::Uuid::parse_optional(config.default_project_id);
  }
  if (!workspace) return qx::err(ClientError::Validation{std::string(kEnsureFeedWorkspaceRequired)});
  nlohmann::json body = nlohmann::json::object();
  body["kind"] = kind;
  body["project_id"] = kind == "project" ? types::uuid_or_null(project) : nlohmann::json(nullptr);
  body["workspace_id"] = workspace->to_string();
  return body;
}

Result<types::JsonValue, ClientError> ensure_feed(const McpClient& client, std::string_view kind,
                                                  const std::optional<types::Uuid>& workspace_id,
                                                  const std::optional<types::Uuid>& project_id) {
  auto body = ensure_feed_body(kind, workspace_id, project_id, client.config());
  if (!body) return qx::err(std::move(body).error());
  const auto outgoing = OutgoingBody::from_json(*body);
  return with_feed_label(client.request<types::JsonValue>("POST", "/feeds/ensure", &outgoing), "Feed scope");
}

}  // namespace qx::client
