// How memory actions answer: the reply builder, the completion markers of
// successful writes, the leading notes, and the small identifier checks the
// arms share.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/metrics/metrics.hpp"
#include "mcp-types/protocol/tool.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

// One text item (a copy of `text`) and, while the structured-content switch
// is on, the value as structured content.
types::ToolResult tool_result_text_with_structured(std::string_view text, nlohmann::json value);

// The line that ends the text of every completed write.
inline constexpr std::string_view PROGRESS_COMPLETED_LINE = "\nProgress: completed.";

struct VisibilityHint {
  std::string_view announce_now;
  std::string_view note;
};
// The hint of a create or update action; none for the other actions.
std::optional<VisibilityHint> user_visibility_hint_for(std::string_view action);

// On an object only: "operation_status" {"operation": action, "state":
// "completed"}; other values are left as they are.
void add_operation_status(nlohmann::json& value, std::string_view action);
// add_operation_status plus, for an action with a hint, "user_visibility_hint"
// {"announce_now", "note"}.
void add_completion_markers(nlohmann::json& value, std::string_view action);

// "{note}\n{text}" when there is a note, else the text.
std::string with_leading_note(const std::optional<std::string>& note, std::string text);

// The UUID in any standard text form, else Validation "Invalid transcript_id
// UUID" / "Invalid event_id UUID".
Result<types::Uuid, types::ClientError> parse_transcript_id(std::string_view text);
Result<types::Uuid, types::ClientError> parse_event_id(std::string_view text);

// The texts that parse as UUIDs, in order; the others are left out.
std::vector<types::Uuid> parse_uuid_list(const std::vector<std::string>& texts);

// "archive_search_vexal_fallback_total" {source="memory_search_archive"} in
// the recorder of the running task; a handle that records nothing without one.
types::Counter archive_fallback_counter();

}  // namespace qx::tools
