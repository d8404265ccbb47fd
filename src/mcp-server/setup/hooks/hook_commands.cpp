#include "mcp-server/setup/hooks/hook_commands.hpp"

#include <algorithm>
#include <vector>

#include "mcp-client/state_file.hpp"
#include "mcp-server/dispatch.hpp"
#include "mcp-server/setup/hooks/git_hooks.hpp"
#include "mcp-server/shared/product_command.hpp"
#include "mcp-server/shared/safe_edit.hpp"
#include "mcp-types/process/executable_path.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::setup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWrapperComment = "# Quorvelantrix hook wrapper for ";

std::string slashed(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::string path_text(const fs::path& path) { return types::utf8_lossy(path.native()); }

// A marker-less wrapper names one of our executables.
bool wrapper_head_is_product(std::string_view head) {
  const std::string normal = slashed(trim_deleted_suffix(types::trim_white_space(head)));
  const std::size_t cut = normal.rfind('/');
  const std::string base =
      types::ascii_lowercase(cut == std::string::npos ? normal : normal.substr(cut + 1));
  if (base != "quorvelantrix-mcp" && base != "quorvelantrix-mcp.exe") return false;
  if (normal == slashed(path_text(managed_binary_path()))) return true;
  if (auto running = running_executable_path(); running && normal == slashed(path_text(*running))) {
    return true;
  }
  return is_known_install_place(types::ascii_lowercase(normal));
}

// The forms a command of ours takes.
enum class HookForm : unsigned char {
  // The program, "hook", the hook's name and the marker, nothing more.
  Current,
  // Without the marker: one of our executables, "hook" and the name.
  MarkerLess,
  // "hook" and, after it, the marker among other words.
  Other,
};

struct OwnedCommand {
  HookForm form;
  // The word after "hook", when it has a value.
  std::optional<std::string> hook;
  types::ShellWords words;
};

// Ours by the words of the simple command the shell runs: "hook" after the
// program and the marker after that; or, without the marker, one of our
// executables (`is_ours`) with "hook" and a hook name alone.
template <class IsOurs>
std::optional<OwnedCommand> owned_command(types::ShellWords words, const IsOurs& is_ours) {
  const std::vector<types::ShellWord>& read = words.words;
  if (read.size() < 3 || read[1].value != "hook") return std::nullopt;
  std::optional<std::string> hook = read[2].value;
  const bool marked = std::any_of(read.begin() + 2, read.end(), [](const types::ShellWord& word) {
    return word.value == kManagedHookMarker;
  });
  if (marked) {
    const bool current = read.size() == 4 && hook && read[3].value == kManagedHookMarker;
    return OwnedCommand{current ? HookForm::Current : HookForm::Other, std::move(hook),
                        std::move(words)};
  }
  if (read.size() == 3 && hook && words.program && is_ours(*words.program)) {
    return OwnedCommand{HookForm::MarkerLess, std::move(hook), std::move(words)};
  }
  return std::nullopt;
}

// A command of ours read from its text. A text of comments alone is ours
// when one of its lines, made a command again, is: a note may stand before
// a command of ours the user made a comment, as a wrapper's header does.
template <class IsOurs>
std::optional<OwnedCommand> read_owned_command(std::string_view text, const IsOurs& is_ours) {
  types::ShellWords words = hook_command_words(text);
  const bool comments = words.fault == types::ShellLineFault::Comment;
  if (auto owned = owned_command(std::move(words), is_ours); owned || !comments) return owned;
  for (std::string_view line : types::text_lines(text)) {
    if (auto owned = owned_command(hook_command_words(line), is_ours)) return owned;
  }
  return std::nullopt;
}

// A wrapper script with its lines ended by a line feed alone.
std::string wrapper_script_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::string_view line : types::text_lines(text)) {
    out += line;
    out += '\n';
  }
  return out;
}

std::string wrapper_script(std::string_view escaped_executable, std::string_view hook_name) {
  return "#!/bin/bash\n" + std::string(kWrapperComment) + std::string(hook_name) + "\nexec " +
         managed_hook_command(escaped_executable, hook_name) + "\n";
}

}  // namespace

std::string resolve_hook_command_path() {
  if (auto text = managed_or_running_executable_text()) return *text;
  if (auto found = find_on_search_path(kProductExecutable)) {
    if (auto text = executable_path_text(*found)) return *text;
  }
  return std::string(kProductExecutable);
}

std::string escape_double_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '"' || c == '$' || c == '\\' || c == '`') out += '\\';
    out += c;
  }
  return out;
}

std::string managed_hook_command(std::string_view escaped_executable, std::string_view hook_name) {
  return "\"" + std::string(escaped_executable) + "\" hook " + std::string(hook_name) + " " +
         std::string(kManagedHookMarker);
}

types::ShellWords hook_command_words(std::string_view command) {
  // PowerShell hook commands start with its call operator.
  if (const std::size_t start = command.find_first_not_of(" \t\n");
      start != std::string_view::npos && command.substr(start).starts_with("& ")) {
    command.remove_prefix(start + 2);
  }
  return types::shell_words(command, client::user_home_folder());
}

std::optional<ManagedHookCommand> read_managed_hook_command(std::string_view command) {
  auto owned = read_owned_command(command, [](const std::string& program) {
    return program == path_text(managed_binary_path());
  });
  if (!owned) return std::nullopt;
  if (owned->form != HookForm::Current) owned->hook.reset();
  return ManagedHookCommand{std::move(owned->hook), std::move(owned->words)};
}

bool is_managed_hook_command(std::string_view command) {
  return read_managed_hook_command(command).has_value();
}

std::optional<std::string> parse_managed_hook_command(std::string_view command) {
  auto ours = read_managed_hook_command(command);
  if (!ours) return std::nullopt;
  return std::move(ours->hook);
}

std::optional<types::ShellWords> read_managed_hook_wrapper(std::string_view text,
                                                           std::string_view hook_name) {
  if (!text.starts_with("#!") || !git_hook_is_shell_script(text)) return std::nullopt;
  auto owned = read_owned_command(wrapper_script_lines(text), wrapper_head_is_product);
  if (!owned || owned->form == HookForm::Other || owned->hook != hook_name) return std::nullopt;
  return std::move(owned->words);
}

bool is_managed_hook_wrapper(std::string_view text) {
  // Whatever became of its command, a wrapper that still carries the
  // marker is the one we wrote.
  return text.find(kManagedHookMarker) != std::string_view::npos ||
         read_owned_command(wrapper_script_lines(text), wrapper_head_is_product).has_value();
}

std::optional<fs::path> hook_wrapper_dir(Editor editor) {
  auto home = client::user_home_folder();
  if (!home) return std::nullopt;
  if (editor == Editor::Cline) return *home / "Documents" / "Cline" / "Rules" / "Hooks";
  if (editor == Editor::Roo) return *home / ".roo" / "hooks";
  return std::nullopt;
}

Result<void, std::string> write_hook_wrappers(Editor editor) {
  const auto dir = hook_wrapper_dir(editor);
  if (!dir) {
    return qx::err("Could not determine hooks path for " +
                   std::string(editor_display_name(editor)));
  }
  const std::string executable = escape_double_quoted(resolve_hook_command_path());
  for (const HookWrapper& wrapper : kHookWrappers) {
    const fs::path file = *dir / std::string(wrapper.file_name);
    auto current = read_file_if_exists(file);
    if (!current)
      return qx::err("Could not inspect existing hook " + file.string() + ": " + current.error());
    if (*current && !is_managed_hook_wrapper(**current)) {
      return qx::err("Refusing to overwrite user-owned hook wrapper " + file.string());
    }
    auto written = write_file_safely(
        file, wrapper_script(executable, wrapper.hook_name), PreImage::expected(*current),
        {.make_backup = true, .owner_only = false, .mode = 0755, .within = std::nullopt});
    if (!written) return qx::err(std::move(written.error()));
  }
  return {};
}

}  // namespace qx::server::setup
