/*
 * Drives the `index` and `ingest` commands in two ways: in process through `run_ingest`, with
 * prompts, sign-in, notifications and uploads replaced by recorders, and as a child process
 * started from QX_EXECUTABLE. Both ways share a temporary HOME and a fake HTTP service, so a
 * folder binding written by the test is there for the child to read. A typical test binds the
 * folder, routes the project and workspace replies, runs, then compares the error, the two output
 * streams and what the fakes recorded. Background runs outlive the call that starts them, so their
 * results are read after `wait_for_background_index` or after the child has exited. A few tests
 * call the ownership check, the spinner and the naming helpers directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "fake-service/fake_service.hpp"
#include "mcp-client/ingest/broad_ingest_guard.hpp"
#include "mcp-client/ingest/indexed_projects.hpp"
#include "mcp-server/commands/ingest.hpp"
#include "mcp-server/executable.hpp"
#include "mcp-server/recording_ingest.hpp"
#include "mcp-server/setup/indexing/index_progress.hpp"
#include "mcp-server/setup/project/project_ownership.hpp"
#include "mcp-session/auto_init.hpp"
#include "mcp-types/process/process.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::testing::FakeService;
using qx::testing::RecordedRequest;
namespace replies = qx::testing::replies;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::RecordingIngest;
using types::Uuid;

// Within each pair the ids differ in the first hex digit alone (3 and 9 here, 0 and 1 for the
// projects), so an expected message that names both ids also checks which one stands where.
const Uuid kWorkspace = Uuid::parse("3c8d2e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f").value();
const Uuid kOtherWorkspace = Uuid::parse("9c8d2e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f").value();
const Uuid kProject = Uuid::parse("0b5f3c1e-2a4d-4f6b-8c9e-1d2f3a4b5c6d").value();
const Uuid kOtherProject = Uuid::parse("1b5f3c1e-2a4d-4f6b-8c9e-1d2f3a4b5c6d").value();

// A file that cannot be opened yields an empty string, so a missing status file shows up as a text
// mismatch in the caller's matcher and not as an exception.
std::string ingest_read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Without a workspace the `workspace_id` key is left out altogether, not set to null. The listing
// pages of the ownership test are built this way, so their items say nothing of an owner.
std::string project_json(const Uuid& id, const std::optional<Uuid>& workspace) {
  json p = {{"id", id.to_string()}, {"name", "App"}};
  if (workspace) p["workspace_id"] = workspace->to_string();
  return p.dump();
}

// The name equals the one `bind` stores in the folder mapping, so a selection of "Team" is right
// whichever of the two it was taken from.
std::string workspace_json(const Uuid& id) {
  return json{{"id", id.to_string()},
              {"name", "Team"},
              {"created_at", "2026-01-02T03:04:05Z"},
              {"updated_at", "2026-01-03T00:00:00Z"}}
      .dump();
}

// Holds a temporary home with a real Git repository at home/app, the fake service and the
// recorders. The lambdas in `services` capture `this` and write to the members below, which ties a
// background run to the life of the fixture.
class IngestCommandTest : public ::testing::Test {
 protected:
  // The marks the texts here hold are a UTF-8 locale's.
  ::qx::testing::EnvironmentChange utf8_locale_{"LC_ALL", "C.UTF-8"};
  IngestCommandTest() {
    std::string pattern = (fs::temp_directory_path() / "qx-ingest-XXXXXX").string();
    // mkdtemp replaces the X's in place, hence the mutable string. The result is made canonical
    // because the temporary directory may itself be reached through a link, and the tests compare
    // full paths with what the command reports.
    root = fs::canonical(::mkdtemp(pattern.data()));
    home = root / "home";
    fs::create_directories(home / ".quorvelantrix");
    folder = home / "app";
    fs::create_directories(folder);
    types::Command git("git");
    git.args({"init", "-q", folder.string()});
    EXPECT_TRUE(types::run_process(git).value().success());
    // `bind` and `record_local_index` pass no home folder, whereas `run_ingest` is handed one in
    // `services`. Setting HOME here as well makes both sides name the same temporary home.
    settings.set("HOME", home.string());

    services.ingest = ingest;
    services.env = qx::testing::environment_of({{"HOME", home.string()},
                                                {"QUORVELANTRIX_API_KEY", "test-key"},
                                                {"QUORVELANTRIX_API_URL", fake.base_url()}});
    // Pauses requested through this hook return at once, so failing replies do not slow the tests
    // down.
    services.client_options.sleeper = [](std::chrono::milliseconds) {};
    services.home = home;
    services.background_pause = std::chrono::milliseconds(0);
    services.warm_up = [this](const client::McpClient&, const std::optional<std::string>& ws) {
      warm_ups.push_back(ws.value_or("<none>"));
    };
    services.notify = [this](const IndexNotification& n) { notifications.push_back(n); };
    services.ring_bell = [this] { ++bells; };
    // Both prompts return whatever `picked_workspace` and `picked_project` hold at the time of the
    // call, so a test can change the answer between two runs. Their default is a success that
    // holds no selection, which is not the same as an error.
    services.prompts.select_workspace =
        [this](const client::McpClient&) -> Result<std::optional<WorkspaceSelection>, std::string> {
      ++workspace_prompts;
      return picked_workspace;
    };
    services.prompts.select_project =
        [this](const fs::path& f, const std::optional<WorkspaceSelection>& ws,
               const client::McpClient&) -> Result<std::optional<std::string>, std::string> {
      project_prompts.emplace_back(f, ws);
      return picked_project;
    };
    services.sign_in = [this]() -> Result<std::string, std::string> {
      ++sign_ins;
      return std::string("signed-key");
    };
  }
  ~IngestCommandTest() override {
    // The wait has to come first: a background run still writes its status file below `root` and
    // calls lambdas that use this fixture's members, which are destroyed right after this body.
    wait_for_background_index();
    fs::remove_all(root);
  }

  // Routing the same path again replaces the earlier reply. The refusal test relies on this to
  // change the project's owner between runs.
  void serve_project(const Uuid& id, const std::optional<Uuid>& workspace) {
    fake.route("GET", "/api/v1/projects/" + id.to_string(),
               replies::json(project_json(id, workspace)));
  }
  void serve_workspace(const Uuid& id) {
    fake.route("GET", "/api/v1/workspaces/" + id.to_string(), replies::json(workspace_json(id)));
  }
  // The mapping is made for `kWorkspace`; passing nullopt as the project gives a folder whose
  // workspace is known but whose project is not. A failed ASSERT here leaves this helper alone,
  // and the calling test goes on.
  void bind(const fs::path& f, const std::optional<Uuid>& project) {
    ASSERT_TRUE(session::auto_init_folder(f.string(), kWorkspace, "Team", project, "App"));
  }
  // Writes to a second local record of the project, apart from the mapping `bind` makes, so a test
  // can set the two against each other.
  void record_local_index(const fs::path& f, const Uuid& project) {
    client::IndexedProjects::user().update_indexed_project_entry(
        f, [&](json& entry) { entry["project_id"] = project.to_string(); });
  }

  // Empties both streams first, so expectations on `out` and `errs` see the latest run alone.
  // Counters and vectors such as `sign_ins`, `warm_ups` and `project_prompts` are not reset and
  // add up over the runs of one test.
  Result<void, std::string> run(IngestOptions options) {
    out.str("");
    errs.str("");
    return run_ingest(options, services, IngestConsole{&out, &errs, false});
  }
  IngestOptions at(const fs::path& f) {
    IngestOptions o;
    o.path = f.string();
    return o;
  }
  // The real executable's `index --background` with `notify_send` first on
  // its PATH in place of the desktop's notifier, against the fake.
  server::testing::Outcome run_background_index(const std::string& notify_send) {
    const fs::path bin = root / "bin";
    qx::testing::write_file(bin / "notify-send", notify_send, 0755);
    const char* path = ::getenv("PATH");
    auto env =
        server::testing::clean_env({{"HOME", home.string()},
                                    {"QUORVELANTRIX_API_KEY", "test-key"},
                                    {"QUORVELANTRIX_API_URL", fake.base_url()},
                                    {"PATH", bin.string() + ":" + (path ? path : "/usr/bin")}});
    return server::testing::run_program(
        QX_EXECUTABLE, {"index", "--background", "--path", folder.string()}, env, "");
  }
  // Adds one for each request whose method is equal and whose path begins with `prefix`; a longer
  // path below the same prefix counts too.
  std::size_t count_requests(std::string_view method, std::string_view prefix) const {
    std::size_t n = 0;
    for (const auto& r : fake.requests()) n += r.method == method && r.path.starts_with(prefix);
    return n;
  }

  fs::path root, home, folder;
  qx::testing::ScopedSettings settings;
  FakeService fake;
  // Declared, like `fake`, before `services`, so `services` with its callbacks is destroyed first.
  // The pointer is shared with `services.ingest`: a test sets `reply` and `progress` here and
  // reads `requests` back.
  std::shared_ptr<RecordingIngest> ingest = std::make_shared<RecordingIngest>();
  IngestServices services;
  std::ostringstream out, errs;
  std::vector<std::string> warm_ups;
  std::vector<IndexNotification> notifications;
  int workspace_prompts = 0;
  int sign_ins = 0;
  int bells = 0;
  std::vector<std::pair<fs::path, std::optional<WorkspaceSelection>>> project_prompts;
  Result<std::optional<WorkspaceSelection>, std::string> picked_workspace =
      std::optional<WorkspaceSelection>();
  Result<std::optional<std::string>, std::string> picked_project = std::optional<std::string>();
};

TEST_F(IngestCommandTest, FolderChecksShowThePathAsTyped) {
  std::ofstream(root / "file.txt") << "x";
  auto r = run(at(root / "file.txt"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Path must be a directory: " + (root / "file.txt").string());
  r = run(at(root / "missing"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Path does not exist: " + (root / "missing").string());
  // Neither run reached the network or the ingest, which places the folder checks ahead of binding
  // lookup and sign-in.
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(ingest->requests.empty());
}

TEST_F(IngestCommandTest, BroadRootsAreRefusedUnlessOptedIn) {
  auto r = run(at(home));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), HasSubstr("Refusing to ingest '" + home.string() + "'"));
  EXPECT_TRUE(fake.requests().empty());
}

// The command line's `index --path` asks the guard the tools ask: an
// agent's state and a home folder's secret stores are no root, and nothing
// of them reaches the service.
TEST_F(IngestCommandTest, TheCommandLineRefusesAnAgentsStateAndSecretStoresAsRoots) {
  // The first two rows pin the whole reason: the state folder itself is refused because "it is"
  // that folder, while .copilot/session-state is refused because "it lies in" .copilot, so the
  // message names the ancestor. The other agent rows check this shared ending.
  const std::string state = "where an agent keeps its own settings";
  const struct {
    fs::path root;
    std::string why;
  } roots[] = {
      {home / ".copilot", "because it is '" + (home / ".copilot").string() + "', " + state},
      {home / ".copilot/session-state",
       "because it lies in '" + (home / ".copilot").string() + "', " + state},
      {home / ".local/share/opencode", state},
      {home / ".continue/sessions", state},
      {home / ".claude/projects", state},
      {home / ".password-store", "a sensitive directory (.password-store)"},
      {home / ".mozilla", "a sensitive directory (.mozilla)"},
      {home / ".local/share/keyrings", "a sensitive directory (.local/share/keyrings)"},
  };
  const auto env = server::testing::clean_env({{"HOME", home.string()},
                                               {"QUORVELANTRIX_API_KEY", "test-key"},
                                               {"QUORVELANTRIX_API_URL", fake.base_url()}});
  for (const auto& r : roots) {
    SCOPED_TRACE(r.root.string());
    fs::create_directories(r.root);
    // Gives the root a file that could be uploaded, so the empty request list after the loop means
    // something: a root that slipped through would have content to send.
    std::ofstream(r.root / "held.json") << R"({"token":"held-9e1f"})";
    const auto o =
        server::testing::run_program(QX_EXECUTABLE, {"index", "--path", r.root.string()}, env, "");
    EXPECT_NE(o.status, 0);
    EXPECT_THAT(o.err, HasSubstr("Refusing to ingest '" + r.root.string() + "'"));
    EXPECT_THAT(o.err, HasSubstr(r.why));
  }
  EXPECT_TRUE(fake.requests().empty());
}

// A root that is, or lies in, a Git folder holds Git's own files alone,
// which no walk takes: `ingest` and `index` refuse it and say why, with the
// opt-in to broad roots too, for a real repository's .git with commits,
// the same folder spelled .GIT, a bare clone and a worktree's folder in
// .git; the checkout and its worktree are no Git folder.
TEST_F(IngestCommandTest, TheCommandLineRefusesARootInAGitFolderAndSaysWhy) {
  // HOME and GIT_CONFIG_NOSYSTEM keep the machine's own Git configuration out, and the identity is
  // passed with -c because a commit needs one. The failure text tells a Git that could not be
  // started (`ran.error()`) from one that ran and exited with an error (`ran->err`).
  const auto git = [&](const std::vector<std::string>& args) {
    types::Command command("git");
    command.cwd(folder.string())
        .env("HOME", home.string())
        .env("GIT_CONFIG_NOSYSTEM", "1")
        .args({"-c", "user.name=t", "-c", "user.email=t@example.com"})
        .args(args);
    auto ran = types::run_process(command);
    ASSERT_TRUE(ran && ran->success()) << (ran ? ran->err : ran.error().message);
  };
  // The commit comes before the clone and the worktree, so that both are made from a repository
  // with a HEAD to check out.
  std::ofstream(folder / "main.py") << "print(1)\n";
  git({"add", "main.py"});
  git({"commit", "-q", "-m", "one"});
  git({"clone", "-q", "--bare", ".", (root / "mirror.git").string()});
  git({"worktree", "add", "-q", (root / "wt").string()});
  fs::create_directories(root / "cased");
  // A plain copy under another spelling gives a Git folder whose name matches .git in everything
  // but case.
  fs::copy(folder / ".git", root / "cased" / ".GIT", fs::copy_options::recursive);
  const fs::path dot_git = folder / ".git";
  // `git` is the text expected in brackets in the message. Folders called .git or .GIT are named
  // by that name alone, as the root was typed, while the bare clone is named by its full path:
  // mirror.git/objects/pack reports the path of mirror.git, the repository's top, not of objects.
  const struct {
    fs::path root;
    fs::path git;
  } roots[] = {
      {dot_git, ".git"},
      {dot_git / "objects", ".git"},
      {dot_git / "refs" / "heads", ".git"},
      {dot_git / "worktrees" / "wt", ".git"},
      {root / "cased" / ".GIT" / "objects", ".GIT"},
      {root / "mirror.git", root / "mirror.git"},
      {root / "mirror.git" / "objects" / "pack", root / "mirror.git"},
  };
  // Seven roots, two commands and two opt-in values make 28 child runs. The refusal text is the
  // same for "0" and "1", which shows that the opt-in does not lift this rule as it may for broad
  // roots.
  for (const char* opted_in : {"0", "1"}) {
    const auto env = server::testing::clean_env({{"HOME", home.string()},
                                                 {"QUORVELANTRIX_API_KEY", "test-key"},
                                                 {"QUORVELANTRIX_API_URL", fake.base_url()},
                                                 {"QUORVELANTRIX_ALLOW_BROAD_INGEST", opted_in}});
    for (const auto& r : roots) {
      for (const std::vector<std::string>& command :
           {std::vector<std::string>{"index", "--path", r.root.string()},
            std::vector<std::string>{"ingest", "--path", r.root.string()}}) {
        SCOPED_TRACE(command.front() + " " + r.root.string() + " opted in " + opted_in);
        const auto o = server::testing::run_program(QX_EXECUTABLE, command, env, "");
        EXPECT_NE(o.status, 0);
        EXPECT_THAT(o.err, HasSubstr("Refusing to ingest '" + r.root.string() +
                                     "' because it is, or lives inside, a Git folder (" +
                                     r.git.string() + "). Its files are Git's own"));
        EXPECT_THAT(o.err, HasSubstr("whatever QUORVELANTRIX_ALLOW_BROAD_INGEST says"));
      }
    }
  }
  EXPECT_TRUE(fake.requests().empty());
  // Holding Git data is no reason to refuse: the checkout contains a .git folder and the linked
  // worktree a .git file that points to one. What counts is whether the root itself is, or lies
  // inside, a Git folder.
  for (const fs::path& checkout : {folder, root / "wt"}) {
    SCOPED_TRACE(checkout.string());
    const auto verdict = client::check_broad_ingest_root(checkout, false);
    EXPECT_TRUE(std::holds_alternative<client::BroadIngestAccepted>(verdict));
  }
}

// The binding is made for the real folder and the run is given a link to it, so success depends on
// the link being resolved before the mapping is looked up.
TEST_F(IngestCommandTest, ForegroundRunThroughALinkUsesTheCanonicalFolder) {
  bind(folder, kProject);
  serve_project(kProject, kWorkspace);
  serve_workspace(kWorkspace);
  const fs::path link = root / "link";
  fs::create_directory_symlink(folder, link);
  ingest->reply = types::JsonValue(json{{"pending_jobs", 0}, {"committed", true}});
  // These events must leave no trace: `errs` is compared in full below, and its expected text has
  // no progress bar.
  ingest->progress = {{client::IngestProgressEvent::HashingProgress{0, 3}},
                      {client::IngestProgressEvent::HashingProgress{3, 3}}};

  IngestOptions o = at(link);
  o.force = true;
  o.include_media = true;
  ASSERT_TRUE(run(o)) << errs.str();

  ASSERT_EQ(ingest->requests.size(), 1u);
  tools::LocalIngestRequest expected;
  expected.path = folder.string();
  expected.ingest_origin = "setup_wizard";
  expected.workspace_id = kWorkspace;
  expected.project_id = kProject;
  expected.force = true;
  expected.include_media = true;
  // This flag belongs to the ingest request and is not `IngestOptions::background`, which stays
  // unset here. A foreground run of the command still sends it as true.
  expected.background = true;
  EXPECT_EQ(ingest->requests[0], expected);
  EXPECT_EQ(out.str(), "\u2713 Project ready\n");
  EXPECT_EQ(errs.str(),
            "\n\u2b21 Index 'app' with Quorvelantrix\n"
            "  Indexing scans your project files, generates embeddings, and builds\n"
            "  a searchable code graph. This powers semantic search, impact analysis,\n"
            "  and context packs \u2014 so your AI actually understands your codebase.\n\n"
            "\n  Semantic search is now available via search(mode=\"auto\", query=\"...\") in "
            "your editor.\n");
  EXPECT_EQ(warm_ups, std::vector<std::string>{kWorkspace.to_string()});
  EXPECT_EQ(sign_ins, 0);
}

TEST_F(IngestCommandTest, ForegroundClosingLineFollowsPendingJobs) {
  bind(folder, kProject);
  serve_project(kProject, kWorkspace);
  serve_workspace(kWorkspace);
  // The closing line changes for a whole number of pending jobs: 3 gives "indexing continues". The
  // fraction 2.5, the string "4" and a reply that is no object all count as nothing pending and
  // give "Project ready".
  const std::pair<json, std::string> cases[] = {
      {json{{"pending_jobs", 3}},
       "\u2713 Project linked \u2014 indexing continues in the background\n"},
      {json{{"pending_jobs", 2.5}}, "\u2713 Project ready\n"},
      {json{{"pending_jobs", "4"}}, "\u2713 Project ready\n"},
      {json::array(), "\u2713 Project ready\n"},
  };
  for (const auto& [reply, line] : cases) {
    ingest->reply = types::JsonValue(reply);
    ASSERT_TRUE(run(at(folder))) << errs.str();
    EXPECT_EQ(out.str(), line) << reply.dump();
  }
}

TEST_F(IngestCommandTest, ForegroundFailureClassifiesThenHintsRetry) {
  bind(folder, kProject);
  serve_project(kProject, kWorkspace);
  serve_workspace(kWorkspace);
  // The same failure appears in two forms. The returned error is the client error's own text,
  // while `errs` gets a classified sentence and the retry hint. The workspace is not warmed up
  // after a failure, and `out` stays empty.
  ingest->reply = err(types::ClientError(types::ClientError::RateLimited{"slow down", 5}));
  auto r = run(at(folder));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), types::to_string(ingest->reply.error()));
  EXPECT_THAT(errs.str(),
              ::testing::EndsWith(
                  "\u2717 Setup failed: indexing rate-limited; please retry in a moment\n"
                  "\n  You can retry later using: quorvelantrix-mcp index\n"));
  EXPECT_TRUE(warm_ups.empty());
  EXPECT_EQ(out.str(), "");
}

TEST_F(IngestCommandTest, MissingKeySignsInFirst) {
  bind(folder, kProject);
  serve_project(kProject, kWorkspace);
  serve_workspace(kWorkspace);
  // The environment now lacks the API key, so the run has to sign in. The key that `sign_in`
  // returns must already be on the first request, because the binding checks need it.
  services.env = qx::testing::environment_of(
      {{"HOME", home.string()}, {"QUORVELANTRIX_API_URL", fake.base_url()}});
  ASSERT_TRUE(run(at(folder))) << errs.str();
  EXPECT_EQ(sign_ins, 1);
  EXPECT_THAT(errs.str(), HasSubstr("  \u2139  No credentials found. Authenticating...\n"));
  const auto requests = fake.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().header("X-API-Key"), "signed-key");

  // The environment still holds no key, so the second run signs in again although the first
  // succeeded. The error from `sign_in` comes back unchanged, with no prefix.
  services.sign_in = [] { return Result<std::string, std::string>(err(std::string("cancelled"))); };
  auto r = run(at(folder));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cancelled");
}

// ---- binding resolution ----

TEST_F(IngestCommandTest, UntrustedOrBrokenLocalConfigIsRefused) {
  const fs::path config = folder / ".quorvelantrix" / "config.json";
  fs::create_directories(config.parent_path());
  // The raw strings close around the id: the first ends with the opening quote of the value, and
  // the last adds the closing quote and brace. The file is valid JSON, so it is refused for having
  // no matching mapping on this machine, not for its syntax.
  std::ofstream(config) << R"({"workspace_id":")" << kWorkspace.to_string() << R"("})";
  auto r = run(at(folder));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The project binding at " + config.string() +
                           " is untrusted or conflicts with this checkout's machine-local "
                           "mapping. Run `quorvelantrix-mcp setup` to rebind it; no files were "
                           "uploaded.");

  // Unparseable fails first, even with a trusted binding in the mappings.
  fs::remove_all(folder / ".quorvelantrix");
  bind(folder, kProject);
  // The order matters: `bind` has to succeed first and leave the .quorvelantrix folder in place,
  // since ofstream creates a file but no directories. Then the broken text overwrites the config
  // while the mapping stays valid.
  std::ofstream(config, std::ios::trunc) << "{not json";
  r = run(at(folder));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), ::testing::StartsWith("Invalid project binding at " + config.string() +
                                               ": "));
  EXPECT_THAT(r.error(), ::testing::EndsWith(
                             ". Run `quorvelantrix-mcp setup` to repair it before indexing."));
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(ingest->requests.empty());
}

TEST_F(IngestCommandTest, MappingAndLocalIndexMustAgree) {
  bind(folder, kProject);
  // The mapping now says `kProject` and the local index `kOtherProject`. Neither source wins; the
  // run stops and names both, and it does so before asking the service about either.
  record_local_index(folder, kOtherProject);
  auto r = run(at(folder));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Conflicting project bindings for " + folder.string() + " (folder mapping " +
                           kProject.to_string() + ", local index " + kOtherProject.to_string() +
                           "). Run `quorvelantrix-mcp setup` to repair the scope; no files were "
                           "uploaded.");
  EXPECT_TRUE(fake.requests().empty());
}

// Three refusals in the order in which the checks run: the project lookup fails, the project
// belongs elsewhere, the workspace lookup fails. The workspace route is set for the last step
// alone, so the ownership refusal rests on the project's reply and needs no workspace lookup.
TEST_F(IngestCommandTest, ServiceRefusalsStopBeforeUpload) {
  bind(folder, kProject);
  fake.route("GET", "/api/v1/projects/" + kProject.to_string(),
             replies::error(404, "Project not found"));
  auto r = run(at(folder));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), ::testing::StartsWith("Could not validate project binding " +
                                               kProject.to_string() + ": "));
  EXPECT_THAT(r.error(), ::testing::EndsWith(
                             ". No files were uploaded; retry when the API is reachable or run "
                             "setup to repair a deleted binding."));

  // The mapped workspace does not own the project.
  serve_project(kProject, kOtherWorkspace);
  r = run(at(folder));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Project " + kProject.to_string() + " belongs to workspace " +
                           kOtherWorkspace.to_string() + ", not " + kWorkspace.to_string() +
                           ". Run setup to repair the binding; no files were uploaded.");

  serve_project(kProject, kWorkspace);
  fake.route("GET", "/api/v1/workspaces/" + kWorkspace.to_string(), replies::error(500, "down"));
  r = run(at(folder));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), ::testing::StartsWith("Could not validate workspace binding " +
                                               kWorkspace.to_string() + ": "));
  EXPECT_THAT(r.error(), ::testing::EndsWith(". No files were uploaded."));
  EXPECT_TRUE(ingest->requests.empty());
}

TEST_F(IngestCommandTest, MappingWithoutProjectAsksForOneInItsWorkspace) {
  // With a workspace but no project in the mapping, the workspace prompt is skipped and the
  // project prompt receives the mapped workspace, so the choice is made within it.
  bind(folder, std::nullopt);
  serve_workspace(kWorkspace);
  picked_project = std::optional<std::string>(kProject.to_string());
  serve_project(kProject, kWorkspace);
  ingest->reply = types::JsonValue(json{{"pending_jobs", 0}});
  ASSERT_TRUE(run(at(folder))) << errs.str();
  ASSERT_EQ(project_prompts.size(), 1u);
  EXPECT_EQ(project_prompts[0].first, folder);
  EXPECT_EQ(project_prompts[0].second, (WorkspaceSelection{kWorkspace.to_string(), "Team"}));
  EXPECT_EQ(workspace_prompts, 0);
  // The pick is bound for later runs.
  auto bound = session::auto_init_checkout(folder.string());
  ASSERT_TRUE(bound);
  EXPECT_EQ(bound->project_id, kProject);
  ASSERT_EQ(ingest->requests.size(), 1u);
  EXPECT_EQ(ingest->requests[0].project_id, kProject);
}

TEST_F(IngestCommandTest, NothingKnownStartsWorkspaceSetupAndNeedsAProject) {
  // The invalid id is not noticed at once. In the first run no project is picked, so the missing
  // project is reported. Once the second run picks one, resolution gets as far as parsing the
  // workspace id and fails there.
  picked_workspace = std::optional<WorkspaceSelection>(WorkspaceSelection{"not-a-uuid", "X"});
  auto r = run(at(folder));
  ASSERT_FALSE(r);
  EXPECT_THAT(errs.str(),
              HasSubstr("  \u2139  No trusted workspace mapping found. Starting workspace "
                        "setup...\n"));
  EXPECT_EQ(workspace_prompts, 1);
  EXPECT_EQ(r.error(), "No trusted project could be resolved for " + folder.string() +
                           ". Run `quorvelantrix-mcp setup` to select one; no files were "
                           "uploaded.");

  picked_project = std::optional<std::string>(kProject.to_string());
  serve_project(kProject, kWorkspace);
  r = run(at(folder));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Resolved workspace ID is invalid: not-a-uuid. No files were uploaded.");
  EXPECT_TRUE(ingest->requests.empty());
}

// ---- background ----

TEST_F(IngestCommandTest, BackgroundWritesStatusThenOutcome) {
  bind(folder, kProject);
  serve_project(kProject, kWorkspace);
  serve_workspace(kWorkspace);
  ingest->reply = types::JsonValue(
      json{{"committed", true}, {"scan_complete", true}, {"files_deferred", 0},
           {"files_indexed", 7}, {"pending_jobs", 0}});
  IngestOptions o = at(folder);
  o.background = true;
  // Holding this mutex keeps the background ingest from completing, so the "in progress" status
  // can be read for certain. Without it the run could finish first and replace the text. It must
  // be released before `wait_for_background_index`, which would otherwise wait for a thread that
  // waits for this lock.
  std::unique_lock hold(ingest->mu_);  // the run's ingest waits for the test
  ASSERT_TRUE(run(o)) << errs.str();
  const fs::path status = home / ".quorvelantrix" / "index-status.txt";
  EXPECT_THAT(ingest_read_file(status),
              ::testing::MatchesRegex("Status: Index update in progress\nProject: app\n"
                                      "Started: [0-9-]+ [0-9:]+\n"));
  EXPECT_THAT(errs.str(), ::testing::EndsWith(
                              "  \u2139  Index update is running in the background\n"
                              "    You'll get a desktop notification when complete\n"
                              "    Status file: " +
                              status.string() + "\n"));
  hold.unlock();
  wait_for_background_index();

  // The final status replaces the first one instead of being appended: the pattern has to match
  // the whole file, and it has no "Started" line. `files_indexed` from the reply, 7, appears both
  // here and in the notification.
  EXPECT_THAT(ingest_read_file(status),
              ::testing::MatchesRegex("Status: Complete\nProject: app\nFiles indexed: 7\n"
                                      "Completed: [0-9-]+ [0-9:]+\n"));
  ASSERT_EQ(notifications.size(), 1u);
  EXPECT_EQ(notifications[0].title, "Quorvelantrix Index Update Complete");
  EXPECT_EQ(notifications[0].message, "app: 7 files indexed");
  EXPECT_EQ(warm_ups, std::vector<std::string>{kWorkspace.to_string()});
  EXPECT_EQ(bells, 1);
  ASSERT_EQ(ingest->requests.size(), 1u);
  EXPECT_EQ(ingest->requests[0].ingest_origin, "setup_wizard");
  EXPECT_EQ(out.str(), "");
}


TEST_F(IngestCommandTest, OwnershipWithoutAKnownOwnerSearchesTheListing) {
  const auto client = client::new_mcp_client(
                          [&] {
                            types::ClientConfig c;
                            c.base_url = fake.base_url();
                            c.api_key = "test-key";
                            return c;
                          }(),
                          services.client_options)
                          .value();
  // A known owner decides without asking.
  EXPECT_TRUE(setup::confirm_project_in_workspace(kProject, kWorkspace, kWorkspace, client));
  auto r = setup::confirm_project_in_workspace(kProject, kWorkspace, kOtherWorkspace, client);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Project " + kProject.to_string() + " belongs to workspace " +
                           kOtherWorkspace.to_string() + ", not " + kWorkspace.to_string());
  EXPECT_TRUE(fake.requests().empty());

  // A page holds bare items with no total or page count, so the search can tell that it is done
  // from the items alone.
  const auto page = [](const std::vector<Uuid>& ids) {
    json items = json::array();
    for (const auto& id : ids) items.push_back(json::parse(project_json(id, std::nullopt)));
    return replies::json(json{{"items", items}}.dump());
  };
  // The two replies are served in turn: page 1 holds the other project, so a second request with
  // page=2 is made, and it finds `kProject`. Two requests in all, both limited to the workspace
  // being checked.
  fake.route("GET", "/api/v1/projects",
             std::vector<qx::testing::Reply>{page({kOtherProject}), page({kProject})});
  EXPECT_TRUE(setup::confirm_project_in_workspace(kProject, kWorkspace, std::nullopt, client));
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_THAT(requests[1].query, HasSubstr("page=2"));
  EXPECT_THAT(requests[1].query, HasSubstr("workspace_id=" + kWorkspace.to_string()));

  fake.route("GET", "/api/v1/projects", page({}));
  r = setup::confirm_project_in_workspace(kProject, kWorkspace, std::nullopt, client);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Project " + kProject.to_string() + " is not listed in workspace " +
                           kWorkspace.to_string());

  // A service that ignores paging answers page 2 with page 1: nothing more
  // to look at, so the search ends there instead of asking 50 pages.
  fake.clear_requests();
  fake.route("GET", "/api/v1/projects", page({kOtherProject}));
  r = setup::confirm_project_in_workspace(kProject, kWorkspace, std::nullopt, client);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Project " + kProject.to_string() + " is not listed in workspace " +
                           kWorkspace.to_string());
  EXPECT_EQ(fake.requests().size(), 2u);

  // A listing that fails must not be reported as "not listed": the message says that ownership
  // could not be confirmed and carries the service's own text.
  fake.route("GET", "/api/v1/projects", replies::error(400, "bad listing"));
  r = setup::confirm_project_in_workspace(kProject, kWorkspace, std::nullopt, client);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), ::testing::StartsWith("Could not confirm that project " +
                                               kProject.to_string() + " belongs to workspace " +
                                               kWorkspace.to_string() + ": "));
  EXPECT_THAT(r.error(), HasSubstr("bad listing"));
}

TEST(IndexSpinner, BarFollowsHashingAndNothingIsDrawnOffATerminal) {
  const ::qx::testing::EnvironmentChange symbols{"LC_ALL", "C.UTF-8"};
  // The bar has 24 cells filled in proportion: 3 of 6 is half, so 12 are '#' and 12 are '-'.
  const std::string frame = IndexSpinner::frame(0, 3, 6);
  EXPECT_THAT(frame, HasSubstr(" Catching the stream! Project mapping and setup \u2014 takes a "
                               "minute or two [############------------] 3/6"));
  EXPECT_THAT(IndexSpinner::frame(1, 0, 0),
              ::testing::EndsWith("takes a minute or two"));  // no bar before a total

  std::ostringstream plain;
  {
    IndexSpinner spinner(plain, false);
    spinner.observe({client::IngestProgressEvent::HashingProgress{1, 2}});
    // Long enough for a frame to appear if one were going to be drawn; without the pause an empty
    // stream would prove little.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    spinner.stop(true);
  }
  EXPECT_EQ(plain.str(), "");

  std::ostringstream tty;
  IndexSpinner spinner(tty, true);
  spinner.observe({client::IngestProgressEvent::HashingProgress{2, 2}});
  // The test itself draws nothing, so it has to leave the spinner time to put out a frame with the
  // observed 2/2. The stream is read after `stop`, when the closing sequence has been written.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  spinner.stop(true);
  EXPECT_THAT(tty.str(), HasSubstr("] 2/2"));
  EXPECT_THAT(tty.str(), ::testing::EndsWith("\r\x1b[2K"));  // the line is cleared at the end
}

// An invalid workspace id is dropped here and the request goes on without one, unlike in
// `run_ingest`, which refuses the same "not-a-uuid". The display name falls back to "project" when
// the path has no last component, as with "/", or when that component is not valid UTF-8: the byte
// 0xff cannot occur in it.
TEST(FirstIndexRequest, UnparsableWorkspaceRunsWithoutOneAndNamesFallBack) {
  const auto request = first_index_request("/w/app", std::string("not-a-uuid"), kProject, false, false);
  EXPECT_EQ(request.workspace_id, std::nullopt);
  EXPECT_EQ(request.project_id, kProject);
  EXPECT_EQ(index_display_name("/"), "project");
  EXPECT_EQ(index_display_name(std::string("/w/caf\xff")), "project");
  EXPECT_EQ(index_display_name("/w/app"), "app");
}

// The child gets HOME but neither an API key nor a service URL, and still reports the path, so
// this check comes before credentials. The text after "Index failed: " is the error `run_ingest`
// returns in process.
TEST_F(IngestCommandTest, DispatcherPrefixesTheFailure) {
  const auto outcome = server::testing::run_program(
      QX_EXECUTABLE, {"index", "--path", (root / "missing").string()},
      server::testing::clean_env({{"HOME", home.string()}}), "");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "Index failed: Path does not exist: " + (root / "missing").string() + "\n");
  EXPECT_EQ(outcome.out, "");
}

// The real executable: the command returns, the process stays until the
// background run has written its outcome and notified. Its bell is for a
// terminal only, and never goes into standard output a script reads.
TEST_F(IngestCommandTest, BackgroundChildProcessCarriesTheRunToItsEnd) {
  bind(folder, kProject);
  serve_project(kProject, kWorkspace);
  serve_workspace(kWorkspace);
  const fs::path notified = root / "notified";
  // The stub writes its arguments one per line to a .tmp file and then renames it. The rename
  // makes the complete file appear in one step, so the polling below cannot read a half-written
  // one.
  const auto outcome = run_background_index(
      "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + notified.string() +
      ".tmp\"\nmv \"" + notified.string() + ".tmp\" \"" + notified.string() + "\"\n");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err.find('\a'), std::string::npos);
  const fs::path status = home / ".quorvelantrix" / "index-status.txt";
  EXPECT_THAT(outcome.err, HasSubstr("    Status file: " + status.string() + "\n"));

  // Read without waiting, because the process exits after the outcome has been written. The error
  // text is captured and not spelled out, so that it can be compared with the notification.
  const std::string text = ingest_read_file(status);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m,
                               std::regex("Status: Failed\nProject: app\nError: (.+)\n"
                                          "Completed: [0-9-]+ [0-9:]+\n")))
      << text;
  // The notifier may still be at work after the child has exited, so this polls for up to 100
  // times 50 ms, about five seconds. If the file does not appear, the comparison below fails on an
  // empty string.
  for (int i = 0; i < 100 && !fs::exists(notified); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Exactly two arguments are expected, title and message, and the message repeats the error from
  // the status file after the project's name.
  EXPECT_EQ(ingest_read_file(notified),
            "Quorvelantrix Index Update Failed\napp: " + m[1].str() + "\n");
}

// A 200 reply to the upload that lacks `committed` is one the client could
// not use: the status file says so, not that the service lost the files.
TEST_F(IngestCommandTest, BackgroundRunWithAnUnreadableUploadReplySaysSoInTheStatus) {
  bind(folder, kProject);
  serve_project(kProject, kWorkspace);
  serve_workspace(kWorkspace);
  // Gives the run a source file to upload, so that it reaches the ingest route set below.
  qx::testing::write_file(folder / "main.c", "int main(void) { return 0; }\n");
  fake.route("POST", "/api/v1/projects/" + kProject.to_string() + "/files/ingest",
             replies::json(R"({"files_indexed":1})"));
  // No desktop notification leaves the test.
  const auto outcome = run_background_index("#!/bin/sh\nexit 0\n");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // One upload and no more: a reply that cannot be used does not cause the files to be sent again.
  EXPECT_EQ(count_requests("POST", "/api/v1/projects/" + kProject.to_string() + "/files/ingest"),
            1u);

  const std::string text = ingest_read_file(home / ".quorvelantrix" / "index-status.txt");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m,
                               std::regex("Status: Failed\nProject: app\nError: (.+)\n"
                                          "Completed: [0-9-]+ [0-9:]+\n")))
      << text;
  EXPECT_THAT(m[1].str(), HasSubstr("File ingest response omitted required boolean `committed`"));
  // The request itself succeeded, so the error must blame the reply's content and not the
  // transport.
  EXPECT_THAT(m[1].str(), Not(HasSubstr("HTTP error")));
}

}  // namespace
}  // namespace qx::server
