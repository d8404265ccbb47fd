/*
 * Checks the helpers that shape a memory tool's reply: completion markers and their hints, the
 * leading note, identifier parsing, the structured result and the archive fallback counter. Most
 * tests call a helper directly and compare exact output, so a change of wording or member name
 * fails here. Two depend on ambient state: the structured-content switch and the metrics registry
 * in scope.
 */
#include "mcp-tools/domains/memory/reply.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "mcp-tools/domains/memory/input.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

TEST(MemoryReply, CompletionMarkersOnObjectsOnly) {
  json created = {{"id", "x"}};
  add_completion_markers(created, "create_roadmap");
  EXPECT_EQ(created.dump(),
            R"({"id":"x","operation_status":{"operation":"create_roadmap","state":"completed"},)"
            R"("user_visibility_hint":{"announce_now":"Roadmap saved successfully.","note":)"
            R"("If this operation takes time, provide an in-progress update before running it."}})");

  // An action without a hint gets the status alone.
  json completed = json::object();
  add_completion_markers(completed, "complete_todo");
  EXPECT_EQ(completed.dump(),
            R"({"operation_status":{"operation":"complete_todo","state":"completed"}})");

  // Markers are keyed members, so a reply that is not an object has to pass through unchanged. The
  // loop variable is a copy because the list's elements are const and the call takes a value it
  // may modify.
  for (json other : {json::array({1}), json("text"), json(nullptr)}) {
    const json before = other;
    add_completion_markers(other, "create_task");
    EXPECT_EQ(other, before);
  }
}

TEST(MemoryReply, HintTable) {
  // Fourteen writes have a hint, each with its own pair of texts.
  int hinted = 0;
  for (std::string_view action : MEMORY_SCHEMA_ACTIONS) {
    const auto hint = user_visibility_hint_for(action);
    if (!hint) continue;
    ++hinted;
    EXPECT_TRUE(action.starts_with("create_") || action.starts_with("update_") ||
                action == "import_batch")
        << action;
    EXPECT_TRUE(hint->announce_now.ends_with(".")) << action;
  }
  // Without this count the loop would also pass if the table lost its hints, since actions without
  // one are skipped.
  EXPECT_EQ(hinted, 14);
  EXPECT_EQ(user_visibility_hint_for("create_decision"), std::nullopt);
  EXPECT_EQ(user_visibility_hint_for("update_event")->note,
            "Event update is synchronous and complete when this response is returned.");
}

TEST(MemoryReply, LeadingNote) {
  EXPECT_EQ(with_leading_note(std::string("Resolved."), "Body"), "Resolved.\nBody");
  EXPECT_EQ(with_leading_note(std::nullopt, "Body"), "Body");
}

TEST(MemoryReply, IdentifierChecks) {
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  EXPECT_EQ(parse_transcript_id(id)->to_string(), id);
  // Braces and upper case are accepted, and the id prints in lower case without braces.
  EXPECT_EQ(parse_event_id("{0F8FAD5B-D9CB-469F-A165-70867728950E}")->to_string(), id);
  EXPECT_EQ(types::to_string(parse_transcript_id("nope").error()),
            "Validation error: Invalid transcript_id UUID");
  EXPECT_EQ(types::to_string(parse_event_id("").error()),
            "Validation error: Invalid event_id UUID");

  // Unparsable entries are dropped without an error and duplicates stay: "nope" goes, and three
  // spellings of one id give three equal results.
  const auto parsed = parse_uuid_list({"nope", id, "urn:uuid:" + id, "0f8fad5bd9cb469fa16570867728950e"});
  ASSERT_EQ(parsed.size(), 3u);
  for (const auto& u : parsed) EXPECT_EQ(u.to_string(), id);
  EXPECT_TRUE(parse_uuid_list({"a", "b"}).empty());
}

TEST(MemoryReply, ReplyBuilderFollowsTheSwitch) {
  const auto result = tool_result_text_with_structured("Found 0 tasks.", json::array({1}));
  ASSERT_EQ(result.content.size(), 1u);
  EXPECT_FALSE(result.is_error);
  // The switch is on unless the environment turns it off.
  if (types::include_structured_content()) {
    ASSERT_TRUE(result.structured_content.has_value());
    // A bare array is wrapped, so [1] becomes {"items": [1]}. The first * opens the optional, the
    // second the holder inside it.
    EXPECT_EQ(**result.structured_content, json({{"items", {1}}}));
  } else {
    EXPECT_FALSE(result.structured_content.has_value());
  }
}

TEST(MemoryReply, ArchiveFallbackCounterInTheTasksRecorder) {
  auto registry = std::make_shared<types::MetricsRegistry>();
  // The registry must be in scope before the increments for them to land in it; as it starts
  // fresh, the total is exactly 2.
  const types::ScopedMetricsRegistry scoped(registry);
  archive_fallback_counter().increment();
  archive_fallback_counter().increment();
  const auto snapshot = registry->snapshot("archive_search_vexal_fallback_total",
                                           {{"source", "memory_search_archive"}});
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->value, 2.0);
}

}  // namespace
}  // namespace qx::tools
