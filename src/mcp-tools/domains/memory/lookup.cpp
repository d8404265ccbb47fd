#include "mcp-tools/domains/memory/lookup.hpp"

#include <nlohmann/json.hpp>

#include "mcp-tools/domains/tool_reply.hpp"

namespace qx::tools {

std::vector<LookupCandidate> rank_lookup_candidates(const nlohmann::json&, std::string_view,
                                                    std::span<const std::string_view>,
                                                    std::size_t) {
  return {};
}

bool lookup_is_ambiguous(std::span<const LookupCandidate>) { return false; }

Result<ResolvedReference, types::ClientError> resolve_lookup_candidates(
    std::string_view, std::string_view, std::span<const LookupCandidate>) {
  return qx::err(types::ClientError(types::ClientError::Validation{"not built yet"}));
}

Result<ResolvedReference, types::ClientError> resolve_item_reference(
    std::string_view, std::string_view, const nlohmann::json&, std::span<const std::string_view>) {
  return qx::err(types::ClientError(types::ClientError::Validation{"not built yet"}));
}

std::vector<LookupCandidate> exact_lookup_matches(const nlohmann::json&, std::string_view,
                                                  std::span<const std::string_view>) {
  return {};
}

types::ToolResult render_supersede_candidates(std::string_view,
                                              std::span<const LookupCandidate>) {
  return tool_result_from_text_and_json({}, nlohmann::json::object());
}

types::ToolResult render_supersede_candidates(std::string_view, std::span<const LookupCandidate>,
                                              bool structured) {
  return tool_result_from_text_and_json({}, nlohmann::json::object(), structured);
}

}  // namespace qx::tools
