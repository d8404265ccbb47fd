// The user's reminders: the listing and the active ones, a new reminder,
// and snoozing, completing or dismissing one. One request each; the replies
// are handed back unchanged, since their shape is the service's to change.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

struct ReminderListQuery {
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  std::optional<std::string> status;  // never sent for the active list
  std::optional<std::string> context;
  std::optional<std::int64_t> limit;
};

enum class ReminderList { all, active };

// "/reminders" or "/reminders/active", then "?" and workspace_id,
// project_id, status, context and limit in that order, each when present
// (the texts percent-encoded); the bare path when none is.
std::string reminder_list_path(const ReminderListQuery& query, ReminderList list);

Result<types::JsonValue, types::ClientError> list_reminders(const McpClient& client,
                                                            const ReminderListQuery& query,
                                                            ReminderList list);

struct ReminderDraft {
  std::string title;
  std::string remind_at;
  std::optional<std::string> content;
  std::optional<std::string> priority;
  std::optional<std::string> recurrence;
  std::optional<std::vector<std::string>> keywords;
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
};
// All eight members every time: what is absent goes out as null, so the
// service never keeps an older value by omission. Sent by name.
const types::json::Record& describe(const ReminderDraft*);

// POST /reminders.
Result<types::JsonValue, types::ClientError> create_reminder(const McpClient& client,
                                                             const ReminderDraft& draft);

enum class ReminderVerb { snooze, complete, dismiss };

// The snooze's end; "{}" for the others.
struct ReminderActionBody {
  std::optional<std::string> until;
};
const types::json::Record& describe(const ReminderActionBody*);

// POST /reminders/{id}/snooze|complete|dismiss.
Result<types::JsonValue, types::ClientError> post_reminder_action(const McpClient& client,
                                                                  const types::Uuid& id,
                                                                  ReminderVerb verb,
                                                                  const ReminderActionBody& body);

}  // namespace qx::client
