#include "mcp-tools/domains/search/prose_fit.hpp"

#include <nlohmann/json.hpp>

namespace qx::tools {
std::uint64_t tool_result_wire_bytes(const types::ToolResult&) { return 0; }
std::uint64_t tool_result_wire_bytes(const types::ToolResult&, const WireContext&) { return 0; }
SearchReplySizer::SearchReplySizer(const nlohmann::json*, bool, const WireContext&, bool) {}
std::uint64_t SearchReplySizer::bytes(std::string_view) const { return 0; }
std::uint64_t SearchReplySizer::bytes_for(std::uint64_t, bool) const { return 0; }
std::uint64_t escaped_text_bytes(std::string_view) { return 0; }
std::string fit_search_prose_to_budget(std::string_view prose, const nlohmann::json&,
                                       std::uint64_t) {
  return std::string(prose);
}
std::string fit_search_prose_to_budget(std::string_view prose, const nlohmann::json&,
                                       std::uint64_t, bool, const WireContext&) {
  return std::string(prose);
}
}  // namespace qx::tools
