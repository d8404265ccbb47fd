// Which project and workspace a `project` action works on: the read-only
// resolution over cached lookups, the strict local-folder resolution that
// binds a checkout to one verified project, the scope-required error and
// the guard every local ingest folder passes first.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/client.hpp"
#include "mcp-client/records/project_workspace.hpp"
#include "mcp-tools/domains/project/call.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

// The fixed names of the ways a project id reaches a resolution.
inline constexpr std::string_view SOURCE_EXPLICIT_PROJECT_ID = "explicit_project_id";
inline constexpr std::string_view SOURCE_SESSION_PROJECT_ID = "session_project_id";
inline constexpr std::string_view SOURCE_FOLDER_MAPPING = "folder_mapping";
inline constexpr std::string_view SOURCE_LOCAL_INDEX_METADATA = "local_index_metadata";
inline constexpr std::string_view SOURCE_REPOSITORY_IDENTITY = "repository_identity";
inline constexpr std::string_view SOURCE_AUTO_CREATED = "auto_created";

struct LocalFolderProjectScope {
  std::string folder_path;  // as given, not canonicalised
  // The folder's key in the index registry, when resolving it succeeded.
  std::string folder_key;
  types::Uuid project_id;
  std::string source;  // one of the six names above
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> requested_project_id;  // explicit, else active
  bool auto_created = false;
  std::optional<std::string> workspace_name;  // only when created in this call
  std::optional<std::string> project_name;    // repository match or creation
};

// "{} for {}. {} Next step: {}" for the action word, workspace and folder.
types::ClientError project_scope_required_error(std::string_view action,
                                                const std::optional<types::Uuid>& workspace,
                                                const std::optional<std::string>& folder_path);

// `get`, `overview`, `statistics`, `files`, `index_history`.
Result<client::Project, types::ClientError> resolve_read_only_project_scope(
    const ProjectToolHandles& handles, std::string_view action,
    const std::optional<std::string>& folder_path,
    const std::optional<types::Uuid>& effective_workspace,
    const std::optional<types::Uuid>& explicit_project,
    const std::optional<types::Uuid>& effective_project);

// `index` on an existing directory and `ingest_local`.
Result<LocalFolderProjectScope, types::ClientError> resolve_local_folder_project_scope(
    const ProjectToolHandles& handles, std::string_view action,
    const std::optional<std::string>& folder_path,
    const std::optional<types::Uuid>& effective_workspace,
    const std::optional<types::Uuid>& explicit_project,
    const std::optional<types::Uuid>& active_project, bool skip_project_creation);

// Broad roots, missing paths and non-directories refused; synchronous.
// `canonical`: the folder's links as the caller has already resolved them.
// True for a directory; false only for a missing folder that is accepted.
Result<bool, types::ClientError> guard_local_ingest_folder(
    std::string_view folder_path, bool accept_missing_checkout_paths,
    const std::filesystem::path* canonical = nullptr);

// The last path component, trimmed; empty for nothing or a bare drive name.
std::string folder_display_name(std::string_view folder_path);

}  // namespace qx::tools
