// How fresh and how trustworthy the index behind the served response is for
// this checkout: from the response, the project index status and the local
// index registry.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-tools/domains/search/run_state/reply_state.hpp"
#include "mcp-types/digest/uuid.hpp"

namespace qx::tools {

struct SearchRun;

// Whole hours: below 2 fresh, below 13 recent, below 49 aging, else stale.
std::string_view freshness_for_age(std::int64_t age_hours);

struct ResponseHealthInputs {
  bool checkout_confirmed = true;
  std::optional<std::filesystem::path> folder;
  // The newest local edit of the folder.
  std::optional<std::chrono::system_clock::time_point> newest_local_edit;
  std::chrono::system_clock::time_point now;
};
std::optional<IndexHealth> response_index_health(const client::SearchResponse& response,
                                                 const ResponseHealthInputs& inputs);

// The more severe of the two, a drift report winning over none.
std::optional<IndexHealth> merge_index_health(std::optional<IndexHealth> health,
                                              std::optional<IndexHealth> status_signal);

// The local registry entry of the target folder as the trust step reads it.
struct RegistryEntryFacts {
  std::optional<types::Uuid> project_id;
  std::optional<std::chrono::system_clock::time_point> indexed_at;
  // The registry records this project under another folder.
  bool project_elsewhere = false;
};

struct TrustInputs {
  std::filesystem::path target_folder;
  std::optional<types::Uuid> served_project;
  std::optional<RegistryEntryFacts> entry;
  std::size_t changed_file_count = 0;
  std::chrono::system_clock::time_point now;
};
std::optional<LocalIndexTrust> local_index_trust(const TrustInputs& inputs,
                                                 const std::optional<IndexHealth>& merged);
int trust_score(bool scope_matches, std::string_view freshness, bool drift);
std::string_view trust_label(int score);

void assess_index_health(SearchRun& run);

}  // namespace qx::tools
