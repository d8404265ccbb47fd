// The command line of every hook we install, `"<executable>" hook <name>
// --quorvelantrix-managed-hook=v1`, and the wrapper scripts Cline and Roo
// Code run from their hook folders. Recognition is by text alone, so the
// installers, removal and doctor never take a hook a user wrote for ours.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "mcp-server/setup/editors/editors.hpp"
#include "mcp-types/process/executable_path.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::setup {

// The executable that new hook commands name.
std::string resolve_hook_command_path();
// A backslash before every `"`, `$`, `\` and backquote: safe between double
// quotes in a shell command.
std::string escape_double_quoted(std::string_view text);
// The executable part of a command (quoted or not) and the trimmed rest.
std::optional<std::pair<std::string, std::string>> split_command_head(std::string_view command);
// `"<escaped executable>" hook <name> <marker>`.
std::string managed_hook_command(std::string_view escaped_executable, std::string_view hook_name);
// Ours in any form the installers have written (removal and counting).
bool is_managed_hook_command(std::string_view command);
// The hook name of a command in the current form, a leading PowerShell
// "& " allowed; none for anything else.
std::optional<std::string> parse_managed_hook_command(std::string_view command);
// The first word of a hook command as the shell reads it (a leading
// PowerShell "& " allowed), $HOME and "~" the user's home folder.
std::optional<types::ShellWord> hook_command_program(std::string_view command);
// The command line a wrapper script for `hook_name` execs, when the text
// has the wrapper's form (whatever that command is).
std::optional<std::string_view> hook_wrapper_command(std::string_view text,
                                                     std::string_view hook_name);
bool is_managed_hook_wrapper(std::string_view text, std::string_view hook_name);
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
