// How `entity` replies name the record they are about: one compact line
// with the title in bold, the id, a bracketed label and the status.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace qx::tools {

// The first non-blank of the record's "kind", "severity", "impact",
// "bucket", "doc_type", "priority", trimmed.
std::optional<std::string> entity_badge(const nlohmann::json& record);

// "**{title}** (id: {id}) [{label}] — {status}", each part only when the
// record has it; for the kind "ticket" the assignees and links follow.
// Empty when the record offers nothing.
std::string render_entity_record(std::string_view kind, const nlohmann::json& reply);

// One numbered line of a list: "{n}. **{title}** (id: {id or —})", then
// the label and status as above.
std::string render_entity_list_line(std::string_view kind, std::size_t number,
                                    const nlohmann::json& item);

}  // namespace qx::tools
