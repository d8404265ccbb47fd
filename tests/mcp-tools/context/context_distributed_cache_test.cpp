/*
 * Follows a reply into the shared cache and back: the write wraps it in an envelope naming
 * version, turn, caller and scope and stores it under the warm bundle key, and the lookup fetches
 * that key, checks the envelope and returns the reply with its age. Whatever goes wrong on the way
 * is a miss for the caller, and a rejected envelope is also counted in a metric under its reason.
 * A fake layer stands in for the service, with its own clock and switches for holding or failing
 * lookups. With a runtime installed the write has to be awaited before its result is read; without
 * one it is done when the call returns.
 */
#include "mcp-tools/domains/context/context_distributed_cache.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-tools/domains/context/context_delta.hpp"
#include "mcp-tools/product_layer.hpp"
#include "mcp-types/metrics/metrics.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "support/fake_layers.hpp"

namespace qx::tools {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

using qx::testing::FakeProductLayer;

// The project id also serves as a wrong workspace id further down, so the two must stay different.
const types::Uuid kBundleWs = types::Uuid::parse("0a0a0a0a-0a0a-4a0a-8a0a-0a0a0a0a0a0a").value();
const types::Uuid kBundleProj = types::Uuid::parse("0b0b0b0b-0b0b-4b0b-8b0b-0b0b0b0b0b0b").value();
constexpr std::string_view kBundleCaller = "qxuc:v2:k:caller";
constexpr std::string_view kBundleTurn = "context-vexal:v1:aaaa";

// A score of 0.5 is exact in binary, so the reply compares equal after its trip through JSON.
client::ContextResponse bundle_sample_reply() {
  client::ContextResponse r;
  r.context = "the context";
  r.summary = "a summary";
  client::SmartContextItem i;
  i.typ = "L";
  i.value = "lesson";
  i.score = 0.5F;
  r.items.push_back(i);
  return r;
}

// The envelope is assembled by hand instead of by the writer, so a change to the stored shape
// shows up as a difference. A turn without a project stores an explicit null, and scope_hash
// repeats the key under which the entry lies.
json stored_envelope(std::optional<types::Uuid> project = kBundleProj,
                     std::string_view turn = kBundleTurn) {
  const auto keys = warm_bundle_keys(kBundleWs, project, kBundleCaller, turn);
  return json{{"version", "context-vexal-envelope:v1"},
              {"identity", turn},
              {"caller_identity", kBundleCaller},
              {"workspace_id", kBundleWs.to_string()},
              {"project_id", project ? json(project->to_string()) : json(nullptr)},
              {"scope_hash", keys.lookup.bundle_key},
              {"payload", client::context_response_to_value(bundle_sample_reply())}};
}

std::string stored_bundle_key(std::optional<types::Uuid> project = kBundleProj) {
  return warm_bundle_keys(kBundleWs, project, kBundleCaller, kBundleTurn).lookup.bundle_key;
}

// A series that was not recorded has no snapshot and counts as 0.
double envelope_rejections(const types::MetricsRegistry& registry, std::string_view outcome) {
  const auto s = registry.snapshot("mcp_vexal_warm_cache_lookup_total",
                                   {{"kind", "context"}, {"outcome", outcome}});
  return s ? s->value : 0;
}

// Makes a runtime current for the length of a test. Tests declare it first, so it is destroyed
// last, after their own handle on the layer is gone.
struct BundleRuntimeInstalled {
  types::Runtime runtime{2};
  BundleRuntimeInstalled() { types::Runtime::set_current(&runtime); }
  ~BundleRuntimeInstalled() {
    // Uninstalled before the shutdown, so that nothing can pick up a runtime that is already
    // stopping.
    types::Runtime::set_current(nullptr);
    runtime.shutdown(types::Deadline::after(5s));
  }
};

TEST(DistributedContextCache, WrittenPackIsFoundByTheSameTurnUntilItExpires) {
  BundleRuntimeInstalled rt;
  auto layer = std::make_shared<FakeProductLayer>();
  const client::ContextResponse reply = bundle_sample_reply();
  // The nullopt stands where a second turn identity could be given; without one there is a single
  // write.
  write_distributed_context(layer, kBundleCaller, kBundleWs, kBundleProj, kBundleTurn, std::nullopt,
                            reply);
  // The write may still be under way when the call returns, and reading before it lands would fail
  // the next check.
  ASSERT_TRUE(layer->wait_for_writes(1));
  EXPECT_EQ(*layer->stored(CONTEXT_WARM_BUNDLE_KIND, stored_bundle_key()), stored_envelope());

  // The age is measured on the fake's clock, which is why it can be compared exactly with 1200.
  layer->advance(1200ms);
  const auto hit =
      lookup_distributed_context(layer, kBundleCaller, kBundleWs, kBundleProj, kBundleTurn);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->response, reply);
  EXPECT_EQ(hit->age_ms, 1200U);

  // Another turn, caller or scope looks under another key.
  EXPECT_FALSE(lookup_distributed_context(layer, kBundleCaller, kBundleWs, kBundleProj,
                                          "context-vexal:v1:bbbb"));
  EXPECT_FALSE(
      lookup_distributed_context(layer, "qxuc:v2:k:other", kBundleWs, kBundleProj, kBundleTurn));
  EXPECT_FALSE(
      lookup_distributed_context(layer, kBundleCaller, kBundleWs, std::nullopt, kBundleTurn));

  // Now 301.2 seconds after the write, and the entry that was served at 1.2 seconds has expired.
  layer->advance(300s);
  EXPECT_FALSE(
      lookup_distributed_context(layer, kBundleCaller, kBundleWs, kBundleProj, kBundleTurn));
}

TEST(DistributedContextCache, WritesUnderEachDistinctTurnIdentity) {
  auto layer = std::make_shared<FakeProductLayer>();  // no runtime: written at once
  // The same identity given twice leads to one write, not two to the same key.
  write_distributed_context(layer, kBundleCaller, kBundleWs, kBundleProj, kBundleTurn, kBundleTurn,
                            bundle_sample_reply());
  EXPECT_EQ(layer->write_count(), 1U);
  // Two different identities add two writes, 1 + 2 = 3, so the reply can be found under the first
  // identity and under the recomputed one.
  write_distributed_context(layer, kBundleCaller, kBundleWs, kBundleProj, kBundleTurn,
                            "context-vexal:v1:recomputed", bundle_sample_reply());
  EXPECT_EQ(layer->write_count(), 3U);
  EXPECT_TRUE(lookup_distributed_context(layer, kBundleCaller, kBundleWs, kBundleProj,
                                         "context-vexal:v1:recomputed"));
}

TEST(DistributedContextCache, RoutingNoticesAndOversizedRepliesAreNeverWritten) {
  auto layer = std::make_shared<FakeProductLayer>();
  client::ContextResponse routed = bundle_sample_reply();
  routed.summary = "[PROJECT_ROUTING] confirm the project";
  write_distributed_context(layer, kBundleCaller, kBundleWs, kBundleProj, kBundleTurn, std::nullopt,
                            routed);

  client::ContextResponse large = bundle_sample_reply();
  // The context alone fills the limit, so the envelope around it must exceed it.
  large.context = std::string(CONTEXT_ENVELOPE_MAX_BYTES, 'x');
  write_distributed_context(layer, kBundleCaller, kBundleWs, kBundleProj, kBundleTurn, std::nullopt,
                            large);
  EXPECT_EQ(layer->write_count(), 0U);

  // An entry just under the limit is written.
  client::ContextResponse fits = bundle_sample_reply();
  // The sample envelope already contains "the context", so the room left is the limit minus its
  // dumped size. Each added x takes one byte in JSON, which brings the entry to exactly the limit;
  // that size is still accepted by both the write and the lookup.
  const std::size_t envelope_bytes = stored_envelope().dump().size();
  fits.context = "the context" + std::string(CONTEXT_ENVELOPE_MAX_BYTES - envelope_bytes, 'x');
  write_distributed_context(layer, kBundleCaller, kBundleWs, kBundleProj, kBundleTurn, std::nullopt,
                            fits);
  EXPECT_EQ(layer->write_count(), 1U);
  EXPECT_EQ(layer->stored(CONTEXT_WARM_BUNDLE_KIND, stored_bundle_key())->dump().size(), CONTEXT_ENVELOPE_MAX_BYTES);
  EXPECT_TRUE(
      lookup_distributed_context(layer, kBundleCaller, kBundleWs, kBundleProj, kBundleTurn));
}

// Each case plants one envelope under the key that the lookup will ask for, so a miss comes from
// the checks and not from an absent entry. Where an envelope has two defects, the reported reason
// shows which check runs first.
TEST(DistributedContextCache, EnvelopeChecksRejectInOrder) {
  struct Case {
    const char* name;
    std::function<json()> stored;
    // Picks both the planting key and the lookup scope; the envelope itself may name a different
    // project.
    std::optional<types::Uuid> turn_project;
    const char* reason;  // null: served
  };
  // Returns a builder that sets one member, or adds it when the name is new, as with "padding". It
  // captures by value because it outlives this call's arguments.
  const auto changed = [](const char* member, json value) {
    return [member, value] {
      json e = stored_envelope();
      e[member] = value;
      return e;
    };
  };
  // The positional form of an envelope, whose order of members is fixed. Seven elements are the
  // full set; six lack the payload and count as malformed.
  const auto as_array = [](std::size_t n) {
    return [n] {
      const json e = stored_envelope();
      json a = json::array();
      for (const char* m : {"version", "identity", "caller_identity", "workspace_id", "project_id",
                            "scope_hash", "payload"}) {
        if (a.size() < n) a.push_back(e[m]);
      }
      return a;
    };
  };
  // Size and serialization come before shape, shape before the comparisons, and the payload is
  // read last. Invalid UTF-8 cannot be dumped by the JSON library, so such an entry has no size to
  // measure and gets a reason of its own.
  const Case cases[] = {
      {"object", [] { return stored_envelope(); }, kBundleProj, nullptr},
      {"seven-element array", as_array(7), kBundleProj, nullptr},
      {"unknown members ignored",
       [] {
         json e = stored_envelope();
         e["written_by"] = "another build";
         return e;
       },
       kBundleProj, nullptr},
      {"null project for a turn without one", [] { return stored_envelope(std::nullopt); },
       std::nullopt, nullptr},
      {"invalid UTF-8", changed("summary_note", "\xFF"), kBundleProj, "envelope_serialize_failed"},
      {"oversized", changed("padding", std::string(CONTEXT_ENVELOPE_MAX_BYTES, ' ')), kBundleProj,
       "envelope_oversized"},
      {"not an object", [] { return json("context-vexal-envelope:v1"); }, kBundleProj,
       "legacy_or_malformed_envelope"},
      {"six-element array", as_array(6), kBundleProj, "legacy_or_malformed_envelope"},
      {"missing member",
       [] {
         // An absent scope_hash is a fault of shape, unlike a present but different one, which is
         // a scope mismatch.
         json e = stored_envelope();
         e.erase("scope_hash");
         return e;
       },
       kBundleProj, "legacy_or_malformed_envelope"},
      {"mistyped member", changed("identity", 7), kBundleProj, "legacy_or_malformed_envelope"},
      // The version is checked before everything else of the envelope.
      {"older version",
       [] {
         // Both version and identity are wrong here, and the version is the one reported.
         json e = stored_envelope();
         e["version"] = "context-vexal-envelope:v0";
         e["identity"] = "other";
         return e;
       },
       kBundleProj, "envelope_version_mismatch"},
      {"other turn",
       [] {
         // Identity and caller both differ; identity is checked first and names the reason.
         json e = stored_envelope();
         e["identity"] = "context-vexal:v1:bbbb";
         e["caller_identity"] = "other";
         return e;
       },
       kBundleProj, "envelope_identity_mismatch"},
      {"other caller under this caller's key", changed("caller_identity", "qxuc:v2:k:other"),
       kBundleProj, "envelope_caller_mismatch"},
      {"other workspace", changed("workspace_id", kBundleProj.to_string()), kBundleProj,
       "envelope_scope_mismatch"},
      {"null project for a turn with one", changed("project_id", nullptr), kBundleProj,
       "envelope_scope_mismatch"},
      {"project for a turn without one", [] { return stored_envelope(kBundleProj); }, std::nullopt,
       "envelope_scope_mismatch"},
      {"other scope hash", changed("scope_hash", "x"), kBundleProj, "envelope_scope_mismatch"},
      {"payload not a reply", changed("payload", json{{"items", 5}}), kBundleProj,
       "envelope_payload_malformed"},
      {"payload not an object", changed("payload", json::array()), kBundleProj,
       "envelope_payload_malformed"},
      {"routing notice in the payload",
       changed("payload", json{{"summary", "[PROJECT_ROUTING] pick one"}}), kBundleProj,
       "caller_project_routing_notice"},
  };
  for (const Case& c : cases) {
    // A new registry per case, so a count of 1 belongs to this case and cannot be left over from
    // the one before.
    auto registry = std::make_shared<types::MetricsRegistry>();
    types::ScopedMetricsRegistry scoped(registry);
    auto layer = std::make_shared<FakeProductLayer>();
    // Stored directly in the layer, because the writer makes well-formed envelopes and refuses
    // oversized or routed replies.
    layer->store(CONTEXT_WARM_BUNDLE_KIND, stored_bundle_key(c.turn_project), c.stored());
    const auto hit =
        lookup_distributed_context(layer, kBundleCaller, kBundleWs, c.turn_project, kBundleTurn);
    if (c.reason == nullptr) {
      ASSERT_TRUE(hit.has_value()) << c.name;
      EXPECT_EQ(hit->response, bundle_sample_reply()) << c.name;
      // A served entry leaves the metric out of the output altogether, so hits are not counted
      // here.
      EXPECT_EQ(registry->render().find("mcp_vexal_warm_cache_lookup_total"), std::string::npos)
          << c.name;
    } else {
      EXPECT_FALSE(hit.has_value()) << c.name;
      EXPECT_EQ(envelope_rejections(*registry, c.reason), 1) << c.name << "\n"
                                                             << registry->render();
    }
  }
}

TEST(DistributedContextCache, SlowOrFailingLookupsAreMisses) {
  {
    // A lookup that fails in the layer comes back as an empty result, not as an error to the
    // caller.
    auto layer = std::make_shared<FakeProductLayer>();
    layer->store(CONTEXT_WARM_BUNDLE_KIND, stored_bundle_key(), stored_envelope());
    layer->fail_lookups();
    EXPECT_FALSE(
        lookup_distributed_context(layer, kBundleCaller, kBundleWs, kBundleProj, kBundleTurn));
  }
  BundleRuntimeInstalled rt;
  auto layer = std::make_shared<FakeProductLayer>();
  layer->store(CONTEXT_WARM_BUNDLE_KIND, stored_bundle_key(), stored_envelope());
  // The entry exists, but the layer withholds its answer, so the lookup has to give up by itself.
  layer->hold_lookups(true);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(
      lookup_distributed_context(layer, kBundleCaller, kBundleWs, kBundleProj, kBundleTurn));
  const auto waited = std::chrono::steady_clock::now() - started;
  // Proves that the lookup waited its full limit before giving up. A steady clock is used since
  // changes to the system time cannot shorten the measured span.
  EXPECT_GE(waited, CONTEXT_WARM_LOOKUP_LIMIT);
  // One request reached the layer: running out of time does not cause a retry.
  EXPECT_EQ(layer->lookup_count(), 1U);
  // The released lookup finishes on its own once the layer answers.
  layer->hold_lookups(false);
  // The earlier miss did not remove the entry, so the next turn is served as soon as the layer
  // answers.
  EXPECT_TRUE(
      lookup_distributed_context(layer, kBundleCaller, kBundleWs, kBundleProj, kBundleTurn));
}

TEST(DistributedContextCache, DisabledLayerMissesAndKeepsNothing) {
  const auto layer = disabled_vexal_layer();
  // Writing to a disabled layer is accepted without effect, so callers need no check of their own.
  write_distributed_context(layer, kBundleCaller, kBundleWs, kBundleProj, kBundleTurn, std::nullopt,
                            bundle_sample_reply());
  EXPECT_FALSE(
      lookup_distributed_context(layer, kBundleCaller, kBundleWs, kBundleProj, kBundleTurn));
  // A null layer is a valid argument too and gives a plain miss.
  EXPECT_FALSE(
      lookup_distributed_context(nullptr, kBundleCaller, kBundleWs, kBundleProj, kBundleTurn));
}

}  // namespace
}  // namespace qx::tools
