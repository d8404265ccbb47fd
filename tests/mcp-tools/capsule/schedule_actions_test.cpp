// The `capsule` tool's schedule actions on the wire: the checks in their
// order, ids in the path as given, the registration body, and replies that
// reach the agent but no log line.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/capsule/actions_fixture.hpp"
#include "support/captured_log.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;
namespace replies = qx::testing::replies;

class CapsuleScheduleActionsTest : public CapsuleActionsFixture {};

constexpr const char* kScheduleCronMessage =
    "Validation error: cron is required for action=schedule (e.g. \"0 14 * * 1-5\")";

TEST_F(CapsuleScheduleActionsTest, ScheduleChecksThenSendsTheCronAsGiven) {
  struct Case {
    std::optional<std::string> capsule_id;
    std::optional<std::string> cron;
    std::optional<bool> refresh_shares;
    std::optional<std::string> name;
    std::string outcome;  // the target and body, or the refusal
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       "Validation error: capsule_id is required"},
      {"  ", "0 9 * * *", std::nullopt, std::nullopt, "Validation error: capsule_id is required"},
      {"cap_1", std::nullopt, std::nullopt, std::nullopt, kScheduleCronMessage},
      {"cap_1", "  ", std::nullopt, std::nullopt, kScheduleCronMessage},
      {"..", "0 9 * * *", std::nullopt, std::nullopt, "Validation error: Invalid capsule_id"},
      {"cap_1", " 0 9 * * * ", std::nullopt, std::nullopt,
       R"(/api/v1/capsules/cap_1/schedule {"cron":" 0 9 * * * ","refresh_shares":false})"},
      {"cap_1", "0 14 * * 1-5", true, "",
       R"(/api/v1/capsules/cap_1/schedule {"cron":"0 14 * * 1-5","name":"","refresh_shares":true})"},
      {" https://h/api/v1/capsules/cap_2", "@daily", false, "nightly",
       R"(/api/v1/capsules/%20https%3A%2F%2Fh%2Fapi%2Fv1%2Fcapsules%2Fcap_2/schedule {"cron":"@daily","name":"nightly","refresh_shares":false})"},
      {"caf\xc3\xa9 #1?", "0 9 * * *", std::nullopt, std::nullopt,
       R"(/api/v1/capsules/caf%C3%A9%20%231%3F/schedule {"cron":"0 9 * * *","refresh_shares":false})"},
  };
  answer(replies::json(R"({"schedule_id":"sch_1","capsule_id":"cap_1","cron":"0 9 * * *"})"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome);
    fake.clear_requests();
    CapsuleInput input = input_for("schedule");
    input.capsule_id = c.capsule_id;
    input.cron = c.cron;
    input.refresh_shares = c.refresh_shares;
    input.name = c.name;
    auto outcome = run(run_capsule_schedule, input);
    if (c.outcome.starts_with("/")) {
      ASSERT_TRUE(outcome) << error_text(outcome);
      const auto request = only_request();
      EXPECT_EQ(request.method, "POST");
      EXPECT_EQ(request.target + " " + request.body, c.outcome);
    } else {
      EXPECT_EQ(error_text(outcome), c.outcome);
      EXPECT_EQ(fake.request_count(), 0u);
    }
  }
}

TEST_F(CapsuleScheduleActionsTest, ScheduleReplyReachesTheAgentButNoLogLine) {
  const char* reply = R"({"data":{"schedule_id":"sch_1","capsule_id":"cap_1","cron":"0 9 * * *",)"
                      R"("next_run_at":"2026-01-05T09:00:00Z","refresh_shares":true,)"
                      R"("share":{"unlock_key":"uk_schedule_secret"}}})";
  answer(replies::json(reply));
  CapsuleInput input = input_for("schedule");
  input.capsule_id = "cap_1";
  input.cron = "0 9 * * *";
  input.refresh_shares = true;
  std::vector<std::string> lines;
  ToolOutcome outcome = qx::err(types::ClientError(types::ClientError::Validation{"unset"}));
  {
    qx::testing::CapturedLog log;
    outcome = run(run_capsule_schedule, input);
    lines = log.lines();
  }
  ASSERT_TRUE(outcome) << error_text(outcome);
  EXPECT_EQ(capsact_text(*outcome),
            "\u2713 schedule registered \u00b7 id=sch_1 \u00b7 capsule=cap_1 \u00b7 cron=\"0 9 * * "
            "*\"\nNext run: 2026-01-05T09:00:00Z\nRefresh shares: yes (worker also re-shares on "
            "each tick)\nUse capsule(action=\"schedule_list\", capsule_id=...) to see all "
            "schedules; capsule(action=\"schedule_delete\", schedule_id=...) to cancel.");
  // The core unwraps `data`; the structured copy is what remains, unchanged.
  EXPECT_EQ(capsact_structured(*outcome), json::parse(reply).at("data"));
  for (const auto& line : lines) EXPECT_EQ(line.find("uk_schedule"), std::string::npos) << line;
}

TEST_F(CapsuleScheduleActionsTest, ScheduleListKeepsTheIdAsGiven) {
  answer(replies::json(R"({"capsule_id":" cap_1","schedules":[]})"));
  CapsuleInput input = input_for("schedule_list");
  input.capsule_id = " cap_1";
  auto outcome = run(run_capsule_schedule_list, input);
  ASSERT_TRUE(outcome) << error_text(outcome);
  const auto request = only_request();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/api/v1/capsules/%20cap_1/schedules");
  EXPECT_EQ(capsact_text(*outcome),
            "No schedules registered for capsule  cap_1. Register one with "
            "capsule(action=\"schedule\", capsule_id=\"...\", cron=\"...\").");
  EXPECT_EQ(capsact_structured(*outcome), json::parse(R"({"capsule_id":" cap_1","schedules":[]})"));

  fake.clear_requests();
  for (const char* id : {"", " ", "."}) {
    input.capsule_id = id;
    EXPECT_EQ(error_text(run(run_capsule_schedule_list, input)),
              std::string(id) == "." ? "Validation error: Invalid capsule_id"
                                     : "Validation error: capsule_id is required");
  }
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(CapsuleScheduleActionsTest, ScheduleDeleteNamesTheScheduleAsGiven) {
  struct Case {
    std::optional<std::string> schedule_id;
    std::string outcome;
  };
  const Case cases[] = {
      {"sch_1", "/api/v1/capsules/schedules/sch_1"},
      {" sch 1/x", "/api/v1/capsules/schedules/%20sch%201%2Fx"},
      {std::nullopt, "Validation error: schedule_id is required for action=schedule_delete"},
      {" \n", "Validation error: schedule_id is required for action=schedule_delete"},
      {"..", "Validation error: Invalid schedule_id"},
  };
  answer(replies::json(R"({"deleted":true})"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome);
    fake.clear_requests();
    CapsuleInput input = input_for("schedule_delete");
    input.capsule_id = "..";  // not read
    input.schedule_id = c.schedule_id;
    auto outcome = run(run_capsule_schedule_delete, input);
    if (expect_sent_or_refused(outcome, c.outcome, "DELETE")) {
      EXPECT_EQ(capsact_text(*outcome),
                "\u2713 schedule deleted \u00b7 schedule_id=" + *c.schedule_id +
                    "\nThe worker stops firing it on the next poll.");
      EXPECT_EQ(capsact_structured(*outcome), json::parse(R"({"deleted":true})"));
    }
  }
}

TEST_F(CapsuleScheduleActionsTest, ServiceRefusalsPassThrough) {
  answer(replies::error(422, "invalid cron expression"));
  CapsuleInput input = input_for("schedule");
  input.capsule_id = "cap_1";
  input.cron = "every day";
  auto outcome = run(run_capsule_schedule, input);
  ASSERT_FALSE(outcome);
  const auto* http = outcome.error().get<types::ClientError::Http>();
  ASSERT_NE(http, nullptr) << error_text(outcome);
  EXPECT_EQ(http->status, 422);
  EXPECT_EQ(http->message, "invalid cron expression");
}

}  // namespace
}  // namespace qx::tools::testing
