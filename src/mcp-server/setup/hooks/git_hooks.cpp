#include "mcp-server/setup/hooks/git_hooks.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <vector>

#include "mcp-client/state_file.hpp"
#include "mcp-server/setup/hooks/hook_commands.hpp"
#include "mcp-server/shared/product_command.hpp"
#include "mcp-server/shared/safe_edit.hpp"
#include "mcp-types/process/executable_path.hpp"
#include "mcp-types/process/process.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::setup {
namespace fs = std::filesystem;
namespace {

constexpr std::uint16_t kGitHookMode = 0755;
constexpr std::string_view kGitHookShebang = "#!/bin/sh\n";

std::string_view git_hook_word_basename(std::string_view word) {
  const std::size_t slash = word.rfind('/');
  return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

std::string git_hook_reference() {
  return escape_double_quoted(
      managed_or_running_executable_text().value_or(std::string(kProductExecutable)));
}

}  // namespace

namespace {

bool git_hooks_folder_within(const fs::path& repository, const fs::path& folder) {
  std::error_code ec;
  const fs::path base = fs::weakly_canonical(fs::absolute(repository, ec), ec);
  if (ec) return false;
  const fs::path where = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  if (ec) return false;
  const auto [inside, rest] = std::mismatch(base.begin(), base.end(), where.begin(), where.end());
  return inside == base.end() && rest != where.end();
}

}  // namespace

std::string managed_git_hook_block(std::string_view escaped_executable,
                                   std::string_view hook_file) {
  const std::string executable = "\"" + std::string(escaped_executable) + "\"";
  const std::string argument = "git-" + std::string(hook_file);
  std::string block = std::string(kManagedGitHookBegin) + "\n";
  block += "quorvelantrix_previous_status=$?\n";
  if (hook_file == "pre-push") {
    // git writes the pushed refs to the hook's input; they are read whole
    // before the handler goes to the background.
    block += "quorvelantrix_refs=\"$(cat)\"\n";
    block += "( printf '%s' \"$quorvelantrix_refs\" | " + executable + " hook " + argument +
             " \"$@\" >/dev/null 2>&1 & ) || true\n";
  } else {
    block += "( " + executable + " hook " + argument +
             " \"$@\" </dev/null >/dev/null 2>&1 & ) || true\n";
  }
  block += "exit \"$quorvelantrix_previous_status\"\n";
  block += std::string(kManagedGitHookEnd) + "\n";
  return block;
}

Result<std::string, std::string> strip_managed_git_hook_block(std::string_view text) {
  auto range = parse_managed_git_hook(text);
  if (!range) return err(std::move(range.error()));
  if (!*range) return std::string(text);
  return std::string(text.substr(0, (*range)->first)) + std::string(text.substr((*range)->second));
}

std::string append_managed_git_hook_block(std::string_view text, std::string_view block) {
  std::string out(text);
  if (!out.ends_with('\n')) out += '\n';
  if (!out.ends_with("\n\n")) out += '\n';
  return out + std::string(block);
}

bool git_hook_is_only_shebang(std::string_view text) {
  std::size_t kept = 0;
  bool shebang = false;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t newline = text.find('\n', start);
    const std::size_t stop = newline == std::string_view::npos ? text.size() : newline;
    const std::string_view line = types::trim_white_space(text.substr(start, stop - start));
    if (!line.empty()) {
      ++kept;
      shebang = line.starts_with("#!");
    }
    if (newline == std::string_view::npos) break;
    start = newline + 1;
  }
  return kept == 0 || (kept == 1 && shebang);
}

std::optional<std::string_view> shebang_program(std::string_view text) {
  std::string_view first = text.substr(0, text.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  if (!first.starts_with("#!")) return std::nullopt;
  std::vector<std::string_view> words;
  std::string_view rest = first.substr(2);
  while (!rest.empty()) {
    const std::size_t begin = rest.find_first_not_of(" \t");
    if (begin == std::string_view::npos) break;
    rest.remove_prefix(begin);
    const std::size_t end = std::min(rest.find_first_of(" \t"), rest.size());
    words.push_back(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  std::size_t at = 0;
  if (at < words.size() && git_hook_word_basename(words[at]) == "env") {
    // env's own options and variable settings come before the program.
    ++at;
    while (at < words.size() &&
           (words[at].starts_with('-') || words[at].find('=') != std::string_view::npos)) {
      ++at;
    }
  }
  if (at >= words.size()) return std::string_view();
  return git_hook_word_basename(words[at]);
}

bool git_hook_is_shell_script(std::string_view text) {
  const std::optional<std::string_view> shell = shebang_program(text);
  if (!shell) return true;
  return shell == "sh" || shell == "bash" || shell == "dash" || shell == "ksh" || shell == "zsh";
}

bool git_hooks_path_is_shared(const fs::path& repository) {
  const auto configured = configured_git_hooks_path(repository);
  return configured && !git_hooks_folder_within(repository, *configured);
}

std::optional<std::string> managed_git_hook_command(std::string_view text,
                                                    std::string_view hook_file) {
  auto range = parse_managed_git_hook(text);
  if (!range || !*range) return std::nullopt;
  const std::string_view block = text.substr((*range)->first, (*range)->second - (*range)->first);
  const std::string call = " hook git-" + std::string(hook_file) + " ";
  for (std::string_view line : types::text_lines(block)) {
    if (line.find(call) != std::string_view::npos) return std::string(line);
  }
  return std::nullopt;
}

Result<bool, std::string> install_git_hooks(const fs::path& repository,
                                            const GitHooksInstallOptions& options) {
  if (!options.allow_shared_hooks_path) {
    if (auto configured = configured_git_hooks_path(repository);
        configured && !git_hooks_folder_within(repository, *configured)) {
      return err("Refusing to install git hooks into " + configured->string() +
                 ": core.hooksPath names a folder outside the repository " + repository.string() +
                 ", which other repositories may share. Run `quorvelantrix-mcp git-hooks "
                 "--allow-shared-hooks-path` to install there anyway.");
    }
  }
  const auto hooks = resolve_git_hooks_dir(repository);
  if (!hooks) return err("could not resolve git hooks dir for " + repository.string());
  const std::string executable = git_hook_reference();

  // Every hook is read and judged before the first one is written, so a
  // hook that cannot take the block leaves all four as they were.
  struct PlannedHook {
    fs::path path;
    std::optional<std::string> current;
    std::string updated;
  };
  std::vector<PlannedHook> planned;
  for (const std::string_view file : kManagedGitHookFiles) {
    const fs::path path = *hooks / file;
    if (auto inside = refuse_link_outside_home_and_checkout(path); !inside) {
      return err(std::move(inside.error()));
    }
    auto current = read_file_if_exists(path);
    if (!current) return err(std::move(current.error()));
    const std::string block = managed_git_hook_block(executable, file);
    std::string updated;
    if (!*current) {
      updated = std::string(kGitHookShebang) + block;
    } else {
      auto range = parse_managed_git_hook(**current);
      if (!range) return err(std::move(range.error()));
      const std::string_view text = **current;
      if (*range) {
        updated = std::string(text.substr(0, (*range)->first)) + block +
                  std::string(text.substr((*range)->second));
      } else if (!git_hook_is_shell_script(text)) {
        // Shell lines appended to a Python or Node hook would break it.
        return err("Refusing to add the Quorvelantrix block to " + path.string() +
                   " because it is not a shell script");
      } else {
        updated = append_managed_git_hook_block(text, block);
      }
    }
    planned.push_back({path, std::move(*current), std::move(updated)});
  }
  bool changed = false;
  for (const PlannedHook& hook : planned) {
    auto written = write_file_safely(
        hook.path, hook.updated, PreImage::expected(hook.current),
        {.make_backup = true, .owner_only = false, .mode = kGitHookMode, .within = std::nullopt});
    if (!written) return err(std::move(written.error()));
    changed = changed || *written;
    // A text already current is not written again, but git runs no hook
    // it may not execute: the refresh gives back the mode a write gives.
    if (!*written && !types::is_executable_file(hook.path)) {
      changed = true;
      if (!is_dry_run() && ::chmod(hook.path.c_str(), kGitHookMode) != 0) {
        return err("Could not make git hook " + hook.path.string() +
                   " executable: " + std::error_code(errno, std::system_category()).message());
      }
    }
  }
  return changed;
}

namespace {

Result<void, std::string> remove_git_hook_block(const fs::path& path) {
  auto current = read_file_if_exists(path);
  if (!current) return err(std::move(current.error()));
  if (!*current) return {};
  const std::string& text = **current;
  auto range = parse_managed_git_hook(text);
  if (!range) return err(std::move(range.error()));
  if (!*range) return {};

  auto backup_path = recovery_backup_path(path);
  if (!backup_path) return err(std::move(backup_path.error()));
  auto backup = read_file_stable(*backup_path);
  if (!backup) {
    return err("Could not read recovery backup " + backup_path->string() + " before uninstalling " +
               path.string() + ": " + backup.error());
  }
  bool backup_empty = false;
  if (*backup) {
    auto backup_range = parse_managed_git_hook(**backup);
    if (!backup_range) return err(std::move(backup_range.error()));
    const std::string_view block =
        std::string_view(text).substr((*range)->first, (*range)->second - (*range)->first);
    if (!*backup_range && append_managed_git_hook_block(**backup, block) == text) {
      // Nothing but our block was added since the backup was taken.
      auto restored = restore_config_backup(path, text, **backup);
      if (!restored) return err(std::move(restored.error()));
      return {};
    }
    if (*backup_range) {
      auto stripped_backup = strip_managed_git_hook_block(**backup);
      if (!stripped_backup) return err(std::move(stripped_backup.error()));
      backup_empty = git_hook_is_only_shebang(*stripped_backup);
    }
  }
  auto stripped = strip_managed_git_hook_block(text);
  if (!stripped) return err(std::move(stripped.error()));
  if (git_hook_is_only_shebang(*stripped) && (!*backup || backup_empty)) {
    if (auto removed = remove_managed_file(path, text); !removed) {
      return err(std::move(removed.error()));
    }
    if (backup_empty) {
      if (auto removed = remove_managed_file(*backup_path, **backup); !removed) {
        return err(std::move(removed.error()));
      }
    }
    return {};
  }
  auto written = write_file_safely(
      path, *stripped, PreImage::expected(text),
      {.make_backup = true, .owner_only = false, .mode = kGitHookMode, .within = std::nullopt});
  if (!written) return err(std::move(written.error()));
  return {};
}

}  // namespace

Result<void, std::string> remove_managed_git_hooks(const fs::path& repository) {
  const auto hooks = resolve_git_hooks_dir(repository);
  if (!hooks) return {};
  for (const std::string_view file : kManagedGitHookFiles) {
    if (auto removed = remove_git_hook_block(*hooks / file); !removed) return removed;
  }
  return {};
}

}  // namespace qx::server::setup
