// The local-folder resolution on real git checkouts: which project a
// folder is bound to, when it is refused, and what it leaves on disk.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "mcp-client/ingest/indexed_projects.hpp"
#include "mcp-session/auto_init.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "project_scope_fixture.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;
using testing::kMissingPj;
using testing::kScopeOtherWs;
using testing::kScopeWs;
using testing::uuid_of;
namespace fs = std::filesystem;
using testing::ProjectScopeFixture;

// Two spellings of one repository, an scp-like remote and an HTTPS URL. Both reduce to the
// identity git-remote-v1:git.example.com/team/app, so a project claiming one matches a checkout
// whose origin is the other.
constexpr const char* kRemote = "git@git.example.com:team/app.git";
constexpr const char* kRemoteHttps = "https://git.example.com/team/app.git";

// Each test gets its own temporary HOME, store and session, but the calls inside one test share
// them: a binding or session scope left by one resolve is there for the next. Cases that need an
// unbound start therefore use a new folder, and clear the session where it matters.
class ProjectLocalScopeTest : public ProjectScopeFixture {
 protected:
  // Takes the folder and workspace first and the action last, unlike the function it forwards to,
  // because most cases vary the former and keep the latter. What is passed as active_project
  // appears in refusals as session_project_id.
  Result<LocalFolderProjectScope, types::ClientError> resolve(
      const std::string& folder, const std::optional<types::Uuid>& workspace,
      const std::optional<types::Uuid>& explicit_project = std::nullopt,
      const std::optional<types::Uuid>& active_project = std::nullopt, bool skip = false,
      std::string_view action = "ingest_local") {
    return resolve_local_folder_project_scope(handles(), action, folder, workspace,
                                              explicit_project, active_project, skip);
  }
  // Builds the opening shared by the refusals: folder /h/app with rest "x" gives "Refusing to
  // ingest_local local folder '/h/app': x". The action has to be the one given to resolve, or the
  // two texts differ in their third word.
  std::string refusal(const std::string& folder, const std::string& rest,
                      std::string_view action = "ingest_local") const {
    return "Refusing to " + std::string(action) + " local folder '" + folder + "': " + rest;
  }
  // Reads from the HOME that the fixture points at its temporary folder. The whole text is
  // returned, so comparing two reads notices a change to another folder's entry as well.
  std::string mappings() const {
    return qx::testing::read_file(home.path() / ".quorvelantrix" / "mappings.json");
  }
  // The part of a binding that lives inside the bound folder itself, while the mappings are kept
  // once under HOME.
  static std::string config_of(const std::string& folder) {
    return qx::testing::read_file(fs::path(folder) / ".quorvelantrix" / "config.json");
  }
};

TEST_F(ProjectLocalScopeTest, RefusesWithoutAFolderOrWhenSourcesDisagree) {
  // Called directly because the helper takes the folder as a plain string and cannot express a
  // missing one. The action "index" shows up in the message, so the text is built from the
  // argument.
  auto none = resolve_local_folder_project_scope(handles(), "index", std::nullopt, std::nullopt,
                                                 std::nullopt, std::nullopt, false);
  ASSERT_FALSE(none);
  EXPECT_EQ(message_of(none.error()),
            "path is required for index. Call init(...) first or pass path explicitly.");

  const auto ws = uuid_of(kScopeWs);
  const std::string x = store->add_project("x", kScopeWs);
  const std::string y = store->add_project("y", kScopeWs);
  const std::string app = folder("app", true, std::string(kRemote));
  // The folder is not bound yet, so the disagreement comes purely from the two ids passed in. Both
  // projects exist in the right workspace, which does not help: x and y are different, and the
  // call is refused instead of ranking one above the other.
  auto disagree = resolve(app, ws, uuid_of(x), uuid_of(y));
  ASSERT_FALSE(disagree);
  EXPECT_EQ(message_of(disagree.error()),
            refusal(app, "project scope sources disagree (explicit_project_id=" + x +
                             ", session_project_id=" + y +
                             "). No local ingest was started and no folder mapping or index "
                             "metadata was changed. Re-run init(folder_path=\"" +
                             app +
                             "\") and correct the stale folder mapping or local index metadata "
                             "so every non-empty project_id agrees before retrying."));

  // The index metadata takes part too.
  client::mark_project_indexing_started(app, uuid_of(y));
  // No session project is passed this time, so y can come only from the index metadata marked just
  // above. The message lists just the sources that hold an id, which is why session_project_id is
  // absent from it.
  auto with_index = resolve(app, ws, uuid_of(x));
  ASSERT_FALSE(with_index);
  EXPECT_NE(message_of(with_index.error())
                .find("(explicit_project_id=" + x + ", local_index_metadata=" + y + ")"),
            std::string::npos);
  // Neither the missing path nor the two disagreements reached the service: they are settled from
  // the arguments and local files before a project is looked up.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(ProjectLocalScopeTest, BindingWorkspaceConflictLeavesTheFilesAlone) {
  const auto ws = uuid_of(kScopeWs);
  const std::string pj = store->add_project("app", kScopeWs);
  const std::string app = folder("app", true, std::string(kRemote));
  // Writes the binding in both places, the folder's config and the mappings. The checks that both
  // texts are non-empty matter, since the comparisons at the end would also hold if neither file
  // had been written.
  ASSERT_TRUE(session::auto_init_folder(app, ws, "Acme", uuid_of(pj), "app"));
  const std::string config_before = config_of(app);
  const std::string mappings_before = mappings();
  ASSERT_FALSE(config_before.empty());
  ASSERT_FALSE(mappings_before.empty());

  // The folder is bound under kScopeWs and the caller brings kScopeOtherWs. The refusal names both
  // workspaces, the caller's first, and carries the action "index" in its opening.
  auto conflict = resolve(app, uuid_of(kScopeOtherWs), std::nullopt, std::nullopt, false, "index");
  ASSERT_FALSE(conflict);
  EXPECT_EQ(message_of(conflict.error()),
            refusal(app,
                    "active workspace " + std::string(kScopeOtherWs) +
                        " conflicts with the checkout binding workspace " + kScopeWs +
                        ". No local ingest was started.",
                    "index"));

  // The bound project deleted on the service is refused at verification.
  store->fail(qx::testing::StoreRoute::GetProject, 404, "NOT_FOUND", "Project not found");
  // Without a workspace argument there is nothing to conflict with, so resolution gets as far as
  // looking up the bound project and meets the 404 set above. The source in brackets,
  // folder_mapping, tells where the id came from.
  auto gone = resolve(app, std::nullopt);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(message_of(gone.error())
                  .starts_with(refusal(
                      app, "resolved project " + pj + " (folder_mapping) no longer exists.")));

  // Compared after both refusals, so neither the workspace conflict nor the deleted project may
  // rewrite or remove the binding, even though the second one shows it to be stale.
  EXPECT_EQ(config_of(app), config_before);
  EXPECT_EQ(mappings(), mappings_before);
  EXPECT_TRUE(store->created().empty());
}

// With a runtime as without one, and whether the binding is settled by
// its looks (from the second call on) or read whole: the same answers, the
// same refusals and the same bytes on disk.
TEST_F(ProjectLocalScopeTest, WithARuntimeAnswersAsWithout) {
  const auto ws = uuid_of(kScopeWs);
  const std::string pj = store->add_project("app", kScopeWs);
  const std::string other = store->add_project("other", kScopeWs);
  // What one resolve did, reduced to values that can be compared between the two runs: its answer,
  // whether the binding files kept their bytes, and how many requests asked for the project
  // concerned.
  struct Outcome {
    std::string answer;  // the source, or the refusal with the folder taken out
    bool files_kept = false;
    std::size_t lookups = 0;
  };
  // Plays the same four cases on a new folder for each run, with the store shared between runs.
  // The position in the returned vector identifies the case, so the checks below depend on the
  // order of the record calls.
  const auto run_cases = [&](const std::string& name) {
    const std::string app = folder(name, true, std::string(kRemote));
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this lambda
    // returns a vector.
    EXPECT_TRUE(session::auto_init_folder(app, ws, "Acme", uuid_of(pj), std::nullopt));
    // Past the file clock's tick, so that the read-ahead can settle.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const std::string config_before = config_of(app);
    const std::string mappings_before = mappings();
    std::vector<Outcome> outcomes;
    // Takes the project whose look-ups are to be counted, which is not always the one resolved: in
    // the third case it is the explicit project of a refused call.
    const auto record = [&](const Result<LocalFolderProjectScope, types::ClientError>& r,
                            const std::string& project) {
      std::string answer = r ? r->source + " " + r->project_id.to_string() : message_of(r.error());
      // The two runs use folders of different names, so the path is replaced wherever it occurs
      // before answers are compared. A refusal can hold it more than once, in its opening and in
      // the init(...) hint. The loop ends because the replacement does not contain the path.
      for (std::size_t at; (at = answer.find(app)) != std::string::npos;) {
        answer.replace(at, app.size(), "<folder>");
      }
      outcomes.push_back({answer, config_of(app) == config_before && mappings() == mappings_before,
                          requests_to("/api/v1/projects/" + project)});
      // Clears the log so that the next case counts its own requests alone. Without this the
      // look-ups of pj would add up over the cases and the expected count of one would fail.
      fake.clear_requests();
    };
    // Case 0 resolves by the binding alone. Case 1 adds an explicit and a session id that agree
    // with it, and the source becomes explicit_project_id. Case 2 names a project other than the
    // bound one and is refused.
    record(resolve(app, ws), pj);
    record(resolve(app, ws, uuid_of(pj), uuid_of(pj)), pj);
    record(resolve(app, ws, uuid_of(other)), other);
    store->fail(qx::testing::StoreRoute::GetProject, 404, "NOT_FOUND", "Project not found");
    record(resolve(app, ws), pj);
    // The store serves both runs, so a failure left in place would turn the first cases of the
    // second run into refusals.
    store->heal(qx::testing::StoreRoute::GetProject);
    return outcomes;
  };
  const std::vector<Outcome> without_runtime = run_cases("without-runtime");
  std::vector<Outcome> with_runtime;
  {
    // The runtime is current for the second run only. The pointer is reset before the block ends,
    // since the runtime is destroyed there and a current pointer to it would dangle.
    types::Runtime runtime{2};
    types::Runtime::set_current(&runtime);
    with_runtime = run_cases("with-runtime");
    types::Runtime::set_current(nullptr);
  }
  // Fatal on purpose: the loop and the checks below index both vectors with the same positions.
  ASSERT_EQ(without_runtime.size(), with_runtime.size());
  for (std::size_t i = 0; i < without_runtime.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(with_runtime[i].answer, without_runtime[i].answer);
    EXPECT_TRUE(without_runtime[i].files_kept);
    EXPECT_TRUE(with_runtime[i].files_kept);
  }
  // The loop above shows only that the two runs agree; these lines fix what they agree on, so both
  // being wrong in the same way is caught too.
  EXPECT_EQ(without_runtime[0].answer, "folder_mapping " + pj);
  EXPECT_EQ(without_runtime[1].answer, "explicit_project_id " + pj);
  EXPECT_TRUE(without_runtime[2].answer.find("project scope sources disagree") !=
              std::string::npos);
  EXPECT_TRUE(without_runtime[3].answer.find("no longer exists") != std::string::npos);
  // One fresh look-up for each verification; a refusal sends none.
  for (std::size_t i : {0u, 1u, 3u}) {
    EXPECT_EQ(without_runtime[i].lookups, 1u) << i;
    EXPECT_EQ(with_runtime[i].lookups, 1u) << i;
  }
  EXPECT_EQ(without_runtime[2].lookups, 0u);
  EXPECT_EQ(with_runtime[2].lookups, 0u);
}

TEST_F(ProjectLocalScopeTest, RepositoryMatchOneTwoOrLegacy) {
  const auto ws = uuid_of(kScopeWs);
  const std::string app = folder("app", true, std::string(kRemote));

  // One project claims the repository (in another spelling, under another
  // name): it is reused and the folder is bound to it.
  const std::string claimed = store->add_project("Backend", kScopeWs, std::string(kRemoteHttps));
  store->add_project("unrelated", kScopeWs, std::string("https://git.example.com/team/web.git"));
  auto one = resolve(app, ws);
  ASSERT_TRUE(one) << message_of(one.error());
  EXPECT_EQ(one->project_id.to_string(), claimed);
  EXPECT_EQ(one->source, "repository_identity");
  // The name comes from the matched project, not from the folder, which is called "app".
  EXPECT_EQ(one->project_name, "Backend");
  EXPECT_FALSE(one->auto_created);
  EXPECT_EQ(one->workspace_id, ws);
  // Success is written in two places: the checkout binding, read back here together with its
  // workspace, and the session scope checked next.
  EXPECT_EQ(session::verify_checkout_local_binding(app, uuid_of(claimed)), ws);
  const auto s = sessions->snapshot_state();
  EXPECT_EQ(s.project_id, uuid_of(claimed));
  EXPECT_EQ(s.folder_path, app);

  // Two claims: refused, nothing created.
  const std::string twin = store->add_project(
      "Backend copy", kScopeWs, std::string("git-remote-v1:git.example.com/team/app"));
  // The first folder is bound by now and would resolve through its mapping without a repository
  // match, so the ambiguity needs an unbound checkout with the same origin.
  const std::string fresh = folder("fresh", true, std::string(kRemote));
  // The first resolution left the claimed project and its folder in the session. Clearing them
  // keeps that scope from playing a part in the second one.
  sessions->replace_scope(std::nullopt, std::nullopt, std::nullopt);
  auto two = resolve(fresh, ws);
  ASSERT_FALSE(two);
  EXPECT_EQ(message_of(two.error()),
            refusal(fresh, "multiple projects in workspace " + std::string(kScopeWs) +
                               " claim repository git-remote-v1:git.example.com/team/app (" +
                               claimed + ", " + twin +
                               "). Select or merge the canonical project explicitly; no duplicate "
                               "was created and no local ingest was started."));
  EXPECT_TRUE(store->created().empty());
}

TEST_F(ProjectLocalScopeTest, SameNameLegacyProjectsAndCreation) {
  const auto ws = uuid_of(kScopeWs);
  const std::string app = folder("app", true, std::string(kRemote));
  // Same name, another repository: not a legacy candidate.
  store->add_project("APP", kScopeWs, std::string("https://git.example.com/other/app.git"));
  // Same name (ASCII case aside), no identity: refused.
  const std::string legacy = store->add_project("App", kScopeWs);
  // A repository_url that is a local path counts as no identity, so this project is listed beside
  // the one that has none. "APP" is left out of the message because its URL names a different
  // repository.
  const std::string broken = store->add_project("app", kScopeWs, std::string("/local/path"));
  auto refused = resolve(app, ws);
  ASSERT_FALSE(refused);
  EXPECT_EQ(message_of(refused.error()),
            refusal(app, "same-name legacy project(s) " + legacy + ", " + broken +
                             " have no trustworthy repository identity. Select the canonical "
                             "project explicitly once so it can be bound and backfilled; no "
                             "duplicate was created and no local ingest was started."));
  EXPECT_TRUE(store->created().empty());

  // Only the project of another repository: a new one is created with the
  // folder's identity, and bound.
  const std::string web = folder("web", true, std::string("git@git.example.com:team/web.git"));
  // Shares the name "web" but claims other/web, while the folder's origin is team/web. Being of
  // another repository it neither matches nor blocks, and creation goes ahead.
  store->add_project("web", kScopeWs, std::string("https://git.example.com/other/web.git"));
  auto created = resolve(web, ws);
  ASSERT_TRUE(created) << message_of(created.error());
  EXPECT_EQ(created->source, "auto_created");
  EXPECT_TRUE(created->auto_created);
  EXPECT_EQ(created->workspace_name, "Acme");
  EXPECT_EQ(created->project_name, "web");
  ASSERT_EQ(store->created().size(), 1u);
  EXPECT_EQ(store->created()[0],
            (json{{"name", "web"},
                  {"description", nullptr},
                  {"workspace_id", kScopeWs},
                  {"repository_url", "https://git.example.com/team/web.git"}}));
  EXPECT_EQ(session::verify_checkout_local_binding(web, created->project_id), ws);
}

TEST_F(ProjectLocalScopeTest, PlainFolderCreationAndItsRefusals) {
  const auto ws = uuid_of(kScopeWs);
  const std::string plain = folder("notes");
  // The last argument is skip: the workspace is known and the folder exists, yet no project is
  // created and the caller gets the same error as when scope is missing.
  auto skipped = resolve(plain, ws, std::nullopt, std::nullopt, true);
  ASSERT_FALSE(skipped);
  // Compared with the error function itself, so this checks which error is chosen and with which
  // workspace and folder, not its wording.
  EXPECT_EQ(message_of(skipped.error()),
            message_of(project_scope_required_error("ingest_local", ws, plain)));
  auto no_workspace = resolve(plain, std::nullopt);
  ASSERT_FALSE(no_workspace);
  EXPECT_EQ(message_of(no_workspace.error()),
            message_of(project_scope_required_error("ingest_local", std::nullopt, plain)));
  EXPECT_TRUE(store->created().empty());

  auto made = resolve(plain, ws);
  ASSERT_TRUE(made) << message_of(made.error());
  EXPECT_EQ(made->source, "auto_created");
  ASSERT_EQ(store->created().size(), 1u);
  // A folder without a repository sends no repository_url key at all, whereas description is sent
  // as an explicit null.
  EXPECT_EQ(store->created()[0],
            (json{{"name", "notes"}, {"description", nullptr}, {"workspace_id", kScopeWs}}));
  EXPECT_EQ(session::verify_checkout_local_binding(plain, made->project_id), ws);
  // Bound now: a second call reuses the binding without creating.
  auto again = resolve(plain, ws);
  ASSERT_TRUE(again) << message_of(again.error());
  EXPECT_EQ(again->project_id, made->project_id);
  EXPECT_EQ(again->source, "folder_mapping");
  // Still one creation after two calls. If the first call had not stored the binding, the second
  // would have had to match or create again.
  EXPECT_EQ(store->created().size(), 1u);
}

TEST_F(ProjectLocalScopeTest, VerificationRefusals) {
  const auto ws = uuid_of(kScopeWs);
  const std::string app = folder("app", true, std::string(kRemote));
  // The folder stays unbound throughout this test, so the explicit id is the only source and each
  // refusal comes from verifying that project. This id was never added to the store.
  auto gone = resolve(app, ws, uuid_of(kMissingPj));
  ASSERT_FALSE(gone);
  EXPECT_EQ(message_of(gone.error()),
            refusal(app, "resolved project " + std::string(kMissingPj) +
                             " (explicit_project_id) no longer exists. No local ingest was "
                             "started. Re-run init(folder_path=\"" +
                             app + "\") to repair the project mapping before retrying."));

  // The project exists but reports no workspace. That is refused separately from a wrong
  // workspace, because ownership can be neither confirmed nor denied.
  const std::string orphan = store->add_project("orphan", std::nullopt);
  auto unowned = resolve(app, ws, uuid_of(orphan));
  ASSERT_FALSE(unowned);
  EXPECT_EQ(message_of(unowned.error()),
            refusal(app, "resolved project " + orphan +
                             " did not report a workspace_id, so ownership by the required "
                             "workspace " +
                             kScopeWs +
                             " could not be verified. No local ingest was started; retry after "
                             "project metadata is available."));

  // Existing and owned, but by the other workspace. The hint offers both ways out: init with the
  // project's workspace, or a project of the required one.
  const std::string foreign = store->add_project("foreign", kScopeOtherWs);
  auto elsewhere = resolve(app, ws, uuid_of(foreign));
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(
      message_of(elsewhere.error()),
      refusal(app, "resolved project " + foreign + " belongs to workspace " + kScopeOtherWs +
                       ", but the active/folder scope requires workspace " + kScopeWs +
                       ". No local ingest was started and no folder mapping or index "
                       "metadata was changed. Re-run init(folder_path=\"" +
                       app + "\", workspace_id=\"" + kScopeOtherWs +
                       "\") or select the project that belongs to workspace " + kScopeWs + "."));
  // Nothing was bound by any of them.
  EXPECT_FALSE(fs::exists(fs::path(app) / ".quorvelantrix" / "config.json"));
  // The session is checked as well as the disk, since a successful resolution writes to both.
  EXPECT_FALSE(sessions->snapshot_state().project_id.has_value());
}

TEST_F(ProjectLocalScopeTest, AmbiguousRemotesAndMissingFolders) {
  const auto ws = uuid_of(kScopeWs);
  // Two remotes, neither of them origin, naming two repositories.
  const std::string app = folder("app", true);
  // With no origin to prefer, team/app and team/other are equally possible identities, and the
  // call is refused instead of picking one.
  run("git -C '" + app + "' remote add upstream " + kRemoteHttps);
  run("git -C '" + app + "' remote add mirror https://git.example.com/team/other.git");
  auto ambiguous = resolve(app, ws);
  ASSERT_FALSE(ambiguous);
  // The start and the end are pinned; the detail between them is left open.
  EXPECT_TRUE(message_of(ambiguous.error())
                  .starts_with(refusal(app, "repository identity is ambiguous or unreadable: ")));
  EXPECT_TRUE(message_of(ambiguous.error()).ends_with(". No local ingest was started."));

  // A folder this machine cannot see, let through by the configuration:
  // the explicit project is verified, nothing is written.
  api.edit_config([](types::ClientConfig& c) { c.accept_missing_checkout_paths = true; });
  const std::string pj = store->add_project("remote", kScopeWs);
  // A path inside HOME that is not created, so it stands for a checkout on another machine.
  const std::string away = (home.path() / "elsewhere").string();
  auto remote = resolve(away, ws, uuid_of(pj));
  ASSERT_TRUE(remote) << message_of(remote.error());
  EXPECT_EQ(remote->source, "explicit_project_id");
  EXPECT_FALSE(fs::exists(away));
  // Accepting missing paths does not extend to creating a project for one: without an explicit id
  // the same folder gets the scope-required error.
  auto missing_new = resolve(away, ws);
  ASSERT_FALSE(missing_new);
  EXPECT_EQ(message_of(missing_new.error()),
            message_of(project_scope_required_error("ingest_local", ws, away)));
}

}  // namespace
}  // namespace qx::tools
