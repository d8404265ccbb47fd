// The body of POST /answers made from the arguments: defaults, inferred
// visibility, the canonical question of recent changes, the refusals in
// their order, and the compact bytes in declared member order.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "mcp-tools/domains/answer/request.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// Decodes JSON arguments into an AnswerInput, passes them to build_request, and compares the
// resulting request's compact text, or the refusal, with an exact string. Nothing is sent
// anywhere. Decoding and building fail differently: arguments that do not decode fail the test
// itself in req_input, while a refusal by build_request is a result the tests expect and read
// through req_body. The two identifiers are named for their sort order, which the expected lists
// rely on.
constexpr std::string_view kReqLow = "10000000-0000-4000-8000-000000000000";
constexpr std::string_view kReqHigh = "f0000000-0000-4000-8000-000000000000";

// Arguments used here must decode, even those meant to be refused: a malformed identifier such as
// "bad" passes this step as a plain string and is turned down later by build_request. On a
// decoding failure the test is marked failed and goes on with a default input.
AnswerInput req_input(json arguments) {
  auto decoded = types::json::from_value<AnswerInput>(std::move(arguments));
  EXPECT_TRUE(decoded.ok()) << decoded.error().message;
  return decoded ? *decoded : AnswerInput{};
}

// The body's compact bytes, or the refusal's text.
std::string req_body(json arguments, std::string_view action = "query") {
  auto request = build_request(req_input(std::move(arguments)), action);
  if (!request) {
    // Just a validation error gets the "refused: " prefix. An error of another kind comes back as
    // its general text, so it cannot pass for the expected refusal.
    const auto* v = request.error().get<types::ClientError::Validation>();
    return v != nullptr ? "refused: " + v->text : types::to_string(request.error());
  }
  return types::json::to_text(*request);
}

// The middle of a body, from after the question to before the closing brace, so that a case can
// add a response_mode or close the object at once. Optional members that were not given, such as
// account_id and the budgets, leave no key behind.
const std::string kReqDefaultScope =
    R"("scope_mode":"auto","requested_scope":{"workspace_ids":[],"project_ids":[],"visibility":"account"},)"
    R"("client_context":{"timezone":"UTC"})";

TEST(AnswerRequestTest, DefaultsAndTheCanonicalQuestion) {
  struct Case {
    json arguments;
    std::string action;
    std::string expected;
  };
  // The two actions differ in two ways. For recent_changes a missing or blank question becomes the
  // canonical one, and a missing response_mode becomes "structured"; for query no response_mode is
  // written unless one is given. A real question is trimmed and kept under both actions, and
  // timezone and scope_mode are trimmed as well.
  const Case cases[] = {
      {json{{"question", "  Why?  "}}, "query", R"({"question":"Why?",)" + kReqDefaultScope + "}"},
      {json::object(), "recent_changes",
       R"({"question":"What changed recently?",)" + kReqDefaultScope +
           R"(,"response_mode":"structured"})"},
      {json{{"question", " \t "}}, "recent_changes",
       R"({"question":"What changed recently?",)" + kReqDefaultScope +
           R"(,"response_mode":"structured"})"},
      {json{{"question", " Since Monday? "}}, "recent_changes",
       R"({"question":"Since Monday?",)" + kReqDefaultScope + R"(,"response_mode":"structured"})"},
      {json{{"response_mode", "concise"}}, "recent_changes",
       R"({"question":"What changed recently?",)" + kReqDefaultScope +
           R"(,"response_mode":"concise"})"},
      {json{{"question", "q"}, {"timezone", " Europe/Berlin "}, {"scope_mode", " explicit "}},
       "query",
       R"({"question":"q","scope_mode":"explicit","requested_scope":{"workspace_ids":[],"project_ids":[],)"
       R"("visibility":"account"},"client_context":{"timezone":"Europe/Berlin"}})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(req_body(c.arguments, c.action), c.expected) << c.arguments.dump();
}

// The order of precedence is a given visibility, then project identifiers, then workspace
// identifiers, then "account". With both lists filled the result is "project", since that is the
// narrower scope.
TEST(AnswerRequestTest, VisibilityIsInferredFromTheIdentifiers) {
  const std::string low(kReqLow);
  const std::string high(kReqHigh);
  // Reads back the one member under test, so these cases do not depend on the rest of the body.
  auto word = [](json arguments) {
    auto request = build_request(req_input(std::move(arguments)), "query");
    if (!request) return std::string("refused");
    json value;
    types::json::to_value(request->requested_scope, value);
    return value["visibility"].get<std::string>();
  };
  EXPECT_EQ(word(json{{"question", "q"}, {"workspace_ids", {low}}}), "workspace");
  // An empty list counts as no identifiers, so it does not pull the result to "project". It is
  // spelled json::array() because bare braces would make a null.
  EXPECT_EQ(word(json{{"question", "q"}, {"workspace_ids", {low}}, {"project_ids", json::array()}}),
            "workspace");
  EXPECT_EQ(word(json{{"question", "q"}, {"project_ids", {high}}}), "project");
  EXPECT_EQ(word(json{{"question", "q"}, {"project_ids", {high}}, {"workspace_ids", {low}}}),
            "project");
  EXPECT_EQ(word(json{{"question", "q"}}), "account");
  // The given word wins over the project identifier, after its spaces are trimmed.
  EXPECT_EQ(word(json{{"question", "q"}, {"project_ids", {high}}, {"visibility", " personal "}}),
            "personal");
}

TEST(AnswerRequestTest, EveryMemberInTheDeclaredOrder) {
  const std::string low(kReqLow);
  const std::string high(kReqHigh);
  // Identifiers arrive in several spellings: a leading space is trimmed and surrounding braces are
  // removed. The three workspace entries reduce to two, because " " + high equals high once
  // trimmed, and come out with low first. The latency parts add up exactly to the total: 50 + 30 +
  // 20 = 100.
  const json arguments{
      {"latency_budget",
       {{"total_ms", 100},
        {"retrieval_ms", 50},
        {"synthesis_ms", 30},
        {"authority_reserve_ms", 20}}},
      {"response_budget", {{"max_items", 10}, {"max_citations", 20}, {"max_output_tokens", 512}}},
      {"response_mode", "detailed"},
      {"current_project_id", high},
      {"current_workspace_id", " " + low},
      {"timezone", "Asia/Tokyo"},
      {"visibility", "workspace"},
      {"project_ids", json::array()},
      {"workspace_ids", {high, low, " " + high}},
      {"account_id", "{" + high + "}"},
      {"scope_mode", "auto"},
      {"question", "q"}};
  // Compared as text, since a comparison of parsed objects would hide the order of the members.
  // That order is not alphabetical: question comes before scope_mode, and scope_mode before
  // requested_scope.
  EXPECT_EQ(
      req_body(arguments),
      R"({"question":"q","scope_mode":"auto","requested_scope":{"account_id":")" + high +
          R"(","workspace_ids":[")" + low + R"(",")" + high +
          R"("],"project_ids":[],"visibility":"workspace"},"client_context":{"timezone":"Asia/Tokyo",)"
          R"("current_workspace_id":")" +
          low + R"(","current_project_id":")" + high +
          R"("},"response_mode":"detailed","response_budget":{"max_items":10,"max_citations":20,)"
          R"("max_output_tokens":512},"latency_budget":{"total_ms":100,"retrieval_ms":50,)"
          R"("synthesis_ms":30,"authority_reserve_ms":20}})");
}

// Several cases carry two faults, and the text returned shows which check runs first. The final
// check compares 14 bytes, the opening of a body up to the first letter of the question; a refusal
// would start with "refused: " and differ at once.
TEST(AnswerRequestTest, RefusalsInTheirOrder) {
  struct Case {
    json arguments;
    std::string expected;
  };
  // {"request_id": "x"} also lacks a question, yet the foreign field is reported first. A bad
  // scope_mode comes before a bad workspace identifier, workspaces before projects, the response
  // budget before account_id, and account_id before current_project_id. The words are
  // case-sensitive, so "AUTO" and "Project" are refused. An empty account_id is an error and does
  // not count as absent. In the latency case the parts make 50 + 30 + 21 = 101 against a total of
  // 100.
  const Case cases[] = {
      {json{{"question", "q"}, {"signal", "relevant"}},
       "query actions do not accept receipt or feedback fields"},
      {json{{"request_id", "x"}}, "query actions do not accept receipt or feedback fields"},
      {json::object(), "question is required for action=query"},
      {json{{"question", "   "}}, "question is required for action=query"},
      {json{{"question", "q"}, {"scope_mode", "AUTO"}},
       "scope_mode must be one of: auto, explicit"},
      {json{{"question", "q"}, {"scope_mode", "x"}, {"workspace_ids", {"bad"}}},
       "scope_mode must be one of: auto, explicit"},
      {json{{"question", "q"}, {"workspace_ids", {"bad"}}, {"project_ids", {"bad"}}},
       "every workspace_ids entry must be a UUID"},
      {json{{"question", "q"}, {"project_ids", {"bad"}}}, "every project_ids entry must be a UUID"},
      {json{{"question", "q"}, {"visibility", "Project"}},
       "visibility must be one of: personal, project, workspace, account"},
      {json{{"question", "q"}, {"response_mode", "brief"}},
       "response_mode must be one of: concise, detailed, structured"},
      {json{
           {"question", "q"},
           {"response_budget", {{"max_items", 0}, {"max_citations", 1}, {"max_output_tokens", 64}}},
           {"account_id", "bad"}},
       "response_budget requires max_items 1..=100, max_citations 1..=250, and max_output_tokens "
       "64..=8192"},
      {json{{"question", "q"},
            {"latency_budget",
             {{"total_ms", 100},
              {"retrieval_ms", 50},
              {"synthesis_ms", 30},
              {"authority_reserve_ms", 21}}}},
       "latency_budget requires total_ms 100..=30000, positive components, and retrieval_ms + "
       "synthesis_ms + "
       "authority_reserve_ms = total_ms"},
      {json{{"question", "q"}, {"account_id", ""}, {"current_project_id", "bad"}},
       "account_id must be a UUID"},
      {json{{"question", "q"}, {"current_workspace_id", "bad"}},
       "current_workspace_id must be a UUID"},
      {json{{"question", "q"}, {"current_project_id", "bad"}}, "current_project_id must be a UUID"},
  };
  // Each case runs under the default action, query; the arguments are printed on a mismatch
  // because the table has no case names.
  for (const Case& c : cases)
    EXPECT_EQ(req_body(c.arguments), "refused: " + c.expected) << c.arguments.dump();

  // Lengths are the service's to judge: a question past the schema's limit goes out.
  EXPECT_EQ(req_body(json{{"question", std::string(9000, 'q')}, {"timezone", std::string(80, 'z')}})
                .substr(0, 14),
            R"({"question":"q)");
}

}  // namespace
}  // namespace qx::tools
