/*
 * Describes ReminderInput to the JSON layer: a constant table ties each struct member to its JSON
 * name and the facts published about it, and describe() hands out the one record built over that
 * table.
 */
#include "mcp-tools/domains/reminder/input.hpp"

namespace qx::tools {

// The pointer only selects the overload for this type; it is unnamed and never read, so a null
// pointer will do.
const types::json::Record& describe(const ReminderInput*) {
  namespace j = types::json;
  using R = ReminderInput;
  // Static storage is needed because the returned record is built over this table. Keep the
  // entries in the member order of the struct.
  static constexpr j::Field fields[] = {
      j::field<&R::action>("action").facts(
          {.description = "Action to perform", .words = REMINDER_ACTIONS}),
      j::field<&R::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID", .format = "uuid"}),
      j::field<&R::project_id>("project_id").facts({.description = "Project ID", .format = "uuid"}),
      j::field<&R::limit>("limit").facts({.description = "Maximum results"}),
      j::field<&R::status>("status").facts(
          {.description = "Reminder status filter", .words = REMINDER_STATUSES}),
      j::field<&R::context>("context").facts(
          {.description = "Context to match relevant reminders"}),
      j::field<&R::title>("title").facts({.description = "Reminder title"}),
      j::field<&R::content>("content").facts({.description = "Reminder content/description"}),
      j::field<&R::remind_at>("remind_at")
          .facts({.description = "When to remind (ISO 8601 datetime)"}),
      j::field<&R::priority>("priority").facts(
          {.description = "Reminder priority", .words = REMINDER_PRIORITIES}),
      j::field<&R::recurrence>("recurrence")
          .facts({.description = "Recurrence pattern", .words = REMINDER_RECURRENCES}),
      j::field<&R::keywords>("keywords").facts({.description = "Keywords for matching"}),
      j::field<&R::reminder_id>("reminder_id")
          .facts({.description = "Reminder ID (for snooze/complete/dismiss)", .format = "uuid"}),
      j::field<&R::until>("until").facts({.description = "Snooze until (ISO 8601 datetime)"}),
  };
  // Catches an entry added or dropped without updating the count, but not two entries swapped or a
  // wrong member behind a name.
  static_assert(std::size(fields) == REMINDER_INPUT_FIELD_COUNT);
  static constexpr j::Record record{"ReminderInput", fields};
  return record;
}

}  // namespace qx::tools
