// Feed management: list, ensure, get, update and archive.
#include <nlohmann/json.hpp>

#include "mcp-client/calls/feeds.hpp"
#include "mcp-tools/domains/feed/call.hpp"
#include "mcp-tools/domains/feed/render.hpp"

namespace qx::tools {
namespace {

// Absent stays nullopt, so the request can leave the member unset. A present value is copied,
// because the call's input is const and cannot give it up.
std::optional<nlohmann::json> feed_manage_value(const std::optional<types::JsonValue>& value) {
  if (!value) return std::nullopt;
  return value->get();
}

// Shared by update and archive. The get action prints `revision=` in its detail text, which is
// where the agent finds the number to pass.
std::string feed_manage_revision_required(std::string_view action) {
  return "expected_revision is required for " + std::string(action) +
         " (read it from feed(action=\"get\"))";
}

}  // namespace

// The include value is checked before any request goes out. Unlike ensure, a list needs no
// workspace: both scope ids are handed on as they are, present or not.
ToolOutcome feed_list(const FeedCall& call) {
  auto include = optional_enum_field(call.input.include, "include", FEED_INCLUDES);
  if (!include) return qx::err(std::move(include).error());
  // The resolved mode goes both into the query and into the headline, so the text names the filter
  // that was really used, "all" when none was given.
  const std::string mode = include->value_or("all");
  const client::FeedListQuery query{.include = mode,
                                    .include_archived = call.input.include_archived,
                                    .cursor = feed_offset_cursor(call.input.cursor),
                                    .limit = feed_page_limit(call.input.limit)};
  auto reply = client::list_feeds(call.handles.client, call.scope.workspace_id, call.scope.project_id, query);
  if (!reply) return qx::err(std::move(reply).error());
  // The text has to be rendered before the next line moves the JSON out of the reply. The other
  // actions here keep the same order.
  std::string text = render_feed_list(reply->get(), mode);
  return feed_reply(std::move(text), std::move(reply->get()));
}

// Two roads: a topic feed is created from the input's own fields, while workspace and project
// feeds are ensured from the scope alone. All refusals come before a request is sent.
ToolOutcome feed_ensure(const FeedCall& call) {
  auto chosen = optional_enum_field(call.input.kind, "kind", FEED_KINDS);
  if (!chosen) return qx::err(std::move(chosen).error());
  // Without an explicit kind the scope decides: a project in scope gives "project", otherwise
  // "workspace". "topic" has to be asked for by name.
  const std::string kind = chosen->value_or(call.scope.project_id ? "project" : "workspace");
  if (!call.scope.workspace_id) return qx::err(feed_refusal(feed_workspace_required("ensure")));
  // Only an explicit kind=project can fail here, since the default picks "project" only when the
  // scope has one.
  if (kind == "project" && !call.scope.project_id) {
    return qx::err(feed_refusal(
        "project_id is required for ensure kind=project. Run init(folder_path=\"...\") or pass "
        "project_id."));
  }

  // The name is required on this road only. The request carries an idempotency key, the agent's or
  // a generated one; the ensure call further down takes none.
  if (kind == "topic") {
    auto name = require_text_field(call.input.name, "name", "ensure kind=topic");
    if (!name) return qx::err(std::move(name).error());
    const client::TopicFeedRequest request{
        .workspace_id = call.scope.workspace_id,
        .project_id = call.scope.project_id,
        .name = std::move(*name),
        .description = call.input.description,
        .topic_spec = feed_manage_value(call.input.topic_spec),
        .curation_settings = feed_manage_value(call.input.curation_settings),
        .idempotency_key = idempotency_key_or_generated(call.input.idempotency_key)};
    auto reply = client::create_feed(call.handles.client, request);
    if (!reply) return qx::err(std::move(reply).error());
    std::string text = render_feed_detail(reply->get(), "Topic feed created.");
    return feed_reply(std::move(text), std::move(reply->get()));
  }

  // Only "workspace" and "project" get this far. The scope's project id is passed along for both,
  // so a workspace feed may be ensured with a project id present.
  auto reply = client::ensure_feed(call.handles.client, kind, call.scope.workspace_id, call.scope.project_id);
  if (!reply) return qx::err(std::move(reply).error());
  std::string text = render_feed_detail(reply->get(), "Canonical " + kind + " feed ready.");
  return feed_reply(std::move(text), std::move(reply->get()));
}

ToolOutcome feed_get(const FeedCall& call) {
  // The feed first: without feed_id that may send the ensure before the
  // item id is looked at.
  auto feed = resolve_feed_id(call.handles.client, call.input, call.scope, "get");
  if (!feed) return qx::err(std::move(feed).error());
  auto item = optional_uuid_field(call.input.item_id, "item_id");
  if (!item) return qx::err(std::move(item).error());
  // The outer result says whether the id was well formed, the inner optional whether one was
  // given. With an item id the reply is that item; without one it is the feed itself.
  if (*item) {
    auto reply = client::get_feed_item(call.handles.client, *feed, **item);
    if (!reply) return qx::err(std::move(reply).error());
    std::string text = render_feed_item(reply->get());
    return feed_reply(std::move(text), std::move(reply->get()));
  }
  auto reply = client::get_feed(call.handles.client, *feed);
  if (!reply) return qx::err(std::move(reply).error());
  std::string text = render_feed_detail(reply->get(), "Feed.");
  return feed_reply(std::move(text), std::move(reply->get()));
}

// The feed must be named by feed_id; no feed is derived from the scope, as get does, so a change
// cannot land on a feed the agent did not name.
ToolOutcome feed_update(const FeedCall& call) {
  auto feed = require_uuid_field(call.input.feed_id, "feed_id", "update");
  if (!feed) return qx::err(std::move(feed).error());
  if (!call.input.expected_revision) return qx::err(feed_refusal(feed_manage_revision_required("update")));
  const FeedInput& in = call.input;
  // Presence is what counts, not content. A revision or an idempotency key alone is not an update
  // and is refused before the request.
  if (!in.name && !in.description && !in.topic_spec && !in.curation_settings) {
    return qx::err(feed_refusal("update needs at least one of name, description, topic_spec, curation_settings"));
  }
  // Fields the agent left out stay nullopt here, apart from the key, which is generated when
  // missing.
  const client::FeedUpdateRequest request{
      .expected_revision = *in.expected_revision,
      .idempotency_key = idempotency_key_or_generated(in.idempotency_key),
      .name = in.name,
      .description = in.description,
      .topic_spec = feed_manage_value(in.topic_spec),
      .curation_settings = feed_manage_value(in.curation_settings)};
  auto reply = client::update_feed(call.handles.client, *feed, request);
  if (!reply) return qx::err(std::move(reply).error());
  std::string text = render_feed_detail(reply->get(), "Feed updated.");
  return feed_reply(std::move(text), std::move(reply->get()));
}

// Takes the same explicit feed_id and expected_revision as update, checked in that order, so a
// call missing both is told about the feed_id first.
ToolOutcome feed_archive(const FeedCall& call) {
  auto feed = require_uuid_field(call.input.feed_id, "feed_id", "archive");
  if (!feed) return qx::err(std::move(feed).error());
  if (!call.input.expected_revision) return qx::err(feed_refusal(feed_manage_revision_required("archive")));
  auto reply = client::archive_feed(call.handles.client, *feed, *call.input.expected_revision,
                                    idempotency_key_or_generated(call.input.idempotency_key));
  if (!reply) return qx::err(std::move(reply).error());
  std::string text = render_feed_detail(reply->get(), "Feed archived.");
  return feed_reply(std::move(text), std::move(reply->get()));
}

}  // namespace qx::tools
