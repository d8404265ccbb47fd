#include "mcp-server/setup/hooks/hook_commands.hpp"

#include <algorithm>
#include <vector>

#include "mcp-client/state_file.hpp"
#include "mcp-server/dispatch.hpp"
#include "mcp-server/shared/product_command.hpp"
#include "mcp-server/shared/safe_edit.hpp"
#include "mcp-types/process/executable_path.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::setup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWrapperComment = "# Quorvelantrix hook wrapper for ";

// The value of every word after the program, none when one has none.
std::optional<std::vector<std::string_view>> argument_values(const types::ShellWords& words) {
  std::vector<std::string_view> out;
  for (std::size_t i = 1; i < words.words.size(); ++i) {
    if (!words.words[i].value) return std::nullopt;
    out.push_back(*words.words[i].value);
  }
  return out;
}

// What the wrapper script's last line execs, when the text has the
// wrapper's form (whatever that command is).
std::optional<std::string_view> hook_wrapper_command(std::string_view text,
                                                     std::string_view hook_name) {
  const std::vector<std::string_view> lines = types::text_lines(text);
  if (lines.size() != 3) return std::nullopt;
  if (lines[0] != "#!/bin/bash") return std::nullopt;
  if (lines[1] != std::string(kWrapperComment) + std::string(hook_name)) return std::nullopt;
  if (!lines[2].starts_with("exec ")) return std::nullopt;
  return lines[2].substr(5);
}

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
  types::ShellWords words = hook_command_words(command);
  const auto arguments = argument_values(words);
  if (words.more || !arguments || arguments->empty() || arguments->front() != "hook") {
    return std::nullopt;
  }
  if (arguments->size() == 3 && (*arguments)[2] == kManagedHookMarker) {
    return ManagedHookCommand{std::string((*arguments)[1]), std::move(words)};
  }
  const auto& program = words.words.front().value;
  if (arguments->size() == 2 && program && *program == path_text(managed_binary_path())) {
    return ManagedHookCommand{std::nullopt, std::move(words)};
  }
  return std::nullopt;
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
  const auto command = hook_wrapper_command(text, hook_name);
  if (!command) return std::nullopt;
  types::ShellWords words = types::shell_words(*command, client::user_home_folder());
  const auto arguments = argument_values(words);
  if (words.more || !arguments || arguments->size() < 2 || (*arguments)[0] != "hook" ||
      (*arguments)[1] != hook_name) {
    return std::nullopt;
  }
  if (arguments->size() == 3 && (*arguments)[2] == kManagedHookMarker) return words;
  const auto& program = words.words.front().value;
  if (arguments->size() == 2 && program && wrapper_head_is_product(*program)) return words;
  return std::nullopt;
}

bool is_managed_hook_wrapper(std::string_view text, std::string_view hook_name) {
  return read_managed_hook_wrapper(text, hook_name).has_value();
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
    if (*current && !is_managed_hook_wrapper(**current, wrapper.hook_name)) {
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
