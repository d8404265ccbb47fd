// The PATH lookup and the inside-a-folder test, on real folders with real
// executables, links and files that only look like candidates.
#include "mcp-types/process/executable_path.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::types {
namespace {

namespace fs = std::filesystem;

// The fixtures use this one name in many folders, so the folder in a result tells which candidate
// won. Some cases below spell the name out in a literal, which must change along with it.
constexpr const char* kName = "quorvelantrix-mcp";

// A temporary folder tree that exists as long as the object. Copying is disabled because two
// owners would both delete the same tree.
class ExecutablePathDir {
 public:
  ExecutablePathDir() {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable string
    // and not a literal.
    std::string pattern = (fs::temp_directory_path() / "qx-exec-path-XXXXXX").string();
    // The temporary folder may itself be reached through a link. Resolving it here lets the tests
    // compare their own paths directly with results in which links have been resolved.
    root_ = fs::canonical(::mkdtemp(pattern.data()));
  }
  // Links in the tree are removed as links; remove_all does not follow them to their targets.
  ~ExecutablePathDir() { fs::remove_all(root_); }
  ExecutablePathDir(const ExecutablePathDir&) = delete;
  ExecutablePathDir& operator=(const ExecutablePathDir&) = delete;

  const fs::path& root() const { return root_; }

  // Creates missing parent folders, writes a one-line script and returns its absolute path. The
  // stream is a temporary, so the file is written and closed before its mode changes, and setting
  // the mode explicitly keeps the umask from deciding it.
  fs::path file(const std::string& relative, fs::perms mode) const {
    const fs::path p = root_ / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n";
    fs::permissions(p, mode);
    return p;
  }
  fs::path folder(const std::string& relative) const {
    fs::create_directories(root_ / relative);
    return root_ / relative;
  }

 private:
  fs::path root_;
};

// The two modes differ only in the owner's execute bit, so a candidate refused with the second is
// refused for that bit alone.
constexpr auto kExecutable = fs::perms::owner_all;
constexpr auto kNotExecutable = fs::perms::owner_read | fs::perms::owner_write;

// The test moves into a folder for its lifetime and back at the end.
class CurrentFolderChange {
 public:
  // The old folder is read in the initializer, before the body moves away from it.
  explicit CurrentFolderChange(const fs::path& folder) : saved_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~CurrentFolderChange() { fs::current_path(saved_); }
  CurrentFolderChange(const CurrentFolderChange&) = delete;
  CurrentFolderChange& operator=(const CurrentFolderChange&) = delete;

 private:
  fs::path saved_;
};

TEST(FindOnPath, FirstFileAlongPathWinsAndNothingIsTakenFromTheCurrentFolder) {
  const ExecutablePathDir dir;
  const fs::path& r = dir.root();
  dir.folder("empty");
  dir.file(std::string("plain/") + kName, kNotExecutable);
  dir.folder(std::string("dir/") + kName);
  // The folder gets the execute bit too, so only the demand for a regular file can rule it out.
  fs::permissions(r / "dir" / kName, fs::perms::owner_all);
  const fs::path first = dir.file(std::string("first/") + kName, kExecutable);
  const fs::path second = dir.file(std::string("second/") + kName, kExecutable);
  dir.folder("links");
  fs::create_symlink(second, r / "links" / kName);
  dir.folder("dangling");
  fs::create_symlink(r / "nowhere", r / "dangling" / kName);
  const fs::path home = dir.folder("home");
  const fs::path in_home = dir.file(std::string("home/bin/") + kName, kExecutable);
  // The current folder holds the program too, as a checkout may: every
  // entry that a shell would take against it must pass it over.
  dir.file(std::string("cwd/") + kName, kExecutable);
  dir.file(std::string("cwd/bin/") + kName, kExecutable);
  // Declared after the tree, so it is destroyed first: the process has left the folder by the time
  // the tree is deleted.
  const CurrentFolderChange moved(r / "cwd");
  // Computed after the move, so it reads ../first and really leads to an executable from here. A
  // lookup that accepted relative entries would find the file, but the case would still have to
  // tell why; the entries before it lead to the current folder's own copies.
  const std::string relative_first = fs::relative(r / "first", fs::current_path()).string();
  const std::string last = (r / "first").string();

  // Paths are optional so that an unset PATH and an empty one stay distinct cases. Options and
  // name have defaults because few cases vary them.
  struct Case {
    const char* label;
    std::optional<std::string> path;
    std::optional<fs::path> home;
    std::optional<fs::path> expected;
    PathLookup options = {};
    std::string_view name = kName;
  };
  // Joins folders with colons, placing each below the test root, except entries starting with a
  // tilde, which stay as written: empty and ~/bin become the root's empty folder, a colon, and
  // ~/bin.
  const auto p = [&](std::initializer_list<const char*> folders) {
    std::string out;
    for (const char* f : folders) {
      if (!out.empty()) out += ":";
      out += std::string(f).starts_with("~") ? std::string(f) : (r / f).string();
    }
    return out;
  };
  // Where nothing is expected, a tempting file is often in reach. The name with a slash would
  // exist below the root if it were joined to the entry, and a relative home of "." would lead to
  // the copy in cwd/bin. A found path keeps the spelling of its entry, so a link is returned as
  // the link and not as its target.
  const Case cases[] = {
      {"order decides", p({"empty", "second", "first"}), home, second},
      {"not executable, a folder and a dangling link are passed over",
       p({"plain", "dir", "dangling", "first"}), home, first},
      {"a link to an executable is found as the link", p({"links", "first"}), home,
       r / "links" / kName},
      {"tilde stands for the home folder", p({"empty", "~/bin", "first"}), home, in_home},
      {"a lone tilde is the home folder itself", "~:" + last, r / "home/bin", in_home},
      {"tilde without a home folder is skipped", p({"~/bin", "first"}), std::nullopt, first},
      {"tilde with a relative home folder is skipped", "~/bin:" + last, fs::path("."), first},
      {"a leading separator is no current folder", ":" + last, home, first},
      {"an empty entry between two is no current folder", p({"empty"}) + "::" + last, home, first},
      {"a trailing separator is no current folder", p({"empty"}) + ":", home, std::nullopt},
      {"an empty PATH", "", home, std::nullopt},
      {"relative entries are skipped", ".:bin:./bin:" + relative_first + ":" + last, home, first},
      {"a tilde-user entry is relative", "~nobody/bin:" + last, home, first},
      {"a trailing slash on an entry", (r / "first/").string(), home, (r / "first/") / kName},
      {"nothing executable", p({"empty", "plain", "dir"}), home, std::nullopt},
      {"no PATH", std::nullopt, home, std::nullopt},
      {"a name with a slash is not looked up",
       p({"."}),
       home,
       std::nullopt,
       {},
       "cwd/quorvelantrix-mcp"},
      {"executable off: any regular file counts",
       p({"dir", "plain", "first"}),
       home,
       r / "plain" / kName,
       {.executable = false}},
      {"executable off: still nothing from the current folder",
       ":.:" + p({"dir", "empty"}),
       home,
       std::nullopt,
       {.executable = false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The view points into the case's own string, which outlives the call. An absent PATH stays
    // absent and does not turn into an empty string.
    const auto found =
        find_on_path(c.name, c.path ? std::optional<std::string_view>(*c.path) : std::nullopt,
                     c.home, c.options);
    EXPECT_EQ(found, c.expected);
  }
}

// What a shell running in a folder starts for a command's first word: the
// file it execs, or why it cannot (127: nothing there, 126: not runnable).
TEST(FindProgramAsShell, FindsWhatTheShellStartsFromTheFolderItRunsIn) {
  const ExecutablePathDir dir;
  const fs::path& r = dir.root();
  const fs::path runs_in = dir.folder("checkout");
  const fs::path home = dir.folder("home");
  const fs::path absolute = dir.file(std::string("abs/") + kName, kExecutable);
  const fs::path plain = dir.file(std::string("plain/") + kName, kNotExecutable);
  dir.folder(std::string("dir/") + kName);
  dir.folder("links");
  fs::create_symlink(absolute, r / "links" / kName);
  fs::create_symlink(r / "nowhere", r / "links" / "dangling");
  // One copy lies in the folder's bin and one directly in it, so a relative entry and an empty
  // entry give different answers.
  const fs::path in_checkout = dir.file(std::string("checkout/bin/") + kName, kExecutable);
  const fs::path at_checkout = dir.file(std::string("checkout/") + kName, kExecutable);
  const fs::path in_home = dir.file(std::string("home/bin/") + kName, kExecutable);
  // The test's own folder holds the program too: only `runs_in` counts.
  dir.file(std::string("cwd/bin/") + kName, kExecutable);
  const CurrentFolderChange moved(r / "cwd");

  using Found = Result<fs::path, ProgramFailure>;
  const auto found = [](fs::path p) { return Found(std::move(p)); };
  const auto failed = [](ProgramFailure f) { return Found(qx::err(f)); };
  constexpr auto kNotFound = ProgramFailure::NotFound;
  // From here on this name means the failure and hides the file mode of the same name used for the
  // fixtures above.
  constexpr auto kNotExecutable = ProgramFailure::NotExecutable;
  const std::string name(kName);
  struct Case {
    const char* label;
    std::string program;
    std::optional<std::string> path;
    std::optional<fs::path> folder;
    Found expected;
  };
  // The same obstacle can end differently by route. A folder named by its absolute path is not
  // executable, but a folder met along PATH is passed over, which leaves not found. A plain file
  // along PATH is remembered as not executable, yet a later runnable file still wins. A tilde is
  // expanded in a PATH entry but not in the program word. Without a folder, relative and empty
  // entries are skipped.
  const Case cases[] = {
      {"an absolute executable", absolute.string(), std::nullopt, runs_in, found(absolute)},
      {"an absolute file without the execute bit", plain.string(), std::nullopt, runs_in,
       failed(kNotExecutable)},
      {"an absolute folder", (r / "dir" / kName).string(), std::nullopt, runs_in,
       failed(kNotExecutable)},
      {"an absolute path to nothing", (r / "gone" / kName).string(), std::nullopt, runs_in,
       failed(kNotFound)},
      {"a link to an executable", (r / "links" / kName).string(), std::nullopt, runs_in,
       found(r / "links" / kName)},
      {"a dangling link", (r / "links" / "dangling").string(), std::nullopt, runs_in,
       failed(kNotFound)},
      {"a relative path from the folder", "bin/" + name, std::nullopt, runs_in, found(in_checkout)},
      {"dot-slash from the folder", "./" + name, std::nullopt, runs_in,
       found(runs_in / "." / kName)},
      {"a relative path the folder lacks", "gone/" + name, std::nullopt, runs_in,
       failed(kNotFound)},
      {"a relative path without a folder", "bin/" + name, std::nullopt, std::nullopt,
       failed(kNotFound)},
      {"a tilde exec gets as written is a folder named tilde", "~/bin/" + name, std::nullopt,
       runs_in, failed(kNotFound)},
      {"a bare name along PATH", name, (r / "plain").string() + ":" + (r / "abs").string(), runs_in,
       found(absolute)},
      {"a bare name with only a file it may not run", name, (r / "plain").string(), runs_in,
       failed(kNotExecutable)},
      {"a bare name PATH lacks", name, (r / "dir").string(), runs_in, failed(kNotFound)},
      {"no PATH", name, std::nullopt, runs_in, failed(kNotFound)},
      {"an empty entry is the folder", name, ":" + (r / "abs").string(), runs_in,
       found(at_checkout)},
      {"a trailing separator is the folder", name, (r / "dir").string() + ":", runs_in,
       found(runs_in / kName)},
      {"a relative entry is taken from the folder", name, "bin:" + (r / "abs").string(), runs_in,
       found(in_checkout)},
      {"without a folder relative entries lead nowhere", name, "bin::" + (r / "abs").string(),
       std::nullopt, found(absolute)},
      {"a tilde entry is the home folder", name, "~/bin", runs_in, found(in_home)},
      {"an empty program", "", (r / "abs").string(), runs_in, failed(kNotFound)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto got = find_program_as_shell(
        c.program, c.path ? std::optional<std::string_view>(*c.path) : std::nullopt, home,
        c.folder);
    // Both sides must agree on success before either is opened, since a result holds a path or a
    // failure, not both.
    ASSERT_EQ(got.ok(), c.expected.ok());
    if (got.ok()) {
      EXPECT_EQ(*got, *c.expected);
    } else {
      EXPECT_EQ(got.error(), c.expected.error());
    }
  }
}

// The runner's lookup: the snapshot's PATH and HOME, not the environment,
// and a remembered hit that went away is looked up afresh.
TEST(ResolveProgram, FollowsTheSnapshotAndForgetsWhatWentAway) {
  const ExecutablePathDir dir;
  const fs::path& r = dir.root();
  const fs::path first = dir.file(std::string("first/") + kName, kExecutable);
  const fs::path second = dir.file(std::string("second/") + kName, kExecutable);
  const fs::path in_home = dir.file(std::string("home/bin/") + kName, kExecutable);
  dir.file(std::string("cwd/") + kName, kExecutable);
  // The scopes below put back the snapshot they found, which the first to
  // ask for one reads from the environment: it is read before this test
  // changes the process's PATH, or every later test would run under it.
  (void)types::current_settings();
  const CurrentFolderChange moved(r / "cwd");
  // The environment names only the second folder. A lookup that read it instead of the snapshot
  // would return second in the next block, where first is expected.
  const qx::testing::EnvironmentChange elsewhere("PATH", (r / "second").string());

  {
    // The leading colon is an empty entry, and the current folder holds the program, so this also
    // shows that such an entry is not searched.
    const qx::testing::ScopedSettings settings(
        {{"PATH", ":" + (r / "first").string() + ":" + (r / "second").string()}});
    EXPECT_EQ(resolve_program(kName), first);
    // The first answer may have been remembered. Deleting the file makes that answer stale, and
    // the next call has to go on to the second folder.
    fs::remove(first);
    EXPECT_EQ(resolve_program(kName), second);
  }
  {
    const qx::testing::ScopedSettings settings(
        {{"PATH", "~/bin:" + (r / "second").string()}, {"HOME", (r / "home").string()}});
    EXPECT_EQ(resolve_program(kName), in_home);
  }
  {
    // Only empty entries and a dot: each stands for the current folder, where the program does
    // exist, and still nothing is found.
    const qx::testing::ScopedSettings settings({{"PATH", std::string("::.")}});
    EXPECT_EQ(resolve_program(kName), std::nullopt);
    EXPECT_EQ(resolve_program(""), std::nullopt);
    // A name with a slash skips the search and comes back as written, neither made absolute nor
    // normalized.
    EXPECT_EQ(resolve_program("./quorvelantrix-mcp"), fs::path("./quorvelantrix-mcp"));
  }
  {
    // No PATH at all: the system's default search path, as exec takes it.
    const qx::testing::ScopedSettings settings;
    // The changed environment PATH holds no sh, so a hit here cannot have come from it.
    const auto sh = resolve_program("sh");
    ASSERT_TRUE(sh.has_value());
    EXPECT_TRUE(sh->is_absolute());
    EXPECT_TRUE(is_executable_file(*sh));
  }
}

TEST(IsExecutableFile, FollowsLinksAndNeedsARegularFileWithExecutePermission) {
  const ExecutablePathDir dir;
  const fs::path yes = dir.file("yes", kExecutable);
  const fs::path no = dir.file("no", kNotExecutable);
  fs::create_symlink(yes, dir.root() / "link");
  EXPECT_TRUE(is_executable_file(yes));
  EXPECT_TRUE(is_executable_file(dir.root() / "link"));
  EXPECT_FALSE(is_executable_file(no));
  // The root has its execute bit set, as mkdtemp creates folders with full owner access, so it is
  // refused for being a folder.
  EXPECT_FALSE(is_executable_file(dir.root()));
  EXPECT_FALSE(is_executable_file(dir.root() / "missing"));
}

TEST(CanonicalOrSelf, ResolvesLinksAndKeepsWhatCannotBeResolved) {
  const ExecutablePathDir dir;
  const fs::path target = dir.file("real/x", kExecutable);
  fs::create_directory_symlink(dir.root() / "real", dir.root() / "alias");
  // Both the link and the dot vanish: alias/./x becomes real/x. The comparison relies on the root
  // having been resolved when it was made.
  EXPECT_EQ(canonical_or_self(dir.root() / "alias" / "." / "x"), target);
  // Resolution is all or nothing. The alias exists, but since the last part does not, the whole
  // path stays as given, with the alias still in it.
  EXPECT_EQ(canonical_or_self(dir.root() / "alias" / "missing"), dir.root() / "alias" / "missing");
  EXPECT_EQ(canonical_or_self("relative/missing"), fs::path("relative/missing"));
}

TEST(LiesInside, WholeComponentsAfterTheFoldersAreResolved) {
  const ExecutablePathDir dir;
  const fs::path& r = dir.root();
  const fs::path home = dir.folder("ann");
  // The sibling's name starts with the home folder's name, so comparing plain text would place
  // anna/x inside ann.
  dir.folder("anna");
  dir.folder("outside");
  const fs::path target = dir.file("outside/real", kExecutable);
  dir.folder("ann/bin");
  // A link inside the home folder to a file outside it, and a folder
  // outside it that is a link into it.
  fs::create_symlink(target, home / "bin" / kName);
  fs::create_directory_symlink(home / "bin", r / "outside" / "into-home");
  fs::create_directory_symlink(home, r / "home-alias");
  // Worked out from the current folder, which this test does not change, so the path still leads
  // to the same entry when it is checked.
  const fs::path relative_inside = (home / "bin" / kName).lexically_relative(fs::current_path());

  struct Case {
    const char* label;
    fs::path entry;
    fs::path folder;
    bool inside;
  };
  // Links are followed in the folders leading to the entry, but not in its last part. So
  // outside/into-home/x counts as ann/bin/x and is inside, while the link in ann/bin stays inside
  // although its target is not. The last part need not exist, as the x entries show, and the
  // folder itself does not count as inside.
  const Case cases[] = {
      {"a file in a subfolder", home / "bin" / "x", home, true},
      {"a link lies where it is, not where it points", home / "bin" / kName, home, true},
      {"a folder whose name only begins with the home folder's", r / "anna" / "x", home, false},
      {"the folder itself", home, home, false},
      {"a file beside the folder", r / "outside" / "real", home, false},
      {"dot-dot leaves the folder", home / "bin" / ".." / ".." / "anna" / "x", home, false},
      {"a linked folder outside leads inside", r / "outside" / "into-home" / "x", home, true},
      {"the folder given through a link", home / "bin" / "x", r / "home-alias", true},
      {"a trailing separator on the folder", home / "bin" / "x", home.string() + "/", true},
      {"a relative entry", relative_inside, home, true},
      {"missing folders compare as written", "/nonexistent-qx/ann/bin/x", "/nonexistent-qx/ann",
       true},
      {"missing folders, a longer name", "/nonexistent-qx/anna/x", "/nonexistent-qx/ann", false},
      {"an empty folder never holds anything", home / "x", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(lies_inside(c.entry, c.folder), c.inside);
  }
}

}  // namespace
}  // namespace qx::types
