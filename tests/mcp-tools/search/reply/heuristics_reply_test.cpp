/*
 * Pins down how search results become text and how loosely shaped replies are read. The tests
 * cover the numbered result line, the split between memory and code hits, the paths-only form, the
 * sort orders, list lookup in JSON, hints, the debug setting, the time limit on a background
 * search and the two renderings of a vector filter. Many build on a hit that has just an id and
 * add one field at a time, so a change in output can be traced to the field set last.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/records/search_response.hpp"
#include "mcp-tools/domains/search/fuzzy_vector/vector_filter.hpp"
#include "mcp-tools/domains/search/reply/reply_helpers.hpp"
#include "mcp-tools/domains/search/reply/result_lines.hpp"
#include "support/gate.hpp"
#include "support/settings_scope.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

client::SearchResult bare_result_hit() {
  client::SearchResult hit;
  hit.id = "h1";
  return hit;
}

TEST(ResultLine, LocationFallsBackInOrder) {
  client::SearchResult hit = bare_result_hit();
  EXPECT_EQ(render_search_result_line(1, hit, true), "1. Result\n");
  hit.title = "Title";
  EXPECT_EQ(render_search_result_line(1, hit, true), "1. Title\n");
  hit.breadcrumb = "mod > fn";
  EXPECT_EQ(render_search_result_line(1, hit, true), "1. mod > fn\n");
  hit.location = ":12";  // a bare line reference
  EXPECT_EQ(render_search_result_line(1, hit, true), "1. mod > fn\n");
  hit.location = "  ";
  EXPECT_EQ(render_search_result_line(1, hit, true), "1. mod > fn\n");
  hit.location = "lib.rs:4";
  EXPECT_EQ(render_search_result_line(1, hit, true), "1. lib.rs:4\n");
  hit.file_path = "";
  EXPECT_EQ(render_search_result_line(1, hit, true), "1. lib.rs:4\n");
  hit.file_path = " src/a.rs";
  EXPECT_EQ(render_search_result_line(1, hit, true), "1.  src/a.rs\n");
  hit.start_line = 0;
  EXPECT_EQ(render_search_result_line(1, hit, true), "1.  src/a.rs:0\n");
}

TEST(ResultLine, LabelLanguageLineAndScoreParts) {
  // One row sets the fields that feed the parts around the path; an unset language differs from an
  // empty one, which prints as "[]".
  struct Case {
    json metadata;
    std::optional<std::string> language;
    std::optional<double> score;
    std::string expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Scores become whole percents with halves rounded away from zero: 0.875 gives 88, 0.005 gives 1
  // and -0.005 gives -1. NaN prints 0, and huge values stop at the limits of a signed 64-bit
  // integer instead of overflowing. Language and start line come from the metadata when the hit's
  // own fields are unset, but a start line of 12.0 is not accepted as an integer. Metadata that is
  // an array gives no label.
  const Case cases[] = {
      {{{"point_type", "document"}}, "rust", 0.5, "2. [doc] src/a.rs [rust] 50%\n"},
      {{{"point_type", "video"}}, std::nullopt, std::nullopt, "2. [media] src/a.rs\n"},
      {{{"content_type", "memory_event"}}, "", 0.875, "2. [memory] src/a.rs [] 88%\n"},
      {{{"chunk_type", "knowledge_node"}}, std::nullopt, 0.005, "2. [node] src/a.rs 1%\n"},
      // Only the first key present decides.
      {{{"point_type", "code"}, {"chunk_type", "document"}}, std::nullopt, -0.005,
       "2. src/a.rs -1%\n"},
      {{{"point_type", 5}, {"chunk_type", "document"}}, std::nullopt, 1.5, "2. src/a.rs 150%\n"},
      {{{"language", "go"}, {"start_line", 12}}, std::nullopt, nan, "2. src/a.rs:12 [go] 0%\n"},
      {{{"language", "go"}, {"start_line", 12.0}}, "ts", 1e300,
       "2. src/a.rs [ts] 9223372036854775807%\n"},
      {json::array({"point_type"}), std::nullopt, -1e300, "2. src/a.rs -9223372036854775808%\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    client::SearchResult hit = bare_result_hit();
    hit.file_path = "src/a.rs";
    hit.metadata = c.metadata;
    hit.language = c.language;
    hit.score = c.score;
    EXPECT_EQ(render_search_result_line(2, hit, false), c.expected);
  }
}

// The text is trimmed as a whole and then each line is indented by three spaces. So " one" loses
// its blank, while "  two" keeps its two and ends up five columns in. Four lines are the limit,
// and "five" is cut.
TEST(ResultLine, Snippets) {
  client::SearchResult hit = bare_result_hit();
  hit.file_path = "a.rs";
  hit.start_line = 3;
  hit.content = "\n one\n  two\nthree\nfour\nfive\n";
  EXPECT_EQ(render_search_result_line(4, hit, true),
            "4. a.rs:3\n   one\n     two\n   three\n   four\n");
  EXPECT_EQ(render_search_result_line(4, hit, false), "4. a.rs:3\n");

  hit.content = std::string(350, 'x');
  EXPECT_EQ(render_search_result_line(1, hit, true), "1. a.rs:3\n   " + std::string(300, 'x') + "\n");

  // The limit of 300 counts characters, not bytes: 300 of these take 600 bytes. A cut by bytes
  // would show half as much, and could split a character in other texts.
  std::string wide;
  for (int i = 0; i < 310; ++i) wide += "\xC3\xA9";  // 310 characters of two bytes
  hit.content = wide;
  EXPECT_EQ(render_search_result_line(1, hit, true), "1. a.rs:3\n   " + wide.substr(0, 600) + "\n");

  // Content that opens with a "File:" header after its blanks, or holds nothing but blanks, yields
  // no snippet; the location line still appears.
  for (std::string_view silent : {"  File: a.rs\nbody", " \n\t "}) {
    hit.content = std::string(silent);
    EXPECT_EQ(render_search_result_line(1, hit, true), "1. a.rs:3\n");
  }
}

// A hit counts as memory when its breadcrumb starts with a memory marker. A longer word such as
// "memory_events_x" is enough, but the marker in a later segment is not. A hit without a
// breadcrumb goes to code.
TEST(ResultLists, SplitFormatsAndQuotes) {
  std::vector<client::SearchResult> hits(5, bare_result_hit());
  hits[0].breadcrumb = "memory_events_x";
  hits[1].breadcrumb = "code > memory_event";
  hits[3].breadcrumb = "knowledge_node";
  hits[4].breadcrumb = "src > a";
  const SplitSearchResults split = split_memory_results(hits);
  // The split holds pointers into the list, in list order, so the list must outlive it and must
  // not be resized meanwhile.
  EXPECT_EQ(split.memory, (std::vector<const client::SearchResult*>{&hits[0], &hits[3]}));
  EXPECT_EQ(split.code,
            (std::vector<const client::SearchResult*>{&hits[1], &hits[2], &hits[4]}));

  // The answer has three states: yes, no, and no format given. Case is ignored but blanks are not
  // trimmed, so " paths" is a no.
  EXPECT_EQ(is_compact_output_format("PATHS"), true);
  EXPECT_EQ(is_compact_output_format("Minimal"), true);
  EXPECT_EQ(is_compact_output_format("count"), true);
  EXPECT_EQ(is_compact_output_format("path"), false);
  EXPECT_EQ(is_compact_output_format(" paths"), false);
  EXPECT_EQ(is_compact_output_format(std::nullopt), std::nullopt);
  EXPECT_EQ(is_full_output_format("FULL"), true);
  EXPECT_EQ(is_full_output_format("fuller"), false);
  EXPECT_EQ(is_full_output_format(std::nullopt), std::nullopt);

  const std::vector<std::string> texts = {"a", "b\"c", ""};
  // Quotes inside a text are left as they are, so the output is meant for reading and is not valid
  // as an escaped string.
  EXPECT_EQ(quote_each(texts), (std::vector<std::string>{"\"a\"", "\"b\"c\"", "\"\""}));
}

// Paths from results come first, then those from the path list, each trimmed and kept once.
// Comparison ignores case, the checkout prefix and a line suffix, yet the first spelling is kept
// as written, including its ":12". Blank and unset paths are skipped, leaving two entries from
// seven inputs.
TEST(PathsOnlyResponse, OneHitPerDistinctPath) {
  client::SearchResponse response;
  response.results.resize(4, bare_result_hit());
  response.results[0].file_path = " /home/me/repo/src/a.rs:12 ";
  response.results[0].score = 0.9;
  response.results[1].file_path = "other/src/A.rs";  // the same file by its key
  response.results[2].file_path = "  ";
  response.paths = {"docs/b.md", " ", "docs/b.md:4"};
  // A deliberately wrong total, to show that it is recomputed from the remaining hits.
  response.total = 99;
  to_paths_only_response(response);

  const std::vector<std::string> expected = {"/home/me/repo/src/a.rs:12", "docs/b.md"};
  EXPECT_EQ(response.paths, expected);
  ASSERT_EQ(response.results.size(), 2u);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // The rebuilt hit carries the path in three fields and nothing else; the 0.9 score of the
    // first result must be gone.
    client::SearchResult want;
    want.id = expected[i];
    want.file_path = expected[i];
    want.location = expected[i];
    EXPECT_EQ(response.results[i], want);
  }
  EXPECT_EQ(response.total, 2);
  EXPECT_EQ(response.count, 2);

  // With no path to be found, the response stays exactly as it was instead of becoming empty. A
  // location alone does not count as a path.
  client::SearchResponse no_paths;
  no_paths.results.resize(2, bare_result_hit());
  no_paths.results[0].location = "somewhere";
  no_paths.total = 2;
  const client::SearchResponse before = no_paths;
  to_paths_only_response(no_paths);
  EXPECT_EQ(no_paths, before);
}

// Higher scores go first and equal ones keep their input order, so hit 0 precedes hit 4 at 0.2. A
// missing score sorts behind even the negative one.
TEST(ResultOrderings, ScoreScoredAndRanked) {
  std::vector<client::SearchResult> hits(5, bare_result_hit());
  const std::optional<double> scores[] = {0.2, std::nullopt, 0.9, -0.1, 0.2};
  for (std::size_t i = 0; i < hits.size(); ++i) {
    hits[i].id = std::to_string(i);
    hits[i].score = scores[i];
  }
  sort_results_by_score(hits);
  std::string order;
  for (const auto& hit : hits) order += hit.id;
  EXPECT_EQ(order, "20413");

  // Both numbers sort downwards, the first before the second, and the position settles ties: entry
  // 2 leads with 0.7, then 1 and 3 with 0.3, then 0. std::sort is not stable, so the comparison
  // itself has to use the position. It must not follow the result pointers, which are null here.
  std::vector<ScoredResult> scored = {
      {nullptr, 0, 0.5, 0.1}, {nullptr, 1, 0.5, 0.3}, {nullptr, 2, 0.7, 0.0}, {nullptr, 3, 0.5, 0.3}};
  std::sort(scored.begin(), scored.end(), scored_result_before);
  std::string scored_order;
  for (const auto& s : scored) scored_order += std::to_string(s.position);
  EXPECT_EQ(scored_order, "2130");

  // Entries with the flag set go first, then the smaller rank, then the smaller position.
  std::vector<RankedResult> ranked = {
      {nullptr, 0, false, 0}, {nullptr, 1, true, 2}, {nullptr, 2, true, 1}, {nullptr, 3, true, 1}};
  std::sort(ranked.begin(), ranked.end(), ranked_result_before);
  std::string ranked_order;
  for (const auto& r : ranked) ranked_order += std::to_string(r.position);
  EXPECT_EQ(ranked_order, "2310");
}

// The lookup returns a pointer into the given document, so the documents are named variables that
// outlive the checks. A known key whose value is not an array is passed over for the next, and
// "data" objects are searched inside. The key "list" is not among those recognised.
TEST(ReplyHelpers, ResultListsInLooseReplies) {
  const json top_array = json::parse("[1]");
  const json items_text = json::parse(R"({"items": "x", "results": [1, 2]})");
  const json nested_docs = json::parse(R"({"data": {"data": {"docs": ["d"]}}})");
  EXPECT_EQ(find_result_list(top_array), &top_array);
  EXPECT_EQ(find_result_list(items_text), &items_text.at("results"));
  EXPECT_EQ(find_result_list(nested_docs), &nested_docs.at("data").at("data").at("docs"));
  EXPECT_EQ(find_result_list(json(3)), nullptr);
  EXPECT_EQ(find_result_list(json::parse(R"({"data": 1, "list": []})")), nullptr);

  // An array under "data" wins over "items", but an object there without a list does not stop the
  // search. A value with no list gives an empty one instead of failing.
  const std::pair<std::string_view, std::string_view> lists[] = {
      {R"({"data": {"x": 1}, "items": [1, 2]})", "[1,2]"},
      {R"({"data": [3], "items": [1, 2]})", "[3]"},
      {R"({"results": null, "items": "no"})", "[]"},
      {R"({"items": "no", "results": [4]})", "[4]"},
      {"[5, 6]", "[5,6]"},
      {R"("text")", "[]"},
  };
  for (const auto& [value, expected] : lists) {
    SCOPED_TRACE(value);
    EXPECT_EQ(json(extract_list(json::parse(value))), json::parse(expected));
  }

  // Just objects with a string "name" contribute. The returned names are views, so the parsed list
  // has to stay alive while they are compared.
  const auto skills = json::parse(
      R"([{"name": "deploy"}, {"title": "x"}, {"name": 3}, "name", {"name": "review"}])")
                          .get<std::vector<json>>();
  EXPECT_EQ(skill_names(skills), (std::vector<std::string_view>{"deploy", "review"}));
}

TEST(ReplyHelpers, CheckoutHintsAndFreshnessRank) {
  // Quotes in the folder name are escaped, because the hint shows the path inside a quoted
  // argument.
  EXPECT_EQ(format_reinit_checkout_hint("/home/me/my \"repo\""),
            "Re-establish the exact checkout with init(folder_path=\"/home/me/my \\\"repo\\\"\"), "
            "then run project(action=\"index\"). If the response says requires_sync_bridge, "
            "repair the bridge while keeping hosted MCP configured.");
  EXPECT_EQ(stale_index_hint(std::nullopt, "/r"),
            "Index metadata is older than 48 hours. " + format_reinit_checkout_hint("/r"));
  // A hint supplied with the reply replaces the built-in text entirely.
  EXPECT_EQ(stale_index_hint("Reindex soon.", "/r"), "Reindex soon.");

  // A lower rank means fresher. Unrecognised states, including a differently cased "Fresh" and an
  // empty one, share rank 2 with "aging", ahead of "stale".
  const std::pair<std::string_view, int> ranks[] = {
      {"fresh", 0}, {"recent", 1}, {"aging", 2}, {"unknown", 2}, {"stale", 3},
      {"missing", 4}, {"Fresh", 2}, {"", 2},
  };
  for (const auto& [state, rank] : ranks) {
    SCOPED_TRACE(state);
    EXPECT_EQ(freshness_rank(state), rank);
  }
}

// The value is trimmed and its case ignored before it is compared with a short list of words;
// "enabled" is not one of them. The second half reads the same switch through the settings.
TEST(ReplyHelpers, DebugSwitch) {
  const std::pair<std::optional<std::string_view>, bool> cases[] = {
      {" Yes ", true}, {"1", true}, {"ON", true}, {"true", true},
      {"enabled", false}, {"0", false}, {"", false}, {std::nullopt, false},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value.value_or("<unset>"));
    EXPECT_EQ(debug_switch_on(value), expected);
  }
  qx::testing::ScopedSettings settings(std::map<std::string, std::string>{{"QUORVELANTRIX_DEBUG", " Yes "}});
  EXPECT_TRUE(debug_enabled());
  settings.set("QUORVELANTRIX_DEBUG", "on\xff");  // not UTF-8: as if unset
  EXPECT_FALSE(debug_enabled());
  settings.unset("QUORVELANTRIX_DEBUG");
  EXPECT_FALSE(debug_enabled());
}

TEST(ReplyHelpers, CodeHostSearchIsLetGoAtItsLimit) {
  qx::testing::Gate release;  // outlives the runtime that joins the task
  types::Runtime runtime(2);
  auto slow = runtime.spawn_blocking([&] {
    release.wait_for();
    return 1;
  });
  // A limit already passed: the outcome is known without waiting.
  EXPECT_EQ(limit_code_host_search(std::move(slow), types::Deadline::after(std::chrono::seconds(0))),
            std::nullopt);
  // The limit gave up on the result but the task is still blocked; opening the gate lets it end
  // before the runtime is destroyed.
  release.open();

  // A task that finishes within its limit hands its value through.
  auto quick = runtime.spawn([] { return 7; });
  EXPECT_EQ(limit_code_host_search(std::move(quick), types::Deadline::never()), 7);
}

TEST(VectorFilter, TextAndValue) {
  ParsedVectorFilter language_only;
  language_only.language = "python";
  EXPECT_EQ(describe_vector_filter(language_only), "{lang=python}");
  EXPECT_EQ(vector_filter_to_value(language_only), (json{{"language", "python"}}));

  const auto project = types::Uuid::parse("3f2a5b1c-0000-4000-8000-00000000000a").value();
  ParsedVectorFilter project_only;
  project_only.project_id = project;
  EXPECT_EQ(describe_vector_filter(project_only),
            "{project=3f2a5b1c-0000-4000-8000-00000000000a}");
  EXPECT_EQ(vector_filter_to_value(project_only), json::object());

  EXPECT_EQ(describe_vector_filter({}), "<none>");
  EXPECT_EQ(vector_filter_to_value({}), json::object());

  ParsedVectorFilter all = project_only;
  all.branch = "main";
  all.language = "rust";
  all.path_prefix = "src/";
  // Times are shown in UTC with three decimals: 12:00:00.5 at +02:00 becomes 10:00:00.500+00:00 in
  // both forms.
  all.updated_after = types::Timestamp::parse_rfc3339("2024-05-01T12:00:00.5+02:00").value();
  all.decision_id = types::Uuid::parse("00000000-0000-4000-8000-0000000000ff").value();
  EXPECT_EQ(describe_vector_filter(all),
            "{project=3f2a5b1c-0000-4000-8000-00000000000a, branch=main, lang=rust, path=src/*, "
            "updated>=2024-05-01T10:00:00.500+00:00, "
            "decision=00000000-0000-4000-8000-0000000000ff}");
  EXPECT_EQ(vector_filter_to_value(all),
            (json{{"branch", "main"},
                  {"path_prefix", "src/"},
                  {"language", "rust"},
                  {"updated_after", "2024-05-01T10:00:00.500+00:00"},
                  {"decision_id", "00000000-0000-4000-8000-0000000000ff"}}));
}

}  // namespace
}  // namespace qx::tools
