// Small helpers of the search reply: the item list of a loosely shaped
// reply, skill names, the bound on the code-host search, the stale and
// re-initialisation hints, the rank of an index state, the debug switch.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/runtime/runtime.hpp"

namespace qx::tools {

// The array itself, or the first array under "items", "results" or "docs",
// or found again under "data" (at any depth); none otherwise.
const nlohmann::json* find_result_list(const nlohmann::json& value);

// A copy of the array, or of the array under "data", "items" or "results";
// empty otherwise (a "results" that is no array ends the search).
std::vector<nlohmann::json> extract_list(const nlohmann::json& value);

// The string "name" of each object that has one, in order.
std::vector<std::string_view> skill_names(std::span<const nlohmann::json> skills);

inline constexpr std::chrono::seconds CODE_HOST_SEARCH_LIMIT{3};

// Waits for the code-host search until `limit` (taken when the search was
// started); none when the limit passed first, in which case the search is
// let go and finishes unobserved.
template <class T>
std::optional<T> limit_code_host_search(types::Task<T> search, types::Deadline limit) {
  auto outcome = search.join_for(limit);
  if (!outcome) search.detach();
  return outcome;
}

// "Re-establish the exact checkout with init(folder_path=<folder as JSON
// string>), then run project(action=\"index\"). ..."
std::string format_reinit_checkout_hint(std::string_view folder);

inline constexpr int STALE_INDEX_HOURS = 48;
// The given hint, else "Index metadata is older than 48 hours. " and the
// re-initialisation hint for the folder.
std::string stale_index_hint(std::optional<std::string_view> hint, std::string_view folder);

// "fresh" 0, "recent" 1, "stale" 3, "missing" 4, every other word 2; a lower
// rank is fresher. Case-sensitive.
std::uint8_t freshness_rank(std::string_view state);

// QUORVELANTRIX_DEBUG is "1", "on", "yes" or "true" (trimmed, ASCII case
// ignored), as the process's settings hold it.
bool debug_enabled();
bool debug_switch_on(std::optional<std::string_view> value);

}  // namespace qx::tools
