// The coordination actions against the stateful fake: each action's one
// request (method, target, body) and its text, the checks that refuse
// before anything is sent, get's fallback to the notice on any failure,
// and which default ids the scoped actions may use.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "coordination_fixture.hpp"
#include "fake-service/fake_service.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;
namespace replies = qx::testing::replies;
using testing::kCoordDefaultPj;
using testing::kCoordDefaultWs;
using testing::kCoordNotice;
using testing::kCoordPj;
using testing::kCoordWs;

class CoordinationActionsTest : public testing::CoordinationToolFixture {
 protected:
  // This notice is what the ack, dismiss and reply cases act on. Its from_session_id is the name
  // the reply text shows, and its urgency appears in the inbox lines.
  CoordinationActionsTest() {
    store->seed_notice({{"id", kCoordNotice},
                        {"reason", "API freeze"},
                        {"urgency", "high"},
                        {"from_session_id", "sess-origin"}});
  }

  // One request went out; its method and target, and the body when it has one.
  static const qx::testing::RecordedRequest& only_request(const CoordinationSent& sent) {
    // A wrong count is recorded without ending the test, so callers still need something to read:
    // with no request at all they get an empty static one. Otherwise the reference points into
    // sent, which must stay alive while it is used.
    EXPECT_EQ(sent.requests.size(), 1u);
    static const qx::testing::RecordedRequest none;
    return sent.requests.empty() ? none : sent.requests.front();
  }
};

TEST_F(CoordinationActionsTest, EachActionSendsItsRequestAndSaysWhatHappened) {
  // Ids are normalized for the request but shown as typed: the upper-case id travels in lower case
  // in the path and comes back in upper case in the text. The braces around a project id in the
  // share case are likewise gone from the body.
  const std::string upper_notice = types::unicode_uppercase(kCoordNotice);
  const std::string ws = kCoordWs, pj = kCoordPj;
  // The cases run in order against one store and some depend on earlier ones. The second reply is
  // a duplicate only because the first, trimmed from "  ok  " to "ok", was stored before it, and
  // the two shares get the ids ending in 1 and 2.
  const struct {
    const char* name;
    json arguments;
    const char* method;
    std::string target;
    json body;  // null: no body
    std::string text;
  } cases[] = {
      {"check-in with the session as sent",
       {{"action", "check_in"}, {"session_id", " s 1 "}, {"workspace_id", ws}, {"task_summary", "fixing retries"},
        {"metadata", {{"git", {{"branch", "main"}}}}}},
       "POST", "/coordination/check-in",
       {{"session_id", " s 1 "}, {"workspace_id", ws}, {"task_summary", "fixing retries"},
        {"metadata", {{"git", {{"branch", "main"}}}}}},
       "Coordination check-in recorded for session  s 1 . context() already heartbeats presence."},
      {"check-in drops metadata that is no object",
       {{"action", "check_in"}, {"session_id", ""}, {"metadata", json::array({1})}},
       "POST", "/coordination/check-in", {{"session_id", ""}},
       "Coordination check-in recorded for session . context() already heartbeats presence."},
      {"ack by notice_id in upper case, shown as typed",
       {{"action", "ACK"}, {"notice_id", upper_notice}, {"id", ws}},
       "POST", std::string("/coordination/notices/") + kCoordNotice + "/ack", json::object(),
       "Acked coordination notice " + upper_notice},
      {"dismiss by id alone",
       {{"action", "dismiss"}, {"id", kCoordNotice}},
       "POST", std::string("/coordination/notices/") + kCoordNotice + "/dismiss", json::object(),
       std::string("Dismissed coordination notice ") + kCoordNotice},
      {"reply trims its message and names the origin session",
       {{"action", "reply"}, {"notice_id", kCoordNotice}, {"message", "  ok  "}},
       "POST", std::string("/coordination/notices/") + kCoordNotice + "/reply", {{"message", "ok"}},
       std::string("Replied to coordination notice ") + kCoordNotice +
           "; sess-origin sees it on its next turn. The original notice is still open \u2014 ack it "
           "when you are done."},
      {"the same reply again creates nothing",
       {{"action", "reply"}, {"notice_id", kCoordNotice}, {"message", "ok"}},
       "POST", std::string("/coordination/notices/") + kCoordNotice + "/reply", {{"message", "ok"}},
       std::string("An identical reply to coordination notice ") + kCoordNotice +
           " already exists; nothing new was sent."},
      {"share without the optional members sends them as null",
       {{"action", "share"}, {"title", "Freeze"}, {"kind", " Risk "}, {"target_workspace_ids", json::array()},
        {"target_project_ids", {"{" + pj + "}"}}},
       "POST", "/coordinations",
       {{"title", "Freeze"}, {"summary", nullptr}, {"why_it_matters", nullptr}, {"kind", "risk"},
        {"workspace_id", nullptr}, {"project_id", nullptr}, {"created_by", "agent"},
        {"target_project_ids", {pj}}},
       "Shared coordination item c0000000-0000-4000-8000-000000000001 (Freeze). This is not a handoff."},
      {"share defaults its kind",
       {{"action", "share"}, {"title", ""}, {"summary", "s"}, {"why_it_matters", "w"},
        {"workspace_id", ws}, {"project_id", pj}, {"kind", "  "}},
       "POST", "/coordinations",
       {{"title", ""}, {"summary", "s"}, {"why_it_matters", "w"}, {"kind", "knowledge"},
        {"workspace_id", ws}, {"project_id", pj}, {"created_by", "agent"}},
       "Shared coordination item c0000000-0000-4000-8000-000000000002 (). This is not a handoff."},
      {"settings read with the explicit scope",
       {{"action", "settings"}, {"workspace_id", ws}, {"project_id", pj}},
       "GET", "/coordination/settings?workspace_id=" + ws + "&project_id=" + pj, nullptr,
       "Coordination settings: enabled=true workspace_enabled=true project_enabled=true"},
      {"settings changed without any scope",
       {{"action", "settings"}, {"enabled", false}},
       "PATCH", "/coordination/settings",
       {{"workspace_id", nullptr}, {"project_id", nullptr}, {"enabled", false}},
       "Coordination settings: enabled=false workspace_enabled=false project_enabled=false"},
  };
  // Free text is treated field by field: the session id " s 1 " is sent untouched, the message is
  // trimmed, and the kind " Risk " is trimmed and lowered to "risk". A blank kind becomes
  // "knowledge", and an empty target list is left out of the body.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sent = send(c.arguments);
    EXPECT_EQ(text_of(sent.outcome), c.text);
    const auto& request = only_request(sent);
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.target, "/api/v1" + c.target);
    // A null body marks a request without one, as for the settings read. Ack and dismiss expect an
    // empty object instead, which is a body of its own.
    if (c.body.is_null()) {
      EXPECT_EQ(request.body, "");
    } else {
      EXPECT_EQ(body_of(request), c.body);
    }
  }
  // The replies that came after the dismissal left the status alone.
  EXPECT_EQ(store->notice(kCoordNotice)->at("status"), "dismissed");
  // Two shares and two check-ins were sent in the table, so what reached the store matches what
  // the texts announced.
  ASSERT_EQ(store->items().size(), 2u);
  EXPECT_EQ(store->check_ins().size(), 2u);
}

TEST_F(CoordinationActionsTest, InboxCountsAndRendersThePendingNotices) {
  // A reason of blanks counts as missing, so the title is shown in its place. An urgency of
  // normal, whatever its case, adds nothing to the line.
  store->seed_notice({{"id", "n-2"}, {"reason", "  "}, {"title", "Schema change"}, {"urgency", "Normal"}});
  // With neither reason nor title the line falls back to "shared context".
  store->seed_notice({{"id", "n-3"}, {"project_id", kCoordPj}});
  // "List" is accepted as another name for inbox, in any case. The session id is percent-encoded,
  // so the space in "a b" becomes %20 and cannot break the query string.
  auto sent = send({{"action", "List"}, {"session_id", "a b"}, {"workspace_id", kCoordWs}});
  EXPECT_EQ(only_request(sent).target,
            std::string("/api/v1/coordination/inbox?workspace_id=") + kCoordWs + "&session_id=a%20b");
  EXPECT_EQ(text_of(sent.outcome),
            "Coordination inbox: 3 notice(s), 0 item(s).\n"
            "[COORDINATION] API freeze (urgency=high) \u2014 ack via coordination(action=\"ack\", "
            "notice_id=\"" + std::string(kCoordNotice) + "\")\n"
            "[COORDINATION] Schema change \u2014 ack via coordination(action=\"ack\", notice_id=\"n-2\")\n"
            "[COORDINATION] shared context \u2014 ack via coordination(action=\"ack\", notice_id=\"n-3\")");
  // The request core takes the reply out of its "data" envelope.
  ASSERT_TRUE(sent.outcome->structured_content);
  // The default of -1 tells a missing total_pending apart from a real number. The key is looked up
  // at the top level, which works only once the envelope is gone.
  EXPECT_EQ(sent.outcome->structured_content->get().value("total_pending", -1), 3);

  // A cut inbox says how many more wait; an empty one is the count alone.
  sent = send({{"action", "inbox"}, {"limit", 1}});
  // Three notices are pending and one is listed, so the last line names 3 - 1 = 2 more.
  EXPECT_EQ(text_of(sent.outcome),
            "Coordination inbox: 1 notice(s), 0 item(s).\n"
            "[COORDINATION] API freeze (urgency=high) \u2014 ack via coordination(action=\"ack\", "
            "notice_id=\"" + std::string(kCoordNotice) + "\")\n"
            "[COORDINATION] \u2026 2 more \u2014 coordination(action=\"inbox\") lists them; ack each one "
            "explicitly.");
  // A limit of 0 is a value and not an unset option, so it has to appear in the query.
  sent = send({{"action", "inbox"}, {"limit", 0}});
  EXPECT_EQ(only_request(sent).target, "/api/v1/coordination/inbox?limit=0");
  EXPECT_EQ(text_of(sent.outcome), "Coordination inbox: 0 notice(s), 0 item(s).");
}

TEST_F(CoordinationActionsTest, RepliesOfOtherShapesFallBackToFixedWords) {
  const std::string notice_path = std::string("/api/v1/coordination/notices/") + kCoordNotice;
  // In these replies a member has an unexpected type or is missing. Such a member is treated as
  // absent and not converted: a numeric id is left out of the text, "no" does not count as
  // created=false, and "yes" is not shown as workspace_enabled.
  const struct {
    const char* name;
    const char* method;
    std::string route;
    std::string reply;
    json arguments;
    std::string text;
  } cases[] = {
      {"share reply whose id is a number", "POST", "/api/v1/coordinations", R"({"data":{"id":7}})",
       {{"action", "share"}, {"title", "T"}}, "Shared coordination item (T). This is not a handoff."},
      {"reply reply without a notice", "POST", notice_path + "/reply", R"({"created":"no"})",
       {{"action", "reply"}, {"id", kCoordNotice}, {"message", "m"}},
       std::string("Replied to coordination notice ") + kCoordNotice +
           "; the origin session sees it on its next turn. The original notice is still open \u2014 "
           "ack it when you are done."},
      {"settings with only enabled", "GET", "/api/v1/coordination/settings",
       R"({"data":{"enabled":true,"workspace_enabled":"yes"}})", {{"action", "settings"}},
       "Coordination settings: enabled=true"},
      {"settings of an empty object", "GET", "/api/v1/coordination/settings", "{}",
       {{"action", "settings"}}, "Coordination settings"},
      {"inbox whose data is null", "GET", "/api/v1/coordination/inbox",
       R"({"data":null,"notices":[{"id":"x"}]})", {{"action", "inbox"}},
       "Coordination inbox: 0 notice(s), 0 item(s)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixed reply takes the place of the store's own handler. A later route for the same
    // method and path replaces an earlier one, which the two settings cases rely on. In the last
    // case a null data member still counts as the envelope, so the notices beside it are not
    // listed.
    fake.route(c.method, c.route, replies::json(c.reply));
    const auto sent = send(c.arguments);
    EXPECT_EQ(text_of(sent.outcome), c.text);
    ASSERT_TRUE(sent.outcome && sent.outcome->structured_content);
  }
}

// Several cases hold more than one fault, and the refusal shows which check comes first. Scope ids
// are checked before the action name: "nope" with workspace "abc" is refused for the workspace.
// For share the title comes before the kind, and workspace targets before project targets; for
// reply the notice id comes before the message.
TEST_F(CoordinationActionsTest, ChecksRefuseInTheirOrderBeforeAnyRequest) {
  // The two id arguments rank differently by action. For get, id wins, so "item-1" is refused
  // although a valid notice_id stands beside it; for ack, notice_id wins over id. Actions and
  // scope ids are not trimmed, so a leading space makes them invalid, while a kind is trimmed yet
  // quoted in the case it was typed in.
  const struct {
    json arguments;
    std::string refusal;
  } cases[] = {
      {{{"action", " inbox"}},
       "Unknown action:  inbox. Available: check_in, inbox, list, get, share, ack, reply, dismiss, "
       "settings"},
      {{{"action", "nope"}, {"workspace_id", "abc"}}, "Invalid workspace_id"},
      {{{"action", "get"}, {"workspace_id", "abc"}, {"id", kCoordNotice}}, "Invalid workspace_id"},
      {{{"action", "get"}, {"workspace_id", kCoordWs}, {"project_id", " " + std::string(kCoordPj)}},
       "Invalid project_id"},
      {{{"action", "check_in"}}, "session_id is required for check_in"},
      {{{"action", "get"}}, "id is required for get"},
      {{{"action", "get"}, {"id", "item-1"}, {"notice_id", kCoordNotice}}, "Invalid coordination id"},
      {{{"action", "share"}, {"kind", "handoff"}}, "title is required for share"},
      {{{"action", "share"}, {"title", "t"}, {"kind", " Handoff "}},
       "Invalid coordination kind 'Handoff'. Use one of: decision, constraint, api_contract, risk, "
       "status, knowledge"},
      {{{"action", "share"}, {"title", "t"}, {"target_workspace_ids", {kCoordWs, "nope"}},
        {"target_project_ids", {"also-no"}}},
       "Invalid uuid: nope"},
      {{{"action", "share"}, {"title", "t"}, {"target_project_ids", {"also-no"}}}, "Invalid uuid: also-no"},
      {{{"action", "ack"}}, "notice_id is required for ack"},
      {{{"action", "ack"}, {"notice_id", "."}}, "Invalid notice_id"},
      {{{"action", "reply"}, {"message", "hi"}}, "notice_id is required for reply"},
      {{{"action", "reply"}, {"notice_id", kCoordNotice}, {"message", " \t "}},
       "message is required for reply"},
      {{{"action", "reply"}, {"notice_id", kCoordNotice}}, "message is required for reply"},
      {{{"action", "dismiss"}, {"id", ".."}}, "Invalid notice_id"},
      {{{"action", "dismiss"}}, "notice_id is required for dismiss"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    // The ids "." and ".." have to be refused here, because in a request path they are dot
    // segments and not names.
    const auto sent = send(c.arguments);
    EXPECT_EQ(refusal_of(sent.outcome), c.refusal);
    // A refusal must come before sending, so that a call with a bad argument changes nothing in
    // the service.
    EXPECT_TRUE(sent.requests.empty());
  }
}

TEST_F(CoordinationActionsTest, GetFallsBackToTheNoticeOnAnyFailure) {
  const std::string item_route = "/api/v1/coordinations/:id";
  // The id appears as the caller typed it, in upper case, while both requests below carry it in
  // lower case.
  const std::string notice_text = "[COORDINATION] API freeze \u2014 ack via coordination(action=\"ack\", "
                                  "notice_id=\"" + types::unicode_uppercase(kCoordNotice) + "\")";
  // The store's own 404 first, then failures a test puts in its place.
  const struct {
    const char* name;
    std::optional<qx::testing::Reply> item_reply;
  } failures[] = {
      {"no such item", std::nullopt},
      {"server error", replies::error(500, "boom")},
      {"forbidden", replies::error(403, "no")},
      {"reply that is no JSON", replies::text("<html>", 200)},
      {"connection dropped", replies::dropped()},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    // A route stays in place once it is set, so the case that relies on the store's own 404 has to
    // run first.
    if (f.item_reply) fake.route("GET", item_route, *f.item_reply);
    const auto sent = send({{"action", "get"}, {"id", types::unicode_uppercase(kCoordNotice)}});
    EXPECT_EQ(text_of(sent.outcome), notice_text);
    // The item read must be the first request and the notice read the last. The lower bound
    // permits further requests between them, so the test does not depend on how often a failed
    // read is tried.
    ASSERT_GE(sent.requests.size(), 2u);
    EXPECT_EQ(sent.requests.front().target, std::string("/api/v1/coordinations/") + kCoordNotice);
    EXPECT_EQ(sent.requests.back().target, std::string("/api/v1/coordination/notices/") + kCoordNotice);
    ASSERT_TRUE(sent.outcome->structured_content);
    // The structured content must come from the notice as well, not from the failed item read.
    EXPECT_EQ(sent.outcome->structured_content->get().value("reason", ""), "API freeze");
  }
}

TEST_F(CoordinationActionsTest, GetShowsAnItemAndPassesOnTheSecondFailure) {
  const std::string item = "0f0f0f0f-0f0f-4f0f-8f0f-0f0f0f0f0f0f";
  store->seed_item({{"id", item}, {"kind", "decision"}, {"title", "Use v2 API"}});
  // This item has a number for its kind and no title. The text then uses "item" for the kind and
  // repeats the id as typed in place of the title.
  store->seed_item({{"id", "1f0f0f0f-0f0f-4f0f-8f0f-0f0f0f0f0f0f"}, {"kind", 3}});
  auto sent = send({{"action", "get"}, {"id", "{" + item + "}"}, {"notice_id", kCoordNotice}});
  EXPECT_EQ(text_of(sent.outcome), "Coordination item {" + item + "} (decision): Use v2 API");
  // The item was found, so no notice read may follow, even though a valid notice_id was given.
  EXPECT_EQ(sent.requests.size(), 1u);
  // For get, notice_id serves as the id when id is absent. The form without hyphens and in upper
  // case must still find the item seeded above in lower case with hyphens.
  sent = send({{"action", "get"}, {"notice_id", "1F0F0F0F0F0F4F0F8F0F0F0F0F0F0F0F"}});
  EXPECT_EQ(text_of(sent.outcome),
            "Coordination item 1F0F0F0F0F0F4F0F8F0F0F0F0F0F0F0F (item): 1F0F0F0F0F0F4F0F8F0F0F0F0F0F0F0F");

  // Neither an item nor a notice: the notice read's own error reaches the agent.
  fake.route("GET", "/api/v1/coordinations/:id", replies::error(500, "item store down"));
  sent = send({{"action", "get"}, {"id", "2f0f0f0f-0f0f-4f0f-8f0f-0f0f0f0f0f0f"}});
  // Has to stop the test on failure, because error() may be read only when the outcome holds no
  // value.
  ASSERT_FALSE(sent.outcome);
  const std::string error = types::to_string(sent.outcome.error());
  EXPECT_THAT(error, ::testing::HasSubstr("notice not found"));
  EXPECT_THAT(error, ::testing::Not(::testing::HasSubstr("item store down")));
}

TEST_F(CoordinationActionsTest, ServiceRefusalsPassThroughUnchanged) {
  // The failure stays in force for the requests that follow, so both actions of the loop meet it.
  // Unlike get, these actions have no second source to turn to, so the refusal is the result.
  store->fail_with(403, "COORDINATION_DISABLED");
  for (const char* action : {"inbox", "settings"}) {
    SCOPED_TRACE(action);
    const auto sent = send({{"action", action}});
    ASSERT_FALSE(sent.outcome);
    // The pointer is null when the error is of another kind. Checking it before reading the status
    // also shows that the refusal was not turned into a plain message.
    const auto* http = sent.outcome.error().get<types::ClientError::Http>();
    ASSERT_NE(http, nullptr) << types::to_string(sent.outcome.error());
    EXPECT_EQ(http->status, 403);
  }
}

TEST_F(CoordinationActionsTest, StoredDefaultsFillTheScopeExceptInTheHttpRole) {
  use_client(config_with_defaults());
  const std::string dws = kCoordDefaultWs, dpj = kCoordDefaultPj, ws = kCoordWs;
  // The two scope ids are filled in separately: the workspace given by the caller is kept, and
  // only the missing project comes from the stored defaults.
  auto sent = send({{"action", "inbox"}, {"workspace_id", ws}});
  EXPECT_EQ(only_request(sent).target,
            "/api/v1/coordination/inbox?workspace_id=" + ws + "&project_id=" + dpj);
  sent = send({{"action", "check_in"}, {"session_id", "s"}});
  EXPECT_EQ(body_of(only_request(sent)),
            (json{{"session_id", "s"}, {"workspace_id", dws}, {"project_id", dpj}}));
  // A change of settings takes its scope from the defaults too. Without any defaults the same
  // members are sent as null, as the table of requests above shows.
  sent = send({{"action", "settings"}, {"enabled", true}});
  EXPECT_EQ(body_of(only_request(sent)),
            (json{{"workspace_id", dws}, {"project_id", dpj}, {"enabled", true}}));
  // A share reaches only what the agent named, whatever is bound.
  sent = send({{"action", "share"}, {"title", "t"}});
  EXPECT_EQ(body_of(only_request(sent))["workspace_id"], nullptr);
  EXPECT_EQ(body_of(only_request(sent))["project_id"], nullptr);

  // In the HTTP role the stored ids are the stdio binding's, never the caller's.
  types::ClientConfig gateway = config_with_defaults();
  // Everything else in the configuration stays as before, defaults included, so this flag alone
  // accounts for the different requests below.
  gateway.gateway_mode = true;
  use_client(gateway);
  sent = send({{"action", "inbox"}, {"session_id", "s"}});
  EXPECT_EQ(only_request(sent).target, "/api/v1/coordination/inbox?session_id=s");
  // A project named by the caller is still sent, and the missing workspace is left out of the body
  // instead of being filled from the stored id.
  sent = send({{"action", "check_in"}, {"session_id", "s"}, {"project_id", kCoordPj}});
  EXPECT_EQ(body_of(only_request(sent)), (json{{"session_id", "s"}, {"project_id", kCoordPj}}));
  // With no scope left to send, the target must end at the path, without an empty query.
  sent = send({{"action", "settings"}});
  EXPECT_EQ(only_request(sent).target, "/api/v1/coordination/settings");
}

}  // namespace
}  // namespace qx::tools
