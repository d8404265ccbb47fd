// The feed tool's replies to the actions that change or inspect a feed's
// state: posts, follow state and read markers, shares, item feedback,
// curation runs and sources. Same reading rules as the feed and item
// renderers: defaults for anything missing, mistyped or blank, never a
// failure. Listings show at most 25 lines; their headers count them all.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::tools {

// "[FEED] Posted \"{title}\" to feed {feed} (item_id={id}, sequence={n}).\n"
// followed by the call that lists the feed's items.
std::string render_post_result(const nlohmann::json& reply);

// After follow, unfollow and read; `headline` is "Following", "Unfollowed"
// or "Marked read".
std::string render_follow_state(const nlohmann::json& reply, const types::Uuid& feed_id,
                                std::string_view headline);

// "[FEED] share {id} → {target} (audience={audience}[, revoked])"; reads the
// grant's own members (unwrap a whole reply first).
std::string render_share_summary(const nlohmann::json& share);

// The grants on a feed and how to add one.
std::string render_feed_shares(const nlohmann::json& reply, const types::Uuid& feed_id);

std::string render_feedback_result(const nlohmann::json& reply, const types::Uuid& feed_id);

// The run started by curate and where to follow it.
std::string render_curation_started(const nlohmann::json& reply, const types::Uuid& feed_id);

// The feed's curation runs, each with its counts and the age of its latest
// timestamp.
std::string render_curation_runs(const nlohmann::json& reply, const types::Uuid& feed_id,
                                 const types::Timestamp& now = types::Timestamp::now());

// "[FEED] source {label} (origin={origin}, relevance={n}bp) · source_key={key}";
// reads the source's own members (unwrap a whole reply first).
std::string render_source_summary(const nlohmann::json& source);

// The source scopes of a feed and how to add or remove one.
std::string render_feed_sources(const nlohmann::json& reply, const types::Uuid& feed_id);

}  // namespace qx::tools
