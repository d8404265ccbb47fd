/*
 * Exercises the measuring of JSON values and the stepwise shrinking of a search result's
 * structured part to a byte limit. An object that fits passes through apart from a check of its
 * cursor; a larger one is compacted, loses rows, sheds optional members, and finally falls back to
 * ever smaller fixed shapes. The cases pad their input to land on a chosen step, then read the
 * attached `structured_budget` report to see which step answered. Sizes are compared with what the
 * JSON writer produces, so the report's `bytes_after` must equal the length of the object that
 * contains it.
 */
#include "mcp-tools/domains/search/budget/structured_budget.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "mcp-types/json/json_writer.hpp"
#include "mcp-types/settings/settings.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// Expected sizes come from writing the value out in full, which keeps them independent of the
// capped counter under test.
std::uint64_t written_size(const json& v) { return types::json::dump(v).size(); }

const json& budget_report(const json& v) { return v.at("structured_budget"); }

// An object of exactly `size` bytes: a `pad` string grown to the length.
json object_of_size(json base, std::uint64_t size) {
  // The empty pad goes in before measuring, so its key, quotes and comma are already counted and
  // each 'p' then adds exactly one byte. `size` must be at least the size with an empty pad,
  // because the unsigned subtraction below would wrap otherwise.
  base["pad"] = "";
  const std::uint64_t empty = written_size(base);
  base["pad"] = std::string(size - empty, 'p');
  return base;
}

TEST(BudgetMeasure, CountsWhatTheWriterWrites) {
  // The values cover what makes a written length hard to predict: the ends of the 64-bit integer
  // range, exponents, a non-finite number, short and long escapes, multi-byte characters, invalid
  // UTF-8, and a key that itself needs escaping.
  const std::vector<json> values = {
      json(nullptr),
      true,
      false,
      0,
      -17,
      std::uint64_t{18446744073709551615ULL},
      std::int64_t{-9223372036854775807LL - 1},
      0.5,
      1e300,
      -1.5e-7,
      12.0,
      std::numeric_limits<double>::quiet_NaN(),
      "",
      "quote \" backslash \\ nl \n cr \r tab \t bs \b ff \f",
      "nul \x01 \x1f del \x7f",
      "\xC3\xA9\xE2\x80\xA6\xF0\x9F\x98\x80",  // é … 😀
      std::string("\xff\xfe not utf-8"),
      json::array(),
      json::object(),
      json{{"b", 1}, {"a", json::array({1, "x", nullptr, json::object()})}},
      json{{"k\"ey", {{"nested", {{"deeper", {1.25, false}}}}}}},
  };
  for (const auto& v : values) {
    const std::uint64_t size = written_size(v);
    const auto uncapped = measure_json_bytes_capped(v, kUncapped);
    EXPECT_FALSE(uncapped.exceeded) << v.dump();
    EXPECT_EQ(uncapped.bytes, size) << v.dump();

    const auto at_cap = measure_json_bytes_capped(v, size);
    EXPECT_FALSE(at_cap.exceeded) << v.dump();
    EXPECT_EQ(at_cap.bytes, size) << v.dump();

    // One byte too little must be reported as exceeded, with a count of cap + 1, which here is the
    // true size. The shortest value, 0, is one byte long, so its cap becomes 0 and does not wrap.
    const auto below = measure_json_bytes_capped(v, size - 1);
    EXPECT_TRUE(below.exceeded) << v.dump();
    EXPECT_EQ(below.bytes, size) << "count stops at cap + 1: " << v.dump();
  }
}

TEST(BudgetMeasure, StopsEarlyOnAHugeValue) {
  json big = json::array();
  // Each string takes 100 characters, two quotes and a separator, so the array is about 2 MB. A
  // count of 1001 shows that measuring ended at the cap instead of walking the rest.
  for (int i = 0; i < 20000; ++i) big.push_back(std::string(100, 'x'));
  const auto m = measure_json_bytes_capped(big, 1000);
  EXPECT_TRUE(m.exceeded);
  EXPECT_EQ(m.bytes, 1001u);
}

TEST(BudgetCap, StructuredBytesVariable) {
  struct Case {
    std::optional<std::string_view> value;
    std::uint64_t want;
  };
  // Text that does not parse gives the default of 24000, including a negative number and one too
  // large for 64 bits. Text that parses is clamped to 10000..64000, so "5" rises to 10000 and
  // "640001" drops to 64000. A leading plus and surrounding spaces are accepted.
  const std::vector<Case> cases = {
      {std::nullopt, 24000}, {"", 24000},     {"+", 24000},       {"-", 24000},
      {"-5", 24000},         {"12a", 24000},  {"99999999999999999999", 24000},
      {"5", 10000},          {"+30000", 30000}, {" 30000 ", 30000}, {"640001", 64000},
      {"64000", 64000},      {"10000", 10000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_search_max_structured_bytes(c.value), c.want)
        << (c.value ? std::string(*c.value) : "<unset>");
  }
  types::Settings settings;
  settings.search_max_structured_bytes = "20000";
  // The override applies while the guard lives, so the call has to come before the end of this
  // scope.
  types::SettingsOverride guard(settings);
  EXPECT_EQ(search_max_structured_bytes(), 20000u);
}

// Equal to the lowest value the setting can be clamped to.
constexpr std::uint64_t kLimit = 10000;

// `content` sets the size of a row, and `unlisted` is a key that compaction drops, so its absence
// in a result shows that the row was compacted.
json row(int i, std::size_t content_chars) {
  return {{"id", "row-" + std::to_string(i)},
          {"file_path", "src/file_" + std::to_string(i) + ".cpp"},
          {"content", std::string(content_chars, 'c')},
          {"unlisted", 42}};
}

TEST(BudgetFit, ExactlyTheLimitStaysAndOneMoreByteGetsAReport) {
  json base = {{"query", "q"}, {"results", json::array({row(1, 1500)})}};
  // The pad is a top-level member that compaction leaves alone, so any saving in the second half
  // has to come from the row.
  base = object_of_size(base, kLimit);
  ASSERT_EQ(written_size(base), kLimit);
  EXPECT_EQ(fit_structured_content_to_budget(base, kLimit), base);

  // One more byte, in a row the compaction can shorten.
  json over = base;
  // One more 'c' adds one byte, giving 10001. The report itself also needs room, so saving a
  // single byte would not be enough.
  over["results"][0]["content"] = std::string(1501, 'c');
  ASSERT_EQ(written_size(over), kLimit + 1);
  const json fitted = fit_structured_content_to_budget(over, kLimit);
  const json& report = budget_report(fitted);
  EXPECT_EQ(report.at("applied"), true);
  EXPECT_EQ(report.at("byte_limit"), kLimit);
  EXPECT_EQ(report.at("bytes_before"), kLimit + 1);
  // Measuring stops at limit + 1, so for any oversized input the recorded size is that value and
  // is marked as a lower bound, even though here it happens to be exact.
  EXPECT_EQ(report.at("bytes_before_is_lower_bound"), true);
  EXPECT_EQ(report.at("result_rows_omitted"), 0);
  EXPECT_EQ(report.at("bytes_after"), written_size(fitted));
  EXPECT_LE(written_size(fitted), kLimit);
  // Compacted: content cut to 700 characters and "…", the unlisted key gone.
  const json& r = fitted.at("results").at(0);
  EXPECT_EQ(r.at("content"), std::string(700, 'c') + "\xE2\x80\xA6");
  EXPECT_FALSE(r.contains("unlisted"));
}

TEST(BudgetFit, CursorCheckRunsEvenWhenTheObjectFits) {
  struct Case {
    std::string name;
    json cursor;
    std::optional<std::string> code;  // none: the cursor stays
    std::uint64_t bytes;
  };
  // The checks run in the order type, length, characters: the cursor of 5655 tabs is refused for
  // its length and not for its tabs. 5654 bytes is the last accepted length. The accented letter
  // passes while U+0085, also two bytes in UTF-8, does not, so control characters are what is
  // refused and not non-ASCII text. A cursor that is no string reports 0 bytes.
  const std::vector<Case> cases = {
      {"5654 bytes", std::string(5654, 'a'), std::nullopt, 0},
      {"empty", "", std::nullopt, 0},
      {"accented", "caf\xC3\xA9", std::nullopt, 0},
      {"5655 bytes", std::string(5655, 'a'), "cursor_exceeds_max_bytes", 5655},
      {"long and a tab", std::string(5655, '\t'), "cursor_exceeds_max_bytes", 5655},
      {"number", 7, "cursor_must_be_a_string", 0},
      {"null", nullptr, "cursor_must_be_a_string", 0},
      {"tab", "ab\tc", "cursor_contains_invalid_transport_characters", 4},
      {"U+0085", "ab\xC2\x85", "cursor_contains_invalid_transport_characters", 4},
      {"quote", "a\"b", "cursor_contains_invalid_transport_characters", 3},
      {"backslash", "a\\b", "cursor_contains_invalid_transport_characters", 3},
      {"DEL", "a\x7f", "cursor_contains_invalid_transport_characters", 2},
  };
  for (const auto& c : cases) {
    const json in = {{"query", "q"}, {"next_cursor", c.cursor}, {"results", json::array()}};
    const json out = fit_structured_content_to_budget(in, 24000);
    // The object is far below 24000 bytes, so dropping the cursor is not a size reduction and must
    // not produce a budget report.
    EXPECT_FALSE(out.contains("structured_budget")) << c.name;
    if (!c.code) {
      EXPECT_EQ(out, in) << c.name;
      continue;
    }
    // A refused cursor is removed and never shortened; the reason, its size and the allowed
    // maximum take its place.
    EXPECT_FALSE(out.contains("next_cursor")) << c.name;
    EXPECT_EQ(out.at("continuation_unavailable"), true) << c.name;
    EXPECT_EQ(out.at("continuation_protocol_violation"), *c.code) << c.name;
    EXPECT_EQ(out.at("continuation_cursor_bytes"), c.bytes) << c.name;
    EXPECT_EQ(out.at("max_valid_cursor_bytes"), 5654) << c.name;
  }
}

TEST(BudgetFit, ResultCountSearchKeepsTheRowsThatFit) {
  json rows = json::array();
  for (int i = 0; i < 50; ++i) {
    json r = row(i, 1200);
    // The second long member keeps a row above 1200 bytes even after its content is cut from 1200
    // to 700 characters.
    r["snippet"] = std::string(500, 's');
    rows.push_back(r);
  }
  const json fitted = fit_structured_content_to_budget({{"results", rows}}, kLimit);
  const auto& kept = fitted.at("results");
  // Compacted rows are ~1.27 KB: seven fit under L - 64, eight do not.
  ASSERT_EQ(kept.size(), 7u);
  EXPECT_EQ(budget_report(fitted).at("result_rows_omitted"), 43);
  // Rows are dropped from the end, so the seven kept are row-0 to row-6 in their first order, and
  // 50 - 7 = 43 are reported as omitted.
  EXPECT_EQ(kept.back().at("id"), "row-6");
  EXPECT_LE(written_size(fitted), kLimit);
  // Shows that the search stopped at the largest count: a copy of the last kept row takes the
  // object past 10000 - 64 = 9936 bytes, the bound the search works with.
  json one_more = fitted;
  one_more["results"].push_back(kept.back());
  EXPECT_GT(written_size(one_more), kLimit - 64);
}

TEST(BudgetFit, SheddingAndTheMinimalObject) {
  // An unknown member no rung shortens keeps even one row from fitting:
  // the count search keeps one row, shedding does not help, the minimal
  // object drops the member.
  json in = {{"query", std::string(300, 'q')},
             {"mode", "hybrid"},
             {"total", 2},
             {"index_state", {{"nested", true}}},
             {"wire_tokenizer", {{"enforced", true}}},
             {"vcs_search_results", {{"items", json::array({1, 2, 3, 4, 5, 6, 7})}}},
             {"paths", json::array({"a.cpp", 3, std::string(600, 'p')})},
             {"results", json::array({row(1, 100), row(2, 100)})},
             {"unknown_blob", std::string(12000, 'u')}};
  const json out = fit_structured_content_to_budget(in, kLimit);
  EXPECT_FALSE(out.contains("unknown_blob"));
  EXPECT_FALSE(out.contains("vcs_search_results"));
  // The minimal object cuts the query from 300 to 240 characters and adds the ellipsis.
  EXPECT_EQ(out.at("query"), std::string(240, 'q') + "\xE2\x80\xA6");
  EXPECT_EQ(out.at("mode"), "hybrid");
  EXPECT_EQ(out.at("total"), 2);
  // These two members keep their keys but lose their contents, unlike `vcs_search_results`, which
  // is gone entirely.
  EXPECT_TRUE(out.at("index_state").is_null());
  EXPECT_TRUE(out.at("wire_tokenizer").is_null());
  // Entries that are not strings are skipped, so the 3 disappears, and the 600-character path is
  // cut to 512 plus the ellipsis.
  EXPECT_EQ(out.at("paths"), json::array({"a.cpp", std::string(512, 'p') + "\xE2\x80\xA6"}));
  ASSERT_EQ(out.at("results").size(), 1u);
  EXPECT_EQ(out.at("results")[0].at("id"), "row-1");
  const json& report = budget_report(out);
  EXPECT_EQ(report.at("result_rows_omitted"), 1);
  EXPECT_EQ(report.at("bytes_before_is_lower_bound"), true);
  // The flag first appears on the step after this one, so its absence shows that the minimal
  // object was enough.
  EXPECT_FALSE(report.contains("hard_truncated"));
  EXPECT_EQ(report.at("bytes_after"), written_size(out));
}

TEST(BudgetFit, SheddingAloneCanBeEnough) {
  // Twenty dirty files survive compaction whole; even one row does not fit
  // beside them, and once they are shed the object fits with its unknown
  // members (the minimal object would have dropped `custom`).
  json files = json::array();
  // Twenty paths of 600 characters are at least 12000 bytes, more than the whole limit before any
  // row is added.
  for (int i = 0; i < 20; ++i) files.push_back(std::string(600, 'f'));
  const json in = {{"query", "q"},
                   {"custom", "kept"},
                   {"hot_path_hint", "h"},
                   {"session_dirty_files", {{"files", files}}},
                   {"results", json::array({row(1, 100), row(2, 100), row(3, 100)})}};
  const json out = fit_structured_content_to_budget(in, kLimit);
  EXPECT_FALSE(out.contains("session_dirty_files"));
  EXPECT_FALSE(out.contains("hot_path_hint"));
  EXPECT_EQ(out.at("custom"), "kept");
  // The row count was settled before the files were shed and is not raised again afterwards,
  // although there would now be room for all three rows.
  EXPECT_EQ(out.at("results").size(), 1u);
  const json& report = budget_report(out);
  EXPECT_EQ(report.at("result_rows_omitted"), 2);
  EXPECT_EQ(report.at("bytes_before_is_lower_bound"), true);
  EXPECT_FALSE(report.contains("hard_truncated"));
  EXPECT_EQ(report.at("bytes_after"), written_size(out));
  EXPECT_LE(written_size(out), kLimit);
}

TEST(BudgetFit, FittingUntilBytesAfterIsFilledInSkipsTheCountSearch) {
  // Rows already in their compact shape, one with a member compaction
  // drops; the padding makes the compacted object with its report exactly
  // L bytes while `bytes_after` is still 0. Filling in the count adds four
  // digits, so the object goes on to shedding with every row kept.
  json rows = json::array();
  for (int i = 0; i < 3; ++i) {
    rows.push_back({{"id", "row-" + std::to_string(i)}, {"file_path", "src/f.cpp"}});
  }
  json compacted = {{"results", rows}, {"hot_path_hint", "src/hot/path.cpp"}, {"pad", ""}};
  // The report has to be attached before padding so that its own bytes are part of the 10000. The
  // last argument is the original row count; all 3 rows are still there, so the report records 0
  // omitted.
  attach_structured_budget(compacted, kLimit, kLimit + 1, true, 3);
  compacted["pad"] = std::string(kLimit - written_size(compacted), 'p');
  ASSERT_EQ(written_size(compacted), kLimit);

  // The input is the same object without its report, since the fitter attaches one itself. The 400
  // extra characters in the first row make up for the removed report and bring the size back over
  // the limit; compaction drops them again and arrives at exactly the padded object.
  json in = compacted;
  in.erase("structured_budget");
  in["results"][0]["unlisted"] = std::string(400, 'u');
  ASSERT_GT(written_size(in), kLimit);

  const json out = fit_structured_content_to_budget(in, kLimit);
  EXPECT_EQ(out.at("results"), rows);
  // The hint is what shedding removes to win back the four digits, while the rows and the pad stay
  // as they were.
  EXPECT_FALSE(out.contains("hot_path_hint"));
  EXPECT_EQ(out.at("pad"), compacted.at("pad"));
  EXPECT_EQ(budget_report(out).at("result_rows_omitted"), 0);
  EXPECT_EQ(budget_report(out).at("bytes_after"), written_size(out));
  EXPECT_LE(written_size(out), kLimit);
}

// Twenty 512-character paths overflow 10000 bytes on the minimal rung.
json overfull_minimal_object() {
  json paths = json::array({"first/path.cpp"});
  for (int i = 0; i < 25; ++i) paths.push_back(std::string(600, 'd'));
  json in = {{"results", json::array({row(1, 300)})},
             {"paths", paths},
             {"index_trust",
              {{"project_id", "p"},
               {"repository", "r"},
               {"checks", {{"branch_match", true}, {"other", 1}}},
               {"local", {{"branch", "main"}}}}},
             {"scope_diagnostics", {{"scope_valid", false}, {"scope_reason", "why"}}},
             {"next_cursor", "cursor-1"}};
  // Thirteen strings of 1100 characters are 14300 bytes, over the limit on their own. They also
  // give later steps something visible to shorten: 128 characters remain in the hard object and 64
  // in the shapes below it.
  for (const char* key : {"query", "mode", "fallback_reason", "index_freshness",
                          "project_routing_warning", "index_origin_warning", "degradation_reason",
                          "degradation_message", "grounding_handle", "workspace_id", "project_id",
                          "code_rerank_learning_request_id", "continuation_protocol_violation"}) {
    in[key] = std::string(1100, 'v');
  }
  return in;
}

TEST(BudgetFit, HardObjectKeepsOneRowAndOnePath) {
  const json out = fit_structured_content_to_budget(overfull_minimal_object(), kLimit);
  const json& report = budget_report(out);
  EXPECT_EQ(report.at("hard_truncated"), true);
  // This key marks the steps below the hard object, so its absence together with `hard_truncated`
  // identifies this one.
  EXPECT_FALSE(report.contains("absolute_envelope"));
  EXPECT_EQ(out.at("paths"), json::array({"first/path.cpp"}));
  ASSERT_EQ(out.at("results").size(), 1u);
  EXPECT_EQ(out.at("results")[0].at("file_path"), "src/file_1.cpp");
  EXPECT_FALSE(out.at("results")[0].contains("content"));
  EXPECT_EQ(out.at("next_cursor"), "cursor-1");
  EXPECT_EQ(out.at("code_rerank_learning_request_id"), std::string(128, 'v') + "\xE2\x80\xA6");
  EXPECT_FALSE(out.contains("query"));
  // Nested objects are reduced to selected members: the repository, the local branch and the
  // unlisted check are dropped, while the project id and the branch check stay.
  EXPECT_EQ(out.at("index_trust"),
            json({{"project_id", "p"}, {"checks", {{"branch_match", true}}}}));
  EXPECT_EQ(out.at("scope_diagnostics"), json({{"scope_valid", false}}));
  EXPECT_LE(written_size(out), kLimit);
}

// 5 hard object, 6 absolute envelope, 7 emergency object, 8 last resort.
int rung_of(const json& out) {
  // The step is read from the report's shape: no report at all means the last resort, and a report
  // without `absolute_envelope` is the hard object when flagged as truncated. Otherwise that key's
  // value separates step 6 (true) from step 7. A result of 0 stands for any earlier step and would
  // fail the caller's lower bound of 5.
  if (!out.contains("structured_budget")) return 8;
  const json& report = budget_report(out);
  if (!report.contains("absolute_envelope")) return report.value("hard_truncated", false) ? 5 : 0;
  return report.at("absolute_envelope") == true ? 6 : 7;
}

TEST(BudgetFit, DeepestRungsAtTinyLimits) {
  const json in = overfull_minimal_object();
  // Limits below 10000 reach the fitter only in a test; walking them down
  // passes every rung after the hard object, in order.
  int last = 5;
  std::set<int> seen;
  // The limit falls one byte at a time, so no step is skipped just because it answers for a narrow
  // range of limits. A smaller limit may keep the step or move it deeper, never back.
  for (std::uint64_t limit = 1500; limit >= 40; --limit) {
    const json out = fit_structured_content_to_budget(in, limit);
    const int rung = rung_of(out);
    ASSERT_GE(rung, last) << limit;
    last = rung;
    seen.insert(rung);
    // The last resort has nothing smaller to fall back to, so it is returned whatever its size and
    // is left out of the size check.
    if (rung < 8) {
      EXPECT_LE(written_size(out), limit) << limit;
    }
    if (rung == 5) continue;
    for (const char* key : {"next_cursor", "continuation_unavailable",
                            "continuation_protocol_violation", "code_rerank_learning_request_id",
                            "index_trust", "scope_reliability", "scope_diagnostics", "results"}) {
      EXPECT_TRUE(out.contains(key)) << limit << " " << key;
    }
    // The eight keys above are present in all three deepest shapes; steps 6 and 7 add the report
    // as a ninth.
    EXPECT_EQ(out.size(), rung == 8 ? 8u : 9u) << limit;
    EXPECT_TRUE(out.at("scope_reliability").is_null()) << limit;
    EXPECT_EQ(out.at("index_trust"), json({{"project_id", "p"}})) << limit;
    EXPECT_EQ(out.at("results"), json::array({{{"file_path", "src/file_1.cpp"}}})) << limit;
    // With a cursor in hand the last resort says that continuing is possible. It sets the
    // violation to null even though the input carried a text there.
    if (rung == 8) {
      EXPECT_EQ(out.at("next_cursor"), "cursor-1");
      EXPECT_EQ(out.at("continuation_unavailable"), false);
      EXPECT_TRUE(out.at("continuation_protocol_violation").is_null());
      continue;
    }
    EXPECT_EQ(out.at("continuation_protocol_violation"), std::string(64, 'v') + "\xE2\x80\xA6")
        << limit;
    const json& report = budget_report(out);
    EXPECT_EQ(report.at("hard_truncated"), true);
    EXPECT_FALSE(report.contains("bytes_before_is_lower_bound"));
    // Step 7 saves space by leaving the final size out of its report.
    EXPECT_EQ(report.contains("bytes_after"), rung == 6) << limit;
    if (rung == 6) {
      EXPECT_EQ(report.at("result_rows_omitted"), 0);
      // As on the earlier steps, the recorded size is where the capped measurement stopped, but
      // here the lower-bound flag is left out.
      EXPECT_EQ(report.at("bytes_before"), limit + 1);
    }
  }
  // The order check alone would also pass if a step were never reached, so the set has to contain
  // all four.
  EXPECT_EQ(seen, (std::set<int>{5, 6, 7, 8}));
}

TEST(BudgetFit, LastResortWithoutCursorIsMarkedInvariant) {
  json in = overfull_minimal_object();
  // Without a cursor there is nothing to continue from, so the same last resort now reports
  // continuation as unavailable and names a reason of its own.
  in.erase("next_cursor");
  const json out = fit_structured_content_to_budget(in, 40);
  EXPECT_TRUE(out.at("next_cursor").is_null());
  EXPECT_EQ(out.at("continuation_unavailable"), true);
  EXPECT_EQ(out.at("continuation_protocol_violation"), "wire_budget_invariant");
}

TEST(BudgetFit, RefittingReplacesTheReport) {
  json rows = json::array();
  // Content of 600 characters is below the 700-character cut, so compaction cannot shorten it. The
  // 45 rows carry at least 27000 bytes, and rows have to be dropped to reach 24000.
  for (int i = 0; i < 45; ++i) rows.push_back(row(i, 600));
  const json first = fit_structured_content_to_budget({{"results", rows}}, 24000);
  const std::size_t kept = first.at("results").size();
  ASSERT_LT(kept, 45u);
  const json second = fit_structured_content_to_budget(first, kLimit);
  const json& report = budget_report(second);
  EXPECT_EQ(report.at("byte_limit"), kLimit);
  // The second fitting counts from the rows it was given, not from the original 45, so omissions
  // from the first pass are not added in.
  EXPECT_EQ(report.at("result_rows_omitted"), kept - second.at("results").size());
  EXPECT_LE(written_size(second), kLimit);
}

TEST(BudgetFit, FinalizeFillsBytesAfterWithTheSizeItEndsAt) {
  json v = {{"results", json::array()}};
  // The results are empty and the original count is given as 3, so the report shows 3 omitted
  // rows. Passing false leaves the lower-bound key out instead of writing it as false.
  attach_structured_budget(v, 100, 101, false, 3);
  EXPECT_EQ(budget_report(v).at("result_rows_omitted"), 3);
  EXPECT_FALSE(budget_report(v).contains("bytes_before_is_lower_bound"));
  // 99 -> 100 bytes: filling in the count makes the object one digit longer.
  v["pad"] = "";
  // Writing the size into the object can change the size, so the number has to settle at a value
  // that is still right once it has been written. The returned value, the stored one and the real
  // length must all agree.
  const std::uint64_t size = finalize_structured_budget_bytes(v);
  EXPECT_EQ(size, written_size(v));
  EXPECT_EQ(budget_report(v).at("bytes_after"), size);
  // A value that is not an object has no place for a report: attaching leaves it unchanged, and
  // finalizing just returns its written length, one byte for 5.
  json scalar = 5;
  attach_structured_budget(scalar, 1, 1, true, 1);
  EXPECT_EQ(scalar, 5);
  EXPECT_EQ(finalize_structured_budget_bytes(scalar), 1u);
}

}  // namespace
}  // namespace qx::tools
