// What a feed holds: items, posts, read markers, feedback, curation and
// its runs, and grounding a task in the best items.
#include <nlohmann/json.hpp>

#include "mcp-client/calls/feeds.hpp"
#include "mcp-tools/domains/feed/call.hpp"
#include "mcp-tools/domains/feed/items_page.hpp"
#include "mcp-tools/domains/feed/render.hpp"
#include "mcp-tools/domains/feed/render_results.hpp"
#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/json/json_text_value.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::tools {
namespace {

using FeedItemsReply = Result<types::JsonValue, types::ClientError>;

struct FeedItemsPair {
  FeedItemsReply feed;
  Result<client::HttpResponse, types::ClientError> page;
};

// Both requests in flight at once, joined before either reply is used: the
// feed's record on a task of its own, the page on the call's own thread.
// The page is the long one; sent from here it neither waits for a worker
// to wake nor has to wake this thread when it is done, which a bare
// service answers faster than those two hops take. Without a runtime (a
// bare test) one after the other.
FeedItemsPair feed_items_fetch_both(const client::McpClient& client, const types::Uuid& feed_id,
                                    const client::FeedItemsQuery& query) {
  auto feed_work = [client, feed_id] { return client::get_feed(client, feed_id); };
  types::Runtime* runtime = types::Runtime::current();
  if (runtime == nullptr) {
    return {feed_work(), client::list_feed_items_response(client, feed_id, query)};
  }
  auto feed_task = runtime->spawn_blocking(std::move(feed_work));
  auto page = client::list_feed_items_response(client, feed_id, query);
  FeedItemsReply feed = feed_task.join();
  return {std::move(feed), std::move(page)};
}

// Whether a value nests no deeper than `levels` arrays and objects.
bool feed_nests_within(const nlohmann::json& value, int levels) {
  if (!value.is_structured()) return true;
  if (levels == 0) return false;
  for (const nlohmann::json& element : value) {
    if (!feed_nests_within(element, levels - 1)) return false;
  }
  return true;
}

// The structured copy of a page read from its text: that text itself,
// with the feed, its id and the view written after it in one object, as
// the parsed road would build it. The feed was parsed from a reply, so it
// writes out as text that parses back to it.
types::ToolResult feed_items_reply_of_text(std::string text, std::string page_body,
                                           const nlohmann::json* feed, const types::Uuid& feed_id,
                                           std::string_view view) {
  types::ToolResult result;
  result.content.push_back(types::ContentItem::text(std::move(text)));
  if (types::include_structured_content()) {
    std::string tail(",\"feed\":");
    tail.append(feed != nullptr ? feed->dump() : "null")
        .append(",\"feed_id\":\"")
        .append(feed_id.to_string())
        .append("\",\"view\":")
        .append(nlohmann::json(view).dump())
        .append("}");
    page_body.insert(0, "{\"page\":");
    result.structured_content = types::json_value_of_text(std::move(page_body), tail);
  }
  result.is_error = false;
  return result;
}

// Levels the reader allows a whole text, less the one the tool's object
// around the feed takes.
constexpr int kFeedNestedLevels = types::JsonReader::kDepthBudget - 2;

}  // namespace

ToolOutcome feed_items(const FeedCall& call) {
  auto feed = resolve_feed_id(call.handles.client, call.input, call.scope, "items");
  if (!feed) return qx::err(std::move(feed).error());
  auto chosen = optional_enum_field(call.input.view, "view", FEED_VIEWS);
  if (!chosen) return qx::err(std::move(chosen).error());
  const std::string view = chosen->value_or("latest");

  client::FeedItemsQuery query{.view = view,
                               .since = call.input.since,
                               .cursor = feed_offset_cursor(call.input.cursor),
                               .limit = feed_page_limit(call.input.limit)};
  FeedItemsPair replies = feed_items_fetch_both(call.handles.client, *feed, query);
  if (!replies.page) return qx::err(std::move(replies.page).error());
  // The feed's own record only adds its name and counters: a failure to
  // fetch it leaves the page to stand alone.
  const nlohmann::json* feed_reply_value = replies.feed ? &replies.feed->get() : nullptr;
  client::HttpResponse& response = *replies.page;
  // The page is read for its text without a parsed tree whenever the
  // decoding would give the body's own object; the rest takes that road.
  if (response.status != 204 &&
      (feed_reply_value == nullptr || feed_nests_within(*feed_reply_value, kFeedNestedLevels))) {
    FeedItemsPageRead read;
    if (read_feed_items_page(response.body, read)) {
      std::string text = render_feed_items_page(feed_reply_value, read.lines(), *feed, view);
      return feed_items_reply_of_text(std::move(text), std::move(response.body), feed_reply_value,
                                      *feed, view);
    }
  }
  auto page = client::decode_feed_items_response(std::move(response));
  if (!page) return qx::err(std::move(page).error());
  std::string text = render_feed_items(feed_reply_value, page->get(), *feed, view);
  nlohmann::json value = nlohmann::json::object();
  value["feed"] = replies.feed ? std::move(replies.feed->get()) : nlohmann::json(nullptr);
  value["feed_id"] = feed->to_string();
  value["view"] = view;
  value["page"] = std::move(page->get());
  return feed_reply(std::move(text), std::move(value));
}

ToolOutcome feed_post(const FeedCall& call) {
  auto title = require_text_field(call.input.title, "title", "post");
  if (!title) return qx::err(std::move(title).error());
  auto content = require_text_field(call.input.content, "content", "post");
  if (!content) return qx::err(std::move(content).error());
  auto author = optional_enum_field(call.input.author_kind, "author_kind", FEED_AUTHOR_KINDS);
  if (!author) return qx::err(std::move(author).error());
  auto feed = resolve_feed_id(call.handles.client, call.input, call.scope, "post");
  if (!feed) return qx::err(std::move(feed).error());
  // Only a project the agent named goes with the post, not one the session
  // supplied.
  auto project = optional_uuid_field(call.input.project_id, "project_id");
  if (!project) return qx::err(std::move(project).error());

  client::FeedPostRequest request{
      .title = std::move(*title),
      .content = std::move(*content),
      .tags = call.input.tags.items.value_or(std::vector<std::string>{}),
      .project_id = *project,
      .author_kind = author->value_or("agent"),
      .idempotency_key = idempotency_key_or_generated(call.input.idempotency_key),
      .provenance = feed_post_provenance()};
  auto reply = client::post_to_feed(call.handles.client, *feed, request);
  if (!reply) return qx::err(std::move(reply).error());
  std::string text = render_post_result(reply->get());
  return feed_reply(std::move(text), std::move(reply->get()));
}

ToolOutcome feed_read(const FeedCall& call) {
  auto feed = resolve_feed_id(call.handles.client, call.input, call.scope, "read");
  if (!feed) return qx::err(std::move(feed).error());
  std::int64_t sequence = 0;
  if (call.input.last_read_sequence) {
    if (*call.input.last_read_sequence < 0) {
      return qx::err(feed_refusal("last_read_sequence must be zero or positive"));
    }
    sequence = *call.input.last_read_sequence;
  } else {
    auto current = client::get_feed(call.handles.client, *feed);
    if (!current) return qx::err(std::move(current).error());
    sequence = feed_int_field(unwrap_data_envelope(current->get()), "latest_sequence");
  }
  auto reply = client::mark_feed_read(call.handles.client, *feed, sequence);
  if (!reply) return qx::err(std::move(reply).error());
  std::string text = render_follow_state(reply->get(), *feed, "Marked read");
  return feed_reply(std::move(text), std::move(reply->get()));
}

ToolOutcome feed_feedback(const FeedCall& call) {
  auto feed = require_uuid_field(call.input.feed_id, "feed_id", "feedback");
  if (!feed) return qx::err(std::move(feed).error());
  auto item = require_uuid_field(call.input.item_id, "item_id", "feedback");
  if (!item) return qx::err(std::move(item).error());
  auto type = optional_enum_field(call.input.feedback_type, "feedback_type", FEED_FEEDBACK_TYPES);
  if (!type) return qx::err(std::move(type).error());
  if (!*type) return qx::err(feed_refusal("feedback_type is required for feedback"));
  auto reply = client::send_item_feedback(call.handles.client, *feed, *item, **type);
  if (!reply) return qx::err(std::move(reply).error());
  std::string text = render_feedback_result(reply->get(), *feed);
  return feed_reply(std::move(text), std::move(reply->get()));
}

ToolOutcome feed_curate(const FeedCall& call) {
  auto feed = resolve_feed_id(call.handles.client, call.input, call.scope, "curate");
  if (!feed) return qx::err(std::move(feed).error());
  auto reply = client::curate_feed(call.handles.client, *feed);
  if (!reply) return qx::err(std::move(reply).error());
  std::string text = render_curation_started(reply->get(), *feed);
  return feed_reply(std::move(text), std::move(reply->get()));
}

ToolOutcome feed_runs(const FeedCall& call) {
  auto feed = resolve_feed_id(call.handles.client, call.input, call.scope, "runs");
  if (!feed) return qx::err(std::move(feed).error());
  auto reply = client::list_curation_runs(call.handles.client, *feed, feed_page_limit(call.input.limit));
  if (!reply) return qx::err(std::move(reply).error());
  std::string text = render_curation_runs(reply->get(), *feed);
  return feed_reply(std::move(text), std::move(reply->get()));
}

ToolOutcome feed_ground(const FeedCall& call) {
  // The scope alone decides: neither the configured default workspace nor
  // a feed_id stands in for it.
  if (!call.scope.workspace_id) return qx::err(feed_refusal(feed_workspace_required("ground")));
  auto reply = client::ground_feeds(call.handles.client, *call.scope.workspace_id, call.scope.project_id,
                                    call.input.query, feed_ground_limit(call.input.limit));
  if (!reply) return qx::err(std::move(reply).error());
  std::string text = render_ground(reply->get(), *call.scope.workspace_id);
  return feed_reply(std::move(text), std::move(reply->get()));
}

}  // namespace qx::tools
