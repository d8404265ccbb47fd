// Skill listing, matching and updating, and the linked-repository search:
// bodies and paths as sent.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-client/calls/skills.hpp"
#include "mcp-client/calls/vcs_search.hpp"
#include "mcp-client/client_fixture.hpp"

namespace qx::testing {
namespace {

using nlohmann::json;

// Kept as text so that expected paths and bodies can be spliced from it. The fixture parses the
// same text, and its digits are all decimal, so letter case cannot upset a comparison.
constexpr std::string_view kSkillsWorkspace = "44444444-4444-4444-8444-444444444444";

class SkillsVcsCallsTest : public ClientFixture {
 protected:
  types::Uuid workspace = types::Uuid::parse(kSkillsWorkspace).value();
};

TEST_F(SkillsVcsCallsTest, MatchSkillsBody) {
  // Compared as parsed JSON, so member order does not matter here; the text comparison below is
  // the one that pins it.
  EXPECT_EQ(client::match_skills_body("how to deploy", workspace, 3).value.get(),
            json::parse(std::string(R"({"limit":3,"message":"how to deploy","workspace_id":")") +
                        std::string(kSkillsWorkspace) + R"("})"));
  // The two absent values are treated differently: no workspace drops the member, while no limit
  // is still sent as null.
  EXPECT_EQ(client::match_skills_body("x", std::nullopt, std::nullopt).text,
            R"({"limit":null,"message":"x"})");

  fake.route("POST", "/api/v1/skills/match", replies::json(R"([{"name":"deploy","score":0.9}])"));
  auto c = make_client();
  auto reply = client::match_skills(c, "how to deploy", workspace, 3);
  ASSERT_TRUE(reply.ok()) << types::to_string(reply.error());
  EXPECT_TRUE(reply->get().is_array());
  ASSERT_EQ(fake.request_count(), 1u);
  EXPECT_EQ(json::parse(fake.requests()[0].body)["limit"], 3);
}

TEST_F(SkillsVcsCallsTest, VcsSearchEncodesTheQueryAsOneValue) {
  // The ampersand must become %26, or the service would read " logout" as a second parameter. The
  // page size of 10 is added although the caller passes none.
  EXPECT_EQ(client::vcs_search_path(workspace, "fix login & logout"),
            "/integrations/workspaces/" + std::string(kSkillsWorkspace) +
                "/vcs/search?q=fix%20login%20%26%20logout&per_page=10");

  fake.route("GET", "/api/v1/integrations/workspaces/:w/vcs/search", replies::json(R"({"data":[1,2]})"));
  auto c = make_client();
  auto reply = client::vcs_search(c, workspace, "a&b=c");
  ASSERT_TRUE(reply.ok()) << types::to_string(reply.error());
  ASSERT_EQ(fake.request_count(), 1u);
  // The recorded query is still encoded. In decoded form, "a&b=c" could not be told apart from a
  // parameter "a" followed by "b=c".
  EXPECT_EQ(fake.requests()[0].query, "q=a%26b%3Dc&per_page=10");
}


TEST_F(SkillsVcsCallsTest, ListSkillsParametersOrderClampAndFallback) {
  types::ClientConfig empty;
  client::SkillListQuery q;
  // With nothing set and nothing configured, not even a question mark is added.
  EXPECT_EQ(client::list_skills_path(q, empty), "/skills");

  const auto project = types::Uuid::parse("55555555-5555-4555-8555-555555555555").value();
  q.project_id = project;
  EXPECT_EQ(client::list_skills_path(q, empty), "/skills?project_id=" + project.to_string());

  // The configured workspace is the only default; the configured project is
  // never used.
  types::ClientConfig configured = config();
  configured.default_workspace_id = std::string(kSkillsWorkspace);
  configured.default_project_id = "66666666-6666-4666-8666-666666666666";
  q = {};
  q.status = "active";
  q.is_personal = false;
  q.limit = 20;
  // A false is_personal is sent because it is set; a test for truth instead of presence would lose
  // it. The limit travels under the name per_page.
  EXPECT_EQ(client::list_skills_path(q, configured),
            "/skills?workspace_id=" + std::string(kSkillsWorkspace) + "&status=active&is_personal=false&per_page=20");

  // Limits are clamped to 1 through 100, so -5 goes out as 1 and 1000 as 100, while both bounds
  // pass unchanged.
  const std::pair<std::int64_t, std::string_view> limits[] = {{0, "1"}, {-5, "1"}, {1, "1"}, {100, "100"}, {1000, "100"}};
  for (auto [limit, sent] : limits) {
    q = {};
    q.limit = limit;
    EXPECT_EQ(client::list_skills_path(q, empty), "/skills?per_page=" + std::string(sent)) << limit;
  }

  // Only the query is trimmed and dropped when blank; the other texts go out
  // as given, empty ones too.
  q = {};
  // Outer blanks go and inner ones stay: "  deploy checks " becomes "deploy%20checks". The slash
  // in the category is encoded as %2F.
  q.query = "  deploy checks ";
  q.scope = "";
  q.category = "ci/cd";
  EXPECT_EQ(client::list_skills_path(q, empty), "/skills?scope=&category=ci%2Fcd&query=deploy%20checks");
  q.query = " \t ";
  EXPECT_EQ(client::list_skills_path(q, empty), "/skills?scope=&category=ci%2Fcd");

  fake.route("GET", "/api/v1/skills", replies::json(R"({"items":[{"id":"s1"}]})"));
  auto c = make_client(configured);
  q = {};
  q.workspace_id = workspace;
  // This project differs from the configured one, so the recorded query shows that the caller's
  // own value is sent.
  q.project_id = project;
  auto reply = client::list_skills(c, q);
  ASSERT_TRUE(reply.ok()) << types::to_string(reply.error());
  EXPECT_EQ(reply->get()["items"][0]["id"], "s1");
  ASSERT_EQ(fake.request_count(), 1u);
  EXPECT_EQ(fake.requests()[0].method, "GET");
  EXPECT_EQ(fake.requests()[0].query,
            "workspace_id=" + std::string(kSkillsWorkspace) + "&project_id=" + project.to_string());
}

TEST_F(SkillsVcsCallsTest, UpdateSkillSendsOnlyTheSetMembersInRecordOrder) {
  fake.route("PATCH", "/api/v1/skills/:id", replies::json(R"({"id":"s","version":4})"));
  auto c = make_client();
  const auto skill = types::Uuid::parse("77777777-7777-4777-8777-777777777777").value();

  // An update with no members set is still sent, with "{}" as its body, and is not refused
  // locally.
  auto reply = client::update_skill(c, skill, {});
  ASSERT_TRUE(reply.ok()) << types::to_string(reply.error());
  EXPECT_EQ(reply->get()["version"], 4);

  client::SkillUpdateRequest only_status;
  only_status.status = "archived";
  ASSERT_TRUE(client::update_skill(c, skill, only_status).ok());

  client::SkillUpdateRequest several;
  // Assigned out of order on purpose: the expected body starts with title and ends with
  // change_summary, so neither the order of assignment nor the alphabet decides the order sent.
  several.change_summary = "Superseded by x";
  several.title = "T";
  several.is_personal = false;
  several.priority = -2;
  several.actions = types::JsonValue(json::parse(R"([{"run":"make"}])"));
  ASSERT_TRUE(client::update_skill(c, skill, several).ok());

  // Read once after the three calls, so index 0 is the empty update, 1 the status change and 2 the
  // mixed one.
  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].method, "PATCH");
  EXPECT_EQ(sent[0].path, "/api/v1/skills/" + skill.to_string());
  EXPECT_EQ(sent[0].body, "{}");
  EXPECT_EQ(sent[1].body, R"({"status":"archived"})");
  // Compared as text, because equality of parsed objects would ignore member order.
  EXPECT_EQ(sent[2].body,
            R"({"title":"T","actions":[{"run":"make"}],"is_personal":false,"priority":-2,"change_summary":"Superseded by x"})");
}

}  // namespace
}  // namespace qx::testing
