// The nine coordination actions: each one request (get: at most two), and a
// short text read from the reply's payload. A reply of an unexpected shape
// never fails a call; missing or mistyped members fall back to fixed words.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "mcp-client/calls/coordination.hpp"
#include "mcp-tools/domains/coordination/call.hpp"
#include "mcp-tools/domains/coordination/coordination_notices.hpp"
#include "mcp-tools/domains/coordination/dispatch.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;
using CoordinationReply = Result<types::JsonValue, types::ClientError>;

// Common ending of check_in, share and settings: an error goes back as it is, and a success
// carries the whole reply as JSON beside the text. The text has to be built first, because the
// payload is a reference into `value`, which the last line moves away.
ToolOutcome coordination_answer(CoordinationReply reply,
                                std::string (*text_of)(const CoordinationCall&, const json&),
                                const CoordinationCall& call) {
  if (!reply) return err(std::move(reply).error());
  json value = reply->take();
  std::string text = text_of(call, coordination_reply_payload(value));
  return tool_result_from_text_and_json(std::move(text), std::move(value));
}

std::string coordination_string_or(const json& payload, std::string_view key,
                                   std::string_view fallback) {
  const std::string* text = types::json_string_member(payload, key);
  return text != nullptr ? *text : std::string(fallback);
}

// A missing member or one that is not an array counts as 0, so the inbox line then reads "0
// notice(s)" and the call still succeeds.
std::size_t coordination_array_size(const json& payload, std::string_view key) {
  const json* member = types::json_member(payload, key);
  return member != nullptr && member->is_array() ? member->size() : 0;
}

// The identifier a notice action addresses: notice_id first, else id, as
// the agent wrote it.
struct NoticeTarget {
  // The parsed form goes into the request; the other member serves the reply text, which repeats
  // the agent's own spelling.
  types::Uuid id;
  std::string as_sent;
};

// Shared by ack, reply and dismiss. Presence alone picks the member: a notice_id that is present
// but does not parse is refused, even if `id` holds a valid one. `action` is used just to word the
// refusal.
Result<NoticeTarget, types::ClientError> coordination_notice_target(const CoordinationCall& call,
                                                                    std::string_view action) {
  const auto& in = call.input;
  const std::optional<std::string>& chosen = in.notice_id ? in.notice_id : in.id;
  if (!chosen) {
    return err(coordination_refusal("notice_id is required for " + std::string(action)));
  }
  auto parsed = types::Uuid::parse(*chosen);
  if (!parsed) return err(coordination_refusal("Invalid notice_id"));
  return NoticeTarget{*parsed, *chosen};
}

// Built from the call alone, not from the reply. The empty fallback is not reached through the
// check_in action, which refuses a call without a session_id.
std::string check_in_text(const CoordinationCall& call, const json&) {
  return "Coordination check-in recorded for session " + call.input.session_id.value_or("") +
         ". context() already heartbeats presence.";
}

// Dereferences the title unchecked, which holds because coordination_share_action refuses a
// missing title before it sends anything. For the title "Plan" and a payload without a string
// `id`, the text is "Shared coordination item (Plan). This is not a handoff."
std::string share_text(const CoordinationCall& call, const json& payload) {
  const std::string& title = *call.input.title;
  if (const std::string* id = types::json_string_member(payload, "id")) {
    return "Shared coordination item " + *id + " (" + title + "). This is not a handoff.";
  }
  return "Shared coordination item (" + title + "). This is not a handoff.";
}

std::string settings_text(const CoordinationCall&, const json& payload) {
  // Keeps true, false and unknown apart. A member of another type, such as the string "true", is
  // unknown and so is left out of the text instead of being shown as false.
  const auto flag = [&](std::string_view key) -> std::optional<bool> {
    const json* member = types::json_member(payload, key);
    if (member == nullptr || !member->is_boolean()) return std::nullopt;
    return member->get<bool>();
  };
  const auto word = [](bool b) { return b ? std::string("true") : std::string("false"); };
  const auto enabled = flag("enabled");
  if (!enabled) return "Coordination settings";
  const auto workspace = flag("workspace_enabled");
  const auto project = flag("project_enabled");
  // The scope flags are shown as a pair or not at all: enabled=true with workspace_enabled=false
  // and no project_enabled gives just "Coordination settings: enabled=true".
  if (workspace && project) {
    return "Coordination settings: enabled=" + word(*enabled) +
           " workspace_enabled=" + word(*workspace) + " project_enabled=" + word(*project);
  }
  return "Coordination settings: enabled=" + word(*enabled);
}

}  // namespace

ToolOutcome coordination_check_in_action(const CoordinationCall& call) {
  const auto& in = call.input;
  if (!in.session_id) return err(coordination_refusal("session_id is required for check_in"));
  // The scope is exactly what the call named; unlike the settings action, this one fills in no
  // configured ids.
  const client::CoordinationCheckIn check_in{.session_id = *in.session_id,
                                             .task_summary = in.task_summary,
                                             .metadata = in.metadata,
                                             .workspace_id = call.workspace_id,
                                             .project_id = call.project_id};
  return coordination_answer(client::coordination_check_in(call.client, check_in), &check_in_text,
                             call);
}

ToolOutcome coordination_inbox_action(const CoordinationCall& call) {
  const client::CoordinationInboxQuery query{.workspace_id = call.workspace_id,
                                             .project_id = call.project_id,
                                             .session_id = call.input.session_id,
                                             .limit = call.input.limit};
  auto reply = client::coordination_inbox(call.client, query);
  if (!reply) return err(std::move(reply).error());
  // `value` owns the tree that `payload` points into, so it is moved away last, once the text is
  // complete. The renderer below gets `value` and not `payload`, because it steps into "data"
  // itself; given the payload, it would unwrap a nested "data" a second time.
  json value = reply->take();
  const json& payload = coordination_reply_payload(value);
  std::string text = "Coordination inbox: " +
                     std::to_string(coordination_array_size(payload, "notices")) + " notice(s), " +
                     std::to_string(coordination_array_size(payload, "items")) + " item(s).";
  // The inbox shows every notice as it is: none comes from "another"
  // project when the tool runs in none.
  const std::string notices = render_coordination_notices(value, std::nullopt);
  // Cuts the line feed that ends the last rendered line, so the reply does not end in a blank one.
  // `block` is a view into `notices`, which has to stay alive until the append.
  const std::string_view block = types::trim_white_space_end(notices);
  if (!block.empty()) {
    text += '\n';
    text += block;
  }
  return tool_result_from_text_and_json(std::move(text), std::move(value));
}

// Tries the id as an item and then as a notice, so the agent need not know which it holds. `id`
// wins over notice_id, the reverse of coordination_notice_target, and as there an unparsable first
// choice is refused without trying the other.
ToolOutcome coordination_get_action(const CoordinationCall& call) {
  const auto& in = call.input;
  const std::optional<std::string>& chosen = in.id ? in.id : in.notice_id;
  if (!chosen) return err(coordination_refusal("id is required for get"));
  auto id = types::Uuid::parse(*chosen);
  if (!id) return err(coordination_refusal("Invalid coordination id"));
  const std::string& as_sent = *chosen;

  auto item = client::coordination_get_item(call.client, *id);
  if (item) {
    json value = item->take();
    const json& payload = coordination_reply_payload(value);
    // Without a string kind or title the line still names the item: for the id X it reads
    // "Coordination item X (item): X".
    std::string text = "Coordination item " + as_sent + " (" +
                       coordination_string_or(payload, "kind", "item") +
                       "): " + coordination_string_or(payload, "title", as_sent);
    return tool_result_from_text_and_json(std::move(text), std::move(value));
  }
  // Any failure of the item read, not only a 404, sends the agent to the
  // notice of that id; the first failure is dropped either way.
  auto notice = client::coordination_get_notice(call.client, *id);
  if (!notice) return err(std::move(notice).error());
  json value = notice->take();
  // Uses the reason as it stands, untrimmed, and does not try the title, so this wording can
  // differ from the line the inbox shows for the same notice.
  std::string text = "[COORDINATION] " +
                     coordination_string_or(coordination_reply_payload(value), "reason",
                                            "shared context") +
                     " \u2014 ack via coordination(action=\"ack\", notice_id=\"" + as_sent + "\")";
  return tool_result_from_text_and_json(std::move(text), std::move(value));
}

// Checks the title, the kind, the workspace ids and the project ids in that order and returns the
// first failure. All of this comes before the request, so a refused call shares nothing.
ToolOutcome coordination_share_action(const CoordinationCall& call) {
  const auto& in = call.input;
  if (!in.title) return err(coordination_refusal("title is required for share"));
  auto kind = normalize_coordination_kind(in.kind);
  if (!kind) return err(std::move(kind).error());
  auto workspaces = parse_uuid_list(in.target_workspace_ids);
  if (!workspaces) return err(std::move(workspaces).error());
  auto projects = parse_uuid_list(in.target_project_ids);
  if (!projects) return err(std::move(projects).error());

  // Sharing reaches across scopes on purpose: only ids the agent named go
  // out, never the active scope.
  const client::CoordinationShareBody body{.title = *in.title,
                                           .summary = in.summary,
                                           .why_it_matters = in.why_it_matters,
                                           .kind = std::string(*kind),
                                           .workspace_id = call.workspace_id,
                                           .project_id = call.project_id,
                                           .created_by = "agent",
                                           .target_workspace_ids = std::move(*workspaces),
                                           .target_project_ids = std::move(*projects)};
  return coordination_answer(client::coordination_share(call.client, body), &share_text, call);
}

ToolOutcome coordination_ack_action(const CoordinationCall& call) {
  auto target = coordination_notice_target(call, "ack");
  if (!target) return err(std::move(target).error());
  // An ack carries no message, so the body keeps its defaults; the reply action uses the same call
  // with a message filled in.
  auto reply =
      client::coordination_notice_post(call.client, target->id, client::NoticeVerb::ack, {});
  if (!reply) return err(std::move(reply).error());
  return tool_result_from_text_and_json("Acked coordination notice " + target->as_sent,
                                        reply->take());
}

ToolOutcome coordination_reply_action(const CoordinationCall& call) {
  auto target = coordination_notice_target(call, "reply");
  if (!target) return err(std::move(target).error());
  // A message of white space alone is refused like a missing one, and the trimmed form is what
  // gets sent. The view points into the call's input, so it stays valid while the request is made.
  const std::string_view message =
      call.input.message ? types::trim_white_space(*call.input.message) : std::string_view();
  if (message.empty()) return err(coordination_refusal("message is required for reply"));

  auto reply = client::coordination_notice_post(call.client, target->id, client::NoticeVerb::reply,
                                                {.message = std::string(message)});
  if (!reply) return err(std::move(reply).error());
  json value = reply->take();
  const json& payload = coordination_reply_payload(value);
  const json* created = types::json_member(payload, "created");
  std::string text;
  // It takes an explicit false to report a duplicate. A missing or mistyped `created` counts as a
  // new reply, since the request itself succeeded and the agent should not be told that nothing
  // was sent.
  if (created != nullptr && created->is_boolean() && !created->get<bool>()) {
    text = "An identical reply to coordination notice " + target->as_sent +
           " already exists; nothing new was sent.";
  } else {
    // Both the notice object and its session id may be absent; the sentence then speaks of "the
    // origin session" instead of naming one.
    const json* notice = types::json_member(payload, "notice");
    const std::string* origin =
        notice != nullptr ? types::json_string_member(*notice, "to_session_id") : nullptr;
    text = "Replied to coordination notice " + target->as_sent + "; " +
           (origin != nullptr ? *origin : std::string("the origin session")) +
           " sees it on its next turn. The original notice is still open \u2014 ack it when you "
           "are done.";
  }
  return tool_result_from_text_and_json(std::move(text), std::move(value));
}

ToolOutcome coordination_dismiss_action(const CoordinationCall& call) {
  auto target = coordination_notice_target(call, "dismiss");
  if (!target) return err(std::move(target).error());
  // Differs from ack in the verb and the wording; the two outcomes stay distinct at the service
  // through NoticeVerb.
  auto reply =
      client::coordination_notice_post(call.client, target->id, client::NoticeVerb::dismiss, {});
  if (!reply) return err(std::move(reply).error());
  return tool_result_from_text_and_json("Dismissed coordination notice " + target->as_sent,
                                        reply->take());
}

ToolOutcome coordination_settings_action(const CoordinationCall& call) {
  const client::ConfiguredScopeIds defaults =
      client::configured_scope_ids(call.client.effective_config());
  // Each id falls back by itself: a call that names a workspace but no project uses that workspace
  // together with the configured project, if there is one.
  const auto workspace = call.workspace_id ? call.workspace_id : defaults.workspace_id;
  const auto project = call.project_id ? call.project_id : defaults.project_id;
  // Tests whether `enabled` was given, not its value. Leaving it out reads the settings, while
  // enabled=false goes on to the update below.
  if (!call.input.enabled) {
    return coordination_answer(client::coordination_get_settings(call.client, workspace, project),
                               &settings_text, call);
  }
  const client::CoordinationSettingsBody body{
      .workspace_id = workspace, .project_id = project, .enabled = *call.input.enabled};
  return coordination_answer(client::coordination_update_settings(call.client, body),
                             &settings_text, call);
}

}  // namespace qx::tools
