/*
 * Checks how search prose is shortened so that the whole serialized reply, meaning text,
 * structured part and transport envelope together, stays within a byte budget. The helpers build a
 * real reply and measure it, and that size is the reference for both SearchReplySizer and
 * fit_search_prose_to_budget. Several budgets are derived from such a measurement, which places
 * those cases exactly on a boundary or a known distance below it. expect_longest_fitting_cut then
 * shows that a cut is maximal by adding one more character and requiring an overflow.
 */
#include "mcp-tools/domains/search/budget/prose_fit.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/wire_result.hpp"
#include "mcp-types/json/json_writer.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

std::shared_ptr<const json> prose_id(json id) {
  return std::make_shared<const json>(std::move(id));
}

types::ToolResult prose_reply(std::string text, const json& structured, bool on) {
  return tool_result_from_text_and_json(std::move(text), structured, on);
}

std::uint64_t prose_reply_bytes(const std::string& text, const json& structured, bool on,
                                const WireContext& context) {
  return tool_result_wire_bytes(prose_reply(text, structured, on), context);
}

const json kSmallStructured = {{"results", json::array({{{"id", "a"}}})}, {"total", 1}};

TEST(BudgetProse, WireBytesIsTheLargerOfEnvelopeAndOwnForm) {
  const auto reply = prose_reply("some text", kSmallStructured, true);
  const std::uint64_t own = types::json::dump(types::tool_result_to_value(reply)).size();
  const WireContext none;
  const WireContext stdio = wire_context_for_stdio(prose_id(7), "Search Codebase", std::nullopt);
  const std::uint64_t envelope = render_wire_envelope(reply, stdio)->size();
  // Without this gap the next check could not tell which of the two sizes was returned.
  ASSERT_GT(envelope, own);
  EXPECT_EQ(tool_result_wire_bytes(reply, stdio), envelope);
  // Without a transport the body alone goes out, and "is_error" is one
  // byte longer than "isError".
  EXPECT_EQ(tool_result_wire_bytes(reply, none), own);
  EXPECT_EQ(own, render_wire_envelope(reply, none)->size() + 1);

  // A lone 0xff is not valid UTF-8, so no envelope can be written for this text and the size
  // becomes a sentinel instead of a number that might pass as fitting.
  const auto unwritable = prose_reply("bad \xff byte", kSmallStructured, true);
  EXPECT_EQ(tool_result_wire_bytes(unwritable, stdio), kUnmeasurableBytes);
}

TEST(BudgetProse, SizerAgreesWithBuildingTheReply) {
  const std::vector<WireContext> contexts = {
      WireContext{},
      wire_context_for_stdio(prose_id("req-1"), "Search Codebase", std::nullopt),
      wire_context_for_http_jsonrpc(prose_id(3), std::nullopt, std::nullopt),
      wire_context_for_http_rest("Search Codebase", std::nullopt),
  };
  const std::vector<std::string> texts = {
      "", "plain", "quote \" and \\ and \n\t\x01", "caf\xC3\xA9 \xF0\x9F\x98\x80", "bad \xc3",
  };
  const std::vector<json> values = {kSmallStructured, json::array({1, 2}), json(nullptr), 5};
  for (const auto& context : contexts) {
    for (const bool on : {true, false}) {
      for (const auto& v : values) {
        // One sizer serves all five texts, so measuring one text must leave nothing behind that
        // changes the count for the next. It is given a pointer to v, which stays in place for the
        // whole inner loop.
        const SearchReplySizer sizer(&v, on, context);
        for (const auto& t : texts) {
          EXPECT_EQ(sizer.bytes(t), prose_reply_bytes(t, v, on, context)) << t << v.dump();
        }
      }
    }
  }
}

TEST(BudgetProse, WholeProseThatFitsIsKept) {
  const std::string prose = "line one\nline two [SEARCH_CACHED]\n";
  // The budget equals the reply's measured size, so this pins the limit as inclusive: a reply of
  // exactly that many bytes comes back uncut and without a note.
  const std::uint64_t exact = prose_reply_bytes(prose, kSmallStructured, true, WireContext{});
  EXPECT_EQ(fit_search_prose_to_budget(prose, kSmallStructured, exact, true, WireContext{}),
            prose);
}

// The result is a prefix cut at a character boundary plus the notes, its
// reply fits, and the next longer prefix would not have.
void expect_longest_fitting_cut(const std::string& prose, const std::string& got,
                                std::uint64_t budget, const WireContext& context) {
  ASSERT_FALSE(got.empty());
  EXPECT_LE(prose_reply_bytes(got, kSmallStructured, true, context), budget);
  // The suffixes come off in the reverse of the order they were added: the cached line is last,
  // the cut note sits before it, and what remains must be a plain prefix of the prose.
  std::string kept = got;
  const bool cached_line = kept.ends_with(kSearchCachedLine);
  if (cached_line) kept.resize(kept.size() - kSearchCachedLine.size());
  ASSERT_TRUE(kept.ends_with(kProseCutNote)) << got;
  kept.resize(kept.size() - kProseCutNote.size());
  ASSERT_TRUE(prose.starts_with(kept));
  EXPECT_TRUE(types::valid_utf8(kept));
  // One more character.
  const auto next = types::decode_utf8_at(prose, kept.size());
  std::string longer = prose.substr(0, kept.size() + next.length);
  // If the extra character completes the prose, nothing has been cut and no note is due, so the
  // comparison is then against the whole text.
  if (longer.size() < prose.size()) longer += kProseCutNote;
  // The cached line is due only while the marker lies beyond the cut. When the extra character
  // completes the marker inside the prefix, the line is left off.
  if (cached_line && longer.find(kSearchCachedMarker) == std::string::npos) {
    longer += kSearchCachedLine;
  }
  EXPECT_GT(prose_reply_bytes(longer, kSmallStructured, true, context), budget);
}

TEST(BudgetProse, CutsAtCharacterBoundariesOnly) {
  const WireContext context = wire_context_for_stdio(prose_id(1), std::nullopt, std::nullopt);
  std::string prose;
  // One group is 2 + 3 + 4 + 1 = 10 bytes, so the prose has 4000 bytes and most offsets fall
  // inside a character. The quote also takes more bytes in JSON than in the text, so raw length
  // does not predict reply size.
  for (int i = 0; i < 400; ++i) prose += "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"";  // é € 😀 "
  const std::uint64_t whole = prose_reply_bytes(prose, kSmallStructured, true, context);
  // Even a budget one byte short forces the note in, so the text has to give up the note's length
  // as well as the missing byte.
  for (const std::uint64_t less : {1, 5, 1000, 2500}) {
    const std::string got =
        fit_search_prose_to_budget(prose, kSmallStructured, whole - less, true, context);
    expect_longest_fitting_cut(prose, got, whole - less, context);
  }
}

TEST(BudgetProse, CachedMarkerIsRestoredWhenCutAway) {
  const WireContext context;
  const std::string head(2000, 'h');
  const std::string tail(2000, 't');
  const std::string late = head + "[SEARCH_CACHED]" + tail;
  const std::string early = "[SEARCH_CACHED]" + head + tail;
  // The budget holds exactly the 2000 bytes of head with no note. Making room for the note moves
  // the cut inside head, so the marker at offset 2000 in `late` is lost, while the marker at
  // offset 0 in `early` survives.
  const std::uint64_t budget = prose_reply_bytes(head, kSmallStructured, true, context);

  const std::string cut_late = fit_search_prose_to_budget(late, kSmallStructured, budget, true, context);
  EXPECT_TRUE(cut_late.ends_with(std::string(kProseCutNote) + std::string(kSearchCachedLine)));
  expect_longest_fitting_cut(late, cut_late, budget, context);

  const std::string cut_early =
      fit_search_prose_to_budget(early, kSmallStructured, budget, true, context);
  EXPECT_TRUE(cut_early.ends_with(kProseCutNote));
  EXPECT_TRUE(cut_early.starts_with("[SEARCH_CACHED]"));
  expect_longest_fitting_cut(early, cut_early, budget, context);
}

TEST(BudgetProse, NothingFitsGivesEmptyText) {
  // The blob alone has 5000 bytes against a budget of 3000, so no prefix can help and the result
  // is empty, without even a cut note.
  const json big = {{"blob", std::string(5000, 'b')}};
  EXPECT_EQ(fit_search_prose_to_budget("short prose", big, 3000, true, WireContext{}), "");
  // Invalid bytes make the rest unwritable, so the cut stops before them.
  const WireContext stdio = wire_context_for_stdio(prose_id(1), std::nullopt, std::nullopt);
  // The bad byte sits at offset 100 and the budget of 100000 is far from reached, so here the cut
  // is decided by what can be written and not by size.
  const std::string prose = std::string(100, 'a') + "\xff" + std::string(100, 'b');
  const std::string got = fit_search_prose_to_budget(prose, kSmallStructured, 100000, true, stdio);
  EXPECT_EQ(got, std::string(100, 'a') + std::string(kProseCutNote));
}

TEST(BudgetProse, SwitchOffCountsOnlyProseAndEnvelope) {
  const json big = {{"blob", std::string(5000, 'b')}};
  const std::string prose(3000, 'x');
  const WireContext context;
  const std::uint64_t bare = prose_reply_bytes(prose, big, false, context);
  // The text has 3000 bytes, which leaves under 200 for everything around it. The 5000-byte blob
  // therefore cannot have been counted, and the same budget with the switch on has no room for any
  // prose.
  EXPECT_LT(bare, 3200u);
  EXPECT_EQ(fit_search_prose_to_budget(prose, big, bare, false, context), prose);
  EXPECT_EQ(fit_search_prose_to_budget(prose, big, bare, true, context), "");
}

}  // namespace
}  // namespace qx::tools
