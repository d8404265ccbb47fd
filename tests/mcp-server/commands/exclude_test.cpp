// `exclude` against real folders: the file it reads and writes, what it
// prints, and its failures, in-process and through the executable.
#include "mcp-server/commands/exclude.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "mcp-server/executable.hpp"
#include "mcp-session/temp_dir.hpp"
#include "support/settings_scope.hpp"

namespace qx::testing {
namespace {

namespace fs = std::filesystem;
using server::ExcludeAction;
using server::ExcludeArgs;

// Exercises the exclude command against real folders, mostly in-process and at the end through the
// built executable, comparing messages, error text and the exact bytes left on disk. Command tests
// go through exclude_in, which points the command at a folder and flattens its result and captured
// output into one ExcludeRun, while the first tests call the line reader and writer directly. The
// expected symbols depend on the locale, so tests that compare them set LC_ALL before the command
// runs. The edit table gives each case a new folder, whereas the reader and writer tables reuse
// one file and overwrite it on each turn.
struct ExcludeRun {
  bool ok = false;
  std::string error;
  std::string printed;
};

// The folder goes in as args.path, so in-process tests need not change the working directory.
// Output is copied on success and on failure alike, which lets a test check that a failed command
// printed nothing; error stays empty on success.
ExcludeRun exclude_in(ExcludeAction action, std::vector<std::string> patterns,
                      const fs::path& folder, bool styled = false) {
  ExcludeArgs args;
  args.action = action;
  args.patterns = std::move(patterns);
  args.path = folder.string();
  std::ostringstream printed;
  // The command writes through a pointer to the local stream, so the text is collected only after
  // the call returns. Leaving styled false keeps escape codes out of the exact comparisons.
  auto done = server::run_exclude(args, server::ExcludeIo{&printed, styled});
  ExcludeRun r;
  r.ok = static_cast<bool>(done);
  if (!done) r.error = done.error();
  r.printed = printed.str();
  return r;
}

// Names whatever lies beside .contextignore, so an empty result after a write means its temporary
// is gone. The folder has to exist, because this directory_iterator constructor throws otherwise.
// Directory order is unspecified, so compare the result with a list only after sorting it.
std::vector<std::string> exclusion_leftovers(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name != ".contextignore") names.push_back(name);
  }
  return names;
}

// Compared byte for byte with what reset writes: three comment lines, an empty line, then 32
// patterns. The reset test also spells out the number 32 twice, so adding or dropping a pattern
// means changing those counts too.
const std::string kDefaultExclusionFile =
    "# .contextignore \u2014 Quorvelantrix indexing exclusion patterns\n"
    "# Syntax follows .gitignore conventions.\n"
    "# Server-side protections (.env, keys, credentials) are always active.\n"
    "\n"
    "node_modules/\ndist/\nbuild/\nout/\n.next/\n.nuxt/\n.svelte-kit/\n.parcel-cache/\n"
    ".turbo/\n__pycache__/\n.pytest_cache/\n.mypy_cache/\n*.log\n.DS_Store\ncoverage/\n"
    ".cache/\ntarget/\nbin/\nobj/\n.venv/\nvenv/\nvendor/\n.gradle/\n.idea/\n.vscode/\n"
    ".quorvelantrix/\n.cursor/\n.windsurf/\n.roo/\n.kilocode/\n*.min.js\n*.min.css\n";

// A line feed ends a line rather than separating two, so a final break adds no extra empty line,
// and text after the last break still counts as a line. Blanks and bytes that are not valid UTF-8
// come back unchanged.
TEST(ExclusionFile, ReadsLinesAsTheyAre) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  // For example, "a\n\nb" gives three lines with an empty one in the middle, and "\n" alone gives
  // one empty line. In "a\r\r\n" just the carriage return next to the line feed is dropped,
  // leaving "a\r".
  const Case cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {" a \r\n\t\n", {" a ", "\t"}},
      {"a\r\r\n", {"a\r"}},
      {"a\nb\r", {"a", "b\r"}},  // only a CR before an LF goes
      {"\xff\xfe\n", {"\xff\xfe"}},
  };
  TempDir dir;
  const fs::path file = dir.path() / ".contextignore";
  for (const auto& c : cases) {
    TempDir::write(file, c.bytes);
    EXPECT_EQ(server::read_exclusion_lines(file), c.lines) << c.bytes;
  }
  // A missing file and a folder both read as no lines, the same result as for an empty file. A
  // caller that must tell these apart needs more than this return value.
  EXPECT_TRUE(server::read_exclusion_lines(dir.path() / "missing").empty());
  EXPECT_TRUE(server::read_exclusion_lines(dir.path()).empty());  // a folder
}

// The lines are joined with line feeds, and one more is added unless the joined text already ends
// in one. Reading and writing are therefore not exact inverses: "a\n\n" reads as "a" and an empty
// line, which is written back as "a\n".
TEST(ExclusionFile, WritesLinesWithOneFinalLineBreak) {
  struct Case {
    std::vector<std::string> lines;
    std::string bytes;
  };
  const Case cases[] = {
      {{}, "\n"},         {{"a"}, "a\n"}, {{"a", "", "b"}, "a\n\nb\n"},
      {{"a", ""}, "a\n"},  // an empty last line supplies the break itself
      {{"", ""}, "\n"},
  };
  TempDir dir;
  const fs::path file = dir.path() / ".contextignore";
  for (const auto& c : cases) {
    ASSERT_TRUE(server::write_exclusion_lines(file, c.lines));
    EXPECT_EQ(TempDir::read(file), c.bytes);
  }
  EXPECT_TRUE(exclusion_leftovers(dir.path()).empty());
}

TEST(ExclusionFile, ReplacementKeepsTheModeAndNeverWritesThroughALink) {
  TempDir dir;
  const fs::path file = dir.path() / ".contextignore";
  TempDir::write(file, "a\n");
  ::chmod(file.c_str(), 0640);
  ASSERT_TRUE(server::write_exclusion_lines(file, {"b"}));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // st_mode also carries the file type, so the mask keeps just the permission bits. Mode 0640
  // differs from the 0644 a new file usually gets under umask 022, so a replacement that did not
  // carry the mode over would show up here.
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A linked file is read through the link but replaced beside it.
  const fs::path shared = dir.path() / "shared-ignore";
  TempDir::write(shared, "x\n");
  // The path must be free first, since create_symlink fails when something already has that name.
  fs::remove(file);
  fs::create_symlink(shared, file);
  // The result "x\ny\n" shows that the existing line came from the link's target, while the target
  // itself still holds just "x\n". Afterwards .contextignore is a file of its own and no longer
  // follows the shared one.
  const ExcludeRun added = exclude_in(ExcludeAction::Add, {"y"}, dir.path());
  ASSERT_TRUE(added.ok) << added.error;
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(TempDir::read(file), "x\ny\n");
  EXPECT_EQ(TempDir::read(shared), "x\n");
}

// A leftover is deleted only if both its name and its age fit. The stale file has a number and a
// UUID in its name and is five minutes old; the fresh one has the same form of name but a current
// time, and the foreign one is old but lacks that form.
TEST(ExclusionFile, WritingClearsTemporariesLeftByAKilledWriter) {
  TempDir dir;
  const fs::path file = dir.path() / ".contextignore";
  const fs::path stale =
      dir.path() / "..contextignore.4242.0f8fad5b-d9cb-469f-a165-70867728950e.tmp";
  const fs::path fresh =
      dir.path() / "..contextignore.4243.7c9e6679-7425-40de-944b-e07fc1f90ae7.tmp";
  const fs::path foreign = dir.path() / "..contextignore.notes.tmp";
  for (const auto& p : {stale, fresh, foreign}) TempDir::write(p, "half");
  // last_write_time takes a time of the filesystem clock, so the value is computed from that clock
  // and not from system_clock.
  const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
  fs::last_write_time(stale, old);
  // Ageing the foreign file as well leaves its name as the one reason for it to survive.
  fs::last_write_time(foreign, old);
  ASSERT_TRUE(server::write_exclusion_lines(file, {"a"}));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(fresh));  // may be a writer at work
  EXPECT_TRUE(fs::exists(foreign));
}

// An absent optional and an empty string mean different things here: the first is no file at all,
// the second a file of zero bytes. The printed text is compared in full, including line breaks.
struct ExcludeEditCase {
  const char* name;
  std::optional<std::string> before;  // none: no file
  ExcludeAction action;
  std::vector<std::string> patterns;
  std::optional<std::string> after;  // none: still no file
  std::string printed;
};

// Patterns match whole lines exactly, comments and leading blanks included. An edit that changes
// something rewrites the whole file with plain line feeds, while one that finds nothing to do
// leaves the bytes alone, as the "a\r\n" case shows.
TEST(ExcludeCommand, AddsAndRemovesExactLines) {
  // Under the plain C locale the marks come out as ASCII, so the expected symbols need a UTF-8
  // one. The object has a name so that it lives until the test ends.
  const ::qx::testing::EnvironmentChange symbols{"LC_ALL", "C.UTF-8"};
  // In the file-order case the lines are "a", "# c", "b" and an empty one, and the request names
  // "b", the empty line and "# c". The message follows the file, so it lists "# c", "b" and the
  // empty line, and "a" remains.
  const ExcludeEditCase cases[] = {
      {"add skips a line already there",
       "dist/\n# dist/\n",
       ExcludeAction::Add,
       {"dist/", "logs/"},
       "dist/\n# dist/\nlogs/\n",
       "\n\u2713 Added 1 pattern(s) to .contextignore:\n  + logs/\n"},
      {"add matches comments too",
       "dist/\n# dist/\n",
       ExcludeAction::Add,
       {"# dist/"},
       "dist/\n# dist/\n",
       "  \u2139  All patterns already exist in .contextignore\n"},
      {"add keeps blanks",
       "dist/\n",
       ExcludeAction::Add,
       {" dist/"},
       "dist/\n dist/\n",
       "\n\u2713 Added 1 pattern(s) to .contextignore:\n  +  dist/\n"},
      {"add creates the file without a header",
       std::nullopt,
       ExcludeAction::Add,
       {"*.log", "build/"},
       "*.log\nbuild/\n",
       "\n\u2713 Added 2 pattern(s) to .contextignore:\n  + *.log\n  + build/\n"},
      {"add the same new pattern twice",
       std::nullopt,
       ExcludeAction::Add,
       {"a", "a"},
       "a\n",
       "\n\u2713 Added 1 pattern(s) to .contextignore:\n  + a\n"},
      {"add rewrites CRLF and a missing last break",
       "a\r\nb",
       ExcludeAction::Add,
       {"c"},
       "a\nb\nc\n",
       "\n\u2713 Added 1 pattern(s) to .contextignore:\n  + c\n"},
      {"remove takes every copy",
       "x\ndist/\ny\ndist/\n",
       ExcludeAction::Remove,
       {"dist/"},
       "x\ny\n",
       "\n\u2713 Removed 2 pattern(s) from .contextignore:\n  - dist/\n  - dist/\n"},
      {"remove lists in file order",
       "a\n# c\nb\n\n",
       ExcludeAction::Remove,
       {"b", "", "# c"},
       "a\n",
       "\n\u2713 Removed 3 pattern(s) from .contextignore:\n  - # c\n  - b\n  - \n"},
      {"removing every line leaves one break",
       "a\r\nb\r\n",
       ExcludeAction::Remove,
       {"b", "a"},
       "\n",
       "\n\u2713 Removed 2 pattern(s) from .contextignore:\n  - a\n  - b\n"},
      {"remove of an absent pattern",
       "a\r\n",
       ExcludeAction::Remove,
       {"b", " a"},
       "a\r\n",
       "  \u2139  None of the specified patterns were found in .contextignore\n"},
      {"remove without a file",
       std::nullopt,
       ExcludeAction::Remove,
       {"a"},
       std::nullopt,
       "  \u2139  No .contextignore file found.\n"},
      {"remove from an empty file",
       "",
       ExcludeAction::Remove,
       {"a"},
       "",
       "  \u2139  No .contextignore file found.\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path file = dir.path() / ".contextignore";
    if (c.before) TempDir::write(file, *c.before);
    const ExcludeRun r = exclude_in(c.action, c.patterns, dir.path());
    // Every case expects success, including those with nothing to add or remove: these print a
    // notice and are not errors.
    EXPECT_TRUE(r.ok) << c.name << ": " << r.error;
    EXPECT_EQ(r.printed, c.printed) << c.name;
    if (c.after) {
      EXPECT_EQ(TempDir::read(file), *c.after) << c.name;
    } else {
      EXPECT_FALSE(fs::exists(file)) << c.name;
    }
    EXPECT_TRUE(exclusion_leftovers(dir.path()).empty()) << c.name;
  }
}

// Listing and counting are separate: the file reads as six lines and all six are printed with a
// two-space indent, empty ones too, but the count is 3. The carriage return after *.log does not
// reach the output.
TEST(ExcludeCommand, ListsTheFileAndCountsActivePatterns) {
  const ::qx::testing::EnvironmentChange symbols{"LC_ALL", "C.UTF-8"};
  TempDir dir;
  const fs::path file = dir.path() / ".contextignore";
  TempDir::write(file, "# build output\ndist/\n\n   \n*.log\r\n#x");
  const std::string footer =
      "\n  \U0001F6E1 Server-side protections (.env, keys, credentials) are always active.\n"
      "  Run quorvelantrix-mcp exclude info for details.\n";
  // The heading carries the full path of a folder made for this run, so it is built here. The same
  // heading is expected when the file is missing.
  const std::string heading = "\n\u2b21 Exclusion Patterns (" + file.string() + ")\n\n";

  const ExcludeRun listed = exclude_in(ExcludeAction::List, {}, dir.path());
  ASSERT_TRUE(listed.ok) << listed.error;
  EXPECT_EQ(listed.printed, heading +
                                "  # build output\n  dist/\n  \n     \n  *.log\n  #x\n\n"
                                "  \u2192 3 active pattern(s)\n" +
                                footer);

  const ExcludeRun styled = exclude_in(ExcludeAction::List, {}, dir.path(), true);
  // Styling dims comments and colours patterns yellow. The indent stays outside the escape codes,
  // and each line resets the style before its break.
  EXPECT_NE(styled.printed.find("  \x1b[2m# build output\x1b[0m\n  \x1b[33mdist/\x1b[0m\n"),
            std::string::npos)
      << styled.printed;
  EXPECT_NE(styled.printed.find("\x1b[2m\u2192\x1b[0m 3 active"), std::string::npos);

  fs::remove(file);
  const ExcludeRun missing = exclude_in(ExcludeAction::List, {}, dir.path());
  EXPECT_EQ(missing.printed,
            heading +
                "  \u2139  No .contextignore file found. Using server defaults only.\n\n"
                "  Run quorvelantrix-mcp exclude reset to create one with sensible defaults.\n" +
                footer);
  // Listing only suggests reset; it must not create the file itself.
  EXPECT_FALSE(fs::exists(file));
}

TEST(ExcludeCommand, ResetReplacesTheFileWithTheDefaults) {
  const ::qx::testing::EnvironmentChange symbols{"LC_ALL", "C.UTF-8"};
  TempDir dir;
  const fs::path file = dir.path() / ".contextignore";
  TempDir::write(file, "mine/\n# notes\r\nmore");
  const ExcludeRun r = exclude_in(ExcludeAction::Reset, {}, dir.path());
  ASSERT_TRUE(r.ok) << r.error;
  // Nothing of the earlier content is merged in: the custom pattern, the note and the mixed line
  // endings are all gone.
  EXPECT_EQ(TempDir::read(file), kDefaultExclusionFile);
  EXPECT_EQ(r.printed,
            "\n\u2713 Reset .contextignore to default patterns (32 patterns)\n"
            "  File: " +
                file.string() + "\n");
  EXPECT_TRUE(exclusion_leftovers(dir.path()).empty());

  // This count comes from reading the new file back, so it confirms the number in the reset
  // message. The header's three comment lines and its empty line are not counted.
  const ExcludeRun listed = exclude_in(ExcludeAction::List, {}, dir.path());
  EXPECT_NE(listed.printed.find("  \u2192 32 active pattern(s)\n"), std::string::npos);
}

TEST(ExcludeCommand, InfoPrintsTheProtectionsWithoutTouchingTheFile) {
  const ::qx::testing::EnvironmentChange symbols{"LC_ALL", "C.UTF-8"};
  TempDir dir;
  const ExcludeRun r = exclude_in(ExcludeAction::Info, {}, dir.path());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.printed,
            "\n\u2b21 Quorvelantrix Server-Side Security Protections\n\n"
            "  These protections are always active and cannot be disabled.\n\n"
            "  \u25a0 Always Blocked Files\n"
            "  Files that are never indexed regardless of settings:\n"
            "    .env and all .env.* (except .env.example/.sample/.template/.dist/.defaults)\n"
            "    .pem, .key, .p12, .pfx, .jks\n"
            "    id_rsa, id_ed25519, id_ecdsa, known_hosts\n"
            "    credentials.json, serviceAccountKey.json, .git-credentials\n"
            "    .npmrc, .pypirc, .netrc, .pgpass\n"
            "    credential dirs (skipped entirely): .ssh, .aws, .gnupg, .kube, .docker\n\n"
            "  \u25a0 Content Scanning\n"
            "  All file content is scanned before storage. Detected secrets are redacted:\n"
            "    \u2192 API keys and tokens (sk-, ghp_, AKIA, xoxb-, etc.)\n"
            "    \u2192 Private keys (PEM blocks)\n"
            "    \u2192 Connection strings with embedded credentials\n"
            "    \u2192 High-entropy strings that look like secrets\n\n"
            "  \u25a0 Your Custom Exclusions\n"
            "  In addition to server protections, manage project-specific patterns with:\n"
            "    quorvelantrix-mcp exclude list|add|remove|reset\n");
  // The folder started out empty, so this shows that info neither needs an exclusion file nor
  // creates one.
  EXPECT_TRUE(fs::is_empty(dir.path()));

  const ExcludeRun styled = exclude_in(ExcludeAction::Info, {}, dir.path(), true);
  EXPECT_NE(styled.printed.find("\x1b[31m\u25a0\x1b[0m \x1b[1mAlways Blocked Files\x1b[0m"),
            std::string::npos);
}

TEST(ExcludeCommand, FailuresLeaveTheFolderAsItWas) {
  TempDir dir;
  const fs::path file = dir.path() / ".contextignore";
  struct Case {
    ExcludeAction action;
    const char* error;
  };
  const Case usage[] = {
      {ExcludeAction::Add,
       "No patterns specified. Usage: quorvelantrix-mcp exclude add <pattern> [pattern...]"},
      {ExcludeAction::Remove,
       "No patterns specified. Usage: quorvelantrix-mcp exclude remove <pattern> [pattern...]"},
  };
  for (const auto& c : usage) {
    const ExcludeRun r = exclude_in(c.action, {}, dir.path());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
    // The usage text is returned as the error and not printed, which leaves it to the caller to
    // report it once.
    EXPECT_EQ(r.printed, "");
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));

  // A folder that is not there is an error only when writing.
  const fs::path gone = dir.path() / "gone";
  for (ExcludeAction action : {ExcludeAction::Add, ExcludeAction::Reset}) {
    // Add needs at least one pattern to get past the usage check and reach the missing folder.
    // Reset needs none, so the same argument does for both.
    const ExcludeRun r = exclude_in(action, {"a"}, gone);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "No such file or directory");
  }
  // With no folder there is no file either, so remove has nothing to do and succeeds without
  // creating anything.
  EXPECT_TRUE(exclude_in(ExcludeAction::Remove, {"a"}, gone).ok);
  EXPECT_FALSE(fs::exists(gone));

  // A folder in the file's place: the failed rename takes its temporary along.
  fs::create_directory(file);
  // A regular file cannot be renamed onto a directory, so the write fails at its last step, when
  // the temporary already exists. The folder must still be there and the temporary gone.
  const ExcludeRun reset = exclude_in(ExcludeAction::Reset, {}, dir.path());
  EXPECT_FALSE(reset.ok);
  EXPECT_EQ(reset.error, "Is a directory");
  EXPECT_TRUE(exclusion_leftovers(dir.path()).empty());
  EXPECT_TRUE(fs::is_directory(file));
}

TEST(ExcludeCommand, AddNeverReplacesAFileItCouldNotRead) {
  TempDir dir;
  const fs::path file = dir.path() / ".contextignore";
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  // Neither command waits on the pipe.
  const ExcludeRun listed = exclude_in(ExcludeAction::List, {}, dir.path());
  EXPECT_NE(listed.printed.find("No .contextignore file found."), std::string::npos);
  const ExcludeRun added = exclude_in(ExcludeAction::Add, {"a"}, dir.path());
  EXPECT_FALSE(added.ok);
  EXPECT_EQ(added.error, "not a regular file: " + file.string());
  EXPECT_TRUE(fs::is_fifo(file));

  fs::remove(file);
  // The target is relative and names the link itself, so resolving it can never reach a file. Add
  // must fail and leave the link in place.
  fs::create_symlink(".contextignore", file);  // a loop
  EXPECT_FALSE(exclude_in(ExcludeAction::Add, {"a"}, dir.path()).ok);
  EXPECT_TRUE(fs::is_symlink(file));
}

TEST(ExcludeExecutable, RunsInTheWorkingFolderAndReportsFailures) {
  using server::testing::clean_env;
  using server::testing::run_program;
  TempDir dir;
  const std::string cwd = dir.path().string();
  // The child process starts in the temporary folder, so commands without --path act there.
  const auto run = [&](std::vector<std::string> args) {
    return run_program(QX_EXECUTABLE, args, clean_env(), "", cwd);
  };

  // With no action given the command lists. Its text goes to standard error and standard output
  // stays empty.
  const auto listed = run({"exclude"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out, "");
  EXPECT_NE(listed.err.find("Exclusion Patterns (" + cwd + "/.contextignore)"), std::string::npos)
      << listed.err;
  EXPECT_NE(listed.err.find("No .contextignore file found."), std::string::npos);

  const auto usage = run({"exclude", "add"});
  EXPECT_EQ(usage.status, 1);
  EXPECT_EQ(usage.out, "");
  EXPECT_EQ(usage.err,
            "Exclude command failed: No patterns specified. Usage: quorvelantrix-mcp exclude add "
            "<pattern> [pattern...]\n");
  EXPECT_TRUE(fs::is_empty(dir.path()));

  // The "--" ends option parsing, so "-x" is stored as a pattern instead of being read as a flag.
  const auto added = run({"exclude", "add", "--", "-x", "*.log"});
  EXPECT_EQ(added.status, 0);
  EXPECT_EQ(added.out, "");
  EXPECT_EQ(TempDir::read(dir.path() / ".contextignore"), "-x\n*.log\n");

  // The folder given with --path wins over the working folder, which exists and would have let the
  // reset succeed.
  const auto failed = run({"exclude", "--path", cwd + "/gone", "reset"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "Exclude command failed: No such file or directory\n");
}

}  // namespace
}  // namespace qx::testing
