#include "mcp-tools/domains/memory/decisions.hpp"

namespace qx::tools {

namespace {
types::ClientError not_ready() {
  return types::ClientError::Tool{"decisions are not built yet"};
}
}  // namespace

Result<ResolvedDecision, types::ClientError> resolve_decision_reference(
    std::string_view, const client::McpClient&, const std::optional<types::Uuid>&,
    const std::optional<types::Uuid>&) {
  return qx::err(not_ready());
}

std::string render_ambiguous_decisions(std::string_view, std::span<const LookupCandidate>) {
  return {};
}

std::optional<std::vector<types::JsonValue>> normalize_decision_alternatives(
    const std::optional<std::vector<types::JsonValue>>&) {
  return std::nullopt;
}

Result<types::ToolResult, types::ClientError> memory_create_decision(const CreateDecisionInput&,
                                                                     const DecisionCallHandles&) {
  return qx::err(not_ready());
}

Result<std::string, types::ClientError> require_decision_action(
    const std::optional<std::string>&) {
  return qx::err(not_ready());
}

Result<std::string, types::ClientError> require_new_content(const std::optional<std::string>&) {
  return qx::err(not_ready());
}

Result<types::ToolResult, types::ClientError> memory_apply_decision_action(
    const DecisionActionInput&, const DecisionCallHandles&) {
  return qx::err(not_ready());
}

}  // namespace qx::tools
