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

bool starts_with_white_space(std::string_view text) {
  return types::trim_white_space_start(text).size() != text.size();
}

// Words split on runs of white space.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> out;
  for (text = types::trim_white_space_start(text); !text.empty();
       text = types::trim_white_space_start(text)) {
    std::size_t end = 0;
    while (end < text.size() && !starts_with_white_space(text.substr(end))) ++end;
    out.push_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  return out;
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

std::optional<std::pair<std::string, std::string>> split_command_head(std::string_view command) {
  const std::string_view text = types::trim_white_space(command);
  if (text.empty()) return std::nullopt;
  if (text.front() == '"') {
    for (std::size_t i = 1; i < text.size(); ++i) {
      if (text[i] == '\\') {
        ++i;
        continue;
      }
      if (text[i] == '"') {
        return std::pair{std::string(text.substr(1, i - 1)),
                         std::string(types::trim_white_space(text.substr(i + 1)))};
      }
    }
    return std::nullopt;
  }
  // The head ends at the first white-space character, whatever its script.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string_view rest = text.substr(i);
    if (starts_with_white_space(rest)) {
      return std::pair{std::string(text.substr(0, i)), std::string(types::trim_white_space(rest))};
    }
  }
  return std::nullopt;
}

std::string managed_hook_command(std::string_view escaped_executable, std::string_view hook_name) {
  return "\"" + std::string(escaped_executable) + "\" hook " + std::string(hook_name) + " " +
         std::string(kManagedHookMarker);
}

bool is_managed_hook_command(std::string_view command) {
  const auto split = split_command_head(command);
  if (!split) return false;
  const std::vector<std::string_view> words = words_of(split->second);
  if (words.size() == 3 && words[0] == "hook" && words[2] == kManagedHookMarker) return true;
  return words.size() == 2 && words[0] == "hook" &&
         split->first == path_text(managed_binary_path());
}

std::optional<std::string> parse_managed_hook_command(std::string_view command) {
  std::string_view text = types::trim_white_space(command);
  // PowerShell hook commands start with its call operator.
  if (text.starts_with("& ")) text.remove_prefix(2);
  const auto split = split_command_head(text);
  if (!split) return std::nullopt;
  const std::vector<std::string_view> words = words_of(split->second);
  if (words.size() != 3 || words[0] != "hook" || words[2] != kManagedHookMarker)
    return std::nullopt;
  return std::string(words[1]);
}

std::optional<types::ShellWord> hook_command_program(std::string_view command) {
  std::string_view text = types::trim_white_space(command);
  if (text.starts_with("& ")) text.remove_prefix(2);
  return types::shell_first_word(text, client::user_home_folder());
}

std::optional<std::string_view> hook_wrapper_command(std::string_view text,
                                                     std::string_view hook_name) {
  const std::vector<std::string_view> lines = types::text_lines(text);
  if (lines.size() != 3) return std::nullopt;
  if (lines[0] != "#!/bin/bash") return std::nullopt;
  if (lines[1] != std::string(kWrapperComment) + std::string(hook_name)) return std::nullopt;
  if (!lines[2].starts_with("exec ")) return std::nullopt;
  return lines[2].substr(5);
}

bool is_managed_hook_wrapper(std::string_view text, std::string_view hook_name) {
  const auto command = hook_wrapper_command(text, hook_name);
  if (!command) return false;
  const auto split = split_command_head(*command);
  if (!split) return false;
  if (split->second == "hook " + std::string(hook_name) + " " + std::string(kManagedHookMarker)) {
    return true;
  }
  return split->second == "hook " + std::string(hook_name) && wrapper_head_is_product(split->first);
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
