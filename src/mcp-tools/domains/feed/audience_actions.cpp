// Who reads a feed and what it draws from: follows, shares and sources.
#include <nlohmann/json.hpp>

#include "mcp-client/calls/feeds.hpp"
#include "mcp-tools/domains/feed/call.hpp"
#include "mcp-tools/domains/feed/render.hpp"
#include "mcp-tools/domains/feed/render_results.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

// Counted in bytes, and 80 itself is accepted. Two UUIDs in the usual 36-character form with a
// colon between them take 73.
constexpr std::size_t kFeedSourceKeyMaxBytes = 80;

// Walks the text by whole UTF-8 characters, so white space outside ASCII is found as well as plain
// blanks and tabs.
bool feed_audience_has_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const types::Utf8Char c = types::decode_utf8_at(text, i);
    // Nothing could be decoded at this byte. Stepping over it keeps the loop moving, and such a
    // byte does not count as white space.
    if (c.length == 0) {
      ++i;
      continue;
    }
    if (types::is_unicode_white_space(c.code_point)) return true;
    i += c.length;
  }
  return false;
}

}  // namespace

// The feed is resolved with the scope at hand, so feed_id may be left out here, unlike in the
// other actions below, which insist on it.
ToolOutcome feed_follow(const FeedCall& call) {
  auto feed = resolve_feed_id(call.handles.client, call.input, call.scope, "follow");
  if (!feed) return qx::err(std::move(feed).error());
  // The three settings go out as they came in; an absent one stays absent, and the timestamp and
  // cadence are not parsed here.
  const client::FeedFollowRequest request{.pinned_to_sidebar = call.input.pinned_to_sidebar,
                                          .muted_until = call.input.muted_until,
                                          .digest_frequency = call.input.digest_frequency};
  auto reply = client::follow_feed(call.handles.client, *feed, request);
  if (!reply) return qx::err(std::move(reply).error());
  // The text has to be rendered before the next line moves the JSON out of the reply. The other
  // actions here keep the same order.
  std::string text = render_follow_state(reply->get(), *feed, "Following");
  return feed_reply(std::move(text), std::move(reply->get()));
}

ToolOutcome feed_unfollow(const FeedCall& call) {
  // A missing or blank id is refused with "feed_id is required for unfollow", and no request is
  // sent.
  auto feed = require_uuid_field(call.input.feed_id, "feed_id", "unfollow");
  if (!feed) return qx::err(std::move(feed).error());
  auto reply = client::unfollow_feed(call.handles.client, *feed);
  if (!reply) return qx::err(std::move(reply).error());
  std::string text = render_follow_state(reply->get(), *feed, "Unfollowed");
  return feed_reply(std::move(text), std::move(reply->get()));
}

ToolOutcome feed_share(const FeedCall& call) {
  auto feed = require_uuid_field(call.input.feed_id, "feed_id", "share");
  if (!feed) return qx::err(std::move(feed).error());
  // Without a target workspace the call only lists the existing shares. A blank target counts as
  // none, and the other share fields are then not even checked, so a wrong audience goes
  // unreported.
  if (!feed_field_given(call.input.target_workspace_id)) {
    auto reply = client::list_feed_shares(call.handles.client, *feed);
    if (!reply) return qx::err(std::move(reply).error());
    std::string text = render_feed_shares(reply->get(), *feed);
    return feed_reply(std::move(text), std::move(reply->get()));
  }
  // The target is known to be given at this point, so this can fail only because the text is not a
  // UUID.
  auto target = require_uuid_field(call.input.target_workspace_id, "target_workspace_id", "share");
  if (!target) return qx::err(std::move(target).error());
  auto audience = optional_enum_field(call.input.audience, "audience", FEED_AUDIENCES);
  if (!audience) return qx::err(std::move(audience).error());
  auto project = optional_uuid_field(call.input.target_project_id, "target_project_id");
  if (!project) return qx::err(std::move(project).error());
  // Built once every field has passed, so a refused share never reaches the service. Without a key
  // from the caller each call gets a new one, so a repeated call does not carry the key of the
  // first.
  const client::FeedShareRequest request{
      .target_workspace_id = *target,
      .target_project_id = *project,
      .audience = *audience,
      .idempotency_key = idempotency_key_or_generated(call.input.idempotency_key)};
  auto reply = client::share_feed(call.handles.client, *feed, request);
  if (!reply) return qx::err(std::move(reply).error());
  // The summary is read from inside the data envelope, while the structured value keeps the reply
  // as it came.
  std::string text = "[FEED] Shared: " + render_share_summary(unwrap_data_envelope(reply->get()));
  return feed_reply(std::move(text), std::move(reply->get()));
}

ToolOutcome feed_unshare(const FeedCall& call) {
  auto feed = require_uuid_field(call.input.feed_id, "feed_id", "unshare");
  if (!feed) return qx::err(std::move(feed).error());
  // The feed is checked first, so when both ids are missing the message names feed_id.
  auto grant = require_uuid_field(call.input.share_id, "share_id", "unshare");
  if (!grant) return qx::err(std::move(grant).error());
  auto reply = client::unshare_feed(call.handles.client, *feed, *grant);
  if (!reply) return qx::err(std::move(reply).error());
  std::string text = "[FEED] Revoked: " + render_share_summary(unwrap_data_envelope(reply->get()));
  return feed_reply(std::move(text), std::move(reply->get()));
}

// One action with three modes, tried in this order: a source workspace adds, a source key removes,
// and neither lists. With both given, the key is ignored.
ToolOutcome feed_sources(const FeedCall& call) {
  auto feed = require_uuid_field(call.input.feed_id, "feed_id", "sources");
  if (!feed) return qx::err(std::move(feed).error());

  // A source workspace means an addition, whatever the key says.
  if (feed_field_given(call.input.source_workspace_id)) {
    auto workspace = require_uuid_field(call.input.source_workspace_id, "source_workspace_id", "sources");
    if (!workspace) return qx::err(std::move(workspace).error());
    auto origin = optional_enum_field(call.input.origin, "origin", FEED_ORIGINS);
    if (!origin) return qx::err(std::move(origin).error());
    // The project is optional; without one the request carries just the workspace and, if given,
    // the origin.
    auto project = optional_source_project_id(call.input.source_project_id);
    if (!project) return qx::err(std::move(project).error());
    const client::FeedSourceRequest request{
        .source_workspace_id = *workspace, .source_project_id = *project, .origin = *origin};
    auto reply = client::add_feed_source(call.handles.client, *feed, request);
    if (!reply) return qx::err(std::move(reply).error());
    std::string text = "[FEED] Source saved: " + render_source_summary(unwrap_data_envelope(reply->get()));
    return feed_reply(std::move(text), std::move(reply->get()));
  }

  if (feed_field_given(call.input.source_key)) {
    // Trimmed first, so white space around the key is forgiven and the test below finds only what
    // is inside it.
    const std::string key(types::trim_white_space(*call.input.source_key));
    // Only length and inner white space are checked: "a b" is refused here, while "ab" is sent on
    // for the service to judge.
    if (key.size() > kFeedSourceKeyMaxBytes || feed_audience_has_white_space(key)) {
      return qx::err(feed_refusal(std::string(client::kFeedSourceKeyShape)));
    }
    auto reply = client::remove_feed_source(call.handles.client, *feed, key);
    if (!reply) return qx::err(std::move(reply).error());
    // Worded from the key and the feed id, since this text takes nothing from the reply.
    std::string text = "[FEED] Removed source " + key + " from feed " + feed->to_string() + ".";
    return feed_reply(std::move(text), std::move(reply->get()));
  }

  // Reached when both source fields are absent or blank.
  auto reply = client::list_feed_sources(call.handles.client, *feed);
  if (!reply) return qx::err(std::move(reply).error());
  std::string text = render_feed_sources(reply->get(), *feed);
  return feed_reply(std::move(text), std::move(reply->get()));
}

}  // namespace qx::tools
