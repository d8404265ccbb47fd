// Tickets, handoffs and incidents read through the product layer's warm
// cache: a hit answers without the service, a miss asks it and writes the
// reply back, and a slow or failing cache only costs its lookup limit.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-client/request_context.hpp"
#include "mcp-tools/domains/warm_cache/hot_list_key.hpp"
#include "mcp-tools/entity/entity_fixture.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "support/fake_layers.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;

// Both as_caller and key() use this scope, so the keys a test computes match those of calls made
// inside the scope. Changing it in one place only would turn each expected hit into a miss.
constexpr const char* kEntityWarmScope = "qxuc:v2:k:entity";

class EntityWarmCacheTest : public EntityFixture {
 protected:
  // The members are built before this body runs, so the runtime is ready when it becomes the
  // current one. The bound session supplies the workspace and project that most calls here leave
  // out of their arguments.
  EntityWarmCacheTest() {
    types::Runtime::set_current(&runtime);
    product_layer = layer;
    bind_session(kEntityWs, kEntityPj);
  }
  // This body runs before the members are destroyed, so the layer is released while the runtime
  // still exists, and the current-runtime pointer is cleared before its target goes away.
  ~EntityWarmCacheTest() override {
    layer->release();
    types::Runtime::set_current(nullptr);
  }

  // Runs the call inside the user scope, or bare when with_scope is false. The lambda moves the
  // arguments out, so it may run only once per as_caller call.
  ToolOutcome as_caller(json arguments, bool with_scope = true,
                        std::optional<std::string> default_ws = {}) {
    auto run = [&] { return call(std::move(arguments), std::move(default_ws)); };
    return with_scope ? client::with_request_user_scope(kEntityWarmScope, run) : run();
  }

  // The filter is either a JSON list of pairs, for a list call, or the bare record id, for a get.
  // Both parse results are dereferenced unchecked, so the two constants must be valid UUIDs.
  static std::string key(std::string_view kind, std::string_view filter) {
    return build_hot_list_cache_key(*types::Uuid::parse(kEntityWs), std::string(kEntityWarmScope),
                                    *types::Uuid::parse(kEntityPj), kind, filter);
  }
  // Filter of a list without a query: compact JSON, workspace pair first, then project. It is
  // compared as part of a key, so an added space or a swapped pair would no longer match.
  static std::string scope_filter() {
    return std::string(R"([["workspace_id",")") + kEntityWs + R"("],["project_id",")" +
           kEntityPj + R"("]])";
  }
  // Counts the GETs the fake service has received since the test began, which tells a cache answer
  // (count unchanged) from a service answer (count up by one).
  std::size_t gets() const {
    std::size_t n = 0;
    for (const auto& r : fake.requests()) n += r.method == "GET" ? 1 : 0;
    return n;
  }

  types::Runtime runtime{2};
  std::shared_ptr<qx::testing::FakeProductLayer> layer =
      std::make_shared<qx::testing::FakeProductLayer>();
};

TEST_F(EntityWarmCacheTest, AMissAsksTheServiceAndTheNextListIsServedFromTheCache) {
  entities->seed("tickets", {{"id", kEntityRecord}, {"title", "Fix login"}, {"status", "open"}});
  const json arguments = {{"kind", "ticket"}, {"action", "list"}};
  const auto first = as_caller(arguments);
  ASSERT_TRUE(first) << entity_refusal(first);
  EXPECT_EQ(gets(), 1u);
  // Lookups are recorded as kind name, a bar, then the key. Comparing the whole vector also proves
  // that the first call made exactly one lookup.
  EXPECT_EQ(layer->lookups(),
            std::vector<std::string>{std::string(warm_cache_kind_name(WarmCacheKind::TicketsHot)) +
                                     "|" + key("ticket", scope_filter())});
  // Without this wait the second list could look before the reply is stored, miss, and run into
  // the 500 set below.
  ASSERT_TRUE(layer->wait_for_writes(1));

  entities->fail_with(500);  // the service would fail now; the cache answers instead
  const auto second = as_caller(arguments);
  ASSERT_TRUE(second) << entity_refusal(second);
  EXPECT_EQ(gets(), 1u);
  EXPECT_EQ(entity_text(*second), entity_text(*first));
  EXPECT_EQ(entity_text(*second),
            std::string("Found 1 tickets:\n\n1. **Fix login** (id: ") + kEntityRecord +
                ") — open\n");
}

TEST_F(EntityWarmCacheTest, EveryQueryPairAndTheRecordIdAreInTheKey) {
  // The pairs are given as status, limit but expected as limit, status, because nlohmann::json
  // objects iterate in key order. The number 5 appears in the key as the text "5".
  const json query = {{"status", "open"}, {"limit", 5}};
  ASSERT_TRUE(as_caller({{"kind", "incident"}, {"action", "list"}, {"query", query}}));
  const std::string filter = std::string(R"([["workspace_id",")") + kEntityWs +
                             R"("],["project_id",")" + kEntityPj +
                             R"("],["limit","5"],["status","open"]])";
  // No handoff is seeded in the service, so the title below can only come from this entry. The
  // call spells the id with upper-case letters while the entry is stored under kEntityRecord, so a
  // hit needs the id brought to that spelling first.
  layer->store(WarmCacheKind::HandoffsHot, key("handoff", kEntityRecord),
               json{{"id", kEntityRecord}, {"title", "Cached handoff"}});
  const auto got = as_caller({{"kind", "handoff"}, {"action", "get"},
                              {"id", "E0000000-0000-4000-8000-00000000BEEF"}});
  ASSERT_TRUE(got) << entity_refusal(got);
  EXPECT_EQ(entity_text(*got),
            std::string("Fetched handoff: **Cached handoff** (id: ") + kEntityRecord + ")");
  EXPECT_EQ(layer->lookups(),
            (std::vector<std::string>{
                std::string(warm_cache_kind_name(WarmCacheKind::IncidentsHot)) + "|" +
                    key("incident", filter),
                std::string(warm_cache_kind_name(WarmCacheKind::HandoffsHot)) + "|" +
                    key("handoff", kEntityRecord)}));
  EXPECT_EQ(gets(), 1u);  // the incident list only
}

TEST_F(EntityWarmCacheTest, ASlowOrFailingCacheFallsThroughToTheService) {
  // The same record has a different title in each place, so the title in the reply names the
  // source that answered.
  layer->store(WarmCacheKind::TicketsHot, key("ticket", kEntityRecord),
               json{{"id", kEntityRecord}, {"title", "Cached"}});
  entities->seed("tickets", {{"id", kEntityRecord}, {"title", "Fresh"}});
  const json arguments = {{"kind", "ticket"}, {"action", "get"}, {"id", kEntityRecord}};

  layer->delay_lookups(std::chrono::milliseconds(200));
  const auto started = std::chrono::steady_clock::now();
  const auto slow = as_caller(arguments);
  ASSERT_TRUE(slow) << entity_refusal(slow);
  // The bound lies below the 200 ms delay, so the call passes only if it stops waiting for the
  // lookup before that lookup would end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(190));
  EXPECT_EQ(entity_text(*slow), std::string("Fetched ticket: **Fresh** (id: ") + kEntityRecord + ")");

  // The delay is removed first so that the second call meets the failure alone.
  layer->delay_lookups(std::chrono::milliseconds(0));
  layer->fail_lookups();
  const auto failing = as_caller(arguments);
  ASSERT_TRUE(failing);
  EXPECT_EQ(entity_text(*failing), entity_text(*slow));
  EXPECT_EQ(gets(), 2u);
}

TEST_F(EntityWarmCacheTest, AFailedRequestIsNeverWrittenBack) {
  entities->fail_with(500);
  EXPECT_FALSE(as_caller({{"kind", "ticket"}, {"action", "list"}}));
  // One lookup shows that the call was eligible for the cache, so the absent write below comes
  // from the failed request and not from a bypass.
  EXPECT_EQ(layer->lookup_count(), 1u);
  // The wait is expected to run out, so this test takes at least the 200 ms.
  EXPECT_FALSE(layer->wait_for_writes(1, std::chrono::milliseconds(200)));
}

TEST_F(EntityWarmCacheTest, OnlyHotKindsInAUuidWorkspaceForAKnownCallerAreCached) {
  struct Case {
    const char* name;
    json arguments;
    bool with_scope;
  };
  // Each case departs from a cacheable list in one respect only, so a lookup points straight at
  // the condition that stopped being checked.
  const std::vector<Case> cases = {
      {"no user scope", {{"kind", "ticket"}, {"action", "list"}}, false},
      {"the plural spelling", {{"kind", "tickets"}, {"action", "list"}}, true},
      {"a kind that is not hot", {{"kind", "goal"}, {"action", "list"}}, true},
      {"a workspace that is no UUID",
       {{"kind", "ticket"}, {"action", "list"}, {"workspace_id", "my-ws"}}, true},
      {"an empty workspace", {{"kind", "incident"}, {"action", "list"}, {"workspace_id", ""}},
       true},
  };
  for (const Case& c : cases) {
    const auto listed = as_caller(c.arguments, c.with_scope);
    EXPECT_TRUE(listed) << c.name << ": " << entity_refusal(listed);
  }
  // The configured workspace reaches the request, but is no scope of the call.
  bind_session(std::nullopt, std::nullopt);
  EXPECT_TRUE(as_caller({{"kind", "ticket"}, {"action", "list"}}, true, kEntityDefaultWs));
  // With the session unbound, the target carries the default workspace and no project.
  EXPECT_EQ(fake.requests().back().target,
            std::string("/api/v1/tickets?workspace_id=") + kEntityDefaultWs);

  EXPECT_EQ(layer->lookup_count(), 0u);
  // Each of the five cases plus the default-workspace call must reach the service, which makes six
  // GETs.
  EXPECT_EQ(gets(), cases.size() + 1);
  EXPECT_FALSE(layer->wait_for_writes(1, std::chrono::milliseconds(200)));
}

}  // namespace
}  // namespace qx::tools::testing
