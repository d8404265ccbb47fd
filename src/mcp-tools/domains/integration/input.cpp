#include "mcp-tools/domains/integration/input.hpp"

#include <nlohmann/json.hpp>

#include "mcp-tools/schema.hpp"

namespace qx::tools {

const types::json::Record& describe(const IntegrationInput*) {
  namespace j = types::json;
  using F = IntegrationInput;
  using S = j::SchemaType;
  static constexpr j::Field fields[] = {
      j::field<&F::provider>("provider")
          .facts({.description = "Integration provider", .words = INTEGRATION_PROVIDERS}),
      j::field<&F::action>("action")
          .facts({.description = "Action to perform", .words = INTEGRATION_ACTIONS}),
      j::field<&F::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID", .format = "uuid"}),
      j::field<&F::project_id>("project_id").facts({.description = "Project ID", .format = "uuid"}),
      j::field<&F::query>("query").facts({.description = "Search query"}),
      j::field<&F::limit>("limit").facts({.description = "Maximum results"}),
      j::field<&F::days>("days").facts({.description = "Number of days for stats/summary"}),
      j::field<&F::since>("since").facts({.description = "Start date (ISO 8601)"}),
      j::field<&F::until>("until").facts({.description = "End date (ISO 8601)"}),
      j::field<&F::database_id>("database_id").facts({.description = "Notion database ID"}),
      j::field<&F::node_type>("node_type").facts({.description = "Node type filter"}),
      j::field<&F::max_tokens>("max_tokens").facts({.description = "Maximum tokens for summary"}),
      j::field<&F::title>("title").facts({.description = "Page/database title"}),
      j::field<&F::content>("content").facts({.description = "Page content (Markdown)"}),
      j::field<&F::parent_page_id>("parent_page_id").facts({.description = "Parent page ID"}),
      j::field<&F::parent_database_id>("parent_database_id")
          .facts({.description = "Parent database ID"}),
      j::field<&F::page_id>("page_id").facts({.description = "Page ID"}),
      j::field<&F::properties>("properties")
          .facts({.description = "Page properties", .type = S::object, .open = true}),
      j::field<&F::team_id>("team_id").facts({.description = "Linear team ID filter"}),
      j::field<&F::assignee>("assignee").facts({.description = "Assignee filter (Linear/Jira)"}),
      j::field<&F::project_key>("project_key")
          .facts({.description = "Jira project key (e.g. 'ENG')"}),
      j::field<&F::issue_type>("issue_type")
          .facts({.description = "Jira issue type (Bug, Story, Task, Epic)"}),
      j::field<&F::file_key>("file_key").facts({.description = "Figma file key"}),
      j::field<&F::figma_project_id>("figma_project_id")
          .facts({.description = "Figma project ID filter"}),
      j::field<&F::event_type>("event_type")
          .facts({.description = "Notion content type", .words = INTEGRATION_NOTION_EVENT_TYPES}),
      j::field<&F::status>("status")
          .facts({.description = "Status filter (e.g., 'Done', 'In Progress')"}),
      j::field<&F::priority>("priority")
          .facts({.description = "Priority filter (e.g., 'High', 'Medium', 'Low')"}),
      j::field<&F::has_due_date>("has_due_date")
          .facts({.description = "Filter by due date presence"}),
      j::field<&F::tags>("tags").facts({.description = "Tags filter (comma-separated)"}),
      j::field<&F::description>("description").facts({.description = "Database description"}),
      j::field<&F::filter>("filter")
          .facts({.description = "Query filter", .type = S::object, .open = true}),
      j::field<&F::sorts>("sorts")
          .facts({.description = "Sort order", .items_json = R"({"type":"object"})"}),
  };
  static_assert(std::size(fields) == INTEGRATION_INPUT_FIELD_COUNT);
  static constexpr j::Record record{"IntegrationInput", fields};
  return record;
}

}  // namespace qx::tools
