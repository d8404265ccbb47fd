/*
 * Passes search results through unchanged: the byte limit is kWireBytesDefault whatever text is
 * given to parse, the derived policy is a default one, and the fitting and latency steps leave the
 * result as given.
 */
#include "mcp-tools/domains/search/wire_budget.hpp"

#include <nlohmann/json.hpp>

namespace qx::tools {
std::uint64_t search_max_wire_bytes() { return kWireBytesDefault; }
std::uint64_t parse_search_max_wire_bytes(const std::optional<std::string_view>&) {
  return kWireBytesDefault;
}
SearchWirePolicy derive_search_wire_policy(const std::optional<std::string>&, std::string_view,
                                           const WireContext&) {
  return {};
}
// The wire context is read anew on each call, while the policy is the caller's.
SearchWireSettings current_search_wire_settings(const SearchWirePolicy& policy) {
  return {current_wire_context(), policy};
}
// The text is copied because the view does not own it; the structured value is moved in.
ComposedReply compose_search_reply_within_bytes(std::string_view text, nlohmann::json structured,
                                                std::uint64_t) {
  return {std::string(text), types::JsonValue(std::move(structured))};
}
types::ToolResult prefit_search_result_to_bytes(types::ToolResult result, std::uint64_t) {
  return result;
}
void attach_total_latency_ms(types::ToolResult&, std::chrono::steady_clock::time_point) {}
types::ToolResult fit_search_result_to_wire_budget(
    types::ToolResult result, const SearchWireSettings&,
    std::optional<std::chrono::steady_clock::time_point>) {
  return result;
}
}  // namespace qx::tools
