// Feedback on an answer and the KB delete: their checks in order, the one
// request each sends, and texts taken from what the service answered.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-types/text/unicode_text.hpp"
#include "qa_fixture.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// Exercises the two actions that answer with a short confirmation, feedback and delete_kb. Each
// test first shows that bad arguments are refused with nothing sent, or starts from an answer id
// obtained by a real ask, and then compares the request and the text exactly. Where a test must
// tell the service's answer from the caller's input, it replaces the fake's route with a fixed
// reply before the next call. Errors from the service must come through as Http errors.
class QaFeedbackDeleteTest : public testing::QaToolFixture {
 protected:
  // An answer the fake knows, from one ask.
  std::string asked_answer_id() {
    const auto asked = call(json{{"action", "ask"}, {"question", "Which queue?"}});
    EXPECT_TRUE(asked) << text_of(asked);
    return content_of(asked).value("answer_id", "");
  }
};

TEST_F(QaFeedbackDeleteTest, FeedbackChecksRunBeforeAnyRequest) {
  const std::string answer = testing::kQaItem;
  struct Case {
    json arguments;
    std::string refusal;
  };
  // The row with two mistakes shows the order: with answer_id x and score 9, the id is refused
  // first. The values 2 and -2 sit just outside the accepted -1, 0 and 1.
  const std::vector<Case> cases = {
      {json::object(), "answer_id is required"},
      {{{"score", 1}}, "answer_id is required"},
      {{{"answer_id", "x"}, {"score", 9}}, "Invalid answer_id"},
      {{{"answer_id", answer}}, "score is required (-1, 0, or +1)"},
      {{{"answer_id", answer}, {"score", 2}}, "score must be -1, 0, or +1"},
      {{{"answer_id", answer}, {"score", -2}}, "score must be -1, 0, or +1"},
  };
  for (const Case& c : cases) {
    json arguments = c.arguments;
    arguments["action"] = "feedback";
    const auto [outcome, sent] = send(arguments);
    EXPECT_FALSE(sent) << arguments.dump();
    EXPECT_EQ(refusal_of(outcome), c.refusal) << arguments.dump();
  }
}

TEST_F(QaFeedbackDeleteTest, FeedbackSendsTheScoreAndShowsTheStoredOne) {
  const std::string answer = asked_answer_id();
  const std::string upper = types::unicode_uppercase(answer);
  struct Case {
    int score;
    std::string label;
  };
  for (const Case& c : std::vector<Case>{{0, "cleared"}, {1, "positive"}, {-1, "negative"}}) {
    // The id goes in upper case, inside braces and with blanks around it; the body and the text
    // must carry the plain lower-case form that the ask returned.
    const auto [outcome, sent] = send(
        json{{"action", "feedback"}, {"answer_id", " {" + upper + "} "}, {"score", c.score}});
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->method, "POST");
    EXPECT_EQ(sent->target, "/api/v1/qa_agent/feedback");
    // Compared as raw text, so member order and the lack of spaces are part of the check.
    EXPECT_EQ(sent->body, R"({"answer_id":")" + answer + R"(","score":)" + std::to_string(c.score) + "}");
    EXPECT_EQ(text_of(outcome), "\u2713 feedback " + c.label + " \u00b7 answer=" + answer +
                                    " \u00b7 score=" + std::to_string(c.score));
    EXPECT_EQ(content_of(outcome), (json{{"answer_id", answer},
                                         {"feedback_score", c.score},
                                         {"updated_at", "2026-01-01T10:00:00Z"}}));
  }

  // The service's own value is shown, not the one sent.
  const std::string other = "00000000-0000-4000-8000-0000000000ff";
  // This reply takes the place of the fixture's route, which echoes the score it gets. Sending 1
  // and reading back -1 must give 'negative', so label, id and score all have to come from the
  // reply.
  fake.route("POST", "/api/v1/qa_agent/feedback",
             qx::testing::replies::json(R"({"answer_id":")" + other +
                                        R"(","feedback_score":-1,"updated_at":"2026-02-01T00:00:00+02:00"})"));
  const auto shown = call(json{{"action", "feedback"}, {"answer_id", answer}, {"score", 1}});
  EXPECT_EQ(text_of(shown), "\u2713 feedback negative \u00b7 answer=" + other + " \u00b7 score=-1");

  // No drift fallback here: a refusal of the service is the call's error.
  fake.route("POST", "/api/v1/qa_agent/feedback", qx::testing::replies::error(403, "no access"));
  const auto refused = call(json{{"action", "feedback"}, {"answer_id", answer}, {"score", 1}});
  ASSERT_FALSE(refused);
  // An Http error, rather than a Validation one, shows that the refusal came from the service and
  // not from the tool's own checks.
  EXPECT_NE(refused.error().get<types::ClientError::Http>(), nullptr);
}

TEST_F(QaFeedbackDeleteTest, DeleteSendsTheLowerCasedIdAndNoStructuredContent) {
  for (const auto& [id, refusal] : std::vector<std::pair<json, std::string>>{
           {nullptr, "id is required"}, {" ", "id is required"}, {"42", "Invalid id"}}) {
    json arguments = {{"action", "delete_kb"}};
    // A null in the table stands for a missing key; it is not passed on as a JSON null.
    if (!id.is_null()) arguments["id"] = id;
    const auto [outcome, sent] = send(arguments);
    EXPECT_FALSE(sent) << arguments.dump();
    EXPECT_EQ(refusal_of(outcome), refusal);
  }

  // With a canned empty reply, the item need not exist in the KB store.
  fake.route("DELETE", "/api/v1/qa_agent/kb/:id", qx::testing::replies::no_content());
  const std::string item = testing::kQaItem;
  const auto [outcome, sent] = send(
      json{{"action", "delete_kb"}, {"id", types::unicode_uppercase(item)}});
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->method, "DELETE");
  EXPECT_EQ(sent->target, "/api/v1/qa_agent/kb/" + item);
  EXPECT_EQ(sent->body, "");
  EXPECT_EQ(text_of(outcome),
            "\u2713 deleted \u00b7 id=" + item + " \u00b7 subsequent reads return 404");
  ASSERT_TRUE(outcome);
  // Structured content is switched on here, so its absence below belongs to this action and not to
  // the setting.
  EXPECT_TRUE(types::include_structured_content());
  EXPECT_FALSE(outcome->structured_content);

  // An id the service does not know is its 404, unchanged.
  fake.route("DELETE", "/api/v1/qa_agent/kb/:id", qx::testing::replies::error(404, "gone"));
  const auto missing = call(json{{"action", "delete_kb"}, {"id", item}});
  ASSERT_FALSE(missing);
  const auto* http = missing.error().get<types::ClientError::Http>();
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->status, 404u);
}

}  // namespace
}  // namespace qx::tools
