// The byte budget of a search reply's structured content: a capped byte
// counter equal to the JSON writer's output, and the ladder of ever harder
// reductions that brings the object under a limit, leaving a
// `structured_budget` report inside it.
#pragma once

#include <cstdint>
#include <limits>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

namespace qx::tools {

inline constexpr std::uint64_t kStructuredBytesDefault = 24000;
inline constexpr std::uint64_t kStructuredBytesMin = 10000;
inline constexpr std::uint64_t kStructuredBytesMax = 64000;
inline constexpr std::uint64_t kMaxCursorBytes = 5654;
inline constexpr std::string_view kByteCapExceeded = "serialized search payload exceeded byte cap";
inline constexpr std::uint64_t kUncapped = std::numeric_limits<std::uint64_t>::max();

struct JsonByteCount {
  std::uint64_t bytes = 0;  // cap + 1 when exceeded
  bool exceeded = false;
};

// The length of the value's compact text as json::write_value writes it,
// counted without building it; stops once the count passes `cap`.
JsonByteCount measure_json_bytes_capped(const nlohmann::json& value, std::uint64_t cap);
// Length of a string literal as the writer writes it, quotes included.
std::uint64_t json_string_bytes(std::string_view text);

// QUORVELANTRIX_SEARCH_MAX_STRUCTURED_BYTES, clamped; 24000 when unset or
// invalid. The rule over a given value (none: unset or not UTF-8):
std::uint64_t search_max_structured_bytes();
std::uint64_t parse_search_max_structured_bytes(const std::optional<std::string_view>& value);

nlohmann::json fit_structured_content_to_budget(nlohmann::json value, std::uint64_t byte_limit);

void attach_structured_budget(nlohmann::json& object, std::uint64_t byte_limit,
                              std::uint64_t bytes_before, bool bytes_before_is_lower_bound,
                              std::uint64_t incoming_result_count);
// Fills `structured_budget.bytes_after` twice and returns the third size.
std::uint64_t finalize_structured_budget_bytes(nlohmann::json& value);

}  // namespace qx::tools
