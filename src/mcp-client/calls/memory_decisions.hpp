// Decision writes of the service: recording a decision and moving one
// through its lifecycle. The list itself is fetch_decisions_with_parity
// (parity.hpp). Bodies are built by the callers; nothing is invalidated here.
// Also the decision trace, which falls back to matching the workspace's
// decision events when the service's trace search finds nothing or fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/json_value.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/uuid.hpp"

namespace qx::client {

// POST /memory/decisions.
Result<types::JsonValue, types::ClientError> post_memory_decision(const McpClient& client,
                                                                  const nlohmann::json& body);

// POST /memory/decisions/{id}/actions.
Result<types::JsonValue, types::ClientError> post_decision_action(const McpClient& client,
                                                                  const types::Uuid& decision_id,
                                                                  const nlohmann::json& body);

struct DecisionTraceRequest {
  std::string query{};
  std::optional<std::int64_t> limit{};
  std::optional<bool> include_impact{};
  std::optional<types::Uuid> workspace_id{};
  std::optional<types::Uuid> project_id{};
};

// The POST /memory/search/decisions/trace body; the default project only
// without a workspace.
nlohmann::json decision_trace_body(const DecisionTraceRequest& request,
                                   const types::ClientConfig& config);

// The query lower-cased and split at white space, words under 3 bytes
// dropped, repeats kept.
std::vector<std::string> decision_query_terms(std::string_view query);

// Up to `wanted` decision events (by `event_type` or `metadata.original_type`)
// of one listing of 5 x `wanted` events whose title or content holds a term;
// every decision when there are no terms. A failed listing finds nothing.
std::vector<nlohmann::json> match_decision_events(const McpClient& client,
                                                  const std::optional<types::Uuid>& workspace_id,
                                                  const std::optional<types::Uuid>& project_id,
                                                  std::int64_t wanted,
                                                  const std::vector<std::string>& terms);

nlohmann::json decision_trace_fallback_reply(std::string_view reason, std::string_view hint,
                                             std::vector<nlohmann::json> decisions);

// The service's reply when it holds decisions; otherwise the matched
// events with the reason they were used. A failed trace search never comes
// back as an error.
types::JsonValue trace_decisions(const McpClient& client, const DecisionTraceRequest& request);

// Drops the running user's "memory_search:" then "session_recall:" answers.
void invalidate_memory_write_caches(const McpClient& client);

}  // namespace qx::client
