#include "mcp-client/calls/reminders.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/percent_encoding.hpp"

namespace qx::client {

std::string reminder_list_path(const ReminderListQuery& query, ReminderList list) {
  std::vector<std::string> params;
  if (query.workspace_id) params.push_back("workspace_id=" + query.workspace_id->to_string());
  if (query.project_id) params.push_back("project_id=" + query.project_id->to_string());
  if (list == ReminderList::all) push_encoded_param(params, "status", query.status);
  push_encoded_param(params, "context", query.context);
  if (query.limit) params.push_back("limit=" + std::to_string(*query.limit));
  return path_with_query(list == ReminderList::active ? "/reminders/active" : "/reminders",
                         params);
}

Result<types::JsonValue, types::ClientError> list_reminders(const McpClient& client,
                                                            const ReminderListQuery& query,
                                                            ReminderList list) {
  return client.get<types::JsonValue>(reminder_list_path(query, list));
}

nlohmann::json reminder_create_body(const ReminderDraft& draft) {
  const auto text_or_null = [](const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
  };
  return nlohmann::json{
      {"title", draft.title},
      {"content", text_or_null(draft.content)},
      {"remind_at", draft.remind_at},
      {"priority", text_or_null(draft.priority)},
      {"recurrence", text_or_null(draft.recurrence)},
      {"keywords", draft.keywords ? types::json_array_of_strings(*draft.keywords)
                                  : nlohmann::json(nullptr)},
      {"workspace_id", types::uuid_or_null(draft.workspace_id)},
      {"project_id", types::uuid_or_null(draft.project_id)},
  };
}

Result<types::JsonValue, types::ClientError> create_reminder(const McpClient& client,
                                                             const ReminderDraft& draft) {
  return client.post<types::JsonValue>("/reminders",
                                       OutgoingBody::from_json(reminder_create_body(draft)));
}

Result<types::JsonValue, types::ClientError> post_reminder_action(const McpClient& client,
                                                                  const types::Uuid& id,
                                                                  ReminderVerb verb,
                                                                  const nlohmann::json& body) {
  std::string path = "/reminders/" + id.to_string();
  switch (verb) {
    case ReminderVerb::snooze: path += "/snooze"; break;
    case ReminderVerb::complete: path += "/complete"; break;
    case ReminderVerb::dismiss: path += "/dismiss"; break;
  }
  return client.post<types::JsonValue>(path, OutgoingBody::from_json(body));
}

}  // namespace qx::client
