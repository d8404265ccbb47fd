// Which folder setup treats as the project (the checkout root it binds and
// indexes), or none for an account-only run. Filesystem roots and the home
// directory are too broad to link or index; an empty folder is fine.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-types/result.hpp"

namespace qx::server::setup {

// The message is what the user sees; the cause is the system's reason.
struct ProjectScopeError {
  std::string message;
  std::string cause;
};

// The folder a run works on; none means account and editor setup only.
struct ProjectScopeChoice {
  std::optional<std::filesystem::path> folder;
  friend bool operator==(const ProjectScopeChoice&, const ProjectScopeChoice&) = default;
};

// From the options and the current directory, without prompting. No folder
// when --account-only is given or the current directory is not a safe
// project folder.
Result<std::optional<std::filesystem::path>, ProjectScopeError> resolve_project_scope(
    const std::filesystem::path& current_dir, const std::optional<std::string>& project_path,
    bool account_only);

// Asks until a folder is accepted or the user settles for account-only
// setup; only a prompt failure is an error.
Result<ProjectScopeChoice, std::string> prompt_project_scope(
    const std::filesystem::path& current_dir);

// The canonical folder `input` names ("~" and "~/" expand to the home
// directory; other relative forms resolve from `base`), when it is a safe
// project folder.
Result<std::filesystem::path, ProjectScopeError> validate_project_path(
    std::string_view input, const std::filesystem::path& base);

// An existing directory that is neither a filesystem root nor the home
// directory (compared canonically).
bool is_safe_project_folder(const std::filesystem::path& path);

}  // namespace qx::server::setup
