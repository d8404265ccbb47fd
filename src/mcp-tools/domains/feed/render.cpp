/*
 * Turns the feed service's JSON replies into the short text an agent reads, often with the next
 * call to make spelled out. Replies are read leniently: an envelope is taken off first, and a
 * missing, blank or wrongly typed member becomes a fallback word, a zero or an omitted part
 * instead of an error. Items pages arrive either as a parsed tree or as lines already read from
 * the body, and both end in render_feed_items_page, so their text is the same. Item lines hold
 * views, so the JSON or body behind them must outlive the rendering. Free text such as names,
 * titles and summaries passes through one routine that joins its words and cuts it to a character
 * budget.
 */
#include "mcp-tools/domains/feed/render.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// Caps on what is printed, not on what is counted: the list and citation headings still show
// larger totals.
constexpr std::size_t kFeedListCap = 25;
constexpr std::size_t kFeedCitationCap = 10;
constexpr std::size_t kFeedGroundingItemCap = 5;

// The integer when it fits the signed 64-bit range; unsigned values above
// the maximum and numbers with a fraction or exponent do not.
std::optional<std::int64_t> feed_render_int_of(const json& value) {
  // The unsigned test has to come first, because the library's is_number_integer is also true for
  // unsigned values. Without it 9223372036854775808 would be read as signed and turn negative.
  if (value.is_number_unsigned()) {
    const auto raw = value.get<std::uint64_t>();
    if (raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(raw);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

// A member of the object held under `outer`, or none.
const json* feed_render_nested(const json& value, std::string_view outer, std::string_view inner) {
  const json* holder = types::json_member(value, outer);
  return holder == nullptr ? nullptr : types::json_member(*holder, inner);
}

// The member's trimmed text, empty when it is missing, not a string or
// blank; a view into the reply, so a line is built without copying it first.
std::string_view feed_render_text_view(const json& value, std::string_view key) {
  // Blank text comes back empty just like a missing member, so callers need only one emptiness
  // test to choose a fallback.
  const std::string* text = types::json_string_member(value, key);
  return text == nullptr ? std::string_view() : types::trim_white_space(*text);
}

// Space and the bytes from tab to carriage return. Other control bytes are not blanks and are
// copied through.
bool feed_render_ascii_blank(unsigned char c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

// Appends the words of `text` joined by single blanks, cut to `budget`
// characters as feed_one_line says. One pass over the bytes: ASCII is
// judged in place and only other bytes are decoded, which is what an item
// page of a hundred summaries spends most of its rendering on.
// ASCII text without control blanks, runs of spaces or spaces at either
// end is its own one-lined form, as most titles and summaries are.
// Judged without an early exit, so that the loop runs in vector lanes: the
// texts it sees are short, and nearly all of them pass.
bool feed_render_already_one_line(std::string_view text) {
  // This must come before front() and back(), which are undefined on an empty view.
  if (text.empty()) return true;
  if (text.front() == ' ' || text.back() == ' ') return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  unsigned bad = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Any byte from 0x80 up fails the test, since it may belong to a Unicode space; tabs and line
    // breaks fail as control bytes. Such texts take the slower loop.
    bad |= static_cast<unsigned>(bytes[i] >= 0x80) | static_cast<unsigned>(bytes[i] < ' ');
  }
  for (std::size_t i = 1; i < text.size(); ++i) {
    bad |= static_cast<unsigned>(bytes[i] == ' ') & static_cast<unsigned>(bytes[i - 1] == ' ');
  }
  return bad == 0;
}

// Only what is appended from `start` on is measured and cut; text already in `out` is left as it
// was. For example "  a \n b " becomes "a b".
void feed_render_append_one_line(std::string& out, std::string_view text, std::size_t budget) {
  // Besides appending nothing, this keeps `budget - 1` below from wrapping around.
  if (budget == 0) return;
  const std::size_t start = out.size();
  bool gap = false;
  std::size_t i = 0;
  // Moving `i` to the end skips the word loop but not the length check after it, which a one-line
  // text still has to pass.
  if (feed_render_already_one_line(text)) {
    out.append(text);
    i = text.size();
  }
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The defaults also serve a byte that does not decode: it counts as one non-blank byte and is
    // copied as it is, so the loop still moves forward.
    std::size_t length = 1;
    bool blank = false;
    if (c < 0x80) {
      blank = feed_render_ascii_blank(c);
    } else {
      const types::Utf8Char ch = types::decode_utf8_at(text, i);
      if (ch.length != 0) {
        length = ch.length;
        blank = types::is_unicode_white_space(ch.code_point);
      }
    }
    if (blank) {
      // A blank is only remembered, and only once something has been written. Leading blanks thus
      // leave nothing, a run gives one space, and a trailing blank is never written.
      gap = out.size() != start;
      i += length;
      continue;
    }
    if (gap) {
      out.push_back(' ');
      gap = false;
    }
    // The rest of a run of plain ASCII goes in at once.
    std::size_t end = i + length;
    while (end < text.size()) {
      const auto d = static_cast<unsigned char>(text[end]);
      if (d >= 0x80 || feed_render_ascii_blank(d)) break;
      ++end;
    }
    out.append(text.substr(i, end - i));
    i = end;
  }
  // A character takes at least one byte, so a short enough text needs no count.
  const std::string_view joined = std::string_view(out).substr(start);
  // The byte length is tried first because it is cheap and never smaller than the number of
  // characters.
  if (joined.size() <= budget || types::count_scalar_values(joined) <= budget) return;
  std::size_t cut = 0;
  for (std::size_t taken = 0; cut < joined.size(); ++cut) {
    if ((static_cast<unsigned char>(joined[cut]) & 0xC0) == 0x80) continue;
    if (taken == budget - 1) break;
    ++taken;
  }
  out.resize(start + cut);
  out.append("\u2026");
}

// The summary wins, then the excerpt, then a placeholder; a blank summary counts as missing.
// feed_render_append_item_line makes the same choice from its own fields, so the two must change
// together.
void feed_render_append_summary(std::string& out, const json& item) {
  std::string_view summary = feed_render_text_view(item, "summary");
  if (summary.empty()) summary = feed_render_text_view(item, "content_excerpt");
  if (summary.empty()) summary = "(no summary)";
  feed_render_append_one_line(out, summary, 200);
}

std::string feed_render_call_items(std::string_view feed_id) {
  std::string out("feed(action=\"items\", feed_id=\"");
  out.append(feed_id).append("\")");
  return out;
}

// One ranked item as one line: feed name, title, summary, an optional reason and the call that
// opens its feed. Each free text has its own budget, so no single long field can fill the block.
std::string feed_render_grounding_block(const json& item) {
  std::string block("[FEED] ");
  block.append(feed_one_line(feed_text_field(item, "feed_name", "feed"), 60))
      .append(": ")
      .append(feed_one_line(feed_text_field(item, "title", "Untitled"), 120))
      .append(" \u2014 ")
      .append(item_summary_text(item));
  if (const std::string why = feed_text_field(item, "why_it_matters"); !why.empty()) {
    block.append(" (why: ").append(feed_one_line(why, 120)).append(")");
  }
  block.append(" (")
      .append(feed_render_call_items(feed_text_field(item, "feed_id", "?")))
      .append(")");
  return block;
}

// Blocks are taken in the order given and stop at the first that does not fit; a shorter one after
// it is not tried. Lengths are characters, not bytes, each with its newline.
std::string feed_render_grounding_of(std::span<const json* const> items) {
  std::string out;
  std::size_t out_chars = 0;
  for (const json* item : items.first(std::min(items.size(), kFeedGroundingItemCap))) {
    const std::string block = feed_render_grounding_block(*item);
    const std::size_t block_chars = types::count_scalar_values(block);
    if (out_chars > 0) {
      // `>=` leaves room for the newline: were the budget 1000 with 600 used, a block of 399 would
      // fit and end at exactly 1000, while one of 400 would not.
      if (out_chars + block_chars >= kFeedGroundingBudgetChars) break;
    } else if (block_chars > kFeedGroundingBudgetChars) {
      // An oversized first block is cut to the budget instead of being dropped; its newline comes
      // on top.
      out.append(feed_one_line(block, kFeedGroundingBudgetChars)).append("\n");
      break;
    }
    out.append(block).append("\n");
    out_chars += block_chars + 1;
  }
  return out;
}

}  // namespace

// Returns a reference into `reply`, which must therefore outlive it. Unwrapping an already bare
// object returns that object, which lets render_feed_detail hand its bare feed to
// render_feed_line, provided the feed has no `data` member of its own.
const json& unwrap_data_envelope(const json& reply) {
  const json* data = types::json_member(reply, "data");
  return data == nullptr ? reply : *data;
}

// The result is a copy, so it may outlive `value`. The fallback stands in for blank text as well
// as for a missing member.
std::string feed_text_field(const json& value, std::string_view key, std::string_view fallback) {
  const std::string_view text = feed_render_text_view(value, key);
  return std::string(text.empty() ? fallback : text);
}

// Zero covers a missing member, a wrong type and a value out of range alike. Code that must tell
// "none" from zero uses feed_int_of or feed_render_int_of instead.
std::int64_t feed_int_field(const json& value, std::string_view key) {
  const json* member = types::json_member(value, key);
  return member == nullptr ? 0 : feed_render_int_of(*member).value_or(0);
}

std::optional<std::uint64_t> feed_count_field(const json& value, std::string_view key) {
  const json* member = types::json_member(value, key);
  return member == nullptr ? std::nullopt : feed_count_of(*member);
}

// Gives the page reader the same integer rule as the parsed road, so `sequence` reads alike on
// both.
std::optional<std::int64_t> feed_int_of(const json& value) { return feed_render_int_of(value); }

// Keeps the whole unsigned range, unlike feed_int_of. Negative numbers and fractions are no count:
// -1 gives none, and so does 2.5.
std::optional<std::uint64_t> feed_count_of(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto signed_value = value.get<std::int64_t>();
    if (signed_value >= 0) return static_cast<std::uint64_t>(signed_value);
  }
  return std::nullopt;
}

// Only a JSON true counts; the string "true" or the number 1 reads as false. The type test also
// keeps get<bool>() from throwing.
bool feed_flag_field(const json& value, std::string_view key) {
  const json* member = types::json_member(value, key);
  return member != nullptr && member->is_boolean() && member->get<bool>();
}

std::string feed_one_line(std::string_view text, std::size_t budget) {
  std::string out;
  feed_render_append_one_line(out, text, budget);
  return out;
}

std::string item_summary_text(const json& item) {
  std::string out;
  feed_render_append_summary(out, item);
  return out;
}

namespace {

// Rounds down to the largest unit that fits: 90000 seconds is at least 86400, and 90000 / 86400
// gives "1d ago", while 3599 seconds gives "59m ago". A timestamp that does not parse gives
// "unknown age".
std::string feed_render_age_of(std::string_view timestamp, const types::Timestamp& now) {
  const auto at = types::Timestamp::parse_rfc3339(timestamp);
  if (!at) return "unknown age";
  const std::int64_t s = types::whole_seconds_between(*at, now);
  struct AgeBand {
    std::int64_t unit;
    std::string_view suffix;
  };
  // Largest unit first; a month is 30 days and a year 365.
  constexpr AgeBand kFeedAgeBands[] = {
      {31536000, "y ago"}, {2592000, "mo ago"}, {86400, "d ago"}, {3600, "h ago"}, {60, "m ago"}};
  // The first match wins, so the bands must stay in descending order; with minutes first, two days
  // would read "2880m ago". Anything below 60, negative values included, falls through to "just
  // now".
  for (const AgeBand& band : kFeedAgeBands) {
    if (s >= band.unit) return std::to_string(s / band.unit).append(band.suffix);
  }
  return "just now";
}

}  // namespace

std::string relative_age(const std::optional<std::string>& timestamp, const types::Timestamp& now) {
  if (!timestamp) return "unknown age";
  return feed_render_age_of(*timestamp, now);
}

std::string render_feed_line(const json& feed) {
  const json& f = unwrap_data_envelope(feed);
  std::string meta = feed_text_field(f, "kind", "feed");
  meta.append(", ").append(feed_text_field(f, "access", "owner"));
  if (const json* following = feed_render_nested(f, "follow", "following");
      following != nullptr && following->is_boolean() && following->get<bool>()) {
    meta.append(", following");
  }
  if (const std::string audience = feed_text_field(f, "audience"); !audience.empty()) {
    meta.append(", audience=").append(audience);
  }
  // An active feed is the ordinary case and goes unmentioned; any other status is shown.
  if (const std::string status = feed_text_field(f, "status");
      !status.empty() && status != "active") {
    meta.append(", ").append(status);
  }
  std::string out("[FEED] ");
  out.append(feed_one_line(feed_text_field(f, "name", "Untitled feed"), 120))
      .append(" (")
      .append(meta)
      .append(") \u2014 ")
      .append(std::to_string(feed_int_field(f, "unread_count")))
      .append(" unread / ")
      .append(std::to_string(feed_int_field(f, "item_count")))
      .append(" item(s) \u00b7 feed_id=")
      .append(feed_text_field(f, "id", "?"));
  return out;
}

std::string render_feed_list(const json& reply, std::string_view include) {
  const json& v = unwrap_data_envelope(reply);
  const json* feeds = types::json_member(v, "items");
  // Anything but an array counts as zero feeds, and the early return below then keeps the loop
  // from dereferencing `feeds`.
  const std::size_t count = feeds != nullptr && feeds->is_array() ? feeds->size() : 0;
  // The service's total is preferred and the reply's own length stands in for it. With 40 feeds in
  // the reply and a total of 90, the headline says "25 of 90".
  const std::uint64_t total = feed_count_field(v, "total").value_or(count);

  std::string out("[FEED] ");
  out.append(std::to_string(std::min(count, kFeedListCap)))
      .append(" of ")
      .append(std::to_string(total))
      .append(" feed(s) visible (include=")
      .append(include)
      .append(").");
  if (count == 0) {
    out.append(
        "\nNo feeds yet \u2014 feed(action=\"ensure\") creates the canonical feed for this scope.");
    return out;
  }
  for (std::size_t i = 0; i < std::min(count, kFeedListCap); ++i) {
    out.append("\n").append(render_feed_line((*feeds)[i]));
  }
  if (const auto cursor = feed_count_field(v, "next_cursor")) {
    out.append("\nMore: feed(action=\"list\", cursor=").append(std::to_string(*cursor)).append(")");
  }
  out.append("\nRead one: feed(action=\"items\", feed_id=\"<feed_id>\", view=\"unread\")");
  return out;
}

std::string render_feed_detail(const json& reply, std::string_view headline) {
  const json& f = unwrap_data_envelope(reply);
  std::string out("[FEED] ");
  out.append(headline).append("\n").append(render_feed_line(f));
  if (const std::string description = feed_text_field(f, "description"); !description.empty()) {
    out.append("\n").append(feed_one_line(description, 200));
  }
  // Lives inside the `follow` object; a feed without one shows 0.
  const json* last_read = feed_render_nested(f, "follow", "last_read_sequence");
  out.append("\nrevision=")
      .append(std::to_string(feed_int_field(f, "revision")))
      .append(" latest_sequence=")
      .append(std::to_string(feed_int_field(f, "latest_sequence")))
      .append(" last_read_sequence=")
      .append(
          std::to_string(last_read == nullptr ? 0 : feed_render_int_of(*last_read).value_or(0)));
  // Without an id there is no call to suggest, so the line is left out, although the feed line
  // above it still prints "?".
  if (const std::string id = feed_text_field(f, "id"); !id.empty()) {
    out.append("\nNext: ").append(feed_render_call_items(id));
  }
  return out;
}

namespace {

// A missing timestamp and a blank one both give "unknown age".
std::string feed_render_item_age(std::string_view occurred_at, const types::Timestamp& now) {
  return occurred_at.empty() ? std::string("unknown age") : feed_render_age_of(occurred_at, now);
}

void feed_render_append_item_line(std::string& out, const FeedItemLine& item,
                                  std::string_view age) {
  out.append("[FEED] ");
  const std::string_view title = item.title.empty() ? std::string_view("Untitled") : item.title;
  feed_render_append_one_line(out, title, 120);
  out.append(" \u2014 ");
  std::string_view summary = item.summary.empty() ? item.content_excerpt : item.summary;
  if (summary.empty()) summary = "(no summary)";
  feed_render_append_one_line(out, summary, 200);
  if (!item.why_it_matters.empty()) {
    out.append(" (why: ");
    feed_render_append_one_line(out, item.why_it_matters, 120);
    out.append(")");
  }
  out.append(" [").append(age).append("]");
  if (!item.is_object) return;
  // `id` wins over `item_id`; with neither, the item gets no id part.
  const std::string_view id = item.id.empty() ? item.item_id : item.id;
  if (!id.empty()) out.append(" \u00b7 item_id=").append(id);
  if (!item.item_kind.empty()) out.append(" #").append(item.item_kind);
  if (item.unread) out.append(" \u00b7 unread");
}

}  // namespace

// The texts are views into `item`, which must stay alive and unchanged while the line is used. The
// page reader fills the same fields straight from the body, so a field added here has to be read
// there too.
FeedItemLine feed_item_line_of(const json& item) {
  FeedItemLine line;
  line.is_object = item.is_object();
  if (!line.is_object) return line;
  line.title = feed_render_text_view(item, "title");
  line.summary = feed_render_text_view(item, "summary");
  line.content_excerpt = feed_render_text_view(item, "content_excerpt");
  line.why_it_matters = feed_render_text_view(item, "why_it_matters");
  line.occurred_at = feed_render_text_view(item, "occurred_at");
  line.id = feed_render_text_view(item, "id");
  line.item_id = feed_render_text_view(item, "item_id");
  line.item_kind = feed_render_text_view(item, "item_kind");
  line.unread = feed_flag_field(item, "unread");
  // A missing or non-integer sequence stays unset, not zero, so it cannot pass for a read
  // position.
  if (const json* sequence = types::json_member(item, "sequence")) {
    line.sequence = feed_render_int_of(*sequence);
  }
  return line;
}

std::string render_item_line(const json& item, const types::Timestamp& now) {
  const FeedItemLine line = feed_item_line_of(item);
  std::string out;
  feed_render_append_item_line(out, line, feed_render_item_age(line.occurred_at, now));
  return out;
}

// The road for a parsed reply: it only gathers lines and counts and leaves the wording to
// render_feed_items_page. The views stay valid because the text is finished before this returns.
std::string render_feed_items(const json* feed_reply, const json& items_reply,
                              const types::Uuid& feed_id, std::string_view view,
                              const types::Timestamp& now) {
  const json& v = unwrap_data_envelope(items_reply);
  std::vector<FeedItemLine> lines;
  if (const json* items = types::json_member(v, "items"); items != nullptr && items->is_array()) {
    lines.reserve(items->size());
    for (const json& item : *items) lines.push_back(feed_item_line_of(item));
  }
  return render_feed_items_page(
      feed_reply,
      FeedItemsPageLines{lines, feed_count_field(v, "total"), feed_count_field(v, "next_cursor")},
      feed_id, view, now);
}

std::string render_feed_items_page(const json* feed_reply, const FeedItemsPageLines& page,
                                   const types::Uuid& feed_id, std::string_view view,
                                   const types::Timestamp& now) {
  const std::size_t count = page.items.size();
  const std::uint64_t total = page.total.value_or(count);
  const std::string id = feed_id.to_string();

  std::string out;
  // A null feed_reply means the feed's record could not be fetched; the page is then headed by the
  // id alone.
  if (feed_reply != nullptr) {
    out = render_feed_line(*feed_reply);
  } else {
    out.append("[FEED] feed_id=").append(id);
  }
  out.append("\n[FEED] view=")
      .append(view)
      .append(": ")
      .append(std::to_string(count))
      .append(" of ")
      .append(std::to_string(total))
      .append(" item(s).");
  // An empty page ends here, without cursor, read marker or feedback hints.
  if (count == 0) {
    out.append(
        "\nNothing here yet. Try view=\"latest\" or feed(action=\"curate\", feed_id=\"...\") to "
        "refresh curation.");
    return out;
  }
  // An item's line takes a couple of hundred bytes.
  out.reserve(out.size() + count * 224 + 512);
  std::optional<std::int64_t> newest;
  // Items of one page mostly share a few instants; each distinct one is
  // measured once in a row.
  std::string_view aged_at;
  std::string age;
  // Needed for a first item without a timestamp: its empty text equals the initial `aged_at`, and
  // without the flag it would print "[]" instead of "[unknown age]".
  bool aged = false;
  for (const FeedItemLine& item : page.items) {
    if (!aged || item.occurred_at != aged_at) {
      age = feed_render_item_age(item.occurred_at, now);
      aged_at = item.occurred_at;
      aged = true;
    }
    out.push_back('\n');
    feed_render_append_item_line(out, item, age);
    // Takes the highest sequence, not the last, since the order of items is not relied on: 41, 44,
    // 43 gives 44.
    if (item.sequence && (!newest || *item.sequence > *newest)) newest = item.sequence;
  }
  if (const auto cursor = page.next_cursor) {
    out.append("\nMore: feed(action=\"items\", feed_id=\"")
        .append(id)
        .append("\", view=\"")
        .append(view)
        .append("\", cursor=")
        .append(std::to_string(*cursor))
        .append(")");
  }
  // The feed's own latest_sequence is used only when no item carried a sequence. If that is no
  // integer either, the mark-read hint is left out.
  if (!newest && feed_reply != nullptr) {
    if (const json* latest =
            types::json_member(unwrap_data_envelope(*feed_reply), "latest_sequence")) {
      newest = feed_render_int_of(*latest);
    }
  }
  if (newest) {
    out.append("\nMark read: feed(action=\"read\", feed_id=\"")
        .append(id)
        .append("\", last_read_sequence=")
        .append(std::to_string(*newest))
        .append(")");
  }
  out.append("\nFeedback: feed(action=\"feedback\", feed_id=\"")
      .append(id)
      .append(
          "\", item_id=\"<item_id>\", "
          "feedback_type=\"positive|dismiss|not_relevant|hard_ignore\")");
  return out;
}

// The item may sit under `item` or be the unwrapped reply itself; both shapes render the same way.
std::string render_feed_item(const json& reply, const types::Timestamp& now) {
  const json& v = unwrap_data_envelope(reply);
  const json* nested = types::json_member(v, "item");
  const json& item = nested == nullptr ? v : *nested;

  std::string out = render_item_line(item, now);
  // Printed with a larger budget than the summary, and also when the line above already fell back
  // to this excerpt.
  if (const std::string excerpt = feed_text_field(item, "content_excerpt"); !excerpt.empty()) {
    out.append("\n").append(feed_one_line(excerpt, 600));
  }
  if (const json* tags = types::json_member(item, "tags"); tags != nullptr && tags->is_array()) {
    std::string joined;
    std::size_t tag_count = 0;
    for (const json& tag : *tags) {
      // Skipped before counting, so a tag that is no string leaves no stray comma; get_ref would
      // throw on it.
      if (!tag.is_string()) continue;
      if (tag_count++ > 0) joined.append(", ");
      joined.append(tag.get_ref<const std::string&>());
    }
    // Tests the count, not the joined text, so a single empty tag still gives a tags line.
    if (tag_count > 0) out.append("\ntags: ").append(joined);
  }
  if (const std::string reference = feed_text_field(item, "safe_reference"); !reference.empty()) {
    out.append("\nref: ").append(reference);
  }
  if (const json* citations = types::json_member(item, "citations");
      citations != nullptr && citations->is_array() && !citations->empty()) {
    // The heading counts all citations while at most ten are listed: with 14 it says 14 and shows
    // the first ten.
    out.append("\n").append(std::to_string(citations->size())).append(" citation(s):");
    for (std::size_t i = 0; i < std::min(citations->size(), kFeedCitationCap); ++i) {
      const json& citation = (*citations)[i];
      out.append("\n  - ")
          .append(feed_text_field(citation, "source_kind", "source"))
          .append(": ")
          .append(feed_one_line(feed_text_field(citation, "title", "untitled"), 120));
      if (const std::string reference = feed_text_field(citation, "safe_reference");
          !reference.empty()) {
        out.append(" (").append(reference).append(")");
      }
    }
  }
  return out;
}

// Collects pointers, not copies, so the items must live until the text is built. An empty span
// gives an empty string; otherwise the text ends in a newline, which render_ground trims from its
// own.
std::string render_grounding_items(std::span<const types::JsonValue> items) {
  std::vector<const json*> taken;
  taken.reserve(std::min(items.size(), kFeedGroundingItemCap));
  // span::first is undefined for a count above the size, hence the minimum.
  for (const types::JsonValue& item : items.first(std::min(items.size(), kFeedGroundingItemCap))) {
    taken.push_back(&item.get());
  }
  return feed_render_grounding_of(taken);
}

std::string render_ground(const json& reply, const types::Uuid& workspace_id) {
  const json& v = unwrap_data_envelope(reply);
  std::vector<const json*> taken;
  if (const json* items = types::json_member(v, "items"); items != nullptr && items->is_array()) {
    for (std::size_t i = 0; i < std::min(items->size(), kFeedGroundingItemCap); ++i) {
      taken.push_back(&(*items)[i]);
    }
  }
  // With nothing ranked the text names the workspace and points to the list action, so the agent
  // does not get a bare heading.
  if (taken.empty()) {
    std::string out("[FEED] No feed items ranked for workspace ");
    out.append(workspace_id.to_string())
        .append(" yet. feed(action=\"list\") shows what is curated here.");
    return out;
  }
  std::string out("[FEED] ");
  out.append(std::to_string(taken.size()))
      .append(" grounding item(s):\n")
      .append(feed_render_grounding_of(taken));
  // Drops the newline after the last block. The trimmed size is worked out before the resize, so
  // its view into `out` is no longer needed when the string changes.
  out.resize(types::trim_white_space_end(out).size());
  return out;
}

}  // namespace qx::tools
