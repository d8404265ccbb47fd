// The open action's warm cache: a plain capsule id in a known workspace is
// read through the product layer's cache under its capsule key; a hit asks
// nothing of the service, a miss fetches and writes back, and whatever the
// cache does wrong only costs the lookup.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "fake-service/search_service.hpp"
#include "mcp-client/client_fixture.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-tools/domains/capsule/tool.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "support/fake_layers.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;
namespace ep = qx::testing::search_endpoint;

constexpr const char* kOpenCacheWorkspace = "6f1c1f2e-3a4b-4c5d-8e9f-0a1b2c3d4e5f";
constexpr const char* kOpenCacheScope = "qxuc:v2:k:capsule";

class CapsuleOpenCacheTest : public qx::testing::ClientFixture {
 protected:
  // The base fixture and the members are complete before this body runs, so the runtime may be
  // published as the current one here. The service is installed on the fake that comes from the
  // base, which outlives the members.
  CapsuleOpenCacheTest() : search(qx::testing::SearchService::install(fake)) {
    types::Runtime::set_current(&runtime);
  }
  // The current pointer is cleared while the runtime still lives, since members are destroyed only
  // after this body. Leaving it set would keep pointing at a dead object once the test ends.
  ~CapsuleOpenCacheTest() override {
    layer->release();
    types::Runtime::set_current(nullptr);
  }

  // Takes the arguments by value, so a caller can change its own json and open again. The tool and
  // its client are built anew on each call while the layer is shared, which is what lets one open
  // be served from what an earlier one wrote.
  ToolOutcome open(json arguments, bool with_scope = true) {
    arguments["action"] = "open";
    auto tool = make_capsule_tool(CapsuleToolHandles{make_client(), layer, {}});
    ToolContext context{.name = "capsule"};
    // Moves the arguments out, so it may run only once per call; just one branch of the return
    // below invokes it.
    auto run = [&] { return tool->run(std::move(arguments), context); };
    return with_scope ? client::with_request_user_scope(kOpenCacheScope, run) : run();
  }

  // Spells out the expected key as workspace, user scope, the word capsule and the id, joined by
  // colons. For cap_hot it ends in "qxuc:v2:k:capsule:capsule:cap_hot", where the first "capsule"
  // still belongs to the scope.
  static std::string key(const char* id) {
    return std::string(kOpenCacheWorkspace) + ":" + kOpenCacheScope + ":capsule:" + id;
  }
  static json plain(const char* id) {
    return {{"capsule_id", id}, {"workspace_id", kOpenCacheWorkspace}};
  }

  types::Runtime runtime{2};
  std::shared_ptr<qx::testing::FakeProductLayer> layer =
      std::make_shared<qx::testing::FakeProductLayer>();
  std::shared_ptr<qx::testing::SearchService> search;
};

TEST_F(CapsuleOpenCacheTest, AHitAnswersWithoutTheService) {
  layer->store(WarmCacheKind::CapsuleOpen, key("cap_hot"),
               json{{"schema_version", "1"}, {"capsule_id", "cap_hot"}, {"name", "Cached"},
                    {"sections", json::array()}});
  // The padded id must be trimmed before the key is built, or the lookup would miss the entry
  // stored under cap_hot.
  json args = plain(" cap_hot ");
  const auto hit = open(args);
  ASSERT_TRUE(hit) << types::to_string(hit.error());
  EXPECT_EQ((*hit->structured_content)->at("name"), "Cached");
  EXPECT_EQ(layer->lookups(),
            std::vector<std::string>{std::string(warm_cache_kind_name(WarmCacheKind::CapsuleOpen)) +
                                     "|" + key("cap_hot")});
  EXPECT_EQ(search->call_count(ep::CAPSULE_GET), 0u);

  // "summary" reads the same cache; another format is refused before it.
  args["format"] = "summary";
  EXPECT_TRUE(open(args));
  args["format"] = "html";
  EXPECT_FALSE(open(args));
  // Two lookups for three opens: the first and the summary one each add one, the html one adds
  // none.
  EXPECT_EQ(layer->lookup_count(), 2u);
  EXPECT_EQ(search->call_count(ep::CAPSULE_GET), 0u);
}

TEST_F(CapsuleOpenCacheTest, AMissFetchesAndWritesBack) {
  ASSERT_TRUE(open(plain("cap_cold")));
  EXPECT_EQ(search->call_count(ep::CAPSULE_GET), 1u);
  // The write may land after open has returned, so the test waits for it before reading the layer.
  ASSERT_TRUE(layer->wait_for_writes(1));
  const auto stored = layer->stored(WarmCacheKind::CapsuleOpen, key("cap_cold"));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->at("capsule_id"), "cap_cold");
  // The next open is served from what was written.
  ASSERT_TRUE(open(plain("cap_cold")));
  EXPECT_EQ(search->call_count(ep::CAPSULE_GET), 1u);
}

TEST_F(CapsuleOpenCacheTest, ASlowOrFailingCacheFallsThrough) {
  layer->store(WarmCacheKind::CapsuleOpen, key("cap_slow"),
               json{{"capsule_id", "cap_slow"}, {"name", "Cached"}});
  layer->delay_lookups(std::chrono::milliseconds(200));
  const auto started = std::chrono::steady_clock::now();
  const auto slow = open(plain("cap_slow"));
  ASSERT_TRUE(slow);
  // The lookup takes 200 ms, so an answer in under 190 ms shows that open stopped waiting for it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(190));
  // The stored entry has a name and the service's answer has none, so its absence tells which of
  // the two was used.
  EXPECT_FALSE((*slow->structured_content)->contains("name"));
  EXPECT_EQ(search->call_count(ep::CAPSULE_GET), 1u);

  // The delay is lifted first, so that the failure alone is under test. The service's count runs
  // on from the slow case, hence 2 below.
  layer->delay_lookups(std::chrono::milliseconds(0));
  layer->fail_lookups();
  ASSERT_TRUE(open(plain("cap_slow")));
  EXPECT_EQ(search->call_count(ep::CAPSULE_GET), 2u);
}

TEST_F(CapsuleOpenCacheTest, AnUndecodableEntryIsFetchedAfreshAndNotOverwritten) {
  // The lookup itself succeeds here; the entry is unusable because its capsule_id is a number and
  // not a string.
  const json broken{{"capsule_id", 42}};
  layer->store(WarmCacheKind::CapsuleOpen, key("cap_bad"), broken);
  const auto opened = open(plain("cap_bad"));
  ASSERT_TRUE(opened) << types::to_string(opened.error());
  EXPECT_EQ((*opened->structured_content)->at("capsule_id"), "cap_bad");
  EXPECT_EQ(search->call_count(ep::CAPSULE_GET), 1u);
  // Expecting no write means sitting out the full 300 ms. The test's own store call above does not
  // count as a write.
  EXPECT_FALSE(layer->wait_for_writes(1, std::chrono::milliseconds(300)));
  EXPECT_EQ(layer->stored(WarmCacheKind::CapsuleOpen, key("cap_bad")), broken);
}

TEST_F(CapsuleOpenCacheTest, OnlyAPlainIdInAKnownWorkspaceForACallerIsCached) {
  struct Case {
    const char* name;
    json arguments;
    bool with_scope;
  };
  // Each row departs in one respect from the plain, scoped open that is cached. The first keeps
  // the plain arguments and drops only the user scope, as no key can be formed without a caller.
  const std::vector<Case> cases = {
      {"no user scope", plain("cap_1"), false},
      {"workspace no UUID", {{"capsule_id", "cap_1"}, {"workspace_id", "ws"}}, true},
      {"no workspace", {{"capsule_id", "cap_1"}}, true},
      {"hydrated", {{"capsule_id", "cap_1"}, {"workspace_id", kOpenCacheWorkspace},
                    {"hydrate", true}}, true},
      {"with a share token", {{"capsule_id", "cap_1"}, {"share_token", "zelth_a"},
                              {"workspace_id", kOpenCacheWorkspace}}, true},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(open(c.arguments, c.with_scope)) << c.name;
  }
  // The counters are read once after the loop, so they cover the five opens together: no lookup,
  // no write, and one fetch for each row.
  EXPECT_EQ(layer->lookup_count(), 0u);
  EXPECT_FALSE(layer->wait_for_writes(1, std::chrono::milliseconds(200)));
  EXPECT_EQ(search->call_count(ep::CAPSULE_GET), cases.size());
}

}  // namespace
}  // namespace qx::tools
