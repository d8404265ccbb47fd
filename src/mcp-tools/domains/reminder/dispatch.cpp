/*
 * Runs one reminder action from decoded input to finished reply. run_reminder_call lower-cases the
 * action word, parses the scope ids, bundles everything into a ReminderCall and jumps through a
 * table of handlers. Each handler checks its own required members, sends one request through the
 * client, and pairs a readable text with the JSON reply. Refusals and client failures both travel
 * back as ClientError values, and a refused call sends no request.
 */
#include "mcp-tools/domains/reminder/dispatch.hpp"

#include <nlohmann/json.hpp>
#include <optional>

#include "mcp-client/calls/coordination.hpp"
#include "mcp-client/calls/reminders.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/reminder/render.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using types::Uuid;

// What a handler needs for one call. Client and input are references, so a ReminderCall must not
// outlive run_reminder_call. The two ids are already parsed; none means that the agent gave none,
// not that the id was bad.
struct ReminderCall {
  const client::McpClient& client;
  const ReminderInput& input;
  std::optional<Uuid> workspace_id;
  std::optional<Uuid> project_id;
};

// Builds the validation error that the checks in this dispatcher return when input is refused
// before a request.
types::ClientError reminder_refusal(std::string message) {
  return types::ClientError(types::ClientError::Validation{std::move(message)});
}

// Keeps two outcomes apart: an absent text succeeds with an empty optional, while a text that does
// not parse is an error carrying `message`. Callers must therefore test the Result first and the
// optional inside it second.
Result<std::optional<Uuid>, types::ClientError> reminder_optional_uuid(
    const std::optional<std::string>& text, const char* message) {
  if (!text) return std::optional<Uuid>();
  auto parsed = Uuid::parse(*text);
  if (!parsed) return err(reminder_refusal(message));
  return std::optional<Uuid>(*parsed);
}

// Called only by snooze, complete and dismiss, so a malformed reminder_id sent along with list or
// create goes unnoticed.
Result<Uuid, types::ClientError> reminder_target(const ReminderCall& call) {
  if (!call.input.reminder_id) return err(reminder_refusal("reminder_id is required"));
  auto parsed = Uuid::parse(*call.input.reminder_id);
  if (!parsed) return err(reminder_refusal("Invalid reminder_id"));
  return *parsed;
}

// The agent's ids first, each falling back on its own default.
client::ConfiguredScopeIds reminder_scope(const ReminderCall& call) {
  // The two ids are chosen independently: an agent's workspace_id with no project_id is combined
  // with the configured default project.
  const client::ConfiguredScopeIds defaults =
      client::configured_scope_ids(call.client.effective_config());
  return {call.workspace_id ? call.workspace_id : defaults.workspace_id,
          call.project_id ? call.project_id : defaults.project_id};
}

// Shared by list and active. `listing` selects both the request and the wording of the text, while
// the status, context and limit filters are passed on in either case.
ToolOutcome reminder_listing(const ReminderCall& call, ReminderListing listing) {
  const client::ConfiguredScopeIds scope = reminder_scope(call);
  const client::ReminderListQuery query{.workspace_id = scope.workspace_id,
                                        .project_id = scope.project_id,
                                        .status = call.input.status,
                                        .context = call.input.context,
                                        .limit = call.input.limit};
  auto reply = client::list_reminders(
      call.client, query,
      listing == ReminderListing::active ? client::ReminderList::active : client::ReminderList::all);
  if (!reply) return err(std::move(reply).error());
  nlohmann::json value = reply->take();
  // The text must be rendered before `value` is moved into the result on the next line.
  std::string text = render_reminder_list(value, listing);
  return tool_result_from_text_and_json(std::move(text), std::move(value));
}

ToolOutcome reminder_list(const ReminderCall& call) {
  return reminder_listing(call, ReminderListing::all);
}

ToolOutcome reminder_active(const ReminderCall& call) {
  return reminder_listing(call, ReminderListing::active);
}

ToolOutcome reminder_create(const ReminderCall& call) {
  const ReminderInput& in = call.input;
  // Only presence is checked, title before remind_at, so an empty title still goes to the service.
  // These checks also make the dereferences in the draft below valid.
  if (!in.title) return err(reminder_refusal("title is required for create"));
  if (!in.remind_at) return err(reminder_refusal("remind_at is required for create"));
  const client::ConfiguredScopeIds scope = reminder_scope(call);
  const client::ReminderDraft draft{.title = *in.title,
                                    .remind_at = *in.remind_at,
                                    .content = in.content,
                                    .priority = in.priority,
                                    .recurrence = in.recurrence,
                                    .keywords = in.keywords,
                                    .workspace_id = scope.workspace_id,
                                    .project_id = scope.project_id};
  auto reply = client::create_reminder(call.client, draft);
  if (!reply) return err(std::move(reply).error());
  nlohmann::json value = reply->take();
  // created_reminder_of returns a reference into `value`, so the line has to be formatted before
  // `value` is moved away.
  std::string text = "Reminder created: " + format_reminder_line(created_reminder_of(value));
  return tool_result_from_text_and_json(std::move(text), std::move(value));
}

ToolOutcome reminder_snooze(const ReminderCall& call) {
  auto id = reminder_target(call);
  if (!id) return err(std::move(id).error());
  // The id is checked first, so a call lacking both members is told about reminder_id. The time
  // itself is not parsed here; it is sent and echoed as written.
  if (!call.input.until) return err(reminder_refusal("until is required for snooze"));
  const std::string& until = *call.input.until;
  auto reply = client::post_reminder_action(call.client, *id, client::ReminderVerb::snooze,
                                            {.until = until});
  if (!reply) return err(std::move(reply).error());
  return tool_result_from_text_and_json(
      "Reminder " + id->to_string() + " snoozed until " + until + ".", reply->take());
}

// Common path of complete and dismiss, which differ only in the verb sent and the word shown. With
// `done` as "completed" the text reads "Reminder <id> completed.", where the id is printed from
// its parsed form rather than from the agent's spelling.
ToolOutcome reminder_settle(const ReminderCall& call, client::ReminderVerb verb,
                            std::string_view done) {
  auto id = reminder_target(call);
  if (!id) return err(std::move(id).error());
  auto reply = client::post_reminder_action(call.client, *id, verb, {});
  if (!reply) return err(std::move(reply).error());
  return tool_result_from_text_and_json(
      "Reminder " + id->to_string() + " " + std::string(done) + ".", reply->take());
}

ToolOutcome reminder_complete(const ReminderCall& call) {
  return reminder_settle(call, client::ReminderVerb::complete, "completed");
}

ToolOutcome reminder_dismiss(const ReminderCall& call) {
  return reminder_settle(call, client::ReminderVerb::dismiss, "dismissed");
}

using ReminderAction = ToolOutcome (*)(const ReminderCall& call);

// In the order of REMINDER_ACTIONS: entry i serves the word at index i.
constexpr std::array<ReminderAction, REMINDER_ACTIONS.size()> kReminderRoutes = {
    &reminder_list, &reminder_active, &reminder_create,
    &reminder_snooze, &reminder_complete, &reminder_dismiss,
};

}  // namespace

// The names come from REMINDER_ACTIONS, so a word added there shows up in the message. The
// dispatcher passes the lower-cased key: "Remove" is reported as "Unknown action: remove."
std::string unknown_reminder_action_message(std::string_view action_key) {
  std::string message = "Unknown action: ";
  message += action_key;
  message += ". Available actions: ";
  for (std::size_t i = 0; i < REMINDER_ACTIONS.size(); ++i) {
    if (i > 0) message += ", ";
    message += REMINDER_ACTIONS[i];
  }
  return message;
}

ToolOutcome run_reminder_call(const client::McpClient& client, const ReminderInput& input) {
  const std::string action_key = types::unicode_lowercase(input.action);
  // The ids are parsed before the action is looked up, so a call with both a bad workspace_id and
  // an unknown action gets "Invalid workspace_id".
  auto workspace = reminder_optional_uuid(input.workspace_id, "Invalid workspace_id");
  if (!workspace) return err(std::move(workspace).error());
  auto project = reminder_optional_uuid(input.project_id, "Invalid project_id");
  if (!project) return err(std::move(project).error());
  // The index found in REMINDER_ACTIONS picks the handler: "snooze" is at index 3 and so calls
  // kReminderRoutes[3]. Reordering one array without the other would run the wrong action without
  // a compile error.
  for (std::size_t i = 0; i < REMINDER_ACTIONS.size(); ++i) {
    if (REMINDER_ACTIONS[i] != action_key) continue;
    return kReminderRoutes[i](ReminderCall{
        .client = client, .input = input, .workspace_id = *workspace, .project_id = *project});
  }
  return err(reminder_refusal(unknown_reminder_action_message(action_key)));
}

}  // namespace qx::tools
