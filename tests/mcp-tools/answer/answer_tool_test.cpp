// The answer tool end to end against the fake service: its definition and
// schema, one request per action (method, raw target, body bytes), the
// checks of the replies against what was asked, one attempt only, and a
// reply at the budget ceilings arriving whole.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "fake-service/tool_domain_routes.hpp"
#include "mcp-client/client_fixture.hpp"
#include "mcp-tools/domains/answer/tool.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// Runs the answer tool through a real client against the fake service and checks both ends: the
// outcome the caller gets and the requests the service recorded. Arguments go in through call(),
// which picks the action from them; the service replies from its standard routes unless a test has
// put its own route in place first. Three helpers reduce an outcome to its text, its refusal or
// its structured content, so that most checks are plain comparisons. The three identifiers differ
// from one another, which lets a test use one of them as the wrong value for another.
constexpr std::string_view kToolRequest = "0a0a0a0a-0a0a-40a0-80a0-0a0a0a0a0a0a";
constexpr std::string_view kToolFeedback = "1b1b1b1b-1b1b-41b1-81b1-1b1b1b1b1b1b";
constexpr std::string_view kToolCitation = "2c2c2c2c-2c2c-42c2-82c2-2c2c2c2c2c2c";

// GoogleTest builds a new fixture object for each test, so the constructor puts the standard
// routes back before a test replaces some of them.
class AnswerToolTest : public qx::testing::ClientFixture {
 protected:
  AnswerToolTest() { qx::testing::install_tool_domain_routes(fake); }

  // Makes a new client and tool for each call, so nothing held in them carries over to the next
  // one. The context gives just the tool's name; the action is part of the arguments. A test that
  // must configure the client first builds the tool itself instead.
  ToolOutcome call(json arguments) {
    auto tool = make_answer_tool(make_client());
    ToolContext context{.name = "answer"};
    return tool->run(std::move(arguments), context);
  }

  // A failure is returned as text, so a failed comparison prints the reason. Just the first
  // content item is looked at, and at(0) throws if a successful outcome has none.
  static std::string text_of(const ToolOutcome& outcome) {
    if (!outcome) return "failed: " + types::to_string(outcome.error());
    const auto* text = std::get_if<types::ContentItem::Text>(&outcome->content.at(0).item);
    return text != nullptr ? text->text : std::string("(no text)");
  }
  // A validation error gives its bare message, and any other error its general text, so an
  // expected refusal does not match by accident a call that succeeded or failed in another way.
  static std::string refusal_of(const ToolOutcome& outcome) {
    if (outcome) return "succeeded";
    const auto* v = outcome.error().get<types::ClientError::Validation>();
    return v != nullptr ? v->text : types::to_string(outcome.error());
  }
  // Gives a JSON null when the call failed or brought no structured content. Looking up a key in
  // that temporary null yields null again, so a check on a member fails with a readable mismatch
  // and does not throw.
  static json content_of(const ToolOutcome& outcome) {
    if (!outcome || !outcome->structured_content) return nullptr;
    return outcome->structured_content->get();
  }
};

TEST_F(AnswerToolTest, DefinitionAndSchema) {
  const ToolDefinition& definition = answer_tool_definition();
  // Equal addresses show that the definition is one shared object; the schema, by contrast, is
  // built anew on each call.
  EXPECT_EQ(&definition, &answer_tool_definition());
  EXPECT_EQ(definition.name, "answer");
  EXPECT_EQ(definition.title, "Natural-Language Answer");
  // The length in bytes pins the description without repeating it, so rewording the description
  // means updating this number.
  EXPECT_EQ(definition.description.size(), 544u);

  const json schema = answer_tool_input_schema();
  const std::string description(definition.description);
  auto str = [](const char* text) { return json{{"type", "string"}, {"description", text}}; };
  auto uuid = [](const char* text) {
    return json{{"type", "string"}, {"format", "uuid"}, {"description", text}};
  };
  // The words are compared as an array, so their order in the enum counts as well as their
  // spelling.
  auto words = [](const char* text, json list) {
    return json{{"type", "string"}, {"description", text}, {"enum", list}};
  };
  auto ids = [](const char* text) {
    return json{{"type", "array"},
                {"description", text},
                {"items", {{"type", "string"}, {"format", "uuid"}}},
                {"uniqueItems", true}};
  };
  auto bounded = [](int minimum, int maximum) {
    return json{{"type", "integer"}, {"minimum", minimum}, {"maximum", maximum}};
  };
  // Builds one branch of the target's oneOf. A null id stands for the branch that names no part of
  // the answer and needs just its tag.
  auto choice = [](const char* tag, const char* id) {
    json out = {{"type", "object"},
                {"additionalProperties", false},
                {"required", {"target"}},
                {"properties", {{"target", {{"const", tag}}}}}};
    if (id != nullptr) {
      // "required" starts as an array of one, so this appends: for the item branch it becomes
      // ["target", "item_id"]. The property is added along with it because additionalProperties is
      // false and would otherwise reject the very identifier the branch requires.
      out["required"].push_back(id);
      out["properties"][id] = {{"type", "string"}, {"format", "uuid"}};
    }
    return out;
  };
  // These length limits are stated in the schema alone; the request builder lets a longer question
  // through for the service to judge.
  json question = str("Natural-language context question");
  question["minLength"] = 1;
  question["maxLength"] = 8192;
  json timezone = str("IANA timezone used to interpret relative time. Defaults to UTC.");
  timezone["maxLength"] = 64;
  // The order of object members does not matter in this comparison, but that of arrays does. Each
  // "if" requires action besides comparing it, because "properties" also accepts an object that
  // lacks the property: without "required", a call with no action would fall into the receipt
  // branch and be asked for a request_id. The schema bounds each latency part on its own; that the
  // parts must add up to the total is checked when the request is built.
  const json expected = {
      {"type", "object"},
      {"description", description},
      {"additionalProperties", false},
      {"properties",
       {{"action", words("query requires question; recent_changes uses the canonical question; "
                         "receipt requires "
                         "request_id; feedback requires request_id, feedback_id, and signal. "
                         "Defaults to query.",
                         {"query", "recent_changes", "receipt", "feedback"})},
        {"question", question},
        {"scope_mode", words("Requested scope mode. Defaults to auto; this never grants authority.",
                             {"auto", "explicit"})},
        {"account_id", uuid("Optional requested account ID")},
        {"workspace_ids", ids("Requested workspace IDs; empty means all currently authorized "
                              "workspaces in account scope")},
        {"project_ids", ids("Requested project IDs; empty means all currently authorized projects "
                            "in the requested workspaces")},
        {"visibility",
         words("Requested visibility; inferred from supplied IDs and otherwise defaults to account",
               {"personal", "project", "workspace", "account"})},
        {"timezone", timezone},
        {"current_workspace_id", uuid("Optional current-workspace relevance hint; not authority")},
        {"current_project_id", uuid("Optional current-project relevance hint; not authority")},
        {"response_mode", words("Requested response mode", {"concise", "detailed", "structured"})},
        {"response_budget",
         {{"type", "object"},
          {"additionalProperties", false},
          {"required", {"max_items", "max_citations", "max_output_tokens"}},
          {"properties",
           {{"max_items", bounded(1, 100)},
            {"max_citations", bounded(1, 250)},
            {"max_output_tokens", bounded(64, 8192)}}}}},
        {"latency_budget",
         {{"type", "object"},
          {"additionalProperties", false},
          {"required", {"total_ms", "retrieval_ms", "synthesis_ms", "authority_reserve_ms"}},
          {"properties",
           {{"total_ms", bounded(100, 30000)},
            {"retrieval_ms", bounded(1, 30000)},
            {"synthesis_ms", bounded(1, 30000)},
            {"authority_reserve_ms", bounded(1, 30000)}}}}},
        {"request_id", uuid("Receipt request ID for action=receipt or action=feedback")},
        {"feedback_id", uuid("Caller-generated idempotency ID required for action=feedback")},
        {"target",
         {{"description", "Feedback target. Defaults to the whole answer."},
          {"oneOf",
           {choice("answer", nullptr), choice("item", "item_id"),
            choice("citation", "citation_id")}}}},
        {"signal", words("Receipt-bound feedback signal for action=feedback",
                         {"relevant", "useful_but_not_now", "wrong_project", "superseded",
                          "never_for_topic", "promote_to_universal_rule"})}}},
      {"if", {{"required", {"action"}}, {"properties", {{"action", {{"const", "receipt"}}}}}}},
      {"then", {{"required", {"request_id"}}}},
      {"else",
       {{"if", {{"required", {"action"}}, {"properties", {{"action", {{"const", "feedback"}}}}}}},
        {"then", {{"required", {"request_id", "feedback_id", "signal"}}}}}}};
  EXPECT_EQ(schema, expected) << schema.dump(2);

  // A fresh value each time.
  json changed = answer_tool_input_schema();
  // Damages one returned value and asks again; a schema shared between callers would now lack the
  // question.
  changed["properties"].erase("question");
  EXPECT_EQ(answer_tool_input_schema(), schema);
}

TEST_F(AnswerToolTest, QuestionActionsSendOneBodyAndRenderTheReply) {
  // No action is given, so this runs as query. The question is trimmed before it is sent, as the
  // echo in the fake reply shows.
  auto asked = call(json{{"question", " Why? "}});
  ASSERT_TRUE(asked.ok()) << types::to_string(asked.error());
  EXPECT_EQ(text_of(asked),
            "Answer to: Why?\nEvidence: 1 item(s), 1 citation(s), 0 conflict(s); coverage 1/1 "
            "source slot(s).\nAs of: 2026-01-03T00:00:00+00:00 \u00b7 Latency: 42 ms \u00b7 "
            "Request: " +
                std::string(qx::testing::kFakeAnswerRequestId));
  EXPECT_EQ(content_of(asked)["answer"], "Answer to: Why?");
  // Counts the members of a completed record, so it changes whenever a member is added to or
  // removed from the structured content.
  EXPECT_EQ(content_of(asked).size(), 21u);

  // The action is trimmed and matched without regard to case, which is more lenient than words
  // such as scope_mode, where "AUTO" is refused.
  auto recent = call(json{{"action", "  RECENT_CHANGES "}});
  ASSERT_TRUE(recent.ok()) << types::to_string(recent.error());

  // Taken before the clarification call further down, so it holds exactly two requests, in the
  // order of the calls.
  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, "/api/v1/answers");
  EXPECT_EQ(
      sent[0].body,
      R"({"question":"Why?","scope_mode":"auto","requested_scope":{"workspace_ids":[],"project_ids":[],)"
      R"("visibility":"account"},"client_context":{"timezone":"UTC"}})");
  EXPECT_EQ(
      sent[1].body,
      R"({"question":"What changed recently?","scope_mode":"auto","requested_scope":{"workspace_ids":[],)"
      R"("project_ids":[],"visibility":"account"},"client_context":{"timezone":"UTC"},"response_mode":"structured"})");
  // The scope travels in the body, and no workspace header goes with it.
  EXPECT_FALSE(sent[0].header("X-Workspace-Id").has_value());

  // The fake service answers this question with a clarification, which the tool returns as a
  // success with its own text and not as an error.
  auto clarify = call(json{{"question", "clarify this"}});
  EXPECT_EQ(text_of(clarify),
            "Clarification required: Which workspace?\n\nCandidate scopes: 2 \u00b7 Request: " +
                std::string(qx::testing::kFakeAnswerRequestId));
}

TEST_F(AnswerToolTest, RefusalsSendNothing) {
  struct Case {
    json arguments;
    std::string expected;
  };
  // The first three cases are not objects and fail while the arguments are decoded; null is
  // refused too and not read as an empty object. An empty object does decode, becomes a query, and
  // then lacks its question. The remaining cases show that each action has its own required
  // fields, and that receipt turns down extra ones such as timezone even when its request_id is
  // good.
  const Case cases[] = {
      {json(nullptr), "invalid type: null, expected struct AnswerInput"},
      {json(3), "invalid type: integer `3`, expected struct AnswerInput"},
      {json("query"), "invalid type: string \"query\", expected struct AnswerInput"},
      {json::object(), "question is required for action=query"},
      {json{{"action", "receipt"}}, "request_id is required"},
      {json{{"action", "receipt"}, {"request_id", kToolRequest}, {"timezone", "UTC"}},
       "action=receipt accepts only action and request_id"},
      {json{{"action", "feedback"}, {"request_id", kToolRequest}, {"feedback_id", kToolFeedback}},
       "signal is required"},
      {json{{"action", "summarize"}},
       "action must be one of: query, recent_changes, receipt, feedback"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(refusal_of(call(c.arguments)), c.expected) << c.arguments.dump();
  // Checked once after the loop, which is enough: a request sent by any of the cases would still
  // be in the record.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(AnswerToolTest, ReceiptAsksForTheLowerCaseIdAndChecksTheReply) {
  // The braces and upper case are removed before the identifier goes into the path, so the service
  // sees one spelling whatever the caller typed.
  auto stored =
      call(json{{"action", "receipt"}, {"request_id", "{0A0A0A0A-0A0A-40A0-80A0-0A0A0A0A0A0A}"}});
  ASSERT_TRUE(stored.ok()) << types::to_string(stored.error());
  EXPECT_NE(text_of(stored).find("Request: " + std::string(kToolRequest)), std::string::npos);
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].method, "GET");
  EXPECT_EQ(fake.requests()[0].target, "/api/v1/answers/receipts/" + std::string(kToolRequest));
  EXPECT_TRUE(fake.requests()[0].body.empty());

  // Replaces the standard route with a well-formed reply that belongs to another request;
  // kToolFeedback serves here just as a different identifier. The reply decodes without trouble,
  // so the refusal comes from comparing its request_id with the one asked for.
  fake.route("GET", "/api/v1/answers/receipts/:id",
             qx::testing::replies::json(
                 qx::testing::fake_completed_answer(kToolFeedback, "Another request's answer")));
  EXPECT_EQ(refusal_of(call(json{{"action", "receipt"}, {"request_id", kToolRequest}})),
            "Answer receipt request_id does not match the request");

  fake.route(
      "GET", "/api/v1/answers/receipts/:id",
      qx::testing::replies::json(qx::testing::fake_clarification_answer(kToolRequest, "Which?")));
  // A stored clarification is as valid a receipt as a completed answer, provided its request_id
  // matches.
  auto clarification = call(json{{"action", "receipt"}, {"request_id", kToolRequest}});
  EXPECT_EQ(text_of(clarification),
            "Clarification required: Which?\n\nCandidate scopes: 2 \u00b7 Request: " +
                std::string(kToolRequest));
}

TEST_F(AnswerToolTest, FeedbackSendsTheBodyAndChecksTheEcho) {
  // With no target given, the feedback is for the whole answer, as the echoed target below
  // confirms. The signal is trimmed before it is sent.
  auto whole = call(json{{"action", "feedback"},
                         {"request_id", kToolRequest},
                         {"feedback_id", kToolFeedback},
                         {"signal", " wrong_project "}});
  ASSERT_TRUE(whole.ok()) << types::to_string(whole.error());
  EXPECT_EQ(text_of(whole),
            "Feedback recorded for Answer request " + std::string(kToolRequest) +
                ". Effect: recorded_only. Feedback ID: " + std::string(kToolFeedback) + ".");
  EXPECT_EQ(content_of(whole)["status"], "accepted");
  EXPECT_EQ(content_of(whole)["target"], json({{"target", "answer"}}));

  auto cited = call(json{{"action", "feedback"},
                         {"request_id", kToolRequest},
                         {"feedback_id", kToolFeedback},
                         {"target", {{"citation_id", kToolCitation}, {"target", "citation"}}},
                         {"signal", "superseded"}});
  ASSERT_TRUE(cited.ok()) << types::to_string(cited.error());
  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].target, "/api/v1/answers/feedback");
  // The body has its members in declared order, with target ahead of citation_id inside the target
  // object; the sorted keys of a JSON object would put them the other way round.
  EXPECT_EQ(sent[1].body, R"({"schema_version":"answer.feedback.v1","feedback_id":")" +
                              std::string(kToolFeedback) + R"(","request_id":")" +
                              std::string(kToolRequest) +
                              R"(","target":{"target":"citation","citation_id":")" +
                              std::string(kToolCitation) + R"("},"signal":"superseded"})");

  // An echo of another citation is refused; a later recorded_at is not looked at.
  fake.route("POST", "/api/v1/answers/feedback", [](const qx::testing::RecordedRequest& r) {
    // The acknowledgement starts as a copy of the body just sent, so its identifiers and signal
    // match on their own. Status, effect and time are what the service adds. That leaves the
    // citation as the one echoed value that can differ from the request.
    json ack = json::parse(r.body);
    ack["target"]["citation_id"] = kToolFeedback;
    ack["status"] = "accepted";
    ack["effect"] = "recorded_only";
    ack["recorded_at"] = "2030-01-01T00:00:00Z";
    return qx::testing::replies::json(ack.dump());
  });
  EXPECT_EQ(
      refusal_of(call(json{{"action", "feedback"},
                           {"request_id", kToolRequest},
                           {"feedback_id", kToolFeedback},
                           {"target", {{"target", "citation"}, {"citation_id", kToolCitation}}},
                           {"signal", "superseded"}})),
      "Answer feedback acknowledgement does not match the request");
  // The same route now succeeds, because the citation asked for is the one it always echoes. This
  // shows that the changed citation alone caused the refusal above, and that a recorded_at in 2030
  // is accepted.
  EXPECT_TRUE(call(json{{"action", "feedback"},
                        {"request_id", kToolRequest},
                        {"feedback_id", kToolFeedback},
                        {"target", {{"target", "citation"}, {"citation_id", kToolFeedback}}},
                        {"signal", "superseded"}})
                  .ok());
}

TEST_F(AnswerToolTest, UnreadableRepliesFailAsSerialization) {
  // The fake service answers this question with a record that has one unknown member. Unknown
  // members are refused and not skipped, so a new member in the service's replies needs a matching
  // change in the record type.
  auto malformed = call(json{{"question", "malformed reply please"}});
  ASSERT_FALSE(malformed.ok());
  EXPECT_EQ(malformed.error().kind(), types::ClientErrorKind::Serialization);
  // The message lists 20 known members, one fewer than the structured content has: status is
  // missing because it is the tag that selects the kind of reply.
  EXPECT_EQ(
      types::to_string(malformed.error()),
      "Serialization error: unknown field `confidence`, expected one of `schema_version`, "
      "`request_id`, "
      "`answer_id`, `application_id`, `plan`, `resolved_scopes`, `answer`, `items`, `citations`, "
      "`conflicts`, `freshness`, `watermarks`, `coverage`, `degradation`, `truncation`, "
      "`output_budget`, "
      "`latency`, `cache`, `next_cursor`, `generated_at`");

  // A reply without a body is decoded as null, so a success status alone is not enough for the
  // call to succeed.
  fake.route("POST", "/api/v1/answers", qx::testing::replies::no_content());
  auto empty = call(json{{"question", "q"}});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(
      types::to_string(empty.error()),
      "Serialization error: invalid type: null, expected internally tagged enum AnswerResponseV1");
}

TEST_F(AnswerToolTest, EachCallIsOneAttempt) {
  // Counts session refreshes. The hook reports success whenever it runs, so a client that did
  // refresh after the 403 would have every reason to send the request again.
  int refreshed = 0;
  // The hook has to be set on the client before the tool is made from it, which is why this test
  // does not use call().
  auto c = make_client();
  c.set_session_refresh_hook(client::SessionRefreshHook([&] { return ++refreshed > 0; }));
  auto tool = make_answer_tool(c);
  ToolContext context{.name = "answer"};

  fake.route("POST", "/api/v1/answers", qx::testing::replies::error(503, "busy"));
  auto busy = tool->run(json{{"question", "q"}}, context);
  ASSERT_FALSE(busy.ok());
  // Stops the test if the error is not an HTTP one, since the next line dereferences the pointer.
  ASSERT_NE(busy.error().get<types::ClientError::Http>(), nullptr);
  EXPECT_EQ(busy.error().get<types::ClientError::Http>()->status, 503);

  fake.route("GET", "/api/v1/answers/receipts/:id", qx::testing::replies::error(403, "forbidden"));
  auto forbidden = tool->run(json{{"action", "receipt"}, {"request_id", kToolRequest}}, context);
  ASSERT_FALSE(forbidden.ok());
  EXPECT_EQ(forbidden.error().get<types::ClientError::Http>()->status, 403);

  // Two calls gave two requests, so neither the 503 nor the 403 was tried again. The hook did not
  // run, and no waiting time was recorded either.
  EXPECT_EQ(fake.request_count(), 2u);
  EXPECT_EQ(refreshed, 0);
  EXPECT_TRUE(recorded_delays().empty());
}

TEST_F(AnswerToolTest, ACeilingAnswerArrivesWhole) {
  // Makes 8192 repeats of a five-byte piece, 40960 bytes in total, beginning with a space. That
  // leading space is what tells the two forms of the answer apart below.
  std::string text;
  for (int i = 0; i < 8192; ++i) text += " word";
  fake.route("POST", "/api/v1/answers",
             qx::testing::replies::json(qx::testing::fake_completed_answer(
                 qx::testing::kFakeAnswerRequestId, text, 100, 250)));
  // The three limits are the highest the request builder accepts, so the request itself goes
  // through and the large reply is what is tested.
  auto ceiling =
      call(json{{"question", "q"},
                {"response_budget",
                 {{"max_items", 100}, {"max_citations", 250}, {"max_output_tokens", 8192}}}});
  ASSERT_TRUE(ceiling.ok()) << types::to_string(ceiling.error());
  const json content = content_of(ceiling);
  EXPECT_EQ(content["items"].size(), 100u);
  EXPECT_EQ(content["citations"].size(), 250u);
  EXPECT_EQ(content["answer"], text);
  // The structured content keeps the answer byte for byte, while the text form trims its leading
  // space. The text is therefore compared over 40959 bytes, with the answer taken from its second
  // byte on.
  EXPECT_EQ(text_of(ceiling).substr(0, text.size() - 1), text.substr(1));
  EXPECT_NE(text_of(ceiling).find("Evidence: 100 item(s), 250 citation(s)"), std::string::npos);
}

}  // namespace
}  // namespace qx::tools
