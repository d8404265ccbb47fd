// The command line of every hook we install, `"<executable>" hook <name>
// --quorvelantrix-managed-hook=v1`, and the wrapper scripts Cline and Roo
// Code run from their hook folders. Ours is by the marker among the words
// of the command the shell runs, so the installers, removal and doctor
// take the same entries for ours whatever runs them, and never a user's
// hook that only mentions the marker; whether one is current is read from
// the same words, through what stands around it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-server/setup/editors/editors.hpp"
#include "mcp-types/process/executable_path.hpp"
#include "mcp-types/process/shell_words.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::setup {

// The executable that new hook commands name.
std::string resolve_hook_command_path();
// A backslash before every `"`, `$`, `\` and backquote: safe between double
// quotes in a shell command.
std::string escape_double_quoted(std::string_view text);
// `"<escaped executable>" hook <name> <marker>`.
std::string managed_hook_command(std::string_view escaped_executable, std::string_view hook_name);
// A hook command as the shell reads it (a leading PowerShell "& " allowed),
// $HOME and "~" the user's home folder: `sh -c`, as the agents run it,
// unless the command is a script's and its "#!" line names another shell.
types::ShellWords hook_command_words(std::string_view command,
                                     types::ShellDialect dialect = types::ShellDialect::Sh);

// A hook command of ours, as the shell reads it.
struct ManagedHookCommand {
  // The hook it runs in the current form (our program, "hook", the hook's
  // name and the marker, nothing more, whatever stands around them); none
  // in any other.
  std::optional<std::string> hook;
  // The hook it names in any form: the word after "hook".
  std::optional<std::string> named;
  // The simple command that runs our program; none where it stands where
  // the shell's words are not read (a string `eval` runs).
  std::optional<types::ShellCommand> command;
  // The line's first fault.
  types::ShellLineFault fault = types::ShellLineFault::None;
  std::string refused;
  // A command of the user's the line runs beside ours, as written: the
  // line is never taken out nor rewritten, so that it is never lost.
  std::string beside;
  // Why doctor cannot tell whether the program is ours (a program only the
  // shell names, a shell that reads its words otherwise): the entry is
  // left as it is.
  std::string unjudged;
  // The user's own shell script the entry runs, which runs ours: counted,
  // never rewritten.
  std::optional<std::filesystem::path> script;
  // The line of that script that runs ours, counted from 1, as written.
  std::size_t script_line = 0;
  std::string script_text;
  // The agent's shell (dash) reads the line otherwise than bash, which runs
  // ours from it: `command` is what dash runs in its stead.
  bool bash_only = false;
};
// A line of the user's that runs ours beside their own commands, with ours
// taken out: `rest` what is left, byte for byte but for our commands and
// the operators that joined them (`a && ours || b` leaves `a || b`, `ours;
// b` leaves `b`, `cd x && ours` leaves `cd x`), or empty where nothing is
// left but `true`, `:` and `cd`, so that the entry goes. Ours is taken out
// only where it stands as a command of the line's own lists; where it is
// inside another (a pipeline, a group, a subshell, a shell's `-c` string, a
// compound command), or where the line cannot be judged, `left` says why
// the line stays whole. None where the line holds nothing of ours beside
// the user's.
struct LineWithoutOurs {
  std::string rest;
  std::string left;
  // A script of the user's the rest runs that runs our hook too.
  std::optional<std::filesystem::path> script;
};
std::optional<LineWithoutOurs> line_without_ours(std::string_view line);

// An entry an install may rewrite and uninstall may take out: nothing of
// the user's stands in its line, and it is ours beyond doubt.
bool is_ours_alone(const ManagedHookCommand& command);
// Why an entry that runs ours is left as it is, for the line that says so.
std::string why_left(const ManagedHookCommand& command);
// Our program: the managed copy, the running executable, the file new
// hook commands name, one of the install places, or our name looked up
// along PATH.
bool is_our_program(std::string_view program);
// Ours where the shell runs our program's `hook` with the marker among
// that command's own words, however it is run (through runners, a shell's
// -c string, `eval`), or the managed executable itself with "hook" and a
// hook name alone (the form before the marker). Any other program given
// `hook` and the marker is the user's, and so is the marker anywhere else,
// another program's argument, a string nothing runs or a comment after a
// command. A line the shell refuses, or one made a comment, is still ours,
// so that it is replaced and never doubled. An entry that runs a shell
// script of the user's is read for ours in that script.
std::optional<ManagedHookCommand> read_managed_hook_command(std::string_view command);
bool is_managed_hook_command(std::string_view command);
// The hook name of a command of ours in the current form.
std::optional<std::string> parse_managed_hook_command(std::string_view command);

// Whether the shell that runs a command of ours comes to our program and
// starts it, and if not, why.
struct HookRun {
  enum class Kind : unsigned char {
    Runs,
    // The shell refuses the line, or takes it for a comment: `fault`, and
    // in `detail` what it refuses.
    Refused,
    // What stands before it keeps the shell from it: `detail`.
    Skipped,
    // A program on the way does not start: `detail`, for `failure`.
    Fails,
    // Only the shell running it can tell whether it comes to it (`detail`
    // what decides), what the program is (`detail` the word), or what runs
    // the marker's words at all.
    UnknownReach,
    UnknownProgram,
    Unread,
    // It starts, in the background: the shell waits for none of it, and
    // gives it none of its input.
    Background,
    // It starts, reading what `detail` gives it in the stead of the
    // agent's input: a redirection, or the command before it in a pipeline,
    // whose output only the shell knows.
    OtherInput,
    PipedInput,
  } kind = Kind::Runs;
  types::ShellLineFault fault = types::ShellLineFault::None;
  std::string detail;
  types::ProgramFailure failure = types::ProgramFailure::NotFound;
  // Fails: dash reads the line otherwise than the bash it was written for.
  bool bash_only = false;
};
// `runs_in`: the folder the command runs in; none where that may be any,
// so that a relative program is not there.
HookRun judge_shell_command(const types::ShellCommand& command,
                            const std::optional<std::filesystem::path>& runs_in);
HookRun judge_hook_run(const ManagedHookCommand& command,
                       const std::optional<std::filesystem::path>& runs_in);
// The current command of `hook` as the shell runs it from any folder:
// what update-hooks leaves as it is, byte for byte, and doctor passes.
bool runs_current_hook(const ManagedHookCommand& command, std::string_view hook);
// An entry that stands for `hook`'s: ours alone in the current form (and
// run as it is, unless `form_only`), or one never rewritten (the user's
// commands beside it, a script of theirs, what cannot be judged) whose
// current command of ours the shell may come to.
bool serves_hook(const ManagedHookCommand& command, std::string_view hook, bool form_only = false);

// The command a wrapper script of ours for `hook_name` runs, read the same
// way from the script after its shell's "#!" line, in the current form or
// the marker-less one naming one of our executables (`hook` set either
// way); none when the script is no such wrapper.
std::optional<ManagedHookCommand> read_managed_hook_wrapper(std::string_view text,
                                                            std::string_view hook_name);
// A wrapper we wrote, to rewrite or remove: one that carries the marker,
// even where its command no longer runs, or whose command is ours.
bool is_managed_hook_wrapper(std::string_view text);

// The lines of a wrapper of ours that we did not write: all but its "#!"
// line, our header and the lines that run our command (or are it made a
// comment), blank ones apart.
std::vector<std::string> hook_wrapper_user_lines(std::string_view text);

// An entry of ours that an install did not keep as it was.
struct HookEntryChange {
  // The event it stood under; a wrapper's file.
  std::string event;
  // The command it held.
  std::string command;
  // True: the current command took its place; false: it was taken out, a
  // second copy or one no hook of the schema has.
  bool replaced;
  // Written new where none of ours was.
  bool added = false;
  // Left as it stands, and why: the line holds the user's commands too, or
  // what it runs cannot be judged.
  std::string left = {};
  // Uninstall took ours out of a line of the user's: what is left of it,
  // empty where the entry went as nothing worth keeping was left.
  std::optional<std::string> rest = {};
};
using HookChanges = std::vector<HookEntryChange>;

std::optional<std::filesystem::path> hook_wrapper_dir(Editor editor);
// Cline's or Roo Code's three wrapper scripts; one that runs the current
// command is left as it is. What was rewritten is added to `changes`.
Result<void, std::string> write_hook_wrappers(Editor editor, HookChanges* changes = nullptr);

struct HookWrapper {
  std::string_view file_name;
  std::string_view hook_name;
};
inline constexpr HookWrapper kHookWrappers[] = {
    {"PreToolUse", "pre-tool-use"},
    {"UserPromptSubmit", "user-prompt-submit"},
    {"PostToolUse", "post-tool-use"},
};

}  // namespace qx::server::setup
