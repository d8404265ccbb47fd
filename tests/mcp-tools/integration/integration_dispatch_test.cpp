// The frame every action runs in: normalising the provider and the action,
// the order of the checks, the provider and team gates, texts that must not
// change the target, and the workspace each request settles (never the
// stored default in the HTTP role).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "integration_fixture.hpp"
#include "mcp-tools/domains/integration/checks.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;

// Sends calls that should be stopped, or whose target depends on how their texts and workspace are
// read, and checks the refusal or the request line. Refusals are checked together with an empty
// request list, so a check that ran after the traffic would fail. The default workspace, team mode
// and gateway mode are switched on the fixture within a test and affect the sends that follow. The
// last test stands apart: it calls connected_provider_names directly on parsed JSON, without
// fixture or requests.
class IntegrationDispatchTest : public IntegrationFixture {};

// Part of the refusal text, so an action that is added, renamed or moved in the reply's list has
// to change here as well.
constexpr const char* kIntegAllActions =
    "status, search, stats, activity, contributors, knowledge, summary, channels, discussions, "
    "sync_users, repos, issues, create_page, create_database, list_databases, search_pages, "
    "get_page, query_database, update_page, team_activity, team_search, files, connected";

// Runs in personal mode with no default workspace; setting either would change which message the
// team_search, status and connected rows get.
TEST_F(IntegrationDispatchTest, RefusalsComeInTheirOrderAndSendNothing) {
  // Many rows break two rules at once, and the message shows which check runs first. "nope" with a
  // bad id reports the id, so the workspace is parsed before the action is looked up. Slack with
  // get_page reports the provider, although page_id is missing too. Nothing is trimmed: " stats"
  // is unknown and gives two blanks after the colon, and " notion" is not Notion. "Delete_Page" is
  // quoted in lower case, so lower-casing comes before the lookup.
  const struct {
    json arguments;
    std::string message;
  } cases[] = {
      {{{"provider", "github"}, {"action", " stats"}},
       std::string("Unknown action:  stats. Available actions: ") + kIntegAllActions},
      {{{"provider", "notion"}, {"action", "Delete_Page"}},
       std::string("Unknown action: delete_page. Available actions: ") + kIntegAllActions},
      {{{"provider", "github"}, {"action", "nope"}, {"workspace_id", "not-a-uuid"}}, "Invalid workspace_id"},
      {{{"provider", "notion"}, {"action", "channels"}}, "channels action is only for Slack"},
      {{{"provider", "slack"}, {"action", "get_page"}}, "get_page action is only for Notion"},
      {{{"provider", "notion"}, {"action", "get_page"}}, "page_id is required for get_page"},
      {{{"provider", "figma"}, {"action", "issues"}}, "issues action is only for GitHub, Linear, or Jira"},
      {{{"provider", "slack"}, {"action", "create_page"}}, "create_page action is only for Notion"},
      {{{"provider", " notion"}, {"action", "list_databases"}}, "list_databases action is only for Notion"},
      {{{"provider", "notion"}, {"action", "create_page"}}, "title is required for create_page"},
      {{{"provider", "notion"}, {"action", "create_database"}}, "title is required for create_database"},
      {{{"provider", "notion"}, {"action", "update_page"}}, "page_id is required for update_page"},
      {{{"provider", "notion"}, {"action", "query_database"}}, "database_id is required for query_database"},
      {{{"provider", "github"}, {"action", "repos"}, {"workspace_id", kIntegWs}, {"limit", "5"}},
       "invalid type: string \"5\", expected i64"},
      // Personal mode: the team gate speaks before the missing query.
      {{{"provider", "github"}, {"action", "team_search"}},
       "team_search requires team mode. Cross-provider search aggregates results from all connected "
       "integrations (Linear + Jira + GitHub + Slack + Notion + Figma)."},
      {{{"provider", "all"}, {"action", "status"}}, "workspace_id is required for integration status"},
      {{{"provider", "jira"}, {"action", "connected"}}, "workspace_id is required for integration status"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    const auto sent = send(c.arguments);
    EXPECT_EQ(refusal_of(sent.outcome), c.message);
    EXPECT_TRUE(sent.requests.empty());
  }
}

TEST_F(IntegrationDispatchTest, ProviderAndActionAreLowerCasedOnly) {
  // Linear and Jira issues are refused without a workspace, which would hide what the second loop
  // is checking.
  set_default_workspace(kIntegDefaultWs);
  // Channels are limited to Slack, so success here means the gate compared the lower-cased name.
  for (const char* provider : {"Slack", "SLACK"}) {
    const auto sent = send({{"provider", provider}, {"action", "Channels"}});
    ASSERT_TRUE(sent.outcome) << text_of(sent.outcome);
  }
  for (const char* provider : {"GitHub", "LINEAR", "jira"}) {
    const auto sent = send({{"provider", provider}, {"action", "ISSUES"}});
    ASSERT_TRUE(sent.outcome) << provider << ": " << text_of(sent.outcome);
  }
  // Full Unicode lower-casing, not only ASCII.
  const auto sent = send({{"provider", "ÄRGER"}, {"action", "Stats"}});
  // "Ä" becomes "ä", whose UTF-8 bytes are C3 A4. Lower-casing ASCII letters alone would have left
  // %C3%84 in the path.
  EXPECT_EQ(sent.line(), std::string("GET /api/v1/integrations/workspaces/") + kIntegDefaultWs +
                             "/%C3%A4rger/stats");
}

// Encoding keeps a slash or question mark inside its segment, but it cannot help with "." and
// "..", which URL handling treats as steps in the path. Those two and the empty text are therefore
// refused.
TEST_F(IntegrationDispatchTest, HostileTextsStayInOneSegmentOrAreRefused) {
  set_default_workspace(kIntegDefaultWs);
  const std::string ws = std::string("/api/v1/integrations/workspaces/") + kIntegDefaultWs;
  // The comparison with "." and ".." ignores surrounding white space, so " . " and a dot between
  // tab and newline are refused. What is sent is not trimmed: " d 1 " becomes %20d%201%20. Three
  // dots are an ordinary name and pass. "../../admin" is sent as ..%2F..%2Fadmin, a single
  // segment. Status, search and activity refuse such a provider too.
  const struct {
    json arguments;
    std::string line;  // empty: refused with `refusal`
    std::string refusal;
  } cases[] = {
      {{{"provider", "a b&c/d?e"}, {"action", "stats"}}, "GET " + ws + "/a%20b%26c%2Fd%3Fe/stats", ""},
      {{{"provider", "..."}, {"action", "knowledge"}}, "GET " + ws + "/.../knowledge", ""},
      {{{"provider", ".."}, {"action", "stats"}}, "", "Invalid provider"},
      {{{"provider", " . "}, {"action", "summary"}}, "", "Invalid provider"},
      {{{"provider", ""}, {"action", "contributors"}}, "", "Invalid provider"},
      {{{"provider", ".."}, {"action", "status"}}, "", "Invalid provider"},
      {{{"provider", ".."}, {"action", "search"}, {"query", "q"}}, "", "Invalid provider"},
      {{{"provider", "."}, {"action", "activity"}}, "", "Invalid provider"},
      {{{"provider", "notion"}, {"action", "get_page"}, {"page_id", ".."}}, "", "Invalid page_id"},
      {{{"provider", "notion"}, {"action", "update_page"}, {"page_id", "\t.\n"}}, "", "Invalid page_id"},
      {{{"provider", "notion"}, {"action", "get_page"}, {"page_id", ""}}, "", "Invalid page_id"},
      {{{"provider", "notion"}, {"action", "query_database"}, {"database_id", "."}}, "", "Invalid database_id"},
      {{{"provider", "notion"}, {"action", "get_page"}, {"page_id", "../../admin"}},
       std::string("GET /api/v1/integrations/notion/pages/..%2F..%2Fadmin?workspace_id=") + kIntegDefaultWs, ""},
      {{{"provider", "notion"}, {"action", "query_database"}, {"database_id", " d 1 "}},
       "POST /api/v1/integrations/notion/databases/%20d%201%20/query", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    const auto sent = send(c.arguments);
    if (c.line.empty()) {
      EXPECT_EQ(refusal_of(sent.outcome), c.refusal);
      EXPECT_TRUE(sent.requests.empty());
    } else {
      ASSERT_EQ(sent.requests.size(), 1u) << text_of(sent.outcome);
      EXPECT_EQ(sent.line(), c.line);
    }
  }
  // The team form puts the provider in its path too.
  set_team_mode(true);
  const auto team = send({{"provider", ".."}, {"action", "team_activity"}});
  EXPECT_EQ(refusal_of(team.outcome), "Invalid provider");
  EXPECT_TRUE(team.requests.empty());
}

TEST_F(IntegrationDispatchTest, WorkspaceIsTheAgentsElseTheDefaultNeverTheStoredOneOverHttp) {
  set_default_workspace(kIntegDefaultWs);
  const json channels = {{"provider", "slack"}, {"action", "channels"}};
  // The baseline: outside gateway mode the stored default goes into the path.
  EXPECT_EQ(send(channels).line(),
            std::string("GET /api/v1/integrations/workspaces/") + kIntegDefaultWs + "/slack/channels");

  // The default stays stored from here on, so the paths without an id and the null bodies below
  // show that it is passed over, not that it is missing.
  set_gateway_mode(true);
  EXPECT_EQ(send(channels).line(), "GET /api/v1/integrations/slack/channels");
  auto sent = send({{"provider", "notion"}, {"action", "create_page"}, {"title", "T"}});
  EXPECT_TRUE(sent.body()["workspace_id"].is_null());
  sent = send({{"provider", "slack"}, {"action", "search"}, {"query", "q"}});
  EXPECT_TRUE(sent.body()["workspace_id"].is_null());
  sent = send({{"provider", "github"}, {"action", "activity"}});
  EXPECT_EQ(sent.line(), "GET /api/v1/integrations/github/activity");
  sent = send({{"provider", "all"}, {"action", "status"}});
  // Status has no form without a workspace, so passing over the default turns into a refusal,
  // where the calls above went out without an id.
  EXPECT_EQ(refusal_of(sent.outcome), "workspace_id is required for integration status");
  EXPECT_TRUE(sent.requests.empty());
  // The agent's own workspace still counts.
  sent = send({{"provider", "slack"}, {"action", "channels"}, {"workspace_id", kIntegWs}});
  EXPECT_EQ(sent.line(), std::string("GET /api/v1/integrations/workspaces/") + kIntegWs + "/slack/channels");
}

TEST(IntegrationChecks, ConnectedProviderNames) {
  // "connected" and "syncing" count, "disconnected" does not, and case matters, so "Connected" is
  // left out. An entry with no provider, one with a number as provider and a bare string are
  // skipped without failing the whole list.
  const json list = json::parse(R"([
      {"provider": "slack", "status": "connected"},
      {"provider": "notion", "status": "disconnected"},
      {"provider": "linear", "status": "syncing"},
      {"status": "connected"},
      {"provider": "jira", "status": "Connected"},
      {"provider": 7, "status": "connected"},
      "github",
      {"provider": "slack", "status": "connected"}])");
  // Takes a pointer to the array so that a missing list can be passed as null. The names are
  // string views, which own no text, so the parsed list is held in a variable that outlives them.
  const auto names = connected_provider_names(&list.get_ref<const json::array_t&>());
  ASSERT_TRUE(names);
  // Order is kept and repeats are not merged: slack is listed twice because two entries name it.
  EXPECT_EQ(*names, (std::vector<std::string_view>{"slack", "linear", "slack"}));
  const json empty = json::array();
  // An empty list gives a value holding no names, while a null pointer below gives no value at
  // all; callers can tell "none connected" from "no list".
  EXPECT_EQ(connected_provider_names(&empty.get_ref<const json::array_t&>()),
            std::optional(std::vector<std::string_view>{}));
  EXPECT_FALSE(connected_provider_names(nullptr));
}

}  // namespace
}  // namespace qx::tools::testing
