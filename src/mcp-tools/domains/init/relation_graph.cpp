/*
 * Builds a keyed graph of the projects around the agent's folder, stores it in the session manager
 * for routing and adds it to the reply. Sources are tried in order, and the first that yields an
 * entry ends the search: the reply's "project_relations", its "child_projects", then a scan of the
 * disk. The scan matches folder names against the workspace's project listing and shares one set
 * of seen ids across its passes, so their order decides which relation a project gets. Entries
 * that collide on a key are settled by rank in insert_relation_entry.
 */
#include "mcp-tools/domains/init/relation_graph.hpp"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>
#include <system_error>

#include "mcp-tools/domains/init/init_matching.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace fs = std::filesystem;

namespace {

// Lower ranks win a key collision. Child and Sibling tie, so whichever came first stays.
int relation_rank(RelationKind kind) {
  switch (kind) {
    case RelationKind::Other:
      return 0;
    case RelationKind::Parent:
      return 1;
    case RelationKind::Child:
    case RelationKind::Sibling:
      return 2;
  }
  return 2;
}

// Members whose value is an object with string project_id, name and path.
void take_reply_relations(const nlohmann::json& members, bool with_relation, RelationGraph& graph) {
  for (const auto& [key, value] : members.items()) {
    if (!value.is_object()) continue;
    const std::string* id = types::json_string_member(value, "project_id");
    const std::string* name = types::json_string_member(value, "name");
    const std::string* path = types::json_string_member(value, "path");
    if (!id || !name || !path) continue;
    // Child also stands for an absent or unknown relation word, and for every entry when
    // with_relation is false.
    RelationKind kind = RelationKind::Child;
    if (const std::string* relation = types::json_string_member(value, "relation");
        with_relation && relation) {
      if (*relation == "current") kind = RelationKind::Other;
      if (*relation == "parent") kind = RelationKind::Parent;
      if (*relation == "sibling") kind = RelationKind::Sibling;
    }
    graph[key] = RelationEntry{*id, *name, *path, kind};
  }
}

// The link test comes first because is_directory follows links. An error in either query counts as
// not a directory.
bool is_plain_directory(const fs::directory_entry& entry) {
  std::error_code ec;
  return !entry.is_symlink(ec) && !ec && entry.is_directory(ec) && !ec;
}

// Matches `folder` by name; a new project goes in under `key`.
void add_discovered(RelationGraph& graph, std::set<types::Uuid>& seen,
                    const std::vector<client::Project>& projects, const fs::path& folder,
                    const std::optional<std::string>& key, RelationKind kind) {
  auto match = match_project_by_folder_name(projects, folder.string());
  if (!match || !*match) return;
  const ProjectNameMatch& found = **match;
  // An id is taken by the first pass that finds it, so a project entered as a child is not entered
  // again as a parent or sibling.
  if (!remember_project_id(seen, found.id)) return;
  insert_relation_entry(graph, key ? *key : folder_display_name(folder, found.name),
                        RelationEntry{found.id.to_string(), found.name, folder.string(), kind});
}

// Needs in.folder and in.workspace to be set, which discover_project_relations checks. The passes
// run as current project, children, ancestors, siblings.
void discover_locally(const RelationInputs& in, const WorkspaceProjectLister& list_projects,
                      RelationGraph& graph) {
  fs::path folder(*in.folder);
  // "/w/app/" names /w/app, whose parent is /w.
  if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
  std::set<types::Uuid> seen;
  // Entered before the listing is requested, so a failed listing still leaves the current project
  // in the graph.
  if (in.project && in.project_name) {
    insert_relation_entry(graph, folder_display_name(folder, *in.project_name),
                          RelationEntry{in.project->to_string(), *in.project_name, *in.folder,
                                        RelationKind::Other});
    remember_project_id(seen, *in.project);
  }
  // An empty lister is turned into an error value, so it takes the same early return as a failed
  // request.
  auto listed = list_projects ? list_projects(*in.workspace)
                              : Result<std::vector<client::Project>, types::ClientError>(
                                    err(types::ClientError(types::ClientError::Validation{
                                        "no project listing"})));
  if (!listed) {
    spdlog::debug(
        "Skipping local project-relation enrichment because the project catalog could not be "
        "loaded error={}",
        types::to_string(listed.error()));
    return;
  }
  const std::vector<client::Project> projects = std::move(listed).value();
  for (const std::string& child : detect_child_projects(folder)) {
    add_discovered(graph, seen, projects, folder / child, child,
                   RelationKind::Child);
  }
  fs::path ancestor = folder;
  // Looks at no more than four ancestors: from /a/b/c/d/e/f it visits e, d, c and b, but not a.
  // One without a project marker is skipped and the climb goes on.
  for (int level = 0; level < 4; ++level) {
    fs::path parent = ancestor.parent_path();
    // The parent of a root is the root itself, and a relative path of one part has an empty
    // parent; either ends the climb.
    if (parent.empty() || parent == ancestor) break;
    ancestor = std::move(parent);
    if (has_project_marker(ancestor)) {
      add_discovered(graph, seen, projects, ancestor, std::nullopt, RelationKind::Parent);
    }
  }
  const fs::path parent = folder.parent_path();
  if (parent.empty() || parent == folder) return;
  std::error_code ec;
  fs::directory_iterator it(parent, ec);
  if (ec) return;
  for (const fs::directory_entry& entry : it) {
    if (!is_plain_directory(entry)) continue;
    std::error_code same_ec;
    // The plain comparison avoids a disk query when the spellings agree; equivalent catches the
    // same directory under another spelling.
    if (entry.path() == folder || fs::equivalent(entry.path(), folder, same_ec)) continue;
    if (!has_project_marker(entry.path())) continue;
    add_discovered(graph, seen, projects, entry.path(), std::nullopt, RelationKind::Sibling);
  }
}

}  // namespace

std::string_view relation_text(RelationKind kind) {
  switch (kind) {
    case RelationKind::Other:
      return "current";
    case RelationKind::Parent:
      return "parent";
    case RelationKind::Child:
      return "child";
    case RelationKind::Sibling:
      return "sibling";
  }
  return "child";
}

// Looks one level deep, in whatever order the directory yields its entries. A folder that cannot
// be opened gives an empty list.
std::vector<std::string> detect_child_projects(const fs::path& folder) {
  std::vector<std::string> children;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return children;
  for (const fs::directory_entry& entry : it) {
    if (!is_plain_directory(entry)) continue;
    const std::string name = types::utf8_lossy(entry.path().filename().string());
    if (name.starts_with(".") || name == "node_modules") continue;
    if (has_project_marker(folder / name)) children.push_back(name);
  }
  return children;
}

// Takes the last part that is neither empty nor ".", so "/w/app/" and "/w/app/." both give "app".
// A bare root, a final ".." or a blank name gives the fallback.
std::string folder_display_name(const fs::path& path, std::string_view fallback) {
  fs::path last;
  for (const fs::path& part : path) {
    if (!part.empty() && part.string() != ".") last = part;
  }
  const std::string name = last.string();
  if (name.empty() || last.has_root_directory() || name == ".." ||
      types::trim_white_space(name).empty()) {
    return std::string(fallback);
  }
  return name;
}

// True only the first time an id is offered to the set.
bool remember_project_id(std::set<types::Uuid>& seen, const types::Uuid& id) {
  return seen.insert(id).second;
}

void insert_relation_entry(RelationGraph& graph, const std::string& key, RelationEntry entry) {
  auto it = graph.find(key);
  if (it == graph.end()) {
    graph.emplace(key, std::move(entry));
  } else if (relation_rank(entry.kind) < relation_rank(it->second.kind)) {
    it->second = std::move(entry);
  }
}

nlohmann::json relation_graph_to_json(const RelationGraph& graph) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, entry] : graph) {
    out[key] = {{"project_id", entry.project_id},
                {"name", entry.name},
                {"path", entry.path},
                {"relation", relation_text(entry.kind)}};
  }
  return out;
}

RelationGraph discover_project_relations(const nlohmann::json& reply, const RelationInputs& inputs,
                                         const WorkspaceProjectLister& list_projects) {
  RelationGraph graph;
  if (const nlohmann::json* relations = types::json_member(reply, "project_relations");
      relations && relations->is_object()) {
    take_reply_relations(*relations, true, graph);
    // An object whose members were all malformed leaves the graph empty, so the next source still
    // gets its turn.
    if (!graph.empty()) return graph;
  }
  if (const nlohmann::json* children = types::json_member(reply, "child_projects");
      children && children->is_object()) {
    take_reply_relations(*children, false, graph);
    if (!graph.empty()) return graph;
  }
  if (inputs.folder && inputs.workspace) discover_locally(inputs, list_projects, graph);
  return graph;
}

RelationGraph build_project_relation_graph(nlohmann::json& reply, const RelationInputs& inputs,
                                           const WorkspaceProjectLister& list_projects,
                                           session::SessionManager& sessions) {
  RelationGraph graph = discover_project_relations(reply, inputs, list_projects);
  // With nothing found, neither the session's stored graph nor the reply is touched.
  if (graph.empty()) return graph;
  int children = 0, siblings = 0, parents = 0;
  for (const auto& [key, entry] : graph) {
    children += entry.kind == RelationKind::Child;
    siblings += entry.kind == RelationKind::Sibling;
    parents += entry.kind == RelationKind::Parent;
  }
  spdlog::info("Stored relation graph for routing (children={}, siblings={}, parents={})",
               children, siblings, parents);
  sessions.set_relation_graph(graph);
  // A null reply becomes an object so it can carry the graph. Other non-object replies stay as
  // they are, and an existing "project_relations" is kept even if the graph came from another
  // source.
  if (reply.is_null()) reply = nlohmann::json::object();
  if (reply.is_object() && !reply.contains("project_relations")) {
    reply["project_relations"] = relation_graph_to_json(graph);
  }
  return graph;
}

}  // namespace qx::tools
