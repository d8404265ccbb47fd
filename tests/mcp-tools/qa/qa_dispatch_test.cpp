// The qa dispatcher: routing by the lower-cased action, the unknown-action
// and explain texts, and the identifier rules the actions share.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/domains/qa/checks.hpp"
#include "mcp-tools/domains/qa/dispatch.hpp"
#include "qa_fixture.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// Runs whole argument objects through the qa tool, then calls the shared argument checks directly.
// The first two tests expect no request to reach the fake service, so they prove that a refusal or
// an explain is settled locally. The last two need no fixture, since the identifier and kind
// checks are plain functions. The unknown-action rows append this tail to the lower-cased word.
constexpr const char* kQaDispatchUnknownTail =
    ". Available actions: ask, search, save_kb, list_kb, get_kb, update_kb, delete_kb, feedback, "
    "explain";

class QaDispatchTest : public testing::QaToolFixture {};

// Lower-casing covers more than ASCII: the accented capital in the last unknown word comes back as
// its small form. A missing action is refused earlier, by the decoder, and so has its own text,
// while an empty one counts as an unknown word.
TEST_F(QaDispatchTest, ActionsRouteByTheirLowerCasedWord) {
  struct Case {
    json arguments;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      // The ask worker's own first check shows it was reached.
      {{{"action", "ASK"}}, "question is required for action=ask"},
      {{{"action", "Ask"}}, "question is required for action=ask"},
      {{{"action", "FeedBack"}}, "answer_id is required"},
      {{{"action", "DELETE_KB"}}, "id is required"},
      // Not trimmed: a blank is part of the unknown word, and the message
      // repeats the lower-cased form.
      {{{"action", "Ask "}}, std::string("Unknown action: ask ") + kQaDispatchUnknownTail},
      {{{"action", ""}}, std::string("Unknown action: ") + kQaDispatchUnknownTail},
      {{{"action", "\u00c9XPLAIN"}}, std::string("Unknown action: \u00e9xplain") + kQaDispatchUnknownTail},
      {json::object(), "missing field `action`"},
  };
  for (const Case& c : cases) {
    fake.clear_requests();
    EXPECT_EQ(refusal_of(call(c.arguments)), c.refusal) << c.arguments.dump();
    EXPECT_EQ(fake.request_count(), 0u) << c.arguments.dump();
  }
}

TEST_F(QaDispatchTest, ExplainAnswersItsTextAloneAndSendsNothing) {
  // The actions that use them refuse an id that is no UUID and a score of 9; explain must not look
  // at either.
  const auto outcome = call(json{{"action", "EXPLAIN"},
                                 {"question", "ignored"},
                                 {"id", "not a uuid"},
                                 {"score", 9}});
  ASSERT_TRUE(outcome) << types::to_string(outcome.error());
  EXPECT_EQ(text_of(outcome),
            "Agent Q&A \u2014 ask Thimblewick questions about your workspace/project when stuck. "
            "Use action=ask for a grounded answer, action=search to check for prior Q&A, "
            "action=save_kb to store guidance/guardrails/runbooks the agent should consult in "
            "future answers.");
  // Counts bytes: the text has 251 characters, and its dash takes three bytes in UTF-8.
  EXPECT_EQ(std::string(qa_explain_text()).size(), 253u);
  EXPECT_EQ(outcome->content.size(), 1u);
  EXPECT_FALSE(outcome->structured_content);
  EXPECT_FALSE(outcome->is_error);
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST(QaChecks, IdentifierArgumentsAcceptTheFourFormsAndNameTheMember) {
  const std::string canonical = "abcdef01-2345-4678-89ab-cdef01234567";
  struct Case {
    std::optional<std::string> value;
    std::string expected;  // the UUID, or the refusal
  };
  // An ideographic space with a tab counts as blank, so trimming is not limited to ASCII. The
  // accepted forms all end as the hyphenated lower-case text, whatever their case, braces, prefix
  // or surrounding blanks.
  const std::vector<Case> cases = {
      {std::nullopt, "id is required"},
      {"", "id is required"},
      {"  ", "id is required"},
      {"\u3000\t", "id is required"},
      {"{ABCDEF01-2345-4678-89AB-CDEF01234567}", canonical},
      {" urn:uuid:abcdef01-2345-4678-89ab-cdef01234567\n", canonical},
      {"ABCDEF012345467889ABCDEF01234567", canonical},
      {"abcdef01", "Invalid id"},
      {"42", "Invalid id"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_required_uuid_arg(c.value, "id");
    const std::string got = parsed ? parsed->to_string()
                                   : parsed.error().get<types::ClientError::Validation>()->text;
    EXPECT_EQ(got, c.expected) << c.value.value_or("<absent>");
  }

  // The result has two layers: the outer one says whether parsing failed, the inner one whether an
  // id was given. Blank text is thus a success holding nothing, where the required form refuses
  // it.
  auto blank = parse_optional_uuid_arg(std::string("   "), "answer_id");
  ASSERT_TRUE(blank);
  EXPECT_FALSE(*blank);
  auto bad = parse_optional_uuid_arg(std::string("me"), "asked_by_user_id");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().get<types::ClientError::Validation>()->text, "Invalid asked_by_user_id");
}

TEST(QaChecks, KindCheckQuotesTheKindAsWritten) {
  EXPECT_EQ(invalid_kb_kind_message("notes"),
            "Invalid kind 'notes'. Valid: guidance, guardrail, faq, runbook, caveat.");
  EXPECT_FALSE(refuse_unknown_kb_kind(std::nullopt));
  EXPECT_FALSE(refuse_unknown_kb_kind(std::string("")));
  EXPECT_FALSE(refuse_unknown_kb_kind(std::string("  ")));
  EXPECT_FALSE(refuse_unknown_kb_kind(std::string(" FAQ ")));
  // Trimming and case folding serve the comparison only, so ' FAQ ' passes above, but a refusal
  // quotes the text with its blanks and capitals.
  const auto refused = refuse_unknown_kb_kind(std::string(" Notes "));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->get<types::ClientError::Validation>()->text,
            "Invalid kind ' Notes '. Valid: guidance, guardrail, faq, runbook, caveat.");
  // Gives back the listed spelling, not the caller's, or nothing for a word off the list.
  EXPECT_EQ(known_kb_kind(" Runbook "), "runbook");
  EXPECT_FALSE(known_kb_kind("Guide"));
}

}  // namespace
}  // namespace qx::tools
