// The ask flow: checks before any request, the body's members and their
// order, the reply's text in its cached and uncached forms, and the
// structured copy of the whole reply.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/domains/qa/ask.hpp"
#include "qa_fixture.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// Adds nothing to the shared fixture but a suite name of its own, under which these tests are
// reported and can be filtered.
class QaAskTest : public testing::QaToolFixture {};

TEST_F(QaAskTest, BodyHoldsTheCheckedMembersInTheirOrder) {
  const std::string ws = testing::kQaWs;
  const std::string pj = testing::kQaPj;
  struct Case {
    const char* name;
    json arguments;
    std::string expected;  // the body sent, or the refusal with nothing sent
  };
  // The body is compared as text, so member order and number format count: an integer temperature
  // of 1 goes out as 1.0. Braces around a workspace id are dropped, and arguments that ask does
  // not use, such as `query` and `page`, are not sent. A blank project counts as absent, yet an
  // empty session id and an empty tag list are sent as given. With two bad ids the workspace is
  // the one reported.
  const std::vector<Case> cases = {
      {"question only, trimmed", {{"question", "  why retries?\n"}}, R"({"question":"why retries?"})"},
      {"every member",
       {{"question", "q"},
        {"scope_summary", "workspace=Eng"},
        {"tags", {"b", "a"}},
        {"temperature", 0.1},
        {"max_tokens", 300},
        {"session_id", "sess-1"},
        {"project_id", pj},
        {"workspace_id", "{" + ws + "}"},
        {"asked_by_user_id", testing::kQaUser},
        {"query", "not sent"},
        {"page", 2}},
       R"({"question":"q","workspace_id":")" + ws + R"(","project_id":")" + pj +
           R"(","session_id":"sess-1","max_tokens":300,"temperature":0.1,"tags":["b","a"],)"
           R"("scope_summary":"workspace=Eng"})"},
      {"upper-case workspace, blank project, empty session and tags",
       {{"question", "q"},
        {"workspace_id", "11111111-1111-4111-8111-111111111111"},
        {"project_id", "   "},
        {"session_id", ""},
        {"tags", json::array()}},
       R"({"question":"q","workspace_id":")" + ws + R"(","session_id":"","tags":[]})"},
      {"integer temperature", {{"question", "q"}, {"temperature", 1}}, R"({"question":"q","temperature":1.0})"},
      {"blank question", {{"question", " \t "}}, "question is required for action=ask"},
      {"no question", json::object(), "question is required for action=ask"},
      {"bad workspace and bad project",
       {{"question", "q"}, {"workspace_id", "abc"}, {"project_id", "def"}},
       "Invalid workspace_id"},
      {"bad project", {{"question", "q"}, {"project_id", "def"}}, "Invalid project_id"},
  };
  for (const Case& c : cases) {
    // The case is const, so a copy takes the action, which is the same for all rows.
    json arguments = c.arguments;
    arguments["action"] = "ask";
    const auto [outcome, sent] = send(arguments);
    // A body starts with a brace and a refusal text does not, so the expected string itself tells
    // which kind of case this is.
    if (c.expected.starts_with("{")) {
      ASSERT_TRUE(sent) << c.name;
      EXPECT_EQ(sent->method, "POST") << c.name;
      EXPECT_EQ(sent->target, "/api/v1/qa_agent/ask") << c.name;
      EXPECT_EQ(sent->body, c.expected) << c.name;
      EXPECT_TRUE(outcome) << c.name << ": " << text_of(outcome);
    } else {
      // A refusal must come before anything is sent, not merely be reported afterwards.
      EXPECT_FALSE(sent) << c.name;
      EXPECT_EQ(refusal_of(outcome), c.expected) << c.name;
    }
  }
}

TEST_F(QaAskTest, AnsweredThenCachedTexts) {
  const auto first = call(json{{"action", "ask"}, {"question", "Why retries?"}});
  ASSERT_TRUE(first) << text_of(first);
  const json stored = content_of(first);
  // The ids are read from the first reply rather than written into the test, then used in both
  // expected texts.
  const std::string answer_id = stored.at("answer_id").get<std::string>();
  const std::string question_id = stored.at("question_id").get<std::string>();
  // The whole text is compared, blank lines included, because the line breaks between header,
  // answer, tiers and ids are part of the format.
  EXPECT_EQ(text_of(first),
            "\u2713 answered \u00b7 confidence=0.87 \u00b7 1 sources \u00b7 model=fake-qa \u00b7 12ms\n"
            "\n"
            "Answer to: Why retries?\n"
            "\n"
            "Tier 1 (workspace+project): 2 \u00b7 Tier 2 (workspace peers): 1 \u00b7 embed 3ms "
            "\u00b7 search 4ms \u00b7 model 5ms\n"
            "Tokens: prompt=120 \u00b7 completion=30\n"
            "answer_id: " + answer_id + "  \u00b7  question_id: " + question_id);
  EXPECT_FALSE(first->is_error);

  // The fake serves a repeated question from its cache, without token
  // counts: no latency, no tier line, no token line.
  const auto again = call(json{{"action", "ask"}, {"question", "Why retries?"}});
  // The ids are those of the first answer, so the repeat refers to the stored answer and not to a
  // new one. The blank line before the tier line goes away together with it.
  EXPECT_EQ(text_of(again),
            "\u2713 cached \u00b7 confidence=0.87 \u00b7 1 sources \u00b7 model=fake-qa\n"
            "\n"
            "Answer to: Why retries?\n"
            "answer_id: " + answer_id + "  \u00b7  question_id: " + question_id);
}

TEST_F(QaAskTest, StructuredContentHoldsAllSeventeenMembers) {
  const auto outcome = call(json{{"action", "ask"}, {"question", "Why retries?"}});
  ASSERT_TRUE(outcome) << text_of(outcome);
  const json value = content_of(outcome);
  // An exact count, so a member added to or dropped from the structured copy fails here even if no
  // line below names it.
  EXPECT_EQ(value.size(), 17u) << value.dump();
  // The confidence is a float widened to double, so 0.87 appears with the float's rounding error.
  // Only the text rounds it to two digits.
  EXPECT_EQ(value.at("confidence"), json(0.8700000047683716));
  // An absent value is kept as a null member instead of being left out, which keeps the member
  // count constant.
  EXPECT_EQ(value.at("friendli_request_id"), json(nullptr));
  // Matches the token line of the text: 120 for the prompt plus 30 for the completion.
  EXPECT_EQ(value.at("total_token_count"), json(150));
  EXPECT_EQ(value.at("tier1_count"), json(2));
  EXPECT_EQ(value.at("cached"), json(false));
  EXPECT_EQ(value.at("source_refs"), json::array({"decision:abc"}));
}

// Base reply for the text cases, which fill in the sources, confidence, token counts and cached
// flag. The answer has two lines to show that its line break survives, and the latency is negative
// to show that it is printed without clamping.
client::QaAskResult qa_ask_reply_for_text() {
  client::QaAskResult reply;
  reply.question_id = types::Uuid::parse("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa").value();
  reply.answer_id = types::Uuid::parse("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb").value();
  reply.answer_text = "line one\nline two";
  reply.model_name = "m";
  reply.total_latency_ms = -4;
  return reply;
}

TEST(QaAskText, SourcesConfidenceAndTokenSlices) {
  struct Case {
    const char* name;
    json source_refs;
    std::optional<float> confidence;
    std::optional<std::int32_t> prompt;
    std::optional<std::int32_t> completion;
    bool cached;
    std::string first_line;
    bool token_line;
  };
  // Only an array of sources is counted, so an object with one member gives 0, as null does.
  // Confidence is rounded to two digits, 0.126 to 0.13, and its slice is dropped when absent. The
  // token line needs both counts: a prompt of 1 alone or a completion of 2 alone gives none. Being
  // cached does not hide it, as the last row shows.
  const std::vector<Case> cases = {
      {"sources an object", json{{"a", 1}}, std::nullopt, 1, std::nullopt, false,
       "\u2713 answered \u00b7 0 sources \u00b7 model=m \u00b7 -4ms", false},
      {"sources null", nullptr, 0.5f, std::nullopt, 2, false,
       "\u2713 answered \u00b7 confidence=0.50 \u00b7 0 sources \u00b7 model=m \u00b7 -4ms", false},
      {"three sources", json::array({1, 2, 3}), 1.0f, 7, 8, false,
       "\u2713 answered \u00b7 confidence=1.00 \u00b7 3 sources \u00b7 model=m \u00b7 -4ms", true},
      {"one source, cached", json::array({"x"}), 0.126f, 7, 8, true,
       "\u2713 cached \u00b7 confidence=0.13 \u00b7 1 sources \u00b7 model=m", true},
  };
  for (const Case& c : cases) {
    client::QaAskResult reply = qa_ask_reply_for_text();
    reply.source_refs = types::JsonValue(c.source_refs);
    reply.confidence = c.confidence;
    reply.prompt_token_count = c.prompt;
    reply.completion_token_count = c.completion;
    reply.cached = c.cached;
    const std::string text = render_qa_ask_text(reply);
    // Cuts at the first line break, leaving only the status line, where the confidence, source and
    // latency slices stand.
    EXPECT_EQ(text.substr(0, text.find('\n')), c.first_line) << c.name;
    // The values 7 and 8 can be fixed here because both rows that expect a token line use them.
    // The line breaks on either side make sure it stands on a line of its own.
    EXPECT_EQ(text.find("\nTokens: prompt=7 \u00b7 completion=8\n") != std::string::npos,
              c.token_line)
        << c.name;
    // The tier line depends on the cached flag alone and appears even though this reply sets no
    // tier counts.
    EXPECT_EQ(text.find("\nTier 1 ") != std::string::npos, !c.cached) << c.name;
    EXPECT_NE(text.find("\n\nline one\nline two\n"), std::string::npos) << c.name;
    // The ids close the text with no line break after them, the answer id before the question id.
    EXPECT_TRUE(text.ends_with("answer_id: bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb  \u00b7  "
                               "question_id: aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"))
        << c.name;
  }
  // None of the optional values are set here, and the structured copy still has all 17 members,
  // with null in place of the absent ones.
  client::QaAskResult bare = qa_ask_reply_for_text();
  const json value = qa_ask_structured(bare);
  EXPECT_EQ(value.at("confidence"), json(nullptr));
  EXPECT_EQ(value.at("prompt_token_count"), json(nullptr));
  EXPECT_EQ(value.size(), 17u);
}

}  // namespace
}  // namespace qx::tools
