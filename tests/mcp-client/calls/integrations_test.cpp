// Integration activity and search against the fake, and the Notion bodies.
#include "mcp-client/calls/integrations.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake-service/integration_routes.hpp"
#include "mcp-client/calls/media_names.hpp"
#include "mcp-client/client_fixture.hpp"

namespace qx::testing::calls_integrations {
namespace {

using client::IntegrationActivityQuery;
using nlohmann::json;
using types::Uuid;

constexpr std::string_view kInWs = "17e9a000-0000-4000-8000-000000000001";
constexpr std::string_view kInDefaultWs = "17e9a000-0000-4000-8000-000000000002";

// The workspace is chosen in a fixed order: the query's own id, then the configured default unless
// gateway_mode is set, then none. Only with a workspace does the path take the "workspaces" form.
TEST(IntegrationActivityPath, WorkspaceFormAndQuery) {
  types::ClientConfig none;
  types::ClientConfig with_default;
  with_default.default_workspace_id = std::string(kInDefaultWs);

  IntegrationActivityQuery q{.provider = "github"};
  EXPECT_EQ(client::integration_activity_path(q, none), "/integrations/github/activity");
  EXPECT_EQ(client::integration_activity_path(q, with_default),
            "/integrations/workspaces/" + std::string(kInDefaultWs) + "/github/activity");
  // In the HTTP role the stored default is the stdio binding's, never the caller's.
  types::ClientConfig gateway = with_default;
  gateway.gateway_mode = true;
  EXPECT_EQ(client::integration_activity_path(q, gateway), "/integrations/github/activity");
  q.workspace_id = Uuid::parse(kInWs).value();
  EXPECT_EQ(client::integration_activity_path(q, gateway),
            "/integrations/workspaces/" + std::string(kInWs) + "/github/activity");
  EXPECT_EQ(client::integration_activity_path(q, with_default),
            "/integrations/workspaces/" + std::string(kInWs) + "/github/activity");

  IntegrationActivityQuery timed{.provider = "slack", .limit = 20,
                                 .since = "2026-01-01T10:00:00+02:00"};
  // The colons and the plus sign of the offset must be escaped. Many servers read a bare plus in a
  // query as a space, which would spoil the time.
  EXPECT_EQ(client::integration_activity_path(timed, none),
            "/integrations/slack/activity?limit=20&since=2026-01-01T10%3A00%3A00%2B02%3A00");
  // An empty string is a value that was given, so it is sent as "until="; only unset members are
  // left out. The space in the id becomes %20.
  IntegrationActivityQuery db{.provider = "notion", .until = "", .database_id = "db 1"};
  EXPECT_EQ(client::integration_activity_path(db, none),
            "/integrations/notion/activity?until=&database_id=db%201");
  // The provider word cannot leave its segment.
  IntegrationActivityQuery odd{.provider = "../admin?x"};
  // The slash and the question mark are escaped while the dots stay, so the whole word remains one
  // path segment and cannot start a query.
  EXPECT_EQ(client::integration_activity_path(odd, none),
            "/integrations/..%2Fadmin%3Fx/activity");
  EXPECT_EQ(client::integration_activity_path({.provider = "all"}, none),
            "/integrations/all/activity");
}

// Installs the integration routes on the fake with github as the one connected provider. The error
// test depends on linear staying unconnected.
class IntegrationCallsTest : public ClientFixture {
 protected:
  void SetUp() override {
    routes = IntegrationRoutes::install(fake);
    routes->connect("github");
  }
  std::shared_ptr<IntegrationRoutes> routes;
};

TEST_F(IntegrationCallsTest, ActivityAndSearchReachTheConnectedProvider) {
  auto c = make_client();
  auto activity = client::list_integration_activity(
      c, {.provider = "github", .workspace_id = Uuid::parse(kInWs).value()});
  ASSERT_TRUE(activity.ok()) << types::to_string(activity.error());
  EXPECT_EQ(activity->get()["workspace_id"], kInWs);
  // The recorded target has the /api/v1 prefix, which the client adds; integration_activity_path
  // returns the path without it.
  EXPECT_EQ(fake.requests().back().target,
            "/api/v1/integrations/workspaces/" + std::string(kInWs) + "/github/activity");

  // Unlike the activity listing, a search names its workspace in the body and not in the path.
  // Unset values go out as null, and the keys are in alphabetical order, which lets the test
  // compare the body as plain text.
  auto found = client::search_integration(c, "github", "flaky test", std::nullopt, std::nullopt);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(fake.requests().back().target, "/api/v1/integrations/github/search");
  EXPECT_EQ(fake.requests().back().body, R"({"limit":null,"query":"flaky test","workspace_id":null})");

  auto limited = client::search_integration(c, "github", "q", 3, Uuid::parse(kInWs).value());
  ASSERT_TRUE(limited.ok());
  EXPECT_EQ(fake.requests().back().body,
            R"({"limit":3,"query":"q","workspace_id":")" + std::string(kInWs) + R"("})");
}

TEST_F(IntegrationCallsTest, UnconnectedProviderErrorPassesThrough) {
  auto c = make_client();
  auto missing = client::list_integration_activity(c, {.provider = "linear"});
  ASSERT_FALSE(missing.ok());
  // The service's status and message must come through as an Http error, so that the caller can
  // read that the provider is not connected.
  const auto* http = missing.error().get<types::ClientError::Http>();
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->status, 404);
  EXPECT_EQ(http->message, "Integration not connected: linear");

  // The call fails, but what matters is the recorded path: the slash reached the service as %2F
  // and did not add a segment.
  auto slashed = client::search_integration(c, "git/hub", "q", std::nullopt, std::nullopt);
  ASSERT_FALSE(slashed.ok());
  EXPECT_EQ(fake.requests().back().path, "/api/v1/integrations/git%2Fhub/search");
}

TEST(NotionBodies, EveryMemberPresentUnsetOnesNull) {
  types::ClientConfig config;
  EXPECT_EQ(client::notion_page_create_body({.title = "T"}, config).text,
            R"({"content":null,"parent_database_id":null,"parent_page_id":null,"title":"T",)"
            R"("workspace_id":null})");
  // From here on the config has a default workspace, which fills workspace_id even though the
  // input leaves it unset. The calls that pass {} as config show null again.
  config.default_workspace_id = std::string(kInDefaultWs);
  EXPECT_EQ(client::notion_page_update_body({}, config).text,
            R"({"content":null,"properties":null,"title":null,"workspace_id":")" +
                std::string(kInDefaultWs) + R"("})");
  EXPECT_EQ(client::notion_page_update_body({.properties = json{{"a", 1}}}, config)
                .value.get()["properties"],
            json::parse(R"({"a":1})"));
  // False is a given value and stays false, while unset members become null. The tags stay one
  // string; "a,b" is not split into a list.
  EXPECT_EQ(client::notion_search_body({.tags = "a,b", .has_due_date = false}, {}).text,
            R"({"database_id":null,"event_type":null,"has_due_date":false,"limit":null,)"
            R"("priority":null,"query":null,"status":null,"tags":"a,b","workspace_id":null})");
  // The sorts keep the order they were given in, since the first one ranks above the second; only
  // the keys inside each object are alphabetical.
  EXPECT_EQ(client::notion_database_query_body(
                {.sorts = std::vector<client::NotionSortInput>{{"Due", "ascending"},
                                                               {"Name", "descending"}},
                 .limit = 5},
                {})
                .text,
            R"({"filter":null,"limit":5,"sorts":[{"direction":"ascending","property":"Due"},)"
            R"({"direction":"descending","property":"Name"}],"workspace_id":null})");
  // Without sorts the member is null and not an empty array.
  EXPECT_EQ(client::notion_database_query_body({}, {}).value.get()["sorts"], nullptr);
  EXPECT_EQ(client::notion_database_create_body({.title = "DB", .parent_page_id = "p"}, {}).text,
            R"({"description":null,"parent_page_id":"p","title":"DB","workspace_id":null})");
}

TEST(MediaFileName, SegmentOrKindExtension) {
  // The name is the last path segment if it has an extension, after the query and fragment are cut
  // and spaces and trailing slashes dropped: "/a/ clip.mov //" gives "clip.mov". Otherwise the
  // kind picks the extension of "external-media". The kind ignores case, as "DOCUMENT" shows, but
  // is not trimmed, so " video" is unknown and falls to "bin", as does a missing kind.
  const struct {
    std::string_view url;
    std::optional<std::string> kind;
    std::string_view name;
  } cases[] = {
      {"https://x.test/a/report.final.PDF?x=1", std::nullopt, "report.final.PDF"},
      {"https://x.test/a/b/", "Video", "external-media.mp4"},
      {"https://x.test/a/b/", std::nullopt, "external-media.bin"},
      {"https://x.test/a/b#frag.png", "photos", "external-media.png"},
      {"https://x.test/a/ clip.mov //", std::nullopt, "clip.mov"},
      {"/a/b", "DOCUMENT", "external-media.pdf"},
      {"/a/b", "text", "external-media.txt"},
      {"/a/b", "audio", "external-media.mp3"},
      {"/a/b", " video", "external-media.bin"},
      {"", "image", "external-media.png"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client::media_file_name(c.url, c.kind), c.name) << c.url;
  }
}

}  // namespace
}  // namespace qx::testing::calls_integrations
