// Notion pages and databases: the tool's only writes to a provider's data.
// Every body holds all of its keys, an absent value as null, so the service
// tells "not given" from "cleared" the same way for every action; page and
// database identifiers travel untrimmed as one encoded segment.
#include <nlohmann/json.hpp>

#include "mcp-client/calls/integrations.hpp"
#include "mcp-tools/domains/integration/call.hpp"
#include "mcp-tools/domains/integration/checks.hpp"

namespace qx::tools {
namespace {

ToolOutcome integ_notion_send(const IntegrationCall& call, std::string_view method,
                              const std::string& path, const client::OutgoingBody& body,
                              std::string text) {
  auto reply = integration_send(call, method, path, body);
  if (!reply) return qx::err(std::move(reply).error());
  return integration_reply(std::move(text), std::move(reply).value());
}

types::ClientConfig integ_notion_config(const IntegrationCall& call) {
  return call.handles.client.effective_config();
}

}  // namespace

ToolOutcome integration_create_page(const IntegrationCall& call) {
  auto title = require_integration_field(call.input.title, kIntegrationPageTitleRequired);
  if (!title) return qx::err(std::move(title).error());
  const client::OutgoingBody body =
      client::notion_page_create_body({.title = *title,
                                       .content = call.input.content,
                                       .parent_page_id = call.input.parent_page_id,
                                       .parent_database_id = call.input.parent_database_id,
                                       .workspace_id = call.workspace},
                                      integ_notion_config(call));
  return integ_notion_send(call, "POST", "/integrations/notion/pages", body,
                           "Notion page created.");
}

ToolOutcome integration_get_page(const IntegrationCall& call) {
  auto page_id = require_integration_field(call.input.page_id, kIntegrationGetPageIdRequired);
  if (!page_id) return qx::err(std::move(page_id).error());
  auto segment = client::integration_path_segment(*page_id, "page_id");
  if (!segment) return qx::err(std::move(segment).error());
  const auto workspace = settle_integration_workspace(call);
  const std::string path =
      IntegrationQuery{}
          .text("workspace_id", workspace ? std::optional(workspace->to_string()) : std::nullopt)
          .after("/integrations/notion/pages/" + *segment);
  auto reply = integration_get(call, path);
  if (!reply) return qx::err(std::move(reply).error());
  return integration_reply("Retrieved Notion page: " + *page_id, std::move(reply).value());
}

ToolOutcome integration_update_page(const IntegrationCall& call) {
  auto page_id = require_integration_field(call.input.page_id, kIntegrationUpdatePageIdRequired);
  if (!page_id) return qx::err(std::move(page_id).error());
  auto segment = client::integration_path_segment(*page_id, "page_id");
  if (!segment) return qx::err(std::move(segment).error());
  const client::OutgoingBody body =
      client::notion_page_update_body({.title = call.input.title,
                                       .content = call.input.content,
                                       .properties = call.input.properties,
                                       .workspace_id = call.workspace},
                                      integ_notion_config(call));
  return integ_notion_send(call, "PATCH", "/integrations/notion/pages/" + *segment, body,
                           "Updated Notion page: " + *page_id);
}

ToolOutcome integration_search_pages(const IntegrationCall& call) {
  const types::ClientConfig config = integ_notion_config(call);
  const IntegrationInput& in = call.input;
  const client::OutgoingBody body = client::notion_search_body({.query = in.query,
                                                                .database_id = in.database_id,
                                                                .event_type = in.event_type,
                                                                .status = in.status,
                                                                .priority = in.priority,
                                                                .tags = in.tags,
                                                                .has_due_date = in.has_due_date,
                                                                .workspace_id = call.workspace,
                                                                .limit = in.limit},
                                                               config);
  const auto workspace = client::settle_integration_workspace(call.workspace, config);
  const std::string path = workspace
                               ? "/integrations/workspaces/" + workspace->to_string() + "/notion/pages"
                               : std::string("/integrations/notion/search_pages");
  auto reply = integration_send(call, "POST", path, body);
  if (!reply) return qx::err(std::move(reply).error());
  std::string text = "Found " + std::to_string(reply_array_length(reply->get())) + " Notion pages.";
  return integration_reply(std::move(text), std::move(reply).value());
}

ToolOutcome integration_list_databases(const IntegrationCall& call) {
  const auto workspace = settle_integration_workspace(call);
  const std::string base = workspace ? "/integrations/workspaces/" + workspace->to_string() +
                                           "/notion/databases"
                                     : std::string("/integrations/notion/databases");
  auto reply = integration_get(call, IntegrationQuery{}.integer("limit", call.input.limit).after(base));
  if (!reply) return qx::err(std::move(reply).error());
  std::string text =
      "Found " + std::to_string(reply_array_length(reply->get())) + " Notion databases.";
  return integration_reply(std::move(text), std::move(reply).value());
}

ToolOutcome integration_create_database(const IntegrationCall& call) {
  auto title = require_integration_field(call.input.title, kIntegrationDatabaseTitleRequired);
  if (!title) return qx::err(std::move(title).error());
  const client::OutgoingBody body =
      client::notion_database_create_body({.title = *title,
                                           .description = call.input.description,
                                           .parent_page_id = call.input.parent_page_id,
                                           .workspace_id = call.workspace},
                                          integ_notion_config(call));
  return integ_notion_send(call, "POST", "/integrations/notion/databases", body,
                           "Notion database created.");
}

ToolOutcome integration_query_database(const IntegrationCall& call) {
  auto database_id = require_integration_field(call.input.database_id, kIntegrationDatabaseIdRequired);
  if (!database_id) return qx::err(std::move(database_id).error());
  auto segment = client::integration_path_segment(*database_id, "database_id");
  if (!segment) return qx::err(std::move(segment).error());
  const client::OutgoingBody body =
      client::notion_database_query_body({.filter = call.input.filter,
                                          .sorts = call.input.sorts,
                                          .workspace_id = call.workspace,
                                          .limit = call.input.limit},
                                         integ_notion_config(call));
  auto reply = integration_send(call, "POST", "/integrations/notion/databases/" + *segment + "/query",
                                body);
  if (!reply) return qx::err(std::move(reply).error());
  std::string text =
      "Query returned " + std::to_string(reply_array_length(reply->get())) + " results.";
  return integration_reply(std::move(text), std::move(reply).value());
}

}  // namespace qx::tools
