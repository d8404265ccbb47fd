/*
 * Checks how a guided search record becomes a reply: the code and sentence for a degraded answer,
 * the text in its several forms, and the structured JSON beside it. Small builders make records
 * with deliberately untidy input, padded strings, blank fields and more items than are shown, and
 * the tests pass them to the renderer or straight to the record functions. Text and JSON are
 * checked separately because they obey different limits: a character budget cuts the text, while a
 * byte cap switches the JSON from its full to a compact form. Most tests pass those limits as
 * arguments; the last one changes the process settings instead.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-client/records/guided_search.hpp"
#include "mcp-tools/domains/search/budget/structured_budget.hpp"
#include "mcp-tools/domains/search/guided/guided_reasons.hpp"
#include "mcp-tools/domains/search/guided/guided_record.hpp"
#include "mcp-tools/domains/search/guided/guided_reply.hpp"
#include "mcp-types/json/json_writer.hpp"
#include "mcp-types/settings/settings.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;
using client::GuidedSearchApiResponse;
using client::GuidedSearchRawResult;

// The ellipsis as its three UTF-8 bytes. It is added after the cut, so a shortened string is
// longer than its limit by this much.
const std::string kEllipsisText = "\xE2\x80\xA6";
// Serves a missing reason as well as an unfamiliar one, so this sentence alone does not tell the
// two apart; the code does.
const std::string kFallbackSentence =
    "Navigator synthesis was unavailable; the raw evidence remains usable.";
const std::string kLatencySentence =
    "Navigator synthesis exceeded its bounded latency budget; the raw evidence remains usable.";
// Expected when the incoming reason is literally "api_unknown" or "api_unspecified". Other
// unfamiliar words get the general fallback sentence.
const std::string kUnrecognisedSentence =
    "Guided Search returned a degraded response without a recognized machine reason; the raw "
    "evidence remains usable.";

// Passing 0 for both lines stands for a row without a position, which prints as the bare path.
GuidedSearchRawResult raw_row(std::string path, std::int64_t start, std::int64_t end,
                              std::string snippet = "", std::string language = "cpp") {
  GuidedSearchRawResult r;
  r.file_path = std::move(path);
  r.start_line = start;
  r.end_line = end;
  r.language = std::move(language);
  r.snippet = std::move(snippet);
  r.source_type = "code";
  return r;
}

GuidedSearchApiResponse guided_record(std::vector<GuidedSearchRawResult> rows) {
  GuidedSearchApiResponse r;
  // Padded on purpose: the rendered header must show the trimmed query.
  r.query = "  where is retry  ";
  r.results = std::move(rows);
  return r;
}

// Makes more than a reply will show: six targets where four are kept and three follow-up queries
// where two are kept, so the tests that use it also exercise those limits.
client::GuidedSearchGuidance guidance_with(float confidence) {
  client::GuidedSearchGuidance g;
  g.answer = "  Retries live in the client.  ";
  g.confidence = confidence;
  for (int i = 0; i < 6; ++i) {
    client::GuidedSearchTarget t;
    t.path = "src/t" + std::to_string(i) + ".cpp";
    t.why = i == 0 ? " backoff " : "";
    if (i == 0) t.lines = " 10-20 ";
    if (i == 0) t.symbol = " retry_after ";
    // A range of nothing but blanks must count as no range, so this target prints as `src/t1.cpp`
    // without a colon.
    if (i == 1) t.lines = "   ";
    g.targets.push_back(t);
  }
  g.followup_queries = {"first query", "second query", "third query"};
  return g;
}

TEST(BudgetGuidedReasons, CanonicalCodesAndMessages) {
  struct Case {
    std::optional<std::string_view> reason;
    std::string_view code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "api_unspecified", kFallbackSentence},
      {"", "api_unspecified", kFallbackSentence},
      {"   ", "api_unspecified", kFallbackSentence},
      {"navigator_timeout", "navigator_timeout", kLatencySentence},
      {"end_to_end_timeout", "end_to_end_timeout", kLatencySentence},
      {" navigator_timeout ", "navigator_timeout", kFallbackSentence},
      {"Parse_error", "api_unknown", kFallbackSentence},
      {"api_unknown", "api_unknown", kUnrecognisedSentence},
      {"api_unspecified", "api_unknown", kUnrecognisedSentence},
      {"transport_fallback", "transport_fallback",
       "Guided Search transport was unavailable; bounded hybrid raw evidence was served instead."},
      {"zero_evidence", "zero_evidence",
       "No grounded evidence was available for Navigator synthesis; use the raw fallback evidence "
       "below."},
      {"something_else", "api_unknown", kFallbackSentence},
  };
  // Code and message are looked up separately and can differ in strictness. With blanks around it,
  // " navigator_timeout " still yields its own code but gets the general sentence, and
  // "api_unspecified" sent as a reason comes back as "api_unknown".
  for (const auto& c : cases) {
    const std::string label(c.reason.value_or("<none>"));
    EXPECT_EQ(canonical_degradation_reason(c.reason), c.code) << label;
    EXPECT_EQ(guided_degradation_message(c.reason), c.message) << label;
  }
}

TEST(BudgetGuidedReply, OutputCharsVariable) {
  struct Case {
    std::optional<std::string_view> value;
    std::uint64_t want;
  };
  // Numbers are held between 4,000 and 200,000, so 100 rises to the floor and 999999 drops to the
  // ceiling. A negative, unreadable or absent value is not clamped but replaced by the default of
  // 24,000. A leading plus and a trailing blank are tolerated.
  for (const auto& c : std::vector<Case>{{"100", 4000},
                                         {"+5000", 5000},
                                         {"5000 ", 5000},
                                         {"-5", 24000},
                                         {"abc", 24000},
                                         {"999999", 200000},
                                         {std::nullopt, 24000}}) {
    EXPECT_EQ(parse_search_max_output_chars(c.value), c.want);
  }
}

TEST(BudgetGuidedReply, FullFormRowsSnippetsAndGuidance) {
  // The four ranges cover the position rules: 0-0 prints none, 12-12 prints 12, 12-30 prints both
  // ends, and 12-5, which ends before it starts, prints its start alone. The second row also has a
  // blank snippet and language, which leave no trace in the text.
  auto record = guided_record({
      raw_row("a.cpp", 0, 0, "  one\r\ntwo\nthree\nfour\nfive\nsix  "),
      raw_row("b.cpp", 12, 12, "   \n  ", " "),
      raw_row("c.cpp", 12, 30),
      raw_row("d.cpp", 12, 5),
  });
  record.guidance = guidance_with(0.996F);
  const GuidedReply reply = render_guided_search_reply(record, "find it", std::nullopt,
                                                       std::nullopt, 24000);
  // The first snippet has six lines and four are printed, with its CRLF treated as a single break.
  // Confidence 0.996 rounds up to 100%.
  EXPECT_EQ(reply.text,
            "[GUIDED_EVIDENCE] 4 raw result(s) for `where is retry`.\n"
            "1. a.cpp [cpp]\n"
            "   one\n   two\n   three\n   four\n"
            "2. b.cpp:12\n"
            "3. c.cpp:12-30 [cpp]\n"
            "4. d.cpp:12 [cpp]\n"
            "\n[GUIDANCE] confidence=100%.\n"
            "Retries live in the client.\n"
            "- `src/t0.cpp:10-20` `retry_after` \xE2\x80\x94 backoff\n"
            "- `src/t1.cpp`\n"
            "- `src/t2.cpp`\n"
            "- `src/t3.cpp`\n"
            "Follow-up if needed: `first query`, `second query`\n");
  const json& s = reply.structured.get();
  EXPECT_EQ(s.at("mode"), "guided");
  EXPECT_EQ(s.at("raw_evidence_first"), true);
  EXPECT_EQ(s.at("result_count"), 4);
  EXPECT_EQ(s.at("intent"), "find it");
  EXPECT_EQ(s.at("results").size(), 4u);
  // Trimming and cutting belong to the text; the structured row keeps the snippet exactly as
  // received.
  EXPECT_EQ(s.at("results")[0].at("snippet"), "  one\r\ntwo\nthree\nfour\nfive\nsix  ");
  EXPECT_FALSE(s.contains("degradation_message"));
  EXPECT_FALSE(s.contains("guided_precompacted"));
}

TEST(BudgetGuidedReply, ConfidenceRounding) {
  struct Case {
    float confidence;
    std::string percent;
  };
  // The value is scaled to percent, rounded and held within 0 to 100. 0.125 is exact in binary, so
  // 12.5 is a true half and shows that halves round up to 13. NaN needs its own care, as ordinary
  // comparisons with it are false, and prints as 0.
  for (const auto& c : std::vector<Case>{{0.996F, "100"},
                                         {0.125F, "13"},
                                         {0.004F, "0"},
                                         {1.7F, "100"},
                                         {-0.3F, "0"},
                                         {std::numeric_limits<float>::quiet_NaN(), "0"}}) {
    auto record = guided_record({});
    record.guidance = guidance_with(c.confidence);
    const auto text =
        render_guided_search_reply(record, std::nullopt, "minimal", std::nullopt, 24000).text;
    EXPECT_NE(text.find("confidence=" + c.percent + "%."), std::string::npos) << c.confidence;
    EXPECT_TRUE(text.starts_with("[GUIDED_EVIDENCE] 0 raw result(s) for `where is retry`.\n\n"));
  }
}

TEST(BudgetGuidedReply, FormsShapeTextAndStructuredResults) {
  // Three rows share one path and range but differ in snippet, so merging by location can be told
  // apart from merging by content.
  auto record = guided_record({raw_row("x.cpp", 3, 9, "body"), raw_row("x.cpp", 3, 9, "again"),
                               raw_row("x.cpp", 3, 9), raw_row("y.cpp", 0, 0)});
  record.knowledge = {"k1"};
  record.guidance = guidance_with(0.5F);

  // The form name is matched in any case. Repeated locations collapse to one line, while the
  // header goes on counting the four raw rows.
  const auto paths = render_guided_search_reply(record, std::nullopt, "PATHS", std::nullopt, 24000);
  EXPECT_TRUE(paths.text.starts_with(
      "[GUIDED_EVIDENCE] 4 raw result(s) for `where is retry`.\nx.cpp:3-9\ny.cpp\n\n[GUIDANCE]"));
  EXPECT_EQ(paths.structured->at("results"),
            json::array({{{"path", "x.cpp:3-9"}}, {{"path", "y.cpp"}}}));
  // The paths form drops guidance from the JSON although the text above still prints it.
  EXPECT_FALSE(paths.structured->contains("guidance"));
  EXPECT_FALSE(paths.structured->contains("knowledge"));

  const auto minimal =
      render_guided_search_reply(record, std::nullopt, "minimal", std::nullopt, 24000);
  // Unlike the paths form, minimal keeps repeated rows and numbers each of them.
  EXPECT_NE(minimal.text.find("1. x.cpp:3-9 [cpp]\n2. x.cpp:3-9 [cpp]\n"), std::string::npos);
  EXPECT_EQ(minimal.text.find("body"), std::string::npos);
  EXPECT_EQ(minimal.structured->at("results")[0],
            json({{"file_path", "x.cpp"},
                  {"start_line", 3},
                  {"end_line", 9},
                  {"language", "cpp"},
                  {"source_type", "code"}}));
  EXPECT_TRUE(minimal.structured->contains("guidance"));

  // An unknown word renders like "minimal" but keeps the written results.
  const auto other = render_guided_search_reply(record, std::nullopt, " full", std::nullopt, 24000);
  // The leading blank in " full" is not trimmed, which is what makes the word unknown.
  EXPECT_EQ(other.text, minimal.text);
  EXPECT_EQ(other.structured->at("results")[0].at("snippet"), "body");

  record.degraded = true;
  record.degradation_reason = "navigator_timeout";
  const auto count = render_guided_search_reply(record, std::nullopt, "count", std::nullopt, 24000);
  // The count form prints the header alone, without even a degraded notice; the message and reason
  // are found in the structured part.
  EXPECT_EQ(count.text, "[GUIDED_EVIDENCE] 4 raw result(s) for `where is retry`.\n");
  EXPECT_EQ(count.structured->at("results"), json::array());
  EXPECT_EQ(count.structured->at("degradation_message"), kLatencySentence);
  EXPECT_EQ(count.structured->at("degradation_reason"), "navigator_timeout");
  EXPECT_FALSE(count.structured->contains("guidance"));
}

TEST(BudgetGuidedReply, DegradedNoticeReplacesGuidance) {
  struct Case {
    std::string name;
    bool degraded;
    std::optional<std::string> reason;
    std::optional<std::string> imposed;
    std::string message;
    std::optional<std::string> code;
  };
  const std::vector<Case> cases = {
      {"degraded, known reason", true, "parse_error", std::nullopt,
       "Navigator returned an unusable structured response; the raw evidence remains usable.",
       "parse_error"},
      {"degraded, unknown reason", true, "odd", std::nullopt, kFallbackSentence, "api_unknown"},
      {"degraded, no reason", true, std::nullopt, std::nullopt, kFallbackSentence,
       "api_unspecified"},
      {"not degraded, imposed", false, std::nullopt, "Fallback served.", "Fallback served.",
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto record = guided_record({});
    // Guidance is set with high confidence so that its absence from the text proves the notice
    // took its place.
    record.guidance = guidance_with(0.9F);
    record.degraded = c.degraded;
    record.degradation_reason = c.reason;
    const auto reply = render_guided_search_reply(record, std::nullopt, std::nullopt, c.imposed, 24000);
    EXPECT_EQ(reply.text, "[GUIDED_EVIDENCE] 0 raw result(s) for `where is retry`.\n"
                          "\n[GUIDED_DEGRADED] " + c.message + "\n")
        << c.name;
    EXPECT_EQ(reply.structured->at("degradation_message"), c.message) << c.name;
    if (c.code) {
      EXPECT_EQ(reply.structured->at("degradation_reason"), *c.code) << c.name;
    } else {
      // at() throws on a missing key, so this requires the key to be present with a null value,
      // not left out.
      EXPECT_TRUE(reply.structured->at("degradation_reason").is_null()) << c.name;
    }
  }
}

TEST(BudgetGuidedReply, OutputBudgetStopsAtTheFirstEntryThatDoesNotFit) {
  std::vector<GuidedSearchRawResult> rows;
  // Each row prints as exactly 1,000 characters: "1. ", the 990-letter path, " [cpp]" and a line
  // break. With the 56-character header, three rows reach 3,056 and a fourth would make 4,056,
  // over the budget of 4,000.
  for (int i = 0; i < 6; ++i) rows.push_back(raw_row(std::string(990, 'a' + i), 0, 0));
  rows[4].file_path = "short.cpp";  // would fit, but rows end at the first miss
  const auto reply = render_guided_search_reply(guided_record(rows), std::nullopt, "minimal",
                                                std::nullopt, 4000);
  EXPECT_NE(reply.text.find("3. ccc"), std::string::npos);
  EXPECT_EQ(reply.text.find("4. "), std::string::npos);
  EXPECT_EQ(reply.text.find("short.cpp"), std::string::npos);
  EXPECT_TRUE(reply.text.ends_with(
      "\xE2\x80\xA6 +3 raw result(s) omitted to stay within the output budget.\n"));
  // The character budget does not touch the structured results, which keep all six rows.
  EXPECT_EQ(reply.structured->at("results").size(), 6u);
}

TEST(BudgetGuidedRecord, FullFormUntilTheCapThenCompact) {
  std::vector<GuidedSearchRawResult> rows;
  // Row count, snippet length, knowledge count and knowledge length each exceed their compact
  // limit, so a single record shows every one of those cuts.
  for (int i = 0; i < 45; ++i) rows.push_back(raw_row("f.cpp", 1, 2, std::string(800, 's')));
  auto record = guided_record(rows);
  record.guidance = guidance_with(std::numeric_limits<float>::infinity());
  for (int i = 0; i < 25; ++i) record.knowledge.push_back(std::string(700, 'k'));

  const json full = guided_search_full_value(record);
  // Measures the serialized size so that the cap can be set to the very byte. A cap equal to the
  // size still returns the full form; one byte less, below, gives the compact one.
  const std::uint64_t size = types::json::dump(full).size();
  EXPECT_EQ(guided_search_structured_value(record, size), full);
  // JSON has no infinity, so the confidence is written as null.
  EXPECT_TRUE(full.at("guidance").at("confidence").is_null());
  EXPECT_TRUE(full.at("checkout_scope").is_null());
  EXPECT_TRUE(full.at("workspace_id").is_null());
  // Unset fields are written as null and not omitted, which keeps the number of top-level keys
  // fixed; adding a field to the full form means changing this count.
  EXPECT_EQ(full.size(), 18u);

  const json compact = guided_search_structured_value(record, size - 1);
  EXPECT_EQ(compact.at("guided_precompacted"), true);
  // The compact limits in numbers: 45 rows become 30, snippets of 800 characters become 700 plus
  // the ellipsis, 25 knowledge entries become 10, and their 700 characters become 600 plus the
  // ellipsis.
  EXPECT_EQ(compact.at("results").size(), 30u);
  EXPECT_EQ(compact.at("results")[0].at("snippet"), std::string(700, 's') + kEllipsisText);
  EXPECT_EQ(compact.at("guidance").at("targets").size(), 4u);
  EXPECT_TRUE(compact.at("guidance").at("targets")[1].at("symbol").is_null());
  EXPECT_EQ(compact.at("guidance").at("followup_queries").size(), 2u);
  EXPECT_EQ(compact.at("knowledge").size(), 10u);
  EXPECT_EQ(compact.at("knowledge")[0], std::string(600, 'k') + kEllipsisText);
  EXPECT_TRUE(compact.at("guidance").at("confidence").is_null());

  client::CheckoutScopeStatus scope;
  scope.matched = true;
  scope.extra["custom"] = types::JsonValue(json(5));
  record.checkout_scope = scope;
  const json with_scope = guided_search_full_value(record);
  // Extra members are written next to the known ones, not nested under "extra", and fields of the
  // scope that were not set are left out.
  EXPECT_EQ(with_scope.at("checkout_scope"), json({{"matched", true}, {"custom", 5}}));
}

TEST(BudgetGuidedRecord, StructuredCapFollowsTheVariable) {
  std::vector<GuidedSearchRawResult> rows;
  for (int i = 0; i < 20; ++i) rows.push_back(raw_row("f.cpp", 1, 2, std::string(600, 's')));
  const auto record = guided_record(rows);
  // Must run before the override below, since it relies on the default cap.
  EXPECT_FALSE(guided_search_structured_value(record).contains("guided_precompacted"));
  types::Settings settings;
  // Twenty snippets of 600 characters are 12,000 bytes before any other field, so the same record
  // is certain to exceed this cap.
  settings.search_max_structured_bytes = "10000";
  types::SettingsOverride guard(settings);
  EXPECT_TRUE(guided_search_structured_value(record).contains("guided_precompacted"));
}

}  // namespace
}  // namespace qx::tools
