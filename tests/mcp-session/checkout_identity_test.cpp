// Finding a folder's Git checkout from Git's own files, and the single
// remote identity its configuration names, against repositories made by
// the real `git`.
#include "mcp-session/checkout_identity.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "git_fixture.hpp"

namespace qx::testing {
namespace {

namespace fs = std::filesystem;
using session::CheckoutIdentityError;
using E = session::CheckoutIdentityError;

// Folds a result into one string so a test can compare success and failure alike. A success gives
// "<no error>", so an unexpected success shows up as a plain string mismatch.
std::string error_text(const session::CheckoutResult<session::GitCheckout>& r) {
  return r ? "<no error>" : session::to_string(r.error());
}

// Adds nothing to GitFixture; it exists to give the discovery tests their own suite name.
class CheckoutDiscoveryTest : public GitFixture {};

TEST_F(CheckoutDiscoveryTest, FindsTheNearestCheckoutAndLinkedWorktrees) {
  const fs::path repo = make_repo("repo");
  fs::create_directories(repo / "src" / "deep");
  // The search starts two levels below the folder holding .git, so it has to climb through src to
  // repo to succeed.
  auto found = session::resolve_git_checkout(repo / "src" / "deep");
  ASSERT_TRUE(found.ok()) << error_text(found);
  EXPECT_EQ(found->git_dir, canonical(repo / ".git"));
  // A main worktree has no commondir file, so the common directory falls back to the Git directory
  // itself.
  EXPECT_EQ(found->common_dir, found->git_dir);

  // git writes a relative commondir for the worktree's private directory.
  git(repo, {"worktree", "add", "-q", "../linked"});
  // Two hops are followed here: linked/.git is a file naming repo/.git/worktrees/linked, and the
  // commondir file in there leads back up to repo/.git. That is why the two directories differ
  // below.
  auto linked = session::resolve_git_checkout(dir.path() / "linked");
  ASSERT_TRUE(linked.ok()) << error_text(linked);
  EXPECT_EQ(linked->git_dir, canonical(repo / ".git" / "worktrees" / "linked"));
  EXPECT_EQ(linked->common_dir, canonical(repo / ".git"));

  // A hand-written .git file: relative path, no space after the directive,
  // trailing newline.
  const fs::path separate = dir.path() / "separate";
  fs::create_directories(separate);
  // The relative path counts from the folder holding the .git file, not from the process's working
  // directory: separate/../repo/.git is repo/.git.
  TempDir::write(separate / ".git", "gitdir:../repo/.git\n");
  auto by_file = session::resolve_git_checkout(separate);
  ASSERT_TRUE(by_file.ok()) << error_text(by_file);
  EXPECT_EQ(by_file->git_dir, canonical(repo / ".git"));

  // Reached through a linked folder, the directories are still the real ones.
  fs::create_directory_symlink(repo / "src", dir.path() / "shortcut");
  // Climbing the path as spelled would go from shortcut to the temporary folder and miss repo. The
  // start has to be resolved to repo/src/deep before the climb begins.
  auto via_link = session::resolve_git_checkout(dir.path() / "shortcut" / "deep");
  ASSERT_TRUE(via_link.ok()) << error_text(via_link);
  EXPECT_EQ(via_link->git_dir, canonical(repo / ".git"));
  EXPECT_EQ(via_link->common_dir, canonical(repo / ".git"));
}

TEST_F(CheckoutDiscoveryTest, RefusesWhatIsNoUsableCheckout) {
  const fs::path plain = dir.path() / "plain";
  fs::create_directories(plain / "inner");
  // This holds only while no folder above the temporary directory has a .git entry, since the
  // climb goes on past plain. The message names the folder the search started from, in canonical
  // form.
  EXPECT_EQ(error_text(session::resolve_git_checkout(plain / "inner")),
            "no Git metadata found for checkout: " + canonical(plain / "inner").string());
  // A missing path has no canonical form, so the message repeats it as the caller gave it.
  EXPECT_EQ(error_text(session::resolve_git_checkout(plain / "missing")),
            "checkout root is not a readable directory: " + (plain / "missing").string());
  TempDir::write(plain / "file.txt", "x");
  EXPECT_EQ(error_text(session::resolve_git_checkout(plain / "file.txt")),
            "checkout root is not a readable directory: " + (plain / "file.txt").string());

  // The walk stops at the first .git entry, usable or not.
  const fs::path repo = make_repo("repo");
  const fs::path linked = plain / "linked";
  fs::create_directories(linked / "sub");
  // The link points at a perfectly usable Git directory, so the refusal is about the link itself
  // and not its target. Starting from sub also shows that the climb ends here and doesn't go on to
  // the parents.
  fs::create_directory_symlink(repo / ".git", linked / ".git");
  EXPECT_EQ(error_text(session::resolve_git_checkout(linked / "sub")),
            "invalid Git metadata at " + (canonical(linked) / ".git").string() +
                ": .git symlinks are not accepted");

  const fs::path weird = plain / "weird";
  fs::create_directories(weird);
  // Opening a FIFO for reading blocks until a writer appears, so the entry's type has to be
  // checked before any read; otherwise this test would hang.
  ASSERT_EQ(::mkfifo((weird / ".git").c_str(), 0600), 0);
  EXPECT_EQ(error_text(session::resolve_git_checkout(weird)),
            "invalid Git metadata at " + (canonical(weird) / ".git").string() +
                ": .git is neither a directory nor a regular file");

  const fs::path names_file = plain / "names-file";
  fs::create_directories(names_file);
  // The target exists but is a regular file. The expected message joins the folder and the
  // relative path without folding the "..", so it shows what the .git file really says.
  TempDir::write(names_file / ".git", "gitdir: ../file.txt");
  EXPECT_EQ(error_text(session::resolve_git_checkout(names_file)),
            "invalid Git metadata at " + (canonical(names_file) / "../file.txt").string() +
                ": Git directory");
  // An absolute path is taken as it stands, and the failure carries the system's own text for a
  // missing entry.
  TempDir::write(names_file / ".git", "gitdir: /nowhere/at/all");
  EXPECT_EQ(error_text(session::resolve_git_checkout(names_file)),
            "failed to canonicalize Git metadata path /nowhere/at/all: No such file or directory");

  const fs::path bad_common = plain / "bad-common";
  // The .git directory is empty apart from commondir, yet the error is about commondir, so an
  // empty .git directory passes as a Git directory. A commondir of the wrong type is an error and
  // isn't treated as absent.
  fs::create_directories(bad_common / ".git" / "commondir");
  EXPECT_EQ(error_text(session::resolve_git_checkout(bad_common)),
            "invalid Git metadata at " + (canonical(bad_common) / ".git" / "commondir").string() +
                ": commondir is not a regular file");
}

// Checks the text rules alone: outer whitespace and a carriage return are trimmed, the directive
// is case-sensitive, and a second line is refused instead of ignored.
TEST(MetadataPathLine, OneTrimmedLineAfterTheDirective) {
  const fs::path file = "/r/.git";
  struct Case {
    const char* text;
    std::optional<std::string> line;  // else the reason
    const char* reason;
  };
  // Two kinds of emptiness give different reasons: "gitdir:   " has its one line but no path after
  // the directive, while " \n " has no usable line at all.
  const Case cases[] = {
      {"gitdir: /a/b\n", "/a/b", ""},
      {"gitdir:/a/b", "/a/b", ""},
      {"  gitdir:   rel/x  \r\n", "rel/x", ""},
      {"GITDIR: /a", std::nullopt, "missing gitdir directive"},
      {"gitdir:   ", std::nullopt, "path is empty"},
      {"gitdir: /a\ngitdir: /b", std::nullopt, "expected one non-empty path line"},
      {" \n ", std::nullopt, "expected one non-empty path line"},
  };
  for (const auto& c : cases) {
    // The file argument only supplies the name for error messages; nothing at /r/.git is opened.
    auto r = session::parse_metadata_path_line(c.text, "gitdir:", file);
    if (c.line) {
      // On an unexpected failure the error text takes the place of the path, so the mismatch
      // prints the reason.
      EXPECT_EQ(r.ok() ? *r : session::to_string(r.error()), *c.line) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(session::to_string(r.error()),
                std::string("invalid Git metadata at /r/.git: ") + c.reason);
    }
  }
  // Without a directive the whole trimmed line is the path, which is the form a commondir file
  // has.
  EXPECT_EQ(session::parse_metadata_path_line("../..\n", std::nullopt, file).value(), "../..");
}

TEST(MetadataFile, ReadUpTo4096Bytes) {
  TempDir dir;
  const fs::path file = dir.path() / "meta";
  // The limit is inclusive: 4096 bytes are read in full, and 4097 are refused instead of being cut
  // short, since a truncated path could name another directory.
  TempDir::write(file, std::string(4096, 'a'));
  EXPECT_EQ(session::read_git_metadata_file(file).value().size(), 4096u);
  TempDir::write(file, std::string(4097, 'a'));
  auto large = session::read_git_metadata_file(file);
  ASSERT_FALSE(large.ok());
  EXPECT_EQ(session::to_string(large.error()),
            "Git metadata exceeds the 4096 byte safety limit: " + file.string());
  // The byte 0xff can't occur anywhere in UTF-8, so two bytes are enough to reach the encoding
  // check.
  TempDir::write(file, "\xff\xfe");
  EXPECT_EQ(session::to_string(session::read_git_metadata_file(file).error()),
            "invalid Git metadata at " + file.string() + ": metadata is not UTF-8");
}

class RemoteIdentityOfCheckoutTest : public GitFixture {
 protected:
  std::string identity_or_error(const fs::path& folder) {
    auto r = session::repository_remote_identity_of_checkout(folder);
    if (!r) return session::to_string(r.error());
    return r->value_or("<none>");
  }
};

// The steps build on one repository, and each added remote changes which rule decides, so their
// order matters.
TEST_F(RemoteIdentityOfCheckoutTest, OriginFirstThenItsOnlyCaseVariantThenAllRemotes) {
  const fs::path repo = make_repo("repo");
  const std::string config = (canonical(repo / ".git") / "config").string();
  EXPECT_EQ(identity_or_error(repo), "<none>");

  // With no origin in any spelling, a single remote decides whatever its name is.
  git(repo, {"remote", "add", "mirror", "https://other.example/x/y"});
  EXPECT_EQ(identity_or_error(repo), "git-remote-v1:other.example/x/y");
  // A local path has no host, and the lookup fails on it instead of skipping it, although mirror
  // alone would still give an identity.
  git(repo, {"remote", "add", "backup", "/srv/local/copy"});
  EXPECT_EQ(identity_or_error(repo), "invalid Git config at " + config +
                                         ": remote URL has no safe host and namespace identity");

  git(repo, {"remote", "add", "Origin", "git@git.example.com:team/app.git"});
  EXPECT_EQ(identity_or_error(repo), "git-remote-v1:git.example.com/team/app");
  // Git compares remote names with case, so ORIGIN is a second remote beside Origin. Both name the
  // same repository, but two variants are refused before their URLs could be found to agree.
  git(repo, {"config", "remote.ORIGIN.url", "https://git.example.com/team/app"});
  EXPECT_EQ(identity_or_error(repo), "invalid Git config at " + config +
                                         ": multiple case-variant origin remotes are ambiguous");

  // An exact origin wins over everything else, local-path remotes included.
  git(repo, {"remote", "add", "origin", "https://git.example.com/team/app.git"});
  // Several URLs on one remote are fine while they reduce to the same identity; the ssh and https
  // spellings both give git.example.com/team/app. The fork URL added next breaks that agreement.
  git(repo, {"remote", "set-url", "--add", "origin", "ssh://git@git.example.com/team/app"});
  EXPECT_EQ(identity_or_error(repo), "git-remote-v1:git.example.com/team/app");
  git(repo, {"remote", "set-url", "--add", "origin", "https://git.example.com/team/fork"});
  EXPECT_EQ(identity_or_error(repo), "invalid Git config at " + config +
                                         ": multiple remote repository identities are ambiguous");
}

TEST_F(RemoteIdentityOfCheckoutTest, TwoRemotesWithoutOriginMustAgree) {
  const fs::path repo = make_repo("repo");
  git(repo, {"remote", "add", "a", "https://h.example/team/app"});
  // Agreement is judged on the reduced identity and not on the URL text, so this scp-like address
  // matches the https one of remote a.
  git(repo, {"remote", "add", "b", "git@h.example:team/app.git"});
  EXPECT_EQ(identity_or_error(repo), "git-remote-v1:h.example/team/app");
  git(repo, {"remote", "add", "c", "git@h.example:team/other.git"});
  EXPECT_NE(identity_or_error(repo).find("multiple remote repository identities"),
            std::string::npos);
}

TEST_F(RemoteIdentityOfCheckoutTest, WorktreeConfigReplacesOriginOnlyWhenEnabled) {
  const fs::path repo = make_repo("repo");
  git(repo, {"remote", "add", "origin", "https://h.example/team/main"});
  git(repo, {"worktree", "add", "-q", "../linked"});
  const fs::path linked = dir.path() / "linked";
  // Git keeps a linked worktree's own settings in its private directory, under .git/worktrees.
  // Here the override is in place before the extension is on, so the first lookup can show that it
  // is ignored.
  TempDir::write(canonical(repo / ".git" / "worktrees" / "linked") / "config.worktree",
                 "[remote \"origin\"]\n\turl = https://h.example/team/linked\n");
  EXPECT_EQ(identity_or_error(linked), "git-remote-v1:h.example/team/main");
  // The extension is set in the shared config, yet the override applies to the linked folder
  // alone; the main checkout keeps team/main because its own Git directory has no config.worktree.
  git(repo, {"config", "extensions.worktreeConfig", "true"});
  EXPECT_EQ(identity_or_error(linked), "git-remote-v1:h.example/team/linked");
  EXPECT_EQ(identity_or_error(repo), "git-remote-v1:h.example/team/main");
}

TEST_F(RemoteIdentityOfCheckoutTest, ConfigIncludingItselfIsACycle) {
  const fs::path repo = make_repo("repo");
  git(repo, {"remote", "add", "origin", "https://h.example/team/app"});
  const fs::path config = canonical(repo / ".git") / "config";
  // Both rounds start from this saved text, so the second doesn't inherit the include written by
  // the first.
  const std::string base = TempDir::read(config);
  // The relative spelling resolves against the folder of the including file, and the absolute one
  // names the same file directly. Both must be recognised as the same file, so comparing the
  // spelled paths would not be enough.
  for (const std::string& spelled : {std::string("config"), config.string()}) {
    SCOPED_TRACE(spelled);
    TempDir::write(config, base + "[include]\n\tpath = " + spelled + "\n");
    EXPECT_EQ(identity_or_error(repo),
              "invalid Git config at " + config.string() + ": include cycle detected");
  }
}

TEST_F(RemoteIdentityOfCheckoutTest, NoConfigFileMeansNoIdentity) {
  const fs::path bare = dir.path() / "bare";
  // An empty .git directory is accepted as a checkout, and a missing config file counts as one
  // without remotes instead of a read error.
  fs::create_directories(bare / ".git");
  EXPECT_EQ(identity_or_error(bare), "<none>");
}

TEST(CheckoutIdentityErrorText, ValuesAreQuotedAndIdsWrittenAsOptions) {
  const auto ws = types::Uuid::parse("11111111-1111-4111-8111-111111111111").value();
  const std::pair<CheckoutIdentityError, std::string> cases[] = {
      {E{E::InvalidRepositoryFingerprint{"a\"b\\c\n\x01"}},
       "invalid repository fingerprint: \"a\\\"b\\\\c\\n\\u{1}\""},
      {E{E::InvalidCheckoutId{""}}, "invalid checkout identity: \"\""},
      {E{E::WorkspaceMismatch{std::nullopt, ws}},
       "workspace binding mismatch (configured None, expected " + ws.to_string() + ")"},
      {E{E::ProjectMismatch{ws, std::nullopt}},
       "project binding mismatch (configured Some(" + ws.to_string() + "), expected None)"},
      {E{E::InvalidRepositoryIdentityKind{}}, "invalid checkout identity kind"},
      {E{E::GitConfigTooLarge{"/r/config"}},
       "Git config exceeds the 262144 byte safety limit: /r/config"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(session::to_string(error), text);
}

}  // namespace
}  // namespace qx::testing
