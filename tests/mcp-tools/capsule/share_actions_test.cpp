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
  const ShareWireCase
      cases
          [] =
              {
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
                   [](CapsuleInput& in) { in.audience = "bootstrap_link"; }, R"({"audience":"bootstrap_link","expires_at":null,"expires_in_days":14,"include_code":null,"include_personal":null,"multi_use":true,"name":null,"permissions":"read_only","redaction_level":null})"},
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

TEST_F(CapsuleShareActionsTest, ListSharesChoosesItsPath) {
  api.edit_config([](types::ClientConfig& c) { c.default_project_id = kCapsActDefaultPj; });
  struct Case {
    const char* label;
    std::optional<std::string> capsule_id;
    std::optional<std::string> workspace_id;
    std::optional<std::string> project_id;
    std::string outcome;  // the target, or the refusal
  };
  const Case cases[] = {
      {"a capsule id wins and the ids are not read", "cap_1", "not-a-uuid", "nope",
       "/api/v1/capsules/cap_1/shares"},
      {"a capsule id is used untrimmed", " cap 1", std::nullopt, std::nullopt,
       "/api/v1/capsules/%20cap%201/shares"},
      {"a blank capsule id lets the workspace be checked", "  ", "not-a-uuid", std::nullopt,
       "Validation error: Invalid workspace_id"},
      {"the workspace is checked before the project", std::nullopt, "bad", "bad",
       "Validation error: Invalid workspace_id"},
      {"no trimming of ids", std::nullopt, std::nullopt, std::string(" ") + kCapsActPj,
       "Validation error: Invalid project_id"},
      {"the default project outranks an explicit workspace", std::nullopt, kCapsActWs, std::nullopt,
       std::string("/api/v1/projects/") + kCapsActDefaultPj + "/capsules/shares"},
      {"an explicit project outranks everything", std::nullopt, kCapsActWs,
       "33333333-3333-4333-8333-33333333333F",
       "/api/v1/projects/33333333-3333-4333-8333-33333333333f/capsules/shares"},
      {"a capsule id of a dot is refused", ".", std::nullopt, std::nullopt,
       "Validation error: Invalid capsule_id"},
  };
  answer(replies::json("[" + capsact_share_reply() + "]"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fake.clear_requests();
    CapsuleInput input = input_for("list_shares");
    input.capsule_id = c.capsule_id;
    input.workspace_id = c.workspace_id;
    input.project_id = c.project_id;
    auto outcome = run(run_capsule_list_shares, input);
    if (const auto request = expect_sent_or_refused(outcome, c.outcome, "GET")) {
      EXPECT_TRUE(request->body.empty());
    }
  }
}

TEST_F(CapsuleShareActionsTest, ListSharesWithNoScopeAnywhereIsRefused) {
  CapsuleInput input = input_for("list_shares");
  input.capsule_id = "";
  auto outcome = run(run_capsule_list_shares, input);
  EXPECT_EQ(error_text(outcome),
            "Validation error: capsule_id, project_id, or workspace_id is required for listing "
            "capsule shares");
  EXPECT_EQ(fake.request_count(), 0u);

  api.edit_config([](types::ClientConfig& c) { c.default_workspace_id = kCapsActWs; });
  answer(replies::json("[]"));
  auto listed = run(run_capsule_list_shares, input);
  ASSERT_TRUE(listed) << error_text(listed);
  EXPECT_EQ(only_request().target,
            std::string("/api/v1/workspaces/") + kCapsActWs + "/capsules/shares");
  EXPECT_EQ(capsact_structured(*listed), json::parse(R"({"items":[]})"));
}

TEST_F(CapsuleShareActionsTest, ListSharesHandsTheListOnWhole) {
  answer(replies::json("[" + capsact_share_reply() + "," +
                       capsact_share_reply(R"("revoked_at":"2026-01-01T00:00:00Z")") + "]"));
  CapsuleInput input = input_for("list_shares");
  input.capsule_id = "cap_1";
  auto outcome = run(run_capsule_list_shares, input);
  ASSERT_TRUE(outcome) << error_text(outcome);
  const json items = capsact_structured(*outcome).at("items");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_FALSE(items[0].contains("revoked_at"));
  EXPECT_EQ(items[1].at("revoked_at"), "2026-01-01T00:00:00Z");
  EXPECT_NE(capsact_text(*outcome).find("Found 2 share(s) for Sablecrate cap_1."),
            std::string::npos);

  // A reply that is not a list is the client's decoding failure, unchanged.
  answer(replies::json(R"({"shares":[]})"));
  auto refused = run(run_capsule_list_shares, input);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), types::ClientErrorKind::Serialization);
}

TEST_F(CapsuleShareActionsTest, RevokeShareSendsTheCanonicalUuid) {
  const char* forms[] = {"6F1E2D3C-4B5A-4978-8A6B-5C4D3E2F1A0B", "6f1e2d3c4b5a49788a6b5c4d3e2f1a0b",
                         "{6f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b}",
                         "urn:uuid:6f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b"};
  answer(replies::json(capsact_share_reply(R"("revoked_at":"2026-01-01T00:00:00Z")")));
  for (const char* form : forms) {
    SCOPED_TRACE(form);
    fake.clear_requests();
    CapsuleInput input = input_for("revoke_share");
    input.share_id = form;
    auto outcome = run(run_capsule_revoke_share, input);
    ASSERT_TRUE(outcome) << error_text(outcome);
    const auto request = only_request();
    EXPECT_EQ(request.method, "DELETE");
    EXPECT_EQ(request.target, std::string("/api/v1/capsules/shares/") + kCapsActShare);
    EXPECT_EQ(capsact_text(*outcome),
              "\u2713 revoked \u00b7 subsequent reads return 410 Gone\nRevoked share: "
              "https://app.example.test/c/zelth_abc");
    EXPECT_EQ(capsact_structured(*outcome).at("revoked_at"), "2026-01-01T00:00:00Z");
  }

  const std::pair<std::optional<std::string>, const char*> refusals[] = {
      {std::nullopt, "Validation error: share_id is required"},
      {std::string(kCapsActShare) + " ", "Validation error: Invalid share_id"},
      {"zelth_abc", "Validation error: Invalid share_id"},
  };
  fake.clear_requests();
  for (const auto& [share_id, message] : refusals) {
    CapsuleInput input = input_for("revoke_share");
    input.share_id = share_id;
    EXPECT_EQ(error_text(run(run_capsule_revoke_share, input)), message);
  }
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(CapsuleShareActionsTest, AckResolvesItsReference) {
  struct Case {
    std::optional<std::string> share_token;
    std::optional<std::string> url;
    std::string outcome;  // the target, or the refusal
  };
  const std::string unresolved =
      "Validation error: Could not resolve a capsule share token; pass share_token or a URL "
      "containing /c/, zelth_, capsule_, or /api/v1/capsules/shares/";
  const Case cases[] = {
      {"  zelth_abc.md  ", std::nullopt, "/api/v1/capsules/shares/zelth_abc/ack"},
      {"capsule_x.md.md", "https://h/c/other", "/api/v1/capsules/shares/capsule_x/ack"},
      {"zelth_a b/c?d#e", std::nullopt, "/api/v1/capsules/shares/zelth_a%20b%2Fc%3Fd%23e/ack"},
      {"zelth_\xc3\xa9", std::nullopt, "/api/v1/capsules/shares/zelth_%C3%A9/ack"},
      {std::nullopt, "https://app.example.test/c/TOKEN?x=1#frag",
       "/api/v1/capsules/shares/TOKEN/ack"},
      {std::nullopt, "https://h/api/v1/zelth/shares/abc/ack", "/api/v1/capsules/shares/abc/ack"},
      {"", "https://h/c/TOKEN",
       "Validation error: share_token (or url) is required for action=ack"},
      {std::nullopt, "   ", "Validation error: share_token (or url) is required for action=ack"},
      {std::nullopt, std::nullopt,
       "Validation error: share_token (or url) is required for action=ack"},
      {std::nullopt, "https://h/api/v1/capsules/cap_1", unresolved},
      {"ZELTH_abc", std::nullopt, unresolved},
      {std::nullopt, "https://h/c/.", "Validation error: Invalid url"},
      {std::nullopt, "https://h/c/..?x", "Validation error: Invalid url"},
  };
  answer(replies::json(R"({"share_id":"zelth_abc","acked_at":"2026-01-02T03:04:05Z"})"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.share_token.value_or("<absent>") + " / " + c.url.value_or("<absent>"));
    fake.clear_requests();
    CapsuleInput input = input_for("ack");
    input.share_token = c.share_token;
    input.url = c.url;
    auto outcome = run(run_capsule_ack, input);
    expect_sent_or_refused(outcome, c.outcome, "POST");
  }
}

TEST_F(CapsuleShareActionsTest, AckSendsOnlyWhatWasGiven) {
  struct Case {
    std::optional<std::vector<std::string>> sections_read;
    std::optional<std::string> notes;
    const char* body;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "{}"},
      {std::vector<std::string>{}, std::nullopt, "{}"},
      {std::vector<std::string>{"decisions", "lessons"}, "",
       R"({"notes":"","sections_read":["decisions","lessons"]})"},
      {std::nullopt, "  read it  ", R"({"notes":"  read it  "})"},
  };
  const std::string reply =
      R"({"share_id":"zelth_abc","acked_at":"2026-01-02T03:04:05Z","sections_read":["decisions"]})";
  answer(replies::json(reply));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    fake.clear_requests();
    CapsuleInput input = input_for("ack");
    input.share_token = "zelth_abc";
    input.sections_read = c.sections_read;
    input.notes = c.notes;
    auto outcome = run(run_capsule_ack, input);
    ASSERT_TRUE(outcome) << error_text(outcome);
    EXPECT_EQ(only_request().body, c.body);
    // The reply is handed on as it came.
    EXPECT_EQ(capsact_structured(*outcome), json::parse(reply));
    EXPECT_EQ(capsact_text(*outcome).substr(0, capsact_text(*outcome).find('\n')),
              "\u2713 ack recorded \u00b7 share=zelth_abc \u00b7 2026-01-02T03:04:05Z");
  }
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
