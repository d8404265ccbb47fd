// The command line of every hook we install, `"<executable>" hook <name>
// --quorvelantrix-managed-hook=v1`, and the wrapper scripts Cline and Roo
// Code run from their hook folders. Recognition is by text alone, read into
// the words the shell reads, so the installers, removal and doctor take the
// same entries for ours whatever their spelling, and never a user's hook.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-server/setup/editors/editors.hpp"
#include "mcp-types/process/executable_path.hpp"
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
// $HOME and "~" the user's home folder.
types::ShellWords hook_command_words(std::string_view command);

// A hook command of ours, as the shell reads it.
struct ManagedHookCommand {
  // The hook it runs in the current form (the marker last); none in any
  // other.
  std::optional<std::string> hook;
  // What it starts, and whether the shell runs the line at all.
  types::ShellWords words;
};
// Ours in any form the installers have written or a user made of it, by
// the simple command the shell runs (whatever stands around it: an
// assignment, `env`, `exec`, a redirection, what follows in a list, a
// comment line before it): a program, "hook", and the marker after it, in
// the current form a hook name and the marker alone; or, without the
// marker, the managed executable itself, "hook" and a hook name. A line the
// shell refuses, or one made a comment, is still ours when what it holds
// is, so that it is replaced and never doubled.
std::optional<ManagedHookCommand> read_managed_hook_command(std::string_view command);
bool is_managed_hook_command(std::string_view command);
// The hook name of a command of ours in the current form.
std::optional<std::string> parse_managed_hook_command(std::string_view command);
// The command a wrapper script of ours for `hook_name` runs, read the same
// way from the script after its shell's "#!" line, in the current form or
// the marker-less one naming one of our executables; none when the script
// is no such wrapper.
std::optional<types::ShellWords> read_managed_hook_wrapper(std::string_view text,
                                                           std::string_view hook_name);
// A wrapper we wrote, to rewrite or remove: one that carries the marker,
// even where its command no longer runs, or whose command is ours.
bool is_managed_hook_wrapper(std::string_view text);
std::optional<std::filesystem::path> hook_wrapper_dir(Editor editor);
// Cline's or Roo Code's three wrapper scripts.
Result<void, std::string> write_hook_wrappers(Editor editor);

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
