// The qa reads against the fake: search and list_kb targets (parameter
// order, encoding, what is left out), get_kb's path, and the drift answers
// that 401 and 403 alone give.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/domains/qa/text.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "qa_fixture.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// The first character of `expected` picks the branch in expect_targets: a leading slash means a
// request must go out, while other text is the refusal to match. A refusal beginning with a slash
// could not be put in this table.
struct QaReadsCase {
  const char* name;
  json arguments;
  std::string expected;  // the target sent, or the refusal with nothing sent
};

class QaReadsTest : public testing::QaToolFixture {
 protected:
  // Runs each case through `send` and checks either the request that went out or the refusal. The
  // targets are written without their common prefix, so "/qa_agent/kb" is compared as
  // "/api/v1/qa_agent/kb". It has to return void because ASSERT_TRUE leaves the function on
  // failure, which also skips the remaining cases of that table.
  void expect_targets(const char* action, const std::vector<QaReadsCase>& cases) {
    for (const QaReadsCase& c : cases) {
      // The cases are const and leave out the action, so it is added to a copy.
      json arguments = c.arguments;
      arguments["action"] = action;
      const auto [outcome, sent] = send(arguments);
      if (c.expected.starts_with("/")) {
        // Stops here when nothing was sent, since the lines below dereference `sent`; the refusal
        // text is printed to show why.
        ASSERT_TRUE(sent) << c.name << ": " << refusal_of(outcome);
        EXPECT_EQ(sent->method, "GET") << c.name;
        EXPECT_EQ(sent->target, "/api/v1" + c.expected) << c.name;
        EXPECT_EQ(sent->body, "") << c.name;
      } else {
        // A refusal must come before the network: matching the message is not enough if a request
        // was sent as well.
        EXPECT_FALSE(sent) << c.name;
        EXPECT_EQ(refusal_of(outcome), c.expected) << c.name;
      }
    }
  }
};

// Pins the order q, workspace_id, project_id, session_id, asked_by_user_id, tag, page, per_page,
// whatever the order of the arguments. An empty query is dropped but a single blank is sent as
// %20, whereas a workspace of blanks counts as unset. Paging passes through unclamped, so 0 and -5
// reach the target. Upper-case and braced identifiers are sent in their plain form, and a `kind`
// given to search is neither sent nor refused.
TEST_F(QaReadsTest, SearchParametersInTheirOrder) {
  const std::string ws = testing::kQaWs;
  const std::string pj = testing::kQaPj;
  const std::string user = testing::kQaUser;
  expect_targets(
      "search",
      {
          {"nothing set", json::object(), "/qa_agent/search"},
          {"a query", {{"query", "retry policy"}}, "/qa_agent/search?q=retry%20policy"},
          {"encoded query", {{"query", "a b/\u00e9"}}, "/qa_agent/search?q=a%20b%2F%C3%A9"},
          {"query that would add parameters", {{"query", "a&b=c"}}, "/qa_agent/search?q=a%26b%3Dc"},
          {"empty query", {{"query", ""}}, "/qa_agent/search"},
          {"one blank", {{"query", " "}}, "/qa_agent/search?q=%20"},
          {"blank workspace", {{"workspace_id", "   "}}, "/qa_agent/search"},
          {"zero and negative paging", {{"page", 0}, {"per_page", -5}},
           "/qa_agent/search?page=0&per_page=-5"},
          {"every filter",
           {{"per_page", 5},
            {"page", 2},
            {"tag", "ops"},
            {"asked_by_user_id", types::unicode_uppercase(user)},
            {"session_id", "s 1"},
            {"project_id", pj},
            {"workspace_id", "{" + ws + "}"},
            {"query", "why"},
            {"kind", "ignored"}},
           "/qa_agent/search?q=why&workspace_id=" + ws + "&project_id=" + pj +
               "&session_id=s%201&asked_by_user_id=" + user + "&tag=ops&page=2&per_page=5"},
          {"asker that is no UUID", {{"asked_by_user_id", "me"}}, "Invalid asked_by_user_id"},
          {"workspace checked first",
           {{"workspace_id", "abc"}, {"project_id", "def"}, {"asked_by_user_id", "me"}},
           "Invalid workspace_id"},
          {"project before asker", {{"project_id", "def"}, {"asked_by_user_id", "me"}},
           "Invalid project_id"},
      });
}

// The order differs from search: kind and tag come before q, and created_by follows it. A kind of
// two blanks passes the check and is sent as %20%20, while an empty one is left out. Identifiers
// are checked before the kind, so created_by "42" together with kind "notes" reports created_by.
TEST_F(QaReadsTest, ListKbParametersAndTheKindCheck) {
  const std::string ws = testing::kQaWs;
  const std::string pj = testing::kQaPj;
  const std::string user = testing::kQaUser;
  // Shared tail of both kind refusals; the order of the names in it is part of the compared text.
  const std::string valid = "Valid: guidance, guardrail, faq, runbook, caveat.";
  expect_targets(
      "list_kb",
      {
          {"nothing set", json::object(), "/qa_agent/kb"},
          // Checked in its trimmed, lower-cased form, sent as written.
          {"kind with blanks and capitals", {{"kind", " FAQ "}}, "/qa_agent/kb?kind=%20FAQ%20"},
          {"kind of two blanks", {{"kind", "  "}}, "/qa_agent/kb?kind=%20%20"},
          {"empty kind", {{"kind", ""}}, "/qa_agent/kb"},
          {"tag before q", {{"query", "deploy"}, {"tag", "ci"}}, "/qa_agent/kb?tag=ci&q=deploy"},
          {"every filter",
           {{"per_page", 50},
            {"page", 1},
            {"created_by", user},
            {"query", "a b/\u00e9"},
            {"tag", "ci"},
            {"kind", "runbook"},
            {"project_id", types::unicode_uppercase(pj)},
            {"workspace_id", ws}},
           "/qa_agent/kb?workspace_id=" + ws + "&project_id=" + pj +
               "&kind=runbook&tag=ci&q=a%20b%2F%C3%A9&created_by=" + user + "&page=1&per_page=50"},
          {"unknown kind", {{"kind", "notes"}}, "Invalid kind 'notes'. " + valid},
          {"unknown kind quoted as written", {{"kind", " Notes "}}, "Invalid kind ' Notes '. " + valid},
          {"identifiers before the kind", {{"created_by", "42"}, {"kind", "notes"}},
           "Invalid created_by"},
          {"workspace before project", {{"workspace_id", "x"}, {"project_id", "y"}},
           "Invalid workspace_id"},
      });
}

// The id goes into the path in its plain lower-case form whether it came in capitals or in braces.
// A blank id is reported like a missing one, and "Invalid id" is kept for text that is there but
// does not parse.
TEST_F(QaReadsTest, GetKbPathAndRefusals) {
  const std::string item = testing::kQaItem;
  expect_targets("get_kb", {
                               {"upper-case id", {{"id", types::unicode_uppercase(item)}},
                                "/qa_agent/kb/" + item},
                               {"braced id", {{"id", "{" + item + "}"}}, "/qa_agent/kb/" + item},
                               {"no id", json::object(), "id is required"},
                               {"blank id", {{"id", " "}}, "id is required"},
                               {"not a UUID", {{"id", "42"}}, "Invalid id"},
                           });
}

// On 401 and 403 the call succeeds with an empty result and a hint to rebind the session; on 404
// and 500 the HTTP error comes back as a failure. Both statuses must give the same drift answer.
TEST_F(QaReadsTest, OnlyUnauthorizedAndForbiddenGiveTheDriftAnswer) {
  const std::string ws = testing::kQaWs;
  // The hint appears at the end of the text and again under "hint" in the structured value, so it
  // is built once for both.
  const std::string hint_for_ws = "Session is bound to workspace " + ws +
                                  " which the current credentials can't access. Re-run "
                                  "init(folder_path=\"...\") to rebind this session.";
  // Wording used when the answer has no workspace to name; the structured workspace_id is then
  // null.
  const std::string hint_bound =
      "Session is bound to the bound workspace which the current credentials can't access. "
      "Re-run init(folder_path=\"...\") to rebind this session.";
  // `method` and `pattern` name the route to override, with ":id" standing for the path segment,
  // while `arguments` is what the agent passes. The last two members are the two forms of the same
  // drift answer.
  struct Read {
    const char* method;
    const char* pattern;
    json arguments;
    std::string drift_text;
    json drift_value;
  };
  const std::vector<Read> reads = {
      {"GET", "/api/v1/qa_agent/search",
       {{"action", "search"}, {"workspace_id", ws}},
       "Loaded 0 Q&A items (workspace access drift). " + hint_for_ws,
       {{"items", json::array()},
        {"kind", "Q&A items"},
        {"scope_status", "drift"},
        {"workspace_id", ws},
        {"hint", hint_for_ws}}},
      {"GET", "/api/v1/qa_agent/kb",
       {{"action", "list_kb"}},
       "Loaded 0 KB items (workspace access drift). " + hint_bound,
       {{"items", json::array()},
        {"kind", "KB items"},
        {"scope_status", "drift"},
        {"workspace_id", nullptr},
        {"hint", hint_bound}}},
      // The item read names no workspace, even when the agent gave one.
      {"GET", "/api/v1/qa_agent/kb/:id",
       {{"action", "get_kb"}, {"id", testing::kQaItem}, {"workspace_id", ws}},
       "Could not load KB item (workspace access drift). " + hint_bound,
       {{"item", nullptr},
        {"kind", "KB item"},
        {"scope_status", "drift"},
        {"workspace_id", nullptr},
        {"hint", hint_bound}}},
  };
  for (const Read& read : reads) {
    // The same route is registered again for each status, so these checks depend on the latest
    // reply replacing the earlier one.
    for (const int status : {401, 403, 404, 500}) {
      fake.route(read.method, read.pattern, qx::testing::replies::error(status, "refused"));
      const auto outcome = call(read.arguments);
      const std::string label = read.arguments.dump() + " answered " + std::to_string(status);
      if (status == 401 || status == 403) {
        ASSERT_TRUE(outcome) << label << ": " << refusal_of(outcome);
        // Drift is an ordinary result, not a tool error, although the server refused the request.
        EXPECT_FALSE(outcome->is_error) << label;
        EXPECT_EQ(text_of(outcome), read.drift_text) << label;
        EXPECT_EQ(content_of(outcome), read.drift_value) << label;
      } else {
        ASSERT_FALSE(outcome) << label;
        const auto* http = outcome.error().get<types::ClientError::Http>();
        // `get` gives null when the error is of another kind, so this must hold before the status
        // is read.
        ASSERT_NE(http, nullptr) << label;
        EXPECT_EQ(http->status, status) << label;
      }
    }
  }
}

// Asks first so that the fake has a question to find, then searches for it. The question is sent
// with two blanks after "Why", and the text shows it with one.
TEST_F(QaReadsTest, SearchTextAndStructuredPageFromTheFake) {
  const auto asked = call(json{{"action", "ask"}, {"question", "Why  retries?"}, {"workspace_id", testing::kQaWs}});
  ASSERT_TRUE(asked) << text_of(asked);
  const auto found = call(json{{"action", "search"}, {"query", "retries"}});
  ASSERT_TRUE(found) << text_of(found);
  const json value = content_of(found);
  // The action's text is the renderer's, over the page it was given; what is
  // shown of the hit comes from the fake's stored question.
  auto page = types::json::from_value<QaSearchResult>(json(value));
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(text_of(found), render_qa_search_text(*page));
  // The search set no paging, so the header shows page 1 and 20 per page. One hit makes one page.
  EXPECT_TRUE(text_of(found).starts_with("\u2713 1 prior Q&A \u00b7 page 1 of 1 \u00b7 per_page 20\n\n"));
  EXPECT_NE(text_of(found).find("workspace=" + std::string(testing::kQaWs)), std::string::npos);
  // The text writes the time with +00:00, while the structured value below writes the same instant
  // with Z.
  EXPECT_NE(text_of(found).find("created=2026-01-01T09:30:00+00:00"), std::string::npos);
  EXPECT_NE(text_of(found).find("Why retries?"), std::string::npos);
  EXPECT_EQ(value.at("total"), 1);
  const json& hit = value.at("items").at(0);
  EXPECT_EQ(hit.at("question").at("created_at"), "2026-01-01T09:30:00Z");
  EXPECT_EQ(hit.at("question").at("project_id"), json(nullptr));
  // The answer is stamped five milliseconds after its question, and the fraction has to survive
  // into the structured value.
  EXPECT_EQ(hit.at("answers").at(0).at("created_at"), "2026-01-01T09:30:00.005Z");

  // With no hits the header reads "page 1 of 0": the page asked for is still shown, but the page
  // count is zero.
  const auto none = call(json{{"action", "search"}, {"query", "nothing like it"}});
  EXPECT_EQ(text_of(none), "\u2713 0 prior Q&A \u00b7 page 1 of 0 \u00b7 per_page 20\n\nNo prior Q&A in scope.");
}

}  // namespace
}  // namespace qx::tools
