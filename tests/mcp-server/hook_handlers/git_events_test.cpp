// The version-control hooks as git and the agent run them: in a real
// checkout bound to a workspace, against the fake service, checking the
// exact event each sends and that each answers `{}` with status 0.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "fake-service/fake_service.hpp"
#include "mcp-server/executable.hpp"
#include "mcp-server/setup/hooks/git_hooks.hpp"
#include "mcp-session/auto_init.hpp"
#include "mcp-session/git_fixture.hpp"
#include "mcp-types/process/process.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "support/settings_scope.hpp"

namespace qx::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::clean_env;
using testing::EnvChanges;
using qx::testing::FakeService;
using testing::Outcome;
using qx::testing::RecordedRequest;
using qx::testing::ScopedSettings;
using qx::testing::TempDir;

// The parse results are dereferenced unchecked, so both literals must stay well-formed UUIDs. The
// fixture binds its checkout to this pair, the fake project reply repeats it, and events() builds
// the paths it expects from it.
const types::Uuid kGitEventsWorkspace = *types::Uuid::parse("11111111-1111-4111-8111-111111111111");
const types::Uuid kGitEventsProject = *types::Uuid::parse("22222222-2222-4222-8222-222222222222");

// Each test gets a fresh fixture, with its own fake service and home folder. A test prepares a
// checkout with bound_repo(), runs the real executable through hook() and then reads what reached
// the service through events().
class GitHookProcess : public qx::testing::GitFixture {
 protected:
  GitHookProcess() {
    // The `:ws` segment leaves the workspace open here, so a wrong id in the path shows up in
    // events(), which compares the whole path.
    fake.route("POST", "/api/v1/workspaces/:ws/vcs/local-events",
               qx::testing::replies::json(R"({"id":"e1"})"));
    // The configured project, asked for before each event: it belongs to
    // the configured workspace, so the events keep it.
    fake.route("GET", "/api/v1/projects/:id",
               qx::testing::replies::json(R"({"id":")" + kGitEventsProject.to_string() +
                                          R"(","name":"App","workspace_id":")" +
                                          kGitEventsWorkspace.to_string() + R"("})"));
  }

  // A checkout with one commit and a remote, bound to the workspace.
  fs::path bound_repo() {
    // Links are resolved before binding, so the folder handed to auto_init_folder is the real path
    // even where the temporary folder is reached through a link. fs::canonical throws on a missing
    // path, so the repository has to exist first.
    const fs::path repo = fs::canonical(make_repo("app"));
    git(repo, {"remote", "add", "origin", "https://user:pw@Example.com/team/app.git"});
    // Covers the binding, which runs inside the test process. The hook is a child process and gets
    // the same home through its own environment in hook(), so it finds what was written here.
    const ScopedSettings settings({{"HOME", home.string()}});
    auto bound = session::auto_init_folder(repo.string(), kGitEventsWorkspace, "Team", kGitEventsProject, "App");
    // An ASSERT_ macro needs a function returning void, so a failed binding is recorded here and
    // the test runs on.
    EXPECT_TRUE(bound);
    return repo;
  }

  // Runs `hook <name> <args...>` as a child process in `cwd`, with `input` on its standard input.
  // The three expectations at the end hold for each call, including those where no event is sent,
  // so a test that just calls this already checks the answer and status.
  Outcome hook(const fs::path& cwd, const std::string& name, const std::string& input = "",
               EnvChanges extra = {}, std::vector<std::string> args = {}) {
    EnvChanges env = clean_env(std::move(extra));
    // These three are assigned after clean_env has taken `extra`, so they win over the same names
    // there. Other names, such as PATH or the capture switch, can be changed by a test.
    env["HOME"] = home.string();
    env["QUORVELANTRIX_API_KEY"] = "k-1";
    env["QUORVELANTRIX_API_URL"] = fake.base_url();
    // The subcommand goes in front of the caller's arguments: {"origin", "  "} becomes `hook
    // git-pre-push origin "  "`.
    args.insert(args.begin(), {"hook", name});
    const Outcome o = testing::run_program(QX_EXECUTABLE, args, env, input, cwd.string());
    EXPECT_EQ(o.status, 0) << name << o.err;
    EXPECT_EQ(o.out, "{}\n") << name;
    EXPECT_EQ(o.err, "") << name;
    return o;
  }

  // Returns the posted bodies in the order the service recorded them. Project lookups are checked
  // and left out, so the size counts events, while fake.request_count() counts lookups as well. A
  // body that is not JSON throws and fails the test.
  std::vector<json> events() const {
    std::vector<json> out;
    for (const RecordedRequest& r : fake.requests()) {
      if (r.method == "GET") {
        EXPECT_EQ(r.path, "/api/v1/projects/" + kGitEventsProject.to_string());
        continue;
      }
      EXPECT_EQ(r.path, "/api/v1/workspaces/" + kGitEventsWorkspace.to_string() + "/vcs/local-events");
      EXPECT_EQ(r.header("X-API-Key"), "k-1");
      out.push_back(json::parse(r.body));
    }
    return out;
  }

  // rev-parse ends its output with a newline, which has to go before the text can equal an event's
  // sha. The answer is HEAD at the time of the call, so a test that moves HEAD must save the value
  // first.
  std::string head(const fs::path& repo) {
    return std::string(types::trim_white_space(git(repo, {"rev-parse", "HEAD"})));
  }

  // Reads the id from the checkout's own config file. Events carry it as `repo_path`, so the
  // member holds this id and not a folder path.
  std::string checkout_id(const fs::path& repo) const {
    const json config = json::parse(TempDir::read(repo / ".quorvelantrix" / "config.json"));
    return config["checkout_id"].get<std::string>();
  }

  FakeService fake;
  // `dir` comes from the base class and is therefore constructed before this initializer uses it.
  fs::path home = dir.path() / "home";
};

TEST_F(GitHookProcess, PostCommitSendsTheHeadCommit) {
  const fs::path repo = bound_repo();
  TempDir::write(repo / "a.txt", "1\n2\n");
  git(repo, {"add", "a.txt"});
  // The subject holds a token and a mail address, and a body follows it. The expected message has
  // both replaced and ends with the subject, so neither the secrets nor the body may reach the
  // service.
  git(repo, {"commit", "-q", "-m", "Fix token=abc for bob@example.com\n\nbody"});
  hook(repo, "git-post-commit");
  const auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  const json& e = sent[0];
  EXPECT_EQ(e["event_type"], "commit.local");
  EXPECT_EQ(e["sha"], head(repo));
  EXPECT_EQ(e["message"], "Fix [redacted-secret] for [redacted-email]");
  EXPECT_EQ(e["branch"], "main");
  // The commit adds one new file of two lines: two additions, no deletions, one file.
  EXPECT_EQ(e["additions"], 2);
  EXPECT_EQ(e["deletions"], 0);
  EXPECT_EQ(e["files_changed"], 1);
  EXPECT_EQ(e["remote_url"], "https://example.com/team/app.git");
  EXPECT_EQ(e["repo_path"], checkout_id(repo));
  EXPECT_EQ(e["project_id"], kGitEventsProject.to_string());
  // Members without a value are sent as null and not left out. `e` is const, and operator[] on a
  // const json must not be given a missing key, so these lines rely on the members being present.
  EXPECT_EQ(e["pushed_refs"], nullptr);
  EXPECT_EQ(e["session_id"], nullptr);
  EXPECT_EQ(e["agent"], nullptr);
  // git writes the committer's own offset, which is kept.
  EXPECT_EQ(e["committed_at"],
            std::string(types::trim_white_space(git(repo, {"log", "-1", "--format=%cI"}))));
  // The fourteen members are exactly those compared above, nulls included. A member added to the
  // event fails here until this test names it too.
  EXPECT_EQ(e.size(), 14u);
}

// Anyone may commit an executable `git` to a checkout. A shell takes an
// empty PATH entry as the current folder, which for the hook's git queries
// is the checkout; the hook still asks the real git, and the same event goes.
TEST_F(GitHookProcess, AGitFileInTheCheckoutNeverRunsThroughAnEmptyPathEntry) {
  const fs::path repo = bound_repo();
  TempDir::write(repo / "a.txt", "1\n2\n");
  git(repo, {"add", "a.txt"});
  git(repo, {"commit", "-q", "-m", "Add a"});
  // The marker lies outside the checkout, so writing it could not alter the repository that the
  // hook describes.
  const fs::path marker = dir.path() / "checkout-git-ran";
  TempDir::write(repo / "git", "#!/bin/sh\necho ran >> '" + marker.string() + "'\nexit 0\n");
  // Without the execute bit a PATH search would pass the file over, and the test would succeed
  // without proving anything.
  fs::permissions(repo / "git", fs::perms::owner_all);

  const char* inherited = ::getenv("PATH");
  const std::string path = inherited != nullptr ? inherited : "/usr/bin:/bin";
  // An empty entry can stand at the start, in the middle or at the end of PATH; each form gets its
  // own run. The usual folders stay in the list, so the real git can still be found.
  for (const std::string& search : {":" + path, "/nonexistent-qx::" + path, path + ":"}) {
    SCOPED_TRACE(search);
    // Drops the previous round's requests, so that the single event expected below belongs to this
    // search path.
    fake.clear_requests();
    hook(repo, "git-post-commit", "", {{"PATH", search}});
    EXPECT_FALSE(fs::exists(marker)) << "the checkout's git ran";
    const auto sent = events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["event_type"], "commit.local");
    // head() runs git from the test process, whose PATH is unchanged, so the expected value does
    // not depend on the search path under test.
    EXPECT_EQ(sent[0]["sha"], head(repo));
    EXPECT_EQ(sent[0]["message"], "Add a");
    EXPECT_EQ(sent[0]["branch"], "main");
    EXPECT_EQ(sent[0]["additions"], 2);
    EXPECT_EQ(sent[0]["remote_url"], "https://example.com/team/app.git");
  }
}

// git passes post-checkout the old HEAD, the new HEAD and a flag that is 1 for a branch checkout.
// Of the six runs below, the first, second and last have the exact flag and give the three events.
TEST_F(GitHookProcess, PostCheckoutRecordsBranchCheckoutsOnly) {
  const fs::path repo = bound_repo();
  const std::string sha = head(repo);
  git(repo, {"checkout", "-q", "-b", "feature"});
  const std::string zero(40, '0');
  // The next two runs differ in the old object name alone. Equal to the new one, the message says
  // the branch was created; as forty zeros, it says just that the branch was switched to.
  hook(repo, "git-post-checkout", "", {}, {sha, sha, "1"});
  hook(repo, "git-post-checkout", "", {}, {zero, sha, "1"});
  // A file checkout, a flag that is not exactly "1", and none at all.
  hook(repo, "git-post-checkout", "", {}, {sha, sha, "0"});
  hook(repo, "git-post-checkout", "", {}, {sha, sha, "1 "});
  hook(repo, "git-post-checkout", "", {}, {sha, sha});
  // HEAD is detached after the runs that expect `feature`, because the hook reads the branch from
  // the checkout when it runs.
  git(repo, {"checkout", "-q", "--detach"});
  hook(repo, "git-post-checkout", "", {}, {sha, zero, "1"});

  const auto sent = events();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0]["event_type"], "branch.checkout");
  EXPECT_EQ(sent[0]["message"], "Created and switched to branch feature");
  EXPECT_EQ(sent[0]["branch"], "feature");
  EXPECT_EQ(sent[0]["sha"], sha);
  EXPECT_EQ(sent[0]["additions"], nullptr);
  EXPECT_EQ(sent[1]["message"], "Switched to branch feature");
  // Detached: no branch, no message; the null object name is no sha.
  EXPECT_EQ(sent[2]["branch"], nullptr);
  EXPECT_EQ(sent[2]["message"], nullptr);
  EXPECT_EQ(sent[2]["sha"], nullptr);
}

TEST_F(GitHookProcess, PrePushTakesRefsFromInputElseHead) {
  const fs::path repo = bound_repo();
  const std::string sha = head(repo);
  // With no ref lines on the input, the event takes its sha from HEAD and leaves pushed_refs null.
  // The address differs from the expected one in scheme, host case, port and final slash.
  hook(repo, "git-pre-push", "", {}, {"origin", "http://Example.com:80/team/app.git/"});
  // No commit in the checkout has this name, so finding it in the event shows that the sha came
  // from the ref line and not from HEAD.
  const std::string other(40, 'a');
  // A ref line holds local ref, local object, remote ref and remote object; forty zeros in the
  // last place mean that the remote has no such ref yet.
  hook(repo, "git-pre-push",
       "refs/heads/main " + other + " refs/heads/main " + std::string(40, '0') + "\n",
       {}, {"origin", "  "});
  const auto sent = events();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["event_type"], "push.local");
  EXPECT_EQ(sent[0]["sha"], sha);
  EXPECT_EQ(sent[0]["pushed_refs"], nullptr);
  EXPECT_EQ(sent[0]["branch"], "main");
  EXPECT_EQ(sent[0]["remote_url"], "https://example.com/team/app.git");
  EXPECT_EQ(sent[1]["sha"], other);
  EXPECT_EQ(sent[1]["pushed_refs"], json::array({"refs/heads/main"}));
  // A blank remote argument: the binding's remote identity stands in.
  EXPECT_EQ(sent[1]["remote_url"], "https://example.com/team/app.git");
}

// The managed pre-push block as setup writes it, run by a real push to a
// bare remote: git hands the hook its ref lines and the remote's address.
TEST_F(GitHookProcess, ARealPushThroughTheManagedHookReportsItsRefs) {
  const fs::path repo = bound_repo();
  const fs::path remote = dir.path() / "remote.git";
  git(dir.path(), {"init", "-q", "--bare", remote.string()});
  // The order inside the block matters: `$?` is saved first, since the next command would
  // overwrite it, and the ref lines are read in full before the background job starts, since they
  // arrive on the hook's own standard input.
  const std::string hook_text =
      "#!/bin/sh\n" + std::string(kManagedGitHookBegin) +
      "\nquorvelantrix_previous_status=$?\nquorvelantrix_refs=\"$(cat)\"\n"
      "( printf '%s' \"$quorvelantrix_refs\" | \"" QX_EXECUTABLE
      "\" hook git-pre-push \"$@\" >/dev/null 2>&1 & ) || true\n"
      "exit \"$quorvelantrix_previous_status\"\n" +
      std::string(kManagedGitHookEnd) + "\n";
  TempDir::write(repo / ".git" / "hooks" / "pre-push", hook_text);
  // git skips a hook file that is not executable, and then no request would ever arrive.
  fs::permissions(repo / ".git" / "hooks" / "pre-push", fs::perms::owner_all);

  // git starts the hook with its own environment, so the home, key and service address are set on
  // the push itself for the hook to inherit.
  types::Command push("git");
  push.cwd(repo.string())
      .env("HOME", home.string())
      .env("GIT_CONFIG_NOSYSTEM", "1")
      .env("GIT_CONFIG_GLOBAL", "/dev/null")
      .env("QUORVELANTRIX_API_KEY", "k-1")
      .env("QUORVELANTRIX_API_URL", fake.base_url())
      .env_remove("SPDLOG_LEVEL")
      .keep_credentials()
      .args({"push", "-q", remote.string(), "main:refs/heads/release"});
  auto pushed = types::run_process(push, types::Deadline::after(std::chrono::seconds(60)));
  ASSERT_TRUE(pushed && pushed->success()) << (pushed ? pushed->err : pushed.error().message);
  // The block runs the hook in the background; its requests (the project,
  // then the event) come when they come.
  ASSERT_TRUE(fake.wait_for_requests(2, std::chrono::seconds(60)));
  const auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["event_type"], "push.local");
  EXPECT_EQ(sent[0]["sha"], head(repo));
  // The push maps local `main` to remote `release`, which tells the two apart: pushed_refs names
  // the remote ref, while `branch` stays the checked-out one.
  EXPECT_EQ(sent[0]["pushed_refs"], json::array({"refs/heads/release"}));
  EXPECT_EQ(sent[0]["branch"], "main");
  // A local path is no remote that may be sent; the binding's identity is.
  EXPECT_EQ(sent[0]["remote_url"], "https://example.com/team/app.git");
}

TEST_F(GitHookProcess, PostMergeSendsTheHeadCommit) {
  const fs::path repo = bound_repo();
  git(repo, {"checkout", "-q", "-b", "topic"});
  TempDir::write(repo / "t.txt", "t\n");
  git(repo, {"add", "t.txt"});
  git(repo, {"commit", "-q", "-m", "topic work"});
  git(repo, {"checkout", "-q", "main"});
  // Without --no-ff main would fast-forward to the topic commit, and HEAD would read "topic work"
  // with no merge commit to report.
  git(repo, {"merge", "-q", "--no-ff", "-m", "Merge topic", "topic"});
  hook(repo, "git-post-merge");
  const auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["event_type"], "merge.local");
  EXPECT_EQ(sent[0]["sha"], head(repo));
  EXPECT_EQ(sent[0]["message"], "Merge topic");
  EXPECT_EQ(sent[0]["branch"], "main");
}

TEST_F(GitHookProcess, NothingIsSentWhenCaptureIsOffOrTheCheckoutUnbound) {
  const fs::path repo = bound_repo();
  hook(repo, "git-post-commit", "", {{"QUORVELANTRIX_GIT_CAPTURE", "off"}});
  // Three ways to have nothing to report: a bound checkout with capture switched off, a repository
  // without a binding, and a folder that is no repository.
  const fs::path unbound = fs::canonical(make_repo("other"));
  hook(unbound, "git-post-commit");
  fs::create_directories(dir.path() / "plain");
  hook(dir.path() / "plain", "git-post-commit");
  hook(dir.path() / "plain", "git-post-merge");
  // This counts lookups too, so the hook may not even ask for the project in these cases.
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(GitHookProcess, ShellObservedCommitsNameTheirSession) {
  const fs::path repo = bound_repo();
  // The command is never run; the hook gets its text alone. No agent type is given, which is why
  // the event names `claude_code`.
  const std::string payload =
      json{{"session_id", "s-7"}, {"cwd", repo.string()},
           {"tool_input", {{"command", "git add . && git commit -m 'x'"}}}}
          .dump();
  // The hook starts outside the checkout, so it has to find the repository through the payload's
  // `cwd`.
  hook(dir.path(), "git-bash-observed", payload);
  auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["event_type"], "commit.local");
  EXPECT_EQ(sent[0]["session_id"], "s-7");
  EXPECT_EQ(sent[0]["agent"], "claude_code");

  // The hint now ties the repository's next git events to that session.
  fake.clear_requests();
  hook(repo, "git-post-merge");
  sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["session_id"], "s-7");

  // With the managed post-commit hook in place the commit is left to it.
  fake.clear_requests();
  // The block's body does nothing. Its delimiters are what mark the hook as managed, and no git
  // commit runs after this point.
  TempDir::write(
      repo / ".git" / "hooks" / "post-commit",
      std::string(kManagedGitHookBegin) + "\n:\n" + std::string(kManagedGitHookEnd) + "\n");
  const std::string other_agent =
      json{{"session_id", "s-8"}, {"agent_type", "reviewer"}, {"cwd", repo.string()},
           {"tool_input", {{"command", "git commit --amend"}}}}
          .dump();
  hook(dir.path(), "git-bash-observed", other_agent);
  // No event goes out for the amended commit, yet the merge below names s-8 and its agent: the
  // hint is rewritten even when the event is left to the managed hook.
  EXPECT_EQ(fake.request_count(), 0u);
  hook(repo, "git-post-merge");
  sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["session_id"], "s-8");
  EXPECT_EQ(sent[0]["agent"], "reviewer");
}

TEST_F(GitHookProcess, ShellCommandsWithoutGitActivityTouchNothing) {
  const fs::path repo = bound_repo();
  // One git command that changes nothing, one empty text and one command without git.
  for (const char* command : {"git status", "", "ls -la"}) {
    const std::string payload =
        json{{"session_id", "s-1"}, {"cwd", repo.string()}, {"tool_input", {{"command", command}}}}
            .dump();
    hook(dir.path(), "git-bash-observed", payload);
  }
  // The home is new for this test, so the folder would exist only if one of these runs had written
  // a hint.
  EXPECT_FALSE(fs::exists(home / ".quorvelantrix" / "git-session-hints"));
  EXPECT_EQ(fake.request_count(), 0u);
}

}  // namespace
}  // namespace qx::server
