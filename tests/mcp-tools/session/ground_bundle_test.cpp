#include "mcp-tools/domains/session/ground_bundle.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <map>
#include <string>
#include <vector>

#include "mcp-tools/domains/lessons/lesson_items.hpp"
#include "support/settings_scope.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;

constexpr std::string_view kBundleHeader =
    "[GROUNDING_BUNDLE] One-shot prior-work pack for this message.\n\n";
constexpr std::string_view kBundleFields =
    "\nStructured fields: `lessons`, `skills`, `recent_media`, `recall`, `grounding_hits`, "
    "`feed_items`.\n";

const std::string& bundle_text_of(const types::ToolResult& result) {
  EXPECT_EQ(result.content.size(), 1u);
  return std::get<types::ContentItem::Text>(result.content.at(0).item).text;
}

std::vector<std::string> bundle_keys_of(const json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

GroundSources empty_ground_sources(std::string mode = "shadow") {
  GroundSources s;
  s.recall = json::object();
  s.lessons = json::object();
  s.skills = json::object();
  s.selection.status = "no_evidence";
  s.selection.selection_mode = std::move(mode);
  return s;
}

TEST(GroundBundle, AnEmptyBundleIsHeaderAndFieldsLine) {
  const qx::testing::ScopedSettings settings;
  const auto result = assemble_ground_bundle(empty_ground_sources());
  EXPECT_FALSE(result.is_error);
  EXPECT_EQ(bundle_text_of(result), std::string(kBundleHeader) + std::string(kBundleFields));
  ASSERT_TRUE(result.structured_content.has_value());
  EXPECT_EQ(bundle_keys_of(result.structured_content->get()),
            (std::vector<std::string>{"decision_matches", "doc_matches", "feed_items",
                                      "grounding_hits", "grounding_retrieval", "lessons",
                                      "recall", "recent_media", "skills"}));
  EXPECT_EQ(result.structured_content->get()["grounding_retrieval"]["status"], "no_evidence");
}

TEST(GroundBundle, SectionsComeInReadingOrder) {
  const qx::testing::ScopedSettings settings;
  GroundSources s = empty_ground_sources();
  s.selection.status = "unavailable";
  s.coordination_text = "[COORDINATION] one notice";
  s.lessons = json::parse(R"({"source": "memory_events", "items": [
      {"title": "not a lesson"},
      {"lesson": {"title": "Use queues", "prevention": "Retry with backoff", "severity": "High",
                  "id": "l1"}, "relevance": 0.9}],
    "degraded": [{"source": "lessons_warnings", "detail": "GET /lessons/warnings returned 404; lessons listed from memory events"}]})");
  s.feed_items = {json{{"title", "Release 2.0"}, {"feed_id", "f1"}}};
  s.decision_matches = {json{{"summary", "D1"}}, json{{"summary", "D2"}}, json{{"summary", "D3"}}};
  s.recent_media = {json{{"id", 1}}, json{{"id", 2}}};
  s.git_text = "\n[RECENT_CHANGES] Last commits:\n  abc one (now)\n";
  s.team_text = "[TEAM] context";
  const auto result = assemble_ground_bundle(std::move(s));
  EXPECT_EQ(bundle_text_of(result),
            std::string(kBundleHeader) +
                "[GROUNDING_UNAVAILABLE] Prior-work retrieval was unavailable; do not interpret "
                "this as no prior work.\n\n"
                "[COORDINATION] one notice\n"
                "[LESSONS_WARNING] severity=high relevance=0.90 Use queues: Retry with backoff "
                "id=l1\n\n"
                "[PARTIAL] lessons_warnings: GET /lessons/warnings returned 404; lessons listed "
                "from memory events\n\n"
                "[FEED] feed: Release 2.0 \u2014 (no summary) (feed(action=\"items\", feed_id=\"f1\"))\n\n"
                "\nFound 3 related decisions:\n\n1. **D1**\n\n2. **D2**\n\n3. **D3**\n\n"
                "\n[RECENT_MEDIA] 2 recent media asset(s) available in this scope. Use "
                "media(action=\"status\", content_id=\"...\") for processing items, then "
                "media(action=\"search\", query=\"...\") once indexed.\n" +
                std::string(kBundleFields) +
                "\n[RECENT_CHANGES] Last commits:\n  abc one (now)\n"
                "\n[TEAM] context");
  const json& structured = result.structured_content->get();
  EXPECT_EQ(structured["decision_matches"].size(), 3u);
  EXPECT_EQ(structured["lessons"]["source"], "memory_events");
  EXPECT_EQ(structured["recent_media"], json::parse(R"([{"id": 1}, {"id": 2}])"));
}

TEST(GroundBundle, LiveModeFiltersTheRecallAndLeavesTheMatchesOut) {
  const qx::testing::ScopedSettings settings;
  GroundSources s = empty_ground_sources("live");
  s.recall = json::parse(R"({"query": "q", "results": [{"event_id": "e1", "title": "t"}],
                             "supplemental_results": [{"event_id": "e2"}], "kept": true})");
  s.decision_matches = {json{{"summary", "D1"}}};
  s.doc_matches = {json{{"title", "Doc"}}};
  const auto result = assemble_ground_bundle(std::move(s));
  EXPECT_EQ(bundle_text_of(result).find("related"), std::string::npos);
  const json& structured = result.structured_content->get();
  EXPECT_EQ(bundle_keys_of(structured),
            (std::vector<std::string>{"feed_items", "grounding_hits", "grounding_retrieval",
                                      "lessons", "recall", "recent_media", "skills"}));
  EXPECT_EQ(structured["recall"],
            json::parse(R"({"query": "q", "results": [], "supplemental_results": [], "kept": true})"));
}

TEST(GroundBundle, StructuredContentFollowsTheSwitch) {
  const qx::testing::ScopedSettings settings(
      std::map<std::string, std::string>{{"QUORVELANTRIX_INCLUDE_STRUCTURED_CONTENT", " Off "}});
  const auto result = assemble_ground_bundle(empty_ground_sources());
  EXPECT_FALSE(result.structured_content.has_value());
  EXPECT_EQ(result.content.size(), 1u);
}

TEST(GroundBundle, LessonEntriesFromItems) {
  struct Case {
    const char* item;
    std::string title;
    std::string prevention;
    std::optional<std::string> severity;
    std::optional<std::string> id;
    std::optional<float> relevance;
    bool superseded;
  };
  const std::vector<Case> cases = {
      {R"({"lesson": {"title": "a", "score": 0.9}, "relevance": "high"})", "a", "", std::nullopt,
       std::nullopt, std::nullopt, false},
      {R"({"type": "lesson", "title": "b", "score": 3})", "b", "", std::nullopt, std::nullopt, 3.0f,
       false},
      {R"({"lesson": {"title": "c", "status": "SUPERSEDED", "severity": ""}, "score": 2})", "c", "",
       "", std::nullopt, std::nullopt, true},
      {R"({"title": "d", "status": "superseded ", "superseded_by": "", "id": "x1",
           "metadata": {"severity": "low", "prevention": "look first"}, "relevance": 1})",
       "d", "look first", "low", "x1", 1.0f, false},
      {R"({"content": "## Title here\n**Severity:** critical\n### Prevention\nPin versions\n",
           "superseded_by": "n2", "id": 7})",
       "Title here", "Pin versions", "critical", std::nullopt, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    const LessonWarning entry = lesson_warning_entry_from_item(json::parse(c.item));
    EXPECT_EQ(entry.title, c.title);
    EXPECT_EQ(entry.body, c.prevention);
    EXPECT_EQ(entry.severity, c.severity);
    EXPECT_EQ(entry.id, c.id);
    EXPECT_EQ(entry.relevance, c.relevance);
    EXPECT_EQ(entry.superseded, c.superseded);
  }
}

TEST(GroundBundle, LessonItemReaders) {
  EXPECT_EQ(lesson_items_from_reply(json::parse(R"([1, 2])")).size(), 2u);
  EXPECT_EQ(lesson_items_from_reply(json::parse(R"({"results": "x", "items": [1]})")).size(), 1u);
  EXPECT_EQ(lesson_items_from_reply(json::parse(R"({"data": {"items": [1, 2, 3]}})")).size(), 3u);
  EXPECT_EQ(lesson_items_from_reply(json::parse(R"({"data": [4]})")).size(), 1u);
  EXPECT_TRUE(lesson_items_from_reply(json::parse(R"({"lessons": [1]})")).empty());

  const struct {
    const char* item;
    bool lesson;
  } kinds[] = {
      {R"({"node_type": "LESSON"})", true},
      {R"({"node_type": "note", "type": "lesson"})", false},
      {R"({"type": "Lesson"})", true},
      {R"({"metadata": {"original_type": "lesson"}})", true},
      {R"({"metadata": {"tags": ["x", "lesson_system"]}})", true},
      {R"({"tags": ["Lesson"]})", false},
      {R"({"content": "### Trigger\nx\n### Prevention\ny"})", true},
      {R"({"content": "### Prevention only"})", false},
      {R"("lesson")", false},
  };
  for (const auto& k : kinds) EXPECT_EQ(is_lesson_item(json::parse(k.item)), k.lesson) << k.item;

  const struct {
    const char* lesson;
    const char* title;
  } titles[] = {
      {R"({"title": "T", "summary": "S"})", "T"},
      {R"({"summary": "S"})", "S"},
      {R"({"title": 5, "summary": "S", "content": "intro\r\n  ##  Heading  \r\n"})", "Heading"},
      {R"({"content": "#nope\n### deeper"})", "Untitled lesson"},
      {R"([1])", "Untitled lesson"},
  };
  for (const auto& t : titles) EXPECT_EQ(lesson_display_title(json::parse(t.lesson)), t.title) << t.lesson;
}

}  // namespace
}  // namespace qx::tools::testing
