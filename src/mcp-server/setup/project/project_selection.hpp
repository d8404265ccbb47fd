// Which cloud project a project folder belongs to, inside the workspace
// already chosen: the project the checkout is bound to, the projects that
// claim its Git repository, the projects named like the folder, or a new
// one. Unattended callers never bind by name alone, never choose among
// several claimants of one repository and never reuse a binding that no
// longer fits the checkout, so one folder's files cannot be indexed into
// another project.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "mcp-client/client.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::setup {

// The workspace setup chose: its id as canonical UUID text, and its name.
struct SetupWorkspace {
  std::string id;
  std::string name;
  friend bool operator==(const SetupWorkspace&, const SetupWorkspace&) = default;
};

// The project chosen for a folder: its id as lower-case hyphenated UUID
// text, and its name. `to_create`: a dry run's stand-in for the project
// the run would create, which has a name and no id yet.
struct SelectedProject {
  std::string id;
  std::string name;
  bool to_create = false;
  friend bool operator==(const SelectedProject&, const SelectedProject&) = default;
};

// The workspace a checkout-local configuration names: none without an id;
// "Current workspace" stands in for a missing name.
std::optional<SetupWorkspace> workspace_binding_from_config(
    const std::optional<std::string>& workspace_id,
    const std::optional<std::string>& workspace_name);

struct ProjectSelectionFlags {
  bool interactive = true;   // a menu, else the fixed unattended rules
  bool allow_create = true;  // "Create new project" / unattended creation
  bool allow_skip = true;    // "Skip project selection"
  bool show_header = true;   // the "Project Selection" block above the menu
};

// None when nothing was chosen (no workspace, skipped, or nothing the
// unattended rules may take). Creates at most one project, never in a dry
// run, where the unattended rules give the project they would create
// (`to_create`); writes no file.
Result<std::optional<SelectedProject>, std::string> select_project_for_folder(
    const std::filesystem::path& folder, const std::optional<SetupWorkspace>& workspace,
    const client::McpClient& client, const ProjectSelectionFlags& flags);

}  // namespace qx::server::setup
