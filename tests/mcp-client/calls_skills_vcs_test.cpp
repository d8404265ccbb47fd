// Skill matching and the linked-repository search: bodies and paths as sent.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "client_fixture.hpp"
#include "mcp-client/calls/skills.hpp"
#include "mcp-client/calls/vcs_search.hpp"

namespace qx::testing {
namespace {

using nlohmann::json;

constexpr std::string_view kSkillsWorkspace = "44444444-4444-4444-8444-444444444444";

class SkillsVcsCallsTest : public ClientFixture {
 protected:
  types::Uuid workspace = types::Uuid::parse(kSkillsWorkspace).value();
};

TEST_F(SkillsVcsCallsTest, MatchSkillsBody) {
  EXPECT_EQ(client::match_skills_body("how to deploy", workspace, 3),
            json::parse(std::string(R"({"limit":3,"message":"how to deploy","workspace_id":")") +
                        std::string(kSkillsWorkspace) + R"("})"));
  // The two optional arguments differ when unset: limit is sent as null, while workspace_id is
  // left out altogether.
  EXPECT_EQ(client::match_skills_body("x", std::nullopt, std::nullopt), json::parse(R"({"limit":null,"message":"x"})"));

  // The reply is a bare array rather than an object, and match_skills must hand it on in that
  // shape.
  fake.route("POST", "/api/v1/skills/match", replies::json(R"([{"name":"deploy","score":0.9}])"));
  auto c = make_client();
  auto reply = client::match_skills(c, "how to deploy", workspace, 3);
  ASSERT_TRUE(reply.ok()) << types::to_string(reply.error());
  EXPECT_TRUE(reply->get().is_array());
  ASSERT_EQ(fake.request_count(), 1u);
  // The request is parsed again to show that the limit travels through the call as a number, not
  // just through match_skills_body.
  EXPECT_EQ(json::parse(fake.requests()[0].body)["limit"], 3);
}

TEST_F(SkillsVcsCallsTest, VcsSearchEncodesTheQueryAsOneValue) {
  // The ampersand in the search text must become %26, or it would end q and start another
  // parameter. Spaces become %20, not a plus sign. The path has no /api/v1 prefix; the route below
  // shows that the request itself does.
  EXPECT_EQ(client::vcs_search_path(workspace, "fix login & logout"),
            "/integrations/workspaces/" + std::string(kSkillsWorkspace) +
                "/vcs/search?q=fix%20login%20%26%20logout&per_page=10");

  // The :w segment stands for whichever workspace id is in the path.
  fake.route("GET", "/api/v1/integrations/workspaces/:w/vcs/search", replies::json(R"({"data":[1,2]})"));
  auto c = make_client();
  auto reply = client::vcs_search(c, workspace, "a&b=c");
  ASSERT_TRUE(reply.ok()) << types::to_string(reply.error());
  ASSERT_EQ(fake.request_count(), 1u);
  // An equals sign is encoded too, so a&b=c arrives as the single value a%26b%3Dc, followed by the
  // fixed page size of 10.
  EXPECT_EQ(fake.requests()[0].query, "q=a%26b%3Dc&per_page=10");
}

}  // namespace
}  // namespace qx::testing
