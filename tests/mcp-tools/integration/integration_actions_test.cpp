// Each action on the wire: the method and the raw target it sends, the body
// with its nulls, and the sentence it answers with over the service's reply.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "integration_fixture.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;

// Sends tool calls through the fixture and compares the recorded HTTP requests and the returned
// outcome with literal expectations. Table rows go through run_action_cases, which programs the
// fake service's reply, sends the call and checks request line, body, text and structured content.
// Tests that need an id in the path, several requests or a failure drive `routes` and `send`
// directly. The default workspace, team mode and programmed routes are state set on the fixture,
// so within a test the order of these calls matters.
const std::string kIntegWsPath = std::string("/api/v1/integrations/workspaces/") + kIntegWs;
const std::string kIntegDefaultWsPath = std::string("/api/v1/integrations/workspaces/") + kIntegDefaultWs;

// One row of the action tables. Rows are filled by position, so a new field in the middle shifts
// the values after it in the tables.
struct IntegActionCase {
  const char* name;
  json arguments;
  bool default_workspace;  // the configured default is set
  // One space parts the method from the target. The target is written percent-encoded, so it has
  // no space of its own and the first space found is the separator.
  const char* line;        // method and raw target
  // Compared as text, not as JSON: keys stand in alphabetical order with no blanks between tokens,
  // and unset fields are written as null.
  const char* body;        // the body as sent; "" for none
  json reply;              // what the service answers
  std::string text;
};

// The reply as structured content carries it: arrays under "items", other
// scalars under "value".
json integ_as_structured(const json& reply) {
  // Examples: {"ok":true} stays as it is, null becomes {}, [1,2,3] becomes {"items":[1,2,3]} and
  // "text" becomes {"value":"text"}. Null has to be caught before the last line, which would
  // otherwise turn it into {"value":null}.
  if (reply.is_object()) return reply;
  if (reply.is_null()) return json::object();
  if (reply.is_array()) return json{{"items", reply}};
  return json{{"value", reply}};
}

// Adds the table runner to the shared fixture. The runner is a void method, so a failed ASSERT in
// it leaves the runner and skips the remaining rows, while the test that called it carries on.
class IntegrationActionsTest : public IntegrationFixture {
 protected:
  // Each case alone: its answer set at its path, then the one request it
  // sent, the body, the text and the structured content.
  void run_action_cases(const std::vector<IntegActionCase>& cases) {
    for (const IntegActionCase& c : cases) {
      SCOPED_TRACE(c.name);
      // Set or cleared for every row, so that a default from an earlier row or from the test body
      // cannot leak into the next one.
      set_default_workspace(c.default_workspace ? std::optional<std::string>(kIntegDefaultWs)
                                                : std::nullopt);
      const std::string line = c.line;
      const std::string method = line.substr(0, line.find(' '));
      const std::string target = line.substr(line.find(' ') + 1);
      // "/api/v1/integrations/jira/contributors?limit=0" gives "/integrations/jira/contributors":
      // "/api/v1" is 7 characters long, and the count runs up to the question mark. Without a
      // question mark, find returns npos; npos - 7 is still far longer than the target, and substr
      // then stops at its end. Escapes stay encoded in the path.
      const std::string path = target.substr(7, target.find('?') - 7);  // after "/api/v1"
      // The reply has to be programmed before the call below, which makes the request.
      routes->answer(method, path, c.reply);
      const auto sent = send(c.arguments);
      ASSERT_TRUE(sent.outcome) << text_of(sent.outcome);
      // Stops the row here unless exactly one request was made, because the checks below read the
      // first request.
      ASSERT_EQ(sent.requests.size(), 1u);
      EXPECT_EQ(sent.line(), c.line);
      EXPECT_EQ(sent.requests[0].body, c.body);
      EXPECT_EQ(text_of(sent.outcome), c.text);
      // Expected content is derived from the same reply the service was told to give, so a row
      // need not spell it out twice.
      EXPECT_EQ(content_of(sent.outcome), integ_as_structured(c.reply));
    }
  }
};

// None of these rows has a workspace, so the provider follows "/integrations/" directly. Provider
// and action arrive in mixed case and leave in lower case, in the path as well as in the answer.
TEST_F(IntegrationActionsTest, DerivedReadsPutTheProviderInThePath) {
  const json three = json::array({1, 2, 3});
  // Numbers pass unclamped: a limit of 0 or -1 still appears in the query. The count in the
  // sentence is the length of an array reply; an object that holds three entries under "items"
  // counts as 0. An unlisted provider is accepted and encoded as UTF-8 bytes, so "ü" is sent as
  // %C3%BC, while the sentence shows it unencoded.
  run_action_cases(
      {
          {"stats bare", {{"provider", "GitHub"}, {"action", "STATS"}}, false,
           "GET /api/v1/integrations/github/stats", "", json::object(), "github stats retrieved."},
          {"summary", {{"provider", "All"}, {"action", "summary"}, {"days", 7}, {"max_tokens", 500}},
           false, "GET /api/v1/integrations/all/summary?days=7&max_tokens=500", "", "text",
           "all summary retrieved."},
          {"knowledge", {{"provider", "notion"}, {"action", "knowledge"}, {"node_type", "a decision"}, {"limit", 20}},
           false, "GET /api/v1/integrations/notion/knowledge?node_type=a%20decision&limit=20", "", three,
           "Found 3 knowledge items."},
          {"contributors zero", {{"provider", "jira"}, {"action", "contributors"}, {"limit", 0}}, false,
           "GET /api/v1/integrations/jira/contributors?limit=0", "", three, "Found 3 contributors."},
          {"contributors negative, object reply",
           {{"provider", "jira"}, {"action", "contributors"}, {"limit", -1}}, false,
           "GET /api/v1/integrations/jira/contributors?limit=-1", "", json{{"items", three}},
           "Found 0 contributors."},
          {"a provider outside the list", {{"provider", "Ünïcode Böx"}, {"action", "stats"}}, false,
           "GET /api/v1/integrations/%C3%BCn%C3%AFcode%20b%C3%B6x/stats", "", json::object(),
           "ünïcode böx stats retrieved."},
      });
}

TEST_F(IntegrationActionsTest, DerivedReadsWithAWorkspace) {
  // Lines that depend on the workspace texts are checked here, apart from
  // the table, so the table stays literal.
  set_default_workspace(kIntegDefaultWs);
  // The id in the arguments wins over the default set above and adds a "workspaces/<id>" part
  // before the provider.
  auto sent = send({{"provider", "github"}, {"action", "stats"}, {"days", 30}, {"workspace_id", kIntegWs}});
  ASSERT_TRUE(sent.outcome) << text_of(sent.outcome);
  EXPECT_EQ(sent.line(), "GET " + kIntegWsPath + "/github/stats?days=30");
  // With no id in the arguments the default fills the same place in the path.
  sent = send({{"provider", "slack"}, {"action", "summary"}, {"max_tokens", 500}});
  EXPECT_EQ(sent.line(), "GET " + kIntegDefaultWsPath + "/slack/summary?max_tokens=500");
}

// Covers the actions tied to particular providers, with no workspace set in any row. Most of what
// is pinned here is which arguments are forwarded, which are dropped and which unset fields still
// go out as null.
TEST_F(IntegrationActionsTest, ProviderReads) {
  // An array of two objects, so the sentences must say 2. Wrapped in an object under "items", the
  // same data counts as 0.
  const json two = json::array({json{{"id", 1}}, json{{"id", 2}}});
  // Some arguments are dropped without an error: status and assignee for GitHub issues, properties
  // and event_type for create_page. A false has_due_date stays false, apart from the null of an
  // unset field, and "a,b" is sent as one string. Empty sorts go out as [] and missing sorts as
  // null. A title of three blanks is accepted and sent unchanged. The page id "p 1/α" stays one
  // path segment, p%201%2F%CE%B1, because its slash is encoded, while the answer repeats the id as
  // given.
  run_action_cases(
      {
          {"channels bare", {{"provider", "Slack"}, {"action", "channels"}}, false,
           "GET /api/v1/integrations/slack/channels", "", two, "Found 2 Slack channels."},
          {"discussions object", {{"provider", "slack"}, {"action", "discussions"}, {"limit", 3}}, false,
           "GET /api/v1/integrations/slack/discussions?limit=3", "", json{{"items", two}},
           "Found 0 Slack discussions."},
          {"sync_users without a workspace", {{"provider", "slack"}, {"action", "sync_users"}}, false,
           "POST /api/v1/integrations/slack/sync_users", R"({"workspace_id":null})", json{{"ok", true}},
           "Slack users synced."},
          {"repos without a workspace", {{"provider", "github"}, {"action", "repos"}, {"limit", 5}}, false,
           "GET /api/v1/integrations/workspaces/github/repos?limit=5", "", two, "Found 2 GitHub repos."},
          {"github issues take no filters",
           {{"provider", "github"}, {"action", "issues"}, {"status", "open"}, {"assignee", "ana"}}, false,
           "GET /api/v1/integrations/github/issues", "", two, "Found 2 GitHub issues."},
          {"search_pages without a workspace",
           {{"provider", "notion"}, {"action", "search_pages"}, {"has_due_date", false}, {"tags", "a,b"}}, false,
           "POST /api/v1/integrations/notion/search_pages",
           R"({"database_id":null,"event_type":null,"has_due_date":false,"limit":null,"priority":null,)"
           R"("query":null,"status":null,"tags":"a,b","workspace_id":null})",
           two, "Found 2 Notion pages."},
          {"list_databases without a workspace", {{"provider", "notion"}, {"action", "list_databases"}, {"limit", 25}},
           false, "GET /api/v1/integrations/notion/databases?limit=25", "", two, "Found 2 Notion databases."},
          {"create_page", {{"provider", "notion"}, {"action", "create_page"}, {"title", "Plan"},
                           {"content", "# Goals & *risks*"}, {"parent_page_id", "abc"},
                           {"properties", {{"x", 1}}}, {"event_type", "NotionTask"}},
           false, "POST /api/v1/integrations/notion/pages",
           R"({"content":"# Goals & *risks*","parent_database_id":null,"parent_page_id":"abc",)"
           R"("title":"Plan","workspace_id":null})",
           json{{"id", "p-9"}}, "Notion page created."},
          {"create_page with a blank title", {{"provider", "notion"}, {"action", "create_page"}, {"title", "   "}},
           false, "POST /api/v1/integrations/notion/pages",
           R"({"content":null,"parent_database_id":null,"parent_page_id":null,"title":"   ","workspace_id":null})",
           json::object(), "Notion page created."},
          {"get_page", {{"provider", "notion"}, {"action", "get_page"}, {"page_id", "p 1/α"}}, false,
           "GET /api/v1/integrations/notion/pages/p%201%2F%CE%B1", "", json{{"id", "p 1/α"}},
           "Retrieved Notion page: p 1/α"},
          {"update_page, properties as an array",
           {{"provider", "notion"}, {"action", "update_page"}, {"page_id", "p-1"}, {"properties", json::array({1, "two"})}},
           false, "PATCH /api/v1/integrations/notion/pages/p-1",
           R"({"content":null,"properties":[1,"two"],"title":null,"workspace_id":null})", json::object(),
           "Updated Notion page: p-1"},
          {"create_database", {{"provider", "notion"}, {"action", "create_database"}, {"title", "Tasks"}},
           false, "POST /api/v1/integrations/notion/databases",
           R"({"description":null,"parent_page_id":null,"title":"Tasks","workspace_id":null})", json::object(),
           "Notion database created."},
          {"query_database with sorts",
           {{"provider", "notion"}, {"action", "query_database"}, {"database_id", "db-1"},
            {"sorts", json::array({json{{"property", "Due"}, {"direction", "ascending"}}})},
            {"filter", {{"property", "Done"}, {"checkbox", {{"equals", false}}}}}},
           false, "POST /api/v1/integrations/notion/databases/db-1/query",
           R"({"filter":{"checkbox":{"equals":false},"property":"Done"},"limit":null,)"
           R"("sorts":[{"direction":"ascending","property":"Due"}],"workspace_id":null})",
           two, "Query returned 2 results."},
          {"query_database with empty sorts", {{"provider", "notion"}, {"action", "query_database"},
                                               {"database_id", "db-1"}, {"sorts", json::array()}, {"limit", 4}},
           false, "POST /api/v1/integrations/notion/databases/db-1/query",
           R"({"filter":null,"limit":4,"sorts":[],"workspace_id":null})", json::object(),
           "Query returned 0 results."},
          {"query_database without sorts", {{"provider", "notion"}, {"action", "query_database"}, {"database_id", "db-1"}},
           false, "POST /api/v1/integrations/notion/databases/db-1/query",
           R"({"filter":null,"limit":null,"sorts":null,"workspace_id":null})", json::object(),
           "Query returned 0 results."},
      });
}

// The same actions once a workspace is known. Most targets move under "workspaces/<id>", while
// some keep their path and carry the id in the query or the body.
TEST_F(IntegrationActionsTest, ReadsScopedByTheWorkspace) {
  set_default_workspace(kIntegDefaultWs);
  struct Case {
    json arguments;
    std::string line;
  };
  // search_pages changes its ending as well: "/notion/pages" under a workspace,
  // "/notion/search_pages" without one. For Figma, figma_project_id is what goes out as
  // project_id; the caller's own project_id and file_key are left out. get_page and team_activity
  // take the workspace as the first query parameter. In a timestamp the colon becomes %3A and the
  // plus sign %2B; a bare plus is often decoded as a space.
  const Case cases[] = {
      {{{"provider", "slack"}, {"action", "channels"}, {"limit", 50}, {"workspace_id", kIntegWs}},
       "GET " + kIntegWsPath + "/slack/channels?limit=50"},
      {{{"provider", "LINEAR"}, {"action", "issues"}, {"team_id", "ENG"}, {"status", "In Progress"},
        {"assignee", "ana"}},
       "GET " + kIntegDefaultWsPath + "/linear/issues?team_id=ENG&status=In%20Progress&assignee=ana"},
      {{{"provider", "jira"}, {"action", "issues"}, {"project_key", "OPS"}, {"issue_type", "Bug"}, {"limit", 10}},
       "GET " + kIntegDefaultWsPath + "/jira/issues?project_key=OPS&issue_type=Bug&limit=10"},
      {{{"provider", "figma"}, {"action", "files"}, {"figma_project_id", "123"}, {"file_key", "k"},
        {"project_id", "anything"}},
       "GET " + kIntegDefaultWsPath + "/figma/files?project_id=123"},
      {{{"provider", "github"}, {"action", "repos"}}, "GET " + kIntegDefaultWsPath + "/github/repos"},
      {{{"provider", "notion"}, {"action", "search_pages"}}, "POST " + kIntegDefaultWsPath + "/notion/pages"},
      {{{"provider", "notion"}, {"action", "list_databases"}}, "GET " + kIntegDefaultWsPath + "/notion/databases"},
      {{{"provider", "notion"}, {"action", "get_page"}, {"page_id", "p-1"}, {"workspace_id", kIntegWs}},
       std::string("GET /api/v1/integrations/notion/pages/p-1?workspace_id=") + kIntegWs},
      {{{"provider", "github"}, {"action", "team_activity"}, {"since", "2024-05-01T00:00:00+02:00"}, {"limit", 5}},
       std::string("GET /api/v1/integrations/github/team_activity?workspace_id=") + kIntegDefaultWs +
           "&since=2024-05-01T00%3A00%3A00%2B02%3A00&limit=5"},
  };
  // Needed for the team_activity row, which is refused in personal mode. The other rows run with
  // it on too, which shows that team mode leaves their targets alone.
  set_team_mode(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    const auto sent = send(c.arguments);
    ASSERT_TRUE(sent.outcome) << text_of(sent.outcome);
    ASSERT_EQ(sent.requests.size(), 1u);
    EXPECT_EQ(sent.line(), c.line);
  }
  // Bodies carry the settled workspace too.
  auto sent = send({{"provider", "slack"}, {"action", "sync_users"}});
  // The call names no workspace, so the default is what fills the field that is null in the table
  // test above.
  EXPECT_EQ(sent.requests.at(0).body, std::string(R"({"workspace_id":")") + kIntegDefaultWs + "\"}");
  sent = send({{"provider", "notion"}, {"action", "create_database"}, {"title", "T"},
               {"workspace_id", "1E7E0000-0000-4000-8000-000000000001"}});
  // The id was typed with a capital E but is sent as kIntegWs spells it, so the parsed value is
  // written and not the caller's text.
  EXPECT_EQ(sent.body()["workspace_id"], kIntegWs);
}

// No default is set and the arguments name no workspace. Unlike Slack channels, which fall back to
// a path without an id, these three reads have no such form.
TEST_F(IntegrationActionsTest, ReadsThatNeedAWorkspaceSendNothingWithoutOne) {
  // "linear" is answered as "Linear" and "Jira" keeps its capital: the messages use fixed display
  // names, not the caller's spelling.
  const struct {
    const char* provider;
    const char* action;
    const char* message;
  } cases[] = {
      {"linear", "issues", "workspace_id is required for Linear issues"},
      {"Jira", "issues", "workspace_id is required for Jira issues"},
      {"figma", "files", "workspace_id is required for Figma files"},
  };
  for (const auto& c : cases) {
    const auto sent = send({{"provider", c.provider}, {"action", c.action}});
    EXPECT_EQ(refusal_of(sent.outcome), c.message);
    // The refusal must come before any traffic, so an empty request list is checked along with the
    // message.
    EXPECT_TRUE(sent.requests.empty());
  }
}

TEST_F(IntegrationActionsTest, SearchAndTeamSearchBodies) {
  // Marks the provider as connected in the fake service before the search is sent to it.
  routes->connect("notion");
  auto sent = send({{"provider", "Notion"}, {"action", "search"}, {"query", "roadmap"}, {"limit", 5}});
  ASSERT_TRUE(sent.outcome) << text_of(sent.outcome);
  EXPECT_EQ(sent.line(), "POST /api/v1/integrations/notion/search");
  EXPECT_EQ(sent.requests[0].body, R"({"limit":5,"query":"roadmap","workspace_id":null})");
  // The fake answers an object: nothing to count.
  EXPECT_EQ(text_of(sent.outcome), "Found 0 results from notion.");
  // Shows that the service's own object comes back as the structured content, even though the
  // sentence counts nothing in it.
  EXPECT_EQ(content_of(sent.outcome)["provider"], "notion");

  // This route stays programmed for the rest of the test; the team search further down gets its 2
  // results from it.
  routes->answer("POST", "/integrations/all/search", json::array({1, 2}));
  // An empty query counts as given and is sent as "", whereas leaving the query out is refused
  // below.
  sent = send({{"provider", "all"}, {"action", "search"}, {"query", ""},
               {"workspace_id", "1E7E0000-0000-4000-8000-000000000001"}});
  EXPECT_EQ(sent.line(), "POST /api/v1/integrations/all/search");
  EXPECT_EQ(sent.requests[0].body,
            std::string(R"({"limit":null,"query":"","workspace_id":")") + kIntegWs + "\"}");
  EXPECT_EQ(text_of(sent.outcome), "Found 2 results from all.");

  sent = send({{"provider", "notion"}, {"action", "search"}});
  EXPECT_EQ(refusal_of(sent.outcome), "query is required for search");
  EXPECT_TRUE(sent.requests.empty());

  // Without team mode the next call would be stopped by the team gate and would not reach the
  // service.
  set_team_mode(true);
  // The provider "github" has no effect on the target: a team search goes to "all", and its
  // sentence differs from that of a plain search.
  sent = send({{"provider", "github"}, {"action", "team_search"}, {"query", "flaky"}});
  EXPECT_EQ(sent.line(), "POST /api/v1/integrations/all/search");
  EXPECT_EQ(text_of(sent.outcome),
            "Cross-provider team search: 2 results from all connected integrations.");
  // With the gate open, the missing query is what gets reported, and the message names
  // team_search, not search.
  sent = send({{"provider", "github"}, {"action", "team_search"}});
  EXPECT_EQ(refusal_of(sent.outcome), "query is required for team_search");
  EXPECT_TRUE(sent.requests.empty());
}

TEST_F(IntegrationActionsTest, ActivityOfOneProvider) {
  // Programmed without "/api/v1", the same form that run_action_cases passes.
  routes->answer("GET", std::string("/integrations/workspaces/") + kIntegWs + "/slack/activity",
                 json::array({1, 2}));
  auto sent = send({{"provider", "slack"}, {"action", "activity"}, {"limit", 10},
                    {"since", "2024-05-01T00:00:00+02:00"}, {"workspace_id", kIntegWs}});
  ASSERT_TRUE(sent.outcome) << text_of(sent.outcome);
  // Query parameters keep a fixed order, limit before since here and until before database_id
  // below, whatever order the caller wrote them in.
  EXPECT_EQ(sent.line(), "GET " + kIntegWsPath + "/slack/activity?limit=10&since=2024-05-01T00%3A00%3A00%2B02%3A00");
  EXPECT_EQ(text_of(sent.outcome), "Found 2 activity items.");

  // Neither the arguments nor a default gives a workspace, so this request uses the path without
  // an id.
  routes->connect("linear");
  sent = send({{"provider", "linear"}, {"action", "activity"}, {"database_id", "a b"}, {"until", "now"}});
  EXPECT_EQ(sent.line(), "GET /api/v1/integrations/linear/activity?until=now&database_id=a%20b");
  // The reply is not an array, so it counts as 0 here; the collecting form over all providers
  // below counts an object as one item.
  EXPECT_EQ(text_of(sent.outcome), "Found 0 activity items.");

  // One provider's failure is the call's, unchanged.
  sent = send({{"provider", "jira"}, {"action", "activity"}});
  ASSERT_FALSE(sent.outcome);
  const auto* http = sent.outcome.error().get<types::ClientError::Http>();
  // get returns null when the error is of another kind, so this must hold before the status is
  // read.
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->status, 404);
}

TEST_F(IntegrationActionsTest, ActivityOfAllProvidersCollectsFailures) {
  // Six kinds of reply in one call: slack adds 2 items, github fails, notion's null adds none and
  // is no error, linear's object adds 1, jira's empty array adds 0 and figma adds 1. That makes 4
  // items and 1 error.
  routes->answer("GET", "/integrations/slack/activity", json::array({1, 2}));
  routes->fail("GET", "/integrations/github/activity", 404, "NOT_CONNECTED", "GitHub is not connected");
  routes->answer("GET", "/integrations/notion/activity", nullptr);
  routes->answer("GET", "/integrations/linear/activity", json{{"n", 1}});
  routes->answer("GET", "/integrations/jira/activity", json::array());
  routes->answer("GET", "/integrations/figma/activity", json::array({3}));
  const auto sent = send({{"provider", "All"}, {"action", "activity"}, {"limit", 2}});
  ASSERT_TRUE(sent.outcome) << text_of(sent.outcome);
  // All six requests go out although the second one fails, so a failure does not cut the round
  // short.
  ASSERT_EQ(sent.requests.size(), 6u);
  // This order is part of the contract: it fixes both the order of requests and the order of the
  // merged items.
  const char* order[] = {"slack", "github", "notion", "linear", "jira", "figma"};
  for (std::size_t i = 0; i < 6; ++i) {
    // The limit goes to each provider as given and is not applied to the merged list, which holds
    // 4 items with a limit of 2.
    EXPECT_EQ(sent.line(i), std::string("GET /api/v1/integrations/") + order[i] + "/activity?limit=2");
  }
  EXPECT_EQ(text_of(sent.outcome), "Found 4 activity item(s) across 6 providers (1 not connected/errored).");
  const json content = content_of(sent.outcome);
  // Arrays are flattened into one list and the object is appended whole, in provider order. The
  // failed provider leaves no gap.
  EXPECT_EQ(content["items"], json::parse(R"([1,2,{"n":1},3])"));
  // Must hold before the first entry is read below.
  ASSERT_EQ(content["errors"].size(), 1u);
  const std::string error = content["errors"][0];
  // The provider's name stands in front of the error, as the merged reply has no other place that
  // says who failed.
  EXPECT_TRUE(error.starts_with("github: ")) << error;
  EXPECT_NE(error.find("GitHub is not connected"), std::string::npos) << error;

  // Programs every provider anew, which also replaces github's failure from the first half.
  for (const char* p : order) routes->answer("GET", std::string("/integrations/") + p + "/activity", json::array());
  const auto empty = send({{"provider", "all"}, {"action", "activity"}});
  // With no failures the bracketed part of the sentence is gone, while the structured content
  // still has an empty "errors" array.
  EXPECT_EQ(text_of(empty.outcome), "Found 0 activity item(s) across 6 providers.");
  EXPECT_EQ(content_of(empty.outcome), json::parse(R"({"errors":[],"items":[]})"));
}

TEST_F(IntegrationActionsTest, TeamActivity) {
  routes->answer("GET", "/integrations/github/team_activity", json::array({1}));
  // Personal mode with a route ready to answer: the empty request list shows that the gate stopped
  // the call, not the service.
  auto sent = send({{"provider", "github"}, {"action", "team_activity"}});
  EXPECT_EQ(refusal_of(sent.outcome),
            "team_activity requires team mode with an active team membership. Switch with "
            "session(action=\"set_account_mode\", account_mode=\"team\").");
  EXPECT_TRUE(sent.requests.empty());

  set_team_mode(true);
  sent = send({{"provider", "github"}, {"action", "team_activity"}, {"until", "2024-06-01"}});
  ASSERT_TRUE(sent.outcome) << text_of(sent.outcome);
  // Without a workspace the workspace_id parameter is left out altogether, not sent empty.
  EXPECT_EQ(sent.line(), "GET /api/v1/integrations/github/team_activity?until=2024-06-01");
  // The wording does not change for a single item.
  EXPECT_EQ(text_of(sent.outcome), "Found 1 team activity items.");
}

TEST_F(IntegrationActionsTest, ServiceErrorsPassThroughUnchanged) {
  // The failure is programmed on PATCH at this path, the method and path that update_page uses.
  routes->fail("PATCH", "/integrations/notion/pages/p-1", 409, "CONFLICT", "read-only page");
  const auto sent = send({{"provider", "notion"}, {"action", "update_page"}, {"page_id", "p-1"}});
  ASSERT_FALSE(sent.outcome);
  const auto* http = sent.outcome.error().get<types::ClientError::Http>();
  ASSERT_NE(http, nullptr) << types::to_string(sent.outcome.error());
  // The service's message arrives as it was, with no prefix, unlike the collected errors of an
  // activity call over all providers.
  EXPECT_EQ(http->message, "read-only page");
}

}  // namespace
}  // namespace qx::tools::testing
