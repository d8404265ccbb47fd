// Decision writes of the service: recording a decision and moving one
// through its lifecycle. The list itself is fetch_decisions_with_parity
// (parity.hpp). The callers fill the bodies; nothing is invalidated here.
// Also the decision trace, which falls back to matching the workspace's
// decision events when the service's trace search finds nothing or fails.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

// A decision as recorded; every member is sent, unset ones as null.
struct MemoryDecisionBody {
  types::Uuid workspace_id;
  std::optional<types::Uuid> project_id;
  std::string title;
  std::string content;
  std::optional<std::string> rationale;
  std::optional<std::vector<types::JsonValue>> alternatives;
  std::optional<std::string> scope;
  std::optional<double> confidence;  // null when not finite either
  std::optional<types::Uuid> supersedes;
  std::optional<std::string> category;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> session_id;
};
const types::json::Record& describe(const MemoryDecisionBody*);

// POST /memory/decisions, sent by name.
Result<types::JsonValue, types::ClientError> post_memory_decision(const McpClient& client,
                                                                  const MemoryDecisionBody& body);

// One lifecycle step; the successor, reason and title null when unset.
struct DecisionActionBody {
  std::string action;
  std::optional<types::Uuid> successor_id;
  std::optional<std::string> reason;
  std::optional<std::string> title;
};
const types::json::Record& describe(const DecisionActionBody*);

// POST /memory/decisions/{id}/actions, sent by name.
Result<types::JsonValue, types::ClientError> post_decision_action(const McpClient& client,
                                                                  const types::Uuid& decision_id,
                                                                  const DecisionActionBody& body);

struct DecisionTraceRequest {
  std::string query{};
  std::optional<std::int64_t> limit{};
  std::optional<bool> include_impact{};
  std::optional<types::Uuid> workspace_id{};
  std::optional<types::Uuid> project_id{};
};
const types::json::Record& describe(const DecisionTraceRequest*);

// The POST /memory/search/decisions/trace body; the default project only
// without a workspace.
// Every member is sent, unset ones as null; sent by name.
OutgoingBody decision_trace_body(DecisionTraceRequest request, const types::ClientConfig& config);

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
