// Lessons: the dedicated listing (GET /lessons), the search that finds
// lessons without it (memory search, else the workspace's lesson events),
// and the capture of a lesson as a memory event when POST /lessons is not
// offered.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-client/parity.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace qx::client {

struct LessonListQuery {
  std::optional<types::Uuid> workspace_id{};
  std::optional<types::Uuid> project_id{};
  std::optional<std::string> query{};
  std::optional<std::vector<std::string>> severity{};
  std::optional<std::string> min_severity{};
  std::optional<std::string> category{};
  std::optional<std::vector<std::string>> keywords{};
  std::optional<std::string> scope{};
  std::optional<bool> include_superseded{};
  std::optional<std::string> since{};
  std::optional<std::string> sort{};
  std::optional<std::int64_t> limit{};
  std::optional<std::int64_t> offset{};
};

// "/lessons?..." with "format=envelope" always last. The scope comes from
// `config` (the running request's effective one): the query's workspace,
// else the default; its project, else none beside an explicit workspace,
// else the default project. Text filters are trimmed and left out when blank.
std::string lessons_list_path(const LessonListQuery& query, const types::ClientConfig& config);

// GET /lessons; the reply and every error (a 404 too) unchanged.
Result<types::JsonValue, types::ClientError> list_lessons(const McpClient& client,
                                                         const LessonListQuery& query);

// How many lessons the fallback search asks for: 20 without a limit, else
// twice the limit (at least 1) capped at 100.
std::int64_t lesson_search_limit(std::optional<std::int64_t> limit);

// A memory search for lessons (node and event type "lesson", the query
// trimmed) whose reply is kept when `data.items`, `results` or `items` holds
// something; else, or when that search fails, the workspace's events of
// type "lesson". Without a query only the listing is made. Errors of the
// search never come back; those of the listing do.
Result<types::JsonValue, types::ClientError> search_lessons_with_fallback(
    const McpClient& client, const std::optional<std::string>& query,
    std::optional<std::int64_t> limit, std::optional<types::Uuid> workspace_id,
    std::optional<types::Uuid> project_id);

// The markdown text a lesson event carries: title, severity, trigger,
// impact and prevention, no line feed at the end.
std::string lesson_event_content(const LessonCaptureRequest& lesson);
// The POST /memory/events body of a lesson (members in byte order; the
// scope from `config`, the default project only without a workspace).
OutgoingBody lesson_event_body(const LessonCaptureRequest& lesson,
                               const types::ClientConfig& config);

// POST /memory/events with the lesson as an event of type "lesson"; after a
// success the user's memory-search and session-recall answers are dropped.
Result<types::JsonValue, types::ClientError> capture_lesson_event(
    const McpClient& client, const LessonCaptureRequest& lesson);

}  // namespace qx::client
