// The scope-required error, the local folder guard, the folder name and
// the read-only resolution over the fake service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp-client/ingest/indexed_projects.hpp"
#include "mcp-session/auto_init.hpp"
#include "project_scope_fixture.hpp"

namespace qx::tools {
namespace {

using testing::kMissingPj;
using testing::kScopeOtherWs;
using testing::kScopeWs;
using testing::uuid_of;
namespace fs = std::filesystem;
using testing::ProjectScopeFixture;

// The four combinations of known and unknown workspace and folder, each with its own next step.
// The action "update" is passed in to show that the text carries it.
TEST(ProjectScopeRequiredError, FourRows) {
  const auto ws = uuid_of(kScopeWs);
  // Holds quotes and a backslash because the path is printed inside a quoted argument of the hint:
  // /w/a "b"\c has to appear as /w/a \"b\"\\c for the suggested call to be readable as written.
  const std::string folder = "/w/a \"b\"\\c";
  struct Case {
    std::optional<types::Uuid> workspace;
    std::optional<std::string> folder;
    std::string message;
  };
  // With a workspace and folder the hint goes on to project(action="index"). Without a folder a
  // placeholder takes its place, and its text differs: <project_path> when the workspace is known,
  // <your_project_path> when it is not.
  const std::vector<Case> cases = {
      {ws, folder,
       "project_id is required for update. No active project scope \u2014 workspace-only fallback "
       "may be active. Next step: init(folder_path=\"/w/a \\\"b\\\"\\\\c\", workspace_id=\"" +
           std::string(kScopeWs) + "\"), then project(action=\"index\", workspace_id=\"" +
           kScopeWs + "\")"},
      {ws, std::nullopt,
       "project_id is required for update. No active project scope \u2014 workspace-only fallback "
       "may be active. Next step: init(folder_path=\"<project_path>\", workspace_id=\"" +
           std::string(kScopeWs) + "\") or pass project_id explicitly"},
      {std::nullopt, folder,
       "workspace_id is required before project_id is required for update. No active workspace "
       "scope is available, so a project cannot be created or resolved safely. Next step: "
       "init(folder_path=\"/w/a \\\"b\\\"\\\\c\")"},
      {std::nullopt, std::nullopt,
       "workspace_id is required before project_id is required for update. No active workspace "
       "scope is available, so a project cannot be created or resolved safely. Next step: "
       "init(folder_path=\"<your_project_path>\")"},
  };
  for (const Case& c : cases) {
    const auto error = project_scope_required_error("update", c.workspace, c.folder);
    const auto* v = error.get<types::ClientError::Validation>();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->text, c.message);
  }
}

TEST(ProjectFolderDisplayName, LastComponentTrimmed) {
  // Separators of both kinds are trimmed from the end before the last component is taken, and
  // blanks around it are dropped. A bare drive gives an empty name. One character before a colon
  // counts as a drive, measured in characters and not bytes: the two-byte letter in "/w/\xc3\xa9:"
  // gives "", while "ab:" is kept.
  const std::pair<const char*, const char*> cases[] = {
      {"/w/app", "app"},
      {"/w/app///", "app"},
      {"C:\\work\\api\\", "api"},
      {"/w/ my app ", "my app"},
      {"app", "app"},
      {"C:", ""},
      {"C:\\", ""},
      {"/", ""},
      {"", ""},
      {"/w/ab:", "ab:"},
      {"/w/\xc3\xa9:", ""},
      {"/w/  /", ""},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(folder_display_name(path), name) << path;
}

class ProjectGuardTest : public ProjectScopeFixture {};

TEST_F(ProjectGuardTest, BroadRootsFilesAndMissingPaths) {
  // The local string hides the fixture's folder of the same name, hence the this-> on the lines
  // that still need the member.
  const std::string home = this->home.path().string();
  const std::string file = (this->home.path() / "notes.txt").string();
  qx::testing::write_file(file, "x");
  const std::string missing = (this->home.path() / "gone").string();
  const std::string plain = folder("plain");

  // Folds the three outcomes into one string. A true result means an existing directory, and false
  // means a missing path that was let through, so false is not a failure; a failure shows its
  // message.
  auto guard = [](const std::string& path, bool accept_missing) {
    auto r = guard_local_ingest_folder(path, accept_missing);
    return r ? std::string(*r ? "directory" : "missing, accepted") : message_of(r.error());
  };
  // HOME itself is refused as too broad, although it exists and is a directory. The message also
  // has to name the setting that lifts the refusal.
  EXPECT_TRUE(guard(home, false).starts_with("Refusing to ingest '" + home + "' because"));
  EXPECT_NE(guard(home, false).find("QUORVELANTRIX_ALLOW_BROAD_INGEST=1"), std::string::npos);
  // A folder without a repository marker only warns.
  EXPECT_EQ(guard(plain, false), "directory");
  EXPECT_EQ(guard(missing, false),
            "Path not found: " + missing + ". Provide an existing directory path and try again.");
  EXPECT_EQ(guard(missing, true), "missing, accepted");
  const std::string not_a_directory =
      "Path must be a directory for ingest_local: " + file + ". Use the parent folder path.";
  EXPECT_EQ(guard(file, false), not_a_directory);
  // accept_missing excuses a path that does not exist, not one that exists as a file, so the
  // answer is the same for both flags.
  EXPECT_EQ(guard(file, true), not_a_directory);

  // The value is read without regard to case or surrounding blanks. It lifts the broad-root
  // refusal alone; a file is still refused under each of these values.
  for (const char* allowed : {"1", "on", "YES", " true "}) {
    settings.set("QUORVELANTRIX_ALLOW_BROAD_INGEST", allowed);
    EXPECT_EQ(guard(home, false), "directory") << allowed;
    EXPECT_EQ(guard(file, true), not_a_directory) << allowed;
  }
  // Being set is not enough: "0" leaves the refusal in force.
  settings.set("QUORVELANTRIX_ALLOW_BROAD_INGEST", "0");
  EXPECT_NE(guard(home, false), "directory");
}

class ProjectReadOnlyScopeTest : public ProjectScopeFixture {
 protected:
  // The folder is optional here, unlike in the local resolution, and effective_project is the
  // session's project, handed in by the test.
  Result<client::Project, types::ClientError> resolve(
      const std::optional<std::string>& folder, const std::optional<types::Uuid>& workspace,
      const std::optional<types::Uuid>& explicit_project,
      const std::optional<types::Uuid>& effective_project) {
    return resolve_read_only_project_scope(handles(), "get", folder, workspace, explicit_project,
                                           effective_project);
  }
  // Lists the looked-up ids in the order they were sent, cut from the request path, so
  // /api/v1/projects/abc gives "abc". It shows which candidates were tried, and that none was
  // asked after the accepted one.
  std::vector<std::string> project_gets() const {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) {
      if (r.method == "GET" && r.path.starts_with("/api/v1/projects/")) {
        out.push_back(r.path.substr(std::string("/api/v1/projects/").size()));
      }
    }
    return out;
  }
};

TEST_F(ProjectReadOnlyScopeTest, ExplicitThenBindingThenIndexNeverTheSession) {
  const auto ws = uuid_of(kScopeWs);
  const std::string bound = store->add_project("bound", kScopeWs);
  const std::string indexed = store->add_project("indexed", kScopeWs);
  const std::string session_pj = store->add_project("session", kScopeWs);
  const std::string app = folder("app", true);
  ASSERT_TRUE(session::auto_init_folder(app, ws, "Acme", uuid_of(bound), "bound"));
  // The index metadata deliberately names a different project from the binding, so the answer
  // reveals which of the two is preferred.
  client::mark_project_indexing_started(app, uuid_of(indexed));

  // An explicit id the service does not know falls through to the binding.
  auto got = resolve(app, ws, uuid_of(kMissingPj), uuid_of(session_pj));
  ASSERT_TRUE(got) << message_of(got.error());
  EXPECT_EQ(got->id.to_string(), bound);
  // The missing id was asked first and answered 404, then the binding was accepted. Neither the
  // indexed nor the session project was looked up.
  EXPECT_EQ(project_gets(), (std::vector<std::string>{kMissingPj, bound}));

  // Without one: binding, index metadata, then the session's project; a
  // project of another workspace is passed over like a missing one.
  fake.clear_requests();
  const std::string other_folder = folder("other", true);
  const std::string foreign = store->add_project("foreign", kScopeOtherWs);
  // The binding is recorded under kScopeWs although the project belongs to the other workspace,
  // which the resolution discovers only when it looks the project up.
  ASSERT_TRUE(session::auto_init_folder(other_folder, ws, "Acme", uuid_of(foreign), "foreign"));
  client::mark_project_indexing_started(other_folder, uuid_of(kMissingPj));
  got = resolve(other_folder, ws, std::nullopt, uuid_of(session_pj));
  ASSERT_TRUE(got) << message_of(got.error());
  EXPECT_EQ(got->id.to_string(), session_pj);
  // All three were asked, in order: the binding's project is of the wrong workspace, the index
  // metadata's does not exist, and the session's is accepted.
  EXPECT_EQ(project_gets(), (std::vector<std::string>{foreign, kMissingPj, session_pj}));
}

TEST_F(ProjectReadOnlyScopeTest, FailuresAndTheWorkspaceFallback) {
  const auto ws = uuid_of(kScopeWs);
  // Nothing to try.
  auto none = resolve(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_TRUE(message_of(none.error())
                  .starts_with("workspace_id is required before project_id is required for get."));
  // With no candidate at all the error is given without asking the service.
  EXPECT_TRUE(fake.requests().empty());

  // Every candidate missing or elsewhere.
  const std::string foreign = store->add_project("foreign", kScopeOtherWs);
  auto missing = resolve(std::nullopt, ws, uuid_of(kMissingPj), std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(message_of(missing.error()),
            "Project not found for current context. Call init(...) in this folder or pass a "
            "valid project_id explicitly.");
  // The project exists, but in the other workspace, so with kScopeWs in scope it cannot be used.
  EXPECT_FALSE(resolve(std::nullopt, ws, uuid_of(foreign), std::nullopt));

  // Another failure of the lookup ends the resolution as it is.
  store->fail(qx::testing::StoreRoute::GetProject, 500, "INTERNAL_ERROR", "boom");
  // A 404 moves on to the next candidate, but a 500 says nothing about whether the project exists.
  // It is returned as the Http error with its status kept, not turned into "Project not found".
  auto broken = resolve(std::nullopt, ws, uuid_of(foreign), std::nullopt);
  ASSERT_FALSE(broken);
  const auto* http = broken.error().get<types::ClientError::Http>();
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->status, 500);
  store->heal(qx::testing::StoreRoute::GetProject);

  // With no workspace in scope the accepted project's own is taken, and
  // written back to the session.
  auto found = resolve(std::nullopt, std::nullopt, uuid_of(foreign), std::nullopt);
  ASSERT_TRUE(found) << message_of(found.error());
  const auto s = sessions->snapshot_state();
  EXPECT_EQ(s.workspace_id, uuid_of(kScopeOtherWs));
  EXPECT_EQ(s.project_id, uuid_of(foreign));
  // No folder was given, so the write-back sets the workspace and project and leaves the folder
  // empty.
  EXPECT_FALSE(s.folder_path.has_value());
}

TEST_F(ProjectReadOnlyScopeTest, SessionWriteBackOnlyWhenTheScopeMoves) {
  const auto ws = uuid_of(kScopeWs);
  const std::string own = store->add_project("own", kScopeWs);
  const std::string other = store->add_project("other", kScopeWs);
  // The arguments are the folder, the workspace and the project. Starting without a folder is what
  // makes an unwanted write visible below.
  sessions->replace_scope(std::nullopt, ws, uuid_of(own));

  // The session's own project: nothing is written (the folder would be).
  const std::string plain = folder("plain");
  // The folder has no binding, so the session's own project is the one resolved and the scope does
  // not move.
  ASSERT_TRUE(resolve(plain, ws, std::nullopt, uuid_of(own)));
  EXPECT_FALSE(sessions->snapshot_state().folder_path.has_value());

  // A folder bound to another project rebinds the session to it.
  const std::string app = folder("app", true);
  // Binds the folder on disk to the other project; the resolve that follows has to prefer this to
  // the session's own project.
  ASSERT_TRUE(session::auto_init_folder(app, ws, "Acme", uuid_of(other), "other"));
  auto got = resolve(app, ws, std::nullopt, uuid_of(own));
  ASSERT_TRUE(got) << message_of(got.error());
  EXPECT_EQ(got->id.to_string(), other);
  const auto s = sessions->snapshot_state();
  EXPECT_EQ(s.project_id, uuid_of(other));
  EXPECT_EQ(s.workspace_id, ws);
  // When the project changes the folder is written along with it, in contrast to the case above.
  EXPECT_EQ(s.folder_path, app);
}

}  // namespace
}  // namespace qx::tools
