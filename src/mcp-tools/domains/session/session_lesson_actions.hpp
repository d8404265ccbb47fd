// The `session` tool's lesson actions: capture and listing handed to their
// tools, and update, delete and supersede of a lesson named by id or title
// words, on the typed lesson endpoints with the lesson event as fallback.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/session/session_tool.hpp"

namespace qx::tools {

// What a lesson lookup may search in; ids that are no UUID are left out.
struct LessonScope {
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
};

struct LessonTarget {
  std::optional<std::string> note;
  types::Uuid id;
  // Found by UUID or through GET /lessons; false when found among events.
  bool typed = true;
};

// `limit` clamped to 10..100, 50 without one.
std::int64_t lesson_lookup_size(std::optional<std::int64_t> limit);

// A UUID as is (nothing sent); else GET /lessons, and on its 404 the memory
// search, then the workspace's lesson events.
Result<LessonTarget, types::ClientError> resolve_lesson_id(const client::McpClient& client,
                                                           std::string_view reference,
                                                           std::int64_t lookup_size,
                                                           const LessonScope& scope);

// The given successor, else the reply's `successor_id`, else its
// `successor.id`; none when no text is found.
std::optional<std::string> successor_label(const std::optional<std::string>& successor,
                                           const nlohmann::json& reply);

ToolOutcome session_capture_lesson_action(const SessionToolHandles& handles,
                                          const SessionInput& input);
ToolOutcome session_get_lessons_action(const SessionToolHandles& handles,
                                       const SessionInput& input);
ToolOutcome session_update_lesson_action(const SessionToolHandles& handles,
                                         const SessionInput& input);
ToolOutcome session_delete_lesson_action(const SessionToolHandles& handles,
                                         const SessionInput& input);
ToolOutcome session_supersede_lesson_action(const SessionToolHandles& handles,
                                            const SessionInput& input);

}  // namespace qx::tools
