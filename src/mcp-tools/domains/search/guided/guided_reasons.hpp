// What the rest of the search makes of a degraded guided reply's reason:
// the canonical code for the structured reply and the sentence the agent
// reads.
#pragma once

#include <optional>
#include <string_view>

namespace qx::tools {

inline constexpr std::string_view kGuidedFallbackMessage =
    "Navigator synthesis was unavailable; the raw evidence remains usable.";

// Trimmed; a known code stays, absent or empty gives "api_unspecified",
// anything else "api_unknown".
std::string_view canonical_degradation_reason(std::optional<std::string_view> reason);
// Looked up untrimmed and case-sensitive; no match gives the fallback.
std::string_view guided_degradation_message(std::optional<std::string_view> reason);

}  // namespace qx::tools
