// How fresh the hosted index of the searched project is, as its index
// status reply tells: a label, the index age in hours and the advisory note
// of the reply; the note about a mismatched local mapping; and the start of
// a background re-index when the index is stale or behind local edits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-tools/domains/search/checkout/checkout_state.hpp"
#include "mcp-tools/domains/search/checkout/index_keeper_handle.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::client {
struct SearchResponse;
}

namespace qx::tools {

// The file the query names, when it exists in the checkout.
struct LocalFileState {
  std::string folder;
  std::optional<types::Timestamp> modified_at;
};

struct IndexFreshness {
  std::optional<std::int64_t> age_hours;
  std::optional<std::string> note;
  std::string freshness;   // fresh, recent, aging, stale, missing, unknown
  std::string confidence;  // high with an age, else medium
  std::optional<types::Timestamp> indexed_at;
  bool local_edits_newer = false;

  friend bool operator==(const IndexFreshness&, const IndexFreshness&) = default;
};

// None when the reply shows no index. `now` is the wall clock.
std::optional<IndexFreshness> classify_index_freshness(const nlohmann::json& status,
                                                       const std::optional<std::string>& folder,
                                                       const std::optional<LocalFileState>& local,
                                                       const types::Timestamp& now);
std::optional<IndexFreshness> classify_index_freshness(const nlohmann::json& status,
                                                       const std::optional<std::string>& folder,
                                                       const std::optional<LocalFileState>& local);

// `resolved_scope` is the resolved project's id text or "workspace-wide scope".
std::string format_index_mapping_mismatch_note(const types::Uuid& mapped_project,
                                               std::string_view resolved_scope,
                                               std::string_view folder);

// The message to show when a re-index task started; none otherwise.
std::optional<std::string> trigger_background_reindex(
    IndexKeeperHandle& keeper, const std::optional<types::Uuid>& workspace_hint,
    const std::optional<types::Uuid>& project_id, const std::optional<std::string>& folder,
    std::string_view freshness, bool drift_detected, bool allowed);

// Drops hits whose files are gone from the checkout (and their `paths`
// entries); `total` follows when something was dropped. The count dropped.
std::size_t prune_missing_file_results(client::SearchResponse& response,
                                       const std::filesystem::path& root);

std::vector<LocalChange> clone_changed_file_list(const std::vector<LocalChange>& changes);

}  // namespace qx::tools
