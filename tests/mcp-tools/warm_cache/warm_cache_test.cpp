/*
 * Checks the warm cache end to end against fake layers: how keys are built, how a lookup falls
 * from the acceleration tier to the regional one, and where a value goes when it is written back.
 * Lookups and writes run only inside a request with a user scope, so the tests wrap their calls in
 * as_caller and leave the wrapper off to show the shut gate. The fakes log the requests that reach
 * them, and a metrics registry made for each test shows how a lookup ended. Writes finish in the
 * background, so a test waits for them before it reads the log. Stages within one test share the
 * fakes and the counters, so their order matters and the expected counts add up from stage to
 * stage.
 */
#include "mcp-tools/domains/warm_cache/warm_cache.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-client/request_context.hpp"
#include "mcp-tools/acceleration_layer.hpp"
#include "mcp-tools/domains/warm_cache/hot_list_key.hpp"
#include "mcp-tools/product_layer.hpp"
#include "mcp-types/metrics/metrics.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "support/fake_layers.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kWarmWs = "aaaaaaaa-0000-4000-8000-0000000000a1";
constexpr const char* kWarmProject = "bbbbbbbb-0000-4000-8000-0000000000b2";

// Unwraps the parse result without a check, so it is meant for well-formed literals such as the
// two constants above.
types::Uuid warm_uuid(const char* text) { return types::Uuid::parse(text).value(); }

using qx::testing::FakeAccelerationLayer;
using qx::testing::FakeAccelerationWarmCache;
using qx::testing::FakeProductLayer;

// Members are destroyed in reverse order of declaration, so runtime_ goes last, after the fixture
// has dropped its hold on layer_. scoped_ is built from registry_ and has to stay below it.
class WarmCacheTest : public ::testing::Test {
 protected:
  WarmCacheTest() { types::Runtime::set_current(&runtime_); }
  // The destructor body runs before any member is destroyed. Releasing the layer first lets go of
  // lookups or writes that a test left held, while the runtime is still current and alive.
  ~WarmCacheTest() override {
    layer_->release();
    types::Runtime::set_current(nullptr);
  }

  // Runs `work` as a caller with a user scope, so the cache gate is open.
  template <class F>
  auto as_caller(F&& work) {
    return client::with_request_user_scope("qxuc:v2:k:test", std::forward<F>(work));
  }

  // Returns -1 when the series was never recorded, which tells "absent" apart from a recorded
  // zero; tests check for absence with EXPECT_LT(..., 0). Pass count = true for a histogram, where
  // the number of samples is wanted and not the value.
  double metric(std::string_view name, types::MetricLabels labels, bool count = false) {
    const auto snapshot = registry_->snapshot(name, labels);
    if (!snapshot) return -1;
    return count ? static_cast<double>(snapshot->count) : snapshot->value;
  }
  // An absent histogram gives -1 here too, so adding two missing sums yields -2 and cannot pass
  // for a real total.
  double histogram_sum(std::string_view name, types::MetricLabels labels) {
    const auto snapshot = registry_->snapshot(name, labels);
    return snapshot ? snapshot->sum : -1;
  }

  // The user scope is the same literal that as_caller installs, so the request and its caller
  // agree. The project is left empty, which the acceleration tests rely on to get the "workspace"
  // scope type.
  WarmCacheRequest request(const char* key = "k1") {
    return {key, std::string("qxuc:v2:k:test"), warm_uuid(kWarmWs), std::nullopt};
  }

  types::Runtime runtime_{2};
  std::shared_ptr<types::MetricsRegistry> registry_ = std::make_shared<types::MetricsRegistry>();
  types::ScopedMetricsRegistry scoped_{registry_};
  std::shared_ptr<FakeProductLayer> layer_ = std::make_shared<FakeProductLayer>();
};

// Text is trimmed and ASCII letters are folded before hashing, so " ABC " and "abc" share a
// digest, while the two-byte letters do not fold. Empty, blank and absent text give the word "all"
// in place of a digest. Digests carry no leading zeros: the one for "release plan" has 15 digits
// and the one for "k678" has 14, so nothing may count on a width of 16.
TEST(WarmCacheKeys, QueryDigest) {
  // Expected digests come from an independent SipHash-1-3 written in Python.
  const std::pair<std::optional<std::string_view>, const char*> cases[] = {
      {"abc", "c03bc3a0042630f2"},
      {" ABC ", "c03bc3a0042630f2"},
      {"\xC3\x84", "c5e98d61aa7f561c"},  // capital A with diaeresis
      {"\xC3\xA4", "afc2bfbfcd945f1c"},  // its small form: not folded
      {"release plan", "d5ff090abc19974"},
      {"12345678", "3489982430560a87"},
      {"status=open&priority=high", "9f82999f674c4db5"},
      {"k678", "b2e8bf7c6fdcf9"},
      {"", "all"},
      {" \t\n ", "all"},
      {std::nullopt, "all"},
  };
  for (const auto& [text, digest] : cases) {
    EXPECT_EQ(query_hash_or_all(text), digest) << (text ? *text : "<none>");
  }
}

// Keys are joined as workspace, user scope, project, then a tail that depends on the kind. A
// missing user scope becomes "shared" and a missing project "no_project", so the number of leading
// parts stays the same.
TEST(WarmCacheKeys, HotListAndScopedKeys) {
  // The list name is trimmed, lowercased and prefixed: " Skills " becomes "list_skills". The blank
  // query becomes "all".
  EXPECT_EQ(build_hot_list_cache_key(warm_uuid(kWarmWs), std::nullopt, std::nullopt, " Skills ",
                                     "  "),
            std::string(kWarmWs) + ":shared:no_project:list_skills:all");
  // The user scope goes in unchanged, colons included, so a key cannot be taken apart by counting
  // colons.
  EXPECT_EQ(build_hot_list_cache_key(warm_uuid(kWarmWs), std::string("l:stdio:x"),
                                     warm_uuid(kWarmProject), "todos", " ABC"),
            std::string(kWarmWs) + ":l:stdio:x:" + kWarmProject + ":list_todos:c03bc3a0042630f2");
  EXPECT_EQ(decisions_warm_cache_key(warm_uuid(kWarmWs), std::nullopt, std::nullopt, "ABC "),
            std::string(kWarmWs) + ":shared:no_project:decisions:c03bc3a0042630f2");
  EXPECT_EQ(decisions_warm_cache_key(warm_uuid(kWarmWs), std::nullopt, std::nullopt, std::nullopt),
            std::string(kWarmWs) + ":shared:no_project:decisions:all");
  // The preference type is normalized but kept as readable text, unlike a query, which is replaced
  // by its digest.
  EXPECT_EQ(preferences_warm_cache_key(warm_uuid(kWarmWs), std::string("u"),
                                       warm_uuid(kWarmProject), " Preference "),
            std::string(kWarmWs) + ":u:" + kWarmProject + ":prefs:preference");
  // The tail given to scoped_warm_cache_key keeps its case: the "D" is not lowered.
  EXPECT_EQ(scoped_warm_cache_key(warm_uuid(kWarmWs), std::nullopt, warm_uuid(kWarmProject),
                                  "doc:D"),
            std::string(kWarmWs) + ":shared:" + kWarmProject + ":doc:D");
}

// A kind has two strings that can differ. For Context the label "context" shows up in metrics,
// while the name "context_warm_bundle" shows up in the regional write log, so swapping them would
// break one or the other.
TEST(WarmCacheKeys, KindsAndScope) {
  EXPECT_EQ(warm_cache_kind_label(WarmCacheKind::Context), "context");
  EXPECT_EQ(warm_cache_kind_name(WarmCacheKind::Context), "context_warm_bundle");
  EXPECT_EQ(warm_cache_kind_label(WarmCacheKind::Recall), "recall");
  EXPECT_EQ(warm_cache_kind_name(WarmCacheKind::Recall), "session_recall");
  EXPECT_EQ(warm_cache_kind_name(WarmCacheKind::IncidentsHot), "incidents_hot");
  // This split decides whether the acceleration provider is asked at all; for other kinds the
  // lookup goes straight to the regional tier.
  EXPECT_TRUE(is_acceleration_kind(WarmCacheKind::RelatedNodes));
  EXPECT_FALSE(is_acceleration_kind(WarmCacheKind::LessonsWarning));
  // AccelerationWriteThrough relies on the same 30 seconds when it checks the expiry of an
  // envelope.
  EXPECT_EQ(acceleration_kind_lifetime(WarmCacheKind::MemoryEventsHot), 30s);

  // With neither a credential nor an explicit scope there is no key, and no default is made up.
  EXPECT_FALSE(user_scope_key_or_default());
  const auto local = client::with_request_credential(client::RequestAuth::local_process(),
                                                     [] { return user_scope_key_or_default(); });
  ASSERT_TRUE(local);
  EXPECT_TRUE(local->starts_with("l:stdio:"));
  // Two separate requests from the local process must get the same key, or an entry written by one
  // could not be found by the next.
  EXPECT_EQ(local, client::with_request_credential(client::RequestAuth::local_process(),
                                                   [] { return user_scope_key_or_default(); }));
  // An explicit request scope wins over the credential.
  EXPECT_EQ(client::with_request_credential(client::RequestAuth::local_process(), [] {
              return client::with_request_user_scope("explicit",
                                                     [] { return user_scope_key_or_default(); });
            }),
            std::string("explicit"));
}

// The stages run from shut gate to failing provider on one layer and one registry. Each count
// therefore also proves that the earlier stages added nothing they should not have.
TEST_F(WarmCacheTest, RegionalLookupOutcomes) {
  // Gate shut: the provider is never asked.
  EXPECT_FALSE(regional_lookup(layer_, WarmCacheKind::DocHot, request(), 300));
  // The fake counts the lookups it receives, so zero means the call was turned away before the
  // provider and was not merely answered with a miss.
  EXPECT_EQ(layer_->lookup_count(), 0u);

  // A switched-off layer: a miss that records nothing.
  layer_->enabled = false;
  EXPECT_FALSE(as_caller([&] { return regional_lookup(layer_, WarmCacheKind::DocHot, request(), 300); }));
  EXPECT_EQ(layer_->lookup_count(), 0u);
  // metric returns -1 for a series that does not exist, so a value below zero means not even an
  // empty sample was recorded.
  EXPECT_LT(metric("mcp_atlas_warm_cache_lookup_ms", {{"kind", "doc_hot"}, {"outcome", "no_hit"}},
                   true),
            0);
  layer_->enabled = true;

  // Nothing is stored yet, so this is a true miss. The count of 1 below belongs to this call
  // alone.
  EXPECT_FALSE(as_caller([&] { return regional_lookup(layer_, WarmCacheKind::DocHot, request(), 300); }));
  EXPECT_EQ(metric("mcp_atlas_warm_cache_lookup_ms", {{"kind", "doc_hot"}, {"outcome", "no_hit"}},
                   true),
            1);

  // The last argument is the age that the hit must report back, 42 ms.
  layer_->store(WarmCacheKind::DocHot, "k1", json{{"id", "d1"}}, 300s, 42);
  auto hit = as_caller([&] { return regional_lookup(layer_, WarmCacheKind::DocHot, request(), 300); });
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->value.get(), (json{{"id", "d1"}}));
  EXPECT_EQ(hit->age_ms, 42u);
  EXPECT_EQ(hit->cache_key, "k1");
  EXPECT_EQ(hit->kind, WarmCacheKind::DocHot);
  EXPECT_EQ(layer_->lookups().back(), "doc_hot|k1");
  const std::vector<types::MetricLabel> served{{"kind", "doc_hot"}, {"outcome", "served"}};
  EXPECT_EQ(metric("mcp_atlas_warm_cache_lookup_ms", served, true), 1);
  // The saving is the baseline less the lookup time.
  EXPECT_EQ(histogram_sum("mcp_atlas_warm_cache_savings_ms", {{"kind", "doc_hot"}}) +
                histogram_sum("mcp_atlas_warm_cache_lookup_ms", served),
            300);
  // A baseline of 0 leaves nothing to save, so no sample is added and the savings count stays at 1
  // from the hit before.
  as_caller([&] { return regional_lookup(layer_, WarmCacheKind::DocHot, request(), 0); });
  EXPECT_EQ(metric("mcp_atlas_warm_cache_savings_ms", {{"kind", "doc_hot"}}, true), 1);

  // A provider error reaches the caller as a plain miss. Only the metric tells it apart, under its
  // own outcome.
  layer_->fail_lookups("connection reset");
  EXPECT_FALSE(as_caller([&] { return regional_lookup(layer_, WarmCacheKind::DocHot, request(), 300); }));
  EXPECT_EQ(metric("mcp_vexal_warm_cache_lookup_total",
                   {{"kind", "doc_hot"}, {"outcome", "wrapper_provider_error"}}),
            1);
}

// A slow cache must not slow the caller down, so the wait is cut at 50 ms and the result counts as
// a miss.
TEST_F(WarmCacheTest, RegionalLookupGivesUpAfterFiftyMilliseconds) {
  // The entry does exist, so the misses below can come only from the time limit.
  layer_->store(WarmCacheKind::DecisionsHot, "k1", json{{"late", true}});
  layer_->hold_lookups(true);
  EXPECT_FALSE(as_caller(
      [&] { return regional_lookup(layer_, WarmCacheKind::DecisionsHot, request(), 150); }));
  const std::vector<types::MetricLabel> timeout{{"kind", "decisions_hot"},
                                                {"outcome", "wrapper_timeout"}};
  // A timeout is recorded twice: as an event in the total and as a sample in the latency
  // histogram, both under the same labels.
  EXPECT_EQ(metric("mcp_vexal_warm_cache_lookup_total", timeout), 1);
  EXPECT_EQ(metric("mcp_atlas_warm_cache_lookup_ms", timeout, true), 1);
  // The recorded time is the full wait, so the sum cannot fall below the 50 ms limit.
  EXPECT_GE(histogram_sum("mcp_atlas_warm_cache_lookup_ms", timeout), 50);

  // A provider that answers, but late, is a timeout too; in time, a hit.
  layer_->release();
  // 200 ms is four times the limit, which leaves a wide margin on a slow machine.
  layer_->delay_lookups(200ms);
  EXPECT_FALSE(as_caller(
      [&] { return regional_lookup(layer_, WarmCacheKind::DecisionsHot, request(), 150); }));
  EXPECT_EQ(metric("mcp_vexal_warm_cache_lookup_total", timeout), 2);
  // With the delay gone the same entry is a hit, so the earlier timeouts neither removed it nor
  // stopped later lookups.
  layer_->delay_lookups(0ms);
  EXPECT_TRUE(as_caller(
      [&] { return regional_lookup(layer_, WarmCacheKind::DecisionsHot, request(), 150); }));
}

// read_through asks the cache first, calls the primary on a miss and writes the fresh value back.
// The steps cover a miss, a hit, a read without a workspace and a read without a caller.
TEST_F(WarmCacheTest, ReadThrough) {
  int primary_calls = 0;
  // The primary returns its own call number, so the value shows which call made it: {"fresh":2}
  // can come only from the second.
  const WarmCachePrimary primary = [&]() -> Result<json, types::ClientError> {
    ++primary_calls;
    return json{{"fresh", primary_calls}};
  };
  const auto read = [&](std::optional<types::Uuid> workspace) {
    return as_caller([&] {
      return read_through(WarmCacheKind::MemoryTasksHot, "tasks-key", std::string("u"), workspace,
                          std::nullopt, 150, layer_, primary);
    });
  };

  auto missed = read(warm_uuid(kWarmWs));
  ASSERT_TRUE(missed.ok());
  EXPECT_EQ(missed.value(), (json{{"fresh", 1}}));
  // The write can land after the read has returned, so the log is read only once the first write
  // has arrived.
  ASSERT_TRUE(layer_->wait_for_writes(1));
  EXPECT_EQ(layer_->writes()[0], "memory_tasks_hot|tasks-key|{\"fresh\":1}");

  // Replaces the entry with a value the primary never produces, so a cached answer cannot be
  // mistaken for a fresh one.
  layer_->store(WarmCacheKind::MemoryTasksHot, "tasks-key", json{{"cached", true}});
  auto hit = read(warm_uuid(kWarmWs));
  ASSERT_TRUE(hit.ok());
  EXPECT_EQ(hit.value(), (json{{"cached", true}}));
  // Still one call, the one from the miss: a hit does not touch the primary.
  EXPECT_EQ(primary_calls, 1);

  // Taken as a baseline, since the two reads below must leave the lookup count where it is.
  const std::size_t asked = layer_->lookup_count();
  // Without a workspace the cache is passed over, even though "tasks-key" holds an entry that
  // would have matched.
  auto no_workspace = read(std::nullopt);
  EXPECT_EQ(no_workspace.value(), (json{{"fresh", 2}}));
  EXPECT_EQ(layer_->lookup_count(), asked);

  // Gate shut: primary only.
  auto anonymous = read_through(WarmCacheKind::MemoryTasksHot, "tasks-key", std::nullopt,
                                warm_uuid(kWarmWs), std::nullopt, 150, layer_, primary);
  EXPECT_EQ(anonymous.value(), (json{{"fresh", 3}}));
  EXPECT_EQ(layer_->lookup_count(), asked);
}

// An error from the loader goes back to the caller unchanged and must leave no trace in the cache,
// or later reads would be served a failure.
TEST_F(WarmCacheTest, FailedPrimaryIsNeverWritten) {
  auto failed = as_caller([&] {
    return memory_warm_cache_read_through(
        MemoryWarmRead{layer_, WarmCacheKind::MemoryTodosHot, "todos-key", std::nullopt,
                       warm_uuid(kWarmWs), std::nullopt, 150},
        []() -> Result<json, types::ClientError> {
          return qx::err(types::ClientError(types::ClientError::Http{
              500, "boom", types::ApiErrorCode::InternalError, {}}));
        });
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(to_string(failed.error()), "HTTP error (500): boom");
  // The cache was asked once before the loader ran, so the failure happened on the normal miss
  // path and not with the cache switched off.
  EXPECT_EQ(layer_->lookup_count(), 1u);

  // A second, successful read writes; the failure before it wrote nothing.
  auto loaded = as_caller([&] {
    return memory_warm_cache_read_through(
        MemoryWarmRead{layer_, WarmCacheKind::MemoryTodosHot, "todos-key", std::nullopt,
                       warm_uuid(kWarmWs), std::nullopt, 150},
        []() -> Result<json, types::ClientError> { return json::array({1}); });
  });
  ASSERT_TRUE(loaded.ok());
  ASSERT_TRUE(layer_->wait_for_writes(1));
  // Compares the whole log and not just its last entry, so a write from the failed read would show
  // up as an extra line.
  EXPECT_EQ(layer_->writes(), (std::vector<std::string>{"memory_todos_hot|todos-key|[1]"}));

  // No key: the loader alone.
  auto uncached = as_caller([&] {
    return memory_warm_cache_read_through(
        MemoryWarmRead{layer_, WarmCacheKind::DocHot, "", std::nullopt, warm_uuid(kWarmWs),
                       std::nullopt, 300},
        []() -> Result<json, types::ClientError> { return json("doc"); });
  });
  EXPECT_EQ(uncached.value(), json("doc"));
  // The two lookups are those of the failed and the successful read; the read without a key added
  // none.
  EXPECT_EQ(layer_->lookup_count(), 2u);
}

// Writes are held before the call. If the spawn waited for its write, the test would never get as
// far as release().
TEST_F(WarmCacheTest, WriteBackDoesNotHoldTheCaller) {
  layer_->hold_writes(true);
  as_caller([&] {
    spawn_warm_cache_write_back(layer_, WarmCacheKind::Recall, request("r"), json{{"a", 1}});
  });
  // The call has returned while the write is still held, so nothing is logged yet.
  EXPECT_EQ(layer_->write_count(), 0u);
  layer_->release();
  ASSERT_TRUE(layer_->wait_for_writes(1));
  EXPECT_EQ(layer_->writes()[0], "session_recall|r|{\"a\":1}");
}

// The acceleration tier is asked first, and the regional tier only when the first has no answer.
// The regional entry stored here is what the later fallbacks must find.
TEST_F(WarmCacheTest, AccelerationTierFirst) {
  auto cache = std::make_shared<FakeAccelerationWarmCache>();
  auto acceleration = std::make_shared<FakeAccelerationLayer>(cache);
  layer_->store(WarmCacheKind::Context, "k1", json("regional"));

  WarmCacheRequest scoped = request("ws:proj:hot_24h");
  // A project makes the scope "project" with the project's id. Without one, as in the Context
  // lookups below, the scope is "workspace" with the workspace's id.
  scoped.project_id = warm_uuid(kWarmProject);
  // A stale answer still counts as a hit; the layer label in the metric is what records where it
  // came from.
  cache->answer(json("accelerated"), WarmCacheLayer::StalePostgres);
  auto hit = as_caller([&] {
    return acceleration_cache_lookup(acceleration, layer_, WarmCacheKind::MemoryEventsHot, scoped,
                                     130);
  });
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->value.get(), json("accelerated"));
  // A hit from this tier carries no age, unlike a regional hit, so readers of age_ms must expect
  // it to be empty.
  EXPECT_FALSE(hit->age_ms);
  // The accelerated hit ends the search, so the regional tier sees no request.
  EXPECT_EQ(layer_->lookup_count(), 0u);
  ASSERT_EQ(cache->requests().size(), 1u);
  EXPECT_EQ(cache->requests()[0].scope_type, "project");
  EXPECT_EQ(cache->requests()[0].scope_id, warm_uuid(kWarmProject));
  EXPECT_EQ(cache->requests()[0].kind, "memory_events_hot");
  EXPECT_EQ(metric("mcp_acceleration_warm_cache_lookup_total",
                   {{"kind", "memory_events_hot"}, {"outcome", "hit"}, {"layer", "stale_postgres"}}),
            1);

  // A miss, then an error, fall through to the regional tier.
  cache->answer(std::nullopt);
  auto regional = as_caller([&] {
    return acceleration_cache_lookup(acceleration, layer_, WarmCacheKind::Context, request(), 1500);
  });
  ASSERT_TRUE(regional);
  EXPECT_EQ(regional->value.get(), json("regional"));
  EXPECT_EQ(cache->requests().back().scope_type, "workspace");
  EXPECT_EQ(cache->requests().back().scope_id, warm_uuid(kWarmWs));
  const WarmCacheError down{WarmCacheError::Kind::Unavailable, "down"};
  // From here on the provider fails instead of answering empty. The caller still gets the regional
  // value, and the error appears only in the metric, with "none" as its layer.
  cache->fail(down);
  EXPECT_TRUE(as_caller([&] {
    return acceleration_cache_lookup(acceleration, layer_, WarmCacheKind::Context, request(), 1500);
  }));
  EXPECT_EQ(metric("mcp_acceleration_warm_cache_lookup_total",
                   {{"kind", "context"}, {"outcome", "provider_error"}, {"layer", "none"}}),
            1);
  EXPECT_EQ(down.display(), "warm cache provider is unavailable: down");

  // Not an acceleration kind: the provider is not asked.
  const std::size_t asked = cache->requests().size();
  as_caller([&] {
    return acceleration_cache_lookup(acceleration, layer_, WarmCacheKind::DocHot, request(), 300);
  });
  EXPECT_EQ(cache->requests().size(), asked);
}

// With a provider in place the value goes to it as an envelope with scope and expiry. With none it
// goes to the regional layer instead, so a value is not written to both.
TEST_F(WarmCacheTest, AccelerationWriteThrough) {
  auto cache = std::make_shared<FakeAccelerationWarmCache>();
  auto acceleration = std::make_shared<FakeAccelerationLayer>(cache);
  // Taken before the spawn to give the expiry a lower bound.
  const types::Timestamp before = types::Timestamp::now();
  as_caller([&] {
    spawn_acceleration_write_through(acceleration, layer_, WarmCacheKind::MemoryEventsHot,
                                     request("hot"), json{{"events", json::array()}});
  });
  ASSERT_TRUE(cache->wait_for_envelopes(1));
  {
    const WarmCacheEnvelope envelope = cache->envelopes()[0];
    EXPECT_EQ(envelope.kind, "memory_events_hot");
    EXPECT_EQ(envelope.cache_key, "hot");
    EXPECT_EQ(envelope.scope_type, "workspace");
    EXPECT_EQ(envelope.value.get(), (json{{"events", json::array()}}));
    ASSERT_TRUE(envelope.expires_at);
    // The clock can tick between the spawn and the check, so the expiry is held between two
    // bounds. If the spawn starts in second 100 and the check runs in second 101, any value from
    // 130 to 131 passes.
    EXPECT_GE(envelope.expires_at->seconds, before.seconds + 30);
    EXPECT_LE(envelope.expires_at->seconds, types::Timestamp::now().seconds + 30);
  }
  // Nothing reaches the regional tier while there is a provider.
  EXPECT_EQ(layer_->write_count(), 0u);

  // Without a provider the value goes to the regional write-back.
  as_caller([&] {
    spawn_acceleration_write_through(std::make_shared<NoopAccelerationLayer>(), layer_,
                                     WarmCacheKind::Context, request("ctx"), json(1));
  });
  ASSERT_TRUE(layer_->wait_for_writes(1));
  EXPECT_EQ(layer_->writes()[0], "context_warm_bundle|ctx|1");
}

// Callers copy a reply for the write only when this says it is stored, so
// it must agree with where spawn_acceleration_write_through sends a value.
TEST_F(WarmCacheTest, WriteThroughStoresOnlyWhereAWriteGoes) {
  auto cache = std::make_shared<FakeAccelerationWarmCache>();
  const std::shared_ptr<AccelerationLayer> provider = std::make_shared<FakeAccelerationLayer>(cache);
  const std::shared_ptr<AccelerationLayer> no_provider = std::make_shared<NoopAccelerationLayer>();
  const std::shared_ptr<ProductLayer> enabled = layer_;
  const std::shared_ptr<ProductLayer> disabled = disabled_vexal_layer();
  struct Case {
    const char* name;
    bool caller;
    std::shared_ptr<AccelerationLayer> acceleration;
    std::shared_ptr<ProductLayer> product;
    WarmCacheKind kind;
    bool stores;
  };
  // The provider takes only its own kinds. DecisionsHot is not one of them, so that row stores
  // only when the regional layer is on. Null layers are allowed and store nothing.
  const Case cases[] = {
      {"no caller", false, provider, enabled, WarmCacheKind::MemoryEventsHot, false},
      {"provider, its kind", true, provider, disabled, WarmCacheKind::MemoryEventsHot, true},
      {"provider, another kind", true, provider, disabled, WarmCacheKind::DecisionsHot, false},
      {"provider, another kind, regional on", true, provider, enabled, WarmCacheKind::DecisionsHot,
       true},
      {"regional on", true, no_provider, enabled, WarmCacheKind::Context, true},
      {"both off", true, no_provider, disabled, WarmCacheKind::Context, false},
      {"no layers", true, nullptr, nullptr, WarmCacheKind::RelatedNodes, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fakes are shared by the rows, so each row looks for one more entry than there was at its
    // start.
    const std::size_t envelopes = cache->envelopes().size();
    const std::size_t writes = layer_->write_count();
    // The question and the write run in the same scope, with or without a caller, because the gate
    // takes part in both answers.
    auto ask = [&] { return acceleration_write_through_stores(c.acceleration, c.product, c.kind); };
    const bool stores = c.caller ? as_caller(ask) : ask();
    EXPECT_EQ(stores, c.stores);
    auto write = [&] {
      spawn_acceleration_write_through(c.acceleration, c.product, c.kind, request(c.name), json(1));
    };
    c.caller ? as_caller(write) : write();
    if (c.stores) {
      // Either destination will do. For a row that writes to the regional layer, the first wait
      // can use up its 500 ms before the second one succeeds.
      EXPECT_TRUE(cache->wait_for_envelopes(envelopes + 1, 500ms) ||
                  layer_->wait_for_writes(writes + 1, 500ms));
    } else {
      // That nothing arrives can be shown only by waiting, so the time is kept short here.
      EXPECT_FALSE(cache->wait_for_envelopes(envelopes + 1, 100ms));
      EXPECT_FALSE(layer_->wait_for_writes(writes + 1, 100ms));
    }
  }
}

// Switched-off layers must be harmless to call: the lookup misses and the write is dropped,
// without an error in either case.
TEST_F(WarmCacheTest, DisabledLayersMissAndKeepNothing) {
  const auto noop_product = disabled_vexal_layer();
  const auto noop_acceleration = std::make_shared<NoopAccelerationLayer>();
  EXPECT_FALSE(as_caller([&] {
    return acceleration_cache_lookup(noop_acceleration, noop_product, WarmCacheKind::Context,
                                     request(), 1500);
  }));
  as_caller([&] {
    spawn_acceleration_write_through(noop_acceleration, noop_product, WarmCacheKind::Context,
                                     request(), json(1));
  });
  // The -1 for an absent series shows that a layer without a provider is not counted as a miss.
  EXPECT_LT(metric("mcp_acceleration_warm_cache_lookup_total",
                   {{"kind", "context"}, {"outcome", "miss"}, {"layer", "none"}}),
            0);
}

}  // namespace
}  // namespace qx::tools
