/*
 * Checks the functions that split a recall's supplements into decisions and documents and print
 * each list as numbered Markdown. The inputs are hand-written JSON with missing, null and wrongly
 * typed fields, passed straight to the functions without a client or service. Results are compared
 * whole, so one changed key, space or line break fails a test.
 */
#include "mcp-tools/domains/plans/recall_rendering.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace qx::tools::testing {
namespace {

using nlohmann::json;

// Only the exact lower-case `doc` reaches the documents; `Doc` and even the number 7 go to the
// decisions. The last three entries vanish, because their metadata is a string or absent, or the
// entry is no object.
TEST(RecallRendering, SplitsSupplementsIntoLegacyItems) {
  const json recall = json::parse(R"({"supplemental_results": [
    {"id": "e1", "source_kind": "event", "metadata": {"title": "T1", "content_preview": "P1",
                                                      "source_project_id": "p1", "id": "inner"}},
    {"id": "d1", "source_kind": "doc", "metadata": {"title": "Doc", "summary": "kept as is"}},
    {"id": "x", "source_kind": "Doc", "metadata": {"summary": null, "details": "D"}},
    {"source_kind": 7, "metadata": {}},
    {"id": "s", "metadata": "text"},
    {"id": "m"},
    "not an object"
  ]})");
  const auto matches = split_supplemental_matches(recall);
  // The outer id `e1` wins over the `inner` of its metadata. Summary and details are filled from
  // title and preview when absent, and fields with no source become null.
  const std::vector<json> decisions = {
      json::parse(R"({"content_preview": "P1", "details": "P1", "id": "e1", "project_id": "p1",
                      "source": "event", "source_project_id": "p1", "summary": "T1", "title": "T1"})"),
      json::parse(R"({"details": "D", "id": "x", "project_id": null, "source": "Doc",
                      "summary": null})"),
      json::parse(R"({"details": null, "id": null, "project_id": null, "source": 7,
                      "summary": null})"),
  };
  // The document form carries no `source` and gets no `details`.
  const std::vector<json> docs = {
      json::parse(R"({"id": "d1", "project_id": null, "summary": "kept as is", "title": "Doc"})"),
  };
  EXPECT_EQ(matches.decisions, decisions);
  EXPECT_EQ(matches.docs, docs);

  for (const char* reply : {R"({"supplemental_results": {}})", "{}", "[]", "null"}) {
    const auto none = split_supplemental_matches(json::parse(reply));
    EXPECT_TRUE(none.decisions.empty() && none.docs.empty()) << reply;
  }
}

TEST(RecallRendering, RendersDecisionBlocks) {
  const std::vector<json> records = {
      json::parse(R"({"summary": "Use queues", "details": "line one\nline two",
                      "created_at": "2026-01-02"})"),
      json::object(),
      json::parse(R"({"summary": 5, "title": "ignored", "details": null, "content": "skipped",
                      "created_at": 9})"),
      json::parse(R"({"title": "By title", "description": "d\r\nx"})"),
      json("not a record"),
  };
  // A key that is present decides even when unusable: summary 5 hides the title, and null details
  // hide the content. Only the line feed turns into a space, so the carriage return of record four
  // stays.
  EXPECT_EQ(render_decision_matches(records),
            "Found 5 related decisions:\n\n"
            "1. **Use queues**\n   line one line two\n   Created: 2026-01-02\n\n"
            "2. **Untitled decision**\n\n"
            "3. **Untitled decision**\n\n"
            "4. **By title**\n   d\r x\n\n"
            "5. **Untitled decision**\n\n");
  EXPECT_EQ(render_decision_matches({}), "Found 0 related decisions:\n\n");
}

TEST(RecallRendering, CutsBodiesByCharactersBeforeReplacingLineFeeds) {
  std::string long_body(250, 'a');
  // Index 220 lies past the 200-character cut, so no space appears in the expected body.
  long_body[220] = '\n';
  std::string wide;  // 201 two-byte letters: the cut keeps 200 whole ones
  for (int i = 0; i < 201; ++i) wide += "\xC3\xA9";
  const std::vector<json> docs = {
      json{{"title", "Long"}, {"content_preview", long_body}},
      json{{"title", 3}, {"content", wide}},
      json{{"summary", "s"}, {"content", nullptr}},
  };
  // 200 letters of two bytes each make the 400 bytes kept. A summary does not stand in for a
  // document's title.
  EXPECT_EQ(render_doc_matches(docs),
            "Found 3 related docs:\n\n"
            "1. **Long**\n   " + std::string(200, 'a') + "\n\n"
            "2. **Untitled**\n   " + wide.substr(0, 400) + "\n\n"
            "3. **Untitled**\n\n");
}

}  // namespace
}  // namespace qx::tools::testing
