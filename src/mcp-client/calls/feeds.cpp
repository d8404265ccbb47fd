#include "mcp-client/calls/feeds.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "mcp-client/decode.hpp"
#include "mcp-client/percent_encoding.hpp"
#include "mcp-client/request_context.hpp"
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

std::string feed_call_path(const types::Uuid& feed_id, std::string_view tail = {}) {
  std::string path = "/feeds/" + feed_id.to_string();
  path.append(tail);
  return path;
}

Result<types::JsonValue, ClientError> feed_call_send(const McpClient& client, std::string_view method,
                                                     const std::string& path,
                                                     const nlohmann::json* body,
                                                     std::string_view label) {
  if (body == nullptr) return with_feed_label(client.request<types::JsonValue>(method, path), label);
  const auto outgoing = OutgoingBody::from_json(*body);
  return with_feed_label(client.request<types::JsonValue>(method, path, &outgoing), label);
}

nlohmann::json feed_call_text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

nlohmann::json feed_call_value_or_null(const std::optional<nlohmann::json>& value) {
  return value ? *value : nlohmann::json(nullptr);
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
    workspace = caller_default_workspace(config);
    if (!project) project = caller_default_project(config);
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

FeedScopeIds feed_scope_with_defaults(const std::optional<types::Uuid>& workspace_id,
                                      const std::optional<types::Uuid>& project_id,
                                      const types::ClientConfig& config) {
  if (workspace_id) return {workspace_id, project_id};
  FeedScopeIds ids{caller_default_workspace(config), project_id};
  if (!ids.project_id) ids.project_id = caller_default_project(config);
  return ids;
}

Result<types::JsonValue, ClientError> list_feeds(const McpClient& client,
                                                 const std::optional<types::Uuid>& workspace_id,
                                                 const std::optional<types::Uuid>& project_id,
                                                 const FeedListQuery& query) {
  const FeedScopeIds ids = feed_scope_with_defaults(workspace_id, project_id, client.config());
  return with_feed_label(client.get<types::JsonValue>(feed_list_path(ids.workspace_id, ids.project_id, query)),
                         "Context Feeds");
}

Result<nlohmann::json, ClientError> create_feed_body(const TopicFeedRequest& request,
                                                     const types::ClientConfig& config) {
  const FeedScopeIds ids = feed_scope_with_defaults(request.workspace_id, request.project_id, config);
  if (!ids.workspace_id) return qx::err(ClientError::Validation{std::string(kCreateFeedWorkspaceRequired)});
  nlohmann::json body = nlohmann::json::object();
  body["workspace_id"] = ids.workspace_id->to_string();
  body["project_id"] = types::uuid_or_null(ids.project_id);
  body["kind"] = "topic";
  body["name"] = request.name;
  body["description"] = feed_call_text_or_null(request.description);
  body["topic_spec"] = feed_call_value_or_null(request.topic_spec);
  body["curation_settings"] = feed_call_value_or_null(request.curation_settings);
  body["idempotency_key"] = request.idempotency_key;
  return body;
}

Result<types::JsonValue, ClientError> create_feed(const McpClient& client, const TopicFeedRequest& request) {
  auto body = create_feed_body(request, client.config());
  if (!body) return qx::err(std::move(body).error());
  return feed_call_send(client, "POST", "/feeds", &*body, "Feed scope");
}

Result<types::JsonValue, ClientError> get_feed_item(const McpClient& client, const types::Uuid& feed_id,
                                                    const types::Uuid& item_id) {
  return feed_call_send(client, "GET", feed_call_path(feed_id, "/items/" + item_id.to_string()), nullptr,
                        "Feed item");
}

nlohmann::json feed_update_body(const FeedUpdateRequest& request) {
  nlohmann::json body = nlohmann::json::object();
  body["expected_revision"] = std::to_string(request.expected_revision);
  body["idempotency_key"] = request.idempotency_key;
  body["name"] = feed_call_text_or_null(request.name);
  body["description"] = feed_call_text_or_null(request.description);
  body["topic_spec"] = feed_call_value_or_null(request.topic_spec);
  body["curation_settings"] = feed_call_value_or_null(request.curation_settings);
  return body;
}

Result<types::JsonValue, ClientError> update_feed(const McpClient& client, const types::Uuid& feed_id,
                                                  const FeedUpdateRequest& request) {
  const nlohmann::json body = feed_update_body(request);
  return feed_call_send(client, "PATCH", feed_call_path(feed_id), &body, "Feed");
}

Result<types::JsonValue, ClientError> archive_feed(const McpClient& client, const types::Uuid& feed_id,
                                                   std::int64_t expected_revision,
                                                   std::string_view idempotency_key) {
  const nlohmann::json body = {{"expected_revision", std::to_string(expected_revision)},
                               {"idempotency_key", idempotency_key}};
  return feed_call_send(client, "POST", feed_call_path(feed_id, "/archive"), &body, "Feed");
}

std::string feed_items_path(const types::Uuid& feed_id, const FeedItemsQuery& query) {
  std::vector<std::string> params;
  params.push_back("view=" + percent_encode_component(query.view));
  if (query.since) {
    const std::string_view trimmed = types::trim_white_space(*query.since);
    if (!trimmed.empty()) params.push_back("since=" + percent_encode_component(trimmed));
  }
  if (query.cursor && *query.cursor != 0) params.push_back("cursor=" + std::to_string(*query.cursor));
  if (query.limit) {
    const auto clamped = std::clamp<std::uint16_t>(*query.limit, 1, kFeedListLimitMax);
    params.push_back("limit=" + std::to_string(clamped));
  }
  return path_with_query(feed_call_path(feed_id, "/items"), params);
}

Result<types::JsonValue, ClientError> list_feed_items(const McpClient& client, const types::Uuid& feed_id,
                                                      const FeedItemsQuery& query) {
  return feed_call_send(client, "GET", feed_items_path(feed_id, query), nullptr, "Feed");
}

Result<HttpResponse, ClientError> list_feed_items_response(const McpClient& client, const types::Uuid& feed_id,
                                                           const FeedItemsQuery& query) {
  auto response = client.send("GET", feed_items_path(feed_id, query));
  if (!response) return qx::err(map_feeds_api_error(std::move(response).error(), "Feed"));
  return response;
}

Result<types::JsonValue, ClientError> decode_feed_items_response(HttpResponse&& response) {
  return with_feed_label(decode_json_value_response(std::move(response)), "Feed");
}

nlohmann::json feed_post_body(const FeedPostRequest& request) {
  nlohmann::json body = nlohmann::json::object();
  body["title"] = request.title;
  body["content"] = request.content;
  body["tags"] = request.tags;
  body["project_id"] = types::uuid_or_null(request.project_id);
  body["author_kind"] = request.author_kind;
  body["idempotency_key"] = request.idempotency_key;
  body["provenance"] = request.provenance;
  return body;
}

Result<types::JsonValue, ClientError> post_to_feed(const McpClient& client, const types::Uuid& feed_id,
                                                   const FeedPostRequest& request) {
  const nlohmann::json body = feed_post_body(request);
  return feed_call_send(client, "POST", feed_call_path(feed_id, "/posts"), &body, "Feed");
}

Result<types::JsonValue, ClientError> mark_feed_read(const McpClient& client, const types::Uuid& feed_id,
                                                     std::int64_t last_read_sequence) {
  const nlohmann::json body = {{"last_read_sequence", std::to_string(last_read_sequence)}};
  return feed_call_send(client, "POST", feed_call_path(feed_id, "/read"), &body, "Feed");
}

Result<types::JsonValue, ClientError> send_item_feedback(const McpClient& client, const types::Uuid& feed_id,
                                                         const types::Uuid& item_id,
                                                         std::string_view feedback_type) {
  const nlohmann::json body = {{"feedback_type", feedback_type}, {"note", nullptr}};
  return feed_call_send(client, "POST", feed_call_path(feed_id, "/items/" + item_id.to_string() + "/feedback"),
                        &body, "Feed item");
}

Result<types::JsonValue, ClientError> curate_feed(const McpClient& client, const types::Uuid& feed_id) {
  const nlohmann::json body = nlohmann::json::object();
  return feed_call_send(client, "POST", feed_call_path(feed_id, "/curate"), &body, "Feed");
}

Result<types::JsonValue, ClientError> list_curation_runs(const McpClient& client, const types::Uuid& feed_id,
                                                         std::uint16_t limit) {
  const auto clamped = std::clamp<std::uint16_t>(limit, 1, kFeedListLimitMax);
  return feed_call_send(client, "GET", feed_call_path(feed_id, "/runs?limit=" + std::to_string(clamped)),
                        nullptr, "Feed");
}

Result<types::JsonValue, ClientError> follow_feed(const McpClient& client, const types::Uuid& feed_id,
                                                  const FeedFollowRequest& request) {
  nlohmann::json body = nlohmann::json::object();
  body["pinned_to_sidebar"] =
      request.pinned_to_sidebar ? nlohmann::json(*request.pinned_to_sidebar) : nlohmann::json(nullptr);
  body["muted_until"] = feed_call_text_or_null(request.muted_until);
  body["digest_frequency"] = feed_call_text_or_null(request.digest_frequency);
  return feed_call_send(client, "PUT", feed_call_path(feed_id, "/follow"), &body, "Feed");
}

Result<types::JsonValue, ClientError> unfollow_feed(const McpClient& client, const types::Uuid& feed_id) {
  return feed_call_send(client, "DELETE", feed_call_path(feed_id, "/follow"), nullptr, "Feed");
}

Result<types::JsonValue, ClientError> list_feed_shares(const McpClient& client, const types::Uuid& feed_id) {
  return feed_call_send(client, "GET", feed_call_path(feed_id, "/shares"), nullptr, "Feed");
}

Result<types::JsonValue, ClientError> share_feed(const McpClient& client, const types::Uuid& feed_id,
                                                 const FeedShareRequest& request) {
  nlohmann::json body = nlohmann::json::object();
  body["target_workspace_id"] = request.target_workspace_id.to_string();
  body["target_project_id"] = types::uuid_or_null(request.target_project_id);
  body["audience"] = feed_call_text_or_null(request.audience);
  body["idempotency_key"] = request.idempotency_key;
  return feed_call_send(client, "POST", feed_call_path(feed_id, "/shares"), &body, "Feed");
}

Result<types::JsonValue, ClientError> unshare_feed(const McpClient& client, const types::Uuid& feed_id,
                                                   const types::Uuid& share_id) {
  return feed_call_send(client, "DELETE", feed_call_path(feed_id, "/shares/" + share_id.to_string()), nullptr,
                        "Feed share");
}

Result<types::JsonValue, ClientError> list_feed_sources(const McpClient& client, const types::Uuid& feed_id) {
  return feed_call_send(client, "GET", feed_call_path(feed_id, "/sources"), nullptr, "Feed");
}

Result<types::JsonValue, ClientError> add_feed_source(const McpClient& client, const types::Uuid& feed_id,
                                                      const FeedSourceRequest& request) {
  nlohmann::json body = nlohmann::json::object();
  body["source_workspace_id"] = request.source_workspace_id.to_string();
  body["source_project_id"] = types::uuid_or_null(request.source_project_id);
  body["origin"] = feed_call_text_or_null(request.origin);
  return feed_call_send(client, "POST", feed_call_path(feed_id, "/sources"), &body, "Feed");
}

Result<types::JsonValue, ClientError> remove_feed_source(const McpClient& client, const types::Uuid& feed_id,
                                                         std::string_view source_key) {
  const std::optional<std::string> segment = encode_path_segment(source_key);
  if (!segment) return qx::err(ClientError::Validation{std::string(kFeedSourceKeyShape)});
  return feed_call_send(client, "DELETE", feed_call_path(feed_id, "/sources/" + *segment), nullptr,
                        "Feed source");
}

}  // namespace qx::client
