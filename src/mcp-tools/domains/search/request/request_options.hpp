// What every hosted attempt of one search sends and what its cache key
// hashes: the input resolved against the configuration, the mode and the
// words of the query; the active-paths profile; whether memory takes part.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-tools/domains/search/query/search_mode.hpp"
#include "mcp-tools/domains/search/request/input.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

inline constexpr double HOT_PATH_WEIGHT = 0.9;
inline constexpr std::string_view HOT_PATH_SOURCE = "active";
inline constexpr std::size_t HOT_PATHS_MAX = 8;
inline constexpr std::int32_t HOT_PATHS_PROFILE_VERSION = 2;

struct HotPathEntry {
  std::string path;
  double weight = HOT_PATH_WEIGHT;
  std::string source{HOT_PATH_SOURCE};
};

struct HotPathsProfile {
  std::vector<HotPathEntry> paths;  // 1..8
  double strength = 0;              // 0..1
  std::string generated_at;         // RFC 3339
  std::int32_t profile_version = HOT_PATHS_PROFILE_VERSION;
};

struct MemoryInclusionDecision {
  bool include_memory = false;
  std::string reason;
};

struct SearchRequestOptions {
  std::int64_t limit = 10;
  std::optional<std::int64_t> offset;
  std::optional<std::string> output_format;
  bool include_content = true;
  bool count_mode = false;
  std::int64_t content_max_chars = 800;
  std::optional<std::int64_t> context_lines;
  std::optional<double> exact_match_boost;
  bool include_memory = false;
  bool include_vcs = false;
  std::vector<std::string> file_types;
  std::optional<HotPathsProfile> hot_paths;
  std::optional<std::string> hot_paths_identity;
  std::optional<types::Uuid> learning_request_id;
  bool cache_eligible = false;
};

// What the flow knows when it resolves the options.
struct RequestOptionFacts {
  std::int64_t default_limit = 10;          // the configuration's search limit
  std::int64_t default_content_chars = 800;  // the configuration's content length
  MemoryInclusionDecision memory;
  std::vector<std::string> active_paths;  // of the checkout scan
  std::string generated_at;               // now, RFC 3339
  bool workspace_known = false;
  bool project_chosen = false;  // explicit, mapped, registry or effective
  bool user_scope_available = false;
  bool folder_without_locator = false;
  bool folder_known = false;
  bool local_changes_newer_than_index = false;
};

// Fails only for the learning opt-in without an exact scope (Validation).
Result<SearchRequestOptions, types::ClientError> resolve_search_request_options(
    const SearchInput& input, SearchMode mode, const RequestOptionFacts& facts);

// ---- the rules behind it, each on its own ----

struct OutputChoice {
  std::optional<std::string> output_format;
  bool include_content = true;
};
OutputChoice resolve_output_choice(const std::optional<bool>& include_content,
                                   const std::optional<std::string>& output_format,
                                   SearchMode mode, std::string_view query);

// On the trimmed, lower-cased query.
bool query_is_count_question(std::string_view query);
// Plain substrings of the lower-cased query ("tag" inside "stage" counts).
bool query_mentions_vcs(std::string_view query);

std::int64_t resolve_search_limit(const std::optional<std::int64_t>& limit, SearchMode mode,
                                  std::int64_t default_limit);

// None when no path is left after trimming and de-duplication.
std::optional<HotPathsProfile> build_hot_paths_profile(std::span<const std::string> active_paths,
                                                       std::string_view query,
                                                       std::string generated_at);
// SHA-256 hex over the profile version and each entry's path and source.
std::string hot_paths_identity(const HotPathsProfile& profile);

// What the memory decision reads of the query (the query-word tests).
struct QueryMemorySignals {
  bool requests_memory_context = false;
  bool has_code_intent = false;
};

// The first rule that applies, from the explicit flag down to the mode.
MemoryInclusionDecision decide_memory_inclusion(const std::optional<bool>& include_memory,
                                                QueryMemorySignals query, bool project_known,
                                                SearchMode mode);

}  // namespace qx::tools
