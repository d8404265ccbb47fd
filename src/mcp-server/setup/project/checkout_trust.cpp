/*
 * Confirms ids and project ownership before a folder is bound, then either plans or commits the
 * binding. The ids are parsed first, then the project is fetched and its workspace compared, and
 * only after that is the folder's present binding read. That reading decides both what a dry run
 * reports and what the function returns, while the commit itself works from the same reading.
 */
#include "mcp-server/setup/project/checkout_trust.hpp"

#include "mcp-client/calls/projects.hpp"
#include "mcp-server/setup/project/project_ownership.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-session/auto_init.hpp"
#include "mcp-session/binding_files.hpp"
#include "mcp-session/checkout_identity.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::setup {

namespace {

namespace fs = std::filesystem;

// What the binding writes besides the checkout's own config, which setup's
// writer of it plans: the checkout's identity, when it has none yet, and
// the folder's mapping in the user's state folder.
void plan_checkout_binding(const fs::path& folder) {
  // Inside a git checkout the identity sits in the common directory, which linked worktrees share,
  // so they have one identity between them. A plain folder keeps its own.
  auto git = session::resolve_git_checkout(folder);
  const fs::path identity = git ? git->common_dir / "quorvelantrix" / "repository-id"
                                : folder / ".quorvelantrix" / "folder-id";
  record_planned_creation(types::utf8_lossy(identity.native()), "  (the checkout's identity)\n");
  // When the mappings path cannot be determined, the plan just omits that entry and does not fail.
  if (auto mappings = session::global_mappings_path()) {
    record_planned_write(types::utf8_lossy(mappings->native()),
                         "  (the folder's workspace and project)\n");
  }
}

}  // namespace

Result<bool, std::string> establish_trusted_checkout_identity(
    const std::filesystem::path& folder, const SetupWorkspace& workspace,
    const std::optional<SelectedProject>& project, const client::McpClient& client) {
  auto workspace_id = types::Uuid::parse(workspace.id);
  if (!workspace_id) return err("Invalid selected workspace ID: " + workspace.id);
  // A project still to be created has no id to parse or fetch, so this case is settled before the
  // lookup; outside a dry run the project must already exist.
  if (project && project->to_create) {
    if (!is_dry_run()) return err(std::string("Invalid selected project ID"));
    plan_checkout_binding(folder);
    return true;
  }
  std::optional<types::Uuid> project_id;
  if (project) {
    auto parsed = types::Uuid::parse(project->id);
    if (!parsed) return err(std::string("Invalid selected project ID"));
    project_id = *parsed;
    auto fetched = client::get_project(client, *project_id);
    if (!fetched) return err(types::to_string(fetched.error()));
    // The workspace id the service returned is compared, not one from the local selection.
    auto owned =
        confirm_project_in_workspace(*project_id, *workspace_id, fetched->workspace_id, client);
    if (!owned) return err(owned.error() + "; no checkout binding was established");
  }
  // What the folder's files hold already is neither planned nor written again.
  const auto ahead = session::read_ahead_folder_binding(
      types::utf8_lossy(folder.string()), *workspace_id, workspace.name, project_id,
      project ? std::optional<std::string>(project->name) : std::nullopt);
  if (is_dry_run()) {
    if (ahead.settled()) return false;
    plan_checkout_binding(folder);
    return true;
  }
  auto bound = session::commit_folder_binding(ahead);
  if (!bound) {
    return err("Could not establish trusted checkout identity: " +
               session::to_string(bound.error()));
  }
  // Taken from the state read before the commit, so a folder that was already bound this way
  // reports false although the commit ran.
  return !ahead.settled();
}

}  // namespace qx::server::setup
