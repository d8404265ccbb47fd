// Which workspace and project a folder is indexed into. Only a binding the
// machine already holds, one the service confirms, or one the user picks
// is trusted; conflicting or unverifiable evidence stops the command
// before anything is uploaded.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "mcp-client/client.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/result.hpp"

namespace qx::server {

struct WorkspaceSelection {
  std::string id;  // as text: an interactive pick may hand back anything
  std::string name;
  friend bool operator==(const WorkspaceSelection&, const WorkspaceSelection&) = default;
};

struct IndexBinding {
  std::filesystem::path folder;
  types::Uuid project_id;
  std::optional<WorkspaceSelection> workspace;
};

// The interactive steps of setup the resolution falls back to; each error
// ends the resolution unchanged.
struct IndexSelectionPrompts {
  std::function<Result<std::optional<WorkspaceSelection>, std::string>(const client::McpClient&)>
      select_workspace;
  // The project id text picked or created for the folder, or none.
  std::function<Result<std::optional<std::string>, std::string>(
      const std::filesystem::path& folder, const std::optional<WorkspaceSelection>& workspace,
      const client::McpClient& client)>
      select_project;
};

// Setup's workspace and project selection. Interactive: the menus, with
// the project header left out; otherwise the project is decided by the
// unattended rules (a new one may be created, none is skipped).
IndexSelectionPrompts setup_selection_prompts(bool interactive);
// Interactive when standard input and standard error are terminals.
IndexSelectionPrompts setup_selection_prompts();

struct IndexBindingIo {
  std::ostream* err = nullptr;  // standard error when null
  bool styled = false;
};

// `folder` is canonical. On success the folder's binding files name the
// resolved pair (when a workspace is known).
Result<IndexBinding, std::string> resolve_index_binding(
    const std::filesystem::path& folder, const client::McpClient& client,
    const std::optional<types::Uuid>& default_workspace_id, const IndexSelectionPrompts& prompts,
    const IndexBindingIo& io = {});

}  // namespace qx::server
