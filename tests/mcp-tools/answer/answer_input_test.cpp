// The answer tool's arguments: the strict decoding with the reader's
// texts, the action's reduction, the receipt and feedback checks and the
// shared identifier readers and budget validators.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "mcp-tools/domains/answer/input.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

constexpr std::string_view kInRequest = "0a0a0a0a-0a0a-40a0-80a0-0a0a0a0a0a0a";
constexpr std::string_view kInFeedback = "1b1b1b1b-1b1b-41b1-81b1-1b1b1b1b1b1b";
// This text parses as a UUID, so refusing it takes a check of its own after the parsing.
constexpr std::string_view kInNil = "00000000-0000-0000-0000-000000000000";

types::Uuid in_uuid(std::string_view text) { return types::Uuid::parse(text).value(); }

// Success is reported as the word "decoded", which lets one column of expected strings cover both
// accepted and refused arguments.
std::string in_decode_error(json arguments) {
  auto decoded = types::json::from_value<AnswerInput>(std::move(arguments));
  return decoded ? "decoded" : decoded.error().message;
}

// A failed decoding is recorded and an empty input returned, so the calling loop goes on to its
// next case. The message is streamed only when the expectation fails, so error() is not touched on
// a decoded value.
AnswerInput in_decoded(json arguments) {
  auto decoded = types::json::from_value<AnswerInput>(std::move(arguments));
  EXPECT_TRUE(decoded.ok()) << decoded.error().message;
  return decoded ? *decoded : AnswerInput{};
}

// Gives "accepted" or the refusal as text. A validation error yields its bare text; another kind
// of error falls back to its to_string form, so a mismatch shows what came instead.
template <class T>
std::string in_refusal(const AnswerChecked<T>& checked) {
  if (checked) return "accepted";
  const auto* v = checked.error().template get<types::ClientError::Validation>();
  return v != nullptr ? v->text : types::to_string(checked.error());
}

// The names stand in declared order, which is also the order of the positional form: action is
// entry 0, response_budget 11, request_id 13 and target 15. A new member changes this text, the
// expected length of 17 and possibly those positions.
const std::string kInNames =
    "one of `action`, `question`, `scope_mode`, `account_id`, `workspace_ids`, `project_ids`, "
    "`visibility`, `timezone`, `current_workspace_id`, `current_project_id`, `response_mode`, "
    "`response_budget`, `latency_budget`, `request_id`, `feedback_id`, `target`, `signal`";

// The reader takes an object or a positional array, and an array can fail in two ways. One entry
// is too few and is reported as length 1 against 17 elements, while 18 nulls fill all 17 slots and
// fail on the extra one with another text. The nested budgets behave alike, with 2 or 4 entries
// against 3.
TEST(AnswerInputTest, DecodingRefusesWithTheReadersTexts) {
  struct Case {
    json arguments;
    std::string expected;
  };
  // Field names are matched by exact case, so `Action` is unknown. For a u32 member, -1 is the
  // right type with a bad value, while 1.5 is the wrong type, and the two texts differ. Sequences
  // are spelled json::array because a braced list of string-keyed pairs would turn into an object.
  const Case cases[] = {
      {json::object(), "decoded"},
      {json{{"Action", "query"}}, "unknown field `Action`, expected " + kInNames},
      {json{{"questions", "x"}}, "unknown field `questions`, expected " + kInNames},
      {json(nullptr), "invalid type: null, expected struct AnswerInput"},
      {json(7), "invalid type: integer `7`, expected struct AnswerInput"},
      {json("query"), "invalid type: string \"query\", expected struct AnswerInput"},
      {json::array({"query"}), "invalid length 1, expected struct AnswerInput with 17 elements"},
      {json(std::vector<json>(18, nullptr)), "invalid length 18, expected fewer elements in array"},
      {json{{"question", 5}}, "invalid type: integer `5`, expected a string"},
      {json{{"workspace_ids", "x"}}, "invalid type: string \"x\", expected a sequence"},
      {json{{"project_ids", json::array({1})}}, "invalid type: integer `1`, expected a string"},
      {json{{"response_budget", {{"max_items", 1}, {"max_citations", 1}}}},
       "missing field `max_output_tokens`"},
      {json{{"response_budget",
             {{"max_items", 1}, {"max_citations", 1}, {"max_output_tokens", 64}, {"x", 1}}}},
       "unknown field `x`, expected one of `max_items`, `max_citations`, `max_output_tokens`"},
      {json{{"response_budget", json::array({10, 20})}},
       "invalid length 2, expected struct AnswerResponseBudgetInput with 3 elements"},
      {json{{"response_budget", json::array({10, 20, 512, 1})}},
       "invalid length 4, expected fewer elements in array"},
      {json{{"response_budget", "x"}},
       "invalid type: string \"x\", expected struct AnswerResponseBudgetInput"},
      {json{{"response_budget",
             {{"max_items", -1}, {"max_citations", 1}, {"max_output_tokens", 64}}}},
       "invalid value: integer `-1`, expected u32"},
      {json{{"response_budget",
             {{"max_items", 1.5}, {"max_citations", 1}, {"max_output_tokens", 64}}}},
       "invalid type: floating point `1.5`, expected u32"},
      {json{{"latency_budget", {{"total_ms", 100}, {"unknown_ms", 1}}}},
       "unknown field `unknown_ms`, expected one of `total_ms`, `retrieval_ms`, `synthesis_ms`, "
       "`authority_reserve_ms`"},
      {json{{"latency_budget", json::array({100})}},
       "invalid length 1, expected struct AnswerLatencyBudgetInput with 4 elements"},
      {json{{"latency_budget", true}},
       "invalid type: boolean `true`, expected struct AnswerLatencyBudgetInput"},
      // The feedback target: tag anywhere, read when met; the rest after.
      {json{{"target", {{"target", "item"}}}}, "missing field `item_id`"},
      {json{{"target", {{"item_id", "x"}}}}, "missing field `target`"},
      {json{{"target", {{"target", "answer"}, {"item_id", "x"}}}},
       "unknown field `item_id`, there are no fields"},
      {json{{"target", {{"target", "citation"}, {"item_id", "x"}}}},
       "unknown field `item_id`, expected `citation_id`"},
      {json{{"target", {{"target", "whole"}}}},
       "unknown variant `whole`, expected one of `answer`, `item`, `citation`"},
      {json{{"target", {{"target", 1}}}}, "invalid type: integer `1`, expected variant identifier"},
      {json{{"target", "answer"}},
       "invalid type: string \"answer\", expected internally tagged enum "
       "AnswerFeedbackTargetInput"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(in_decode_error(c.arguments), c.expected) << c.arguments.dump();
  }
}

TEST(AnswerInputTest, PositionalFormsReadLikeObjects) {
  // One null for each of the 17 members. A null leaves an optional member unset, so only the slots
  // filled below carry anything.
  json row(std::vector<json>(17, nullptr));
  row[0] = "receipt";
  // The nested budget is positional as well: max_items 10, max_citations 20, max_output_tokens
  // 512.
  row[11] = json::array({10, 20, 512});
  row[13] = kInRequest;
  // In the positional form of a target the tag comes first and the variant's own member follows.
  row[15] = json::array({"item", "x"});
  const AnswerInput input = in_decoded(row);
  EXPECT_EQ(input.action, "receipt");
  ASSERT_TRUE(input.response_budget.has_value());
  EXPECT_EQ(input.response_budget->max_output_tokens, 512u);
  ASSERT_TRUE(input.target.has_value());
  ASSERT_TRUE(std::holds_alternative<AnswerTargetInputItem>(*input.target));
  EXPECT_EQ(std::get<AnswerTargetInputItem>(*input.target).item_id, "x");

  // The tag after the identifier still chooses the variant.
  const AnswerInput late =
      in_decoded(json{{"target", {{"citation_id", "c"}, {"target", "citation"}}}});
  // The object iterates in key order, so citation_id really is met before target. The optional is
  // tested first because reading an empty one would be undefined.
  ASSERT_TRUE(late.target && std::holds_alternative<AnswerTargetInputCitation>(*late.target));
}

// A missing action and a blank one both mean query. Otherwise the text is trimmed and lowered and
// must then match a known word: "  RECEIPT \n" becomes receipt, but the hyphen in recent-changes
// is not turned into an underscore, so that one is refused.
TEST(AnswerInputTest, ActionIsTrimmedAndLoweredInAsciiOnly) {
  struct Case {
    json action;
    std::string expected;
  };
  const Case cases[] = {
      {nullptr, "query"},
      {"   ", "query"},
      {"  RECEIPT \n", "receipt"},
      {"Recent_Changes", "recent_changes"},
      {"recent-changes", "action must be one of: query, recent_changes, receipt, feedback"},
      {"search", "action must be one of: query, recent_changes, receipt, feedback"},
  };
  for (const Case& c : cases) {
    AnswerInput input;
    // The null row leaves the member unset, which is a different input from the blank text in the
    // next row. Reading a string out of a null would throw.
    if (!c.action.is_null()) input.action = c.action.get<std::string>();
    auto action = normalized_action(input);
    EXPECT_EQ(action ? *action : in_refusal(action), c.expected) << c.action.dump();
  }
}

// Another member is refused for being present, not for its content: an empty workspace_ids list
// and an empty question are enough. The cases leave the action itself out, so the check does not
// depend on it. A null identifier and a blank one get the same text as missing ones.
TEST(AnswerInputTest, ReceiptAcceptsOnlyItsIdentifier) {
  struct Case {
    json arguments;
    std::string expected;
  };
  const Case cases[] = {
      {json{{"request_id", kInRequest}}, "accepted"},
      {json{{"request_id", "{0A0A0A0A-0A0A-40A0-80A0-0A0A0A0A0A0A}"}}, "accepted"},
      {json{{"request_id", nullptr}}, "request_id is required"},
      {json{{"request_id", "  "}}, "request_id is required"},
      {json{{"request_id", "not-a-uuid"}}, "request_id must be a UUID"},
      {json{{"request_id", kInNil}}, "request_id must not be nil"},
      {json{{"request_id", kInRequest}, {"workspace_ids", json::array()}},
       "action=receipt accepts only action and request_id"},
      {json{{"request_id", kInRequest}, {"question", ""}},
       "action=receipt accepts only action and request_id"},
      {json{{"request_id", kInRequest}, {"signal", "relevant"}},
       "action=receipt accepts only action and request_id"},
  };
  for (const Case& c : cases) {
    auto id = check_receipt_input(in_decoded(c.arguments));
    EXPECT_EQ(in_refusal(id), c.expected) << c.arguments.dump();
    if (id) {
      // The braced upper-case spelling has to give the same value as the plain one.
      EXPECT_EQ(*id, in_uuid(kInRequest));
    }
  }
}

// Rows with two faults pin the order of the checks: foreign fields come before the signal, the
// target before feedback_id, and feedback_id before request_id. Moving a check changes which text
// the caller sees.
TEST(AnswerInputTest, FeedbackChecksRunInTheirOrder) {
  const json base{{"request_id", kInRequest}, {"feedback_id", kInFeedback}, {"signal", "relevant"}};
  // Works on a copy of base and overwrites whole top-level members, so the cases do not affect
  // each other.
  auto with = [&](json extra) {
    json out = base;
    out.update(extra);
    return out;
  };
  // The signal is trimmed but, unlike the action, not lowered, so "Relevant" is refused. A null
  // signal is "required", while a blank one gets this list of accepted words.
  const std::string signals =
      "signal must be one of: relevant, useful_but_not_now, wrong_project, superseded, "
      "never_for_topic, promote_to_universal_rule";
  struct Case {
    json arguments;
    std::string expected;
  };
  const Case cases[] = {
      {base, "accepted"},
      {with({{"signal", "  relevant "}}), "accepted"},
      {with({{"timezone", "UTC"}, {"signal", "nope"}}),
       "action=feedback does not accept query, scope, budget, or timezone fields"},
      {with({{"response_mode", "concise"}}),
       "action=feedback does not accept query, scope, budget, or timezone fields"},
      {with({{"signal", nullptr}}), "signal is required"},
      {with({{"signal", "Relevant"}}), signals},
      {with({{"signal", "  "}}), signals},
      {with({{"target", {{"target", "item"}, {"item_id", "  "}}}, {"feedback_id", "x"}}),
       "target.item_id is required"},
      {with({{"target", {{"target", "citation"}, {"citation_id", "c"}}}}),
       "target.citation_id must be a UUID"},
      {with({{"feedback_id", kInNil}, {"request_id", "x"}}), "feedback_id must not be nil"},
      {with({{"request_id", "x"}}), "request_id must be a UUID"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(in_refusal(check_feedback_input(in_decoded(c.arguments))), c.expected)
        << c.arguments.dump();
  }

  // The base has no target, and that means feedback on the answer as a whole.
  auto whole = check_feedback_input(in_decoded(base));
  ASSERT_TRUE(whole.ok());
  EXPECT_TRUE(std::holds_alternative<client::AnswerFeedbackOnAnswer>(whole->target));
  // The two identifiers differ, so swapping them would show up here.
  EXPECT_EQ(whole->feedback_id, in_uuid(kInFeedback));
  EXPECT_EQ(whole->request_id, in_uuid(kInRequest));
  auto item = check_feedback_input(
      in_decoded(with({{"target", {{"target", "item"}, {"item_id", kInFeedback}}},
                       {"signal", "promote_to_universal_rule"}})));
  ASSERT_TRUE(item.ok());
  // Comparing the variants checks the chosen alternative and the identifier in it at once.
  EXPECT_EQ(item->target,
            client::AnswerFeedbackTargetV1(client::AnswerFeedbackOnItem{in_uuid(kInFeedback)}));
  EXPECT_EQ(item->signal, client::AnswerFeedbackSignalV1::PromoteToUniversalRule);
}

TEST(AnswerInputTest, IdentifierReaders) {
  // Optional: the nil UUID is accepted, a blank text is not.
  EXPECT_EQ(in_refusal(parse_optional_uuid(std::string(kInNil), "account_id")), "accepted");
  EXPECT_EQ(in_refusal(parse_optional_uuid(std::string(" "), "account_id")),
            "account_id must be a UUID");
  // An absent identifier is a success that holds an empty optional, not an error.
  auto none = parse_optional_uuid(std::nullopt, "account_id");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  // The caller's field name goes into the text as given, so a nested path such as
  // target.citation_id appears whole.
  EXPECT_EQ(in_refusal(parse_required_uuid(std::string("a b"), "target.citation_id")),
            "target.citation_id must be a UUID");

  // Sets: trimmed, ordered by bytes, repeats dropped; the first bad entry fails.
  const std::string high = "f0000000-0000-4000-8000-000000000000";
  const std::string low = "10000000-0000-4000-8000-000000000000";
  // The first three entries are one UUID written plainly, with spaces around it and in upper case
  // without hyphens. They collapse into one, and with low the set holds two; low comes first
  // although it was given last, because its leading byte 10 is below f0.
  auto set = parse_uuid_set(
      std::vector<std::string>{high, " " + high + " ", "F0000000000040008000000000000000", low},
      "workspace_ids");
  ASSERT_TRUE(set.ok());
  ASSERT_EQ(set->size(), 2u);
  EXPECT_EQ(*set->begin(), in_uuid(low));
  // A valid entry after the bad one does not help: the whole list is refused.
  EXPECT_EQ(in_refusal(parse_uuid_set(std::vector<std::string>{"x", high}, "workspace_ids")),
            "every workspace_ids entry must be a UUID");
  auto empty = parse_uuid_set(std::vector<std::string>{}, "project_ids");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST(AnswerInputTest, BudgetsAtAndPastTheirBounds) {
  const std::string response =
      "response_budget requires max_items 1..=100, max_citations 1..=250, and max_output_tokens "
      "64..=8192";
  struct ResponseCase {
    AnswerResponseBudgetInput budget;
    bool ok;
  };
  // The first two rows sit on the lower and the upper bound of all three ranges. Each refused row
  // moves a single value one step outside, such as 101 items or 63 tokens, so only one rule can be
  // the cause.
  const ResponseCase responses[] = {
      {{1, 1, 64}, true},    {{100, 250, 8192}, true}, {{0, 1, 64}, false},   {{101, 1, 64}, false},
      {{1, 251, 64}, false}, {{1, 1, 63}, false},      {{1, 1, 8193}, false},
  };
  for (const auto& c : responses) {
    EXPECT_EQ(in_refusal(validate_response_budget(c.budget)), c.ok ? "accepted" : response)
        << c.budget.max_items << "/" << c.budget.max_citations << "/" << c.budget.max_output_tokens;
  }

  const std::string latency =
      "latency_budget requires total_ms 100..=30000, positive components, and retrieval_ms + "
      "synthesis_ms + authority_reserve_ms = total_ms";
  struct LatencyCase {
    AnswerLatencyBudgetInput budget;
    bool ok;
  };
  // The rows with a total of 30001 and 99 still add up, so only the range refuses them, and 0 + 80
  // + 20 is 100, so only the zero component does. In the wrapping rows 4294967295 + 50 + 51 is
  // 2^32 + 100, which a 32-bit sum would take for 100.
  const LatencyCase latencies[] = {
      {{100, 50, 30, 20}, true},
      {{30000, 10000, 10000, 10000}, true},
      {{100, 50, 30, 21}, false},
      {{30001, 10001, 10000, 10000}, false},
      {{99, 49, 30, 20}, false},
      {{100, 0, 80, 20}, false},
      // The sum wraps to exactly total_ms in 32 bits; it is still refused.
      {{100, 4294967295u, 50, 51}, false},
      {{100, 50, 4294967295u, 51}, false},
  };
  for (const auto& c : latencies) {
    EXPECT_EQ(in_refusal(validate_latency_budget(c.budget)), c.ok ? "accepted" : latency)
        << c.budget.total_ms << "/" << c.budget.retrieval_ms;
  }
}

}  // namespace
}  // namespace qx::tools
