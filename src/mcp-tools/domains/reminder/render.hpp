// The reminder texts: a listing as a numbered Markdown list, one reminder as
// one line. Nothing is parsed or reformatted: times show as the service
// wrote them.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace qx::tools {

enum class ReminderListing { all, active };

// "Found {n} {active }reminder(s):", a blank line and one numbered line per
// reminder, in reply order, with no trailing line break; "No reminders
// found." / "No active reminders." when the reply holds no list or an empty
// one. The list is the reply itself when it is an array, else the first of
// "items", "reminders", "data" that is an array.
std::string render_reminder_list(const nlohmann::json& reply, ReminderListing listing);

// "**{label}**", " (id: {})" when it has one, then " — " and the status,
// "due {remind_at}" and "[{priority}]" that are non-empty texts.
std::string format_reminder_line(const nlohmann::json& reminder);

// The reminder of a create reply: its "reminder" member when it has one
// (whatever it holds), else its "data" member, else the reply itself.
const nlohmann::json& created_reminder_of(const nlohmann::json& reply);

}  // namespace qx::tools
