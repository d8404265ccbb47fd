// The Q&A texts as the agent reads them: the prior-questions page and the
// knowledge-base item and page, in whole, and their page counts.
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "mcp-tools/domains/qa/text.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// Each id repeats a letter of its own, so a workspace, project, entry or user id printed in the
// wrong place shows at once in a failed comparison.
constexpr std::string_view kQaTextWs = "aaaaaaaa-1111-4111-8111-aaaaaaaaaaaa";
constexpr std::string_view kQaTextProject = "bbbbbbbb-2222-4222-8222-bbbbbbbbbbbb";
constexpr std::string_view kQaTextId = "cccccccc-3333-4333-8333-cccccccccccc";
constexpr std::string_view kQaTextUser = "dddddddd-4444-4444-8444-dddddddddddd";

// A payload that does not decode is reported with the decoder's message, and the test goes on with
// a default T. ASSERT_TRUE cannot be used here, since it needs a function returning void.
template <class T>
T qa_text_decode(json value) {
  auto decoded = types::json::from_value<T>(std::move(value));
  EXPECT_TRUE(decoded.ok()) << decoded.error().message;
  return decoded.ok() ? std::move(decoded).value() : T{};
}

// Holds no project, asker or session. A test that wants them adds the keys to the returned object,
// and one that leaves them out gets the em dash placeholders.
json qa_text_question(std::string text, std::string created_at) {
  return {{"id", kQaTextId}, {"workspace_id", kQaTextWs}, {"question_text", std::move(text)},
          {"created_at", std::move(created_at)}};
}

// The creation time is fixed, so two answers built here tie on it. The search page is then
// expected to show the first one listed as the latest.
json qa_text_answer(std::string text, int score, bool cached) {
  return {{"id", kQaTextUser},
          {"question_id", kQaTextId},
          {"workspace_id", kQaTextWs},
          {"answer_text", std::move(text)},
          {"model_name", "m"},
          {"cached", cached},
          {"feedback_score", score},
          {"created_at", "2026-01-01T00:00:00Z"}};
}

TEST(QaTextTest, SearchPage) {
  json full = qa_text_question("Why   was the\nqueue\tchosen?", "2026-03-01T09:30:00Z");
  full["project_id"] = kQaTextProject;
  // Sent in upper case and expected in lower case: ids are printed in their normal form, not as
  // received.
  full["asked_by_user_id"] = "DDDDDDDD-4444-4444-8444-DDDDDDDDDDDD";
  full["session_id"] = "sess 1";
  // One character over the limit: 201 become 199 and an ellipsis, 200 in total. The time carries
  // an offset, so 11:30:00.005+02:00 must print as 09:30:00.005+00:00, with the milliseconds kept.
  json bare = qa_text_question(std::string(201, 'q'), "2026-03-01T11:30:00.005+02:00");
  const json page = {
      {"items",
       {{{"question", full},
         {"answers", {qa_text_answer(" Latency\n\nbudget. ", -1, true), qa_text_answer("older", 1, false)}}},
        {{"question", bare}}}},
      {"total", 41},
      {"page", 2},
      {"per_page", 20}};
  // 41 entries at 20 a page make 3 pages. The second question has no "answers" key, which counts
  // as 0 answers and leaves out the "latest" line. The text ends without a newline.
  const std::string expected =
      "\u2713 41 prior Q&A \u00b7 page 2 of 3 \u00b7 per_page 20\n"
      "\n"
      "Q (Why was the queue chosen?): "
      "workspace=aaaaaaaa-1111-4111-8111-aaaaaaaaaaaa project=bbbbbbbb-2222-4222-8222-bbbbbbbbbbbb\n"
      "   asked_by=dddddddd-4444-4444-8444-dddddddddddd \u00b7 session=sess 1 \u00b7 2 answer(s) \u00b7 "
      "created=2026-03-01T09:30:00+00:00\n"
      "   latest: feedback=-1 \u00b7 cached=true \u00b7 Latency budget.\n"
      "Q (" +
      std::string(199, 'q') +
      "\u2026): workspace=aaaaaaaa-1111-4111-8111-aaaaaaaaaaaa\n"
      "   asked_by=\u2014 \u00b7 session=\u2014 \u00b7 0 answer(s) \u00b7 created=2026-03-01T09:30:00.005+00:00";
  EXPECT_EQ(render_qa_search_text(qa_text_decode<QaSearchResult>(page)), expected);
}

TEST(QaTextTest, EmptySearchPage) {
  // Page and per_page are echoed as sent, even page 3 of 0. A per_page of 0 must not end in a
  // division by zero.
  const json page = {{"items", json::array()}, {"total", 0}, {"page", 3}, {"per_page", 0}};
  EXPECT_EQ(render_qa_search_text(qa_text_decode<QaSearchResult>(page)),
            "\u2713 0 prior Q&A \u00b7 page 3 of 0 \u00b7 per_page 0\n\nNo prior Q&A in scope.");
}

TEST(QaTextTest, PageCounts) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t total;
    std::int32_t per_page;
    std::int64_t expected;
  };
  // A partly filled page counts, so 41 / 20 gives 3. A per_page below 1 acts as 1, so 7 / -5 gives
  // 7. Negative totals are cut towards zero: -45 / 20 gives -2. The largest total is odd, so
  // halving it rounds up to 4611686018427387904, and adding per_page - 1 to the total first would
  // overflow.
  const Case cases[] = {
      {0, 20, 0},   {41, 20, 3}, {40, 20, 2}, {45, 20, 3},   {7, 0, 7},
      {7, 1, 7},    {7, -5, 7},  {-5, 20, 0}, {-45, 20, -2}, {kMax, 1, kMax},
      {kMax, 2, 4611686018427387904},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qa_page_count(c.total, c.per_page), c.expected) << c.total << " / " << c.per_page;
  }
}

// The content has a blank line and an indent on purpose: titles are flattened to one line, while
// the content must come through unchanged.
json qa_text_kb_item(std::string title, std::string kind) {
  return {{"id", kQaTextId},
          {"workspace_id", kQaTextWs},
          {"title", std::move(title)},
          {"content", "Line one.\n\n  Line two, kept as sent."},
          {"kind", std::move(kind)},
          {"created_by", kQaTextUser},
          {"created_at", "2026-01-01T00:00:00Z"},
          {"updated_at", "2026-01-01T00:00:00Z"}};
}

TEST(QaTextTest, KbItem) {
  const std::string head = "\u2713 guardrail \u00b7 No force pushes \u00b7 cccccccc-3333-4333-8333-cccccccccccc "
                           "\u00b7 scope=workspace=aaaaaaaa-1111-4111-8111-aaaaaaaaaaaa";
  const std::string body = "\n\nLine one.\n\n  Line two, kept as sent.";
  json item = qa_text_kb_item("No force\n pushes", "guardrail");
  EXPECT_EQ(render_kb_item_text(qa_text_decode<QaKbItem>(item)), head + body);

  // Tags get a paragraph of their own after the content. The item above has none and is expected
  // to end with its content, without an empty "Tags:" line.
  item["tags"] = {"a", "b"};
  item["project_id"] = kQaTextProject;
  EXPECT_EQ(render_kb_item_text(qa_text_decode<QaKbItem>(item)),
            head + " project=bbbbbbbb-2222-4222-8222-bbbbbbbbbbbb" + body + "\n\nTags: a, b");

  // Titles are cut at 100 characters: 101 become 99 and an ellipsis. Only the text before the id
  // is compared.
  const std::string long_title(101, 't');
  const std::string text = render_kb_item_text(qa_text_decode<QaKbItem>(qa_text_kb_item(long_title, "faq")));
  EXPECT_EQ(text.substr(0, text.find(" \u00b7 cccc")), "\u2713 faq \u00b7 " + std::string(99, 't') + "\u2026");
}

TEST(QaTextTest, KbPages) {
  // In the list the tab becomes a space, as line breaks do in the single item, because each item
  // must stay on one row. The rows leave the content out.
  json second = qa_text_kb_item("Where\tare logs?", "faq");
  second["project_id"] = kQaTextProject;
  const json page = {{"items", {qa_text_kb_item("No force pushes", "guardrail"), second}},
                     {"total", 45},
                     {"page", 2},
                     {"per_page", 20}};
  EXPECT_EQ(render_kb_list_text(qa_text_decode<QaListKbResult>(page)),
            "\u2713 45 KB items \u00b7 page 2 of 3 \u00b7 per_page 20\n"
            "\n"
            "- [guardrail] No force pushes \u00b7 cccccccc-3333-4333-8333-cccccccccccc \u00b7 "
            "scope=workspace=aaaaaaaa-1111-4111-8111-aaaaaaaaaaaa\n"
            "- [faq] Where are logs? \u00b7 cccccccc-3333-4333-8333-cccccccccccc \u00b7 "
            "scope=workspace=aaaaaaaa-1111-4111-8111-aaaaaaaaaaaa project=bbbbbbbb-2222-4222-8222-bbbbbbbbbbbb");

  const json empty = {{"items", json::array()}, {"total", 0}, {"page", 1}, {"per_page", 20}};
  EXPECT_EQ(render_kb_list_text(qa_text_decode<QaListKbResult>(empty)),
            "\u2713 0 KB items \u00b7 page 1 of 0 \u00b7 per_page 20\n\nNo KB items in scope.");
  // The items decide, not the total.
  const json stale = {{"items", json::array()}, {"total", 3}, {"page", 1}, {"per_page", 1}};
  // The header still works from the total, so 3 items at 1 a page are announced as 3 pages above
  // the empty notice.
  EXPECT_EQ(render_kb_list_text(qa_text_decode<QaListKbResult>(stale)),
            "\u2713 3 KB items \u00b7 page 1 of 3 \u00b7 per_page 1\n\nNo KB items in scope.");
}

TEST(QaTextTest, ScopeLabel) {
  const auto ws = types::Uuid::parse(kQaTextWs).value();
  const auto project = types::Uuid::parse(kQaTextProject).value();
  // Without a project the label ends after the workspace id, with no trailing space or empty
  // "project=".
  EXPECT_EQ(kb_scope_label(ws, std::nullopt), "workspace=" + std::string(kQaTextWs));
  EXPECT_EQ(kb_scope_label(ws, project),
            "workspace=" + std::string(kQaTextWs) + " project=" + std::string(kQaTextProject));
}

}  // namespace
}  // namespace qx::tools
