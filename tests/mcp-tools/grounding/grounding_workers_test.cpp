// The grounding worker of the context tool on the fake service and a
// product layer whose warm cache keeps entries for their lifetime: the
// switch and scope checks, the recall with its supplements, the warm-cache
// key, hit and write-back, the deadline, and the grounding layer's least
// forms it hands the recall to.
#include "mcp-tools/domains/grounding/grounding_workers.hpp"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "fake-service/fake_service.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-tools/domains/grounding/grounding.hpp"
#include "mcp-tools/product_layer.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "support/fake_layers.hpp"
#include "support/settings_scope.hpp"
#include "support/test_client.hpp"

namespace qx::tools::grounding_workers_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using qx::testing::FakeProductLayer;
using qx::testing::ScopedSettings;
namespace replies = qx::testing::replies;

// Both identifiers must parse as UUIDs, because worker_uuid takes the parsed value without
// checking it. They differ only in the last digit, so a mix-up of workspace and project shows in
// the request body and in the cache key.
constexpr const char* kWorkerWs = "6f1c2d3e-0000-4000-8000-000000000001";
constexpr const char* kWorkerProject = "6f1c2d3e-0000-4000-8000-000000000002";
// This scope holds colons itself and still goes into the cache key as it stands.
constexpr const char* kWorkerScope = "qxuc:v2:k:worker";
constexpr const char* kRecallRoute = "/api/v1/session/recall";

types::Uuid worker_uuid(const char* text) { return types::Uuid::parse(text).value(); }

// Makes its own runtime the current one for the length of a test. The constructor body runs after
// the members are built and the destructor body before they are destroyed, so the current pointer
// does not outlive the runtime it names.
struct WorkerFixture {
  WorkerFixture() { types::Runtime::set_current(&runtime); }
  ~WorkerFixture() { types::Runtime::set_current(nullptr); }

  // Runs the worker the way a request would. The scope key is given twice, in the input and as the
  // request's user scope around the call, and the two must agree. Message and project have
  // defaults because just a few tests vary them.
  GroundingSelection run(std::shared_ptr<ProductLayer> product,
                         std::string message = "deploy region",
                         std::optional<types::Uuid> project = std::nullopt) {
    GroundingWorkerInput input;
    input.message = std::move(message);
    input.user_scope_key = kWorkerScope;
    input.session_id = "s-1";
    input.workspace_id = worker_uuid(kWorkerWs);
    input.project_id = project;
    return client::with_request_user_scope(kWorkerScope, [&] {
      return run_context_grounding(client, std::move(product), std::move(input));
    });
  }
  // Adds the comparison result, which counts as 0 or 1, for each recorded request. The path is
  // compared without its query string, so searches with different parameters count together.
  std::size_t sent_to(std::string_view path) {
    std::size_t n = 0;
    for (const auto& r : fake.requests()) n += r.path == path;
    return n;
  }
  // Gives both supplement searches an empty but well-formed reply, each in its own shape:
  // decisions under "results", documents under "items". Tests that use it can then blame the
  // outcome on the recall alone.
  void route_supplements() {
    fake.route("GET", "/api/v1/memory/decisions", replies::json(R"({"results":[]})"));
    fake.route("GET", "/api/v1/docs", replies::json(R"({"items":[]})"));
  }

  // Declared first, so it is destroyed last, after the client and the fake service.
  types::Runtime runtime{4};
  qx::testing::FakeService fake;
  // Must stay below the fake service: members are built in declaration order, and this initializer
  // reads the service's base URL.
  client::McpClient client =
      qx::testing::fake_client(qx::testing::fake_client_config(fake.base_url()));
};

// Uses no fixture and sets no runtime, since the worker has to give up before it starts any work.
// One fake service serves all the cases, so the single count at the end covers every run.
TEST(RunContextGrounding, SwitchedOffOrWithoutWorkspaceIsDisabledWithoutARequest) {
  qx::testing::FakeService fake;
  const client::McpClient client =
      qx::testing::fake_client(qx::testing::fake_client_config(fake.base_url()));
  // The first two rows have a workspace, so the switch alone disables them; their values show that
  // case and surrounding blanks are ignored. The last two have no workspace and stay disabled
  // whether the switch is unset or on.
  const struct {
    std::string label;
    std::optional<std::string> enabled;
    std::optional<types::Uuid> workspace_id;
  } cases[] = {
      {"off", " Off ", worker_uuid(kWorkerWs)},
      {"false", "FALSE", worker_uuid(kWorkerWs)},
      {"no workspace", std::nullopt, std::nullopt},
      {"on, no workspace", "1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::map<std::string, std::string> vars;
    if (c.enabled) vars["QUORVELANTRIX_GROUNDING_ENABLED"] = *c.enabled;
    const ScopedSettings settings(vars);
    GroundingWorkerInput input;
    input.message = "which region do we deploy to?";
    input.workspace_id = c.workspace_id;
    const GroundingSelection selection =
        run_context_grounding(client, disabled_vexal_layer(), std::move(input));
    // Compares the whole selection with the shared disabled value, then spells out two members, so
    // that a change to that shared value is noticed as well.
    EXPECT_EQ(selection, grounding_selection_disabled());
    EXPECT_EQ(selection.status, "disabled");
    EXPECT_EQ(selection.selection_mode, "shadow");
  }
  EXPECT_EQ(fake.request_count(), 0u);
}

// The recalled item carries no provenance, so nothing can be selected and the status is
// "no_evidence". That is a normal outcome, unlike "unavailable", which stands for a recall that
// failed.
TEST(RunContextGrounding, RecallAndSupplementsReachTheSelection) {
  const ScopedSettings settings;
  WorkerFixture f;
  f.fake.route("POST", kRecallRoute, replies::json(R"({"results":[{"id":"e1"}]})"));
  f.fake.route("GET", "/api/v1/memory/decisions", replies::json(R"({"results":[]})"));
  // A failed document search only marks the reply; the selection still runs.
  f.fake.route("GET", "/api/v1/docs", replies::error(400, "no docs"));
  const GroundingSelection selection =
      f.run(disabled_vexal_layer(), "deploy region", worker_uuid(kWorkerProject));
  EXPECT_EQ(selection.status, "no_evidence");
  EXPECT_EQ(selection.selection_mode, "shadow");
  EXPECT_TRUE(selection.hits.empty());
  // Has to stop the test on failure: with no recall recorded, the loop below would compare nothing
  // and pass.
  ASSERT_EQ(f.sent_to(kRecallRoute), 1u);
  for (const auto& r : f.fake.requests()) {
    if (r.path != kRecallRoute) continue;
    // Compared as text, so member order and the lack of blanks count too. The project appears
    // because this run passes one.
    EXPECT_EQ(r.body,
              R"({"include_decisions":true,"include_related":true,)"
              R"("project_id":"6f1c2d3e-0000-4000-8000-000000000002","query":"deploy region",)"
              R"("workspace_id":"6f1c2d3e-0000-4000-8000-000000000001"})");
  }
  EXPECT_EQ(f.sent_to("/api/v1/memory/decisions"), 1u);
  EXPECT_EQ(f.sent_to("/api/v1/docs"), 1u);
  // The evidence step sends nothing in this build.
  EXPECT_EQ(f.sent_to("/api/v1/session/recall/evidence"), 0u);
  // One recall, one decision search and one document search make three; any further request to
  // another path would show here.
  EXPECT_EQ(f.fake.request_count(), 3u);
}

// A refused request and a successful reply without a "results" member end the same way. The second
// row matters because an "items" list is not accepted in its place.
TEST(RunContextGrounding, AFailedRecallIsUnavailable) {
  const struct {
    const char* label;
    qx::testing::Reply reply;
  } cases[] = {
      {"service error", replies::error(400, "bad")},
      {"reply without results", replies::json(R"({"items":[]})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const ScopedSettings settings;
    WorkerFixture f;
    f.route_supplements();
    f.fake.route("POST", kRecallRoute, c.reply);
    const GroundingSelection selection = f.run(disabled_vexal_layer());
    EXPECT_EQ(selection.status, "unavailable");
    EXPECT_EQ(selection.selection_mode, "shadow");
    EXPECT_TRUE(selection.hits.empty());
  }
}

// The time limit is 500 ms and the reply takes 1200 ms, so the worker gives up first. The sleep
// then starts at about 500 ms and ends near 2000 ms, well after the reply is due, which would
// expose a late cache write.
TEST(RunContextGrounding, ALateRecallIsUnavailableAndNeverWrittenBack) {
  const ScopedSettings settings(
      std::map<std::string, std::string>{{"QUORVELANTRIX_GROUNDING_TIMEOUT_MS", "500"}});
  WorkerFixture f;
  f.route_supplements();
  f.fake.route("POST", kRecallRoute,
               replies::slow(replies::json(R"({"results":[{"id":"e1"}]})"), 1200ms));
  // Held by the test as well as by the worker, so its writes can still be counted after the run.
  auto layer = std::make_shared<FakeProductLayer>();
  const GroundingSelection selection = f.run(layer);
  EXPECT_EQ(selection, grounding_selection_unavailable());
  // Past the moment the reply arrives: still nothing written.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(layer->write_count(), 0u);
}

// Three runs share one product layer: the first misses and writes, the second hits, and the third
// comes after the entry has expired.
TEST(RunContextGrounding, WarmCacheWriteBackThenHit) {
  const ScopedSettings settings;
  WorkerFixture f;
  f.route_supplements();
  f.fake.route("POST", kRecallRoute, replies::json(R"({"results":[{"id":"e1"}]})"));
  auto layer = std::make_shared<FakeProductLayer>();

  EXPECT_EQ(f.run(layer).status, "no_evidence");
  // The write may finish after the run has returned, so the test waits for it before reading the
  // keys.
  ASSERT_TRUE(layer->wait_for_writes(1));
  // Workspace, scope, project, a fixed tag and a segment derived from the message. This run has no
  // project, hence "no_project".
  const std::string key = std::string(kWorkerWs) + ":" + kWorkerScope +
                          ":no_project:recall-provenance-v1:25dbd2794a434081";
  EXPECT_EQ(layer->keys(), std::vector<std::string>{"session_recall|" + key});

  // The hit answers without a recall and writes nothing; the supplements still run.
  f.client.cache().clear();
  // Forgets the first run's requests, so the counts below belong to the second run alone. The
  // client's own cache is emptied too, or the supplements might be answered without reaching the
  // service.
  f.fake.clear_requests();
  EXPECT_EQ(f.run(layer).status, "no_evidence");
  EXPECT_EQ(f.sent_to(kRecallRoute), 0u);
  EXPECT_EQ(f.sent_to("/api/v1/memory/decisions"), 1u);
  EXPECT_EQ(f.sent_to("/api/v1/docs"), 1u);
  // Still the one write of the first run.
  EXPECT_EQ(layer->write_count(), 1u);

  // Once the entry's lifetime is over the service is asked again.
  layer->advance(std::chrono::hours(24 * 30));
  f.client.cache().clear();
  f.fake.clear_requests();
  EXPECT_EQ(f.run(layer).status, "no_evidence");
  EXPECT_EQ(f.sent_to(kRecallRoute), 1u);
}

// Absent parts get fixed words instead of empty segments: "shared" without a scope, "no_project"
// without a project and "all" for a blank message.
TEST(RecallProvenanceKey, Segments) {
  const types::Uuid ws = worker_uuid(kWorkerWs);
  EXPECT_EQ(recall_provenance_key(ws, std::nullopt, std::nullopt, "  "),
            "6f1c2d3e-0000-4000-8000-000000000001:shared:no_project:recall-provenance-v1:all");
  // " Deploy REGION " ends in the same segment as "deploy region" in the warm-cache test, so
  // blanks at the ends and letter case do not split the cache. The scope's colons are kept, so the
  // key cannot be split back into its parts at colons.
  EXPECT_EQ(recall_provenance_key(ws, std::string("l:stdio:x"), worker_uuid(kWorkerProject),
                                  " Deploy REGION "),
            "6f1c2d3e-0000-4000-8000-000000000001:l:stdio:x:"
            "6f1c2d3e-0000-4000-8000-000000000002:recall-provenance-v1:25dbd2794a434081");
}

// Objects lose their supplements and are marked degraded. The error code is added if "errors" is
// absent or an array; a string or an explicit null there stays as it was. Arrays, null and text
// pass through unchanged.
TEST(MarkSupplementsUnavailable, DegradesObjectsAndKeepsForeignErrorMembers) {
  const struct {
    std::string label;
    std::string recall;
    std::string want;
  } cases[] = {
      {"errors absent", R"({"results":[1],"supplemental_results":[2],"supplemental_status":"ok"})",
       R"({"degraded":true,"errors":["supplemental_recall_unavailable"],"results":[1],)"
       R"("supplemental_results":[],"supplemental_source_ids":[],)"
       R"("supplemental_status":"unavailable"})"},
      {"errors appended",
       R"({"degraded":false,"errors":["recall_slow"],"supplemental_source_ids":["a"]})",
       R"({"degraded":true,"errors":["recall_slow","supplemental_recall_unavailable"],)"
       R"("supplemental_results":[],"supplemental_source_ids":[],)"
       R"("supplemental_status":"unavailable"})"},
      {"errors not an array", R"({"errors":"boom"})",
       R"({"degraded":true,"errors":"boom","supplemental_results":[],)"
       R"("supplemental_source_ids":[],"supplemental_status":"unavailable"})"},
      {"errors null", R"({"errors":null})",
       R"({"degraded":true,"errors":null,"supplemental_results":[],)"
       R"("supplemental_source_ids":[],"supplemental_status":"unavailable"})"},
      {"array", R"([{"errors":[]}])", R"([{"errors":[]}])"},
      {"null", "null", "null"},
      {"text", R"("recall")", R"("recall")"},
  };
  for (const auto& c : cases) {
    json recall = json::parse(c.recall);
    mark_supplements_unavailable(recall);
    // JSON objects dump with sorted keys, so the expected texts list their members alphabetically.
    EXPECT_EQ(recall.dump(), c.want) << c.label;
  }
}

}  // namespace
}  // namespace qx::tools::grounding_workers_test
