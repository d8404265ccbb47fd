// The texts of the feed tool's replies about feeds and items, and the
// grounding lines: defaults for anything missing or mistyped, ages in each
// unit band on a fixed clock, caps on lists and the grounding budget counted
// in characters, not bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mcp-tools/domains/feed/render.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// All ages in this file are measured against this instant, so no expected text depends on when the
// tests run.
const types::Timestamp kFrNow = types::Timestamp::parse_rfc3339("2026-06-01T00:00:00Z").value();
// Given in upper case and expected in lower case: the hints print the parsed id, not the text it
// came from.
const types::Uuid kFrFeed = types::Uuid::parse("0F0F0F0F-0F0F-40F0-80F0-0F0F0F0F0F0F").value();
constexpr std::string_view kFrFeedText = "0f0f0f0f-0f0f-40f0-80f0-0f0f0f0f0f0f";

// The instant `seconds` before the fixed now, as the service writes it.
std::string fr_seconds_ago(std::int64_t seconds) {
  // A negative argument gives a future instant: -86400 yields 2026-06-02T00:00:00Z. The result has
  // whole seconds; the cases with fractions spell out their text instead.
  return types::Timestamp{kFrNow.seconds - seconds, 0}.to_rfc3339();
}

// `times` counts copies of the unit, not bytes: five copies of a two-byte letter are ten bytes but
// five characters, a difference the budget tests rely on.
std::string fr_repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out.append(unit);
  return out;
}

TEST(FeedRenderReading, AgesFallInTheirUnitBands) {
  struct Case {
    // No value stands for a member that is absent, as opposed to an empty string; both must come
    // out as "unknown age".
    std::optional<std::string> at;
    std::string_view age;
  };
  // The values sit on both sides of each band edge. A month is 30 days (2592000 s) and a year 365
  // days (31536000 s), and counts are cut, not rounded. That is why one second short of a year
  // reads "12mo": 31535999 / 2592000 is about 12.17.
  const std::vector<Case> cases = {
      {fr_seconds_ago(0), "just now"},
      {fr_seconds_ago(59), "just now"},
      {fr_seconds_ago(60), "1m ago"},
      {fr_seconds_ago(3599), "59m ago"},
      {fr_seconds_ago(3600), "1h ago"},
      {fr_seconds_ago(86399), "23h ago"},
      {fr_seconds_ago(86400), "1d ago"},
      {fr_seconds_ago(2591999), "29d ago"},
      {fr_seconds_ago(2592000), "1mo ago"},
      {fr_seconds_ago(31535999), "12mo ago"},
      {fr_seconds_ago(31536000), "1y ago"},
      {fr_seconds_ago(3 * 31536000 + 5), "3y ago"},
      {fr_seconds_ago(-86400), "just now"},  // a future instant
      // Partial seconds are cut toward zero: 59.5 s is still under a minute.
      {"2026-05-31T23:59:00.500Z", "just now"},
      {"2026-05-31T23:58:59.500Z", "1m ago"},
      // The offset is honoured: 01:00 at +02:00 is 23:00 UTC the day before.
      {"2026-06-01T01:00:00+02:00", "1h ago"},
      {"2026-06-01T00:00:00", "unknown age"},  // no offset
      {"yesterday", "unknown age"},
      {"", "unknown age"},
      {std::nullopt, "unknown age"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(relative_age(c.at, kFrNow), c.age) << c.at.value_or("<none>");
  }
}

TEST(FeedRenderReading, MembersReadWithTheirDefaults) {
  // Parsed from text so that each number gets the type the JSON parser gives it: 1e3 becomes
  // floating point, and `over`, one past the largest signed 64-bit value, becomes unsigned.
  const json v = json::parse(R"({"pad": "  x \n", "blank": " \t ", "num": 5, "neg": -3,
      "frac": 12.5, "exp": 1e3, "text": "7", "max": 9223372036854775807,
      "over": 9223372036854775808, "t": true, "ts": "true"})");
  // Text is trimmed, and a blank or a number counts as missing. The last call passes an array
  // instead of an object, which must give the default and not throw.
  EXPECT_EQ(feed_text_field(v, "pad"), "x");
  EXPECT_EQ(feed_text_field(v, "blank", "dflt"), "dflt");
  EXPECT_EQ(feed_text_field(v, "num", "dflt"), "dflt");
  EXPECT_EQ(feed_text_field(v, "absent"), "");
  EXPECT_EQ(feed_text_field(json::array({"x"}), "pad", "dflt"), "dflt");

  // A value is taken when it is an integer that fits. 1e3 equals 1000 but is floating point, so it
  // reads as 0, and `over` also gives 0 instead of wrapping round to a negative number.
  const std::vector<std::pair<std::string_view, std::int64_t>> ints = {
      {"num", 5}, {"neg", -3},   {"frac", 0},
      {"exp", 0}, {"text", 0},   {"over", 0},
      {"t", 0},   {"absent", 0}, {"max", std::numeric_limits<std::int64_t>::max()}};
  for (const auto& [key, expected] : ints) EXPECT_EQ(feed_int_field(v, key), expected) << key;

  // The count reader covers the unsigned range, so `over` is kept here. It answers nullopt for a
  // negative or fractional value, which lets a caller tell "no count" from a real 0 and choose its
  // own fallback.
  EXPECT_EQ(feed_count_field(v, "num"), 5u);
  EXPECT_EQ(feed_count_field(v, "over"), 9223372036854775808ull);
  EXPECT_EQ(feed_count_field(v, "neg"), std::nullopt);
  EXPECT_EQ(feed_count_field(v, "frac"), std::nullopt);

  EXPECT_TRUE(feed_flag_field(v, "t"));
  EXPECT_FALSE(feed_flag_field(v, "ts"));
  EXPECT_FALSE(feed_flag_field(v, "num"));

  // `data` wins whatever it holds; anything else is its own reply.
  EXPECT_EQ(unwrap_data_envelope(json{{"data", nullptr}, {"name", "x"}}), json(nullptr));
  // The expected value needs its own parentheses, because the macro would otherwise split its
  // arguments at the comma inside the braces.
  EXPECT_EQ(unwrap_data_envelope(json{{"data", {{"a", 1}}}}), (json{{"a", 1}}));
  EXPECT_EQ(unwrap_data_envelope(json("data")), json("data"));
}

TEST(FeedRenderReading, OneLiningJoinsWordsAndCutsByCharacters) {
  struct Case {
    std::string text;
    std::size_t budget;
    std::string expected;
  };
  // The budget includes the ellipsis: "abcdef" with 5 keeps four letters and the mark. Words are
  // joined before the length is measured, so "a  b" is three characters, still too long for 2, and
  // the blank before the cut word goes too. The no-break space after "notes" separates words like
  // any other blank.
  const std::vector<Case> cases = {
      {"  Roadmap \n\t notes\u00a0 now ", 120, "Roadmap notes now"},
      {" \n ", 120, ""},
      {"abcde", 5, "abcde"},
      {"abcdef", 5, "abcd\u2026"},
      // Characters, not bytes: five two-byte letters fit a budget of five.
      {fr_repeat("\u00e9", 5), 5, fr_repeat("\u00e9", 5)},
      {fr_repeat("\u00e9", 6), 5, fr_repeat("\u00e9", 4) + "\u2026"},
      {"a  b", 2, "a\u2026"},
  };
  for (const Case& c : cases) EXPECT_EQ(feed_one_line(c.text, c.budget), c.expected) << c.text;
}

// The one-lining reads ASCII in place and decodes only other bytes; the
// words it joins and where it cuts must stay those of splitting on every
// White_Space code point, for wide blanks, bytes that are no UTF-8 (they
// belong to words) and characters straddling the cut.
TEST(FeedRenderReading, OneLiningMatchesSplittingOnWhiteSpace) {
  // A plain reference version: split, join with single spaces, then cut. It builds the whole
  // joined text first, which makes it easy to check by eye and independent of how the tested
  // function scans.
  const auto by_words = [](std::string_view text, std::size_t budget) {
    std::string joined;
    for (std::string_view word : types::split_white_space(text)) {
      if (!joined.empty()) joined += ' ';
      joined.append(word);
    }
    // This must come before the cut below, where `budget - 1` on an unsigned zero would wrap to a
    // huge number.
    if (budget == 0) return std::string();
    if (types::count_scalar_values(joined) <= budget) return joined;
    return types::take_first_chars(joined, budget - 1) + "\u2026";
  };
  // U+200B looks like a blank but lacks the White_Space property, so it belongs to a word, whereas
  // its neighbour U+200A separates. The fragment "\xe2\x80" is the first two bytes of U+2028,
  // U+200A and U+2026, cut short so that decoding fails.
  const std::vector<std::string> fragments = {
      "word", " ", "\t\v\f\r\n", "\u3000", "\u2028", "\u00a0", "\u0085", "\u200a", "\u200b",
      "\u00e9t\u00e9", "\U0001f600", "\xff", "\xe2\x80", "x", "\u2026"};
  for (std::size_t a = 0; a < fragments.size(); ++a) {
    for (std::size_t b = 0; b < fragments.size(); ++b) {
      for (std::size_t c = 0; c < fragments.size(); ++c) {
        // The first fragment stands at both ends, so a blank there tests leading and trailing
        // space in one text. The "ab" in the middle makes sure that there is a word to keep.
        const std::string text = fragments[a] + fragments[b] + "ab" + fragments[c] + fragments[a];
        // Small budgets make the cut fall inside or right beside the fragments; 200 exceeds the
        // longest text here, so that run compares the joining alone.
        for (std::size_t budget : {0, 1, 2, 3, 4, 6, 200}) {
          // 15 fragments in three places and seven budgets make 23625 comparisons, so the first
          // mismatch ends the test instead of flooding the log.
          ASSERT_EQ(feed_one_line(text, budget), by_words(text, budget))
              << "text bytes " << text.size() << ", budget " << budget;
        }
      }
    }
  }
}

TEST(FeedRenderReading, SummaryFallsBackToTheExcerpt) {
  EXPECT_EQ(item_summary_text(json{{"summary", "   "}, {"content_excerpt", "x"}}), "x");
  EXPECT_EQ(item_summary_text(json{{"summary", " s "}, {"content_excerpt", "x"}}), "s");
  EXPECT_EQ(item_summary_text(json{{"summary", 3}}), "(no summary)");
  // 150 words joined by single spaces are 299 characters. The expected text has 99 × 2 + 1 = 199
  // characters plus the ellipsis, which puts the summary's budget at 200.
  EXPECT_EQ(item_summary_text(json{{"summary", fr_repeat("w ", 150)}}),
            fr_repeat("w ", 99) + "w\u2026");
}

json fr_roadmap_feed() {
  // Each call parses a fresh object, so a test can change one member without affecting the others.
  // Status "active" matters: it is the value that the feed line leaves out.
  return json::parse(R"({"name": "  Roadmap   notes ", "access": "shared",
      "follow": {"following": true}, "audience": "agents", "status": "active",
      "unread_count": 3, "item_count": 40, "id": "F"})");
}

TEST(FeedRenderFeeds, FeedLineMetaAndDefaults) {
  const std::string tail = " \u2014 3 unread / 40 item(s) \u00b7 feed_id=F";
  json paused = fr_roadmap_feed();
  paused["status"] = "paused";
  json capital = fr_roadmap_feed();
  capital["status"] = "Active";
  json not_following = fr_roadmap_feed();
  not_following["follow"]["following"] = "true";
  json long_name = fr_roadmap_feed();
  long_name["name"] = fr_repeat("n", 130);

  // The status is shown unless it is exactly "active", so "Active" appears. Following must be the
  // JSON value true inside `follow`. The name has a budget of 120: 130 letters become 119 and an
  // ellipsis. A missing audience drops its part, whereas missing access reads "owner". A
  // fractional count becomes 0, but -2 is printed as sent.
  const std::vector<std::pair<json, std::string>> cases = {
      {fr_roadmap_feed(), "[FEED] Roadmap notes (feed, shared, following, audience=agents)" + tail},
      {paused, "[FEED] Roadmap notes (feed, shared, following, audience=agents, paused)" + tail},
      {capital, "[FEED] Roadmap notes (feed, shared, following, audience=agents, Active)" + tail},
      {not_following, "[FEED] Roadmap notes (feed, shared, audience=agents)" + tail},
      {long_name, "[FEED] " + fr_repeat("n", 119) +
                      "\u2026 (feed, shared, following, audience=agents)" + tail},
      {json{{"data", fr_roadmap_feed()}},
       "[FEED] Roadmap notes (feed, shared, following, audience=agents)" + tail},
      {json::array(),
       "[FEED] Untitled feed (feed, owner) \u2014 0 unread / 0 item(s) \u00b7 feed_id=?"},
      {json{{"kind", "topic"}, {"unread_count", 1.5}, {"item_count", -2}},
       "[FEED] Untitled feed (topic, owner) \u2014 0 unread / -2 item(s) \u00b7 feed_id=?"},
  };
  for (const auto& [feed, expected] : cases)
    EXPECT_EQ(render_feed_line(feed), expected) << feed.dump();
}

TEST(FeedRenderFeeds, ListCapsAtTwentyFiveAndShowsTheNextPage) {
  json feeds = json::array();
  for (int i = 0; i < 30; ++i)
    feeds.push_back({{"name", "F" + std::to_string(i)}, {"id", std::to_string(i)}});
  // The page holds 30 feeds, the reply claims 52 in total and the cursor is 25. Three different
  // numbers make it visible which one ends up in which line.
  const std::string text = render_feed_list(
      json{{"data", {{"items", feeds}, {"total", 52}, {"next_cursor", 25}}}}, "all");
  const auto lines = types::text_lines(text);
  // The header, 25 feeds, the More line and the Read one line. The header's first number is the
  // count of feeds listed, not the 30 received.
  ASSERT_EQ(lines.size(), 28u);
  EXPECT_EQ(lines[0], "[FEED] 25 of 52 feed(s) visible (include=all).");
  EXPECT_EQ(lines[1], render_feed_line(feeds[0]));
  EXPECT_EQ(lines[25], render_feed_line(feeds[24]));
  EXPECT_EQ(lines[26], "More: feed(action=\"list\", cursor=25)");
  EXPECT_EQ(lines[27], "Read one: feed(action=\"items\", feed_id=\"<feed_id>\", view=\"unread\")");

  // A total that is no count falls back to the page's length; no cursor, no More line.
  EXPECT_EQ(render_feed_list(
                json{{"items", json::array({{{"id", "a"}}})}, {"total", -1}, {"next_cursor", "2"}},
                "mine"),
            "[FEED] 1 of 1 feed(s) visible (include=mine).\n" +
                render_feed_line(json{{"id", "a"}}) +
                "\nRead one: feed(action=\"items\", feed_id=\"<feed_id>\", view=\"unread\")");
}

TEST(FeedRenderFeeds, EmptyListPointsAtEnsure) {
  // An empty array, a string in place of the array and a reply that is no object must all be
  // treated as an empty list.
  for (const json& reply :
       {json{{"items", json::array()}, {"total", 4}}, json{{"items", "x"}}, json(7)}) {
    const std::string text = render_feed_list(reply, "all");
    // The comparison starts at the first newline because the header differs between these replies:
    // the first one has a total of 4.
    EXPECT_EQ(
        text.substr(text.find('\n')),
        "\nNo feeds yet \u2014 feed(action=\"ensure\") creates the canonical feed for this scope.")
        << reply.dump();
    EXPECT_EQ(text.find("Read one"), std::string::npos);
  }
  // The total comes from the reply even when the page is empty, so "0 of 4" can appear above the
  // hint to create a feed.
  const std::string empty = render_feed_list(json{{"items", json::array()}, {"total", 4}}, "all");
  EXPECT_EQ(empty.substr(0, empty.find('\n')), "[FEED] 0 of 4 feed(s) visible (include=all).");
}

TEST(FeedRenderFeeds, DetailUnderItsHeadline) {
  json feed = fr_roadmap_feed();
  feed["description"] = " Weekly\n\nroadmap ";
  feed["revision"] = 4;
  feed["latest_sequence"] = 31;
  // The read position belongs to the caller's follow state and sits inside `follow`, while the
  // revision and latest sequence sit on the feed itself.
  feed["follow"]["last_read_sequence"] = 29;
  EXPECT_EQ(render_feed_detail(json{{"data", feed}}, "Feed updated."),
            "[FEED] Feed updated.\n" + render_feed_line(feed) +
                "\nWeekly roadmap\nrevision=4 latest_sequence=31 last_read_sequence=29"
                "\nNext: feed(action=\"items\", feed_id=\"F\")");
  // With `follow` holding a number, the nested read must fall back to 0. The description line is
  // left out when there is none, and so is the Next line, since there is no id to put in the call.
  EXPECT_EQ(render_feed_detail(json{{"follow", 3}, {"revision", "4"}}, "Feed."),
            "[FEED] Feed.\n[FEED] Untitled feed (feed, owner) \u2014 0 unread / 0 item(s) \u00b7 "
            "feed_id=?\nrevision=0 latest_sequence=0 last_read_sequence=0");
}

TEST(FeedRenderItems, ItemLinesWithAgesAndMarks) {
  // `id` wins over `item_id`, which serves when `id` is missing. With neither usable the whole id
  // part is dropped, not shown as "?". The reason, the kind and the unread mark likewise appear
  // just when they are given, and "true" as a string does not mark an item unread. 90 minutes are
  // cut to 1h.
  const std::vector<std::pair<json, std::string>> cases = {
      {json{{"title", " Deploy "},
            {"summary", "Went out"},
            {"why_it_matters", "  blocks\nrelease "},
            {"occurred_at", fr_seconds_ago(90 * 60)},
            {"id", "i1"},
            {"item_id", "ignored"},
            {"item_kind", "post"},
            {"unread", true}},
       "[FEED] Deploy \u2014 Went out (why: blocks release) [1h ago] \u00b7 item_id=i1 #post "
       "\u00b7 unread"},
      {json{{"occurred_at", fr_seconds_ago(-86400)}, {"item_id", "i2"}, {"unread", "true"}},
       "[FEED] Untitled \u2014 (no summary) [just now] \u00b7 item_id=i2"},
      {json{{"content_excerpt", "x"}, {"occurred_at", "  "}, {"id", " "}},
       "[FEED] Untitled \u2014 x [unknown age]"},
      {json("not an item"), "[FEED] Untitled \u2014 (no summary) [unknown age]"},
  };
  for (const auto& [item, expected] : cases) EXPECT_EQ(render_item_line(item, kFrNow), expected);
}

TEST(FeedRenderItems, PageWithHintsFromTheSequences) {
  // The highest usable sequence is 9. The fractional 12.5 and the value past the signed range are
  // larger but must be skipped, or the Mark read hint would name a position that is no valid
  // sequence. The 9 stands between other items, so taking the first or last would fail too.
  const json items = json::array({{{"id", "a"}, {"sequence", 7}},
                                  {{"id", "b"}},
                                  {{"id", "c"}, {"sequence", 12.5}},
                                  {{"id", "d"}, {"sequence", 9}},
                                  {{"id", "e"}, {"sequence", 9223372036854775808ull}},
                                  json(3)});
  // The latest sequence of 30 is a decoy: as the items supply a sequence of their own, the hint
  // must stop at 9 and not mark newer posts as read.
  const json feed = {{"data", {{"name", "Ops"}, {"id", "F"}, {"latest_sequence", 30}}}};
  const std::string text = render_feed_items(
      &feed, json{{"data", {{"items", items}, {"total", 40}, {"next_cursor", 6}}}}, kFrFeed,
      "unread", kFrNow);
  // The feed and item lines come from their own renderers, whose wording other tests fix. What is
  // checked here is their order, the count line and the hints.
  std::string expected = render_feed_line(feed) + "\n[FEED] view=unread: 6 of 40 item(s).";
  for (const json& item : items) expected += "\n" + render_item_line(item, kFrNow);
  // The hints use the id passed by the caller, not the "F" found in the feed's reply.
  const std::string id(kFrFeedText);
  expected += "\nMore: feed(action=\"items\", feed_id=\"" + id + "\", view=\"unread\", cursor=6)";
  expected += "\nMark read: feed(action=\"read\", feed_id=\"" + id + "\", last_read_sequence=9)";
  expected +=
      "\nFeedback: feed(action=\"feedback\", feed_id=\"" + id +
      "\", item_id=\"<item_id>\", feedback_type=\"positive|dismiss|not_relevant|hard_ignore\")";
  EXPECT_EQ(text, expected);
}

TEST(FeedRenderItems, MarkReadFallsBackToTheFeedsLatestSequence) {
  // One item has no sequence and the other has it as text, so neither counts.
  const json items = {{"items", json::array({{{"id", "a"}}, {{"id", "b"}, {"sequence", "4"}}})}};
  const std::string mark = "\nMark read: feed(action=\"read\", feed_id=\"" +
                           std::string(kFrFeedText) + "\", last_read_sequence=";
  // With no usable sequence among the items, the feed's own value of 30 takes over in the Mark
  // read hint.
  const json feed = {{"latest_sequence", 30}};
  EXPECT_NE(render_feed_items(&feed, items, kFrFeed, "latest", kFrNow).find(mark + "30)"),
            std::string::npos);

  // Neither the items nor a feed give one: no Mark read line, Feedback stays.
  for (const json* feed_reply : {static_cast<const json*>(nullptr), &items}) {
    // The feed reply may be a null pointer, for a feed that was not fetched, or an object without
    // `latest_sequence`; here the item page itself plays that second part.
    const std::string text = render_feed_items(feed_reply, items, kFrFeed, "latest", kFrNow);
    EXPECT_EQ(text.find("Mark read"), std::string::npos);
    EXPECT_NE(text.find("\nFeedback: feed(action=\"feedback\""), std::string::npos);
  }
  // Without a feed reply there is no feed line to print, so the first line falls back to the id
  // the caller asked for.
  const std::string unfetched = render_feed_items(nullptr, items, kFrFeed, "latest", kFrNow);
  EXPECT_EQ(unfetched.substr(0, unfetched.find('\n')),
            "[FEED] feed_id=" + std::string(kFrFeedText));
}

TEST(FeedRenderItems, EmptyPageSuggestsCuration) {
  const json feed = {{"latest_sequence", 30}};
  // The reply has a cursor and the feed has a latest sequence, yet no More, Mark read or Feedback
  // line may follow: an empty page ends with the suggestion. The "..." in it is literal text, not
  // the feed's id.
  EXPECT_EQ(
      render_feed_items(&feed, json{{"items", json::array()}, {"total", 3}, {"next_cursor", 1}},
                        kFrFeed, "top", kFrNow),
      render_feed_line(feed) +
          "\n[FEED] view=top: 0 of 3 item(s).\nNothing here yet. Try view=\"latest\" or "
          "feed(action=\"curate\", feed_id=\"...\") to refresh curation.");
}

TEST(FeedRenderItems, ItemDetailWithTagsReferenceAndCitations) {
  json citations = json::array(
      {{{"source_kind", "commit"}, {"title", " Fix\nparser "}, {"safe_reference", "abc123"}},
       "not a citation"});
  // Brings the list to 12 citations: the commit, the plain string and c2 to c11.
  for (int i = 2; i < 12; ++i) citations.push_back({{"title", "c" + std::to_string(i)}});
  // The excerpt appears twice in the result: as the summary on the item line, because there is no
  // `summary`, and again as the body below it. Among the tags the number 3 is dropped, but the
  // empty string is kept, hence "api, , db".
  const json item = {{"title", "T"},
                     {"content_excerpt", " long\n\n excerpt "},
                     {"occurred_at", fr_seconds_ago(2 * 86400)},
                     {"tags", json::array({"api", 3, "", "db"})},
                     {"safe_reference", "doc://1"},
                     {"citations", citations}};
  std::string expected =
      "[FEED] T \u2014 long excerpt [2d ago]\nlong excerpt\ntags: api, , db\nref: doc://1\n12 "
      "citation(s):\n  - commit: Fix parser (abc123)\n  - source: untitled";
  // Ten citations are listed, the two above and c2 to c9, under a heading that still counts all
  // 12. The plain string takes a place too, as "source: untitled".
  for (int i = 2; i < 10; ++i) expected += "\n  - source: c" + std::to_string(i);
  EXPECT_EQ(render_feed_item(json{{"data", {{"item", item}}}}, kFrNow), expected);

  // Without an `item` member the reply is the item; no tags, no citations.
  EXPECT_EQ(
      render_feed_item(
          json{{"title", "U"}, {"tags", json::array({1})}, {"citations", json::array()}}, kFrNow),
      "[FEED] U \u2014 (no summary) [unknown age]");
}

// An item whose grounding block is exactly `chars` characters long, padded
// through the feed id (the one part that is not one-lined) with `fill`.
json fr_grounding_item(std::size_t chars, std::string_view fill = "a") {
  json item = {{"feed_name", "F"}, {"title", "T"}, {"summary", "S"}, {"feed_id", "x"}};
  // Renders the block once to measure it and takes off 2, for the one-letter id and the closing
  // newline. The fixed part comes to 50 characters, so a block of 500 gets 450 of padding. `chars`
  // therefore does not include the newline.
  const std::size_t without_id =
      types::count_scalar_values(render_grounding_items(std::vector<types::JsonValue>{item})) - 2;
  // The subtraction below is unsigned and would wrap for a size that is too small, asking for an
  // enormous string. `ADD_FAILURE` is used because a fatal assertion cannot return from a function
  // that has a result.
  if (chars < without_id) {
    ADD_FAILURE() << "a grounding block takes at least " << without_id << " characters";
    return item;
  }
  // `fill` must be a single character, of any byte length, for the count to come out right.
  item["feed_id"] = fr_repeat(fill, chars - without_id);
  return item;
}

std::vector<types::JsonValue> fr_boxed(const std::vector<json>& items) {
  // The renderer takes boxed values, so each plain JSON item is converted, in the same order.
  return {items.begin(), items.end()};
}

TEST(FeedRenderGrounding, BlockShapeAndDefaults) {
  // Each block ends with a newline, the last one included. An item that is just a number still
  // gets a block, with "feed", "Untitled" and "?" as its defaults.
  EXPECT_EQ(render_grounding_items(fr_boxed({json{{"feed_name", " Release\nfeed "},
                                                  {"title", "2.0"},
                                                  {"summary", "Shipped"},
                                                  {"why_it_matters", "API change"},
                                                  {"feed_id", "f1"}},
                                             json(1)})),
            "[FEED] Release feed: 2.0 \u2014 Shipped (why: API change) (feed(action=\"items\", "
            "feed_id=\"f1\"))\n"
            "[FEED] feed: Untitled \u2014 (no summary) (feed(action=\"items\", feed_id=\"?\"))\n");
  EXPECT_EQ(render_grounding_items({}), "");
}

TEST(FeedRenderGrounding, BudgetStopsBeforeTheBlockThatReachesIt) {
  struct Case {
    std::string name;
    std::vector<json> items;
    std::size_t blocks;
  };
  // A new block is added while the text so far, newlines included, plus the block without its own
  // newline stays below 1400. A first block of exactly 1400 is still kept whole, but leaves no
  // room for another. In the "five at most" case the text is just 505 characters, so there the
  // limit of five items stops the list.
  const std::vector<Case> cases = {
      // 501 + 501 = 1002, and a third would bring it to 1502.
      {"four of 500", std::vector<json>(4, fr_grounding_item(500)), 2},
      // 700 + 1 + 698 = 1399 still fits; 1400 does not.
      {"just under", {fr_grounding_item(700), fr_grounding_item(698)}, 2},
      {"just at", {fr_grounding_item(700), fr_grounding_item(699)}, 1},
      // Counted in characters: 3 × 451 is 1353 characters but over 2700 bytes.
      {"multibyte", std::vector<json>(3, fr_grounding_item(450, "\u00e9")), 3},
      {"five at most", std::vector<json>(7, fr_grounding_item(100)), 5},
      {"exactly the budget first", {fr_grounding_item(1400), fr_grounding_item(80)}, 1},
  };
  for (const Case& c : cases) {
    const std::string text = render_grounding_items(fr_boxed(c.items));
    std::size_t expected_chars = 0;
    std::string expected;
    for (std::size_t i = 0; i < c.blocks; ++i) {
      // Rendering an item alone gives its uncut block, since none of these exceeds 1400
      // characters; joining the first `blocks` of them gives the expected text.
      const std::string one = render_grounding_items(fr_boxed({c.items[i]}));
      expected += one;
      expected_chars += types::count_scalar_values(one);
    }
    EXPECT_EQ(text, expected) << c.name;
    EXPECT_EQ(types::count_scalar_values(text), expected_chars) << c.name;
  }
  // The loop compares the renderer with its own output, so this fixed number guards against both
  // sides being wrong in the same way.
  EXPECT_EQ(types::count_scalar_values(
                render_grounding_items(fr_boxed(std::vector<json>(4, fr_grounding_item(500))))),
            1002u);
}

TEST(FeedRenderGrounding, OversizedFirstBlockIsCutAndEndsTheList) {
  for (const std::string_view fill : {"a", "\u00e9"}) {
    const json big = fr_grounding_item(2000, fill);
    // The second item is small, but the cut first block has used up the budget, so the result must
    // equal that of the big item alone.
    const std::string text = render_grounding_items(fr_boxed({big, fr_grounding_item(80)}));
    const std::string whole = render_grounding_items(fr_boxed({big}));  // cut the same way
    EXPECT_EQ(text, whole);
    // 1400 characters, the ellipsis among them, and the newline. The same total for both fills
    // shows that the cut counts characters.
    EXPECT_EQ(types::count_scalar_values(text), 1401u) << fill;
    // The ellipsis takes three bytes and the newline one. The closing quote and brackets of the
    // call are lost in the cut.
    EXPECT_EQ(text.substr(text.size() - 4), "\u2026\n");
    EXPECT_TRUE(text.starts_with("[FEED] F: T \u2014 S (feed(action=\"items\", feed_id=\""))
        << text;
  }
}

TEST(FeedRenderGrounding, GroundReplyCountsWhatItTook) {
  const types::Uuid workspace = types::Uuid::parse("AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA").value();
  EXPECT_EQ(render_ground(json{{"data", {{"items", json::array()}}}}, workspace),
            "[FEED] No feed items ranked for workspace aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa yet. "
            "feed(action=\"list\") shows what is curated here.");
  // A reply that is no object is answered like an empty list, not with an error.
  EXPECT_TRUE(render_ground(json("x"), workspace)
                  .starts_with("[FEED] No feed items ranked for workspace "));

  // Two more than the limit of five items, so the header must say 5 and not 7.
  std::vector<json> seven;
  for (int i = 0; i < 7; ++i)
    seven.push_back({{"title", "t" + std::to_string(i)}, {"feed_id", "f"}});
  const std::string text = render_ground(json{{"items", seven}}, workspace);
  std::string blocks =
      render_grounding_items(fr_boxed(std::vector<json>(seven.begin(), seven.begin() + 5)));
  // The block text ends with a newline, but the ground reply does not, so the last one is removed
  // before comparing.
  blocks.pop_back();
  EXPECT_EQ(text, "[FEED] 5 grounding item(s):\n" + blocks);
  // Titles count from zero, so "t5" is the sixth item and the first to be left out.
  EXPECT_EQ(text.find("t5"), std::string::npos);

  // The count is of items taken, even when the budget leaves some out.
  const std::string cut =
      render_ground(json{{"items", std::vector<json>(3, fr_grounding_item(600))}}, workspace);
  // Two blocks of 600 need 601 + 600 = 1201 characters and fit; a third would bring 1202 + 600 =
  // 1802. The reply therefore has a header and two blocks, three lines, although the header says 3
  // items.
  EXPECT_TRUE(cut.starts_with("[FEED] 3 grounding item(s):\n")) << cut;
  EXPECT_EQ(types::text_lines(cut).size(), 3u);
  EXPECT_NE(cut.back(), '\n');
}

}  // namespace
}  // namespace qx::tools
