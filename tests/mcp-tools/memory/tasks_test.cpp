// The pure steps behind the task and todo actions: where a fetched task's
// status is read, the comparison, the status-only check and the filter texts
// of the warm-cached listings.
#include "mcp-tools/domains/memory/tasks.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qx::tools {
namespace {

using nlohmann::json;

// Runs pure functions on literal inputs, with no service or fixture behind them. The status lookup
// yields an optional string, and the comparison takes that same optional form, so an absent status
// needs no special handling by its caller. The status-only check depends on which request fields
// are set, not on what they hold. The filter texts are compared whole, so field order, separators
// and the spelling of absent values are all pinned.
TEST(TaskReplyStatus, FirstPlaceThatExistsDecides) {
  struct Case {
    const char* name;
    json reply;
    std::optional<std::string> expected;
  };
  // The places are tried in the order top level, task, data, data.task. A status key that is
  // present ends the search even when its value is unusable: {"status":3,"data":{"status":"open"}}
  // gives nullopt, not "open".
  const Case cases[] = {
      {"top level", {{"status", "done"}, {"task", {{"status", "x"}}}}, "done"},
      {"inside task", {{"task", {{"status", "open"}}}}, "open"},
      {"inside data", {{"data", {{"status", "open"}}}}, "open"},
      {"inside data.task", {{"data", {{"task", {{"status", "deep"}}}}}}, "deep"},
      {"numeric top-level status ends the search",
       {{"status", 3}, {"data", {{"status", "open"}}}}, std::nullopt},
      {"null status inside task ends the search",
       {{"task", {{"status", nullptr}}}, {"data", {{"status", "open"}}}}, std::nullopt},
      {"empty task object is passed over", {{"task", json::object()}, {"data", {{"status", "d"}}}},
       "d"},
      {"task that is no object is passed over", {{"task", "x"}, {"data", {{"status", "d"}}}}, "d"},
      {"data without status goes on to data.task",
       {{"data", {{"id", 1}, {"task", {{"status", "t"}}}}}}, "t"},
      {"nothing", {{"id", "x"}}, std::nullopt},
      {"not an object", json::array({{{"status", "x"}}}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(task_reply_status(c.reply), c.expected);
  }
}

TEST(TaskReplyStatus, AsciiCaseOnlyComparison) {
  struct Case {
    std::optional<std::string> a;
    const char* b;
    bool equal;
  };
  // The two accented letters differ only in bit 0x20 of their second byte (89 against A9), so
  // folding raw bytes without a range check would wrongly match them. An absent status is not
  // equal to "", while a present empty one is.
  const Case cases[] = {
      {"Done", "done", true},         {"COMPLETED", "completed", true},
      {"\xC3\x89", "\xC3\xA9", false},  // É and é
      {"done ", "done", false},       {std::nullopt, "", false},
      {"", "", true},                 {"in_progress", "in-progress", false},
  };
  for (const auto& c : cases) EXPECT_EQ(opt_eq_ignore_ascii_case(c.a, c.b), c.equal) << c.b;
}

TEST(TaskReplyStatus, StatusOnlyUpdate) {
  client::UpdateTaskRequest update;
  EXPECT_EQ(status_only_task_update(update), std::nullopt);
  update.status = "completed";
  EXPECT_EQ(status_only_task_update(update), "completed");
  // Each variant copies the status-only request and sets one more field, so that field alone turns
  // the result to nullopt.
  client::UpdateTaskRequest with_tags = update;
  with_tags.tags = std::vector<std::string>{};
  EXPECT_EQ(status_only_task_update(with_tags), std::nullopt);  // an empty list is still set
  client::UpdateTaskRequest with_refs = update;
  with_refs.code_refs = std::vector<types::JsonValue>{};
  EXPECT_EQ(status_only_task_update(with_refs), std::nullopt);
  client::UpdateTaskRequest with_order = update;
  // Zero counts as set too.
  with_order.order = 0;
  EXPECT_EQ(status_only_task_update(with_order), std::nullopt);
}

TEST(ItemListFilters, Texts) {
  const auto plan = types::Uuid::parse("55555555-5555-4555-8555-555555555555").value();
  // Absent texts are written as nothing and an absent limit as 0, while a negative limit is kept
  // as given.
  EXPECT_EQ(task_list_filter_text(std::nullopt, std::nullopt, std::nullopt),
            "plan=;status=;limit=0");
  EXPECT_EQ(task_list_filter_text(std::nullopt, "blocked", 20), "plan=;status=blocked;limit=20");
  EXPECT_EQ(task_list_filter_text(plan, "", -1),
            "plan=55555555-5555-4555-8555-555555555555;status=;limit=-1");
  EXPECT_EQ(todo_list_filter_text(std::nullopt, std::nullopt, true, std::nullopt, std::nullopt,
                                  std::nullopt),
            "status=;priority=;personal=true;scope=;query=;limit=0");
  EXPECT_EQ(todo_list_filter_text("pending", "high", false, "team", "a;b", 5),
            "status=pending;priority=high;personal=false;scope=team;query=a;b;limit=5");
}

}  // namespace
}  // namespace qx::tools
