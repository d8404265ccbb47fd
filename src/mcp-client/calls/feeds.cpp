/*
 * Builds the paths and JSON bodies of the feeds API and sends them through the client. A call
 * first settles its workspace and project where defaults apply, then makes a path or a body
 * record, then sends it, and a failed request has its error reworded under the call's label. Each
 * body struct is paired with a describe overload that ties its members to their names in the JSON.
 * Path and body builders need no client, so they can be run without sending anything. Input that
 * is refused returns a Validation error before a request is made, and that error does not go
 * through the rewording.
 */
#include "mcp-client/calls/feeds.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "mcp-client/decode.hpp"
#include "mcp-client/percent_encoding.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {

using types::ClientError;

namespace {

// Upper bound for ground_feeds_path only; the other limits here use the larger one below.
constexpr std::uint16_t kGroundFeedsLimitMax = 10;
// Shared by the feed listing, the item pages and the curation runs, so a change here moves all
// three.
constexpr std::uint16_t kFeedListLimitMax = 100;

// A success passes through unchanged and only an error is rewritten. The result is taken by value
// so that its error can be moved into the mapper instead of copied.
Result<types::JsonValue, ClientError> with_feed_label(Result<types::JsonValue, ClientError> result,
                                                      std::string_view label) {
  if (result) return result;
  return qx::err(map_feeds_api_error(std::move(result).error(), label));
}

// The tail is appended as it stands, so it must bring its own leading slash and be encoded
// already. With "/archive" the path is "/feeds/{uuid}/archive"; with no tail it is the feed
// itself.
std::string feed_call_path(const types::Uuid& feed_id, std::string_view tail = {}) {
  std::string path = "/feeds/" + feed_id.to_string();
  path.append(tail);
  return path;
}

// The body is borrowed: callers pass the address of a local that lives until this returns, or
// nullptr for a call that carries no body.
Result<types::JsonValue, ClientError> feed_call_send(const McpClient& client,
                                                     std::string_view method,
                                                     const std::string& path,
                                                     const OutgoingBody* body,
                                                     std::string_view label) {
  return with_feed_label(client.request<types::JsonValue>(method, path, body), label);
}

// Free JSON members of the callers' requests as the record layer holds them.
std::optional<types::JsonValue> feed_call_value(const std::optional<nlohmann::json>& value) {
  // Absent stays absent, which leaves it to the record's rules how the member is written. A JSON
  // null that was given is a value of its own and stays present.
  if (!value) return std::nullopt;
  return types::JsonValue(*value);
}

namespace json = types::json;

// Filled only by ensure_feed_body, which leaves project_id empty for any kind other than
// "project".
struct FeedEnsureBody {
  std::string kind;
  std::optional<types::Uuid> project_id;
  types::Uuid workspace_id;
};

// The pointer has no name and is never read; its type alone selects the overload. Here only
// project_id is optional, and its own written_as_null mark keeps the key in the body when there is
// no project.
const json::Record& describe(const FeedEnsureBody*) {
  // Static storage is needed because the function returns a reference to the record, which is
  // built on this array; locals would be gone once it returns.
  static constexpr json::Field fields[] = {
      json::field<&FeedEnsureBody::kind>("kind"),
      json::field<&FeedEnsureBody::project_id>("project_id").written_as_null(),
      json::field<&FeedEnsureBody::workspace_id>("workspace_id"),
  };
  static constexpr json::Record record{"FeedEnsureBody", fields};
  return record;
}

// The designated initialisers in create_feed_body must follow this member order, as C++ requires,
// so reordering members means reordering them there too.
struct FeedCreateBody {
  types::Uuid workspace_id;
  std::optional<types::Uuid> project_id;
  std::string kind;
  std::string name;
  std::optional<std::string> description;
  std::optional<types::JsonValue> topic_spec;
  std::optional<types::JsonValue> curation_settings;
  std::string idempotency_key;
};

const json::Record& describe(const FeedCreateBody*) {
  using R = FeedCreateBody;
  static constexpr json::Field fields[] = {
      json::field<&R::workspace_id>("workspace_id"),
      json::field<&R::project_id>("project_id"),
      json::field<&R::kind>("kind"),
      json::field<&R::name>("name"),
      json::field<&R::description>("description"),
      json::field<&R::topic_spec>("topic_spec"),
      json::field<&R::curation_settings>("curation_settings"),
      json::field<&R::idempotency_key>("idempotency_key"),
  };
  // One switch covers every optional member, here project_id, description, topic_spec and
  // curation_settings, so no field carries its own mark. An optional member added later is written
  // as null as well.
  static constexpr json::Record record{
      .name = "FeedCreateBody", .fields = fields, .absent_written_as_null = true};
  return record;
}

// Revisions and sequences travel as decimal text.
struct FeedUpdateBody {
  // Text keeps a 64-bit revision exact even for JSON readers that hold numbers as doubles, where
  // whole numbers above 2^53 can be rounded: 9007199254740993 would turn into 9007199254740992.
  std::string expected_revision;
  std::string idempotency_key;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<types::JsonValue> topic_spec;
  std::optional<types::JsonValue> curation_settings;
};

const json::Record& describe(const FeedUpdateBody*) {
  using R = FeedUpdateBody;
  static constexpr json::Field fields[] = {
      json::field<&R::expected_revision>("expected_revision"),
      json::field<&R::idempotency_key>("idempotency_key"),
      json::field<&R::name>("name"),
      json::field<&R::description>("description"),
      json::field<&R::topic_spec>("topic_spec"),
      json::field<&R::curation_settings>("curation_settings"),
  };
  // An update that changes only the name still carries description, topic_spec and
  // curation_settings, each as null; leaving a member unset does not remove its key.
  static constexpr json::Record record{
      .name = "FeedUpdateBody", .fields = fields, .absent_written_as_null = true};
  return record;
}

// Neither member is optional, so the record below needs no rule for absent values.
struct FeedArchiveBody {
  std::string expected_revision;
  std::string idempotency_key;
};

const json::Record& describe(const FeedArchiveBody*) {
  static constexpr json::Field fields[] = {
      json::field<&FeedArchiveBody::expected_revision>("expected_revision"),
      json::field<&FeedArchiveBody::idempotency_key>("idempotency_key"),
  };
  static constexpr json::Record record{"FeedArchiveBody", fields};
  return record;
}

}  // namespace

// Stands outside the unnamed namespace, which is closed before it and reopened after it, because
// the header declares this overload. Defined inside, it would be a different function and the
// declared one would have no definition.
const json::Record& describe(const FeedPostRequest*) {
  using R = FeedPostRequest;
  static constexpr json::Field fields[] = {
      json::field<&R::title>("title"),
      json::field<&R::content>("content"),
      json::field<&R::tags>("tags"),
      json::field<&R::project_id>("project_id").written_as_null(),
      json::field<&R::author_kind>("author_kind"),
      json::field<&R::idempotency_key>("idempotency_key"),
      json::field<&R::provenance>("provenance"),
  };
  static constexpr json::Record record{"FeedPostRequest", fields};
  return record;
}

namespace {

// Holds the sequence as text for the same reason as the revisions: a large 64-bit value keeps all
// its digits.
struct FeedReadBody {
  std::string last_read_sequence;
};

const json::Record& describe(const FeedReadBody*) {
  static constexpr json::Field fields[] = {
      json::field<&FeedReadBody::last_read_sequence>("last_read_sequence"),
  };
  static constexpr json::Record record{"FeedReadBody", fields};
  return record;
}

// The note is always null: the tool takes none.
struct FeedFeedbackBody {
  std::string feedback_type;
  std::optional<std::string> note;
};

// The mark on note is what keeps its key in the body; its value is absent in every call made here.
const json::Record& describe(const FeedFeedbackBody*) {
  static constexpr json::Field fields[] = {
      json::field<&FeedFeedbackBody::feedback_type>("feedback_type"),
      json::field<&FeedFeedbackBody::note>("note").written_as_null(),
  };
  static constexpr json::Record record{"FeedFeedbackBody", fields};
  return record;
}

// Mirrors FeedFollowRequest member for member. A new setting has to be added to both structs, to
// the field table and to the initialiser in follow_feed, or it is not sent.
struct FeedFollowBody {
  std::optional<bool> pinned_to_sidebar;
  std::optional<std::string> muted_until;
  std::optional<std::string> digest_frequency;
};

const json::Record& describe(const FeedFollowBody*) {
  static constexpr json::Field fields[] = {
      json::field<&FeedFollowBody::pinned_to_sidebar>("pinned_to_sidebar"),
      json::field<&FeedFollowBody::muted_until>("muted_until"),
      json::field<&FeedFollowBody::digest_frequency>("digest_frequency"),
  };
  // With nothing set the body still has its three keys, all null, rather than being an empty
  // object.
  static constexpr json::Record record{
      .name = "FeedFollowBody", .fields = fields, .absent_written_as_null = true};
  return record;
}

}  // namespace

// The request type is its own body record, so there is no private copy to keep in step. The null
// rule touches only target_project_id and audience; the other two members always have a value.
const json::Record& describe(const FeedShareRequest*) {
  using R = FeedShareRequest;
  static constexpr json::Field fields[] = {
      json::field<&R::target_workspace_id>("target_workspace_id"),
      json::field<&R::target_project_id>("target_project_id"),
      json::field<&R::audience>("audience"),
      json::field<&R::idempotency_key>("idempotency_key"),
  };
  static constexpr json::Record record{
      .name = "FeedShareRequest", .fields = fields, .absent_written_as_null = true};
  return record;
}

// Also sent directly as the body. Unlike the share request it carries no idempotency key.
const json::Record& describe(const FeedSourceRequest*) {
  using R = FeedSourceRequest;
  static constexpr json::Field fields[] = {
      json::field<&R::source_workspace_id>("source_workspace_id"),
      json::field<&R::source_project_id>("source_project_id"),
      json::field<&R::origin>("origin"),
  };
  static constexpr json::Record record{
      .name = "FeedSourceRequest", .fields = fields, .absent_written_as_null = true};
  return record;
}

// Parameters go out in a fixed order: workspace, project, limit, query. The workspace is required
// here and no configured default is looked up.
std::string ground_feeds_path(const types::Uuid& workspace_id, const std::optional<types::Uuid>& project_id,
                              const std::optional<std::string>& query, std::optional<std::uint16_t> limit) {
  std::vector<std::string> params;
  params.push_back("workspace_id=" + workspace_id.to_string());
  if (project_id) params.push_back("project_id=" + project_id->to_string());
  if (limit) {
    // The type is spelled out because the literal 1 is an int and std::clamp needs one common
    // type. A limit of 0 becomes 1 and 50 becomes 10; an absent limit is not sent at all.
    const auto clamped = std::clamp<std::uint16_t>(*limit, 1, kGroundFeedsLimitMax);
    params.push_back("limit=" + std::to_string(clamped));
  }
  if (query) {
    const std::string_view trimmed = types::trim_white_space(*query);
    // The order matters. Trimming first means leading blanks do not use up the 240 characters, and
    // cutting before encoding means no percent escape is split. Five spaces followed by 300
    // letters give the first 240 letters; the encoded text may be longer than 240.
    if (!trimmed.empty()) push_encoded_param(params, "query", types::take_first_chars(trimmed, kFeedQueryMaxChars));
  }
  return path_with_query("/feeds/ground", params);
}

// Takes the scope as given, and list_feeds applies the defaults before calling it. An unset id is
// left out of the query.
std::string feed_list_path(const std::optional<types::Uuid>& workspace_id,
                           const std::optional<types::Uuid>& project_id,
                           const FeedListQuery& query) {
  std::vector<std::string> params;
  if (workspace_id) params.push_back("workspace_id=" + workspace_id->to_string());
  if (project_id) params.push_back("project_id=" + project_id->to_string());
  if (query.include) {
    const std::string_view trimmed = types::trim_white_space(*query.include);
    // Trimmed and encoded like the grounding query, but with no cut in length.
    if (!trimmed.empty()) params.push_back("include=" + percent_encode_component(trimmed));
  }
  // Tests whether a value was given, not whether it is true: an explicit false is sent as
  // "include_archived=false", and only an absent one is left out.
  if (query.include_archived) {
    // The std::string is needed because both operands would otherwise be plain character pointers,
    // which cannot be added.
    params.push_back(std::string("include_archived=") +
                     (*query.include_archived ? "true" : "false"));
  }
  // Cursor 0 and no cursor give the same path, so a caller may pass 0 for the first page.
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

Result<OutgoingBody, ClientError> ensure_feed_body(std::string_view kind,
                                                   const std::optional<types::Uuid>& workspace_id,
                                                   const std::optional<types::Uuid>& project_id,
                                                   const types::ClientConfig& config) {
  // Copies, because the defaults below may have to fill them in while the parameters are const.
  std::optional<types::Uuid> workspace = workspace_id;
  std::optional<types::Uuid> project = project_id;
  // The configured project is read only when no workspace was given, so it is never paired with a
  // workspace the caller chose. For kind "project" with a workspace but no project, the body
  // therefore carries a null project_id.
  if (!workspace) {
    workspace = types::Uuid::parse_optional(config.default_workspace_id);
    if (!project) project = types::Uuid::parse_optional(config.default_project_id);
  }
  // Reached with no workspace when none was given and the configuration yielded none either.
  if (!workspace) return qx::err(ClientError::Validation{std::string(kEnsureFeedWorkspaceRequired)});
  // The check above guarantees that the workspace has a value here. The comparison with "project"
  // is exact: "Project" sends null even when the caller gave a project.
  const FeedEnsureBody body{.kind = std::string(kind),
                            .project_id = kind == "project" ? project : std::nullopt,
                            .workspace_id = *workspace};
  return OutgoingBody::from_record(body, BodyText::by_name);
}

Result<types::JsonValue, ClientError> ensure_feed(const McpClient& client, std::string_view kind,
                                                  const std::optional<types::Uuid>& workspace_id,
                                                  const std::optional<types::Uuid>& project_id) {
  auto body = ensure_feed_body(kind, workspace_id, project_id, client.config());
  // Returned as it is, without the "Feed scope" label, since no request was made.
  if (!body) return qx::err(std::move(body).error());
  return with_feed_label(client.request<types::JsonValue>("POST", "/feeds/ensure", &*body),
                         "Feed scope");
}

// With defaults W and P, no ids give W and P, a project Q alone gives W and Q, and a workspace X
// alone gives X with no project. The workspace can still come back empty, and callers differ on
// that: create_feed_body refuses it, while list_feeds goes on without one.
FeedScopeIds feed_scope_with_defaults(const std::optional<types::Uuid>& workspace_id,
                                      const std::optional<types::Uuid>& project_id,
                                      const types::ClientConfig& config) {
  if (workspace_id) return {workspace_id, project_id};
  FeedScopeIds ids{types::Uuid::parse_optional(config.default_workspace_id), project_id};
  if (!ids.project_id) ids.project_id = types::Uuid::parse_optional(config.default_project_id);
  return ids;
}

Result<types::JsonValue, ClientError> list_feeds(const McpClient& client,
                                                 const std::optional<types::Uuid>& workspace_id,
                                                 const std::optional<types::Uuid>& project_id,
                                                 const FeedListQuery& query) {
  // A missing workspace is no error here; the listing is then requested without a workspace_id
  // parameter.
  const FeedScopeIds ids = feed_scope_with_defaults(workspace_id, project_id, client.config());
  return with_feed_label(client.get<types::JsonValue>(feed_list_path(ids.workspace_id, ids.project_id, query)),
                         "Context Feeds");
}

Result<OutgoingBody, ClientError> create_feed_body(const TopicFeedRequest& request,
                                                   const types::ClientConfig& config) {
  const FeedScopeIds ids = feed_scope_with_defaults(request.workspace_id, request.project_id, config);
  if (!ids.workspace_id) return qx::err(ClientError::Validation{std::string(kCreateFeedWorkspaceRequired)});
  // The kind is fixed, and unlike in ensure_feed_body a resolved project is sent along with it.
  const FeedCreateBody body{.workspace_id = *ids.workspace_id,
                            .project_id = ids.project_id,
                            .kind = "topic",
                            .name = request.name,
                            .description = request.description,
                            .topic_spec = feed_call_value(request.topic_spec),
                            .curation_settings = feed_call_value(request.curation_settings),
                            .idempotency_key = request.idempotency_key};
  return OutgoingBody::from_record(body, BodyText::by_name);
}

Result<types::JsonValue, ClientError> create_feed(const McpClient& client, const TopicFeedRequest& request) {
  auto body = create_feed_body(request, client.config());
  // The missing workspace ends the call here, before anything is sent.
  if (!body) return qx::err(std::move(body).error());
  return feed_call_send(client, "POST", "/feeds", &*body, "Feed scope");
}

Result<types::JsonValue, ClientError> get_feed_item(const McpClient& client, const types::Uuid& feed_id,
                                                    const types::Uuid& item_id) {
  return feed_call_send(client, "GET", feed_call_path(feed_id, "/items/" + item_id.to_string()), nullptr,
                        "Feed item");
}

// Returns a plain body rather than a Result, because there is no scope to resolve and nothing it
// refuses.
OutgoingBody feed_update_body(const FeedUpdateRequest& request) {
  const FeedUpdateBody body{.expected_revision = std::to_string(request.expected_revision),
                            .idempotency_key = request.idempotency_key,
                            .name = request.name,
                            .description = request.description,
                            .topic_spec = feed_call_value(request.topic_spec),
                            .curation_settings = feed_call_value(request.curation_settings)};
  return OutgoingBody::from_record(body, BodyText::by_name);
}

Result<types::JsonValue, ClientError> update_feed(const McpClient& client, const types::Uuid& feed_id,
                                                  const FeedUpdateRequest& request) {
  const OutgoingBody body = feed_update_body(request);
  return feed_call_send(client, "PATCH", feed_call_path(feed_id), &body, "Feed");
}

Result<types::JsonValue, ClientError> archive_feed(const McpClient& client, const types::Uuid& feed_id,
                                                   std::int64_t expected_revision,
                                                   std::string_view idempotency_key) {
  // The key arrives as a view and is copied, since the record member owns its text.
  const OutgoingBody body = OutgoingBody::from_record(
      FeedArchiveBody{.expected_revision = std::to_string(expected_revision),
                      .idempotency_key = std::string(idempotency_key)},
      BodyText::by_name);
  return feed_call_send(client, "POST", feed_call_path(feed_id, "/archive"), &body, "Feed");
}

std::string feed_items_path(const types::Uuid& feed_id, const FeedItemsQuery& query) {
  std::vector<std::string> params;
  // The one parameter that is always sent: it is encoded but neither trimmed nor dropped when
  // empty.
  params.push_back("view=" + percent_encode_component(query.view));
  if (query.since) {
    const std::string_view trimmed = types::trim_white_space(*query.since);
    if (!trimmed.empty()) params.push_back("since=" + percent_encode_component(trimmed));
  }
  if (query.cursor && *query.cursor != 0) params.push_back("cursor=" + std::to_string(*query.cursor));
  if (query.limit) {
    // Same range as the feed listing: 0 becomes 1 and 250 becomes 100.
    const auto clamped = std::clamp<std::uint16_t>(*query.limit, 1, kFeedListLimitMax);
    params.push_back("limit=" + std::to_string(clamped));
  }
  return path_with_query(feed_call_path(feed_id, "/items"), params);
}

Result<types::JsonValue, ClientError> list_feed_items(const McpClient& client, const types::Uuid& feed_id,
                                                      const FeedItemsQuery& query) {
  return feed_call_send(client, "GET", feed_items_path(feed_id, query), nullptr, "Feed");
}

// Uses client.send, which hands back the response itself, so the caller can look at its text
// before any decoding. Path and label are those of list_feed_items.
Result<HttpResponse, ClientError> list_feed_items_response(const McpClient& client, const types::Uuid& feed_id,
                                                           const FeedItemsQuery& query) {
  auto response = client.send("GET", feed_items_path(feed_id, query));
  // Calls the mapper directly because with_feed_label accepts only results that hold a JSON value.
  if (!response) return qx::err(map_feeds_api_error(std::move(response).error(), "Feed"));
  return response;
}

// Consumes the response: a caller that wants its text must read it before this call. A decoding
// failure gets the same "Feed" label as a failed request.
Result<types::JsonValue, ClientError> decode_feed_items_response(HttpResponse&& response) {
  return with_feed_label(decode_json_value_response(std::move(response)), "Feed");
}

// The request describes itself, so no separate body struct is filled; a member added to it must
// also be added to its field table to be sent.
OutgoingBody feed_post_body(const FeedPostRequest& request) {
  return OutgoingBody::from_record(request, BodyText::by_name);
}

Result<types::JsonValue, ClientError> post_to_feed(const McpClient& client, const types::Uuid& feed_id,
                                                   const FeedPostRequest& request) {
  const OutgoingBody body = feed_post_body(request);
  return feed_call_send(client, "POST", feed_call_path(feed_id, "/posts"), &body, "Feed");
}

Result<types::JsonValue, ClientError> mark_feed_read(const McpClient& client, const types::Uuid& feed_id,
                                                     std::int64_t last_read_sequence) {
  // A sequence of 128 goes out as the string "128", not as a number.
  const OutgoingBody body = OutgoingBody::from_record(
      FeedReadBody{.last_read_sequence = std::to_string(last_read_sequence)}, BodyText::by_name);
  return feed_call_send(client, "POST", feed_call_path(feed_id, "/read"), &body, "Feed");
}

Result<types::JsonValue, ClientError> send_item_feedback(const McpClient& client, const types::Uuid& feed_id,
                                                         const types::Uuid& item_id,
                                                         std::string_view feedback_type) {
  const OutgoingBody body = OutgoingBody::from_record(
      FeedFeedbackBody{.feedback_type = std::string(feedback_type), .note = std::nullopt},
      BodyText::by_name);
  // The label is "Feed item" because the path names an item, so an error is worded for the item
  // rather than the feed.
  return feed_call_send(client, "POST", feed_call_path(feed_id, "/items/" + item_id.to_string() + "/feedback"),
                        &body, "Feed item");
}

Result<types::JsonValue, ClientError> curate_feed(const McpClient& client, const types::Uuid& feed_id) {
  // Sends an empty JSON object, which is not the same as the nullptr that other calls pass for no
  // body.
  const OutgoingBody body = OutgoingBody::empty_object();
  return feed_call_send(client, "POST", feed_call_path(feed_id, "/curate"), &body, "Feed");
}

Result<types::JsonValue, ClientError> list_curation_runs(const McpClient& client, const types::Uuid& feed_id,
                                                         std::uint16_t limit) {
  // The limit is not optional, so it is always sent: 0 becomes 1 and 500 becomes 100.
  const auto clamped = std::clamp<std::uint16_t>(limit, 1, kFeedListLimitMax);
  // The query can ride in the tail because feed_call_path appends it unchanged and a decimal
  // number needs no encoding.
  return feed_call_send(client, "GET", feed_call_path(feed_id, "/runs?limit=" + std::to_string(clamped)),
                        nullptr, "Feed");
}

Result<types::JsonValue, ClientError> follow_feed(const McpClient& client, const types::Uuid& feed_id,
                                                  const FeedFollowRequest& request) {
  const OutgoingBody body =
      OutgoingBody::from_record(FeedFollowBody{.pinned_to_sidebar = request.pinned_to_sidebar,
                                               .muted_until = request.muted_until,
                                               .digest_frequency = request.digest_frequency},
                                BodyText::by_name);
  return feed_call_send(client, "PUT", feed_call_path(feed_id, "/follow"), &body, "Feed");
}

Result<types::JsonValue, ClientError> unfollow_feed(const McpClient& client, const types::Uuid& feed_id) {
  // Same path as follow_feed; only the method tells the two apart.
  return feed_call_send(client, "DELETE", feed_call_path(feed_id, "/follow"), nullptr, "Feed");
}

Result<types::JsonValue, ClientError> list_feed_shares(const McpClient& client, const types::Uuid& feed_id) {
  return feed_call_send(client, "GET", feed_call_path(feed_id, "/shares"), nullptr, "Feed");
}

Result<types::JsonValue, ClientError> share_feed(const McpClient& client, const types::Uuid& feed_id,
                                                 const FeedShareRequest& request) {
  const OutgoingBody body = OutgoingBody::from_record(request, BodyText::by_name);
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
  const OutgoingBody body = OutgoingBody::from_record(request, BodyText::by_name);
  return feed_call_send(client, "POST", feed_call_path(feed_id, "/sources"), &body, "Feed");
}

Result<types::JsonValue, ClientError> remove_feed_source(const McpClient& client, const types::Uuid& feed_id,
                                                         std::string_view source_key) {
  // The key is free text, unlike the UUIDs in the other paths, so it has to be encoded to stay a
  // single segment: the colon in "a:b" becomes "%3A".
  const std::optional<std::string> segment = encode_path_segment(source_key);
  // Dot segments are resolved away in URLs: a key of ".." would turn "/feeds/{feed}/sources/.."
  // into "/feeds/{feed}/", and the DELETE would then name the feed instead of a source.
  if (!segment) return qx::err(ClientError::Validation{std::string(kFeedSourceKeyShape)});
  return feed_call_send(client, "DELETE", feed_call_path(feed_id, "/sources/" + *segment), nullptr,
                        "Feed source");
}

}  // namespace qx::client
