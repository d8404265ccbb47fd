// The projects around a bound folder (its own, parents, children and
// siblings): taken from the session-init reply when it carries them, else
// found on disk by matching nearby project folders to the workspace's
// projects by name. Stored in the session and shown as `project_relations`.
#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/records/project_workspace.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

// The session's graph; RelationKind::Other is the bound folder's own
// ("current") project.
using session::RelationEntry;
using session::RelationGraph;
using session::RelationKind;

// "current", "parent", "child" or "sibling".
std::string_view relation_text(RelationKind kind);

// Every project of a workspace (page size 200, at most 100000).
using WorkspaceProjectLister = std::function<Result<std::vector<client::Project>, types::ClientError>(
    const types::Uuid& workspace)>;

struct RelationInputs {
  std::optional<std::string> folder;  // the bound folder
  std::optional<types::Uuid> workspace;
  std::optional<types::Uuid> project;  // what init settled on
  std::optional<std::string> project_name;
};

// Child folders of `folder` (not links, not hidden, not node_modules) that
// hold a project marker, in listing order.
std::vector<std::string> detect_child_projects(const std::filesystem::path& folder);

// The last normal component when not blank (kept untrimmed), else the
// fallback.
std::string folder_display_name(const std::filesystem::path& path, std::string_view fallback);

// Whether the id was new to the set (it is added either way).
bool remember_project_id(std::set<types::Uuid>& seen, const types::Uuid& id);

// Inserts under `key` unless an entry there is as close or closer:
// current, then parent, then child and sibling alike.
void insert_relation_entry(RelationGraph& graph, const std::string& key, RelationEntry entry);

// One member per entry, in ascending key order.
nlohmann::json relation_graph_to_json(const RelationGraph& graph);

// The graph of the first source that yields an entry: the reply's
// `project_relations`, its `child_projects`, then local discovery.
RelationGraph discover_project_relations(const nlohmann::json& reply, const RelationInputs& inputs,
                                         const WorkspaceProjectLister& list_projects);

// discover_project_relations, then, when the graph is not empty: the count
// log, the session's graph replaced, and `project_relations` added to a
// reply that lacks it (a null reply becomes an object holding only that).
RelationGraph build_project_relation_graph(nlohmann::json& reply, const RelationInputs& inputs,
                                           const WorkspaceProjectLister& list_projects,
                                           session::SessionManager& sessions);

}  // namespace qx::tools
