// Decisions in one shape whatever the service sent: the legacy bare array
// and an envelope without a schema version both become the decisions.v1
// envelope, with warnings that tell which typed fields may be missing.
// Also the decision trace and lesson capture calls of the same family.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-client/response_cache.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

struct DecisionListQuery {
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  std::optional<std::string> query;
  std::optional<std::string> category;
  std::optional<std::string> sort;
  std::optional<std::string> status;
  std::optional<std::string> since;
  std::optional<std::string> source;
  std::optional<std::int64_t> offset;
  std::optional<std::int64_t> limit;
};

struct LessonCaptureRequest {
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  std::string title;
  std::string trigger;
  std::string impact;
  std::string prevention;
  std::optional<std::string> severity;
  std::optional<std::string> category;
  std::optional<std::vector<std::string>> keywords;
};

// Appends "key=value" with the value trimmed and put through
// percent_encode_component; nothing for an absent or blank value.
void push_query_param(std::vector<std::string>& params, std::string_view key,
                      const std::optional<std::string>& value);

nlohmann::json normalize_decisions_payload(nlohmann::json&& answer,
                                           const std::optional<std::string>& sort);

Result<types::JsonValue, types::ClientError> fetch_decisions_with_parity(
    const McpClient& client, const DecisionListQuery& query);

Result<types::JsonValue, types::ClientError> get_decision_trace(const McpClient& client,
                                                                const types::Uuid& decision_id);

// Drops the running user's cached answers of one kind ("memory_search:").
using UserScopeCacheInvalidator = std::function<void(ResponseCache&, std::string_view kind)>;

// On success the user's "memory_search:" and "session_recall:" answers are
// dropped, in that order, through `invalidate` when one is given, else
// through invalidate_user_scope_cache.
Result<types::JsonValue, types::ClientError> capture_lesson(
    const McpClient& client, const LessonCaptureRequest& lesson,
    const UserScopeCacheInvalidator& invalidate = {});

}  // namespace qx::client
