// What follows once init knows its workspace and project: the
// `resolved_scope` member of the structured result, the git capture step
// (the managed git hooks installed by a detached child of this program)
// and the task summary that the coordination check-in carries.
#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-types/digest/uuid.hpp"

namespace qx::tools {

// Sets `resolved_scope` on an object result (replacing one); any other
// value is left as it is.
void insert_resolved_scope(nlohmann::json& result, const std::optional<types::Uuid>& workspace,
                           const std::optional<types::Uuid>& project);

// QUORVELANTRIX_GIT_CAPTURE: off for "0", "no", "off", "false", "disabled"
// (trimmed, ASCII case ignored); on otherwise, unset included.
bool git_capture_enabled_from(const std::optional<std::string>& value);

// The nearest folder, the given one first, holding an entry named `.git`
// (folder, file or link to either; a dangling link is absent). Parents come
// from the path's text alone, so a folder that does not exist still finds
// the checkout it lies in.
std::optional<std::filesystem::path> nearest_checkout_root(const std::filesystem::path& folder);

// An entry named `.git` in the folder or any ancestor of the path as given.
bool inside_git_repository(const std::filesystem::path& folder);

// White space collapsed and cut to 120 characters; none when blank.
std::optional<std::string> summarize_task_hint(std::string_view hint);

// The running executable, none when it cannot be told.
using ExecutablePathReader = std::function<std::optional<std::filesystem::path>()>;
std::optional<std::filesystem::path> running_executable_path();

// Starts `{executable} git-hooks --path {folder}` detached with its streams
// on the null device; a failed start is logged at debug level only.
void spawn_git_hooks_install(const std::string& folder,
                             const ExecutablePathReader& executable = running_executable_path);

// The checkout-local binding check: the workspace the folder's binding
// names when it holds for `project`, none otherwise.
using CheckoutBindingCheck = std::function<std::optional<types::Uuid>(
    const std::string& folder, const types::Uuid& project)>;
using GitHooksSpawn = std::function<void(const std::string& folder)>;

struct GitCaptureStep {
  CheckoutBindingCheck verify_binding;
  GitHooksSpawn spawn = [](const std::string& folder) { spawn_git_hooks_install(folder); };
};

// Init's git capture for a call with a folder: installs the hooks when the
// switch is on and the folder is bound to the resolved project (and
// workspace, when one is resolved); gives the reply line to append when
// the folder is inside a repository.
std::optional<std::string> run_git_capture_step(const GitCaptureStep& step,
                                                const std::string& folder,
                                                const std::optional<types::Uuid>& workspace,
                                                const std::optional<types::Uuid>& project,
                                                const std::optional<std::string>& switch_value);

}  // namespace qx::tools
