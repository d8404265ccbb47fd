// The workspaces and projects of the fake cloud API, installed on a
// FakeService: GET /workspaces and GET /projects answer page by page from
// what the test put in (projects filtered by their workspace), POST
// /workspaces and POST /projects add one with a fresh id, GET
// /workspaces/{id} and GET /projects/{id} give a stored record (404
// "not_found" for any other),
// and GET /account/context the snapshot the test set (404 without one).
// Each route can be made to fail with a coded error. The fixed project
// records of the ingest and search fakes answer from here for the projects
// it holds.
//
//   auto store = ProjectStore::install(fake);
//   const auto ws = store->add_workspace("Team");
//   store->add_project("app", ws, "https://git.example.com/team/app.git");
//   ... list_projects_page(client, ws, 1, 200) ...
//   EXPECT_EQ(store->created().size(), 1u);
#pragma once

#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_service.hpp"

namespace qx::testing {

struct FakeWorkspace {
  std::string id;
  std::string name;
};

struct FakeProject {
  std::string id;
  std::string name;
  std::optional<std::string> workspace_id;
  std::optional<std::string> repository_url;
};

enum class StoreRoute : unsigned char {
  ListWorkspaces,
  CreateWorkspace,
  ListProjects,
  CreateProject,
  GetProject,
  AccountContext,
  // The workspace record routes.
  GetWorkspace,
  DeleteWorkspace,
  WorkspaceMembers,
  WorkspaceIndexSettings,  // GET and PUT
  AssociateWorkspace,
  BootstrapWorkspace,
};

class ProjectStore {
 public:
  // The page size the listings use when the request names none.
  static constexpr std::size_t kDefaultPageSize = 20;

  static std::shared_ptr<ProjectStore> install(FakeService& fake);
  // The store installed on `fake`; none when there is none.
  static std::shared_ptr<ProjectStore> of(const FakeService& fake);

  // Each returns the id it was stored under: `id`, or a fresh one.
  std::string add_workspace(std::string name, std::string id = {});
  std::string add_project(std::string name, std::optional<std::string> workspace_id,
                          std::optional<std::string> repository_url = std::nullopt,
                          std::string id = {});

  std::vector<FakeProject> projects() const;
  std::vector<FakeWorkspace> workspaces() const;
  // The bodies of POST /workspaces, in arrival order (refused ones too).
  std::vector<nlohmann::json> created_workspaces() const;
  // What GET /account/context answers; none: 404.
  void set_account_context(std::optional<nlohmann::json> snapshot);
  // Every later request to `route` gets
  // {"error":{"message":message,"code":code}} with `status`, until healed.
  void fail(StoreRoute route, int status, std::string code, std::string message);
  void heal(StoreRoute route);
  // The bodies of POST /projects, in arrival order (refused ones too).
  std::vector<nlohmann::json> created() const;
  // The record GET /projects/{id} gives for a stored project.
  std::optional<nlohmann::json> project_record(std::string_view id) const;
  // The store's answer to GET /projects (the request's query decides).
  Reply project_page(const RecordedRequest& request) const;

  // ---- workspace records: DELETE /workspaces/{id}, GET /workspaces/{id}/
  // members, GET and PUT /workspaces/{id}/index-settings, POST
  // /workspaces/{id}/associate and POST /workspaces/bootstrap; an id the
  // store does not hold gets 404 NOT_FOUND ----
  // What GET .../members answers for the workspace (`[]` until set).
  void set_workspace_members(std::string workspace_id, nlohmann::json reply);
  // The settings GET .../index-settings answers ({} until set); a PUT
  // merges its body's members into them and answers the result.
  void set_workspace_index_settings(std::string workspace_id, nlohmann::json settings);
  std::optional<nlohmann::json> workspace_index_settings(std::string_view workspace_id) const;

  struct State;  // opaque; shared with the routes

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qx::testing
