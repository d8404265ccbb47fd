/*
 * Checks the readers that turn a loosely shaped JSON record into lesson fields. They try several
 * places in a fixed order, such as the record itself, its metadata, its tags and labelled lines in
 * its content, and the cases show which place wins and when a bad value is passed over. Further
 * tests cover the severity ranks, the test for being a lesson, the cut of a snippet and the key of
 * the warm cache.
 */
#include "mcp-tools/domains/lessons/lesson_records.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qx::tools::lesson_records {
namespace {

using nlohmann::json;

TEST(LessonRecords, ResultItems) {
  struct Case {
    json value;
    std::size_t count;
  };
  // The list is looked for under data as well as at the top. The key results comes before items,
  // but only when it holds an array: the text "x" is passed over, while an empty array is taken
  // and gives 0.
  const Case cases[] = {
      {json::parse(R"({"data":{"items":[1,2]}})"), 2},
      {json::parse(R"({"results":"x","items":[3]})"), 1},
      {json::parse(R"({"results":[],"items":[3]})"), 0},
      {json::parse(R"({"data":5})"), 0},
      {json::parse(R"([1,2,3])"), 3},
      {json("text"), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_result_items(c.value).size(), c.count) << c.value.dump();
  }
}

TEST(LessonRecords, Title) {
  struct Case {
    const char* record;
    const char* title;
  };
  // An empty title is kept as it is, so only a missing or unusable one leads to a fallback. A
  // heading in the content can serve as title, but the section heading Prevention cannot.
  const Case cases[] = {
      // A null title is not replaced by the summary.
      {R"({"title":null,"summary":"S","content":"x\n## From content"})", "From content"},
      {R"({"title":null,"summary":"S"})", "Untitled lesson"},
      {R"({"summary":"S"})", "S"},
      {R"({"content":"intro\n  ## Retry safely  \nmore"})", "Retry safely"},
      {R"({"content":"### Prevention\nDo it"})", "Untitled lesson"},
      {R"({"title":""})", ""},
      {R"(7)", "Untitled lesson"},
  };
  for (const auto& c : cases) EXPECT_EQ(lesson_title(json::parse(c.record)), c.title) << c.record;
}

TEST(LessonRecords, SeverityAndCategory) {
  EXPECT_EQ(lesson_severity(json::parse(R"({"tags":["x","severity:high"]})")), "high");
  // The labelled line ends in a carriage return, which must not become part of the value.
  EXPECT_EQ(lesson_severity(json{{"content", "a\n**Severity:** critical\r\nmore"}}), "critical");
  EXPECT_EQ(lesson_severity(json::object()), "medium");
  // A tag with nothing after the colon still counts as found, so the result is empty and not the
  // default "medium".
  EXPECT_EQ(lesson_severity(json::parse(R"({"tags":["severity:"]})")), "");
  // The number 3 is no usable severity, so the metadata is read in its place.
  EXPECT_EQ(lesson_severity(json::parse(R"({"metadata":{"severity":"low"},"severity":3})")),
            "low");

  // A plain tag names a category only when its case matches exactly.
  EXPECT_EQ(lesson_category(json::parse(R"({"tags":["Workflow"]})")), std::nullopt);
  EXPECT_EQ(lesson_category(json::parse(R"({"tags":["workflow"]})")), "workflow");
  EXPECT_EQ(lesson_category(json::parse(R"({"metadata":{"category":"ops"}})")), "ops");
  EXPECT_EQ(lesson_category(json{{"content", "**Category:** verification"}}), "verification");
}

TEST(LessonRecords, Prevention) {
  // A blank text counts as missing here, so the value in the metadata is used; an empty title
  // above is treated differently.
  EXPECT_EQ(lesson_prevention(json::parse(R"({"prevention":"   ","metadata":{"prevention":"Check"}})")),
            "Check");
  EXPECT_EQ(lesson_prevention(json{
                {"content", "### Trigger\nA\n### Prevention\n  Do B  \n### Impact\nC"}}),
            "Do B");
  // A section or label with nothing after it gives no value rather than an empty text.
  EXPECT_EQ(lesson_prevention(json{{"content", "### Prevention\n   "}}), std::nullopt);
  EXPECT_EQ(labelled_field("text **Severity:**", "Severity"), std::nullopt);
}

TEST(LessonRecords, RanksAndLessonTest) {
  EXPECT_EQ(severity_rank("HIGH"), 2);
  // Case is ignored but spaces are not trimmed, so " high" is an unknown word and gets 1, the same
  // rank as an empty text.
  EXPECT_EQ(severity_rank(" high"), 1);
  EXPECT_EQ(severity_rank(""), 1);
  EXPECT_EQ(severity_rank("Critical"), 3);
  EXPECT_EQ(severity_rank("low"), 0);

  struct Case {
    const char* record;
    bool lesson;
  };
  // When node_type is present, type is not consulted: a fact with the type lesson is no lesson.
  // The original type in the metadata can still make a note one. Tags must match in case, and
  // content counts only with both the Trigger and the Prevention heading.
  const Case cases[] = {
      {R"({"type":"LESSON"})", true},
      {R"({"node_type":"fact","type":"lesson"})", false},
      {R"({"node_type":"Lesson"})", true},
      {R"({"node_type":"note","metadata":{"original_type":"lesson"}})", true},
      {R"({"tags":["Lesson"]})", false},
      {R"({"metadata":{"tags":["lesson_system"]}})", true},
      {R"({"content":"### Trigger then ### Prevention"})", true},
      {R"({"content":"### Prevention only"})", false},
      {R"(["lesson"])", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_lesson_record(json::parse(c.record)), c.lesson) << c.record;
  }
}

TEST(LessonRecords, KindSnippetAndKey) {
  // A blank node_type is skipped in favour of the one in the metadata, which is trimmed.
  EXPECT_EQ(memory_item_kind(json::parse(R"({"node_type":"  ","metadata":{"node_type":" fact "}})")),
            "fact");
  EXPECT_EQ(memory_item_kind(json::parse(R"({"kind":"doc","type":"event"})")), "event");
  EXPECT_EQ(memory_item_kind(json::object()), std::nullopt);

  // 1000 characters pass unchanged; with 1001 the first 1000 are kept and three dots follow, so
  // the result can be 1003 long.
  const std::string exact(1000, 'a');
  EXPECT_EQ(normalize_snippet(exact), exact);
  EXPECT_EQ(normalize_snippet(exact + "b"), exact + "...");
  EXPECT_EQ(normalize_snippet("  a\nb  "), "a b");

  const auto ws = types::Uuid::parse("3c8d2e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f").value();
  // Colons join the workspace, user, project, a fixed word and the query. Missing parts get words
  // of their own, and a blank query gives the same ending as none.
  EXPECT_EQ(lessons_warm_cache_key(ws, std::nullopt, std::nullopt, std::nullopt),
            "3c8d2e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f:shared:no_project:lessons:all");
  EXPECT_EQ(lessons_warm_cache_key(ws, "u1", std::nullopt, "  "),
            "3c8d2e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f:u1:no_project:lessons:all");
  // The same query in another case and spacing is the same key.
  EXPECT_EQ(lessons_warm_cache_key(ws, "u1", ws, " Retry "),
            lessons_warm_cache_key(ws, "u1", ws, "retry"));
  EXPECT_NE(lessons_warm_cache_key(ws, "u1", ws, "retry"),
            lessons_warm_cache_key(ws, "u1", ws, "other"));
}

}  // namespace
}  // namespace qx::tools::lesson_records
