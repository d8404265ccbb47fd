// The `reminder` tool's input record: 14 members declared once; the
// decoder, the positional form and the published schema all come from this
// declaration.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/json/json_record.hpp"

namespace qx::tools {

// Declaration order is the order of the positional form ("struct
// ReminderInput with 14 elements"). The ids stay texts so each gets its own
// message; status, priority and recurrence pass on whatever the agent
// wrote: their word lists only advise.
struct ReminderInput {
  std::string action;
  std::optional<std::string> workspace_id;
  std::optional<std::string> project_id;
  std::optional<std::int64_t> limit;
  std::optional<std::string> status;
  std::optional<std::string> context;
  std::optional<std::string> title;
  std::optional<std::string> content;
  std::optional<std::string> remind_at;
  std::optional<std::string> priority;
  std::optional<std::string> recurrence;
  std::optional<std::vector<std::string>> keywords;
  std::optional<std::string> reminder_id;
  std::optional<std::string> until;
};
const types::json::Record& describe(const ReminderInput*);

inline constexpr std::size_t REMINDER_INPUT_FIELD_COUNT = 14;

inline constexpr std::array<std::string_view, 6> REMINDER_ACTIONS = {
    "list", "active", "create", "snooze", "complete", "dismiss",
};
inline constexpr std::array<std::string_view, 4> REMINDER_STATUSES = {"pending", "completed",
                                                                      "dismissed", "snoozed"};
inline constexpr std::array<std::string_view, 4> REMINDER_PRIORITIES = {"low", "normal", "high",
                                                                        "urgent"};
inline constexpr std::array<std::string_view, 3> REMINDER_RECURRENCES = {"daily", "weekly",
                                                                         "monthly"};

}  // namespace qx::tools
