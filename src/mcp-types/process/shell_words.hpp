// The one reading of a command line as `sh -c` reads it: its simple
// commands, the words of each as exec gets them, the programs started on
// the way to each, and whether the shell comes to each at all. Whether a
// hook command is ours, what it starts and whether it runs are all taken
// from it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::types {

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
  // A redirection that copies or closes a file number names none (dash's
  // `>&/tmp/x`, which only bash reads as `&>`): dash stops the line there,
  // with its status 2; what came before it has run.
  NoFileNumber,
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
  // What its standard input comes from in the stead of the line's own, as
  // written: a redirection of it ("</dev/null", "<<EOF", "<&-"), on it or
  // on a group, subshell or shell around it, or the command it stands
  // after in a pipeline ("echo x |"). Empty when it reads the line's own.
  std::string input;
  // That command is one before it in a pipeline, whose output it reads.
  bool input_piped = false;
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

}  // namespace qx::types
