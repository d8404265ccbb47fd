// The local twin of a project indexed from another machine: the one local
// checkout bound to a project that is a clone of the same repository and
// lies apart from the folder the service recorded. Also the registry entry
// of a folder and the request to repair the duplicate scope.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-tools/domains/keeper/maintenance_gates.hpp"
#include "mcp-tools/domains/search/checkout/index_keeper_handle.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::tools {

struct IndexedFolderEntry {
  std::optional<types::Uuid> project_id;
  std::optional<types::Timestamp> indexed_at;
  std::optional<std::string> indexed_commit;
  // When an index run was marked started and has not finished.
  std::optional<types::Timestamp> indexing_started_at;

  friend bool operator==(const IndexedFolderEntry&, const IndexedFolderEntry&) = default;
};

struct LocalTwinCandidate {
  std::string folder;
  types::Uuid project_id;
  std::optional<std::string> project_name;
  std::optional<types::Uuid> workspace_id;

  friend bool operator==(const LocalTwinCandidate&, const LocalTwinCandidate&) = default;
};

struct TwinLookupSources {
  using Home = std::function<std::optional<std::filesystem::path>()>;
  using RemoteUrl = std::function<std::optional<std::string>(const std::string& folder)>;
  Home home;
  const CheckoutBindings* bindings = nullptr;
  RemoteUrl remote_url;  // `git_remote_origin_url` by default

  static TwinLookupSources for_process();
};

// The registry entry of the deepest registered folder holding `folder`.
std::optional<IndexedFolderEntry> indexed_project_for_folder(std::string_view folder,
                                                             const TwinLookupSources& sources);

std::optional<LocalTwinCandidate> find_local_twin_checkout(
    const std::optional<std::string>& repository_url, const std::optional<std::string>& indexed_root,
    const std::optional<types::Uuid>& workspace_id, const TwinLookupSources& sources);

void request_duplicate_merge_repair(IndexKeeperHandle& keeper,
                                    const std::optional<types::Uuid>& workspace_hint,
                                    const types::Uuid& target_project_id,
                                    const types::Uuid& source_project_id, std::string_view folder);

}  // namespace qx::tools
