// The PATH lookup and the inside-a-folder test, on real folders with real
// executables, links and files that only look like candidates.
#include "mcp-types/process/executable_path.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

#include "mcp-types/process/process.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::types {
namespace {

namespace fs = std::filesystem;

constexpr const char* kName = "quorvelantrix-mcp";

class ExecutablePathDir {
 public:
  ExecutablePathDir() {
    std::string pattern = (fs::temp_directory_path() / "qx-exec-path-XXXXXX").string();
    root_ = fs::canonical(::mkdtemp(pattern.data()));
  }
  ~ExecutablePathDir() { fs::remove_all(root_); }
  ExecutablePathDir(const ExecutablePathDir&) = delete;
  ExecutablePathDir& operator=(const ExecutablePathDir&) = delete;

  const fs::path& root() const { return root_; }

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

constexpr auto kExecutable = fs::perms::owner_all;
constexpr auto kNotExecutable = fs::perms::owner_read | fs::perms::owner_write;

// The test moves into a folder for its lifetime and back at the end.
class CurrentFolderChange {
 public:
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
  const CurrentFolderChange moved(r / "cwd");
  const std::string relative_first = fs::relative(r / "first", fs::current_path()).string();
  const std::string last = (r / "first").string();

  struct Case {
    const char* label;
    std::optional<std::string> path;
    std::optional<fs::path> home;
    std::optional<fs::path> expected;
    PathLookup options = {};
    std::string_view name = kName;
  };
  const auto p = [&](std::initializer_list<const char*> folders) {
    std::string out;
    for (const char* f : folders) {
      if (!out.empty()) out += ":";
      out += std::string(f).starts_with("~") ? std::string(f) : (r / f).string();
    }
    return out;
  };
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
  constexpr auto kNotExecutable = ProgramFailure::NotExecutable;
  const std::string name(kName);
  struct Case {
    const char* label;
    std::string program;
    std::optional<std::string> path;
    std::optional<fs::path> folder;
    Found expected;
  };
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
  const CurrentFolderChange moved(r / "cwd");
  const qx::testing::EnvironmentChange elsewhere("PATH", (r / "second").string());

  {
    const qx::testing::ScopedSettings settings(
        {{"PATH", ":" + (r / "first").string() + ":" + (r / "second").string()}});
    EXPECT_EQ(resolve_program(kName), first);
    fs::remove(first);
    EXPECT_EQ(resolve_program(kName), second);
  }
  {
    const qx::testing::ScopedSettings settings(
        {{"PATH", "~/bin:" + (r / "second").string()}, {"HOME", (r / "home").string()}});
    EXPECT_EQ(resolve_program(kName), in_home);
  }
  {
    const qx::testing::ScopedSettings settings({{"PATH", std::string("::.")}});
    EXPECT_EQ(resolve_program(kName), std::nullopt);
    EXPECT_EQ(resolve_program(""), std::nullopt);
    EXPECT_EQ(resolve_program("./quorvelantrix-mcp"), fs::path("./quorvelantrix-mcp"));
  }
  {
    // No PATH at all: the system's default search path, as exec takes it.
    const qx::testing::ScopedSettings settings;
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
  EXPECT_FALSE(is_executable_file(dir.root()));
  EXPECT_FALSE(is_executable_file(dir.root() / "missing"));
}

TEST(CanonicalOrSelf, ResolvesLinksAndKeepsWhatCannotBeResolved) {
  const ExecutablePathDir dir;
  const fs::path target = dir.file("real/x", kExecutable);
  fs::create_directory_symlink(dir.root() / "real", dir.root() / "alias");
  EXPECT_EQ(canonical_or_self(dir.root() / "alias" / "." / "x"), target);
  EXPECT_EQ(canonical_or_self(dir.root() / "alias" / "missing"), dir.root() / "alias" / "missing");
  EXPECT_EQ(canonical_or_self("relative/missing"), fs::path("relative/missing"));
}

TEST(LiesInside, WholeComponentsAfterTheFoldersAreResolved) {
  const ExecutablePathDir dir;
  const fs::path& r = dir.root();
  const fs::path home = dir.folder("ann");
  dir.folder("anna");
  dir.folder("outside");
  const fs::path target = dir.file("outside/real", kExecutable);
  dir.folder("ann/bin");
  // A link inside the home folder to a file outside it, and a folder
  // outside it that is a link into it.
  fs::create_symlink(target, home / "bin" / kName);
  fs::create_directory_symlink(home / "bin", r / "outside" / "into-home");
  fs::create_directory_symlink(home, r / "home-alias");
  const fs::path relative_inside = (home / "bin" / kName).lexically_relative(fs::current_path());

  struct Case {
    const char* label;
    fs::path entry;
    fs::path folder;
    bool inside;
  };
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

// The first word of a command as `sh -c` reads it: every word this reads
// is compared with what the shell itself makes of it, and a word with an
// expansion whose value only the running shell knows is not read at all.
TEST(ShellWords, TheProgramIsWhatTheShellMakesOfTheFirstWord) {
  const ExecutablePathDir dir;
  const fs::path home = dir.folder("home");
  const fs::path spaced = dir.folder("my home");
  // What the shell gives the word as the first argument of `set`.
  const auto shell_reads = [](const std::string& command, const fs::path& with_home) {
    const auto out = run_process(Command("/bin/sh")
                                     .args({"-c", "set -- " + command + "\nprintf '%s' \"$1\""})
                                     .env("HOME", with_home.string()),
                                 Deadline::after(std::chrono::seconds(10)));
    EXPECT_TRUE(out && out->success()) << command;
    return out ? out->out : std::string();
  };
  const std::string h = home.string();
  struct Case {
    const char* label;
    std::string command;
    std::optional<fs::path> home;
    std::string written;
    // None: the shell alone can tell.
    std::optional<std::string> program;
  };
  const std::string rest = " hook stop --quorvelantrix-managed-hook=v1";
  const Case cases[] = {
      {"an absolute path", "/opt/q/qx" + rest, home, "/opt/q/qx", "/opt/q/qx"},
      {"a quoted path with a blank", "  \"/opt/q x/qx\"" + rest, home, "\"/opt/q x/qx\"",
       "/opt/q x/qx"},
      {"a bare name", "qx" + rest, home, "qx", "qx"},
      {"an unquoted tilde", "~/bin/qx" + rest, home, "~/bin/qx", h + "/bin/qx"},
      {"a tilde alone", "~" + rest, home, "~", h},
      {"a quoted tilde stays", "\"~/bin/qx\"" + rest, home, "\"~/bin/qx\"", "~/bin/qx"},
      {"a tilde before a quoted slash stays", "~\"/bin/qx\"" + rest, home, "~\"/bin/qx\"",
       "~/bin/qx"},
      {"a tilde inside the word stays", "/opt/~/qx" + rest, home, "/opt/~/qx", "/opt/~/qx"},
      {"$HOME in double quotes", "\"$HOME/bin/qx\"" + rest, home, "\"$HOME/bin/qx\"",
       h + "/bin/qx"},
      {"$HOME unquoted", "$HOME/bin/qx" + rest, home, "$HOME/bin/qx", h + "/bin/qx"},
      {"${HOME} in double quotes", "\"${HOME}/bin/qx\"" + rest, home, "\"${HOME}/bin/qx\"",
       h + "/bin/qx"},
      {"${HOME} unquoted", "${HOME}/bin/qx" + rest, home, "${HOME}/bin/qx", h + "/bin/qx"},
      {"$HOME in single quotes stays", "'$HOME/bin/qx'" + rest, home, "'$HOME/bin/qx'",
       "$HOME/bin/qx"},
      {"an escaped $HOME stays", "\\$HOME/bin/qx" + rest, home, "\\$HOME/bin/qx", "$HOME/bin/qx"},
      {"escapes in double quotes", "\"/opt/\\$HOME/\\\"q\\\"\\\\x\\y\"" + rest, home,
       "\"/opt/\\$HOME/\\\"q\\\"\\\\x\\y\"", "/opt/$HOME/\"q\"\\x\\y"},
      {"quoted and unquoted pieces", "\"$HOME\"/bin/'q x'/qx" + rest, home,
       "\"$HOME\"/bin/'q x'/qx", h + "/bin/q x/qx"},
      {"a home with a blank, quoted", "\"$HOME/qx\"" + rest, spaced, "\"$HOME/qx\"",
       spaced.string() + "/qx"},
      {"a home with a blank, after a tilde", "~/qx" + rest, spaced, "~/qx",
       spaced.string() + "/qx"},
      {"a dollar before a slash", "/opt/$/qx" + rest, home, "/opt/$/qx", "/opt/$/qx"},
      {"an operator ends the word", "/opt/qx;" + rest, home, "/opt/qx", "/opt/qx"},
      {"a redirection ends the word", "/opt/qx>/dev/null" + rest, home, "/opt/qx", "/opt/qx"},
      // The shell alone can tell these.
      {"another variable", "$CLAUDE_PROJECT_DIR/bin/qx" + rest, home, "$CLAUDE_PROJECT_DIR/bin/qx",
       std::nullopt},
      {"another variable quoted", "\"$CLAUDE_PROJECT_DIR\"/bin/qx" + rest, home,
       "\"$CLAUDE_PROJECT_DIR\"/bin/qx", std::nullopt},
      {"a longer name than HOME", "$HOMEDIR/qx" + rest, home, "$HOMEDIR/qx", std::nullopt},
      {"a default", "\"${HOME:-/h}/qx\"" + rest, home, "\"${HOME:-/h}/qx\"", std::nullopt},
      {"a command substitution", "\"$(echo /o p)\"/qx" + rest, home, "\"$(echo /o p)\"/qx",
       std::nullopt},
      {"a backquote", "`echo /opt`/qx" + rest, home, "`echo /opt`/qx", std::nullopt},
      {"a positional parameter", "$1/qx" + rest, home, "$1/qx", std::nullopt},
      {"another user's home", "~root/qx" + rest, home, "~root/qx", std::nullopt},
      {"a pattern", "/opt/q*/qx" + rest, home, "/opt/q*/qx", std::nullopt},
      {"$HOME unquoted, a home with a blank", "$HOME/qx" + rest, spaced, "$HOME/qx", std::nullopt},
      {"no home known", "~/qx" + rest, std::nullopt, "~/qx", std::nullopt},
      {"no home known for $HOME", "\"$HOME/qx\"" + rest, std::nullopt, "\"$HOME/qx\"",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ShellWords line = shell_words(c.command, c.home);
    ASSERT_NE(line.first(), nullptr) << c.command;
    EXPECT_EQ(line.fault, ShellLineFault::None);
    EXPECT_EQ(line.first()->words.front().written, c.written);
    EXPECT_EQ(line.first()->program, c.program);
    if (c.program && c.home) EXPECT_EQ(shell_reads(c.command, *c.home), *c.program);
  }
  for (const char* blank : {"", "  \t", "\n\n "}) {
    EXPECT_TRUE(shell_words(blank, home).commands.empty()) << blank;
  }
}

// A whole command line as `sh -c` reads it: the words of its first
// command, beside what the shell does with the line (`sh -n` refuses what
// is never closed and an operator nothing follows); a comment line, or one
// the shell refuses, still shows what it holds.
TEST(ShellWords, ALineIsItsFirstCommandsWordsOrWhyTheShellRunsNothing) {
  const ExecutablePathDir dir;
  const fs::path home = dir.folder("home");
  const std::string h = home.string();
  using Values = std::vector<std::optional<std::string>>;
  const auto none = std::optional<std::string>();
  struct Case {
    std::string command;
    Values values;
    // More than the first command runs: `set --` gets other words.
    bool followed = false;
    ShellLineFault fault = ShellLineFault::None;
    std::string refused = {};
  };
  const Case cases[] = {
      {"\"/opt/q x/qx\"  hook   stop", {"/opt/q x/qx", "hook", "stop"}},
      {"\"$HOME\"/qx 'ho'ok st\\op \"\"", {h + "/qx", "hook", "stop", ""}},
      {"\"${HOME}\"/qx hook \\\n stop", {h + "/qx", "hook", "stop"}},
      {"/opt/qx hook stop # a note", {"/opt/qx", "hook", "stop"}},
      {"/opt/qx hook stop; /opt/other", {"/opt/qx", "hook", "stop"}, true},
      {"/opt/qx hook stop >/dev/null", {"/opt/qx", "hook", "stop"}},
      {"/opt/qx hook stop\n/opt/other", {"/opt/qx", "hook", "stop"}, true},
      {"/opt/qx hook stop \n \n", {"/opt/qx", "hook", "stop"}},
      {"/opt/qx hook stop # a note\n/opt/other", {"/opt/qx", "hook", "stop"}, true},
      {"/opt/qx hook stop # a note\n", {"/opt/qx", "hook", "stop"}},
      {"/opt/qx hook stop &&\n\n /opt/other", {"/opt/qx", "hook", "stop"}, true},
      {"/opt/qx hook stop | ( /opt/other )", {"/opt/qx", "hook", "stop"}, true},
      {"# a note\n\n  # another\n/opt/qx hook stop", {"/opt/qx", "hook", "stop"}, true},
      {"$(printf %s \"$HOME\")/qx hook $1", {none, "hook", none}},
      {"`printf %s $HOME`/qx hook", {none, "hook"}},
      {"#/opt/qx hook stop", {"/opt/qx", "hook", "stop"}, false, ShellLineFault::Comment},
      {"  # /opt/qx hook", {"/opt/qx", "hook"}, false, ShellLineFault::Comment},
      {"#X=1 exec /opt/qx hook\n# a note", {"/opt/qx", "hook"}, false, ShellLineFault::Comment},
      {"#", {}, false, ShellLineFault::Comment},
      {"\"/opt/qx hook stop", {none, "hook", "stop"}, false, ShellLineFault::Unclosed, "\""},
      {"/opt/qx' hook stop", {none, "hook", "stop"}, false, ShellLineFault::Unclosed, "'"},
      {"/opt/qx hook \"stop", {"/opt/qx", "hook", none}, false, ShellLineFault::Unclosed, "\""},
      {"\"/opt/qx\\\" hook", {none, "hook"}, false, ShellLineFault::Unclosed, "\""},
      {"${HOME/qx hook", {none, "hook"}, false, ShellLineFault::Unclosed, "${"},
      {"\"${HOME\" hook", {none, "hook"}, false, ShellLineFault::Unclosed, "${"},
      {"$(printf x hook", {none, "x", "hook"}, false, ShellLineFault::Unclosed, "$("},
      {"`printf x hook", {none, "x", "hook"}, false, ShellLineFault::Unclosed, "`"},
      // What follows the first command on its line is refused with it.
      {"/opt/qx hook stop; echo \"x",
       {"/opt/qx", "hook", "stop"},
       true,
       ShellLineFault::Unclosed,
       "\""},
      {"/opt/qx hook stop || \"x",
       {"/opt/qx", "hook", "stop"},
       true,
       ShellLineFault::Unclosed,
       "\""},
      {"/opt/qx hook stop &&", {"/opt/qx", "hook", "stop"}, true, ShellLineFault::Dangling, "&&"},
      {"/opt/qx hook stop ||\n", {"/opt/qx", "hook", "stop"}, true, ShellLineFault::Dangling, "||"},
      {"/opt/qx hook stop | ;", {"/opt/qx", "hook", "stop"}, true, ShellLineFault::Dangling, "|"},
      {"/opt/qx hook stop 2>", {"/opt/qx", "hook", "stop"}, false, ShellLineFault::Dangling, ">"},
      {"/opt/qx >| ; hook", {"/opt/qx"}, true, ShellLineFault::Dangling, ">|"},
      {"/opt/qx hook stop; : >", {"/opt/qx", "hook", "stop"}, true, ShellLineFault::Dangling, ">"},
      // A group, a subshell or a list the shell cannot close or parse.
      {"( /opt/qx hook stop", {"/opt/qx", "hook", "stop"}, false, ShellLineFault::Unclosed, "("},
      {"{ /opt/qx hook stop }",
       {"/opt/qx", "hook", "stop", "}"},
       false,
       ShellLineFault::Unclosed,
       "{"},
      {"/opt/qx hook stop )", {"/opt/qx", "hook", "stop"}, false, ShellLineFault::Unexpected, ")"},
      {"; /opt/qx hook", {"/opt/qx", "hook"}, false, ShellLineFault::Unexpected, ";"},
      {"fi; /opt/qx hook", {"/opt/qx", "hook"}, true, ShellLineFault::Unexpected, "fi"},
      {"/opt/qx hook stop; ; x", {"/opt/qx", "hook", "stop"}, true, ShellLineFault::Unexpected,
       ";"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const ShellWords line = shell_words(c.command, home);
    Values values;
    if (line.first()) {
      for (const ShellWord& word : line.first()->words) values.push_back(word.value);
    }
    EXPECT_EQ(values, c.values);
    EXPECT_EQ(line.fault, c.fault);
    EXPECT_EQ(line.refused, c.refused);
    const auto checked = run_process(Command("/bin/sh").args({"-n", "-c", c.command}),
                                     Deadline::after(std::chrono::seconds(10)));
    ASSERT_TRUE(checked);
    const bool refused = c.fault == ShellLineFault::Unclosed ||
                         c.fault == ShellLineFault::Dangling ||
                         c.fault == ShellLineFault::Unexpected;
    EXPECT_EQ(checked->status.code, refused ? 2 : 0) << checked->err;
    // Each value read is the argument the shell gives.
    if (c.fault != ShellLineFault::None || c.followed ||
        std::find(values.begin(), values.end(), none) != values.end()) {
      continue;
    }
    const auto given =
        run_process(Command("/bin/sh")
                        .args({"-c", "set -- " + c.command + "\nprintf '%s\\n' \"$@\""})
                        .env("HOME", h),
                    Deadline::after(std::chrono::seconds(10)));
    ASSERT_TRUE(given && given->success()) << c.command;
    std::string expected;
    for (const auto& value : values) expected += *value + "\n";
    EXPECT_EQ(given->out, expected);
  }
}

// The simple command that runs, whatever stands around it: `sh -c` runs
// each line, and the program it starts writes down its own path and
// arguments, which are the words read, through the runners that start it,
// the lists, groups and subshells it stands in and a shell's -c string.
// Where only the shell can say what runs, the program is left unjudged;
// where only the shell can say whether it comes to the command, so is its
// reach; where nothing runs, the command is read but never reached.
TEST(ShellWords, TheCommandIsTheOneTheShellRunsWhateverStandsAroundIt) {
  const ExecutablePathDir dir;
  const fs::path home = dir.folder("home");
  const fs::path record = dir.root() / "ran";
  const fs::path program = dir.root() / "bin" / "q x";
  fs::create_directories(program.parent_path());
  std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" << record.string()
                         << "'\n";
  fs::permissions(program, kExecutable);
  const std::string p = "'" + program.string() + "'";
  const std::string marker = "--quorvelantrix-managed-hook=v1";
  const std::string args = " hook stop " + marker;
  using Values = std::vector<std::optional<std::string>>;
  using Runners = std::vector<std::string>;
  const Values ours = {program.string(), "hook", "stop", marker};
  const std::string folder = program.parent_path().string();
  struct Case {
    std::string command;
    ShellReach reach = ShellReach::Runs;
    // What decides a reach other than Runs.
    std::string by = {};
    Runners runners = {};
    // The words read; none: the same as what the program is given.
    std::optional<Values> values = std::nullopt;
    // Whether the program is judged: false, only the shell can tell.
    bool judged = true;
    // Whether the shell starts the program.
    bool runs = true;
  };
  const Case cases[] = {
      {"X=1 " + p + args},
      {"X=\"a b\" Y=$(printf z) " + p + args},
      {"env X=1 " + p + args, {}, {}, {"env"}},
      {"/usr/bin/env -i -u HOME --chdir=/ X=1 " + p + args, {}, {}, {"/usr/bin/env"}},
      {"env -- env X=1 " + p + args, {}, {}, {"env", "env"}},
      {"exec " + p + args},
      {"X=1 exec env X=2 " + p + args, {}, {}, {"env"}},
      {"command " + p + args},
      {"command exec " + p + args},
      {p + args + ";"},
      {p + args + " 2>/dev/null"},
      {"2>/dev/null " + p + " hook stop >/dev/null " + marker + " </dev/null"},
      {p + args + " 2>&1 | cat"},
      {p + args + " || true"},
      {p + args + " && true"},
      {p + args + " <<EOF\nbody\nEOF"},
      {"cat <<'EOF' >/dev/null\n" + p + args + "\nEOF\n" + p + args},
      {"# a note\n" + p + args},
      {"#!/bin/bash\n# a header\nexec " + p + args + "\n"},
      // The runners that start the program they are given.
      {"timeout 30 " + p + args, {}, {}, {"timeout"}},
      {"timeout -k 5 --signal=TERM --preserve-status 1.5m " + p + args, {}, {}, {"timeout"}},
      {"nice -n 5 " + p + args, {}, {}, {"nice"}},
      {"nice -5 " + p + args, {}, {}, {"nice"}},
      {"nohup " + p + args + " </dev/null", {}, {}, {"nohup"}},
      {"stdbuf -oL -e 0 " + p + args, {}, {}, {"stdbuf"}},
      {"ionice -c 2 -n 7 " + p + args, {}, {}, {"ionice"}},
      {"setsid -w " + p + args, {}, {}, {"setsid"}},
      {"time -p " + p + args + " 2>/dev/null", {}, {}, {"time"}},
      {"exec nice timeout 5 env X=1 " + p + args, {}, {}, {"nice", "timeout", "env"}},
      {"env -S \"" + p + args + "\"", {}, {}, {"env"}},
      {"env -S\"X=1 " + p + " hook\\_stop\" " + marker, {}, {}, {"env"}},
      {"sh -c \"" + p + args + "\"", {}, {}, {"sh"}},
      {"/bin/sh -ec \"true; " + p + args + "\"", {}, {}, {"/bin/sh"}},
      {"bash -c \"exec -a qx " + p + args + "\"", {}, {}, {"bash"}},
      {"nice sh -c \"timeout 5 " + p + args + "\"", {}, {}, {"nice", "sh", "timeout"}},
      // What the shell comes to through lists, groups and subshells.
      {"( " + p + args + " )"},
      {"{ " + p + args + "; }"},
      {"{ " + p + args + "; } 2>/dev/null"},
      {"! " + p + args},
      {"true && " + p + args},
      {": && ! false && " + p + args},
      {"false || " + p + args},
      {"true; " + p + args},
      {"echo start >/dev/null; " + p + args},
      {"( cd / ); " + p + args},
      {"/bin/true\n" + p + args},
      // Only the shell running it can tell.
      {"cd /; " + p + args, ShellReach::Unknown, "cd /;"},
      {"X=1; " + p + args, ShellReach::Unknown, "X=1;"},
      {"test -d / && " + p + args, ShellReach::Unknown, "test -d / &&"},
      {"if true; then " + p + args + "; fi", ShellReach::Unknown, "if"},
      {"f() { " + p + args + "; }; f", ShellReach::Unknown, "f()"},
      {"PATH=" + folder + " 'q x'" + args, {}, {},
       {}, Values{"q x", "hook", "stop", marker}, false},
      {"env -C " + folder + " './q x'" + args, {}, {},
       {"env"}, Values{"./q x", "hook", "stop", marker}, false},
      {"PATH=" + folder + " timeout 5 " + p + args, {}, {},
       {"timeout"}, std::nullopt, false, false},
      // Nothing runs it.
      {"false && " + p + args, ShellReach::Never, "false &&", {}, std::nullopt, true, false},
      {"true || " + p + args, ShellReach::Never, "true ||", {}, std::nullopt, true, false},
      {"! true && " + p + args, ShellReach::Never, "! true &&", {}, std::nullopt, true, false},
      {"command -v " + p + args + " >/dev/null", ShellReach::Never, "command -v", {}, std::nullopt,
       false, false},
      {"X=1", {}, {}, {}, Values{}, true, false},
      {"exec >/dev/null", {}, {}, {}, Values{}, true, false},
      // dash's exec takes no option: "-a" is the program it looks for.
      {"exec -a qx " + p + args, {}, {}, {}, Values{"-a", "qx", program.string(), "hook", "stop",
       marker}, true, false},
      // Runners and strings their program refuses, read no further.
      {"timeout soon " + p + args, {}, {}, {}, Values{"timeout", "soon", program.string(), "hook",
       "stop", marker}, false, false},
      {"env -S \"" + p + args + " \\$X\"", {}, {}, {}, Values{"env", "-S", p + args + " $X"},
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::error_code ec;
    fs::remove(record, ec);
    const auto ran = run_process(Command("/bin/sh").args({"-c", c.command}).env("HOME", home),
                                 Deadline::after(std::chrono::seconds(10)));
    ASSERT_TRUE(ran);
    EXPECT_EQ(fs::exists(record), c.runs) << ran->err;
    const ShellWords line = shell_words(c.command, home);
    EXPECT_EQ(line.fault, ShellLineFault::None);
    // The command that holds the marker, else the first.
    const ShellCommand* read = line.first();
    for (const ShellCommand& command : line.commands) {
      if (std::any_of(command.words.begin(), command.words.end(),
                      [&](const ShellWord& word) { return word.value == marker; })) {
        read = &command;
        break;
      }
    }
    Values values;
    if (read) {
      for (const ShellWord& word : read->words) values.push_back(word.value);
    }
    if (!c.values) {
      ASSERT_NE(read, nullptr);
      EXPECT_EQ(values, ours);
      if (c.runs) {
        std::string given;
        for (const auto& value : values) given += value.value_or("?") + "\n";
        EXPECT_EQ(::qx::testing::read_file(record), given);
      }
    } else {
      EXPECT_EQ(values, *c.values);
    }
    if (!read) continue;
    EXPECT_EQ(read->reach, c.reach);
    EXPECT_EQ(read->decided_by, c.by);
    EXPECT_EQ(read->runners, c.runners);
    const auto judged = c.judged && !values.empty() ? values.front() : std::nullopt;
    EXPECT_EQ(read->program, judged);
  }
  // The shell waits for nothing of a list it runs in the background.
  const ShellWords background = shell_words("( " + p + args + " & ) || true", home);
  ASSERT_EQ(background.commands.size(), 2u);
  EXPECT_TRUE(background.commands[0].background);
  EXPECT_EQ(background.commands[0].reach, ShellReach::Runs);
  EXPECT_FALSE(background.commands[1].background);
  // A line after one the shell refuses never runs; one before it has.
  const ShellWords refused = shell_words(p + args + "\n" + p + " \"x", home);
  ASSERT_EQ(refused.commands.size(), 2u);
  EXPECT_EQ(refused.commands[0].reach, ShellReach::Runs);
  EXPECT_EQ(refused.commands[1].reach, ShellReach::Refused);
  EXPECT_EQ(refused.commands[1].fault, ShellLineFault::Unclosed);
  const ShellWords whole = shell_words("true &&\n" + p + args + "; \"x", home);
  ASSERT_EQ(whole.commands.size(), 3u);
  EXPECT_EQ(whole.commands[0].reach, ShellReach::Refused);
  EXPECT_EQ(whole.commands[1].reach, ShellReach::Refused);
  // A comment runs nothing of what it holds.
  const ShellWords comment = shell_words("#" + p + args, home);
  ASSERT_EQ(comment.commands.size(), 1u);
  EXPECT_EQ(comment.commands[0].reach, ShellReach::Refused);
  EXPECT_EQ(comment.commands[0].fault, ShellLineFault::Comment);
}

}  // namespace
}  // namespace qx::types
