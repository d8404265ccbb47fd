// The reminder tool through the built executable over stdio: a reminder
// created in the session's bound scope, listed, snoozed into the active
// list and completed, and refusals and service errors reaching the agent as
// error results.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "executable.hpp"
#include "fake-service/fake_service.hpp"
#include "fake-service/reminder_store.hpp"
#include "support/temp_folder.hpp"
#include "tool_calls.hpp"

namespace qx::server::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// Sends eight reminder calls in one batch to a server backed by a fake service and checks the
// replies by position. Session start-up is answered with a fixed workspace, and the create call
// names no scope, so the stored record shows where its scope came from. The calls build on each
// other: snooze and complete act on the reminder made first, and the two active listings show its
// state in between.
constexpr const char* kRemStdioWs = "11111111-1111-4111-8111-111111111111";
// Has to equal the id the store gives its first reminder, because the whole batch is written
// before a reply can be read.
constexpr const char* kRemStdioCreated = "e0000000-0000-4000-8000-000000000001";

class ReminderStdioTest : public ::testing::Test {
 protected:
  // The store is installed on fake, which is declared before it and so already exists.
  ReminderStdioTest() : store(qx::testing::ReminderStore::install(fake)) {
    fake.route("POST", "/api/v1/session/init",
               qx::testing::replies::json(json{{"workspace_id", kRemStdioWs}}.dump()));
  }

  EnvChanges env() { return service_env(home.path().string(), fake.base_url()); }

  qx::testing::FakeService fake;
  std::shared_ptr<qx::testing::ReminderStore> store;
  qx::testing::TempFolder home{"qx-reminder-stdio"};
};

TEST_F(ReminderStdioTest, CreateListSnoozeAndComplete) {
  const std::string id = kRemStdioCreated;
  const auto results = call_tools(
      {{"reminder", {{"action", "create"}, {"title", "Rotate keys"}, {"remind_at", "2026-05-01T09:00:00Z"},
                     {"priority", "urgent"}}},
       {"reminder", {{"action", "list"}, {"status", "pending"}}},
       {"reminder", {{"action", "snooze"}, {"reminder_id", id}, {"until", "2026-05-02T09:00:00Z"}}},
       {"reminder", {{"action", "active"}}},
       {"reminder", {{"action", "complete"}, {"reminder_id", id}}},
       {"reminder", {{"action", "active"}}},
       {"reminder", {{"action", "create"}, {"remind_at", "soon"}}},
       {"reminder", {{"action", "dismiss"}, {"reminder_id", "9e5e5e5e-5e5e-45e5-85e5-5e5e5e5e5e5e"}}}},
      env());
  ASSERT_EQ(results.size(), 8u);
  // Calls 0 to 5 are meant to succeed; 6 has no title and 7 names an id the store does not hold.
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(results[i].value("isError", false), false) << results[i].dump();
  }
  EXPECT_EQ(first_text(results[0]),
            "Reminder created: **Rotate keys** (id: " + id + ") \u2014 pending, due 2026-05-01T09:00:00Z, [urgent]");
  EXPECT_EQ(first_text(results[1]),
            "Found 1 reminder(s):\n\n1. **Rotate keys** (id: " + id +
                ") \u2014 pending, due 2026-05-01T09:00:00Z, [urgent]");
  EXPECT_EQ(first_text(results[2]), "Reminder " + id + " snoozed until 2026-05-02T09:00:00Z.");
  // Snoozing moved the due time from 1 May to 2 May and turned pending into snoozed, while the
  // priority stayed.
  EXPECT_EQ(first_text(results[3]),
            "Found 1 active reminder(s):\n\n1. **Rotate keys** (id: " + id +
                ") \u2014 snoozed, due 2026-05-02T09:00:00Z, [urgent]");
  EXPECT_EQ(first_text(results[4]), "Reminder " + id + " completed.");
  EXPECT_EQ(first_text(results[5]), "No active reminders.");
  EXPECT_EQ(results[6].value("isError", false), true);
  // "soon" is not a timestamp either, but the missing title is what gets reported.
  EXPECT_THAT(first_text(results[6]), HasSubstr("title is required for create"));
  EXPECT_EQ(results[7].value("isError", false), true);
  EXPECT_THAT(first_text(results[7]), HasSubstr("reminder not found"));

  // The reminder was created in the bound workspace.
  ASSERT_EQ(store->reminders().size(), 1u);
  // The single record left is the completed one: completing does not remove it, and the refused
  // create added nothing.
  EXPECT_EQ(store->reminders()[0]["workspace_id"], kRemStdioWs);
  EXPECT_EQ(store->reminders()[0]["project_id"], nullptr);
}

}  // namespace
}  // namespace qx::server::testing
