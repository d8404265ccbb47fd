// The workspaces and projects of the fake cloud API, installed on a
// FakeService: GET /workspaces and GET /projects answer page by page from
// what the test put in (projects filtered by their workspace), POST
// /workspaces and POST /projects add one with a fresh id, GET
// /workspaces/{id} and GET /projects/{id} give a stored record (404
// "not_found" for any other),
// and GET /account/context the snapshot the test set (404 without one).
// GET /projects/team lists the stored projects (of the query's workspace)
// as a bare array; PUT and DELETE /projects/{id} change and remove a
// stored project; POST /projects/{id}/merge folds the body's source into
// it, /index/purge and /files/remove drop its indexed files (404 for an
// unknown project).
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
  // The record changes and the team listing.
  TeamProjects,
  UpdateProject,
  DeleteProject,
  MergeProjects,
  PurgeIndex,
  RemoveFiles,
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
  // The same for the one record `id` of GET /projects/{id} (GetProject) or
  // GET /workspaces/{id} (GetWorkspace); other ids answer as before.
  // Healed with `heal` of the route, or by id.
  void fail_record(StoreRoute route, std::string id, int status, std::string code,
                   std::string message);
  void heal_record(StoreRoute route, const std::string& id);
  // The bodies of POST /projects, in arrival order (refused ones too).
  std::vector<nlohmann::json> created() const;
  // The record GET /projects/{id} gives for a stored project.
  std::optional<nlohmann::json> project_record(std::string_view id) const;
  // The store's answer to GET /projects (the request's query decides).
  Reply project_page(const RecordedRequest& request) const;

  // ---- project views: GET /projects/{p}/overview, /statistics, /files
  // and /index/history, each 404 "NOT_FOUND" for a project not stored.
  // Until a reply is set, overview and statistics describe the project,
  // files pages its indexed files (below) by limit and offset, echoing the
  // checkout scope the request names as matched, and the history has no
  // entries.
  enum class View : unsigned char { Overview, Statistics, Files, IndexHistory };
  // Every later request to the view of a stored project gets `reply`.
  void set_view(View view, Reply reply);
  void clear_view(View view);

  // The indexed file paths of a project, which POST
  // /projects/{id}/files/remove removes from and /index/purge empties.
  void set_indexed_files(std::string_view project_id, std::vector<std::string> paths);
  std::vector<std::string> indexed_files(std::string_view project_id) const;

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

  // ---- index routes: POST /projects/{p}/index, POST
  // /projects/{p}/refresh-requests, GET /projects/{p}/index/status ----
  // The index job answers this (default {"status":"queued"}).
  void set_index_job_reply(Reply reply);
  std::vector<RecordedRequest> index_jobs() const;
  // Refresh requests answer `receipt`, or an error with `status` when set.
  void set_refresh_receipt(nlohmann::json receipt);
  void fail_refresh(int status, std::string message = "refresh failed");
  std::vector<RecordedRequest> refresh_requests() const;
  // The index status of a project: `body` (404 NOT_FOUND for a project
  // without one, `error_status` when set). Asked with an installation and
  // checkout locator, an object body echoes them as its "checkout_scope"
  // with `matched`, unless `echo_scope` is off.
  struct IndexStatusAnswer {
    nlohmann::json body = nlohmann::json::object();
    bool echo_scope = true;
    bool matched = true;
    std::optional<int> error_status;
  };
  void set_index_status(const std::string& project_id, IndexStatusAnswer answer);
  std::vector<RecordedRequest> index_status_requests() const;

  struct State;  // opaque; shared with the routes

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qx::testing
