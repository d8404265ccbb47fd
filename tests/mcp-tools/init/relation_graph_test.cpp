#include "mcp-tools/domains/init/relation_graph.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-client/client.hpp"
#include "mcp-tools/session_fixture.hpp"

namespace qx::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::id_of;
using testing::TempTree;

constexpr const char* kWeb = "1e1e1e1e-1e1e-4e1e-8e1e-1e1e1e1e1e1e";
constexpr const char* kMono = "2e2e2e2e-2e2e-4e2e-8e2e-2e2e2e2e2e2e";
constexpr const char* kApi = "3e3e3e3e-3e3e-4e3e-8e3e-3e3e3e3e3e3e";
constexpr const char* kDocs = "4e4e4e4e-4e4e-4e4e-8e4e-4e4e4e4e4e4e";
constexpr const char* kWork = "5e5e5e5e-5e5e-4e5e-8e5e-5e5e5e5e5e5e";

client::Project listed_project(const char* id, std::string name) {
  client::Project p;
  p.id = id_of(id);
  p.name = std::move(name);
  return p;
}

WorkspaceProjectLister lister(std::vector<client::Project> projects, int* calls = nullptr) {
  return [projects, calls](const types::Uuid&) -> Result<std::vector<client::Project>,
                                                           types::ClientError> {
    if (calls) ++*calls;
    return projects;
  };
}

std::shared_ptr<session::SessionManager> graph_sessions() {
  types::ClientConfig config;
  config.base_url = "http://127.0.0.1:9";  // never contacted
  return std::make_shared<session::SessionManager>(client::new_mcp_client(config).value(), config);
}

// "key:relation:name" per entry, in key order.
std::string shape(const RelationGraph& graph) {
  std::string out;
  for (const auto& [key, entry] : graph) {
    if (!out.empty()) out += " ";
    out += key + ":" + std::string(relation_text(entry.kind)) + ":" + entry.name;
  }
  return out;
}

TEST(RelationGraph, FromTheReplyFirst) {
  const json reply = {{"project_relations",
                       {{"b", {{"project_id", "x"}, {"name", "B"}, {"path", "/b"}, {"relation", "Parent"}}},
                        {"a", {{"project_id", "y"}, {"name", "A"}, {"path", "/a"}, {"relation", "sibling"}}},
                        {"c", {{"project_id", "z"}, {"name", "C"}, {"path", 3}}},
                        {"d", "not an object"}}}};
  int calls = 0;
  const RelationInputs inputs{"/nowhere", id_of(kWork), id_of(kWeb), "web"};
  EXPECT_EQ(shape(discover_project_relations(reply, inputs, lister({}, &calls))),
            "a:sibling:A b:child:B");

  // Relations without paths fall through to child_projects, then to discovery.
  json fallthrough = {{"project_relations", {{"a", {{"project_id", "y"}, {"name", "A"}}}}},
                      {"child_projects",
                       {{"k", {{"project_id", "q"}, {"name", "K"}, {"path", "/k"}, {"relation", "parent"}}}}}};
  EXPECT_EQ(shape(discover_project_relations(fallthrough, inputs, lister({}, &calls))), "k:child:K");
  fallthrough.erase("child_projects");
  auto sessions = graph_sessions();
  const RelationGraph local =
      build_project_relation_graph(fallthrough, inputs, lister({}, &calls), *sessions);
  EXPECT_EQ(shape(local), "nowhere:current:web");
  EXPECT_EQ(calls, 1);
  // The reply already had the member, so it is not extended.
  EXPECT_EQ(fallthrough["project_relations"].size(), 1u);
  EXPECT_EQ(sessions->clone_session_entries(), local);
}

TEST(RelationGraph, LocalDiscoveryAroundAMonorepo) {
  TempTree tree;
  tree.file("mono/package.json", "{}");
  tree.file("mono/apps/api/package.json", "{}");
  tree.file("mono/apps/web/docs/package.json", "{}");
  tree.file("mono/apps/web/node_modules/x/package.json", "{}");
  tree.file("mono/apps/web/.cache/package.json", "{}");
  tree.file("mono/apps/web/plain/readme.txt", "");
  tree.dir("mono/apps/other");  // no marker
  fs::create_directory_symlink(tree.root() / "mono/apps/api", tree.root() / "mono/apps/api-link");
  const fs::path web = tree.root() / "mono/apps/web";

  EXPECT_EQ(detect_child_projects(web), std::vector<std::string>{"docs"});

  const std::vector<client::Project> projects = {
      listed_project(kWeb, "web"), listed_project(kMono, "mono"), listed_project(kApi, "api"),
      listed_project(kDocs, "docs"), listed_project(kWork, "node_modules")};
  json reply = json::object();
  auto sessions = graph_sessions();
  const RelationGraph graph = build_project_relation_graph(
      reply, {web.string() + "/", id_of(kWork), id_of(kWeb), "web"}, lister(projects), *sessions);
  EXPECT_EQ(shape(graph), "api:sibling:api docs:child:docs mono:parent:mono web:current:web");
  EXPECT_EQ(reply["project_relations"]["docs"],
            (json{{"project_id", kDocs},
                  {"name", "docs"},
                  {"path", (web / "docs").string()},
                  {"relation", "child"}}));
  EXPECT_EQ(reply["project_relations"]["mono"]["path"], (tree.root() / "mono").string());
  EXPECT_EQ(sessions->clone_session_entries(), graph);

  // The current project seen again as a sibling is not entered twice; a
  // failed listing keeps only the current entry.
  const RelationGraph failing = discover_project_relations(
      json(), {web.string(), id_of(kWork), id_of(kWeb), "web"},
      [](const types::Uuid&) -> Result<std::vector<client::Project>, types::ClientError> {
        return err(types::ClientError(types::ClientError::Network{"down"}));
      });
  EXPECT_EQ(shape(failing), "web:current:web");
}

TEST(RelationGraph, ClosenessDecidesSharedKeys) {
  TempTree tree;
  // A child and an ancestor both named "app", matched to two projects.
  tree.file("app/.git/HEAD", "");
  tree.file("app/src/app/package.json", "{}");
  const fs::path folder = tree.root() / "app/src";
  const std::vector<client::Project> projects = {listed_project(kWeb, "app"),
                                                 listed_project(kMono, "APP")};
  // Two projects share the key: an ambiguous match skips both folders.
  EXPECT_EQ(shape(discover_project_relations(json(), {folder.string(), id_of(kWork), std::nullopt, std::nullopt},
                                             lister(projects))),
            "");
  RelationGraph graph;
  insert_relation_entry(graph, "app", RelationEntry{kWeb, "app", "/c", RelationKind::Child});
  insert_relation_entry(graph, "app", RelationEntry{kMono, "mono", "/p", RelationKind::Parent});
  EXPECT_EQ(shape(graph), "app:parent:mono");
  insert_relation_entry(graph, "app", RelationEntry{kApi, "api", "/s", RelationKind::Sibling});
  insert_relation_entry(graph, "app", RelationEntry{kApi, "other", "/p2", RelationKind::Parent});
  EXPECT_EQ(shape(graph), "app:parent:mono");
  insert_relation_entry(graph, "app", RelationEntry{kWeb, "web", "/w", RelationKind::Other});
  EXPECT_EQ(shape(graph), "app:current:web");

  std::set<types::Uuid> seen;
  EXPECT_TRUE(remember_project_id(seen, id_of(kWeb)));
  EXPECT_FALSE(remember_project_id(seen, id_of(kWeb)));
}

TEST(RelationGraph, DisplayNamesAndEmptyGraphs) {
  EXPECT_EQ(folder_display_name("/w/ My App ", "fb"), " My App ");
  EXPECT_EQ(folder_display_name("/w/app/", "fb"), "app");
  EXPECT_EQ(folder_display_name("/", "fb"), "fb");
  EXPECT_EQ(folder_display_name("/w/..", "fb"), "fb");
  EXPECT_EQ(folder_display_name("/w/  ", "fb"), "fb");

  auto sessions = graph_sessions();
  RelationGraph before;
  before["kept"] = RelationEntry{kWeb, "kept", "/k", RelationKind::Child};
  sessions->set_relation_graph(before);
  json reply;  // null
  int calls = 0;
  // No folder or no workspace: nothing is discovered and nothing is listed.
  EXPECT_TRUE(build_project_relation_graph(reply, {std::nullopt, id_of(kWork), id_of(kWeb), "web"},
                                           lister({}, &calls), *sessions)
                  .empty());
  EXPECT_TRUE(build_project_relation_graph(reply, {"/w/web", std::nullopt, id_of(kWeb), "web"},
                                           lister({}, &calls), *sessions)
                  .empty());
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(reply.is_null());
  EXPECT_EQ(sessions->clone_session_entries(), before);
  // A null reply with a graph becomes an object holding only the graph.
  build_project_relation_graph(reply, {"/w/web", id_of(kWork), id_of(kWeb), "web"}, lister({}),
                               *sessions);
  EXPECT_EQ(reply, (json{{"project_relations",
                          {{"web", {{"project_id", kWeb}, {"name", "web"}, {"path", "/w/web"},
                                    {"relation", "current"}}}}}}));
}

}  // namespace
}  // namespace qx::tools
