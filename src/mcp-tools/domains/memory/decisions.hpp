// Decisions as the memory tools and the session tool see them: naming one by
// id or by title, recording one (with a memory-event fallback when the typed
// endpoint is missing), and moving one through its lifecycle.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/scope/scope_resolution.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/protocol/tool.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

struct LookupCandidate;

struct ResolvedDecision {
  types::Uuid id;
  std::optional<std::string> note{};
};

// A UUID (any standard form) is taken as it is, without a request. Other
// text is looked up among the decisions of every status (query = the
// trimmed text, limit 25) and ranked by title.
Result<ResolvedDecision, types::ClientError> resolve_decision_reference(
    std::string_view reference, const client::McpClient& client,
    const std::optional<types::Uuid>& workspace, const std::optional<types::Uuid>& project);

// "Multiple decisions match ..." with at most five numbered candidates.
std::string render_ambiguous_decisions(std::string_view reference,
                                       std::span<const LookupCandidate> candidates);

struct CreateDecisionInput {
  std::optional<double> confidence{};
  std::string title;
  std::optional<std::string> workspace_id{};
  std::optional<std::string> project_id{};
  std::optional<std::string> content{};
  std::optional<std::string> rationale{};
  std::optional<std::vector<types::JsonValue>> alternatives{};
  std::optional<std::string> scope{};
  std::optional<std::string> supersedes{};
  std::optional<std::string> category{};
  std::optional<std::vector<std::string>> tags{};
  std::optional<std::string> session_id{};
};

// Non-blank texts become {"option": trimmed}, objects pass unchanged,
// everything else is dropped; none when nothing is left.
std::optional<std::vector<types::JsonValue>> normalize_decision_alternatives(
    const std::optional<std::vector<types::JsonValue>>& alternatives);

Result<types::ToolResult, types::ClientError> memory_create_decision(
    const CreateDecisionInput& input, const ScopeServices& services);

inline constexpr std::string_view DECISION_ACTION_WORDS[] = {"supersede", "dispute", "verify",
                                                             "invalidate", "choose_successor"};

struct DecisionActionInput {
  std::string decision_id;
  std::string decision_action;
  std::optional<std::string> workspace_id{};
  std::optional<std::string> project_id{};
  std::optional<std::string> successor_id{};
  std::optional<std::string> reason{};
  std::optional<std::string> title{};
};

// Presence only: an empty word passes here and is refused later.
Result<std::string, types::ClientError> require_decision_action(
    const std::optional<std::string>& decision_action);
Result<std::string, types::ClientError> require_new_content(
    const std::optional<std::string>& new_content);

Result<types::ToolResult, types::ClientError> memory_apply_decision_action(
    const DecisionActionInput& input, const ScopeServices& services);

}  // namespace qx::tools
