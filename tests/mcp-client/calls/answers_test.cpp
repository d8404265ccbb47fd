// Answer calls: the request and feedback bodies as sent, the one attempt
// without refresh, and the closed, tagged decoding of the replies.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <variant>

#include "mcp-client/calls/answers.hpp"
#include "mcp-client/client_fixture.hpp"

namespace qx::testing {
namespace {

// Sends answer queries, feedback and receipt lookups to the fake server and checks the exact
// bodies sent and the decoding of what returns. The client calls are templates over the reply
// type, so the small records here, with their describe overloads, steer the decoding. TestAnswer
// picks its record by the status member, and closed records turn unknown members into errors.
// Those errors are compared by parts of their text, so the names and the field order in the
// describe functions matter to the tests. The last test counts requests, refreshes and delays to
// show that a failure is not tried again.
constexpr std::string_view kAnsRequest = "0a0a0a0a-0a0a-40a0-80a0-0a0a0a0a0a0a";
constexpr std::string_view kAnsLow = "10000000-0000-4000-8000-000000000000";
// Differs from kAnsLow in the first digit, so the order expected in a sorted id list can be read
// off directly.
constexpr std::string_view kAnsHigh = "f0000000-0000-4000-8000-000000000000";

types::Uuid ans_uuid(std::string_view text) { return types::Uuid::parse(text).value(); }

// Small stand-ins for the answer tool's reply records.
struct TestCompleted {
  std::string schema_version;
  types::Uuid request_id;
  std::string answer;
  // Optional: completed() leaves it out and the reply still decodes.
  std::optional<std::string> next_cursor;
};
// The order of the fields is the order in which an unknown-field error lists the expected names.
const types::json::Record& describe(const TestCompleted*) {
  namespace j = types::json;
  static constexpr j::Field fields[] = {
      j::field<&TestCompleted::schema_version>("schema_version"),
      j::field<&TestCompleted::request_id>("request_id"),
      j::field<&TestCompleted::answer>("answer"),
      j::field<&TestCompleted::next_cursor>("next_cursor"),
  };
  // Being closed, the record rejects a member such as "extra". The status member is not listed
  // here and yet accepted, because the tagged variant that contains this record accounts for it.
  static constexpr j::Record record{.name = "TestCompleted", .fields = fields, .closed = true};
  return record;
}
struct TestClarification {
  std::string schema_version;
  types::Uuid request_id;
  std::string clarification;
};
const types::json::Record& describe(const TestClarification*) {
  namespace j = types::json;
  static constexpr j::Field fields[] = {
      j::field<&TestClarification::schema_version>("schema_version"),
      j::field<&TestClarification::request_id>("request_id"),
      j::field<&TestClarification::clarification>("clarification"),
  };
  // Closed as well, so an "answer" member inside a clarification is an error, although the other
  // alternative has a field of that name.
  static constexpr j::Record record{.name = "TestClarification", .fields = fields, .closed = true};
  return record;
}
using TestAnswer = std::variant<TestCompleted, TestClarification>;
// TestAnswer is only an alias for a std::variant, but argument-dependent lookup still finds this
// overload, since the variant's template arguments belong to this namespace.
const types::json::Tagged& describe(const TestAnswer*) {
  namespace j = types::json;
  static constexpr j::Alternative alternatives[] = {
      j::alternative<TestAnswer, TestCompleted>("completed"),
      j::alternative<TestAnswer, TestClarification>("clarification_required"),
  };
  // Both strings show up in errors: the type name when the reply is not an object, and the tag's
  // name when it is missing or given twice.
  static constexpr j::Tagged tagged{"AnswerResponseV1", "status", alternatives};
  return tagged;
}

struct TestAck {
  types::Uuid feedback_id;
  std::string status;
};
const types::json::Record& describe(const TestAck*) {
  namespace j = types::json;
  static constexpr j::Field fields[] = {j::field<&TestAck::feedback_id>("feedback_id"),
                                        j::field<&TestAck::status>("status")};
  // Closed, so an acknowledgement with a "note" member fails to decode.
  static constexpr j::Record record{.name = "TestAck", .fields = fields, .closed = true};
  return record;
}

class AnswerCallsTest : public ClientFixture {
 protected:
  // Sets just the question and the time zone. All else keeps its default, so the first expected
  // body below also pins those defaults.
  client::AnswerRequestV1 minimal() {
    client::AnswerRequestV1 r;
    r.question = "What changed recently?";
    r.client_context.timezone = "Europe/Berlin";
    return r;
  }
  // The extra text is pasted in as it is, so it must begin with a comma. The status comes last,
  // which makes the decoder cope with a tag that follows the members it governs.
  std::string completed(std::string_view extra = "") {
    return R"({"schema_version":"answer.v1","request_id":")" + std::string(kAnsRequest) +
           R"(","answer":"A")" + std::string(extra) + R"(,"status":"completed"})";
  }
};

// Unset optional members are missing from the body, whereas empty id lists are sent as []. Id sets
// go out sorted and without duplicates.
TEST_F(AnswerCallsTest, QueryBodyLeavesUnsetMembersOutAndOrdersTheIdSets) {
  fake.route("POST", "/api/v1/answers", replies::json(completed()));
  auto c = make_client();
  ASSERT_TRUE(client::answer_query<TestAnswer>(c, minimal()).ok());

  auto full = minimal();
  full.scope_mode = client::AnswerScopeMode::Explicit;
  full.requested_scope.account_id = ans_uuid(kAnsRequest);
  // High, low, high goes in; low, high must come out.
  full.requested_scope.workspace_ids = {ans_uuid(kAnsHigh), ans_uuid(kAnsLow), ans_uuid(kAnsHigh)};
  full.requested_scope.visibility = client::AnswerVisibilityV1::Workspace;
  full.client_context.current_project_id = ans_uuid(kAnsLow);
  full.response_mode = client::AnswerResponseModeV1::Structured;
  full.response_budget = client::AnswerResponseBudgetInput{5, 3, 800};
  // The three parts add up to the total: 4000 + 4000 + 1000 = 9000.
  full.latency_budget = client::AnswerLatencyBudgetInput{9000, 4000, 4000, 1000};
  ASSERT_TRUE(client::answer_query<TestAnswer>(c, full).ok());

  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  // Compared as text and not as parsed JSON, so the order of the members is checked too.
  EXPECT_EQ(sent[0].body,
            R"({"question":"What changed recently?","scope_mode":"auto","requested_scope":{"workspace_ids":[],)"
            R"("project_ids":[],"visibility":"account"},"client_context":{"timezone":"Europe/Berlin"}})");
  const std::string low(kAnsLow);
  const std::string high(kAnsHigh);
  EXPECT_EQ(sent[1].body, R"({"question":"What changed recently?","scope_mode":"explicit","requested_scope":)"
                          R"({"account_id":")" + std::string(kAnsRequest) + R"(","workspace_ids":[")" + low +
                              R"(",")" + high + R"("],"project_ids":[],"visibility":"workspace"},)"
                              R"("client_context":{"timezone":"Europe/Berlin","current_project_id":")" +
                              low +
                              R"("},"response_mode":"structured","response_budget":{"max_items":5,"max_citations":3,)"
                              R"("max_output_tokens":800},"latency_budget":{"total_ms":9000,"retrieval_ms":4000,)"
                              R"("synthesis_ms":4000,"authority_reserve_ms":1000}})");
}

// The same request is sent twice with only the target and the signal changed, so both bodies share
// one head. A target on the whole answer has no id, while one on a citation carries citation_id.
TEST_F(AnswerCallsTest, FeedbackBodyForEachTarget) {
  fake.route("POST", "/api/v1/answers/feedback",
             replies::json(R"({"feedback_id":")" + std::string(kAnsLow) + R"(","status":"recorded"})"));
  auto c = make_client();
  client::AnswerFeedbackRequestV1 r;
  r.feedback_id = ans_uuid(kAnsLow);
  r.request_id = ans_uuid(kAnsRequest);
  r.target = client::AnswerFeedbackOnAnswer{};
  r.signal = client::AnswerFeedbackSignalV1::UsefulButNotNow;
  auto ack = client::answer_feedback<TestAck>(c, r);
  ASSERT_TRUE(ack.ok()) << types::to_string(ack.error());
  EXPECT_EQ(ack->status, "recorded");
  r.target = client::AnswerFeedbackOnCitation{ans_uuid(kAnsHigh)};
  r.signal = client::AnswerFeedbackSignalV1::PromoteToUniversalRule;
  ASSERT_TRUE(client::answer_feedback<TestAck>(c, r).ok());

  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  const std::string head = R"({"schema_version":"answer.feedback.v1","feedback_id":")" + std::string(kAnsLow) +
                           R"(","request_id":")" + std::string(kAnsRequest) + R"(",)";
  EXPECT_EQ(sent[0].body, head + R"("target":{"target":"answer"},"signal":"useful_but_not_now"})");
  EXPECT_EQ(sent[1].body, head + R"("target":{"target":"citation","citation_id":")" + std::string(kAnsHigh) +
                              R"("},"signal":"promote_to_universal_rule"})");
}

// Each case gives a body, its content type and the outcome. JSON is decoded under text/plain too,
// and the status may come before or after the other members. An unknown member is reported ahead
// of missing ones: {"status":"completed","extra":1} lacks three required members, but the error
// names `extra`.
TEST_F(AnswerCallsTest, TaggedReplyDecoding) {
  struct Case {
    std::string body;
    std::string content_type;
    std::string expected;  // "completed", "clarification" or a part of the error
  };
  const std::string rid = std::string(kAnsRequest);
  const Case cases[] = {
      {completed(), "application/json", "completed"},
      {R"({"status":"completed","schema_version":"answer.v1","request_id":")" + rid + R"(","answer":"A"})",
       "application/json", "completed"},
      {R"({"schema_version":"v","request_id":")" + rid + R"(","clarification":"which?","status":"clarification_required"})",
       "text/plain", "clarification"},
      {completed(R"(,"extra":1)"), "application/json",
       "unknown field `extra`, expected one of `schema_version`, `request_id`, `answer`, `next_cursor`"},
      {completed(R"(,"extra":1)"), "text/plain", "unknown field `extra`"},
      {R"({"status":"completed","extra":1})", "application/json", "unknown field `extra`"},
      {R"({"status":"clarification_required","schema_version":"v","request_id":")" + rid +
           R"(","clarification":"c","answer":"A"})",
       "application/json", "unknown field `answer`"},
      {R"({"status":"completed","schema_version":"v","answer":"A"})", "application/json", "missing field `request_id`"},
      {R"({"status":"failed"})", "application/json",
       "unknown variant `failed`, expected `completed` or `clarification_required`"},
      {R"({"answer":"A"})", "application/json", "missing field `status`"},
      {R"({"status":"completed","status":"completed"})", "text/plain", "duplicate field `status`"},
      {"null", "application/json", "internally tagged enum AnswerResponseV1"},
      {"{", "application/json", "invalid JSON response"},
  };
  for (const Case& k : cases) {
    // Replaces the reply of the case before, since the path pattern stays the same.
    fake.route("GET", "/api/v1/answers/receipts/:id",
               Reply{200, {{"Content-Type", k.content_type}}, k.body});
    auto c = make_client();
    auto r = client::answer_receipt<TestAnswer>(c, ans_uuid(kAnsRequest));
    if (k.expected == "completed" || k.expected == "clarification") {
      ASSERT_TRUE(r.ok()) << k.body << ": " << types::to_string(r.error());
      // TestAnswer has two alternatives, so not holding TestCompleted means that it holds
      // TestClarification.
      EXPECT_EQ(std::holds_alternative<TestCompleted>(*r), k.expected == "completed") << k.body;
      continue;
    }
    ASSERT_FALSE(r.ok()) << k.body;
    // Bad syntax, a wrong tag and wrong members all share this kind; only the text tells them
    // apart.
    EXPECT_EQ(r.error().kind(), types::ClientErrorKind::Serialization) << k.body;
    EXPECT_NE(types::to_string(r.error()).find(k.expected), std::string::npos)
        << k.body << " gave " << types::to_string(r.error());
  }
  EXPECT_EQ(fake.requests().back().path, "/api/v1/answers/receipts/" + rid);
}

// An answer without content fails with the same type name in its text as a null body does, so an
// empty reply never passes for an answer. The acknowledgement fails on its additional member even
// though both expected ones are there.
TEST_F(AnswerCallsTest, EmptyRepliesAndForeignAckMembersFail) {
  fake.route("POST", "/api/v1/answers", replies::no_content());
  fake.route("POST", "/api/v1/answers/feedback",
             replies::json(R"({"feedback_id":")" + std::string(kAnsLow) + R"(","status":"ok","note":"x"})"));
  auto c = make_client();
  auto empty = client::answer_query<TestAnswer>(c, minimal());
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().kind(), types::ClientErrorKind::Serialization);
  EXPECT_NE(types::to_string(empty.error()).find("internally tagged enum AnswerResponseV1"), std::string::npos)
      << types::to_string(empty.error());

  client::AnswerFeedbackRequestV1 r;
  // The ids and the signal keep their defaults, because only the reply is judged here.
  r.target = client::AnswerFeedbackOnItem{ans_uuid(kAnsHigh)};
  auto ack = client::answer_feedback<TestAck>(c, r);
  ASSERT_FALSE(ack.ok());
  EXPECT_NE(types::to_string(ack.error()).find("unknown field `note`, expected `feedback_id` or `status`"),
            std::string::npos)
      << types::to_string(ack.error());
}

// One failure per call: a 503, a rate limit and a 403. Each must reach the caller after a single
// request, with no wait and no session refresh.
TEST_F(AnswerCallsTest, OneAttemptNoRetryNoRefresh) {
  fake.route("POST", "/api/v1/answers", replies::error(503, "busy"));
  fake.route("GET", "/api/v1/answers/receipts/:id", replies::rate_limited("slow", 1));
  fake.route("POST", "/api/v1/answers/feedback", replies::error(403, "forbidden"));
  auto c = make_client();
  int refreshed = 0;
  // The hook would report success, as the incremented count is above 0. A refresh would therefore
  // show in the counter.
  c.set_session_refresh_hook(client::SessionRefreshHook([&] { return ++refreshed > 0; }));

  auto busy = client::answer_query<TestAnswer>(c, minimal());
  ASSERT_FALSE(busy.ok());
  // Checked for null first, since the next line reads the status through the same pointer.
  ASSERT_NE(busy.error().get<types::ClientError::Http>(), nullptr);
  EXPECT_EQ(busy.error().get<types::ClientError::Http>()->status, 503);
  auto limited = client::answer_receipt<TestAnswer>(c, ans_uuid(kAnsRequest));
  ASSERT_FALSE(limited.ok());
  EXPECT_EQ(limited.error().kind(), types::ClientErrorKind::RateLimited);
  auto forbidden = client::answer_feedback<TestAck>(c, client::AnswerFeedbackRequestV1{});
  ASSERT_FALSE(forbidden.ok());

  EXPECT_EQ(fake.request_count(), 3u);
  EXPECT_EQ(refreshed, 0);
  // Waiting before another attempt would have left a recorded delay here.
  EXPECT_TRUE(recorded_delays().empty());
}

}  // namespace
}  // namespace qx::testing
