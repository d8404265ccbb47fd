// The `capsule` tool's sharing actions on the wire: the share request each
// audience sends, the refusals that send nothing, the list_shares path
// choice, revoke_share's UUID forms and ack's reference and body.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/capsule/actions_fixture.hpp"
#include "support/captured_log.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;
namespace replies = qx::testing::replies;

class CapsuleShareActionsTest : public CapsuleActionsFixture {};

struct ShareWireCase {
  const char* label;
  std::function<void(CapsuleInput&)> edit;
  const char* body;  // the request body exactly as sent
};

TEST_F(CapsuleShareActionsTest, EachAudienceSendsItsDefaults) {
  const ShareWireCase cases[] = {
      {"no audience: a token link with every strict default", [](CapsuleInput&) {},
       R"({"audience":"external_agent","expires_at":null,"expires_in_days":3,"include_code":"none","include_personal":false,"max_uses":1,"multi_use":false,"name":null,"permissions":"read_only","redaction_level":"strict"})"},
      {"a long expiry is capped at seven days",
       [](CapsuleInput& in) {
         in.audience = "external_agent";
         in.expires_in_days = 30;
       },
       R"({"audience":"external_agent","expires_at":null,"expires_in_days":7,"include_code":"none","include_personal":false,"max_uses":1,"multi_use":false,"name":null,"permissions":"read_only","redaction_level":"strict"})"},
      {"the risky flag keeps the long expiry and is sent",
       [](CapsuleInput& in) {
         in.audience = "public_link";
         in.expires_in_days = 30;
         in.allow_risky_policy = true;
       },
       R"({"allow_risky_policy":true,"audience":"public_link","expires_at":null,"expires_in_days":30,"include_code":"none","include_personal":false,"max_uses":1,"multi_use":false,"name":null,"permissions":"read_only","redaction_level":"strict"})"},
      {"zero and negative expiries pass unchanged",
       [](CapsuleInput& in) {
         in.audience = "support";
         in.expires_in_days = -2;
       },
       R"({"audience":"support","expires_at":null,"expires_in_days":-2,"include_code":"none","include_personal":false,"max_uses":1,"multi_use":false,"name":null,"permissions":"read_only","redaction_level":"strict"})"},
      {"a multi-use token link gets no read cap",
       [](CapsuleInput& in) {
         in.expires_in_days = 0;
         in.multi_use = true;
       },
       R"({"audience":"external_agent","expires_at":null,"expires_in_days":0,"include_code":"none","include_personal":false,"multi_use":true,"name":null,"permissions":"read_only","redaction_level":"strict"})"},
      {"a given cap stays; the widest i32 cap reaches the wire",
       [](CapsuleInput& in) {
         in.multi_use = false;
         in.max_uses = 2147483647;
       },
       R"({"audience":"external_agent","expires_at":null,"expires_in_days":3,"include_code":"none","include_personal":false,"max_uses":2147483647,"multi_use":false,"name":null,"permissions":"read_only","redaction_level":"strict"})"},
      {"a keyed share is still single-use unless asked",
       [](CapsuleInput& in) {
         in.require_unlock_key = true;
         in.unlock_destinations = std::vector<std::string>{};
       },
       R"({"audience":"external_agent","expires_at":null,"expires_in_days":3,"include_code":"none","include_personal":false,"max_uses":1,"multi_use":false,"name":null,"permissions":"read_only","redaction_level":"strict","require_unlock_key":true,"unlock_destinations":[]})"},
      {"given policy members are kept; READ is not read",
       [](CapsuleInput& in) {
         in.name = "handoff";
         in.include_personal = true;
         in.include_code = "inline";
         in.redaction_level = "none";
         in.permissions = "READ";
         in.auto_install_skill = false;
       },
       R"({"audience":"external_agent","auto_install_skill":false,"expires_at":null,"expires_in_days":3,"include_code":"inline","include_personal":true,"max_uses":1,"multi_use":false,"name":"handoff","permissions":"READ","redaction_level":"none"})"},
      {"team: only the permissions default",
       [](CapsuleInput& in) { in.audience = "team"; },
       R"({"audience":"team","expires_at":null,"expires_in_days":null,"include_code":null,"include_personal":null,"multi_use":null,"name":null,"permissions":"read_only","redaction_level":null})"},
      {"team: read becomes read_only, a long expiry stays",
       [](CapsuleInput& in) {
         in.audience = "team";
         in.permissions = "read";
         in.expires_in_days = 30;
       },
       R"({"audience":"team","expires_at":null,"expires_in_days":30,"include_code":null,"include_personal":null,"multi_use":null,"name":null,"permissions":"read_only","redaction_level":null})"},
      {"bootstrap link: fourteen days, multi-use, no cap",
       [](CapsuleInput& in) { in.audience = "bootstrap_link"; },
       R"({"audience":"bootstrap_link","expires_at":null,"expires_in_days":14,"include_code":null,"include_personal":null,"multi_use":true,"name":null,"permissions":"read_only","redaction_level":null})"},
      {"bootstrap link: no seven-day cap",
       [](CapsuleInput& in) {
         in.audience = "bootstrap_link";
         in.expires_in_days = 30;
       },
       R"({"audience":"bootstrap_link","expires_at":null,"expires_in_days":30,"include_code":null,"include_personal":null,"multi_use":true,"name":null,"permissions":"read_only","redaction_level":null})"},
  };
  answer(replies::json(capsact_share_reply()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fake.clear_requests();
    CapsuleInput input = input_for("share");
    input.capsule_id = "cap_1";
    c.edit(input);
    auto outcome = run(run_capsule_share, input);
    ASSERT_TRUE(outcome) << error_text(outcome);
    const auto request = only_request();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/v1/capsules/cap_1/share");
    EXPECT_EQ(request.body, c.body);
  }
}

TEST_F(CapsuleShareActionsTest, RefusalsSendNothing) {
  struct Case {
    std::optional<std::string> capsule_id;
    std::optional<std::string> audience;
    const char* message;
  };
  const Case cases[] = {
      {std::nullopt, "team", "Validation error: capsule_id is required"},
      {"  \t", "team", "Validation error: capsule_id is required"},
      {"cap_1", "self",
       "Validation error: audience=self does not mint share tokens; use authenticated capsule "
       "endpoints instead"},
      {"cap_1", "Team",
       "Validation error: capsule token shares only support audiences: team, external_agent, "
       "public_link, support"},
      {"cap_1", " team",
       "Validation error: capsule token shares only support audiences: team, external_agent, "
       "public_link, support"},
      {".", "team", "Validation error: Invalid capsule_id"},
      {"..", std::nullopt, "Validation error: Invalid capsule_id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capsule_id.value_or("<absent>") + " / " + c.audience.value_or("<absent>"));
    CapsuleInput input = input_for("share");
    input.capsule_id = c.capsule_id;
    input.audience = c.audience;
    auto outcome = run(run_capsule_share, input);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(error_text(outcome), c.message);
  }
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(CapsuleShareActionsTest, TheCapsuleIdIsOneSegmentAsGiven) {
  const std::pair<const char*, const char*> cases[] = {
      {" cap_1 ", "/api/v1/capsules/%20cap_1%20/share"},
      {"a/b", "/api/v1/capsules/a%2Fb/share"},
      {"a?b#c", "/api/v1/capsules/a%3Fb%23c/share"},
      {"caps\xc3\xa9", "/api/v1/capsules/caps%C3%A9/share"},
      {"...", "/api/v1/capsules/.../share"},
  };
  answer(replies::json(capsact_share_reply()));
  for (const auto& [id, target] : cases) {
    SCOPED_TRACE(id);
    fake.clear_requests();
    CapsuleInput input = input_for("share");
    input.capsule_id = id;
    input.audience = "team";
    auto outcome = run(run_capsule_share, input);
    ASSERT_TRUE(outcome) << error_text(outcome);
    EXPECT_EQ(only_request().target, target);
  }
}

TEST_F(CapsuleShareActionsTest, TheUnlockKeyReachesTheAgentButNoLogLine) {
  answer(replies::json(capsact_share_reply(
      R"("unlock_key":"uk_secret_do_not_log","unlock_key_active":true,"unlock_destinations":["explorer"])")));
  CapsuleInput input = input_for("share");
  input.capsule_id = "cap_1";
  input.audience = "team";
  input.require_unlock_key = true;
  std::vector<std::string> lines;
  ToolOutcome outcome = qx::err(types::ClientError(types::ClientError::Validation{"unset"}));
  {
    qx::testing::CapturedLog log;
    outcome = run(run_capsule_share, input);
    lines = log.lines();
  }
  ASSERT_TRUE(outcome) << error_text(outcome);
  EXPECT_NE(capsact_text(*outcome).find("uk_secret_do_not_log"), std::string::npos);
  const json structured = capsact_structured(*outcome);
  EXPECT_EQ(structured.value("unlock_key", ""), "uk_secret_do_not_log");
  EXPECT_EQ(structured.value("id", ""), kCapsActShare);
  for (const auto& line : lines) EXPECT_EQ(line.find("uk_secret"), std::string::npos) << line;
}

TEST_F(CapsuleShareActionsTest, RequestFailuresPassThroughUnchanged) {
  answer(replies::error(404, "capsule not found"));
  CapsuleInput input = input_for("share");
  input.capsule_id = "cap_1";
  auto outcome = run(run_capsule_share, input);
  ASSERT_FALSE(outcome);
  const auto* http = outcome.error().get<types::ClientError::Http>();
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->status, 404);
  EXPECT_EQ(http->message, "capsule not found");
}

}  // namespace
}  // namespace qx::tools::testing
