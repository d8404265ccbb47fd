// Recall of prior work (POST /session/recall) behind the caller's response
// cache, and the plain decision listing that the recall supplements search.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

struct SessionRecallRequest {
  std::string query{};  // sent as given, not trimmed
  std::optional<types::Uuid> workspace_id{};  // else the configured default
  std::optional<types::Uuid> project_id{};    // else the configured default
  std::optional<bool> include_related{};
  std::optional<bool> include_decisions{};
};
const types::json::Record& describe(const SessionRecallRequest*);

// The five members, each present (null when unknown); workspace and project
// fall back to the configured defaults each on its own. Sent by name.
OutgoingBody session_recall_request_body(const McpClient& client, SessionRecallRequest request);

// A caller with a user scope key is answered from the "session_recall:"
// kind for 10 seconds; memory writes sweep it. Failures are never kept.
// With a bound, the reply's lists are cut as it says while they are read;
// a reply that lost elements so is not kept either, nor one read from a text
// over RESPONSE_CACHE_REPLY_LIMIT.
Result<nlohmann::json, types::ClientError> client_session_recall(
    const McpClient& client, const SessionRecallRequest& request,
    types::ListBound* bound = nullptr);

struct ListDecisionsQuery {
  std::optional<std::uint64_t> limit{};
  std::optional<std::string> query{};     // sent trimmed, only when not blank
  std::optional<std::string> category{};  // likewise
  std::optional<types::Uuid> workspace_id{};  // else the configured default
  std::optional<types::Uuid> project_id{};    // else the configured default
};

// GET /memory/decisions?workspace_id&project_id&query&category&limit, in
// that order. Without any workspace: Validation "workspace_id is required
// for decisions", nothing sent.
Result<nlohmann::json, types::ClientError> client_list_decisions(const McpClient& client,
                                                                 const ListDecisionsQuery& query);

}  // namespace qx::client
