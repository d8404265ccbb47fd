#include "mcp-tools/domains/vcs/input.hpp"

#include <nlohmann/json.hpp>

#include "mcp-tools/domains/vcs/actions.hpp"

namespace qx::tools {

const types::json::Record& describe(const VcsInput*) {
  namespace j = types::json;
  using V = VcsInput;
  using j::SchemaType;
  static constexpr j::Field fields[] = {
      j::field<&V::action>("action").facts(
          {.description = "VCS action to execute", .words = VCS_ACTIONS}),
      j::field<&V::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID (uses default if omitted)", .format = "uuid"}),
      j::field<&V::provider>("provider")
          .facts({.description = "Provider filter", .words = VCS_PROVIDERS}),
      j::field<&V::owner>("owner").facts({.description = "Repository owner/organization"}),
      j::field<&V::repo>("repo").facts(
          {.description = "Repository name, or full repo path when owner is omitted"}),
      j::field<&V::repo_ref>("repo_ref")
          .facts({.description = "Full repository path such as owner/repo or group/subgroup/repo"}),
      j::field<&V::number>("number").facts({.description = "Pull request or issue number"}),
      j::field<&V::sha>("sha").facts({.description = "Commit SHA"}),
      j::field<&V::state>("state").facts(
          {.description = "State filter such as open, closed, merged, or all"}),
      j::field<&V::branch>("branch").facts({.description = "Branch filter"}),
      j::field<&V::query>("query").facts({.description = "Search query or repository search term"}),
      j::field<&V::scope>("scope").facts(
          {.description = "Cross-repo VCS search scope such as code, issues, or prs"}),
      j::field<&V::base>("base").facts({.description = "Compare base ref"}),
      j::field<&V::head>("head").facts({.description = "Compare head ref"}),
      j::field<&V::ref_name>("ref_name").facts({.description = "Branch, tag, or commit ref"}),
      j::field<&V::path>("path").facts({.description = "Repository file path"}),
      j::field<&V::page>("page").facts({.description = "Page number"}),
      j::field<&V::per_page>("per_page").facts({.description = "Results per page"}),
      j::field<&V::full>("full").facts({.description = "Run a full sync"}),
      j::field<&V::project_id>("project_id")
          .facts({.description = "Quorvelantrix project ID", .format = "uuid"}),
      j::field<&V::project_name>("project_name")
          .facts({.description = "Quorvelantrix project name"}),
      j::field<&V::description>("description").facts({.description = "Project description"}),
      j::field<&V::create_project>("create_project")
          .facts({.description = "Create a new project when ingesting"}),
      j::field<&V::ingest>("ingest").facts(
          {.description = "Trigger ingestion after linking or import"}),
      j::field<&V::limit>("limit").facts({.description = "Limit for code search results"}),
      j::field<&V::sync_config>("sync_config")
          .facts({.description = "Repository sync configuration object",
                  .type = SchemaType::object,
                  .open = true}),
      j::field<&V::title>("title").facts({.description = "Issue title or merge commit title"}),
      j::field<&V::body>("body").facts({.description = "Comment body, review body, or issue body"}),
      j::field<&V::event>("event").facts(
          {.description = "PR review event type", .words = VCS_REVIEW_EVENTS}),
      j::field<&V::merge_method>("merge_method")
          .facts({.description = "Merge strategy", .words = VCS_MERGE_METHODS}),
      j::field<&V::commit_title>("commit_title")
          .facts({.description = "Custom merge commit title"}),
      j::field<&V::commit_message>("commit_message")
          .facts({.description = "Custom merge commit message"}),
      j::field<&V::comments>("comments")
          .facts({.description = "Inline review comments array for review_pull",
                  .type = SchemaType::object,
                  .open = true}),
      j::field<&V::labels>("labels").facts({.description = "Issue labels"}),
      j::field<&V::assignees>("assignees").facts({.description = "Issue assignees"}),
      j::field<&V::notification_id>("notification_id")
          .facts({.description = "Notification ID for mark_notification_read"}),
      j::field<&V::link_id>("link_id").facts({.description = "Link ID for delete_link"}),
      j::field<&V::source_type>("source_type")
          .facts({.description = "Link source type such as repo, pull_request, issue, or commit"}),
      j::field<&V::source_id>("source_id").facts({.description = "Link source identifier"}),
      j::field<&V::target_type>("target_type")
          .facts(
              {.description =
                   "Link target type such as project, doc, plan, task, todo, decision, or node"}),
      j::field<&V::target_id>("target_id").facts({.description = "Link target identifier"}),
      j::field<&V::automation_id>("automation_id")
          .facts({.description = "Automation ID for update or delete"}),
      j::field<&V::automation_config>("automation_config")
          .facts({.description = "Automation trigger and action configuration",
                  .type = SchemaType::object,
                  .open = true}),
  };
  static_assert(std::size(fields) == VCS_INPUT_FIELD_COUNT);
  static constexpr j::Record record{"VcsInput", fields};
  return record;
}

}  // namespace qx::tools
