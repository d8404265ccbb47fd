/*
 * Checks the code that makes a context reply fit a token budget counted on the rendered wire
 * envelope, not on the bare text. Measuring comes first: the estimates must agree with envelopes
 * that are really rendered for several transports. The text is then split into ranked blocks, and
 * fitting drops whole blocks from the lowest rank up and shortens what remains if that is not
 * enough. Rank 3 blocks are shortened but not dropped. estimate_context_wire_tokens takes no
 * transport argument, so a WireScope has to be alive around the estimates.
 */
#include "mcp-tools/domains/context/context_budget.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/wire_result.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

std::shared_ptr<const json> id_of(json id) { return std::make_shared<const json>(std::move(id)); }

// The transports a context reply can be measured for.
std::vector<std::pair<std::string, WireContext>> budget_contexts() {
  // The same stdio transport with structured content switched on explicitly, so that setting is
  // measured as well.
  auto stdio_structured = wire_context_for_stdio(id_of("req-1"), "Context", "C");
  stdio_structured.include_structured = true;
  return {
      {"http", wire_context_for_http_jsonrpc(id_of(7), "Context", std::nullopt)},
      {"http-no-id", wire_context_for_http_jsonrpc(nullptr, std::nullopt, std::nullopt)},
      {"rest", wire_context_for_http_rest("Context \"quoted\"", "\xE2\x8C\xAC")},
      {"stdio", wire_context_for_stdio(id_of(nullptr), "Context", "C")},
      {"stdio-structured", stdio_structured},
      {"none", WireContext{}},
  };
}

// Builds the reply and renders it in full, giving a byte length to hold the estimates against. A
// null pointer leaves structured content out, which differs from passing a JSON null. A failed
// rendering gives 0.
std::size_t real_length(std::string_view text, const json* structured, const WireContext& c) {
  types::ToolResult r;
  r.content.push_back(types::ContentItem::text(std::string(text)));
  if (structured != nullptr) r.structured_content = types::JsonValue(*structured);
  const auto rendered = render_wire_envelope(r, c);
  return rendered ? rendered->size() : 0;
}

TEST(ContextWireMeasurer, AgreesWithTheRenderedEnvelope) {
  const std::vector<std::string> texts = {
      "",
      "plain pack text\n",
      "quote \" backslash \\ controls \b\f\n\r\t \x01\x1f del \x7f",
      "\u00e9\u20ac\U0001F600 \u2028 mixed",
      std::string(3000, 'x') + "\n[CRIT] tail",
      "not UTF-8 \xFF here",
  };
  // nullopt means no structured content at all, while json(nullptr) is content whose value is
  // null; the two must be measured differently where the envelope carries it.
  const std::vector<std::optional<json>> structured = {
      std::nullopt,
      json(nullptr),
      json::array({1, 2.5}),
      json("scalar \u00e9"),
      json::object(),
      json{{"a", 1}, {"b", {{"nested", {true, false, nullptr}}}}, {"\u00e9", "x"}},
      // Numbers whose shortest forms differ between writers.
      json{{"f", {0.1, 5e-05, 1e15, 1e16, 1e300, -0.0, 1.0, 3.2e-07}},
           {"i", {-7, 18446744073709551615ULL}}},
      json{{"bad", "\xC3"}},
  };
  for (const auto& [name, context] : budget_contexts()) {
    // The measurer is handed its context, whereas the free estimate function picks it up from the
    // scope. Both have to name the same context for the comparison to mean anything, and the scope
    // ends with each pass before the next one opens.
    ContextWireMeasurer measurer(context);
    WireScope scope(context);
    for (const auto& text : texts) {
      for (const auto& s : structured) {
        const json* sp = s ? &*s : nullptr;
        const std::uint64_t want = estimate_context_wire_tokens(text, sp);
        EXPECT_EQ(measurer.tokens(text, sp), want) << name << " " << text << " " << sp;
        // An unmeasurable reply has no byte length to compare; agreement on the sentinel itself
        // was checked just above.
        if (want == kUnmeasurableTokens) continue;
        const std::size_t bytes = real_length(text, sp, context);
        // A token stands for four bytes, rounded up: 8 bytes give 11 / 4 = 2, and 9 bytes give 12
        // / 4 = 3.
        EXPECT_EQ(want, (bytes + 3) / 4);
        // The outer optional says whether there is structured content, and the inner one is what
        // structured_length returns for it. Text and structured lengths are computed separately,
        // and reply_length must still add up to the exact size of the envelope.
        std::optional<std::optional<std::size_t>> slen;
        if (s) slen = ContextWireMeasurer::structured_length(*s);
        EXPECT_EQ(measurer.reply_length(ContextWireMeasurer::text_length(text), slen), bytes)
            << name << " " << text;
      }
    }
  }
  // Invalid UTF-8 anywhere makes the reply unmeasurable.
  WireScope scope(budget_contexts()[0].second);
  EXPECT_EQ(estimate_context_wire_tokens("\xFF", nullptr), kUnmeasurableTokens);
  const json bad = {{"k", "\xFF"}};
  EXPECT_EQ(estimate_context_wire_tokens("ok", &bad), kUnmeasurableTokens);
}

TEST(ContextTextBudget, ClassifiesLines) {
  struct Case {
    std::string_view line;
    bool opens;
    int rank;
  };
  // Lower ranks are dropped first. A line opens a block when it holds both brackets, in either
  // order, or a known tag even if its closing bracket is missing. That is why "[SKILLS" opens a
  // block and "[no closing bracket" does not.
  const Case cases[] = {
      {"[SEARCH] results", true, 0},
      {"as the [search] tool said earlier", true, 0},  // any case, anywhere in the line
      {"[SEARCH] and [CRIT] together", true, 3},      // rank-3 texts are searched first
      {"ACTION REQUIRED] do this", true, 3},
      {"[action required] soon", true, 3},
      {"[ACTION_REQUIRED]", true, 3},
      {"<system-reminder>[CRIT]", true, 3},
      {"\u00fcber [grounding] hits", true, 3},
      {"[Matched_Skills (2)]", true, 2},
      {"[SKILLS", true, 2},
      {"[Team notes", true, 1},
      {"[VCS repos]", true, 1},
      {"[WIRE_BUDGET] notice", true, 0},
      {"[warm_cache] hit", true, 0},
      {"[DIAGRAM mermaid", true, 0},
      {"[unknown tag]", true, 1},
      {"close ] then open [", true, 1},
      {"[no closing bracket", false, 1},
      {"plain line\n", false, 1},
      {"", false, 1},
  };
  for (const auto& c : cases) {
    const auto got = classify_context_line(c.line);
    EXPECT_EQ(got.opens_block, c.opens) << c.line;
    // The rank matters only for a line that opens a block, so the 1 in the other rows is not
    // checked.
    if (c.opens) {
      EXPECT_EQ(got.rank, c.rank) << c.line;
    }
  }
}

TEST(ContextTextBudget, GroupsLinesIntoBlocks) {
  const std::string text =
      "intro line\n"
      "second intro\n"
      "</system-reminder>\n"
      "[CTX] context\n"
      "detail\n"
      "  <system-reminder>  \n"
      "plain inside\n"
      "[LESSONS_WARNING] careful\n"
      "<system-reminder>\n"
      "</system-reminder>\n"
      "[SEARCH] hit\n"
      "<system-reminder>\n"
      "only plain\n"
      "</system-reminder>\n"
      "[search] in lower case\n"
      "<system-reminder>\n"
      "never closed [HIGH]";
  const auto blocks = split_context_blocks(text);
  struct Want {
    std::string text;
    int rank;
  };
  // A reminder is one block from its opening tag to the first closing tag, whatever tags or
  // further openers lie between. Its rank comes from the lines inside: [LESSONS_WARNING] raises
  // the first one to 3, while plain lines leave the second at 1. The last reminder has no closing
  // tag and runs to the end of the text.
  const std::vector<Want> want = {
      {"intro line\nsecond intro\n", 1},
      {"[CTX] context\ndetail\n", 1},
      {"  <system-reminder>  \nplain inside\n[LESSONS_WARNING] careful\n<system-reminder>\n"
       "</system-reminder>\n",
       3},
      {"[SEARCH] hit\n", 0},
      {"<system-reminder>\nonly plain\n</system-reminder>\n", 1},
      {"[search] in lower case\n", 0},
      {"<system-reminder>\nnever closed [HIGH]", 3},
  };
  // Asserted because the loop indexes `blocks` by the expected count.
  ASSERT_EQ(blocks.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(blocks[i].text, want[i].text) << i;
    EXPECT_EQ(blocks[i].rank, want[i].rank) << i;
    // seq is the block's place in the source.
    EXPECT_EQ(blocks[i].seq, i);
  }
  // Only the stray closer is gone.
  std::string expected = text;
  // The closing tag has 18 characters and its newline makes 19. Searching for it together with
  // [CTX] picks out the stray one, not a closer that belongs to a reminder.
  expected.erase(expected.find("</system-reminder>\n[CTX]"), 19);
  EXPECT_EQ(render_context_blocks(blocks), expected);
  EXPECT_EQ(render_context_blocks({}), "");
  EXPECT_TRUE(split_context_blocks("").empty());
}

TEST(ContextTextBudget, TruncatesBehindTheMarker) {
  const std::string marker(kTruncatedMarker);
  const std::string open = "<system-reminder>";
  const std::string close = "</system-reminder>";
  // 60 characters but 61 bytes, because the first character takes two bytes; a limit counted in
  // bytes would cut this text in the "fits" case.
  const std::string long_text = "\u00e9" + std::string(59, 'a');  // 60 characters
  const std::string wrapped = open + "\n" + std::string(80, 'b') + "\n" + close;
  const std::string closer_first = close + std::string(40, 'c');
  struct Case {
    std::string name;
    std::string text;
    std::uint64_t n;
    std::string want;
  };
  // The marker is 12 characters, so a limit of 20 keeps 8 characters of text. Closing a reminder
  // again takes 31: marker, newline and the 18-character closer. At 40 that would leave 9, too few
  // for the 17-character opening tag, so the tag is removed instead: the first 28 characters lose
  // those 17, leaving a newline and ten letters before the marker. At 50 there are 19 left, enough
  // for the tag and two more characters.
  const std::vector<Case> cases = {
      {"fits", long_text, 60, long_text},
      {"zero", long_text, 0, ""},
      {"twelve: no marker", long_text, 12, "\u00e9" + std::string(11, 'a')},
      {"thirteen: one character and the marker", long_text, 13, "\u00e9" + marker},
      {"balanced", long_text, 20, "\u00e9" + std::string(7, 'a') + marker},
      {"unbalanced closer removed", closer_first, 40, std::string(10, 'c') + marker},
      {"open tag beyond N - 31: removed", wrapped, 40, "\n" + std::string(10, 'b') + marker},
      {"N of 31: open tag removed", wrapped, 31, "\nb" + marker},
      {"open reminder closed again", wrapped, 50, open + "\nb" + marker + "\n" + close},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(truncate_context_text(c.text, c.n), c.want) << c.name;
  }
  // Closed again: exactly N characters, ending with the marker and the closer.
  for (std::uint64_t n = 48; n < 117; ++n) {
    const std::string got = truncate_context_text(wrapped, n);
    EXPECT_EQ(types::count_scalar_values(got), n);
    EXPECT_TRUE(got.starts_with(open)) << n;
    EXPECT_TRUE(got.ends_with(marker + "\n" + close)) << n;
  }
}

// Budgets are taken from the estimates of the texts a fit should end with,
// measured with structured content that travels alongside.
class ContextTextFit : public ::testing::Test {
 protected:
  std::uint64_t tokens(std::string_view text) const {
    return estimate_context_wire_tokens(text, &structured);
  }
  TextBudgetOutcome fit(std::string_view text, std::uint64_t budget) const {
    return fit_context_text_to_wire_budget(text, &structured, budget);
  }

  // A member, so the transport stays set for the whole test body, including the estimates made
  // through tokens() and fit().
  WireScope scope{wire_context_for_http_jsonrpc(id_of(3), "Context", std::nullopt)};
  // These 400 letters alone take about 100 tokens, so a fit that forgot the structured content
  // would keep far too much text.
  const json structured = {{"items", std::string(400, 's')}};
};

TEST_F(ContextTextFit, FitsFromTheStartOrEmpty) {
  const std::string text = "[CTX] a\n</system-reminder>\nb\n";
  // The first budget is just enough for the text with its stray closing tag, the second is far
  // more than enough. The stray tag goes in both cases, without being counted as a dropped block
  // or a truncation.
  for (const std::uint64_t budget : {tokens(text), kUnmeasurableTokens - 1}) {
    const auto out = fit(text, budget);
    EXPECT_EQ(out.text, "[CTX] a\nb\n");
    EXPECT_EQ(out.dropped_text_blocks, 0u);
    EXPECT_FALSE(out.truncated_text);
  }
  const auto empty_fits = fit("", tokens(""));
  EXPECT_EQ(empty_fits.text, "");
  EXPECT_FALSE(empty_fits.truncated_text);
  // One token less than an empty reply needs. Nothing can be dropped or shortened, so
  // truncated_text is what tells the caller that the budget was missed.
  const auto empty_over = fit("", tokens("") - 1);
  EXPECT_EQ(empty_over.text, "");
  EXPECT_EQ(empty_over.dropped_text_blocks, 0u);
  EXPECT_TRUE(empty_over.truncated_text);
}

TEST_F(ContextTextFit, DropsWholeBlocksByRankThenLength) {
  // The same length as `c`, so the two tie on rank and length and their position has to decide.
  const std::string a = "[SEARCH] aaaa\n";
  const std::string big = "[CTX] " + std::string(200, 'm') + "\n";
  const std::string c = "[SEARCH] bbbb\n";
  const std::string keep = "[CRIT] keep\n";
  const std::string skills = "[SKILLS] s\n";
  const std::string notice = "[WIRE_BUDGET] note\nuntagged a\nuntagged b\n";
  const std::string untagged = "just words\nmore words\n";
  struct Case {
    std::string name;
    std::string text;
    std::string kept;
    std::uint64_t dropped;
  };
  const std::vector<Case> cases = {
      {"equal rank-0 lengths: the later goes", a + big + c + keep, a + big + keep, 1},
      {"rank 0 before a larger rank 1", a + big + c + keep, big + keep, 2},
      {"then rank 1", a + big + c + keep, keep, 3},
      {"rank 1 before rank 2", skills + big + keep, skills + keep, 1},
      {"rank 2 last", skills + big + keep, keep, 2},
      {"notice block runs to the next tag", notice + keep, keep, 1},
      {"untagged text goes whole", untagged, "", 1},
  };
  for (const auto& t : cases) {
    // Without the structured content the whole text would have fitted.
    ASSERT_LE(estimate_context_wire_tokens(t.text, nullptr), tokens(t.kept)) << t.name;
    // The budget is exactly what the expected text needs. Each block dropped in the table is
    // longer than 10 bytes, so rounding to four-byte tokens cannot hide one that was wrongly kept.
    const auto out = fit(t.text, tokens(t.kept));
    EXPECT_EQ(out.text, t.kept) << t.name;
    EXPECT_EQ(out.dropped_text_blocks, t.dropped) << t.name;
    EXPECT_FALSE(out.truncated_text) << t.name;
  }
}

TEST_F(ContextTextFit, ShortensSeveralKeptBlocksToOneCap) {
  const std::string crit = "[CRIT] " + std::string(300, 'x') + "\n";
  const std::string high = "[HIGH] " + std::string(300, 'y') + "\n";
  const std::string text = crit + "[CTX] dropped\n" + high;
  // Leaves room for about 120 characters of each 308-character block. The rank 1 block between
  // them is dropped first, and since both remaining blocks are rank 3, shortening is the only way
  // left.
  const std::uint64_t budget = tokens(crit.substr(0, 120) + high.substr(0, 120));
  const auto out = fit(text, budget);
  EXPECT_TRUE(out.truncated_text);
  EXPECT_EQ(out.dropped_text_blocks, 1u);
  EXPECT_LE(tokens(out.text), budget);
  const std::string marker(kTruncatedMarker);
  const std::size_t first_end = out.text.find(marker);
  ASSERT_NE(first_end, std::string::npos);
  // The cap is not reported, so it is read back from the output: the first block ends with its
  // marker, and its length up to there is the cap. Cutting both source blocks to that cap must
  // reproduce the whole output.
  const std::string first = out.text.substr(0, first_end + marker.size());
  const std::uint64_t cap = types::count_scalar_values(first);
  EXPECT_EQ(out.text, truncate_context_text(crit, cap) + truncate_context_text(high, cap));
  // The largest cap that fits.
  EXPECT_GT(tokens(truncate_context_text(crit, cap + 1) + truncate_context_text(high, cap + 1)),
            budget);
}

TEST_F(ContextTextFit, CutsTheWholeTextWhenOneKeptBlockRemains) {
  const std::string text = "[CRIT] " + std::string(500, 'z') + "\n[SEARCH] gone\n";
  // 20 tokens are about 80 bytes beyond an empty text, far less than the 508 characters of the
  // [CRIT] block.
  const std::uint64_t budget = tokens("") + 20;
  const auto out = fit(text, budget);
  EXPECT_TRUE(out.truncated_text);
  EXPECT_EQ(out.dropped_text_blocks, 1u);
  const std::string kept = "[CRIT] " + std::string(500, 'z') + "\n";
  const std::uint64_t k = types::count_scalar_values(out.text);
  EXPECT_EQ(out.text, truncate_context_text(kept, k));
  EXPECT_LE(tokens(out.text), budget);
  // One more character would break the budget, so the cut is as long as it can be and not merely
  // short enough.
  EXPECT_GT(tokens(truncate_context_text(kept, k + 1)), budget);

  // Even an empty text is over this budget, so the rank 3 block is cut away completely.
  const auto nothing = fit(text, tokens("") - 1);
  EXPECT_EQ(nothing.text, "");
  EXPECT_TRUE(nothing.truncated_text);
}

TEST_F(ContextTextFit, LessonsInsideAReminderAreNeverDropped) {
  const std::string reminder =
      "<system-reminder>\n[LESSONS_WARNING] do not\n" + std::string(100, 'l') +
      "\n</system-reminder>\n";
  const std::string plain_reminder = "<system-reminder>\nplain\n</system-reminder>\n";
  // Both reminders look alike from outside. The plain one has rank 1 and is dropped, while the
  // lesson line gives the other rank 3, and the budget is exactly what that one needs.
  const auto out = fit(plain_reminder + reminder, tokens(reminder));
  EXPECT_EQ(out.text, reminder);
  EXPECT_EQ(out.dropped_text_blocks, 1u);
}

TEST_F(ContextTextFit, NothingMeasurableLeavesNothing) {
  const json unwritable = {{"k", "\xFF"}};
  // The structured content is not valid UTF-8, so no reply can be measured and even a budget of a
  // million tokens admits no text.
  const auto out = fit_context_text_to_wire_budget("[CTX] a\n[SEARCH] b\n[CRIT] c\n", &unwritable,
                                                   1000000);
  EXPECT_EQ(out.text, "");
  // [SEARCH] and [CTX] are counted as dropped. [CRIT] is not, since its rank keeps it from being
  // dropped; it is shortened to nothing, which truncated_text reports.
  EXPECT_EQ(out.dropped_text_blocks, 2u);
  EXPECT_TRUE(out.truncated_text);
}

}  // namespace
}  // namespace qx::tools
