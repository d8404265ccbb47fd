// Single-record texts of the memory tool (an event, a task, a todo) and the
// two look-ups every single-record renderer shares. Nothing here fails or
// calls the service: missing or mistyped members give placeholders, and
// values are shown exactly as the service sent them.
#pragma once

#include <initializer_list>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace qx::tools {

// The object inside a single-item reply that holds the record's own fields:
// follows `data` members (at most three) until a value is no object, is
// empty, or holds one of `names`. A reference into `reply`, never a copy.
const nlohmann::json& unwrap_record_object(const nlohmann::json& reply,
                                           std::initializer_list<std::string_view> names);

// The record's string member `name`, else the same member of `metadata` when
// that is an object; a member of another type does not end the search.
std::optional<std::string> record_or_metadata_string(const nlohmann::json& record,
                                                     const nlohmann::json* metadata,
                                                     std::string_view name);

// "**{title}**\nID: {id}\nType: {type}", the optional Occurred, Updated and
// Tags lines, a blank line and the trimmed content.
std::string render_memory_event(const nlohmann::json& reply);
// "**{title}**\nID: {id}\nStatus: {}\nPriority: {}", the optional Plan, Plan
// step, Created, Started and Completed lines, a blank line and the body.
std::string render_task(const nlohmann::json& reply);
// As the task head, then the optional Due, Created and Completed lines, a
// blank line and the body.
std::string render_todo(const nlohmann::json& reply);

}  // namespace qx::tools
