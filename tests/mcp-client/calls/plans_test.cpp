// Plan calls against the fake: the listing's parameter order, trimming and
// encoding, the configured defaults of each listing, the refusal without a
// workspace, the plan fetch with and without tasks, and the create and
// update bodies.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "mcp-client/calls/plans.hpp"
#include "mcp-client/client_fixture.hpp"

namespace qx::testing {
namespace {

using nlohmann::json;
using types::Uuid;

// Drives the plan calls with a client bound to the fake service and compares the recorded requests
// with exact targets and bodies. The fixture tests go through the whole client, so their targets
// carry the /api/v1 prefix; the last test calls the path builder directly on a config and sees the
// bare /plans path. Given and configured ids are different values, so a target shows which source
// won. The fake keeps its requests until they are cleared, which matters wherever they are counted
// or indexed.
constexpr std::string_view kPlanWs = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kPlanProj = "22222222-2222-4222-8222-222222222222";
constexpr std::string_view kPlanDefaultWs = "33333333-3333-4333-8333-333333333333";
constexpr std::string_view kPlanDefaultProj = "44444444-4444-4444-8444-444444444444";
// Upper-case on purpose: the paths are expected in lower case, which shows that the id is printed
// from the parsed Uuid and not copied from this text. The ids above hold digits alone and can be
// spliced into expected strings as they stand.
constexpr std::string_view kPlanId = "AAAAAAAA-5555-4555-8555-555555555555";

Uuid plan_uuid(std::string_view text) { return Uuid::parse(text).value(); }

class PlanCallsTest : public ClientFixture {
 protected:
  // Sets the defaults independently, so a test can configure a project without a workspace.
  client::McpClient client_with_defaults(bool workspace, bool project) {
    auto c = config();
    if (workspace) c.default_workspace_id = std::string(kPlanDefaultWs);
    if (project) c.default_project_id = std::string(kPlanDefaultProj);
    return make_client(c);
  }
  // A wrong count is a non-fatal failure and the first target is still returned; the empty string
  // covers the case where nothing was recorded and front() would be invalid.
  std::string only_target() {
    auto seen = fake.requests();
    EXPECT_EQ(seen.size(), 1u);
    return seen.empty() ? std::string() : seen.front().target;
  }
};

TEST_F(PlanCallsTest, ListingPathsAndDefaults) {
  // The route names the path alone, so it answers both listings whatever query string follows.
  fake.route("GET", "/api/v1/plans", replies::json("[]"));
  const std::string ws(kPlanWs), proj(kPlanProj), dws(kPlanDefaultWs), dproj(kPlanDefaultProj);
  struct Case {
    const char* name;
    bool whole_workspace;
    client::PlanListQuery query;
    std::string target;
  };
  // Trimming touches the ends only: "  fix  login " keeps its two inner spaces and becomes
  // fix%20%20login. A blank status counts as not given, and a limit goes out only when positive,
  // so 0 and -3 vanish while 15 and 2 stay.
  const Case cases[] = {
      {"query trimmed and encoded, blank status left out, limit 0 left out", false,
       {plan_uuid(kPlanWs), plan_uuid(kPlanProj), "  fix  login ", "   ", 0},
       "/api/v1/plans?workspace_id=" + ws + "&project_id=" + proj + "&query=fix%20%20login"},
      {"negative limit left out, status and limit in order", false,
       {plan_uuid(kPlanWs), std::nullopt, std::nullopt, " active ", -3},
       "/api/v1/plans?workspace_id=" + ws + "&project_id=" + dproj + "&status=active"},
      {"nothing given: the configured workspace and project", false,
       {std::nullopt, std::nullopt, std::nullopt, std::nullopt, 15},
       "/api/v1/plans?workspace_id=" + dws + "&project_id=" + dproj + "&limit=15"},
      {"the whole workspace never sends a project", true,
       {plan_uuid(kPlanWs), plan_uuid(kPlanProj), "a/b&c", std::nullopt, 2},
       "/api/v1/plans?workspace_id=" + ws + "&query=a%2Fb%26c&limit=2"},
  };
  // Both defaults are set for every row. The whole-workspace row therefore shows that neither the
  // given project nor the configured one slips into its target.
  const auto client = client_with_defaults(true, true);
  for (const Case& c : cases) {
    // Without this, only_target() would count the requests of earlier rows as well.
    fake.clear_requests();
    const auto reply = c.whole_workspace ? client::list_workspace_plans_request(client, c.query)
                                         : client::list_plans_request(client, c.query);
    ASSERT_TRUE(reply.ok()) << c.name;
    EXPECT_EQ(only_target(), c.target) << c.name;
  }
}

TEST_F(PlanCallsTest, ListingWithoutAnyWorkspaceSendsNothing) {
  // A configured project alone does not stand in for the workspace.
  const auto client = client_with_defaults(false, true);
  for (bool whole : {false, true}) {
    const auto reply = whole ? client::list_workspace_plans_request(client, {})
                             : client::list_plans_request(client, {});
    ASSERT_FALSE(reply.ok());
    // get() yields a pointer that is null when the error is of another kind, so it is checked
    // before the text is read.
    const auto* refusal = reply.error().get<types::ClientError::Validation>();
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal->text,
              "workspace_id is required to list plans. Run init(folder_path=\"...\") or pass "
              "workspace_id.");
  }
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(PlanCallsTest, FetchCreateAndUpdate) {
  // The fetch reply sits in a data envelope; finding "title" at the top level further down shows
  // that the call unwrapped it.
  fake.route("GET", "/api/v1/plans/:id", replies::data_wrapped(R"({"id":"p","title":"T"})"));
  fake.route("POST", "/api/v1/plans", replies::data_wrapped(R"({"id":"p"})", 201));
  fake.route("PATCH", "/api/v1/plans/:id", replies::json(R"({"id":"p","title":"New"})"));
  const auto client = client_with_defaults(true, true);
  const std::string lower = "aaaaaaaa-5555-4555-8555-555555555555";

  auto plain = client::get_plan_request(client, plan_uuid(kPlanId), false);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->get().at("title"), "T");
  ASSERT_TRUE(client::get_plan_request(client, plan_uuid(kPlanId), true).ok());

  client::CreatePlanRequest create;
  create.title = "Plan";
  // The innermost braces are a key and value pair, the next make an object and the outer ones the
  // array's element list, giving [{"id":"s1"}].
  create.steps = json::array({{{"id", "s1"}}});
  create.workspace_id = plan_uuid(kPlanWs);
  ASSERT_TRUE(client::client_create_plan(client, std::move(create)).ok());
  ASSERT_TRUE(client::client_update_plan(client, plan_uuid(kPlanId), client::PlanUpdate{}).ok());

  // Nothing is cleared in this test, so the indexes follow the order of the calls: plain fetch,
  // fetch with tasks, create, update.
  const auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].target, "/api/v1/plans/" + lower);
  EXPECT_EQ(seen[1].target, "/api/v1/plans/" + lower + "?include_tasks=true");
  EXPECT_EQ(seen[2].method, "POST");
  // Every member goes out; an absent project is the configured one.
  EXPECT_EQ(json::parse(seen[2].body),
            json::parse(R"({"title":"Plan","description":null,"goals":null,)"
                        R"("steps":[{"id":"s1"}],"tags":null,"linked_items":null,)"
                        R"("workspace_id":")" + std::string(kPlanWs) +
                        R"(","project_id":")" + std::string(kPlanDefaultProj) +
                        R"(","is_personal":false})"));
  EXPECT_EQ(seen[3].method, "PATCH");
  EXPECT_EQ(seen[3].target, "/api/v1/plans/" + lower);
  // Unlike create, which writes unset members as null, an update leaves them out, so an untouched
  // PlanUpdate is an empty object.
  EXPECT_EQ(seen[3].body, "{}");
}

// The project argument is both input and output. One variable runs through the first four calls,
// so their order matters: it has to stay empty until a call has both the flag and a configured
// project.
TEST(PlanListPath, WorkspaceRequiredProjectDefaultedAndWrittenBack) {
  types::ClientConfig config;
  const auto ws = Uuid::parse(kPlanWs).value();
  std::optional<Uuid> project;
  auto refused = client::plan_list_path(config, std::nullopt, project, std::nullopt, std::nullopt,
                                        std::nullopt, true);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(types::to_string(refused.error()),
            "Validation error: workspace_id is required to list plans. Run "
            "init(folder_path=\"...\") or pass workspace_id.");

  // The flag is on, but no project is configured yet, so there is nothing to fill in and the path
  // ends after the workspace.
  EXPECT_EQ(client::plan_list_path(config, ws, project, std::nullopt, std::nullopt, std::nullopt,
                                   true)
                .value(),
            "/plans?workspace_id=" + std::string(kPlanWs));

  // Set only now, because the refusal above depends on a config without a workspace.
  config.default_workspace_id = std::string(kPlanDefaultWs);
  config.default_project_id = std::string(kPlanDefaultProj);
  // Without the default flag the configured project stays out.
  EXPECT_EQ(client::plan_list_path(config, std::nullopt, project, " q x ", "  ", 0, false).value(),
            "/plans?workspace_id=" + std::string(kPlanDefaultWs) + "&query=q%20x");
  // With the flag off, the caller's variable is left alone too, not just the path.
  EXPECT_EQ(project, std::nullopt);
  EXPECT_EQ(client::plan_list_path(config, ws, project, std::nullopt, "active", -3, true).value(),
            "/plans?workspace_id=" + std::string(kPlanWs) + "&project_id=" +
                std::string(kPlanDefaultProj) + "&status=active");
  // The default used in the path is also handed back, so the caller learns which project the
  // listing was narrowed to.
  EXPECT_EQ(project, Uuid::parse(kPlanDefaultProj).value());
  // A given project is sent even with the flag off, which governs the default alone. The limit of
  // 1000 passes through uncapped.
  std::optional<Uuid> given = Uuid::parse(kPlanProj).value();
  EXPECT_EQ(client::plan_list_path(config, ws, given, std::nullopt, std::nullopt, 1000, false)
                .value(),
            "/plans?workspace_id=" + std::string(kPlanWs) + "&project_id=" +
                std::string(kPlanProj) + "&limit=1000");
}

}  // namespace
}  // namespace qx::testing
