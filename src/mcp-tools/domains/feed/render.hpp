// The feed tool's replies about feeds and their items, and the grounding
// lines the session tool's ground action shows too. Every line starts with
// "[FEED]", which the tool description tells agents to look for. The
// renderers are pure: they read members of the service's JSON replies with
// defaults for anything missing, mistyped or blank, and never fail. Ages are
// measured against a `now` the caller may fix (tests do); by default the
// system clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::tools {

// ---- Reading rules shared by every feed renderer ----

// The reply's `data` member when it has one (whatever it holds), else the
// reply itself.
const nlohmann::json& unwrap_data_envelope(const nlohmann::json& reply);

// The member's text trimmed of white space when it is a string that is not
// blank after trimming; otherwise `fallback`.
std::string feed_text_field(const nlohmann::json& value, std::string_view key,
                            std::string_view fallback = {});

// The member when it is a JSON integer within the signed 64-bit range,
// otherwise 0.
std::int64_t feed_int_field(const nlohmann::json& value, std::string_view key);

// The member when it is a non-negative JSON integer, otherwise none.
std::optional<std::uint64_t> feed_count_field(const nlohmann::json& value, std::string_view key);

// True only for the JSON value true.
bool feed_flag_field(const nlohmann::json& value, std::string_view key);

// What feed_int_field and feed_count_field read of a member's value itself.
std::optional<std::int64_t> feed_int_of(const nlohmann::json& value);
std::optional<std::uint64_t> feed_count_of(const nlohmann::json& value);

// The words of `text` joined by single blanks; longer than `budget`
// characters, its first budget-1 characters and "…".
std::string feed_one_line(std::string_view text, std::size_t budget);

// The item's `summary`, else its `content_excerpt`, else "(no summary)",
// one-lined to 200.
std::string item_summary_text(const nlohmann::json& item);

// "just now", "{n}m ago", "{n}h ago", "{n}d ago", "{n}mo ago" or "{n}y ago"
// for an RFC 3339 instant with offset; "unknown age" when absent or not
// readable. A future instant is "just now".
std::string relative_age(const std::optional<std::string>& timestamp,
                         const types::Timestamp& now = types::Timestamp::now());

// ---- Feeds ----

// "[FEED] {name} ({kind}, {access}[, following][, audience=…][, {status}])
// — {unread} unread / {items} item(s) · feed_id={id}"; a reply holding the
// feed in `data` works too.
std::string render_feed_line(const nlohmann::json& feed);

// The list action's text: a header with the visible count, at most 25 feed
// lines, the next page's call and how to read one. `include` is the mode the
// list was asked with.
std::string render_feed_list(const nlohmann::json& reply, std::string_view include);

// One feed under the caller's headline ("Feed.", "Feed updated.", …) with its
// description, revision and sequence counters and the call to read it.
std::string render_feed_detail(const nlohmann::json& reply, std::string_view headline);

// ---- Items ----

// "[FEED] {title} — {summary}[ (why: …)] [{age}][ · item_id=…][ #{kind}][ · unread]".
std::string render_item_line(const nlohmann::json& item,
                             const types::Timestamp& now = types::Timestamp::now());

// What an item's line is made of: each text as feed_text_field reads it
// (trimmed; empty when missing, not a string or blank), viewing the text it
// was read from, which must outlive it.
struct FeedItemLine {
  bool is_object = false;
  std::string_view title;
  std::string_view summary;
  std::string_view content_excerpt;
  std::string_view why_it_matters;
  std::string_view occurred_at;
  std::string_view id;
  std::string_view item_id;
  std::string_view item_kind;
  bool unread = false;
  std::optional<std::int64_t> sequence;  // as feed_int_of reads it
};
FeedItemLine feed_item_line_of(const nlohmann::json& item);

// What the items action's text shows of a page: its items, and the
// `total` and `next_cursor` members as feed_count_of reads them.
struct FeedItemsPageLines {
  std::span<const FeedItemLine> items;
  std::optional<std::uint64_t> total;
  std::optional<std::uint64_t> next_cursor;
};

// The items action's text: the feed's line (or its id when the feed was not
// fetched), the page's counts and item lines, then the calls for the next
// page, marking read up to the newest sequence shown, and feedback.
std::string render_feed_items(const nlohmann::json* feed_reply, const nlohmann::json& items_reply,
                              const types::Uuid& feed_id, std::string_view view,
                              const types::Timestamp& now = types::Timestamp::now());
// The same text from the page's parts, however they were read.
std::string render_feed_items_page(const nlohmann::json* feed_reply, const FeedItemsPageLines& page,
                                   const types::Uuid& feed_id, std::string_view view,
                                   const types::Timestamp& now = types::Timestamp::now());

// One item with its excerpt, tags, reference and at most ten citations.
std::string render_feed_item(const nlohmann::json& reply,
                             const types::Timestamp& now = types::Timestamp::now());

// ---- Grounding ----

// The characters the grounding lines may take together; a first block that
// alone is longer is cut to it.
inline constexpr std::size_t kFeedGroundingBudgetChars = 1400;

// Up to five items, one "[FEED] {feed}: {title} — {summary}[ (why: …)]
// (feed(action=\"items\", feed_id=\"…\"))" block each, every block ending with
// a newline, stopping before the block that would bring the text to the
// budget.
std::string render_grounding_items(std::span<const types::JsonValue> items);

// The ground action's text: the count of items taken (at most five) and
// their grounding blocks, or where to look when nothing is ranked.
std::string render_ground(const nlohmann::json& reply, const types::Uuid& workspace_id);

}  // namespace qx::tools
