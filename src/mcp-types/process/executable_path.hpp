// Finding a program on the search path, and the questions asked of what was
// found: is it an executable, is it the same file as another, does it lie
// inside the user's own folders. The process runner starts every bare
// program name through this lookup; the self-update runner and the `update`
// command keep their own rules for what to do with the answers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/result.hpp"

namespace qx::types {

// Whether a path is "~" or starts with "~/": the home folder, as in a PATH
// entry. Paths a shell leaves alone ("--path=~/bin", a quoted "~/bin")
// arrive that way too.
bool names_home_folder(std::string_view path);
// Such a path below the home folder, none when `home` is unknown or
// relative; any other path ("~user/bin" too) as it stands.
std::optional<std::filesystem::path> expand_home_folder(
    std::string_view path, const std::optional<std::filesystem::path>& home);

// A regular file (links followed) that this user may execute.
bool is_executable_file(const std::filesystem::path& path);

struct PathLookup {
  // Only files this user may execute count; off, any regular file does.
  bool executable = true;
  // Where empty and relative entries lead, as a shell takes them against
  // the folder it runs in; none: they are skipped.
  std::optional<std::filesystem::path> relative_from = std::nullopt;
};

// The first regular file (links followed) named `name` in the folders of
// `path_variable` (entries separated by ":"), as found, not canonicalised.
// An entry that names the home folder is expanded (expand_home_folder), and
// is skipped when that is unknown or relative. Empty and other relative
// entries are skipped too, unless the lookup names their folder: a shell
// takes them against the current folder, and that is often a checkout whose
// files anyone may have written, so a program "found" there would be
// theirs. A name holding "/", no PATH, or no such file, gives nothing.
std::optional<std::filesystem::path> find_on_path(std::string_view name,
                                                  std::optional<std::string_view> path_variable,
                                                  const std::optional<std::filesystem::path>& home,
                                                  PathLookup options = {});

// Why a shell fails to start a program: nothing is there (its status 127),
// or what is there is no file this user may execute (126).
enum class ProgramFailure : unsigned char { NotFound, NotExecutable };

// The file a shell running in `folder` starts for a command whose first
// word is `program`, that word as exec gets it (quotes removed, a "~" the
// shell expands already expanded, any other left as written). A name
// holding "/" is that file, taken from `folder` when relative; any other is
// looked up along `path_variable` as find_on_path does, with empty and
// relative entries taken from `folder`. Only a regular file (links
// followed) this user may execute starts. Without a folder, what would
// depend on one is not there.
Result<std::filesystem::path, ProgramFailure> find_program_as_shell(
    std::string_view program, std::optional<std::string_view> path_variable,
    const std::optional<std::filesystem::path>& home,
    const std::optional<std::filesystem::path>& folder);

// A word of a command line as `sh -c` reads it.
struct ShellWord {
  // As written, quotes and all.
  std::string written;
  // What exec gets: quotes removed, escapes undone, a "~" at the head of
  // an unquoted word and $HOME or ${HOME} outside single quotes expanded.
  // None when the word holds any other expansion (another variable, a
  // command substitution, a pattern, "~user"): only the shell running it
  // knows what that gives.
  std::optional<std::string> value;
};

// Why `sh -c` runs nothing of a line that holds a command.
enum class ShellLineFault : unsigned char {
  None,
  // A quote, "${", "$(", a backquote, a subshell's "(" or a group's "{" is
  // never closed: the shell refuses the line (its status 2).
  Unclosed,
  // An operator or a redirection on the command's line that nothing
  // follows ("&&" at the end, a ">" without its file): refused the same way.
  Dangling,
  // An operator or a reserved word where no command may stand ("; x", a
  // "fi" without its "if", a ")" that closes nothing): refused too.
  Unexpected,
  // The line is a comment.
  Comment,
};

// Which shell reads a line: the agents run hook commands with `sh -c`,
// which on Debian is dash; a script runs with the shell its "#!" line
// names.
enum class ShellDialect : unsigned char {
  // dash: `exec` takes no options (`exec -a x` runs a program named
  // "-a"), and `time` is a program found along PATH.
  Sh,
  // bash: `exec [-cl] [-a name]`, and `time [-p]` before a pipeline is a
  // reserved word.
  Bash,
};

// Whether the shell comes to a simple command when it runs the line.
enum class ShellReach : unsigned char {
  Runs,
  // What stands before it keeps the shell from it: `false &&`, `true ||`,
  // `command -v`.
  Never,
  // Only the shell running it can tell: what runs before it decides
  // (`cd x &&`, `set -e;`), it runs in a function or in a compound command
  // read no further (`if`, `while`, `case`).
  Unknown,
  // The shell refuses its line, or a line before it, before running
  // anything of it; or the command is a comment.
  Refused,
};

// A simple command of a line as `sh -c` reads it.
struct ShellCommand {
  // The program it runs and that program's arguments, whatever stands
  // around them: past the assignments before them, `command` and `exec`
  // with their options, `env` with its options, assignments and split
  // string (-S), and the runners that start the program they are given
  // (`timeout`, `nice`, `nohup`, `stdbuf`, `ionice`, `setsid`, `time`, and
  // a shell's `-c` string, read as a line of its own); without the
  // redirections. A command that cannot be read past (an option a builtin
  // or a runner does not take) keeps its words from there. In a line the
  // shell refuses, what follows an opener never closed is read as if the
  // opener were plain text (that word has no value).
  std::vector<ShellWord> words;
  // What exec starts: the first word's value. None when that has no value
  // or is no program at all (a function's name, a builtin or runner given
  // what it does not take), or when the command sets what decides the file
  // a name leads to (a PATH, env's folder): only the shell running it
  // knows what that starts.
  std::optional<std::string> program;
  // The programs started on the way to `program`, in order, each as exec
  // gets it: each must start for the program to.
  std::vector<std::string> runners;
  ShellReach reach = ShellReach::Runs;
  // Where it is Never or Unknown: what decides it, as written ("false &&",
  // "cd /x;", "if").
  std::string decided_by;
  // Where it is Refused: why, as the line's own fault and refused text.
  ShellLineFault fault = ShellLineFault::None;
  std::string refused;
  // It runs in the background ("&"): the shell waits for none of it, and
  // its standard input is empty.
  bool background = false;
};

// A line as `sh -c` reads it.
struct ShellWords {
  // Its simple commands in the order they stand, those in lists, pipelines,
  // subshells, brace groups, after `!` and inside a shell's `-c` string
  // among them; comment lines skipped. In a text of nothing but comments,
  // the commands are those the first comment holds, each Refused.
  std::vector<ShellCommand> commands;
  // The first fault of the line, where there is one.
  ShellLineFault fault = ShellLineFault::None;
  // What a refused line leaves open (`"`, `'`, a backquote, "${", "$(",
  // "(", "{"), the operator that nothing follows, or what stands where it
  // may not.
  std::string refused;

  // The command the line holds first; none when it holds none.
  const ShellCommand* first() const { return commands.empty() ? nullptr : &commands.front(); }
};

// The one reading of a command line into the shell's words, `home`
// standing for $HOME (unknown or relative: $HOME cannot be judged).
// Whether a hook command is ours, what it starts and whether it runs at
// all are all taken from it, so what stands around our command never
// hides it from one of them.
ShellWords shell_words(std::string_view command, const std::optional<std::filesystem::path>& home,
                       ShellDialect dialect = ShellDialect::Sh);

// The file the process runner starts for `program`: a name holding "/" as it
// stands; a bare name through `find_on_path` on the settings snapshot's PATH
// and HOME (the system's default search path when the snapshot has no PATH).
// Hits are remembered per name, PATH and HOME while they stay executable.
std::optional<std::filesystem::path> resolve_program(std::string_view program);

// The absolute path with every link resolved, or the path itself when that
// cannot be computed (missing file, unreadable folder).
std::filesystem::path canonical_or_self(const std::filesystem::path& path);

// Whether the directory entry `entry` lies inside `folder`, by whole path
// components: "/home/ann" holds "/home/ann/bin/x" but not "/home/anna/x",
// nor itself.
// The entry is placed by its real folder (links and ".." in the folders
// resolved) under its own name, so a link is judged by where it lies, not
// by where it points; the folder is taken in canonical form.
bool lies_inside(const std::filesystem::path& entry, const std::filesystem::path& folder);

}  // namespace qx::types
