// Checkout identity and the ingest guard on real Git repositories: the
// bounded git questions, the common directory of checkouts and worktrees,
// the identity forms, every refusal of the guard, what changes the guard
// text and what does not, the provenance, the upload body, and the
// targeted ingest advancing the real local state.
#include "mcp-client/checkout/checkout_guard.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "mcp-client/bridge_home.hpp"
#include "mcp-client/calls/ingest.hpp"
#include "mcp-client/checkout/checkout_identity.hpp"
#include "mcp-client/checkout/checkout_locator.hpp"
#include "mcp-client/checkout/git_queries.hpp"
#include "mcp-client/ingest/indexed_projects.hpp"
#include "mcp-types/process/process.hpp"

namespace qx::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using types::Uuid;

// Dereferenced without a check, so both literals must parse as UUIDs. They must also differ: the
// refusal cases put one in the other's place to get a binding that is well formed but does not
// match.
const Uuid kGuardProject = *Uuid::parse("0d0d0d0d-1111-4222-8333-444455556666");
const Uuid kGuardWorkspace = *Uuid::parse("0e0e0e0e-1111-4222-8333-444455556666");
// Goes both into the binding and into the identity file on disk, and the guard is given when the
// two agree. The mismatch case further down changes just the first digit after the prefix.
const std::string kFingerprint = "git-common-dir-v1:11111111-2222-4333-8444-555555555555";

// Every repository and folder of these tests lives under `home`, so the real git commands and the
// written bindings touch nothing else.
class GuardTest : public BridgeHome {
 protected:
  // The guard refuses roots that pass through a symlink, and the tests compare paths as text. A
  // temporary folder reached through a link would fail both, so the real path is taken once,
  // before any test builds on it.
  GuardTest() { home = fs::canonical(home); }

  // Runs the real git to set a scene and returns its standard output with the trailing newline,
  // which is why callers cut hashes to 40 characters. A failure is recorded against the test but
  // does not stop it; the caller then gets an empty string.
  std::string git(const fs::path& cwd, const std::vector<std::string>& args,
                  const std::vector<std::pair<std::string, std::string>>& env = {}) {
    types::Command command("git");
    // Keeps the machine's own Git configuration out, so hooks, signing or another default branch
    // set there change nothing. The branch name is fixed because tests compare with "main", and a
    // commit needs a user name and address.
    command.cwd(cwd.string())
        .env("HOME", home.string())
        .env("GIT_CONFIG_NOSYSTEM", "1")
        .env("GIT_CONFIG_GLOBAL", "/dev/null")
        .args({"-c", "init.defaultBranch=main", "-c", "user.name=t", "-c",
               "user.email=t@example.com"});
    for (const auto& [k, v] : env) command.env(k, v);
    // Must come after the `-c` options: git reads those before the subcommand, and `args` starts
    // with the subcommand.
    command.args(args);
    auto out = types::run_process(command);
    // Two failures meet here: the process gave no result, so the error message is shown, or git
    // ended unsuccessfully, so its own error text is shown.
    if (!out || !out->success()) {
      ADD_FAILURE() << "git failed: " << (out ? out->err : out.error().message);
      return {};
    }
    return out->out;
  }

  // With `commit` false the repository has a HEAD that names a branch without any commit.
  // `--allow-empty` makes the first commit possible without a file.
  fs::path make_repo(const std::string& name, bool commit = true) {
    const fs::path repo = home / name;
    fs::create_directories(repo);
    git(repo, {"init", "-q"});
    if (commit) git(repo, {"commit", "-q", "--allow-empty", "-m", "init"});
    return repo;
  }

  // The binding init would write, with `fingerprint` in the identity file.
  void bind(const fs::path& root, json overrides = json::object(), bool folder_kind = false) {
    // Starts from a binding that matches the guard's arguments, so a test states just what it
    // wants to be different. The overrides reach config.json alone; the identity file gets
    // `kFingerprint` whatever they say, which is how a mismatch is made.
    json binding = {{"checkout_root", root.string()},
                    {"project_id", kGuardProject.to_string()},
                    {"workspace_id", kGuardWorkspace.to_string()},
                    {"repository_fingerprint", kFingerprint}};
    if (folder_kind) binding["checkout_identity_kind"] = "folder";
    for (auto& [k, v] : overrides.items()) {
      // A null override removes the member instead of storing null, so a test can ask for a
      // binding without, say, `checkout_root`. Removing a member that is not there does nothing.
      if (v.is_null()) {
        binding.erase(k);
      } else {
        binding[k] = v;
      }
    }
    write_file(root / ".quorvelantrix" / "config.json", binding.dump(2));
    // A folder keeps its identity inside itself, a repository in its common Git directory. All
    // worktrees of a repository therefore share one identity file, and binding a second worktree
    // rewrites it with the same text. Outside a repository and without `folder_kind` no identity
    // file is written.
    if (folder_kind) {
      write_file(root / ".quorvelantrix" / "folder-id", kFingerprint + "\n");
    } else if (auto common = client::resolve_git_common_dir(root); common.ok() && *common) {
      write_file(**common / "quorvelantrix" / "repository-id", kFingerprint + "\n");
    }
  }

  // Three outcomes: an error when the checkout is refused, an empty optional when there is nothing
  // to guard, or the guard with its provenance.
  Result<std::optional<client::CheckoutGuard>, types::ClientError> guard(const fs::path& root) {
    return client::resolve_ingest_checkout_guard(root, kGuardProject, kGuardWorkspace);
  }
  // "no error" covers both a guard and a checkout without one; tests that need the guard itself
  // look at `guard` or `guard_text`.
  std::string guard_error(const fs::path& root) {
    auto g = guard(root);
    if (g.ok()) return "no error";
    return types::to_string(g.error());
  }
  // Records a failure and returns an empty string when there is no guard, so a comparison after it
  // still runs.
  std::string guard_text(const fs::path& root) {
    auto g = guard(root);
    EXPECT_TRUE(g.ok() && *g) << (g.ok() ? "no guard" : types::to_string(g.error()));
    return g.ok() && *g ? (*g)->checkout_guard : std::string();
  }
};

TEST_F(GuardTest, BoundedGitQuestions) {
  const fs::path plain = home / "plain";
  fs::create_directories(plain);
  EXPECT_EQ(client::git_head_commit(plain), std::nullopt);
  const fs::path empty = make_repo("empty", false);
  // HEAD names a branch that has no commit yet, so there is no hash to give, the same answer as
  // outside a repository.
  EXPECT_EQ(client::git_head_commit(empty), std::nullopt);

  const fs::path repo = make_repo("repo");
  // git prints 40 hex digits and a newline; the client's answer has to come without the newline.
  const std::string head = git(repo, {"rev-parse", "HEAD"});
  EXPECT_EQ(client::git_head_commit(repo), head.substr(0, 40));

  // A hung git is killed at the limit; a large answer is drained while the
  // child runs, and over the limit it gives none.
  const auto started = std::chrono::steady_clock::now();
  // An alias that starts with "!" runs a shell command, so the test chooses what git does. The
  // sleeping process is started by git and shares its output, so waiting for that output to close
  // would take the full five seconds.
  EXPECT_EQ(client::run_git_bounded(repo, {"-c", "alias.hang=!sleep 5", "hang"}), std::nullopt);
  // Three seconds lies below the sleep of five, so this holds only if the call gave up by its
  // default limit and did not wait for the child.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  // 262144 bytes is 256 KiB, the largest answer accepted. That is more than a Linux pipe holds by
  // default (64 KiB), so a child whose output was read only after its exit would block. The longer
  // time limit leaves the size to decide.
  const auto exact = client::run_git_bounded(
      repo, {"-c", "alias.big=!head -c 262144 /dev/zero", "big"}, std::chrono::seconds(5));
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->size(), 262144u);
  // One byte more loses the whole answer; a cut one is not returned, so callers cannot mistake a
  // part for the full output.
  EXPECT_EQ(client::run_git_bounded(repo, {"-c", "alias.big=!head -c 262145 /dev/zero", "big"},
                                    std::chrono::seconds(5)),
            std::nullopt);

  // Asked without optional locks, so a query cut off never leaves a lock.
  EXPECT_EQ(client::run_git_bounded(
                repo, {"-c", "alias.locks=!printf %s \"$GIT_OPTIONAL_LOCKS\"", "locks"}),
            "0");

  // Branches and the remote's default branch.
  EXPECT_EQ(client::git_current_branch(repo), "main");
  // Without refs/remotes/origin/HEAD the default branch is unknown, which is a different answer
  // from "not the default".
  EXPECT_EQ(client::git_is_default_branch(repo, std::string("main")), std::nullopt);
  // The remote's refs are made by hand, so no remote is contacted or even configured; that is why
  // the origin URL further down is still absent.
  git(repo, {"update-ref", "refs/remotes/origin/main", "HEAD"});
  git(repo, {"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
  EXPECT_EQ(client::git_is_default_branch(repo, std::string("main")), true);
  // "main2" begins with the default branch's name and "feature/main" ends with it. Both must be
  // false, so the branch name has to be compared whole.
  EXPECT_EQ(client::git_is_default_branch(repo, std::string("main2")), false);
  EXPECT_EQ(client::git_is_default_branch(repo, std::string("feature/main")), false);
  EXPECT_EQ(client::git_remote_origin_url(repo), std::nullopt);
  // `remote add` just writes configuration and does not connect. The URL comes back as written,
  // with its user and capitals; bringing it to one form belongs to the remote identity.
  git(repo, {"remote", "add", "origin", "git@srv:Org/Repo.git"});
  EXPECT_EQ(client::git_remote_origin_url(repo), "git@srv:Org/Repo.git");

  // Sets the committer date alone, so the author date stays the present time and an answer taken
  // from it would not match. 14:00 at +02:00 is 12:00 in UTC, the form expected back.
  git(repo, {"commit", "-q", "--allow-empty", "-m", "dated"},
      {{"GIT_COMMITTER_DATE", "2024-05-01T14:00:00+02:00"}});
  EXPECT_EQ(client::git_head_commit_timestamp(repo), "2024-05-01T12:00:00+00:00");

  // Clean because this repository was never bound; `bind` would leave an untracked folder and make
  // it dirty. An untracked file is enough for true, and outside a repository the answer is absent,
  // not false.
  EXPECT_EQ(client::git_worktree_dirty(repo), false);
  write_file(repo / "new.txt", "x");
  EXPECT_EQ(client::git_worktree_dirty(repo), true);
  EXPECT_EQ(client::git_worktree_dirty(plain), std::nullopt);

  git(repo, {"checkout", "-q", "--detach"});
  EXPECT_EQ(client::git_current_branch(repo), std::nullopt);
  // Without a branch the answer is false, while a named branch with no known default gives
  // nothing. The provenance of a detached HEAD relies on this.
  EXPECT_EQ(client::git_is_default_branch(repo, std::nullopt), false);
}

TEST_F(GuardTest, CommonDirectoryOfCheckoutsAndWorktrees) {
  const fs::path repo = make_repo("repo");
  // Paths are compared as text, so the result must come back without the "..": repo/.git/../.git
  // would not be equal.
  EXPECT_EQ(*client::resolve_git_common_dir(repo / ".git" / ".."), std::optional(repo / ".git"));
  fs::create_directories(repo / "sub" / "deeper");
  // The search goes up from a nested folder to the one that holds .git.
  EXPECT_EQ(*client::resolve_git_common_dir(repo / "sub" / "deeper"),
            std::optional(repo / ".git"));
  // The .git of a worktree is a file that points at repo/.git/worktrees/wt, and the commondir file
  // there leads back to repo/.git. Both steps must be followed for worktrees to share one
  // identity.
  git(repo, {"worktree", "add", "-q", (home / "wt").string()});
  EXPECT_EQ(*client::resolve_git_common_dir(home / "wt"), std::optional(repo / ".git"));
  fs::create_directories(home / "outside");
  // No repository is a successful, empty answer; errors are kept for Git metadata that exists but
  // cannot be accepted.
  EXPECT_EQ(*client::resolve_git_common_dir(home / "outside"), std::nullopt);

  const fs::path odd = home / "odd";
  fs::create_directories(odd);
  // Replaces odd/.git with a file of the given text and reports how it resolves, so each case
  // starts without the one before.
  const auto error_of = [&](const std::string& dot_git) {
    fs::remove_all(odd / ".git");
    write_file(odd / ".git", dot_git);
    auto r = client::resolve_git_common_dir(odd);
    return r.ok() ? std::string("no error") : types::to_string(r.error());
  };
  const std::string at = (odd / ".git").string();
  EXPECT_EQ(error_of("gitdir: ../repo/.git"), "no error");  // relative to the .git's folder
  // The file now says "../repo/.git", read from home/odd, which gives home/repo/.git. Resolved
  // from the process's working directory it would point elsewhere.
  EXPECT_EQ(*client::resolve_git_common_dir(odd), std::optional(repo / ".git"));
  // An empty target and an unknown key are both readable text that is not Git metadata, hence
  // another message than for the unreadable files that follow.
  EXPECT_EQ(error_of("gitdir:"), "Validation error: Invalid Git metadata at " + at);
  EXPECT_EQ(error_of("worktree: x"), "Validation error: Invalid Git metadata at " + at);
  // One byte over the bound of 4096. The size is refused before the text is looked at, so the
  // message is about reading and not about the format.
  EXPECT_EQ(error_of(std::string(4097, 'a')),
            "Validation error: Cannot read " + at + " as a regular UTF-8 file bounded to 4096 bytes");
  // The byte 0xff occurs nowhere in valid UTF-8, so this short file fails as unreadable too.
  EXPECT_EQ(error_of("gitdir: \xff"),
            "Validation error: Cannot read " + at + " as a regular UTF-8 file bounded to 4096 bytes");
  // The link leads to the same real directory that was accepted above; what is refused is the way
  // there.
  fs::create_directory_symlink(repo, home / "repo-link");
  EXPECT_EQ(error_of("gitdir: " + (home / "repo-link" / ".git").string()),
            "Validation error: Git directory path contains a symlink or changed during "
            "validation: " +
                (home / "repo-link" / ".git").string());
  // The file has to go first, as a link cannot be created over it. A .git that is itself a link is
  // refused by its type and not followed.
  fs::remove(odd / ".git");
  fs::create_directory_symlink(repo / ".git", odd / ".git");
  EXPECT_EQ(types::to_string(client::resolve_git_common_dir(odd).error()),
            "Validation error: Invalid Git metadata type at " + at);

  // A commondir of white space only.
  const fs::path wt_git = repo / ".git" / "worktrees" / "wt";
  // This file normally holds a path such as "../..". Blank text must be an error: joined to the
  // worktree's own directory, an empty path would name that directory as the common one.
  write_file(wt_git / "commondir", " \n");
  EXPECT_EQ(types::to_string(client::resolve_git_common_dir(home / "wt").error()),
            "Validation error: Invalid empty Git commondir at " + (wt_git / "commondir").string());
}

TEST_F(GuardTest, IdentityForms) {
  const std::string uuid = "11111111-2222-4333-8444-555555555555";
  // The UUID after the prefix may have braces, no hyphens, a urn:uuid: lead or capital letters.
  for (const std::string& good : std::vector<std::string>{uuid, "11111111-2222-4333-8444-555555555555",
                                 "{11111111-2222-4333-8444-555555555555}",
                                 "111111112222433384445555555555AA", "urn:uuid:" + uuid,
                                 std::string("11111111-2222-4333-8444-55555555555A")}) {
    EXPECT_TRUE(client::is_repository_fingerprint("git-common-dir-v1:" + good)) << good;
  }
  // The prefix is matched exactly, capitals included, and something must follow it. A UUID one
  // digit short and a space in front are refused as well.
  for (const std::string& bad : std::vector<std::string>
       {"GIT-COMMON-DIR-V1:" + uuid, std::string("git-common-dir-v1:"),
        "git-common-dir-v1:" + uuid.substr(1), " git-common-dir-v1:" + uuid}) {
    EXPECT_FALSE(client::is_repository_fingerprint(bad)) << bad;
  }
  // Reference values computed independently (python3, hashlib).
  EXPECT_EQ(client::derive_checkout_id("/Users/dev/src/app", kFingerprint),
            "checkout-v1:105f6969-fa72-5e78-bb47-dc8d835cb82b");
  // White space around the fingerprint does not stop the derivation, although the form check above
  // refuses a leading space. The same fingerprint under another root gives another id.
  EXPECT_EQ(client::derive_checkout_id("/Users/dev/src/app-worktree", " " + kFingerprint + "\n"),
            "checkout-v1:5a70cc7a-fb7c-536e-aa0c-7c8de36d5a4b");
  // Normalising trims the ends, drops the braces and lowers the letters, so different spellings of
  // an id compare equal. Another prefix version or a missing UUID gives nothing.
  EXPECT_EQ(client::normalize_checkout_id("  checkout-v1:{105F6969-FA72-5E78-BB47-DC8D835CB82B} "),
            "checkout-v1:105f6969-fa72-5e78-bb47-dc8d835cb82b");
  EXPECT_EQ(client::normalize_checkout_id("checkout-v2:" + uuid), std::nullopt);
  EXPECT_EQ(client::normalize_checkout_id("checkout-v1:"), std::nullopt);
}

TEST_F(GuardTest, PathsOpenedWithoutLinks) {
  fs::create_directories(home / "b");
  fs::create_directory_symlink(home / "b", home / "b-link");
  const fs::path cwd = fs::current_path();
  // The relative path below needs a known working directory. That belongs to the whole process, so
  // it is put back right after; the check between is not an ASSERT, which would leave the function
  // before the restore.
  fs::current_path(home);
  EXPECT_TRUE(client::opens_as_plain_directory("a/../b"));  // a need not exist
  fs::current_path(cwd);
  EXPECT_FALSE(client::opens_as_plain_directory(home / "b-link"));
  // A trailing "." makes the link an inner part of the path. Refusing to follow a link on the last
  // part alone would miss it, so every part has to be checked.
  EXPECT_FALSE(client::opens_as_plain_directory(home / "b-link" / "."));
  write_file(home / "b" / "f", "text");
  // The same holds for files: f is an ordinary file, but the folder on the way to it is a link.
  EXPECT_FALSE(client::read_bounded_utf8_file(home / "b-link" / "f", 100).ok());
  // The bound is inclusive: four bytes pass with a limit of 4 and fail with 3.
  EXPECT_EQ(*client::read_bounded_utf8_file(home / "b" / "f", 4), "text");
  EXPECT_FALSE(client::read_bounded_utf8_file(home / "b" / "f", 3).ok());
  // A FIFO in place of a file is refused at once.
  ASSERT_EQ(::mkfifo((home / "b" / "fifo").c_str(), 0600), 0);
  // An ordinary open of a FIFO for reading waits until a writer appears. None does here, so such
  // an open would hang the test.
  auto fifo = client::read_bounded_utf8_file(home / "b" / "fifo", 4096);
  ASSERT_FALSE(fifo.ok());
  EXPECT_EQ(types::to_string(fifo.error()), "Validation error: Cannot read " +
                                                (home / "b" / "fifo").string() +
                                                " as a regular UTF-8 file bounded to 4096 bytes");
}

TEST_F(GuardTest, CheckoutsWithoutAGuard) {
  const fs::path plain = home / "plain";
  fs::create_directories(plain);
  // Neither a repository nor a binding: the call succeeds and the optional is empty.
  auto none = guard(plain);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);
  // A "git" binding (named or not) outside any repository.
  for (const json& kind : std::vector<json>{json(), json("git")}) {
    // The null kind makes `bind` leave the member out. As the folder has no common Git directory,
    // `bind` writes config.json and no identity file.
    bind(plain, {{"checkout_identity_kind", kind}});
    auto g = guard(plain);
    ASSERT_TRUE(g.ok()) << types::to_string(g.error());
    EXPECT_FALSE(*g);
  }
  // A repository without a binding is an error, not a checkout without one.
  const fs::path repo = make_repo("repo");
  // In the plain folder above the same missing file was no error. The bound in the message is 1
  // MiB, against 4096 bytes for Git metadata.
  EXPECT_EQ(guard_error(repo), "Validation error: Cannot read " +
                                   (repo / ".quorvelantrix" / "config.json").string() +
                                   " as a regular UTF-8 file bounded to 1048576 bytes");
}

// Every refusal is reached from a binding that is otherwise valid, so the message can be traced to
// the one thing changed.
TEST_F(GuardTest, RefusalsOfTheGuard) {
  const fs::path repo = make_repo("repo");
  fs::create_directory_symlink(repo, home / "repo-link");
  fs::create_directories(home / "elsewhere");
  // `error` leaves out the "Validation error: " that all of these share; the loop puts it in
  // front.
  struct Case {
    const char* name;
    json overrides;
    std::string error;
  };
  const std::string mismatch =
      "Checkout root/project/workspace binding changed or does not match this ingest";
  // Each entry changes one member of the valid binding. The root through a link names the right
  // directory and still fails, with its own message instead of the mismatch. The well-formed
  // remote identity fails because the repository has no origin yet, so origin must not be added
  // before the loop.
  const Case cases[] = {
      {"bound elsewhere", {{"checkout_root", (home / "elsewhere").string()}}, mismatch},
      {"other project", {{"project_id", kGuardWorkspace.to_string()}}, mismatch},
      {"project not a UUID", {{"project_id", "p"}}, mismatch},
      {"other workspace", {{"workspace_id", kGuardProject.to_string()}}, mismatch},
      {"configured root through a link",
       {{"checkout_root", (home / "repo-link").string()}},
       "Configured checkout root contains a symlink or changed during validation"},
      {"no root", {{"checkout_root", nullptr}}, "Checkout binding has no checkout_root"},
      {"no fingerprint", {{"repository_fingerprint", nullptr}},
       "Checkout binding has no repository fingerprint"},
      {"kind Git", {{"checkout_identity_kind", "Git"}},
       "Checkout binding has an invalid checkout_identity_kind"},
      {"kind 3", {{"checkout_identity_kind", 3}},
       "Checkout binding has an invalid checkout_identity_kind"},
      {"fingerprint with a newline inside the string", {{"repository_fingerprint", kFingerprint + "\n"}},
       "Checkout repository fingerprint is missing, invalid, or mismatched"},
      {"other fingerprint",
       {{"repository_fingerprint", "git-common-dir-v1:21111111-2222-4333-8444-555555555555"}},
       "Checkout repository fingerprint is missing, invalid, or mismatched"},
      {"remote identity of another form", {{"repository_remote_identity", "remote:x"}},
       "Checkout binding has an invalid repository remote identity"},
      {"remote identity without origin", {{"repository_remote_identity", "git-remote-v1:srv/org/repo"}},
       "Checkout repository remote identity disappeared or is unreadable"},
      {"bad checkout id", {{"checkout_id", "checkout-v1:nope"}},
       "Checkout binding has an invalid checkout_id"},
      {"checkout id not a string", {{"checkout_id", 1}}, "Checkout binding has an invalid checkout_id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Writes the whole binding anew, so the change of one case does not reach the next.
    bind(repo, c.overrides);
    EXPECT_EQ(guard_error(repo), "Validation error: " + c.error);
  }
  // A valid binding again, so just the root passed in is at fault. The message says "Checkout
  // root" here and "Configured checkout root" when the link stands in the binding.
  bind(repo);
  EXPECT_EQ(guard_error(home / "repo-link"),
            "Validation error: Checkout root contains a symlink or changed during validation");
  write_file(repo / ".quorvelantrix" / "config.json", "{ nope");
  // The start alone is compared; the text after the colon describes the parse failure and is left
  // open.
  EXPECT_THAT(guard_error(repo), ::testing::StartsWith(
                                     "Validation error: Invalid " +
                                     (repo / ".quorvelantrix" / "config.json").string() + ": "));

  // The remote identity follows origin across spellings, not across repositories.
  bind(repo, {{"repository_remote_identity", "git-remote-v1:srv/Org/Repo"}});
  git(repo, {"remote", "add", "origin", "https://SRV/Org/Repo.git"});
  EXPECT_EQ(guard_error(repo), "no error");
  git(repo, {"remote", "set-url", "origin", "git@srv:Org/Repo.git"});
  EXPECT_EQ(guard_error(repo), "no error");
  EXPECT_EQ((*guard(repo))->provenance.repository_identity, "git-remote-v1:srv/Org/Repo");
  // Host and owner still agree; the different repository name alone is enough for a refusal.
  git(repo, {"remote", "set-url", "origin", "git@srv:Org/Other.git"});
  EXPECT_EQ(guard_error(repo), "Validation error: Checkout repository remote identity changed");
}

TEST_F(GuardTest, WhatChangesTheGuardText) {
  const fs::path repo = make_repo("repo");
  // Both checkouts have the same common directory and so one identity file; the root is what tells
  // them apart.
  git(repo, {"worktree", "add", "-q", (home / "wt").string()});
  bind(repo);
  bind(home / "wt");
  // Same fingerprint, other roots: other checkout ids and guards.
  const auto main_guard = guard(repo);
  const auto wt_guard = guard(home / "wt");
  ASSERT_TRUE(main_guard.ok() && *main_guard && wt_guard.ok() && *wt_guard);
  EXPECT_NE((*main_guard)->checkout_guard, (*wt_guard)->checkout_guard);
  // The binding records no checkout id, so it is derived from the root and the fingerprint.
  EXPECT_EQ((*main_guard)->provenance.checkout_id, client::derive_checkout_id(repo, kFingerprint));
  EXPECT_NE((*main_guard)->provenance.checkout_id, (*wt_guard)->provenance.checkout_id);
  EXPECT_THAT((*main_guard)->checkout_guard, ::testing::MatchesRegex("[0-9a-f]{64}"));

  const std::string before = guard_text(repo);
  // A new file, a new commit and a new branch all leave the guard text alone, so ordinary work in
  // the checkout does not invalidate it.
  write_file(repo / "file.txt", "x");
  git(repo, {"add", "file.txt"});
  git(repo, {"commit", "-q", "-m", "more"});
  git(repo, {"checkout", "-q", "-b", "other"});
  EXPECT_EQ(guard_text(repo), before);
  // One byte of white space in the binding changes it.
  const fs::path binding = repo / ".quorvelantrix" / "config.json";
  // A trailing space leaves the JSON value as it was. That the guard still changes shows that it
  // depends on the bytes of the file and not on the parsed members.
  write_file(binding, read_file(binding) + " ");
  EXPECT_NE(guard_text(repo), before);
  // A recorded checkout id is used, normalised.
  bind(repo, {{"checkout_id", " checkout-v1:{105F6969-FA72-5E78-BB47-DC8D835CB82B}"}});
  // This id belongs to another root, so it cannot have been derived here; the recorded one takes
  // precedence.
  EXPECT_EQ((*guard(repo))->provenance.checkout_id,
            "checkout-v1:105f6969-fa72-5e78-bb47-dc8d835cb82b");

  // A plain folder bound as "folder".
  const fs::path plain = home / "plain";
  fs::create_directories(plain);
  bind(plain, json::object(), true);
  const auto folder_guard = guard(plain);
  ASSERT_TRUE(folder_guard.ok() && *folder_guard);
  // There is no Git to ask, so the folder reports the ref kind of a detached HEAD, no default
  // branch and no commit, instead of failing.
  EXPECT_EQ((*folder_guard)->provenance.git_ref_kind, "detached");
  EXPECT_EQ((*folder_guard)->provenance.is_default_branch, false);
  EXPECT_EQ((*folder_guard)->provenance.git_commit_sha, std::nullopt);
}

TEST_F(GuardTest, ProvenanceOfADetachedHead) {
  // The first identity is given in braces and must appear in the provenance without them.
  with_identities("{41414141-4141-4141-8141-414141414141}", "42424242-4242-4242-8242-424242424242");
  const fs::path repo = make_repo("repo");
  bind(repo);
  git(repo, {"checkout", "-q", "--detach"});
  const auto g = guard(repo);
  ASSERT_TRUE(g.ok() && *g);
  const auto& p = (*g)->provenance;
  EXPECT_EQ(p.git_ref_kind, "detached");
  EXPECT_EQ(p.git_branch, std::nullopt);
  EXPECT_EQ(p.is_default_branch, false);
  EXPECT_EQ(p.git_commit_sha, git(repo, {"rev-parse", "HEAD"}).substr(0, 40));
  EXPECT_EQ(p.installation_id, "41414141-4141-4141-8141-414141414141");
  EXPECT_EQ(p.machine_id, "42424242-4242-4242-8242-424242424242");
  EXPECT_EQ(p.repository_fingerprint, kFingerprint);
  EXPECT_EQ(p.dirty, true);  // the untracked binding folder
  EXPECT_THAT(p.captured_at, ::testing::EndsWith("+00:00"));
}

// The local ingest takes the Git answers only when it uploads: the guard and
// the rest of the provenance come first, and together they are the guard
// resolved at once.
TEST_F(GuardTest, ProvenanceTakenInTwoStepsIsTheOneTakenAtOnce) {
  with_identities("41414141-4141-4141-8141-414141414141", "42424242-4242-4242-8242-424242424242");
  // Three roots for the different Git answers: a branch with an origin, a detached HEAD, and a
  // folder without Git.
  const fs::path on_branch = make_repo("repo");
  bind(on_branch, {{"repository_remote_identity", "git-remote-v1:srv/Org/Repo"}});
  git(on_branch, {"remote", "add", "origin", "https://srv/Org/Repo.git"});
  const fs::path detached = make_repo("detached");
  bind(detached);
  git(detached, {"checkout", "-q", "--detach"});
  const fs::path plain = home / "plain";
  fs::create_directories(plain);
  bind(plain, json::object(), true);
  for (const fs::path& root : {on_branch, detached, plain}) {
    SCOPED_TRACE(root.string());
    const auto whole = guard(root);
    ASSERT_TRUE(whole.ok() && *whole);
    fs::path resolved;
    // Also hands back the canonical root, which the second step needs to ask Git about the same
    // directory.
    auto split = client::resolve_ingest_checkout_guard_without_git(root, kGuardProject,
                                                                   kGuardWorkspace, resolved);
    ASSERT_TRUE(split.ok() && *split);
    EXPECT_EQ(resolved, fs::canonical(root));
    // The guard text is already final after the first step, so it cannot depend on the answers Git
    // gives later.
    EXPECT_EQ((*split)->checkout_guard, (*whole)->checkout_guard);
    client::CheckoutProvenance& p = (*split)->provenance;
    EXPECT_EQ(p.checkout_id, (*whole)->provenance.checkout_id);
    EXPECT_EQ(p.machine_id, "42424242-4242-4242-8242-424242424242");
    // An empty time and an absent `dirty` show that the second step has not run yet.
    EXPECT_TRUE(p.captured_at.empty());
    EXPECT_EQ(p.dirty, std::nullopt);
    client::capture_git_provenance(p, resolved);
    EXPECT_FALSE(p.captured_at.empty());
    // The two captures happen at different moments, so the time is copied before comparing all the
    // rest. It must follow the check above, which would otherwise see the copied value.
    p.captured_at = (*whole)->provenance.captured_at;
    EXPECT_EQ(p, (*whole)->provenance);
  }
}

TEST_F(GuardTest, UploadBodies) {
  with_identities("41414141-4141-4141-8141-414141414141", "42424242-4242-4242-8242-424242424242");
  // The machine, installation and commit fields stay unset, to show that absent values are left
  // out of the body and not sent as null.
  client::CheckoutProvenance p;
  p.checkout_id = "checkout-v1:c";
  p.repository_fingerprint = kFingerprint;
  p.git_ref_kind = "branch";
  p.git_branch = "main";
  p.dirty = false;
  p.captured_at = "2026-01-01T00:00:00+00:00";
  // The first entry brings its own `machine_id` and `git_branch`, which must win over the
  // provenance. The second is not an object, so nothing can be added to it and it passes
  // unchanged.
  const std::vector<types::JsonValue> entries = {
      json{{"path", "a"}, {"machine_id", "own"}, {"git_branch", "kept"}}, json("plain string")};
  auto body = client::build_ingest_request_body(kGuardWorkspace, entries, std::nullopt, &p, false);
  ASSERT_TRUE(body.ok());
  // Members come out in alphabetical order, as nlohmann's default object sorts its keys. `dirty`
  // is called `checkout_dirty` inside a file entry. With no deletions given and no reroot, neither
  // member appears.
  EXPECT_EQ(body->dump(),
            R"({"checkout":{"captured_at":"2026-01-01T00:00:00+00:00","checkout_id":"checkout-v1:c",)"
            R"("dirty":false,"git_branch":"main","git_ref_kind":"branch",)"
            R"("repository_fingerprint":")" + kFingerprint + R"("},)"
            R"("expected_scope":{"workspace_id":")" + kGuardWorkspace.to_string() + R"("},)"
            R"("files":[{"captured_at":"2026-01-01T00:00:00+00:00","checkout_dirty":false,)"
            R"("checkout_id":"checkout-v1:c","git_branch":"kept","git_ref_kind":"branch",)"
            R"("machine_id":"own","path":"a","repository_fingerprint":")" + kFingerprint +
            R"("},"plain string"]})");

  const std::vector<types::JsonValue> one = {json{{"path", "b"}}};
  // An empty deletion list is sent as an empty array, unlike an absent one, which leaves the
  // member out. Without provenance there is no `checkout`, but the entry still gets the machine
  // id.
  body = client::build_ingest_request_body(kGuardWorkspace, one, std::vector<std::string>{},
                                           nullptr, true);
  ASSERT_TRUE(body.ok());
  EXPECT_EQ((*body)["deleted_paths"], json::array());
  EXPECT_EQ((*body)["reroot"], true);
  EXPECT_EQ((*body)["files"][0]["machine_id"], "42424242-4242-4242-8242-424242424242");
  EXPECT_FALSE(body->contains("checkout"));
}

// The body sent is the one the value describes, byte for byte, for entries
// that lack, hold or override the added members, texts that need escapes
// or are not UTF-8, values of every kind and every optional part.
TEST_F(GuardTest, UploadBodyTextIsTheValuesDump) {
  with_identities("41414141-4141-4141-8141-414141414141", "42424242-4242-4242-8242-424242424242");
  client::CheckoutProvenance full;
  full.checkout_id = "checkout-v1:c";
  full.installation_id = "41414141-4141-4141-8141-414141414141";
  full.machine_id = "m\u00e9";
  full.repository_fingerprint = kFingerprint;
  full.repository_identity = "git-remote-v1:example/repo";
  full.git_ref_kind = "branch";
  full.git_branch = "feature/\"quoted\"";
  full.git_commit_sha = std::string(40, 'a');
  full.git_commit_timestamp = "2026-01-01T00:00:00+00:00";
  full.is_default_branch = true;
  full.dirty = false;
  full.captured_at = "2026-01-02T00:00:00.5+00:00";
  // Leaves the optional fields unset, so the writer has to skip members in the middle of the
  // sorted order.
  client::CheckoutProvenance sparse;
  sparse.checkout_id = "checkout-v1:s";
  sparse.repository_fingerprint = kFingerprint;
  sparse.git_ref_kind = "detached";
  sparse.captured_at = "2026-01-02T00:00:00+00:00";
  // Neither 0xff nor 0xfe can occur in UTF-8. The text serves as a value, a member name and a
  // deleted path.
  const std::string not_utf8 = "bad\xff\xfe name";
  // Besides the kinds of values, these cover escapes within long runs and a character cut short:
  // the second "\xE4\xB8" lacks its third byte and is followed by a quote. The empty object
  // receives nothing but added members; the last three entries take none.
  const std::vector<types::JsonValue> entries = {
      json{{"path", "src/a.rs"},
           {"language", "rust"},
           {"source_modified_at", "2026-01-01T00:00:00+00:00"},
           {"content", "fn a() {\n\t\"x\" \\ \x01\x1f\x7f \u00e9\u4e2d\U0001f600\r\b\f}\n"}},
      json{{"path", "b"}, {"language", nullptr}, {"content", ""}},
      json{{"path", "c"}, {"machine_id", "own"}, {"git_branch", "kept"}, {"checkout_dirty", true}},
      json{{"path", "d.png"},
           {"content_type", "image/png"},
           {"encoding", "base64"},
           {"content", "iVBORw0KGgo="}},
      json{{"path", not_utf8},
           {not_utf8, not_utf8},
           {"size", 12},
           {"ratio", 0.7},
           {"nested", {{"z", 1}, {"a", json::array({"x", nullptr, false})}}}},
      json{{"path", "long/" + not_utf8},
           {"content", std::string(100, '\t') + "\xE4\xB8\xAD\xE4\xB8" + std::string(100, '"')}},
      json{{"path", "e"},
           {"content", std::string(100, 'a') + "\xE4\xB8\xAD" + std::string(50, 'b')}},
      json::object(),
      json("plain string"),
      json(42),
      json(nullptr)};
  const std::vector<std::optional<std::vector<std::string>>> deletions = {
      std::nullopt, std::vector<std::string>{}, std::vector<std::string>{"gone.rs", not_utf8}};
  // The cast is needed because a braced list must have one element type, and a bare nullptr is not
  // of the pointer type.
  for (const client::CheckoutProvenance* provenance :
       {&full, &sparse, static_cast<client::CheckoutProvenance*>(nullptr)}) {
    for (const auto& deleted : deletions) {
      for (const bool reroot : {false, true}) {
        // No entry gives an empty array, one entry an array without commas. With 3 provenances, 3
        // deletion lists and 2 reroot values, 54 bodies are compared.
        for (const std::size_t count : {std::size_t{0}, std::size_t{1}, entries.size()}) {
          const std::span<const types::JsonValue> some(entries.data(), count);
          auto value =
              client::build_ingest_request_body(kGuardWorkspace, some, deleted, provenance, reroot);
          ASSERT_TRUE(value.ok());
          // The writer makes the text directly, so it must agree with the dump in member order,
          // escapes and separators. The replace handler matters: by default, dumping invalid UTF-8
          // throws.
          EXPECT_EQ(
              client::write_ingest_request_body(kGuardWorkspace, some, deleted, provenance, reroot),
              value->dump(-1, ' ', false, json::error_handler_t::replace))
              << (provenance != nullptr ? provenance->checkout_id : "none") << " " << count
              << " entries, reroot " << reroot;
        }
      }
    }
  }
}

TEST_F(GuardTest, TargetedIngestAdvancesTheRealLocalState) {
  const fs::path repo = make_repo("repo");
  bind(repo);
  // Names the same project and workspace as the request. It is kept as a value because the stored
  // fingerprint is compared with it at the end.
  json attestation = {{"consistency", "primary"},
                      {"view", "attestation"},
                      {"attestation_version", 1},
                      {"project_id", kGuardProject.to_string()},
                      {"workspace_id", kGuardWorkspace.to_string()},
                      {"project_active", true},
                      {"workspace_active", true},
                      {"committed", true},
                      {"committed_manifest_digest", std::string(64, 'a')},
                      {"committed_manifest_algorithm", "sha256"},
                      {"committed_manifest_file_count", 3},
                      {"qdrant_primary_lsn", 9},
                      {"committed_generation", 4}};
  fake.route("GET", "/api/v1/projects/:p/index/status", replies::json(attestation.dump()));
  fake.route("POST", "/api/v1/projects/:p/files/ingest",
             replies::json(R"({"committed":true,"files_indexed":1})"));
  auto c = make_client();
  client::TargetedIngestRequest request;
  request.project_id = kGuardProject;
  request.workspace_id = kGuardWorkspace;
  // a.txt is never written to the repository; the request carries its content.
  request.files = {json{{"path", "a.txt"}, {"content", "A"}}};
  request.checkout_root = repo;
  auto r = client::run_targeted_ingest(c, request, {.allow_broad = false});
  ASSERT_TRUE(r.ok()) << types::to_string(r.error());

  // The upload must be the first request the server sees, as its body is read here as the one with
  // the checkout and the files.
  const auto sent = json::parse(fake.requests().at(0).body);
  const auto g = guard(repo);
  ASSERT_TRUE(g.ok() && *g);
  EXPECT_EQ(sent["checkout"]["checkout_id"], (*g)->provenance.checkout_id);
  EXPECT_EQ(sent["files"][0]["checkout_id"], (*g)->provenance.checkout_id);

  const auto entry = client::read_indexed_project_entry(repo);
  ASSERT_TRUE(entry);
  // The scope is computed afresh from the same root, ids and guard text. It equals the recorded
  // one only if the ingest used the same guard.
  auto scope = client::hash_manifest_scope_for_checkout(repo, kGuardProject, kGuardWorkspace,
                                                        (*g)->checkout_guard);
  ASSERT_TRUE(scope.ok());
  EXPECT_EQ(entry->value.get()["hash_manifest_scope"], scope->scope_id);
  EXPECT_EQ(client::load_server_index_attestation(repo),
            client::server_index_fingerprint(attestation));
  // Reads the manifest back from disk under that scope, which shows that the hash of the uploaded
  // file was stored.
  const auto maps = client::load_scoped_hash_manifest(*client::scoped_hash_manifest_path(*scope),
                                                      *scope);
  EXPECT_TRUE(maps.hashes.contains("a.txt"));
}

TEST_F(GuardTest, ManagedSyncBridgeCheckouts) {
  const fs::path repo = make_repo("repo");
  const auto message = [&](const fs::path& root) {
    auto r = client::managed_sync_bridge_checkout(root, kGuardProject, kGuardWorkspace);
    return r.ok() ? std::string("no error") : types::to_string(r.error());
  };
  // The repository is not bound yet either, so this message shows that the installation identity
  // is checked first.
  EXPECT_EQ(message(repo), "Validation error: Managed sync bridge requires an installation identity");
  with_identities("41414141-4141-4141-8141-414141414141", "42424242-4242-4242-8242-424242424242");
  const fs::path plain = home / "plain";
  fs::create_directories(plain);
  // A folder without a guard is a valid answer for an ingest, but the bridge needs an identity and
  // turns the empty optional into an error.
  EXPECT_EQ(message(plain),
            "Validation error: Managed sync bridge requires a validated checkout identity");
  bind(repo);
  auto managed = client::managed_sync_bridge_checkout(repo, kGuardProject, kGuardWorkspace);
  ASSERT_TRUE(managed.ok()) << types::to_string(managed.error());
  const auto scope = client::checkout_locator_for_path(repo.string());
  ASSERT_TRUE(scope);
  // The locator comes from the path alone, so both ways of reaching it must agree.
  EXPECT_EQ(managed->checkout_locator, scope->checkout_locator);
  EXPECT_EQ(managed->guard.checkout_guard, guard_text(repo));

  // The reported record carries the guard's provenance under the locator.
  auto record = client::build_sync_bridge_checkout(repo, kGuardProject, kGuardWorkspace);
  ASSERT_TRUE(record.ok()) << types::to_string(record.error());
  const client::CheckoutProvenance& p = managed->guard.provenance;
  EXPECT_EQ(record->checkout_id, p.checkout_id);
  // Without this, the comparison above would also hold for two empty ids.
  EXPECT_FALSE(record->checkout_id.empty());
  EXPECT_EQ(record->checkout_locator, scope->checkout_locator);
  EXPECT_EQ(record->project_id, kGuardProject);
  EXPECT_EQ(record->workspace_id, kGuardWorkspace);
  EXPECT_EQ(record->repository_fingerprint, p.repository_fingerprint);
  EXPECT_EQ(record->git_ref_kind, p.git_ref_kind);
  EXPECT_EQ(record->git_branch, p.git_branch);
  EXPECT_EQ(record->git_commit_sha, p.git_commit_sha);
  EXPECT_EQ(record->dirty, p.dirty);
  // The record is captured in a call of its own, so its time may differ from the one in `managed`;
  // it just has to be there.
  EXPECT_FALSE(record->captured_at.empty());
  EXPECT_EQ(types::to_string(
                client::build_sync_bridge_checkout(plain, kGuardProject, kGuardWorkspace).error()),
            "Validation error: Managed sync bridge requires a validated checkout identity");
}

TEST(ProjectFilesQueryPath, Parameters) {
  const auto path = [](std::optional<std::uint64_t> page, std::optional<std::uint64_t> size,
                       std::optional<std::string_view> pattern) {
    return client::project_files_query_path(kGuardProject, page, size, pattern, std::nullopt,
                                            std::nullopt, std::nullopt);
  };
  const std::string base = "/projects/" + kGuardProject.to_string() + "/files";
  // A size of 0 is raised to 1, and pages count from 1: (3 - 1) * 1 gives offset 2. Without a size
  // the limit is 100, so page 3 starts at 200.
  EXPECT_EQ(path(3, 0, std::nullopt), base + "?limit=1&offset=2");
  EXPECT_EQ(path(3, std::nullopt, std::nullopt), base + "?limit=100&offset=200");
  EXPECT_EQ(path(1, 20, std::nullopt), base + "?limit=20&offset=0");
  // Far pages and huge sizes stop at the largest signed 64-bit number.
  EXPECT_EQ(path(INT64_MAX, 100, std::nullopt),
            base + "?limit=100&offset=9223372036854775807");
  // The size is cut to the signed maximum first; twice that would overflow, so the offset stops
  // there as well.
  EXPECT_EQ(path(3, UINT64_MAX, std::nullopt),
            base + "?limit=9223372036854775807&offset=9223372036854775807");
  // (2 - 1) times the maximum is exactly the maximum, reached without any cut.
  EXPECT_EQ(path(2, INT64_MAX, std::nullopt),
            base + "?limit=9223372036854775807&offset=9223372036854775807");
  // The page is 2^62, so the offset is (2^62 - 1) * 2 = 2^63 - 2, one below the maximum. It must
  // come out exact and not be cut.
  EXPECT_EQ(path(4611686018427387904, 2, std::nullopt),
            base + "?limit=2&offset=9223372036854775806");
  // The slash and the star are escaped, the dot is not. With neither page nor size there is no
  // limit or offset.
  EXPECT_EQ(path(std::nullopt, std::nullopt, "docs/*.md"), base + "?path_pattern=docs%2F%2A.md");
  EXPECT_EQ(path(std::nullopt, std::nullopt, std::nullopt), base);
  // The workspace id serves here as the installation id; any UUID would do, as the query just
  // repeats it.
  const client::RequestCheckoutScope scope{"checkout-locator-v1:ab", kGuardWorkspace};
  EXPECT_EQ(client::project_files_query_path(kGuardProject, std::nullopt, std::nullopt,
                                             std::nullopt, "path", "asc", scope),
            base + "?sort_by=path&sort_order=asc&installation_id=" + kGuardWorkspace.to_string() +
                "&checkout_locator=checkout-locator-v1%3Aab");
}

}  // namespace
}  // namespace qx::testing
