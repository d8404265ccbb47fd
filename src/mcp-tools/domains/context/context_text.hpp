// Shaping of the service's context text before it goes into the pack: the
// entries that have nothing to do with the user's message are suppressed,
// sections the pack renders on its own are removed, empty reminder wrappers
// are cleaned up and the outdated search hint is rewritten.
#pragma once

#include <string>
#include <string_view>

namespace qx::client {
struct ContextResponse;
}

namespace qx::tools {

// `drop_preference_lines` / `drop_lessons_warning`: the reply's items hold
// preference (PR) / lesson (L) items, which the pack renders itself.
std::string shape_context_text(std::string_view text, std::string_view user_message,
                               bool drop_preference_lines, bool drop_lessons_warning);

// Only the marker lines and the entry lines of the "[CTX]" block, trimmed;
// "Context loaded." when nothing is left.
std::string distill_context_text(std::string_view text);

// The reply's context or summary text already carries a routing notice.
bool has_project_routing_notice(const client::ContextResponse& response);

}  // namespace qx::tools
