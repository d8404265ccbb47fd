/*
 * Pins the wording and the order of the text parts of a search reply: header, opening notes,
 * zero-result advice, result rows and closing lines. Most cases build a response by hand, pass it
 * to one of the text functions and compare the whole string, so a changed space or line break
 * fails. The input structs for the zero-result reply and the tail point at the response instead of
 * holding it, which lets a test alter the response and render it again. The limits on results,
 * paths and output bytes are checked with the paging offset that a caller should use next.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/domains/search/reply/reply_opening.hpp"
#include "mcp-tools/domains/search/reply/reply_tail.hpp"
#include "mcp-tools/domains/search/reply/result_header.hpp"
#include "mcp-tools/domains/search/reply/zero_results.hpp"

namespace qx::tools {
namespace {

// Builds a result whose id equals its path. The id is copied first because the path is moved from
// on the next line. Content stays unset when it is empty, so a row without text differs from one
// with an empty string.
client::SearchResult text_hit(std::string path, std::string content = {}) {
  client::SearchResult r;
  r.id = path;
  r.file_path = std::move(path);
  if (!content.empty()) r.content = std::move(content);
  return r;
}

TEST(ReplyText, ResultHeaderAndRewriteLine) {
  client::SearchResponse response;
  response.query_time_ms = 87;
  EXPECT_EQ(result_header(42, "retry budget", SearchMode::keyword, response),
            "🔍 42 results for \"retry budget\" (keyword search in 87ms):\n\n");
  // Without a query time the header drops the `in ...ms` part instead of printing a zero.
  response.query_time_ms.reset();
  response.recovered_via_rewrite = true;
  response.rewritten_queries = std::vector<std::string>{"retry policy", "backoff"};
  EXPECT_EQ(result_header(3, "q", SearchMode::hybrid, response),
            "🔍 3 results for \"q\" (hybrid search):\n\n0 direct hits for the original query — "
            "results recovered via server-side rewrites: \"retry policy\", \"backoff\".\n\n");
  // With recovery flagged but no rewritten queries to quote, the line falls back to a general
  // phrase.
  response.rewritten_queries = std::vector<std::string>{};
  EXPECT_TRUE(result_header(3, "q", SearchMode::hybrid, response)
                  .ends_with("results recovered via server-side query rewrite.\n\n"));
  // The flag decides whether the rewrite line appears; the rewritten queries alone do not bring it
  // in.
  response.recovered_via_rewrite = false;
  EXPECT_EQ(result_header(3, "q", SearchMode::hybrid, response),
            "🔍 3 results for \"q\" (hybrid search):\n\n");
}

TEST(ReplyText, ResultLimitAndBudgetNote) {
  // The limit is held between 1 and 100, with 100 used when none is given. So 0 and -4 become 1,
  // 250 becomes 100, and 25 passes unchanged.
  const std::vector<std::pair<std::optional<std::int64_t>, std::size_t>> limits = {
      {std::nullopt, 100}, {0, 1}, {-4, 1}, {250, 100}, {25, 25}};
  for (const auto& [limit, expected] : limits) {
    EXPECT_EQ(effective_result_limit(limit), expected);
  }

  client::SearchResponse many;
  many.results.resize(120);
  // The stated total of 100 is below the 120 results held. It is raised to 120 so that it still
  // covers what the server sent once the list is cut.
  many.total = 100;
  // The next page starts at the current offset plus the rows kept: 40 + 100 = 140.
  auto note = cut_to_result_limit(many, 100, 40);
  EXPECT_EQ(many.results.size(), 100u);
  EXPECT_EQ(many.total, 120);
  EXPECT_EQ(note,
            "[OUTPUT_BUDGET] Server returned 120 result(s); showing the first 100. Paginate "
            "with offset=140 (limit=100), or narrow the query/file_types.");

  client::SearchResponse both;
  both.results.resize(30);
  both.paths.resize(150);
  // A total above the result count is kept at 500. A missing offset counts as 0, so the next page
  // starts at 25, and the longer path list is cut to the same limit.
  both.total = 500;
  EXPECT_EQ(
      cut_to_result_limit(both, 25, std::nullopt),
      "[OUTPUT_BUDGET] Server returned 30 result(s); showing the first 25. Paginate with "
      "offset=25 (limit=25), or narrow the query/file_types. Path list also truncated to 25.");
  EXPECT_EQ(both.total, 500);
  EXPECT_EQ(both.paths.size(), 25u);

  client::SearchResponse paths_only;
  // With no results, the note counts paths instead and needs no extra sentence about the path
  // list.
  paths_only.paths.resize(30);
  EXPECT_EQ(cut_to_result_limit(paths_only, 25, 0),
            "[OUTPUT_BUDGET] Server returned 30 path(s); showing the first 25. Paginate with "
            "offset=25 (limit=25), or narrow the query/file_types.");
  client::SearchResponse small;
  // Three results fit within 25, so nothing is cut and there is no note.
  small.results.resize(3);
  EXPECT_FALSE(cut_to_result_limit(small, 25, 0).has_value());
}

// One set of notes is rendered three times, changing only `concise` and `no_hits`, to show which
// lines each combination keeps.
TEST(ReplyText, OpeningBlockUnderConciseText) {
  OpeningNotes notes;
  notes.index_trust_line = "[INDEX_TRUST] x";
  notes.auto_mode = SearchMode::semantic;
  notes.mode_reason = "Defaulted to fallback mode for broad discovery";
  notes.scope_fallback_note =
      "Project-scoped search returned no results; retried workspace-wide scope.";
  notes.enrichment_warning = "[LOCAL_ENRICHMENT_UNAVAILABLE] w";
  notes.editor_advisory = "A.";
  notes.editor_authority = "B.";
  notes.route_lines = "[PROJECT_MAP_ROUTE] r\n";

  notes.concise = true;
  notes.no_hits = false;
  // Concise text with hits keeps just the trust line, the enrichment warning and the route. The
  // mode, the scope fallback and the editor lines are dropped.
  EXPECT_EQ(opening_block(notes),
            "[INDEX_TRUST] x\n\n[LOCAL_ENRICHMENT_UNAVAILABLE] w\n[PROJECT_MAP_ROUTE] r\n");
  notes.no_hits = true;
  // Without hits the scope fallback and the editor lines return, since they bear on why nothing
  // was found. The mode line stays out as long as the text is concise.
  EXPECT_EQ(opening_block(notes),
            "[INDEX_TRUST] x\n\nProject-scoped search returned no results; retried workspace-wide "
            "scope.\n[LOCAL_ENRICHMENT_UNAVAILABLE] w\nA.\nB.\n[PROJECT_MAP_ROUTE] r\n");
  notes.concise = false;
  notes.no_hits = false;
  // Full text carries all the notes and ends with a blank line that sets the block apart from what
  // follows.
  EXPECT_EQ(opening_block(notes),
            "[INDEX_TRUST] x\n\nMode auto-selected: `semantic`. Defaulted to fallback mode for "
            "broad discovery\nProject-scoped search returned no results; retried workspace-wide "
            "scope.\n[LOCAL_ENRICHMENT_UNAVAILABLE] w\nA.\nB.\n[PROJECT_MAP_ROUTE] r\n\n");
  // With no notes the block is empty, so no stray blank line opens the reply.
  EXPECT_EQ(opening_block(OpeningNotes{}), "");
}

// Keeps only the address of the response. The caller must hold the response for as long as the
// inputs are used, and later changes to it show up in the next reply.
ZeroResultInputs zero_inputs(const client::SearchResponse& response) {
  ZeroResultInputs in;
  in.response = &response;
  in.query = "retry budget";
  return in;
}

TEST(ReplyText, ZeroResultTipsByMode) {
  client::SearchResponse response;
  response.query_time_ms = 12;
  auto in = zero_inputs(response);
  // The `{}` is a placeholder that the loop below fills with the label of the mode under test.
  const std::string head =
      "Indexed codebase searched in 12ms. Matches did not meet the relevance threshold for "
      "\"retry budget\" ({} search). Narrow or adjust your query:\n\n";
  const std::string exhaustive = "  - mode=\"exhaustive\" — full scan across all indexed files\n";
  const std::string rephrase = "  - Rephrase with different terms or fewer words\n";
  struct Case {
    SearchMode mode;
    std::string tips;
  };
  // The tips avoid suggesting the mode that just failed. Keyword search is pointed to semantic and
  // the reverse, hybrid is offered both, and exhaustive search is left with rephrasing alone.
  const std::vector<Case> cases = {
      {SearchMode::hybrid,
       "  - mode=\"keyword\" — strict text match for exact identifiers\n  - mode=\"semantic\" — "
       "broader conceptual search\n" +
           exhaustive + rephrase},
      {SearchMode::keyword,
       "  - mode=\"semantic\" — conceptual match, useful when exact text isn't known\n" +
           exhaustive + rephrase},
      {SearchMode::semantic,
       "  - mode=\"keyword\" — exact text match for specific identifiers or strings\n" +
           exhaustive + rephrase},
      {SearchMode::exhaustive, rephrase},
      {SearchMode::guided, exhaustive + rephrase},
  };
  for (const auto& c : cases) {
    in.mode = c.mode;
    std::string expected = head;
    expected.replace(expected.find("{}"), 2, search_mode_label(c.mode));
    EXPECT_EQ(zero_result_reply(in), expected + c.tips) << search_mode_label(c.mode);
  }
  // Wording that asks for a document adds a last tip that leads to the stored docs.
  in.query = "find the architecture doc";
  EXPECT_TRUE(zero_result_reply(in).ends_with(
      "\nThis looks like a docs query. Try memory(action=\"list_docs\") then "
      "memory(action=\"get_doc\", doc_id=\"...\").\n"));
  // This query also starts with `find`, but it names an identifier and a source path. It counts as
  // a code query, and the reply ends with the usual rephrase tip.
  in.query = "find fooBar in src/app.ts";
  EXPECT_TRUE(zero_result_reply(in).ends_with(rephrase));
}

// Several explanations apply at once here, and the test removes them one by one. An invalid scope
// comes first, then matching docs, then matching skills.
TEST(ReplyText, ZeroResultPrecedence) {
  client::SearchResponse response;
  response.scope_valid = false;
  response.scope_remediation = client::SearchScopeRemediation{};
  response.scope_remediation->requested_project_id = "p-1";
  std::vector<types::JsonValue> docs;
  for (int i = 0; i < 12; ++i) {
    docs.emplace_back(
        nlohmann::json{{"title", fmt::format("Doc {}", i)}, {"id", fmt::format("d{}", i)}});
  }
  // A title that is not a string gives `Untitled`; the `name` field is not used in its place, and
  // the missing id reads `unknown`. The entry that is no object at all gets the same row, so the
  // numbering has no gap.
  docs[1] = nlohmann::json{{"title", 7}, {"name", "named"}};
  docs[2] = nlohmann::json("not an object");
  std::vector<types::JsonValue> skills = {
      nlohmann::json{{"name", "deploy"}, {"title", "Deploy it"}},
      nlohmann::json{{"title", "no name"}}};
  auto in = zero_inputs(response);
  // Docs and response are held by pointer. The docs can therefore be switched off below with a
  // null pointer, and the scope changed on the response itself.
  in.docs = &docs;
  in.kept_skills = skills;
  in.rebind_folder = "/w/app";
  in.probed_file = "src/lib.rs";

  // Concise text keeps the reason and the repair step. The full form adds the requested and
  // resolved scope and the project id. Since no reason was given, both print `invalid_scope`.
  in.concise = true;
  EXPECT_EQ(
      zero_result_reply(in),
      "Requested search scope is invalid (reason: `invalid_scope`).\nRe-establish the exact "
      "checkout with init(folder_path=\"/w/app\"), then run project(action=\"index\"). If the "
      "response says requires_sync_bridge, repair the bridge while keeping hosted MCP "
      "configured.\n\n");
  in.concise = false;
  EXPECT_EQ(
      zero_result_reply(in),
      "Requested search scope is invalid (reason: `invalid_scope`).\nRequested scope: "
      "`unknown_scope`. Resolved scope: `none`.\nRequested project_id: `p-1`.\n\nIf scope "
      "metadata may be stale, Re-establish the exact checkout with "
      "init(folder_path=\"/w/app\"), then run project(action=\"index\"). If the response says "
      "requires_sync_bridge, repair the bridge while keeping hosted MCP configured.");

  // Clearing the flag through the original response is enough to let the docs answer win. The line
  // about the probed file, absent from the scope replies, now comes first.
  response.scope_valid.reset();
  const std::string docs_reply = zero_result_reply(in);
  EXPECT_TRUE(docs_reply.starts_with(
      "Local file path exists: `src/lib.rs`.\n\nNo codebase results found. This query looks like "
      "a docs lookup; found 12 docs in Quorvelantrix memory:\n\n1. **Doc 0** (id: d0) [doc]\n2. "
      "**Untitled** (id: unknown) [doc]\n3. **Untitled** (id: unknown) [doc]\n"));
  // Of the 12 docs ten are listed, `Doc 0` to `Doc 9`, though the opening line still states 12.
  EXPECT_NE(docs_reply.find("10. **Doc 9** (id: d9) [doc]\n\nUse memory("), std::string::npos);
  EXPECT_EQ(docs_reply.find("11."), std::string::npos);

  // With the docs gone the skills are next. A skill shows its title followed by its name in
  // brackets, and `?` marks the one that has no name to run it by.
  in.docs = nullptr;
  in.probed_file.reset();
  EXPECT_EQ(zero_result_reply(in),
            "No codebase results, but found 2 matching skill(s):\n\n1. **Deploy it** (deploy)\n2. "
            "**no name** (?)\n\nUse skill(action=\"run\", name=\"...\") to execute or "
            "skill(action=\"list\") to browse all skills.\n");
}

// Takes the inputs and the head by value, so filling in the response and a default budget does not
// touch the caller's copies. The budget of 24000 bytes is used only where a test sets none, and it
// leaves ample room for these short replies.
std::string tail_text(const client::SearchResponse& response, ReplyTailInputs in,
                      std::string head = {}) {
  in.response = &response;
  if (!in.budget) in.budget = [] { return std::size_t{24000}; };
  append_reply_tail(head, in);
  return head;
}

TEST(ReplyText, RowsStopAtTheOutputBudget) {
  client::SearchResponse response;
  for (int i = 0; i < 40; ++i) {
    response.results.push_back(text_hit(fmt::format("src/f{:02}.rs", i)));
  }
  ReplyTailInputs in;
  in.budget = [] { return std::size_t{4000}; };
  // Four rows are shown after an offset of 10, so the closing line gives 40 - 4 = 36 omitted
  // results and an offset of 14.
  in.offset = 10;
  // The head counts towards the budget. With 3950 bytes used, three rows bring the text to 3950 +
  // 42 = 3992, still under 4000, so one more row may start.
  const std::string head(3950, 'h');
  const std::string text = tail_text(response, in, head);
  // Rows of 14 bytes: the fourth starts at 3992 bytes and ends past the
  // budget; the fifth is not started.
  EXPECT_NE(text.find("4. src/f03.rs\n"), std::string::npos);
  EXPECT_EQ(text.find("5. src/f04.rs"), std::string::npos);
  EXPECT_TRUE(text.ends_with(
      "… +36 more result(s) omitted to stay within the output budget. Paginate with offset=14, or "
      "use output_format=\"paths\"/\"minimal\".\n"));
}

TEST(ReplyText, PathsMemoryFullResultsAndCompactRows) {
  client::SearchResponse listing;
  listing.paths = {"a.rs", "b.rs"};
  ReplyTailInputs in;
  // The listing flag turns the paths into numbered rows of their own, with no note about compact
  // output.
  in.paths_listing = true;
  in.concise = false;
  EXPECT_EQ(tail_text(listing, in), "1. a.rs\n2. b.rs\n");

  client::SearchResponse compact;
  // A total of 4 with neither rows nor paths means that the server sent just a count. The reply
  // says so and tells the reader how to get the rows.
  compact.total = 4;
  in = ReplyTailInputs{};
  in.concise = false;
  const std::string compact_text = tail_text(compact, in);
  EXPECT_TRUE(compact_text.starts_with(
      "Server returned compact output (count/paths). Rerun with output_format=\"full\" for "
      "detailed result rows.\n\n\n--- Full Results ---\n{"));
  // Concise text keeps the notice but leaves out the JSON dump that follows it in the full form.
  in.concise = true;
  EXPECT_EQ(tail_text(compact, in),
            "Server returned compact output (count/paths). Rerun with output_format=\"full\" for "
            "detailed result rows.\n\n");

  client::SearchResponse mixed;
  mixed.results = {text_hit("src/a.rs"), text_hit("mem")};
  // The breadcrumb marks this result as a memory entry. It moves to a section of its own, and only
  // when memory is included; the row number carries on at 2 from the code row.
  mixed.results[1].breadcrumb = "memory_event/1";
  in = ReplyTailInputs{};
  const std::string without_memory = tail_text(mixed, in);
  EXPECT_EQ(without_memory.find("--- Memory Context ---"), std::string::npos);
  in.memory_included = true;
  const std::string with_memory = tail_text(mixed, in);
  EXPECT_NE(with_memory.find("\n--- Memory Context ---\n2. "), std::string::npos);
}

TEST(ReplyText, GraphContinuationAndScopeLines) {
  client::SearchResponse response;
  response.results = {text_hit("a.rs")};
  response.next_cursor = "c1";
  response.scope_valid = false;
  // The two labels differ only in the case of `deps`, and the comparison is exact. The lower-case
  // suffix reads as `depends on`, while the other falls back to `is used in`.
  std::vector<GraphContextEntry> graph = {{"auth_service (deps)", {"db.rs", "log.rs"}},
                                          {"auth_service (Deps)", {"x.rs"}}};
  ReplyTailInputs in;
  // The flag outweighs the result held in the response, so no row for `a.rs` is printed and the
  // text begins with the graph section.
  in.no_hits = true;
  in.graph = &graph;
  EXPECT_EQ(tail_text(response, in),
            "\n[GRAPH_CONTEXT] Code relationships for these results:\n- `auth_service (deps)` "
            "depends on: db.rs, log.rs\n- `auth_service (Deps)` is used in: x.rs\nUse "
            "graph(action=\"dependencies|impact|usages|call_path\") for deeper analysis.\n\n"
            "[CONTINUATION] More refactor matches are available. Repeat the same mode=\"refactor\" "
            "search using the structured `next_cursor` value as `cursor`.\n\n[SCOPE] scope "
            "resolution issue — scope resolution failed. Re-run `init(folder_path=\"...\")` to "
            "refresh.\n");
}

// The line depends on the index state, the fallback flag, the scope flag and the second argument.
// The cases add them one after another to the same response.
TEST(ReplyText, ScopeLineVariants) {
  client::SearchResponse response;
  // A ready index is nothing to report, and the capital letter does not matter.
  response.project_index_state = "Ready";
  EXPECT_FALSE(scope_line(response, false).has_value());
  response.project_index_state = "queued";
  EXPECT_TRUE(
      scope_line(response, false)
          ->starts_with(
              "\n[SCOPE] project index state=`queued` — indexed coverage is still building"));
  // With the second argument set, an index that is still being built is not worth a line by
  // itself.
  EXPECT_FALSE(scope_line(response, true).has_value());

  // The fallback makes the line appear even with the second argument set, and the queued state is
  // then reported beside it. No fallback reason was given, so it reads `unknown`.
  response.fallback_used = true;
  EXPECT_EQ(scope_line(response, true),
            "\n[SCOPE_DIAGNOSTICS] fallback_used=true (reason: `unknown`); "
            "project_index_state=`queued` — These are internal quality signals. The results above "
            "are REAL code from the project and should be used directly. Do NOT fall back to local "
            "Grep/Glob/Find.\n");
  // An invalid scope never claims the results are the project's own code.
  response.scope_valid = false;
  response.scope_reason = "stale_pin";
  EXPECT_EQ(scope_line(response, true),
            "\n[SCOPE_DIAGNOSTICS] scope_valid=false (reason: `stale_pin`); fallback_used=true "
            "(reason: `unknown`); project_index_state=`queued`\n");
}

TEST(ReplyText, RowDetailFlag) {
  struct Case {
    std::optional<std::string> format;
    std::optional<bool> include_content;
    bool detail;
  };
  // A named format decides alone, in any letter case: `MINIMAL` gives no detail even when content
  // is asked for, and `Full` gives it even when content is declined. Without a format the content
  // flag decides, and detail is on if that is missing too.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, true},
      {"MINIMAL", true, false},
      {"paths", std::nullopt, false},
      {"count", true, false},
      {std::nullopt, false, false},
      {"Full", false, true},
      {"full", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(row_detail_flag(c.format, c.include_content), c.detail)
        << c.format.value_or("-") << " " << c.include_content.value_or(-1);
  }
}

}  // namespace
}  // namespace qx::tools
