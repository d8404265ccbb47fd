// The grounding worker's switch and scope checks, and the degraded mark on
// a recall result whose evidence supplements are missing.
#include "mcp-tools/domains/session/session_workers.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake-service/fake_service.hpp"
#include "mcp-tools/product_layer.hpp"
#include "support/settings_scope.hpp"

namespace qx::tools {
namespace {

using qx::testing::ScopedSettings;

// A fake service stands behind the client only to count requests. The cases cover both ways to be
// disabled, the setting and the missing workspace, and the one way past both checks.
TEST(CollectGroundingSelection, SwitchedOffOrWithoutWorkspaceIsDisabledWithoutARequest) {
  qx::testing::FakeService fake;
  types::ClientConfig config;
  config.base_url = fake.base_url();
  config.user_agent = "qx-test/1";
  config.api_key = "test-key";
  const client::McpClient client = client::new_mcp_client(std::move(config)).value();
  const types::Uuid workspace = *types::Uuid::parse("6f1c2d3e-0000-4000-8000-000000000001");

  // An `enabled` of nullopt leaves the variable out, and the last case shows that this counts as
  // switched on. " Off " and "FALSE" show that blanks around the value and its letter case don't
  // matter.
  const struct {
    std::string label;
    std::optional<std::string> enabled;
    std::optional<types::Uuid> workspace_id;
    std::string status;
  } cases[] = {
      {"off", " Off ", workspace, "disabled"},
      {"false", "FALSE", workspace, "disabled"},
      {"no workspace", std::nullopt, std::nullopt, "disabled"},
      {"on, no workspace", "1", std::nullopt, "disabled"},
      // Nothing to retrieve from yet: the turn must not read this as "no evidence".
      {"on with a workspace", std::nullopt, workspace, "unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::map<std::string, std::string> vars;
    if (c.enabled) vars["QUORVELANTRIX_GROUNDING_ENABLED"] = *c.enabled;
    const ScopedSettings settings(vars);
    // Built anew for each case, since the call below moves from it.
    GroundingWorkerInput input;
    input.message = "which region do we deploy to?";
    input.workspace_id = c.workspace_id;
    input.project_id = *types::Uuid::parse("6f1c2d3e-0000-4000-8000-000000000002");
    const GroundingSelection selection =
        collect_grounding_selection(client, disabled_vexal_layer(), std::move(input));
    // The whole selection is compared with the factory's value, and the status is then checked
    // against the literal text, so a changed status word in a factory would still be noticed.
    const GroundingSelection want =
        c.status == "disabled" ? grounding_selection_disabled() : grounding_selection_unavailable();
    EXPECT_EQ(selection, want);
    EXPECT_EQ(selection.status, c.status);
  }
  // Counted once after the loop, so it covers the "unavailable" case too: that answer is also
  // given without a request.
  EXPECT_EQ(fake.request_count(), 0u);
}

// Only an object is changed. Its supplement lists are emptied, and the error code is added when
// `errors` is absent or an array; other values of `errors`, null included, stay as they were.
TEST(MarkSupplementsUnavailable, DegradesObjectsAndKeepsForeignErrorMembers) {
  // The wanted texts list their keys alphabetically because nlohmann::json keeps object keys
  // sorted and `dump` writes them in that order.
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
    // The function edits its argument in place, so each case parses its own copy.
    nlohmann::json recall = nlohmann::json::parse(c.recall);
    mark_supplements_unavailable(recall);
    EXPECT_EQ(recall.dump(), c.want) << c.label;
  }
}

}  // namespace
}  // namespace qx::tools
