// The list: the project's listing widened to the workspace, the matches of
// a search query merged in, and the whole reply kept in the warm cache for
// the caller, workspace, project and filters.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-client/request_context.hpp"
#include "mcp-tools/domains/skill/text.hpp"
#include "mcp-tools/domains/warm_cache/hot_list_key.hpp"
#include "mcp-tools/domains/warm_cache/warm_cache.hpp"
#include "mcp-tools/skill/skill_fixture.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "support/fake_layers.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;

// The same scope string wraps the calls and builds the expected key; if the two differed, the
// lookups could not match.
constexpr const char* kSkillListScope = "qxuc:v2:k:skill";

// Adds to the shared fixture what caching needs: a fake product layer the tests can inspect, a
// current runtime, and calls made under a caller's scope.
class SkillListTest : public SkillFixture {
 protected:
  // Both members are already built when this body runs. The layer has to be in product_layer
  // before the first call, since call() passes that pointer to each tool it makes.
  SkillListTest() {
    types::Runtime::set_current(&runtime);
    product_layer = layer;
  }
  // The layer is released while the runtime is still current, and the current pointer is cleared
  // before the runtime member is destroyed, so it does not outlive its object.
  ~SkillListTest() override {
    layer->release();
    types::Runtime::set_current(nullptr);
  }

  // The scope holds only while the callback runs, so the whole tool call is made inside it. The
  // callback moves the arguments out and can therefore use them once.
  ToolOutcome as_caller(json arguments) {
    return client::with_request_user_scope(kSkillListScope, [&] { return call(std::move(arguments)); });
  }

  // Builds the key as the fake layer records a lookup: the kind's name, a bar, then the hot-list
  // key. The workspace is fixed to kSkillWs, so it suits only tests bound to that one.
  static std::string key(const std::optional<types::Uuid>& project, std::string_view filter) {
    return std::string(warm_cache_kind_name(WarmCacheKind::SkillsHot)) + "|" +
           build_hot_list_cache_key(*types::Uuid::parse(kSkillWs), std::string(kSkillListScope),
                                    project, "skills", filter);
  }

  types::Runtime runtime{2};
  std::shared_ptr<qx::testing::FakeProductLayer> layer =
      std::make_shared<qx::testing::FakeProductLayer>();
};

// The session has no project, so the project comes from the arguments. The trailing space in the
// status is followed through on purpose: it is kept in the address as %20 and in the cache key.
TEST_F(SkillListTest, AMissListsWidensWritesBackAndTheNextCallIsAHit) {
  bind_session(kSkillWs, std::nullopt);
  skills->seed({{"id", kSkillA}, {"name", "deploy"}, {"project_id", kSkillPj}});
  skills->seed({{"id", kSkillB}, {"name", "lint"}, {"scope", "team"}});
  const json arguments = {{"action", "LIST"}, {"status", "active "}, {"project_id", kSkillPj}};
  const auto first = as_caller(arguments);
  ASSERT_TRUE(first) << skill_refusal_text(first);
  // Both skills: the project's and the workspace's, once each.
  EXPECT_EQ(skill_text(*first),
            std::string("Found 2 skill(s).\n- ? (deploy) [?|?] id=") + kSkillA + " | project=" +
                kSkillPj + "\n- ? (lint) [team|?] id=" + kSkillB + "\n" +
                std::string(SKILL_TEAM_SHARING_TIP));
  EXPECT_FALSE(first->structured_content);
  EXPECT_EQ(sent_lines(),
            (std::vector<std::string>{
                std::string("GET /api/v1/skills?workspace_id=") + kSkillWs + "&project_id=" +
                    kSkillPj + "&status=active%20",
                std::string("GET /api/v1/skills?workspace_id=") + kSkillWs + "&status=active%20"}));
  // Filters not given stay in the key as empty values, and a missing limit as 0.
  const std::string filter =
      "scope=;status=active ;category=;query=;personal=;limit=0;target=";
  const std::string cache_key = key(*types::Uuid::parse(kSkillPj), filter);
  EXPECT_EQ(layer->lookups(), std::vector<std::string>{cache_key});
  // The write happens in the background, so the test waits for it before looking at the store.
  ASSERT_TRUE(layer->wait_for_writes(1));
  // What was written back is the merged reply, both skills once.
  const auto stored = layer->stored(WarmCacheKind::SkillsHot, cache_key.substr(cache_key.find('|') + 1));
  ASSERT_TRUE(stored);
  ASSERT_EQ((*stored)["items"].size(), 2u);
  EXPECT_EQ((*stored)["items"][1]["id"], kSkillB);

  // From here a listing request would fail, so the second call can succeed only from the cache;
  // the request count staying at 2 confirms it.
  skills->fail_with("GET", "/skills", 500, "INTERNAL_ERROR");
  const auto second = as_caller(arguments);
  ASSERT_TRUE(second) << skill_refusal_text(second);
  EXPECT_EQ(skill_text(*second), skill_text(*first));
  EXPECT_EQ(sent().size(), 2u);
}

TEST_F(SkillListTest, AQueryAddsTheMatches) {
  bind_session(kSkillWs, std::nullopt);
  skills->seed({{"id", kSkillA}, {"name", "deploy"}});
  skills->set_matches({{"items", json::array({{{"id", kSkillA}, {"name", "deploy"}},
                                              {{"id", kSkillB}, {"name", "release"}}})}});
  struct Case {
    json limit;
    int sent_limit;
  };
  // A null limit becomes 10, and others are brought into 1 to 100: 0 and -3 give 1, 250 gives 100,
  // 7 stays. The first match repeats the listed skill and the second is new, so two are found,
  // except where the limit is 1.
  const std::vector<Case> cases = {{nullptr, 10}, {0, 1}, {-3, 1}, {250, 100}, {7, 7}};
  for (const Case& c : cases) {
    // Clearing each round keeps the match request at index 1, after the single listing of a
    // session without a project.
    fake.clear_requests();
    // Outside a caller's scope, so no listing is served from the cache.
    const auto listed = call({{"action", "list"}, {"query", " deploy "}, {"limit", c.limit}});
    ASSERT_TRUE(listed) << skill_refusal_text(listed);
    const auto requests = sent();
    ASSERT_EQ(requests.size(), 2u) << c.limit;
    EXPECT_EQ(requests[1].target, "/api/v1/skills/match");
    EXPECT_EQ(sent_body(1), (json{{"workspace_id", kSkillWs}, {"message", "deploy"},
                                  {"limit", c.sent_limit}}));
    const std::string text = skill_text(*listed);
    EXPECT_EQ(text.substr(0, text.find('\n')), c.sent_limit == 1 ? "Found 1 skill(s)."
                                                                 : "Found 2 skill(s).")
        << c.limit;
  }
}

// A failed match is tolerated and the listing is still returned, whereas a failed workspace-wide
// listing fails the call.
TEST_F(SkillListTest, FailuresOfTheListingsAndOfTheMatch) {
  bind_session(kSkillWs, std::nullopt);
  skills->seed({{"id", kSkillA}, {"name", "deploy"}});
  skills->fail_with("POST", "/skills/match", 500, "INTERNAL_ERROR");
  const auto kept = as_caller({{"action", "list"}, {"query", "deploy"}});
  ASSERT_TRUE(kept) << skill_refusal_text(kept);
  EXPECT_EQ(skill_text(*kept).substr(0, 17), "Found 1 skill(s).");

  // The workspace-wide listing fails the call although the project's
  // answered; nothing is cached then.
  fake.route("GET", "/api/v1/skills", [](const qx::testing::RecordedRequest& r) {
    // Only the listing without a project is answered with 404; the project's own gets an empty
    // list.
    if (r.query.find("project_id=") == std::string::npos) return qx::testing::replies::error(404, "no");
    return qx::testing::replies::json(R"({"items":[]})");
  });
  ASSERT_TRUE(layer->wait_for_writes(1));  // the first listing's, in the background
  const auto failed =
      as_caller({{"action", "list"}, {"category", "ops"}, {"project_id", kSkillPj}});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().get<types::ClientError::Http>(), nullptr);
  // The first write is already counted, so a second one within 200 ms would have to come from the
  // failed call.
  EXPECT_FALSE(layer->wait_for_writes(2, std::chrono::milliseconds(200)));

  // A target named by the caller lists that project alone.
  fake.clear_requests();
  // The 404 route is still in place, so success as well as the single request shows that no
  // workspace-wide listing was tried.
  const auto targeted = as_caller({{"action", "list"}, {"target_project", "anything"},
                                   {"project_id", kSkillPj}});
  ASSERT_TRUE(targeted) << skill_refusal_text(targeted);
  EXPECT_EQ(sent().size(), 1u);
}

// The call is made under a caller's scope, so it is the missing workspace that keeps the cache
// out. The query travels in both listings' addresses and no match request follows.
TEST_F(SkillListTest, WithoutAWorkspaceNothingIsCachedAndNothingMatched) {
  skills->seed({{"id", kSkillA}, {"name", "deploy"}});
  const auto listed = as_caller({{"action", "list"}, {"query", "deploy"}, {"project_id", kSkillPj}});
  ASSERT_TRUE(listed) << skill_refusal_text(listed);
  EXPECT_EQ(sent_lines(),
            (std::vector<std::string>{
                std::string("GET /api/v1/skills?project_id=") + kSkillPj + "&query=deploy",
                "GET /api/v1/skills?query=deploy"}));
  EXPECT_TRUE(layer->lookups().empty());
  EXPECT_FALSE(layer->wait_for_writes(1, std::chrono::milliseconds(100)));
}

}  // namespace
}  // namespace qx::tools::testing
