// Single-record texts: which member feeds each line, how far `data` is
// followed, and the two kinds of fallback (absent member vs first string).
#include "mcp-tools/domains/memory/records.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace qx::tools {
namespace {

using nlohmann::json;

// The three UTF-8 bytes of an em dash, which the expected texts show on a line that is printed
// even when the reply gives it no usable string. It is a std::string so that the adjoining
// literals can be joined to it with +.
const std::string kDash = "\xE2\x80\x94";

// Unwrapping steps into `data` until it meets one of the given names, has no `data` member to
// follow, or has taken three steps. With four wrappers, three steps leave {"data": inner}, so the
// record is not reached. The value it stops at need not be an object: {"data": 5} gives 5, and an
// array at the top comes back as it is.
TEST(MemoryRecordObject, FollowsDataAtMostThreeTimes) {
  const json inner = {{"id", "x"}};
  struct Case {
    const char* name;
    json reply;
    json expected;
  };
  const Case cases[] = {
      {"record at the top", inner, inner},
      {"one level", {{"data", inner}}, inner},
      {"two levels", {{"data", {{"data", inner}}}}, inner},
      {"three levels", {{"data", {{"data", {{"data", inner}}}}}}, inner},
      {"four levels stop with data still inside",
       {{"data", {{"data", {{"data", {{"data", inner}}}}}}}},
       {{"data", inner}}},
      {"a name beside data keeps the outer object",
       {{"id", "outer"}, {"data", inner}},
       {{"id", "outer"}, {"data", inner}}},
      {"empty object stops", {{"data", json::object()}}, json::object()},
      {"data that is no object", {{"data", 5}}, 5},
      {"no data member", {{"other", 1}}, {{"other", 1}}},
      {"not an object", json::array({1}), json::array({1})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One of these names beside `data` is enough to stop: the reply with its own id "outer" is
    // returned whole, although its `data` also holds a record. The result is bound by reference,
    // which is sound because the reply lives in the table for the whole loop.
    const json& found = unwrap_record_object(c.reply, {"id", "title", "content"});
    EXPECT_EQ(found, c.expected);
  }
  // A reference into the reply, not a copy.
  const json reply = {{"data", inner}};
  // Comparing addresses is what tells a reference from an equal copy. It also means a caller must
  // keep the reply alive for as long as it uses the result, and must not pass a temporary. `reply`
  // is const, so [] cannot insert a missing member here; the key has to exist.
  EXPECT_EQ(&unwrap_record_object(reply, {"id"}), &reply["data"]);
}

// The record is asked first and the metadata second, and only a string counts as found in either.
// A record status of 7 or null therefore yields "meta", while the metadata priority of 3 yields
// nothing. A record that is an array does not prevent the metadata lookup.
TEST(MemoryRecordObject, RecordOrMetadataString) {
  const json metadata = {{"status", "meta"}, {"priority", 3}};
  struct Case {
    json record;
    // Null stands for a reply without metadata; otherwise it points at the local above, which
    // outlives the table.
    const json* metadata;
    const char* name;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {{{"status", "own"}}, &metadata, "status", "own"},
      {{{"status", 7}}, &metadata, "status", "meta"},  // wrong type does not stop the search
      {{{"status", nullptr}}, &metadata, "status", "meta"},
      {json::object(), &metadata, "priority", std::nullopt},
      {json::object(), nullptr, "status", std::nullopt},
      {json::array(), &metadata, "status", "meta"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(record_or_metadata_string(c.record, c.metadata, c.name), c.expected) << c.record;
  }
  // The string's text equals the name being looked up, so this shows that metadata must be an
  // object with such a member and that matching text is not enough.
  const json not_object = "status";
  EXPECT_EQ(record_or_metadata_string(json::object(), &not_object, "status"), std::nullopt);
}

// ID and Type are always printed, with the dash as placeholder, while Occurred, Updated and Tags
// appear only when they have something to show. The fallbacks go by presence: event_type 5 gives
// the dash even though type is "note", and a null occurred_at drops its line although created_at
// is a string. Non-string tags are skipped, so "a", 2, "b" prints as "a, b". Content is trimmed,
// and a no-break space counts as blank.
TEST(MemoryRecordText, Event) {
  struct Case {
    const char* name;
    json reply;
    std::string expected;
  };
  const Case cases[] = {
      {"every line",
       {{"data",
         {{"id", "e1"},
          {"title", "Deploy"},
          {"event_type", "decision"},
          {"occurred_at", "2025-01-02T03:04:05Z"},
          {"created_at", "ignored"},
          {"updated_at", "2025-01-03"},
          {"tags", {"a", 2, "b"}},
          {"content", "  body text \n"}}}},
       "**Deploy**\nID: e1\nType: decision\nOccurred: 2025-01-02T03:04:05Z\nUpdated: "
       "2025-01-03\nTags: a, b\n\nbody text"},
      {"event_type of another type ends the fallback",
       {{"id", "e"}, {"event_type", 5}, {"type", "note"}, {"content", "c"}},
       "**(no title)**\nID: e\nType: " + kDash + "\n\nc"},
      {"type used without event_type; created_at without occurred_at",
       {{"id", "e"}, {"type", "note"}, {"created_at", "2025-01-01 10:00"}, {"content", "c"}},
       "**(no title)**\nID: e\nType: note\nOccurred: 2025-01-01 10:00\n\nc"},
      {"occurred_at null leaves the line out",
       {{"id", "e"}, {"occurred_at", nullptr}, {"created_at", "x"}, {"content", "c"}},
       "**(no title)**\nID: e\nType: " + kDash + "\n\nc"},
      {"numeric tags, blank content",
       {{"id", "e"}, {"tags", {1, 2}}, {"content", " \t\n\xC2\xA0"}},
       "**(no title)**\nID: e\nType: " + kDash + "\n\nContent is empty."},
      {"empty tag list", {{"id", "e"}, {"tags", json::array()}},
       "**(no title)**\nID: e\nType: " + kDash + "\n\nContent is empty."},
      {"one empty tag", {{"id", "e"}, {"tags", {""}}},
       "**(no title)**\nID: e\nType: " + kDash + "\n\nContent is empty."},
      {"numeric id and title", {{"id", 4}, {"title", 9}, {"content", 1}},
       "**(no title)**\nID: " + kDash + "\nType: " + kDash + "\n\nContent is empty."},
      {"not an object", "text",
       "**(no title)**\nID: " + kDash + "\nType: " + kDash + "\n\nContent is empty."},
      {"four data levels",
       {{"data", {{"data", {{"data", {{"data", {{"id", "deep"}, {"title", "T"}}}}}}}}}},
       "**(no title)**\nID: " + kDash + "\nType: " + kDash + "\n\nContent is empty."},
      {"non-ASCII title kept as sent", {{"id", "e"}, {"title", "Überblick ✓"}, {"content", "x"}},
       "**Überblick ✓**\nID: e\nType: " + kDash + "\n\nx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole text is compared, so line order, the blank line before the body and the lack of a
    // trailing newline are all part of the contract.
    EXPECT_EQ(render_memory_event(c.reply), c.expected);
  }
}

// Tasks mix two kinds of fallback. Status, priority and description look for a usable string, so
// priority 2 in the record gives way to "low" in the metadata, and description 3 gives way to
// content. The plan goes by presence: a null plan_id hides parent_event_id, which is used only
// when plan_id is absent. The metadata's plan_id and created_at are not read, but its step, start
// and completion values are.
TEST(MemoryRecordText, Task) {
  struct Case {
    const char* name;
    json reply;
    std::string expected;
  };
  // An empty description is still a string, so it ends the search and the placeholder sentence is
  // printed instead of the content.
  const Case cases[] = {
      {"every line",
       {{"task",
         "ignored"},
        {"id", "t1"},
        {"title", "Ship"},
        {"status", "pending"},
        {"priority", "high"},
        {"plan_id", "p1"},
        {"plan_step_id", "s2"},
        {"created_at", "c"},
        {"started_at", "st"},
        {"completed_at", "done"},
        {"description", " Write it. "}},
       "**Ship**\nID: t1\nStatus: pending\nPriority: high\nPlan: p1\nPlan step: s2\nCreated: "
       "c\nStarted: st\nCompleted: done\n\nWrite it."},
      {"metadata task_status wins over the record's status",
       {{"id", "t"}, {"status", "pending"}, {"metadata", {{"task_status", "blocked"}}}},
       "**(no title)**\nID: t\nStatus: blocked\nPriority: " + kDash + "\n\nDescription is empty."},
      {"record values and metadata fallbacks",
       {{"id", "t"},
        {"priority", 2},
        {"metadata",
         {{"priority", "low"},
          {"plan_step_id", "m-step"},
          {"started_at", "m-start"},
          {"completed_at", "m-done"},
          {"plan_id", "never from metadata"},
          {"created_at", "never from metadata"},
          {"description", "from metadata"}}}},
       "**(no title)**\nID: t\nStatus: " + kDash +
           "\nPriority: low\nPlan step: m-step\nStarted: m-start\nCompleted: m-done\n\nfrom "
           "metadata"},
      {"plan_id null ends the plan fallback",
       {{"id", "t"}, {"plan_id", nullptr}, {"parent_event_id", "pe"}},
       "**(no title)**\nID: t\nStatus: " + kDash + "\nPriority: " + kDash +
           "\n\nDescription is empty."},
      {"parent_event_id without plan_id",
       {{"id", "t"}, {"parent_event_id", "pe"}},
       "**(no title)**\nID: t\nStatus: " + kDash + "\nPriority: " + kDash +
           "\nPlan: pe\n\nDescription is empty."},
      {"empty description hides the content",
       {{"id", "t"}, {"description", ""}, {"content", "hidden"}},
       "**(no title)**\nID: t\nStatus: " + kDash + "\nPriority: " + kDash +
           "\n\nDescription is empty."},
      {"content when no description is a string",
       {{"data", {{"id", "t"}, {"description", 3}, {"content", "from content"}}}},
       "**(no title)**\nID: t\nStatus: " + kDash + "\nPriority: " + kDash + "\n\nfrom content"},
      {"metadata that is no object is ignored",
       {{"id", "t"}, {"metadata", "x"}, {"status", "open"}},
       "**(no title)**\nID: t\nStatus: open\nPriority: " + kDash + "\n\nDescription is empty."},
      {"not an object", nullptr,
       "**(no title)**\nID: " + kDash + "\nStatus: " + kDash + "\nPriority: " + kDash +
           "\n\nDescription is empty."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render_task(c.reply), c.expected);
  }
}

TEST(MemoryRecordText, Todo) {
  struct Case {
    const char* name;
    json reply;
    std::string expected;
  };
  const Case cases[] = {
      {"every line",
       {{"data",
         {{"id", "d1"},
          {"title", "Call"},
          {"status", "pending"},
          {"priority", "urgent"},
          {"due_at", "2025-01-31T10:00:00Z"},
          {"created_at", "c"},
          {"completed_at", "k"},
          {"description", "desc"},
          {"content", "ignored"}}}},
       "**Call**\nID: d1\nStatus: pending\nPriority: urgent\nDue: 2025-01-31T10:00:00Z\nCreated: "
       "c\nCompleted: k\n\ndesc"},
      {"todo_status and todo_priority without status and priority",
       {{"id", "d"}, {"todo_status", "done"}, {"todo_priority", "low"}, {"content", "body"}},
       "**(no title)**\nID: d\nStatus: done\nPriority: low\n\nbody"},
      {"status null shows the dash",
       {{"id", "d"}, {"status", nullptr}, {"todo_status", "done"}, {"priority", 1}},
       "**(no title)**\nID: d\nStatus: " + kDash + "\nPriority: " + kDash +
           "\n\nContent is empty."},
      {"description of another type hides the content",
       {{"id", "d"}, {"description", nullptr}, {"content", "hidden"}},
       "**(no title)**\nID: d\nStatus: " + kDash + "\nPriority: " + kDash +
           "\n\nContent is empty."},
      {"metadata is never read",
       {{"id", "d"}, {"metadata", {{"status", "m"}, {"description", "m"}}}},
       "**(no title)**\nID: d\nStatus: " + kDash + "\nPriority: " + kDash +
           "\n\nContent is empty."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render_todo(c.reply), c.expected);
  }
}

}  // namespace
}  // namespace qx::tools
