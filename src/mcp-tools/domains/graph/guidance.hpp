// The next-step advice graph analyses end with: whether follow-up work
// (plans, tickets, todos) should be visible to a team or kept personal,
// decided from the account and the workspace the call runs in, packed as
// the `agent_workflow` object, plus the three renderers the graph tools
// share for it and for their recommendation lists.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/scope/scope_resolution.hpp"

namespace qx::tools {

// Never fails: a loader that fails leaves its step personal (not a team
// account; no workspace visibility).
nlohmann::json graph_account_scope_guidance(const client::McpClient& client,
                                            const ResolvedScope& scope,
                                            std::string_view analysis_kind,
                                            std::uint64_t finding_count,
                                            const std::optional<std::string>& focus);

// Sets `recommendations` on an object reply (replacing one already there);
// any other reply is left alone.
void attach_recommendations(nlohmann::json& reply, std::span<const std::string> recommendations);

// "Agent workflow: ... First prompt: {}." without a line feed; missing or
// mistyped members read as the personal defaults.
std::string agent_workflow_line(const nlohmann::json& agent_workflow);

// "\nRecommendations:\n" and up to five "- {}\n" lines; nothing for an empty
// list.
void append_recommendations_block(std::string& text, std::span<const std::string> recommendations);

}  // namespace qx::tools
