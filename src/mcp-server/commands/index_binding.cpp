/*
 * Decides which workspace and project a folder belongs to by gathering local evidence, checking it
 * against the service, and asking through prompts for whatever is still unknown. The steps run
 * from local to remote: the folder's config file, the machine's mapping and the local index are
 * compared before the first request. A project found this way is fetched and its workspace
 * settled, then the missing parts are selected. When a workspace is known, the final pair is
 * checked once more and then bound to the folder. Any failed step returns an error, so later steps
 * can rely on the earlier results.
 */
#include "mcp-server/commands/index_binding.hpp"

#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <nlohmann/json.hpp>

#include "mcp-client/calls/projects.hpp"
#include "mcp-client/calls/workspaces.hpp"
#include "mcp-client/checkout/checkout_binding_file.hpp"
#include "mcp-client/ingest/indexed_projects.hpp"
#include "mcp-client/state_file.hpp"
#include "mcp-server/setup/maintenance/targets.hpp"
#include "mcp-server/setup/project/project_ownership.hpp"
#include "mcp-server/setup/project/project_selection.hpp"
#include "mcp-server/setup/project/workspace_selection.hpp"
#include "mcp-session/auto_init.hpp"

namespace qx::server {

namespace fs = std::filesystem;

namespace {

// Starts with a space because it is appended after a message's closing full stop.
constexpr std::string_view kNoUpload = " No files were uploaded.";

// Only whether the folder's own config is there and readable matters here;
// whether it is trusted is the mapping lookup's question. (Setup's lenient
// view of the file, when it is built, answers this too.)
Result<bool, std::string> checkout_config_present(const fs::path& file) {
  auto read = client::read_checkout_binding_file(file);
  if (read) return true;
  const client::BindingFileError& e = read.error();
  switch (e.failure) {
    // Absence counts as a plain "no" only when the system reported that the file does not exist. A
    // Missing failure with another cause leaves the switch and becomes an I/O error, so it is not
    // mistaken for an unbound folder.
    case client::BindingFileFailure::Missing:
      if (e.source == std::errc::no_such_file_or_directory) return false;
      break;
    case client::BindingFileFailure::NotRegular:
    case client::BindingFileFailure::Swapped:
      return err("not a regular file: " + file.string());
    case client::BindingFileFailure::TooLarge:
      return err("too large: " + file.string());
    case client::BindingFileFailure::NotUtf8:
    case client::BindingFileFailure::NotJson:
      return err(std::string("invalid JSON"));
    case client::BindingFileFailure::NotObject:
      return err(std::string("invalid type: expected struct ProjectConfig"));
    case client::BindingFileFailure::Unreadable:
    case client::BindingFileFailure::ForeignOwner:
      break;
  }
  // A failure without an error number is reported as EIO, because zero would describe success.
  return err(client::IoError::from_errno(e.source ? e.source.value() : EIO, file).message);
}

// Reads the project id the local index recorded for the folder. A missing entry, a value that is
// not an object, or a project_id that is absent or not text gives none instead of an error, so
// such a record simply counts as no evidence.
std::optional<types::Uuid> indexed_project_id(const fs::path& folder) {
  auto entry = client::IndexedProjects::user().entry(folder);
  if (!entry) return std::nullopt;
  const nlohmann::json& value = entry->value.get();
  if (!value.is_object()) return std::nullopt;
  auto id = value.find("project_id");
  if (id == value.end() || !id->is_string()) return std::nullopt;
  return types::Uuid::parse_optional(id->get<std::string>());
}

}  // namespace

// Adapts setup's selectors to the resolver's own types. Each callback keeps three outcomes apart:
// an error, a successful call with nothing picked, and a pick. The resolver treats the first two
// differently, so they must not be merged.
IndexSelectionPrompts setup_selection_prompts(bool interactive) {
  IndexSelectionPrompts prompts;
  prompts.select_workspace = [](const client::McpClient& client)
      -> Result<std::optional<WorkspaceSelection>, std::string> {
    auto picked = setup::select_workspace_for_current_folder(client);
    if (!picked) return err(std::move(picked).error());
    if (!*picked) return std::optional<WorkspaceSelection>();
    return std::optional<WorkspaceSelection>(WorkspaceSelection{(*picked)->id, (*picked)->name});
  };
  prompts.select_project =
      [interactive](
          const fs::path& folder, const std::optional<WorkspaceSelection>& workspace,
          const client::McpClient& client) -> Result<std::optional<std::string>, std::string> {
    // Without a workspace the project selector still runs and receives an empty choice.
    std::optional<setup::SetupWorkspace> chosen;
    if (workspace) chosen = setup::SetupWorkspace{workspace->id, workspace->name};
    setup::ProjectSelectionFlags flags;
    flags.interactive = interactive;
    flags.allow_create = true;
    flags.allow_skip = false;
    flags.show_header = false;
    auto picked = setup::select_project_for_folder(folder, chosen, client, flags);
    if (!picked) return err(std::move(picked).error());
    if (!*picked) return std::optional<std::string>();
    return std::optional<std::string>((*picked)->id);
  };
  return prompts;
}

IndexSelectionPrompts setup_selection_prompts() {
  // Standard output is not tested, so redirecting it does not by itself turn the menus off.
  return setup_selection_prompts(::isatty(STDIN_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1);
}

Result<IndexBinding, std::string> resolve_index_binding(
    const fs::path& folder, const client::McpClient& client,
    const std::optional<types::Uuid>& default_workspace_id, const IndexSelectionPrompts& prompts,
    const IndexBindingIo& io) {
  std::ostream& out = io.err != nullptr ? *io.err : std::cerr;
  const std::string folder_text = folder.string();
  const fs::path config_file = client::checkout_binding_file_path(folder);

  auto present = checkout_config_present(config_file);
  if (!present) {
    return err("Invalid project binding at " + config_file.string() + ": " + present.error() +
               ". Run `quorvelantrix-mcp setup` to repair it before indexing.");
  }
  const auto mapping = session::auto_init_checkout(folder_text);
  // A config file that yields no mapping stops here. With no file and no mapping the folder is
  // merely unbound, and resolution goes on to the index, the default workspace and the prompts.
  if (*present && !mapping) {
    return err("The project binding at " + config_file.string() +
               " is untrusted or conflicts with this checkout's machine-local mapping. Run "
               "`quorvelantrix-mcp setup` to rebind it; no files were uploaded.");
  }
  const auto indexed = indexed_project_id(folder);
  // A conflict needs both sides to name a project. A mapping that holds just a workspace passes,
  // and the index may then supply the project.
  if (mapping && mapping->project_id && indexed && *mapping->project_id != *indexed) {
    return err("Conflicting project bindings for " + folder_text + " (folder mapping " +
               mapping->project_id->to_string() + ", local index " + indexed->to_string() +
               "). Run `quorvelantrix-mcp setup` to repair the scope; no files were uploaded.");
  }

  std::optional<client::Project> project;
  // Past the conflict check, two present ids are equal, so this order matters only when one of
  // them is missing.
  const auto candidate = mapping && mapping->project_id ? mapping->project_id : indexed;
  if (candidate) {
    auto fetched = client::get_project(client, *candidate);
    // A failed fetch ends the command instead of falling through to selection; otherwise an
    // unreachable service could lead to a known folder being bound to a different project.
    if (!fetched) {
      return err("Could not validate project binding " + candidate->to_string() + ": " +
                 types::to_string(fetched.error()) +
                 ". No files were uploaded; retry when the API is reachable or run setup to "
                 "repair a deleted binding.");
    }
    project = std::move(fetched).value();
  }

  // The workspace comes from the mapping first, then from the fetched project, then from the
  // configured default. Only the mapping's workspace is checked against the project here, since
  // the two may come from different sources: a mapping naming W1 with an index naming a project of
  // W2 goes to the ownership check. The default is also used when the project reports no workspace
  // of its own.
  std::optional<types::Uuid> taken;
  if (mapping) {
    taken = mapping->workspace_id;
    if (project) {
      auto owned = setup::confirm_project_in_workspace(project->id, *taken, project->workspace_id,
                                                       client);
      if (!owned) {
        return err(owned.error() + ". Run setup to repair the binding; no files were uploaded.");
      }
    }
  } else if (project && project->workspace_id) {
    taken = project->workspace_id;
  } else {
    taken = default_workspace_id;
  }
  std::optional<WorkspaceSelection> workspace;
  if (taken) {
    auto fetched = client::get_workspace_cached(client, *taken);
    if (!fetched) {
      return err("Could not validate workspace binding " + taken->to_string() + ": " +
                 types::to_string(fetched.error()) + "." + std::string(kNoUpload));
    }
    workspace = WorkspaceSelection{fetched->id.to_string(), fetched->name};
  } else {
    out << "  " << styled_info_prefix(io.styled)
        << "No trusted workspace mapping found. Starting workspace setup...\n"
        << std::flush;
    auto picked = prompts.select_workspace(client);
    if (!picked) return err(std::move(picked).error());
    // The pick may be empty; the project selector then runs without a workspace.
    workspace = std::move(picked).value();
  }

  std::optional<types::Uuid> project_id;
  if (project) {
    project_id = project->id;
  } else {
    auto picked = prompts.select_project(folder, workspace, client);
    if (!picked) return err(std::move(picked).error());
    // An empty pick is passed on as no id and ends in the error below, so the code past that point
    // can dereference project_id.
    project_id = types::Uuid::parse_optional(*picked);
  }
  if (!project_id) {
    return err("No trusted project could be resolved for " + folder_text +
               ". Run `quorvelantrix-mcp setup` to select one; no files were uploaded.");
  }
  // With no workspace there is no pair to confirm, so this return skips the second fetch and
  // leaves the folder binding unwritten.
  if (!workspace) return IndexBinding{folder, *project_id, std::nullopt};

  // Fetched again even if it was fetched above: a project picked in the prompt has not been looked
  // up here yet, and this reply supplies the workspace id for the ownership check and the name for
  // the binding.
  auto again = client::get_project(client, *project_id);
  if (!again) {
    return err("Could not revalidate resolved project " + project_id->to_string() +
               " before ingest: " + types::to_string(again.error()) + "." + std::string(kNoUpload));
  }
  auto workspace_id = types::Uuid::parse(workspace->id);
  if (!workspace_id) {
    return err("Resolved workspace ID is invalid: " + workspace->id + "." + std::string(kNoUpload));
  }
  auto owned =
      setup::confirm_project_in_workspace(*project_id, *workspace_id, again->workspace_id, client);
  if (!owned) return err(owned.error() + "." + std::string(kNoUpload));
  // Binding comes last so that a pair which failed parsing or the ownership check is not recorded
  // for the folder.
  auto bound = session::auto_init_folder(folder_text, *workspace_id, workspace->name, *project_id,
                                         again->name);
  if (!bound) {
    return err("Could not establish the validated folder binding: " +
               session::to_string(bound.error()) + "." + std::string(kNoUpload));
  }
  return IndexBinding{folder, *project_id, std::move(workspace)};
}

}  // namespace qx::server
