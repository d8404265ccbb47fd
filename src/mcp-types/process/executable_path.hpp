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
  // A quote, "${", "$(" or a backquote is never closed: the shell refuses
  // the line (its status 2).
  Unclosed,
  // An operator or a redirection on the command's line that nothing
  // follows ("&&" at the end, a ">" without its file): refused the same way.
  Dangling,
  // The line is a comment.
  Comment,
};

// The simple command a line runs first, read as `sh -c` reads it.
struct ShellWords {
  // The program it runs and that program's arguments, whatever stands
  // around them: past the assignments before them, `command` and `exec`
  // with their options, `env` with its options and assignments; without
  // the redirections; up to the operator (";", "&", "&&", "||", "|"), the
  // line break or the comment that ends the first command of the list.
  // Comment lines before it are skipped. A subshell or a stray operator
  // where the command starts is its one word; a compound command or a
  // function's definition keeps its words as written; a command that runs
  // no program (`command -v`, assignments alone) has none. In a line the
  // shell refuses, what follows an opener never closed is read as if the
  // opener were plain text (that word has no value); in a text of nothing
  // but comments, the words are those the first comment holds.
  std::vector<ShellWord> words;
  // What exec starts: the first word's value. None when that has no value
  // or is no program at all (a reserved word, a function's name, a
  // subshell), or when the command sets what decides the file a name leads
  // to (a PATH, env's folder): only the shell running it knows what that
  // starts.
  std::optional<std::string> program;
  ShellLineFault fault = ShellLineFault::None;
  // What a refused line leaves open (`"`, `'`, a backquote, "${", "$("),
  // or the operator that nothing follows.
  std::string refused;
};

// The one reading of a command line into the shell's words, `home`
// standing for $HOME (unknown or relative: $HOME cannot be judged).
// Whether a hook command is ours, what it starts and whether it runs at
// all are all taken from it, so what stands around our command never
// hides it from one of them.
ShellWords shell_words(std::string_view command, const std::optional<std::filesystem::path>& home);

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
