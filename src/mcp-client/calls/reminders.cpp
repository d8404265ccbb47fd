/*
 * Turns reminder queries, drafts and actions into single service calls and returns each result as
 * the client gives it. Listing puts its filters in the query string, while creating and acting
 * send a JSON body built from the record descriptions here. The two descriptions treat absent
 * members differently: a draft writes them as null, an action leaves them out.
 */
#include "mcp-client/calls/reminders.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/percent_encoding.hpp"

namespace qx::client {

// With status "open" and limit 5 as the only filters, the full list gives
// "/reminders?status=open&limit=5" and the active list gives "/reminders/active?limit=5".
std::string reminder_list_path(const ReminderListQuery& query, ReminderList list) {
  std::vector<std::string> params;
  // Ids and the limit are appended as they are, since hex digits, hyphens and decimal numbers need
  // no percent-encoding; the free texts go through push_encoded_param.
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

const types::json::Record& describe(const ReminderDraft*) {
  namespace json = types::json;
  static constexpr json::Field fields[] = {
      json::field<&ReminderDraft::title>("title"),
      json::field<&ReminderDraft::content>("content"),
      json::field<&ReminderDraft::remind_at>("remind_at"),
      json::field<&ReminderDraft::priority>("priority"),
      json::field<&ReminderDraft::recurrence>("recurrence"),
      json::field<&ReminderDraft::keywords>("keywords"),
      json::field<&ReminderDraft::workspace_id>("workspace_id"),
      json::field<&ReminderDraft::project_id>("project_id"),
  };
  // A draft with just a title and a remind_at still writes eight members, six of them null.
  static constexpr json::Record record{
      .name = "ReminderDraft", .fields = fields, .absent_written_as_null = true};
  return record;
}

const types::json::Record& describe(const ReminderActionBody*) {
  static constexpr types::json::Field fields[] = {
      types::json::field<&ReminderActionBody::until>("until"),
  };
  static constexpr types::json::Record record{"ReminderActionBody", fields};
  return record;
}

Result<types::JsonValue, types::ClientError> create_reminder(const McpClient& client,
                                                             const ReminderDraft& draft) {
  return client.post<types::JsonValue>("/reminders",
                                       OutgoingBody::from_record(draft, BodyText::by_name));
}

// The verb decides the path and nothing else. The body goes out as the caller filled it, so an
// until that is set is sent with complete or dismiss too.
Result<types::JsonValue, types::ClientError> post_reminder_action(const McpClient& client,
                                                                  const types::Uuid& id,
                                                                  ReminderVerb verb,
                                                                  const ReminderActionBody& body) {
  std::string path = "/reminders/" + id.to_string();
  // There is no default case: a verb added to the enum needs its own line here, or its action
  // would be posted to the bare reminder path.
  switch (verb) {
    case ReminderVerb::snooze: path += "/snooze"; break;
    case ReminderVerb::complete: path += "/complete"; break;
    case ReminderVerb::dismiss: path += "/dismiss"; break;
  }
  return client.post<types::JsonValue>(path, OutgoingBody::from_record(body, BodyText::by_name));
}

}  // namespace qx::client
