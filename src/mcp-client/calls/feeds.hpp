// Context Feeds: the items the service ranks for a workspace
// (GET /feeds/ground), one feed (GET /feeds/{id}), the canonical feed of a
// workspace or project (POST /feeds/ensure), and the rest of the feeds API
// the feed tool drives: listing and topic creation, updates and archiving,
// items, posts, read markers, feedback, curation, follows, shares and
// sources. Replies come back as plain JSON values; every failure goes
// through map_feeds_api_error with the call's label, so a missing feed or a
// disabled feeds service reads in feed words. Ids in paths are parsed UUIDs;
// the one free text in a path, a source key, is one encoded segment.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/calls/request_shapes.hpp"  // map_feeds_api_error
#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

inline constexpr std::size_t kFeedQueryMaxChars = 240;
inline constexpr std::string_view kEnsureFeedWorkspaceRequired =
    "workspace_id is required to ensure a feed. Run init(folder_path=\"...\") or pass workspace_id.";

// "/feeds/ground?workspace_id=…[&project_id=…][&limit=1..10][&query=…]"; the
// query is trimmed, cut to 240 characters and encoded, and left out when
// blank.
std::string ground_feeds_path(const types::Uuid& workspace_id, const std::optional<types::Uuid>& project_id,
                              const std::optional<std::string>& query, std::optional<std::uint16_t> limit);

// The fields of the feed tool's input that the feed listing reads.
struct FeedListQuery {
  std::optional<std::string> include{};  // sent trimmed and encoded, unless blank
  std::optional<bool> include_archived{};
  std::optional<std::uint32_t> cursor{};  // 0 is not sent
  std::optional<std::uint16_t> limit{};   // sent within 1..100
};

// "/feeds", then the given workspace, project and listing filters in that
// order; the bare path when none is given. Scope ids are the caller's,
// already resolved.
std::string feed_list_path(const std::optional<types::Uuid>& workspace_id,
                           const std::optional<types::Uuid>& project_id,
                           const FeedListQuery& query);

Result<types::JsonValue, types::ClientError> ground_feeds(const McpClient& client, const types::Uuid& workspace_id,
                                                          const std::optional<types::Uuid>& project_id,
                                                          const std::optional<std::string>& query,
                                                          std::optional<std::uint16_t> limit);

Result<types::JsonValue, types::ClientError> get_feed(const McpClient& client, const types::Uuid& feed_id);

// {"kind", "project_id", "workspace_id"}: a given workspace keeps the
// configured project out; without one both come from the configuration.
// `project_id` is null unless `kind` is exactly "project" and a project was
// chosen. Validation, before anything is sent, without any workspace.
Result<OutgoingBody, types::ClientError> ensure_feed_body(
    std::string_view kind, const std::optional<types::Uuid>& workspace_id,
    const std::optional<types::Uuid>& project_id, const types::ClientConfig& config);

Result<types::JsonValue, types::ClientError> ensure_feed(const McpClient& client, std::string_view kind,
                                                         const std::optional<types::Uuid>& workspace_id,
                                                         const std::optional<types::Uuid>& project_id);

// ---- the rest of the feeds API ----

inline constexpr std::string_view kCreateFeedWorkspaceRequired =
    "workspace_id is required to create a feed. Run init(folder_path=\"...\") or pass workspace_id.";
inline constexpr std::string_view kFeedSourceKeyShape =
    "source_key must look like <workspace_uuid>:<project_uuid or ->";

// The workspace and project a listing or a topic feed is for: the given
// workspace, else the configured default; the given project, and only when
// no workspace was given, the configured default project in its place.
struct FeedScopeIds {
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
};
FeedScopeIds feed_scope_with_defaults(const std::optional<types::Uuid>& workspace_id,
                                      const std::optional<types::Uuid>& project_id,
                                      const types::ClientConfig& config);

// GET feed_list_path(...) with the defaults above; label "Context Feeds".
Result<types::JsonValue, types::ClientError> list_feeds(const McpClient& client,
                                                        const std::optional<types::Uuid>& workspace_id,
                                                        const std::optional<types::Uuid>& project_id,
                                                        const FeedListQuery& query);

// A named topic feed. `name` is sent as given (the caller trims it); the
// free JSON values go out unchanged, null when absent.
struct TopicFeedRequest {
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  std::string name;
  std::optional<std::string> description;
  std::optional<nlohmann::json> topic_spec;
  std::optional<nlohmann::json> curation_settings;
  std::string idempotency_key;
};

// {"curation_settings", "description", "idempotency_key", "kind": "topic",
// "name", "project_id", "topic_spec", "workspace_id"} after the defaults;
// Validation, before anything is sent, without any workspace.
Result<OutgoingBody, types::ClientError> create_feed_body(const TopicFeedRequest& request,
                                                          const types::ClientConfig& config);
// POST /feeds; label "Feed scope".
Result<types::JsonValue, types::ClientError> create_feed(const McpClient& client,
                                                         const TopicFeedRequest& request);

// GET /feeds/{feed}/items/{item}; label "Feed item".
Result<types::JsonValue, types::ClientError> get_feed_item(const McpClient& client,
                                                           const types::Uuid& feed_id,
                                                           const types::Uuid& item_id);

// What an update may change; every member is sent, null when absent, and
// the revision as a decimal string.
struct FeedUpdateRequest {
  std::int64_t expected_revision = 0;
  std::string idempotency_key;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<nlohmann::json> topic_spec;
  std::optional<nlohmann::json> curation_settings;
};
OutgoingBody feed_update_body(const FeedUpdateRequest& request);
// PATCH /feeds/{feed}; label "Feed".
Result<types::JsonValue, types::ClientError> update_feed(const McpClient& client,
                                                         const types::Uuid& feed_id,
                                                         const FeedUpdateRequest& request);

// POST /feeds/{feed}/archive with {"expected_revision": "<n>",
// "idempotency_key"}; label "Feed".
Result<types::JsonValue, types::ClientError> archive_feed(const McpClient& client,
                                                          const types::Uuid& feed_id,
                                                          std::int64_t expected_revision,
                                                          std::string_view idempotency_key);

// One page of a feed's items; the caller settles the page size and offset.
struct FeedItemsQuery {
  std::string view;
  std::optional<std::string> since{};     // sent trimmed and encoded, unless blank
  std::optional<std::uint32_t> cursor{};  // 0 is not sent
  std::optional<std::uint16_t> limit{};   // sent within 1..100
};
// "/feeds/{feed}/items?view=…[&since=…][&cursor=…][&limit=…]".
std::string feed_items_path(const types::Uuid& feed_id, const FeedItemsQuery& query);
// GET feed_items_path(...); label "Feed".
Result<types::JsonValue, types::ClientError> list_feed_items(const McpClient& client,
                                                             const types::Uuid& feed_id,
                                                             const FeedItemsQuery& query);
// The two halves of list_feed_items, for a caller that reads the page from
// its text when it can: the sent request's success response, and the value
// (or the error, label "Feed") that list_feed_items gives of it.
Result<HttpResponse, types::ClientError> list_feed_items_response(const McpClient& client,
                                                                  const types::Uuid& feed_id,
                                                                  const FeedItemsQuery& query);
Result<types::JsonValue, types::ClientError> decode_feed_items_response(HttpResponse&& response);

// A post as it is sent: texts as given, `project_id` null when absent.
struct FeedPostRequest {
  std::string title;
  std::string content;
  std::vector<std::string> tags;
  std::optional<types::Uuid> project_id;
  std::string author_kind;
  std::string idempotency_key;
  types::JsonValue provenance;
};
const types::json::Record& describe(const FeedPostRequest*);
OutgoingBody feed_post_body(const FeedPostRequest& request);
// POST /feeds/{feed}/posts; label "Feed".
Result<types::JsonValue, types::ClientError> post_to_feed(const McpClient& client,
                                                          const types::Uuid& feed_id,
                                                          const FeedPostRequest& request);

// POST /feeds/{feed}/read with {"last_read_sequence": "<n>"}; label "Feed".
Result<types::JsonValue, types::ClientError> mark_feed_read(const McpClient& client,
                                                            const types::Uuid& feed_id,
                                                            std::int64_t last_read_sequence);

// POST /feeds/{feed}/items/{item}/feedback with {"feedback_type", "note":
// null}; label "Feed item".
Result<types::JsonValue, types::ClientError> send_item_feedback(const McpClient& client,
                                                                const types::Uuid& feed_id,
                                                                const types::Uuid& item_id,
                                                                std::string_view feedback_type);

// POST /feeds/{feed}/curate with {}; label "Feed".
Result<types::JsonValue, types::ClientError> curate_feed(const McpClient& client,
                                                         const types::Uuid& feed_id);

// GET /feeds/{feed}/runs?limit=<1..100>; label "Feed".
Result<types::JsonValue, types::ClientError> list_curation_runs(const McpClient& client,
                                                                const types::Uuid& feed_id,
                                                                std::uint16_t limit);

// A subscription's settings; each member null when absent.
struct FeedFollowRequest {
  std::optional<bool> pinned_to_sidebar;
  std::optional<std::string> muted_until;
  std::optional<std::string> digest_frequency;
};
// PUT /feeds/{feed}/follow; label "Feed".
Result<types::JsonValue, types::ClientError> follow_feed(const McpClient& client,
                                                         const types::Uuid& feed_id,
                                                         const FeedFollowRequest& request);
// DELETE /feeds/{feed}/follow; label "Feed".
Result<types::JsonValue, types::ClientError> unfollow_feed(const McpClient& client,
                                                           const types::Uuid& feed_id);

// GET /feeds/{feed}/shares; label "Feed".
Result<types::JsonValue, types::ClientError> list_feed_shares(const McpClient& client,
                                                              const types::Uuid& feed_id);

struct FeedShareRequest {
  types::Uuid target_workspace_id;
  std::optional<types::Uuid> target_project_id;
  std::optional<std::string> audience;
  std::string idempotency_key;
};
// Sent by name, unset members as null.
const types::json::Record& describe(const FeedShareRequest*);
// POST /feeds/{feed}/shares; label "Feed".
Result<types::JsonValue, types::ClientError> share_feed(const McpClient& client,
                                                        const types::Uuid& feed_id,
                                                        const FeedShareRequest& request);
// DELETE /feeds/{feed}/shares/{share}; label "Feed share".
Result<types::JsonValue, types::ClientError> unshare_feed(const McpClient& client,
                                                          const types::Uuid& feed_id,
                                                          const types::Uuid& share_id);

// GET /feeds/{feed}/sources; label "Feed".
Result<types::JsonValue, types::ClientError> list_feed_sources(const McpClient& client,
                                                               const types::Uuid& feed_id);

struct FeedSourceRequest {
  types::Uuid source_workspace_id;
  std::optional<types::Uuid> source_project_id;
  std::optional<std::string> origin;
};
// Sent by name, unset members as null.
const types::json::Record& describe(const FeedSourceRequest*);
// POST /feeds/{feed}/sources; label "Feed".
Result<types::JsonValue, types::ClientError> add_feed_source(const McpClient& client,
                                                             const types::Uuid& feed_id,
                                                             const FeedSourceRequest& request);
// DELETE /feeds/{feed}/sources/{key}, the key one encoded segment (its
// colon as %3A); label "Feed source". A key that names no segment (empty,
// "." or "..") is refused with kFeedSourceKeyShape before anything is sent.
Result<types::JsonValue, types::ClientError> remove_feed_source(const McpClient& client,
                                                                const types::Uuid& feed_id,
                                                                std::string_view source_key);

}  // namespace qx::client
