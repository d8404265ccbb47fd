// The steps of `forget_local` that edit this machine's files, each on its
// own so that the compare-and-replace of every file can be shown: a step
// given the snapshot it started from writes nothing once the file has
// changed since.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/ingest/indexed_projects.hpp"

namespace qx::tools {

struct ForgetLocalOutcome {
  bool mapping_removed = false;
  bool index_status_cleared = false;
  bool local_config_cleared = false;
  bool session_scope_cleared = false;
};

// Every entry of the global mappings whose `path` names the folder (both
// sides normalised) goes; a top-level array becomes {"mappings": [...]}.
// True only when the file was rewritten from `snapshot`. The caller holds
// the mappings lock.
bool remove_folder_mappings(const std::filesystem::path& mappings_file,
                            const std::optional<std::string>& snapshot, std::string_view folder);

// `project_id` and `project_name` out of a checkout's config, stamped with
// a fresh `associated_at`; true only when the file was rewritten from
// `snapshot`.
bool clear_checkout_config_project(const std::filesystem::path& config_file,
                                   const std::optional<std::string>& snapshot);

// The user's forget of the folder in the registry, which the index work in
// flight then, in any process, does not undo. Whether the registry holds
// nothing of the folder afterwards: its entries removed, or no registry
// file at all. A damaged or unwritable registry is not cleared.
bool forget_local_index_registry(const client::IndexedProjects& registry, std::string_view folder);

// The reply text for the folder as the agent gave it.
std::string forget_local_text(std::string_view folder, const ForgetLocalOutcome& outcome);

}  // namespace qx::tools
