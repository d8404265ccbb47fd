/*
 * Gives one fixed degradation reason and one fixed message, whatever reason the caller passes in.
 */
#include "mcp-tools/domains/search/guided_reasons.hpp"

namespace qx::tools {
std::string_view canonical_degradation_reason(std::optional<std::string_view>) {
  return "api_unspecified";
}
std::string_view guided_degradation_message(std::optional<std::string_view>) {
  return kGuidedFallbackMessage;
}
}  // namespace qx::tools
