// What the vcs tool tests share: the fake service with the version-control
// routes, the tool on a client pointed at it (with or without a default
// workspace), and readers of an outcome.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fake-service/vcs_routes.hpp"
#include "mcp-client/client_fixture.hpp"
#include "mcp-tools/domains/vcs/tool.hpp"
#include "support/tool_outcome.hpp"

namespace qx::tools::testing {

inline constexpr const char* kVcsWs = "0c0ffee0-0000-4000-8000-00000000000a";
inline constexpr const char* kVcsDefaultWs = "0c0ffee0-0000-4000-8000-0000000000df";
inline constexpr const char* kVcsPj = "0c0ffee0-0000-4000-8000-0000000000b7";
// Where every request of the explicit workspace goes.
inline const std::string kVcsPrefix =
    std::string("/api/v1/integrations/workspaces/") + kVcsWs + "/vcs";
inline const std::string kVcsRepoPrefix = kVcsPrefix + "/repos/acme%2Fapi";

// The fifty actions in the order the refusal of an unknown one lists them.
inline constexpr const char* kVcsActionList =
    "list_repos, get_repo, sync_repo, update_repo_settings, delete_repo, get_repo_projects, "
    "link_repo_project, import_repo_project, ingest_repo, get_ingest_status, list_pulls, get_pull, "
    "get_pull_diff, get_pull_comments, get_pull_commits, get_pull_checks, get_pull_summary, "
    "summarize_pull, review_pull, comment_pull, merge_pull, list_issues, get_issue, "
    "get_issue_comments, create_issue, update_issue, comment_issue, list_commits, get_commit, "
    "get_commit_diff, compare_refs, list_branches, list_tags, get_tree, get_blob, search_code, "
    "get_activity, search_vcs, list_notifications, mark_notification_read, "
    "mark_all_notifications_read, list_links, create_link, delete_link, list_automations, "
    "create_automation, update_automation, delete_automation, register_webhook, unregister_webhook";

class VcsToolFixture : public qx::testing::ClientFixture {
 protected:
  VcsToolFixture() : routes(qx::testing::VcsRoutes::install(fake)) {}

  // A tool on a client whose configuration names `default_workspace`, and
  // plays the HTTP gateway when asked.
  std::shared_ptr<BoundTool> tool_with(std::optional<std::string> default_workspace,
                                       bool gateway = false) {
    types::ClientConfig c = config();
    c.default_workspace_id = std::move(default_workspace);
    c.gateway_mode = gateway;
    return make_vcs_tool({make_client(std::move(c))});
  }

  ToolOutcome call(nlohmann::json arguments) { return run_on(*tool, std::move(arguments)); }
  static ToolOutcome run_on(BoundTool& on, nlohmann::json arguments) {
    ToolContext context{.name = "vcs"};
    return on.run(std::move(arguments), context);
  }

  // The call's outcome and what reached the service (at most one request).
  struct VcsSent {
    ToolOutcome outcome;
    std::optional<qx::testing::RecordedRequest> request;
  };
  VcsSent send(nlohmann::json arguments) { return send_on(*tool, std::move(arguments)); }
  VcsSent send_on(BoundTool& on, nlohmann::json arguments) {
    fake.clear_requests();
    ToolOutcome outcome = run_on(on, std::move(arguments));
    const auto sent = fake.requests();
    EXPECT_LE(sent.size(), 1u);
    if (sent.empty()) return {std::move(outcome), std::nullopt};
    return {std::move(outcome), sent.front()};
  }

  // The arguments with the explicit workspace added.
  static nlohmann::json in_ws(nlohmann::json arguments) {
    arguments["workspace_id"] = kVcsWs;
    return arguments;
  }


  std::shared_ptr<qx::testing::VcsRoutes> routes;
  std::shared_ptr<BoundTool> tool = tool_with(std::nullopt);
};

}  // namespace qx::tools::testing
