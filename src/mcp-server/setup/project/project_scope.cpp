/*
 * Turns the setup options, the current directory or typed text into one canonical project folder,
 * or into none for an account-only run. Resolving works without questions and gives no folder when
 * the current directory is unsuitable; prompting is the separate step that asks for one. Explicit
 * and typed paths go through the same validation, which ends in the same folder test that the
 * current directory gets.
 */
#include "mcp-server/setup/project/project_scope.hpp"

#include <system_error>
#include <vector>

#include "mcp-client/state_file.hpp"
#include "mcp-server/setup/prompts/prompts.hpp"
#include "mcp-server/shared/console.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::setup {

namespace fs = std::filesystem;

namespace {

// Canonicalising needs an existing path and resolves symbolic links and dot segments. The error
// code form reports failure through `ec` instead of throwing, so callers can quote the reason.
std::optional<fs::path> scope_canonical(const fs::path& path, std::error_code& ec) {
  fs::path out = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return out;
}

void scope_print(const std::string& line) { write_console(line + "\n"); }

}  // namespace

bool is_safe_project_folder(const fs::path& path) {
  std::error_code ec;
  const auto canonical = scope_canonical(path, ec);
  if (!canonical) return false;
  if (!fs::is_directory(*canonical, ec) || ec) return false;
  // A root such as "/" has an empty relative path, while "/srv/app" leaves "srv/app" and passes.
  if (canonical->relative_path().empty() || !canonical->has_parent_path()) return false;
  if (const auto home = client::user_home_folder()) {
    std::error_code home_ec;
    if (const auto home_canonical = scope_canonical(*home, home_ec)) {
      // Paths compare component by component.
      if (*canonical == *home_canonical) return false;
    }
  }
  return true;
}

Result<fs::path, ProjectScopeError> validate_project_path(std::string_view input,
                                                          const fs::path& base) {
  fs::path typed;
  const bool bare_tilde = input == "~";
  // Just "~" alone or followed by a slash or backslash expands; "~name" falls through to the last
  // branch and is an ordinary entry under `base`. For "~/src" the first two characters are dropped
  // and "src" is joined to the home directory.
  if (bare_tilde || input.starts_with("~/") || input.starts_with("~\\")) {
    const auto home = client::user_home_folder();
    if (!home) {
      return err(ProjectScopeError{
          "Could not resolve '~' because this account has no home directory", {}});
    }
    typed = bare_tilde ? *home : *home / fs::path(std::string(input.substr(2)));
  } else if (input.starts_with('/')) {
    typed = fs::path(std::string(input));
  } else {
    typed = base / fs::path(std::string(input));
  }
  std::error_code ec;
  const auto canonical = scope_canonical(typed, ec);
  if (!canonical) {
    return err(ProjectScopeError{
        "Project folder " + typed.string() + " does not exist or cannot be read", ec.message()});
  }
  // For an existing regular file `ec` stays clear, so the cause is left empty; it is filled when
  // the type could not be read.
  if (!fs::is_directory(*canonical, ec)) {
    return err(ProjectScopeError{
        "Project path " + canonical->string() + " is not a directory; choose the checkout root",
        ec ? ec.message() : std::string()});
  }
  if (!is_safe_project_folder(*canonical)) {
    return err(ProjectScopeError{
        "Project path " + canonical->string() +
            " is not a safe project folder. HOME and filesystem roots cannot be linked or indexed "
            "by setup; ordinary empty folders are allowed",
        {}});
  }
  return *canonical;
}

Result<std::optional<fs::path>, ProjectScopeError> resolve_project_scope(
    const fs::path& current_dir, const std::optional<std::string>& project_path,
    bool account_only) {
  // The contradiction is reported first, before any path is looked at.
  if (account_only && project_path) {
    return err(ProjectScopeError{"--account-only cannot be combined with --project-path", {}});
  }
  if (account_only) return std::optional<fs::path>();
  if (project_path) {
    // A bad explicit path is an error, unlike an unsuitable current directory, which below yields
    // no folder.
    auto folder = validate_project_path(*project_path, current_dir);
    if (!folder) return err(std::move(folder).error());
    return std::optional<fs::path>(std::move(folder).value());
  }
  if (!is_safe_project_folder(current_dir)) return std::optional<fs::path>();
  std::error_code ec;
  auto canonical = scope_canonical(current_dir, ec);
  // The folder can vanish or become unreadable after the check above, so this second resolution
  // needs its own failure path.
  if (!canonical) {
    return err(ProjectScopeError{"Could not resolve the current project directory", ec.message()});
  }
  return std::optional<fs::path>(std::move(*canonical));
}

Result<ProjectScopeChoice, std::string> prompt_project_scope(const fs::path& current_dir) {
  const ConsoleStyle style = stdout_console_style();
  scope_print(mark(Mark::WarningLabel, style) + " Setup will not treat " +
              paint(current_dir.string(), sgr::dim, style.styled) + " as a project automatically.");
  scope_print("  HOME and filesystem roots are too broad to link or index safely.");
  const std::vector<std::string> scopes = {
      "Enter the project checkout folder",
      "Continue with account/editor setup only (no project or index)"};
  auto scope = prompt_select("Choose project scope:", scopes);
  if (!scope) return err(std::move(scope).error());
  // The prompt answers with a zero-based index into the list, so 1 is the account-only entry here
  // and in the retry menu; reordering either list means changing these tests.
  if (*scope == 1) return ProjectScopeChoice{};
  const std::vector<std::string> retry = {"Try another project folder",
                                          "Continue with account/editor setup only"};
  for (;;) {
    auto typed = prompt_text("Project checkout folder:");
    if (!typed) return err(std::move(typed).error());
    // Relative input resolves from `current_dir`, even though that folder itself was not accepted
    // as a project. Blank input resolves to that same folder.
    auto folder = validate_project_path(types::trim_white_space(*typed), current_dir);
    if (folder) return ProjectScopeChoice{std::move(folder).value()};
    print_warning_line(folder.error().message);
    auto next = prompt_select("Project folder was not accepted:", retry);
    if (!next) return err(std::move(next).error());
    if (*next == 1) return ProjectScopeChoice{};
  }
}

}  // namespace qx::server::setup
