// The strict resolution that binds a folder on disk to one verified
// project before any of its files are uploaded.

#include <filesystem>
#include <system_error>
#include <vector>

#include "mcp-client/calls/account.hpp"
#include "mcp-client/calls/projects.hpp"
#include "mcp-client/calls/workspaces.hpp"
#include "mcp-client/checkout/remote_identity.hpp"
#include "mcp-client/checkout/repository_identity.hpp"
#include "mcp-client/ingest/indexed_projects.hpp"
#include "mcp-session/auto_init.hpp"
#include "mcp-tools/domains/project/scope.hpp"
#include "mcp-tools/domains/project/scope_support.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

struct LocalScopeSource {
  std::string_view name;
  std::optional<types::Uuid> id;
};

std::string local_scope_join_ids(const std::vector<types::Uuid>& ids) {
  std::string out;
  for (const types::Uuid& id : ids) {
    if (!out.empty()) out += ", ";
    out += id.to_string();
  }
  return out;
}

bool local_scope_same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && types::ascii_lowercase(a) == types::ascii_lowercase(b);
}

}  // namespace

Result<LocalFolderProjectScope, types::ClientError> resolve_local_folder_project_scope(
    const ProjectToolHandles& handles, std::string_view action,
    const std::optional<std::string>& folder_path,
    const std::optional<types::Uuid>& effective_workspace,
    const std::optional<types::Uuid>& explicit_project,
    const std::optional<types::Uuid>& active_project, bool skip_project_creation) {
  if (!folder_path) {
    return err(project_scope_validation("path is required for " + std::string(action) +
                                        ". Call init(...) first or pass path explicitly."));
  }
  const std::string& folder = *folder_path;
  const std::string refusing =
      "Refusing to " + std::string(action) + " local folder '" + folder + "': ";
  auto refuse = [&](const std::string& reason) {
    return err(project_scope_validation(refusing + reason));
  };

  // The folder's links are resolved once here, for the guard, the index
  // registry and the run's key; a folder that cannot be resolved leaves
  // each to its own handling of that.
  std::error_code resolve_error;
  const std::filesystem::path canonical = std::filesystem::canonical(folder, resolve_error);
  const std::filesystem::path* resolved = resolve_error ? nullptr : &canonical;

  const types::ClientConfig config = handles.client.effective_config();
  auto guarded = guard_local_ingest_folder(folder, config.accept_missing_checkout_paths, resolved);
  if (!guarded) return err(std::move(guarded).error());
  const bool is_directory = *guarded;

  std::optional<types::Uuid> workspace = effective_workspace;
  std::optional<std::string> binding_workspace_name;
  std::optional<types::Uuid> folder_mapping;
  // What the binding check resolves of the folder's checkout serves the
  // repository identity below.
  session::CheckoutSeen seen;
  if (const auto binding = session::auto_init_checkout(folder, &seen)) {
    if (workspace && *workspace != binding->workspace_id) {
      return refuse("active workspace " + workspace->to_string() +
                    " conflicts with the checkout binding workspace " +
                    binding->workspace_id.to_string() + ". No local ingest was started.");
    }
    if (!workspace) workspace = binding->workspace_id;
    binding_workspace_name = binding->workspace_name;
    folder_mapping = binding->project_id;
  }
  const std::optional<types::Uuid> local_index = project_scope_indexed_project(folder, resolved);

  // Every source that names a project must name the same one: a stale
  // mapping or registry entry must never redirect an upload.
  const LocalScopeSource sources[] = {
      {SOURCE_EXPLICIT_PROJECT_ID, explicit_project},
      {SOURCE_SESSION_PROJECT_ID, active_project},
      {SOURCE_FOLDER_MAPPING, folder_mapping},
      {SOURCE_LOCAL_INDEX_METADATA, local_index},
  };
  std::optional<types::Uuid> chosen;
  std::string source;
  bool disagree = false;
  std::string listed;
  for (const LocalScopeSource& s : sources) {
    if (!s.id) continue;
    if (!listed.empty()) listed += ", ";
    listed += std::string(s.name) + "=" + s.id->to_string();
    if (!chosen) {
      chosen = s.id;
      source = s.name;
    } else if (*chosen != *s.id) {
      disagree = true;
    }
  }
  if (disagree) {
    return refuse("project scope sources disagree (" + listed +
                  "). No local ingest was started and no folder mapping or index metadata was "
                  "changed. Re-run init(folder_path=\"" +
                  folder +
                  "\") and correct the stale folder mapping or local index metadata so every "
                  "non-empty project_id agrees before retrying.");
  }

  std::optional<std::string> identity;
  // Kept for the binding, which needs the same checkout.
  std::optional<session::FolderCheckout> checkout;
  if (is_directory) {
    auto read = session::read_folder_checkout(folder, &seen);
    if (!read) {
      return refuse("repository identity is ambiguous or unreadable: " +
                    session::to_string(read.error()) + ". No local ingest was started.");
    }
    identity = read->remote_identity;
    checkout.emplace(std::move(*read));
  }

  std::optional<std::string> project_name;
  if (!chosen && identity && workspace) {
    auto listing = client::list_all_projects(handles.client, workspace, 200, 100000);
    if (!listing) return err(std::move(listing).error());
    const std::string folder_name = folder_display_name(folder);
    std::vector<const client::Project*> matches;
    std::vector<types::Uuid> legacy;
    for (const client::Project& p : *listing) {
      if (const auto claimed = client::project_repository_identity(p)) {
        if (*claimed == *identity) matches.push_back(&p);
        continue;
      }
      if (local_scope_same_name(p.name, folder_name)) legacy.push_back(p.id);
    }
    if (matches.size() >= 2) {
      std::vector<types::Uuid> ids;
      for (const client::Project* p : matches) ids.push_back(p->id);
      return refuse("multiple projects in workspace " + workspace->to_string() +
                    " claim repository " + *identity + " (" + local_scope_join_ids(ids) +
                    "). Select or merge the canonical project explicitly; no duplicate was "
                    "created and no local ingest was started.");
    }
    if (matches.size() == 1) {
      chosen = matches.front()->id;
      source = SOURCE_REPOSITORY_IDENTITY;
      project_name = matches.front()->name;
    } else if (!legacy.empty()) {
      return refuse("same-name legacy project(s) " + local_scope_join_ids(legacy) +
                    " have no trustworthy repository identity. Select the canonical project "
                    "explicitly once so it can be bound and backfilled; no duplicate was created "
                    "and no local ingest was started.");
    }
  }

  bool auto_created = false;
  std::optional<std::string> created_workspace_name;
  if (!chosen) {
    if (!is_directory || skip_project_creation || !workspace) {
      return err(project_scope_required_error(action, workspace, folder_path));
    }
    std::string workspace_name;
    if (binding_workspace_name) {
      workspace_name = *binding_workspace_name;
    } else {
      auto looked_up = client::get_workspace_cached(handles.client, *workspace);
      workspace_name = looked_up ? looked_up->name : std::string("Unknown");
    }
    std::string name(types::trim_white_space(folder_display_name(folder)));
    if (name.empty()) name = "default-project";
    std::optional<std::string> repository_url;
    if (identity) {
      std::string url = client::repository_identity_https_url(*identity);
      if (!url.empty()) repository_url = std::move(url);
    }
    auto created = client::create_project<client::Project>(
        handles.client, client::ProjectCreation{.name = std::move(name),
                                                .description = std::nullopt,
                                                .workspace_id = workspace,
                                                .repository_url = std::move(repository_url)});
    if (!created) return err(std::move(created).error());
    chosen = created->id;
    source = SOURCE_AUTO_CREATED;
    auto_created = true;
    project_name = created->name;
    created_workspace_name = std::move(workspace_name);
  }

  // Afresh, past the cache: a project deleted since it was cached must not
  // receive the upload. Sent once every check that can refuse before the
  // verification has passed, so a refused folder costs no request.
  auto verified = client::get_project(handles.client, *chosen);
  if (!verified) {
    if (project_scope_is_not_found(verified.error())) {
      return refuse("resolved project " + chosen->to_string() + " (" + source +
                    ") no longer exists. No local ingest was started. Re-run init(folder_path=\"" +
                    folder + "\") to repair the project mapping before retrying.");
    }
    return err(std::move(verified).error());
  }
  if (workspace) {
    if (!verified->workspace_id) {
      return refuse("resolved project " + chosen->to_string() +
                    " did not report a workspace_id, so ownership by the required workspace " +
                    workspace->to_string() +
                    " could not be verified. No local ingest was started; retry after project "
                    "metadata is available.");
    }
    if (*verified->workspace_id != *workspace) {
      const std::string owner = verified->workspace_id->to_string();
      const std::string required = workspace->to_string();
      return refuse("resolved project " + chosen->to_string() + " belongs to workspace " + owner +
                    ", but the active/folder scope requires workspace " + required +
                    ". No local ingest was started and no folder mapping or index metadata was "
                    "changed. Re-run init(folder_path=\"" +
                    folder + "\", workspace_id=\"" + owner +
                    "\") or select the project that belongs to workspace " + required + ".");
    }
  } else {
    workspace = verified->workspace_id;
  }

  if (is_directory && workspace) {
    const std::string binding_name = created_workspace_name   ? *created_workspace_name
                                     : binding_workspace_name ? *binding_workspace_name
                                                              : std::string("Workspace");
    // A folder bound again and again to the same project is settled with a
    // few looks at its files; a new project's binding is written whole.
    const session::FolderCheckout* known = checkout ? &*checkout : nullptr;
    auto bound = auto_created ? session::auto_init_folder(folder, *workspace, binding_name,
                                                          *chosen, project_name)
                              : session::settle_folder_binding(folder, *workspace, binding_name,
                                                               *chosen, project_name, known);
    if (!bound) {
      return refuse(
          "trusted folder identity could not be established after ownership "
          "validation: " +
          session::to_string(bound.error()) + ". No local ingest was started.");
    }
  }

  if (handles.sessions && active_project != chosen) {
    handles.sessions->update_scope(folder, workspace, *chosen);
  }

  return LocalFolderProjectScope{
      .folder_path = folder,
      .folder_key =
          resolved != nullptr ? client::indexed_projects_key_of_resolved(canonical) : std::string(),
      .project_id = *chosen,
      .source = std::move(source),
      .workspace_id = workspace,
      .requested_project_id = explicit_project ? explicit_project : active_project,
      .auto_created = auto_created,
      .workspace_name = std::move(created_workspace_name),
      .project_name = std::move(project_name),
  };
}

}  // namespace qx::tools
