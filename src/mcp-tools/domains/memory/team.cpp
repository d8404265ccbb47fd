#include "mcp-tools/domains/memory/team.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

#include "mcp-client/calls/memory_diagrams.hpp"
#include "mcp-client/calls/memory_docs.hpp"
#include "mcp-client/calls/memory_tasks.hpp"
#include "mcp-client/calls/memory_todos.hpp"
#include "mcp-client/calls/workspaces.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/memory/listing.hpp"

namespace qx::tools {
namespace {

void team_put_if(nlohmann::json& object, const char* name, const std::optional<std::string>& text) {
  if (text) object[name] = *text;
}

}  // namespace

nlohmann::json team_listing_to_value(const TeamListing& listing) {
  nlohmann::json value = nlohmann::json::object();
  if (!listing.team_scope) {
    value["items"] = nlohmann::json::array();
    value["message"] = std::string(TEAM_SCOPE_REQUIRED_MESSAGE);
    return value;
  }
  value["items"] = listing.items->is_array() ? listing.items.get() : nlohmann::json::array();
  value["total"] = listing.total;
  value["workspaces_searched"] = listing.workspaces_searched;
  if (!listing.degraded.empty()) {
    nlohmann::json degraded = nlohmann::json::array();
    for (const TeamListingDegradation& entry : listing.degraded) {
      degraded.push_back({{"source", entry.source}, {"detail", entry.detail}});
    }
    value["degraded"] = std::move(degraded);
  }
  return value;
}

std::string team_item_sort_key(const nlohmann::json& item) {
  if (!item.is_object()) return {};
  auto it = item.find("updated_at");
  if (it == item.end()) it = item.find("created_at");
  if (it == item.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

TeamListing gather_team_listing(const TeamViewContext& context,
                                const TeamWorkspaceListing& list_one) {
  TeamListing listing;
  if (!context.sessions.team_scope_active()) return listing;
  listing.team_scope = true;

  std::vector<client::Workspace> workspaces;
  auto page = client::list_workspaces_page(context.client, std::nullopt, TEAM_WORKSPACE_PAGE_SIZE);
  if (page) {
    workspaces = std::move(page->items);
  } else {
    listing.degraded.push_back({"workspaces", types::to_string(page.error())});
  }
  const std::size_t asked = std::min(workspaces.size(), TEAM_WORKSPACES_ASKED);

  // (sort key, item) in gathering order; the stable sort keeps that order
  // among equal keys.
  std::vector<std::pair<std::string, nlohmann::json>> gathered;
  for (std::size_t i = 0; i < asked; ++i) {
    const client::Workspace& workspace = workspaces[i];
    auto reply = list_one(workspace.id);
    if (!reply) {
      listing.degraded.push_back({workspace.id.to_string(), types::to_string(reply.error())});
      continue;
    }
    const nlohmann::json* items = unwrap_list_envelope(reply->get());
    if (items == nullptr) continue;
    for (const nlohmann::json& item : *items) {
      nlohmann::json copy = item;
      if (copy.is_object()) copy["workspace_name"] = workspace.name;
      std::string key = team_item_sort_key(copy);
      gathered.emplace_back(std::move(key), std::move(copy));
    }
  }
  std::stable_sort(gathered.begin(), gathered.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });

  nlohmann::json items = nlohmann::json::array();
  for (auto& [key, item] : gathered) items.push_back(std::move(item));
  listing.total = items.size();
  listing.items = std::move(items);
  listing.workspaces_searched = asked;
  return listing;
}

TeamListing list_team_tasks(const TeamViewContext& context, std::optional<std::int64_t> limit,
                            const std::optional<std::string>& task_status) {
  return gather_team_listing(context, [&](const types::Uuid& workspace_id) {
    client::TaskListQuery query;
    query.workspace_id = workspace_id;
    query.status = task_status;
    query.limit = limit;
    return client::client_list_tasks(context.client, query);
  });
}

TeamListing list_team_todos(const TeamViewContext& context, const TeamTodoFilter& filter) {
  return gather_team_listing(context, [&](const types::Uuid& workspace_id) {
    client::TodoListQuery query;
    query.workspace_id = workspace_id;
    query.scope = "team";
    query.status = filter.todo_status;
    query.priority = filter.todo_priority;
    query.query = filter.query;
    query.created_after = filter.created_after;
    query.created_before = filter.created_before;
    query.updated_after = filter.updated_after;
    query.updated_before = filter.updated_before;
    query.due_after = filter.due_after;
    query.due_before = filter.due_before;
    query.completed_after = filter.completed_after;
    query.completed_before = filter.completed_before;
    query.per_page = filter.limit;
    return client::client_list_todos(context.client, query);
  });
}

TeamListing list_team_diagrams(const TeamViewContext& context, std::optional<std::int64_t> limit) {
  return gather_team_listing(context, [&](const types::Uuid& workspace_id) {
    client::DiagramListFilter filter;
    filter.workspace_id = workspace_id;
    filter.limit = limit;
    return client::client_list_diagrams(context.client, filter);
  });
}

TeamListing list_team_docs(const TeamViewContext& context, std::optional<std::int64_t> limit,
                           const std::optional<std::string>& doc_type) {
  return gather_team_listing(context, [&](const types::Uuid& workspace_id) {
    client::DocListFilter filter;
    filter.workspace_id = workspace_id;
    filter.doc_type = doc_type;
    filter.limit = limit;
    return client::client_list_docs(context.client, filter);
  });
}

nlohmann::json team_discussions_to_json(std::span<const client::DiscussionSummary> discussions) {
  nlohmann::json items = nlohmann::json::array();
  for (const client::DiscussionSummary& d : discussions) {
    nlohmann::json object = nlohmann::json::object();
    team_put_if(object, "id", d.id);
    object["title"] = d.title;
    team_put_if(object, "summary", d.summary);
    team_put_if(object, "status", d.status);
    team_put_if(object, "project_id", d.project_id);
    team_put_if(object, "workspace_id", d.workspace_id);
    team_put_if(object, "created_at", d.created_at);
    team_put_if(object, "updated_at", d.updated_at);
    items.push_back(std::move(object));
  }
  return items;
}

nlohmann::json team_topics_to_json(std::span<const client::TranscriptTopicSignal> topics) {
  nlohmann::json items = nlohmann::json::array();
  for (const client::TranscriptTopicSignal& t : topics) {
    nlohmann::json object = nlohmann::json::object();
    object["topic"] = t.topic;
    if (t.confidence) {
      object["confidence"] =
          std::isfinite(*t.confidence) ? nlohmann::json(*t.confidence) : nlohmann::json(nullptr);
    }
    team_put_if(object, "last_discussed_at", t.last_discussed_at);
    if (t.participant_count) object["participant_count"] = *t.participant_count;
    team_put_if(object, "owner_user_id", t.owner_user_id);
    object["content_shared"] = t.content_shared;
    items.push_back(std::move(object));
  }
  return items;
}

}  // namespace qx::tools
