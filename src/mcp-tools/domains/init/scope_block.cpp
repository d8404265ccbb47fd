/*
 * Builds the scope summary put into init's result and runs the git capture step that follows it.
 * The capture step asks the binding check first, then the switch, then starts the hook installer,
 * and looks for a repository last to decide whether the reply gets a line. The checkout search
 * walks up the path without changing anything on disk, and the installer runs as a detached child,
 * so init does not wait for it.
 */
#include "mcp-tools/domains/init/scope_block.hpp"


#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>
#include <system_error>

#include "mcp-tools/domains/init/init_matching.hpp"
#include "mcp-tools/domains/init/self_update.hpp"
#include "mcp-types/process/process.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace fs = std::filesystem;

void insert_resolved_scope(nlohmann::json& result, const std::optional<types::Uuid>& workspace,
                           const std::optional<types::Uuid>& project) {
  if (!result.is_object()) return;
  nlohmann::json scope = nlohmann::json::object();
  // Both ids are written even when unknown, as null, so a reader finds the same members in each
  // result.
  scope["workspace_id"] = workspace ? nlohmann::json(workspace->to_string()) : nlohmann::json();
  scope["project_id"] = project ? nlohmann::json(project->to_string()) : nlohmann::json();
  scope["project_scope_status"] = project ? "resolved" : "missing";
  scope["project_scope_guidance"] =
      project ? "Reuse project_id " + project->to_string() +
                    " for project-scoped memory/session/skill writes and lookups. Omit it only "
                    "for intentional workspace/personal scope, or use target_project after init "
                    "from a multi-project parent folder."
              : std::string(
                    "No project_id is currently resolved. Run `init(folder_path=\"...\")` or "
                    "pass an explicit project_id before creating project-scoped docs, skills, "
                    "events, tasks, todos, or other memory entries.");
  scope["explicit_project_id_recommended"] = true;
  result["resolved_scope"] = std::move(scope);
}

bool git_capture_enabled_from(const std::optional<std::string>& value) {
  // A value that is not valid UTF-8 counts as unset. A blank one trims to an empty word, which is
  // not in the off list, so it leaves capture on as well.
  if (!value || !types::valid_utf8(*value)) return true;
  const std::string word = types::ascii_lowercase(types::trim_white_space(*value));
  return !(word == "0" || word == "no" || word == "off" || word == "false" || word == "disabled");
}

std::optional<fs::path> nearest_checkout_root(const fs::path& folder) {
  // For "/a/b" the folders tried are "/a/b", "/a" and "/". The root is its own parent, which ends
  // the loop there, while a relative path ends when its parent becomes empty.
  for (fs::path current = folder; !current.empty();) {
    std::error_code ec;
    // A failed lookup, such as one in an unreadable folder, counts as no entry, and the search
    // goes on upwards.
    if (fs::exists(current / ".git", ec) && !ec) return current;
    fs::path parent = current.parent_path();
    if (parent == current) break;
    current = std::move(parent);
  }
  return std::nullopt;
}

bool inside_git_repository(const fs::path& folder) {
  return nearest_checkout_root(folder).has_value();
}

std::optional<std::string> summarize_task_hint(std::string_view hint) {
  std::string summary = collapse_whitespace_and_cut(hint, 120);
  if (summary.empty()) return std::nullopt;
  return summary;
}

std::optional<fs::path> running_executable_path() {
  auto self = running_executable();
  if (!self) return std::nullopt;
  return std::move(self).value();
}

void spawn_git_hooks_install(const std::string& folder, const ExecutablePathReader& executable) {
  // An empty reader is treated like one that finds no executable: nothing is started.
  const std::optional<fs::path> self = executable ? executable() : std::nullopt;
  if (!self) return;
  types::Command command(self->string());
  command.args({"git-hooks", "--path", folder})
      .stdout_mode(types::OutputMode::Null)
      .stderr_mode(types::OutputMode::Null)
      .keep_credentials();  // our own program, with the environment it was given
  auto started = types::spawn_detached(command);
  if (!started) {
    spdlog::debug("failed to spawn git-hooks install for {}: {}", folder, started.error().message);
  }
}

std::optional<std::string> run_git_capture_step(const GitCaptureStep& step,
                                                const std::string& folder,
                                                const std::optional<types::Uuid>& workspace,
                                                const std::optional<types::Uuid>& project,
                                                const std::optional<std::string>& switch_value) {
  bool bound = false;
  if (project && step.verify_binding) {
    // A folder bound to the right project but to another workspace does not count as bound. When
    // no workspace was resolved, the binding's project alone decides. Without a project or a
    // binding check, `bound` stays false and nothing is started.
    const std::optional<types::Uuid> bound_workspace = step.verify_binding(folder, *project);
    bound = bound_workspace && (!workspace || *workspace == *bound_workspace);
  }
  if (!bound || !git_capture_enabled_from(switch_value)) return std::nullopt;
  // The installer is started before the repository test, so that test governs only the reply line.
  if (step.spawn) step.spawn(folder);
  if (!inside_git_repository(folder)) return std::nullopt;
  return std::string("\n\nGit capture: hooks installed (post-commit, pre-push, post-checkout, "
                     "post-merge).");
}

}  // namespace qx::tools
