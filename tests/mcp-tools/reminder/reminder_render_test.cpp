// The reminder texts: which list a reply holds, the numbered listing, and
// the one-line form of a reminder with its fallbacks.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "mcp-tools/domains/reminder/render.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// The label is the first non-empty string of title and content, then "(untitled)". The id works
// the same way: the number 4 is no string, so `reminder_id` supplies "r2", and with no usable id
// the brackets go too. Details appear in the order status, due, priority, and the dash is left out
// when there are none. A reminder that is no object still gives a line.
TEST(ReminderLine, LabelIdAndDetails) {
  const struct {
    json reminder;
    std::string line;
  } cases[] = {
      {{{"title", "Renew cert"}, {"id", "r1"}, {"status", "pending"}, {"remind_at", "2026-01-02T09:00:00+02:00"},
        {"priority", "high"}},
       "**Renew cert** (id: r1) \u2014 pending, due 2026-01-02T09:00:00+02:00, [high]"},
      {{{"title", ""}, {"content", "Call the bank"}, {"id", 4}, {"reminder_id", "r2"}},
       "**Call the bank** (id: r2)"},
      {{{"title", 3}, {"content", ""}, {"id", ""}, {"priority", "low"}}, "**(untitled)** \u2014 [low]"},
      {{{"title", "Only due"}, {"remind_at", "tomorrow"}, {"status", ""}}, "**Only due** \u2014 due tomorrow"},
      {json("a string"), "**(untitled)**"},
      {json(nullptr), "**(untitled)**"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reminder.dump());
    EXPECT_EQ(format_reminder_line(c.reminder), c.line);
  }
}

// The first list member that is an array decides, even when it is empty: "items" as a string lets
// "reminders" be used, but "items" as [] hides the one reminder beside it. A reply with no list
// reads the same as an empty one.
TEST(ReminderList, FindsTheListAndNumbersIt) {
  const json r1 = {{"title", "One"}};
  const json r2 = {{"title", "Two"}, {"status", "snoozed"}};
  const std::string two = "1. **One**\n2. **Two** \u2014 snoozed";
  const struct {
    const char* name;
    json reply;
    std::string all;
    std::string active;
  } cases[] = {
      {"items that is no array is passed over", {{"items", "x"}, {"reminders", {r1, r2}}},
       "Found 2 reminder(s):\n\n" + two, "Found 2 active reminder(s):\n\n" + two},
      {"an empty items array ends the search", {{"items", json::array()}, {"reminders", {r1}}},
       "No reminders found.", "No active reminders."},
      {"a bare array", json::array({r1}), "Found 1 reminder(s):\n\n1. **One**",
       "Found 1 active reminder(s):\n\n1. **One**"},
      {"the data member", {{"data", {r2}}}, "Found 1 reminder(s):\n\n1. **Two** \u2014 snoozed",
       "Found 1 active reminder(s):\n\n1. **Two** \u2014 snoozed"},
      {"a string", json("nothing"), "No reminders found.", "No active reminders."},
      {"no list member", {{"total", 0}}, "No reminders found.", "No active reminders."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render_reminder_list(c.reply, ReminderListing::all), c.all);
    EXPECT_EQ(render_reminder_list(c.reply, ReminderListing::active), c.active);
  }
  // The text never ends with a line break, whatever the last line ends with.
  const std::string tail = render_reminder_list(json::array({r1, {{"title", "Pad"}, {"priority", " "}}}),
                                                ReminderListing::all);
  // A priority of one space is not empty, so it is kept and shown as "[ ]".
  EXPECT_EQ(tail, "Found 2 reminder(s):\n\n1. **One**\n2. **Pad** \u2014 [ ]");
}

// Presence decides, not content: a "reminder" member that is null still wins over a usable "data"
// and gives "(untitled)". The reply itself is taken only when neither member is there.
TEST(ReminderCreated, ReminderThenDataThenTheReply) {
  EXPECT_EQ(format_reminder_line(created_reminder_of({{"reminder", nullptr}, {"data", {{"title", "x"}}}})),
            "**(untitled)**");
  EXPECT_EQ(format_reminder_line(created_reminder_of({{"data", {{"title", "From data"}}}})),
            "**From data**");
  EXPECT_EQ(format_reminder_line(created_reminder_of({{"title", "Itself"}, {"id", "r9"}})),
            "**Itself** (id: r9)");
}

}  // namespace
}  // namespace qx::tools
