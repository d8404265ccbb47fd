/*
 * Turns a lesson id or a few title words into a LessonTarget, then sends the change to the
 * endpoint that suits how the target was found. Update, delete and supersede all start in
 * look_up_lesson, whose note opens the reply text. A target marked typed goes to /lessons first; a
 * 404 there, or a target found among memory events, leads update and delete on to the event calls,
 * while supersede has no second route. A successful write to /lessons drops the client's memory
 * caches before the reply is built. Any failing step returns its ClientError at once, so later
 * steps can rely on a resolved target.
 */
#include "mcp-tools/domains/session/session_lesson_actions.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "mcp-client/calls/lessons.hpp"
#include "mcp-client/calls/memory_decisions.hpp"
#include "mcp-client/calls/memory_events.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/grounding/grounding.hpp"
#include "mcp-tools/domains/lessons/lesson_reference.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;
using types::ClientError;

constexpr std::string_view kEmptyLessonPatch =
    "update_lesson needs at least one of: title, trigger, impact, prevention (or content), "
    "severity, category, keywords";
constexpr std::string_view kSupersedeNeedsSuccessor =
    "supersede_lesson needs successor_id (an existing lesson) or the replacement lesson fields "
    "(title, trigger, impact, prevention)";
constexpr std::string_view kContentAppliedNote =
    "\nnote: `content` was applied to the lesson's prevention field (typed lessons have no "
    "free-form body).";

// Uses the Validation kind, so a refusal decided here can never pass for the Http 404 that
// lesson_endpoint_missing looks for.
ClientError lesson_action_refusal(std::string text) {
  return ClientError(ClientError::Validation{std::move(text)});
}

// This test decides between falling back to memory events and giving up. Errors that are not Http
// at all yield a null pointer and count as "not missing", so they are reported to the caller
// instead of starting a fallback.
bool lesson_endpoint_missing(const ClientError& error) {
  const auto* http = error.get<ClientError::Http>();
  return http != nullptr && http->code == types::ApiErrorCode::NotFound;
}

namespace j = types::json;

// Every member goes out; what the call leaves open as null.
struct LessonPatchBody {
  std::optional<std::string> title;
  std::optional<std::string> trigger;
  std::optional<std::string> impact;
  std::optional<std::string> prevention;
  std::optional<std::string> severity;
  std::optional<std::string> category;
  std::optional<std::vector<std::string>> keywords;
};

// The pointer only selects the overload and is never read. Both tables are static because the
// function returns a reference that must outlive the call.
const j::Record& describe(const LessonPatchBody*) {
  using R = LessonPatchBody;
  static constexpr j::Field fields[] = {
      j::field<&R::title>("title"),       j::field<&R::trigger>("trigger"),
      j::field<&R::impact>("impact"),     j::field<&R::prevention>("prevention"),
      j::field<&R::severity>("severity"), j::field<&R::category>("category"),
      j::field<&R::keywords>("keywords"),
  };
  // With only a title given, the body still has seven keys: the title and six nulls.
  static constexpr j::Record record{
      .name = "LessonPatchBody", .fields = fields, .absent_written_as_null = true};
  return record;
}

// The patch's members and the successor, every one sent, open ones as null.
struct LessonSupersedeBody {
  // Text of an id that resolve_lesson_id has already settled, or empty when the other members
  // describe a new lesson. The supersede action makes sure that this or a title that is not blank
  // is present.
  std::optional<std::string> successor_id;
  std::optional<std::string> title;
  std::optional<std::string> trigger;
  std::optional<std::string> impact;
  std::optional<std::string> prevention;
  std::optional<std::string> severity;
  std::optional<std::string> category;
  std::optional<std::vector<std::string>> keywords;
};

const j::Record& describe(const LessonSupersedeBody*) {
  using R = LessonSupersedeBody;
  static constexpr j::Field fields[] = {
      j::field<&R::successor_id>("successor_id"), j::field<&R::title>("title"),
      j::field<&R::trigger>("trigger"),           j::field<&R::impact>("impact"),
      j::field<&R::prevention>("prevention"),     j::field<&R::severity>("severity"),
      j::field<&R::category>("category"),         j::field<&R::keywords>("keywords"),
  };
  static constexpr j::Record record{
      .name = "LessonSupersedeBody", .fields = fields, .absent_written_as_null = true};
  return record;
}

// Reads the call's own input and no session state, so a call without ids looks up lessons with
// both scope members empty.
LessonScope lesson_scope_of(const SessionInput& input) {
  return {types::Uuid::parse_optional(input.workspace_id),
          types::Uuid::parse_optional(input.project_id)};
}

// Ranking comes first because resolve_lesson_reference decides on the ranked matches, not on the
// raw candidates. The typed flag is the caller's word on where the candidates came from; it is
// passed through unchecked and later picks the endpoint.
Result<LessonTarget, ClientError> resolved_among(const std::vector<json>& candidates,
                                                 std::string_view reference, bool typed) {
  const auto matches = rank_lesson_matches(candidates, reference);
  auto resolved = resolve_lesson_reference(reference, matches);
  if (!resolved) return err(std::move(resolved).error());
  return LessonTarget{std::move(resolved->note), resolved->id, typed};
}

// Memory replies can hold items of other kinds. Dropping them before the ranking keeps title words
// from matching something that is no lesson, which a delete would then remove.
std::vector<json> lesson_events_of(const nlohmann::json& reply) {
  std::vector<json> items = lesson_items_from_reply(reply);
  std::erase_if(items, [](const json& item) { return !is_lesson_item(item); });
  return items;
}

// The lesson a maintenance action works on, and its note opening the reply.
struct LessonLookup {
  LessonTarget target;
  // Either empty or ending in a newline, so an action can append its own sentence directly.
  std::string notes;
};

// The shared first step of update, delete and supersede. The id is required, trimmed and then
// resolved; input.limit sets how many candidates the lookup asks for, not how much the reply
// shows.
Result<LessonLookup, ClientError> look_up_lesson(const client::McpClient& client,
                                                 const SessionInput& input) {
  auto reference = require_lesson_id(input.lesson_id);
  if (!reference) return err(std::move(reference).error());
  auto target = resolve_lesson_id(client, types::trim_white_space(*reference),
                                  lesson_lookup_size(input.limit), lesson_scope_of(input));
  if (!target) return err(std::move(target).error());
  // The note is copied here because the next line moves the target, and the note with it, into the
  // result.
  std::string notes = target->note ? *target->note + "\n" : std::string();
  return LessonLookup{std::move(target).value(), std::move(notes)};
}

ToolOutcome lesson_reply(std::string notes, const types::JsonValue& reply) {
  return tool_result_from_text_and_json(std::move(notes), reply.get());
}

// Patch fields a lesson event cannot hold, in patch order.
std::vector<std::string_view> fields_beyond_event(const SessionInput& input) {
  // The views refer to string literals, so the list stays valid however long input lives.
  std::vector<std::string_view> fields;
  if (input.trigger) fields.push_back("trigger");
  if (input.impact) fields.push_back("impact");
  if (input.prevention) fields.push_back("prevention");
  if (input.severity) fields.push_back("severity");
  if (input.category) fields.push_back("category");
  if (input.keywords.items) fields.push_back("keywords");
  return fields;
}

// For example, trigger and severity give "trigger, severity"; an empty list gives an empty text.
std::string joined_fields(const std::vector<std::string_view>& fields) {
  std::string out;
  for (std::string_view field : fields) {
    if (!out.empty()) out += ", ";
    out += field;
  }
  return out;
}

// The event route of session_update_lesson_action, taken for a target found among events or after
// a 404 from /lessons. It takes the lookup by value because it extends the notes and then moves
// them into the reply.
ToolOutcome update_lesson_event(const client::McpClient& client, const SessionInput& input,
                                LessonLookup lookup) {
  const auto left_out = fields_beyond_event(input);
  // The caller has already refused a patch with no fields, so left_out has at least one name
  // whenever this refusal is built. A call with severity alone passes the caller's check and ends
  // here with "(given: severity)".
  if (!input.title && !input.content) {
    return err(lesson_action_refusal(
        "update_lesson cannot change the lesson event: only title and content apply to it "
        "(given: " + joined_fields(left_out) + ")"));
  }
  // Here content stays content. Only the typed route turns it into prevention, so the note about
  // that is not added on this path.
  client::MemoryItemUpdate update;
  update.title = input.title;
  update.content = input.content;
  auto reply = client::client_update_event(client, lookup.target.id, update);
  if (!reply) return err(std::move(reply).error());
  const std::string id = lookup.target.id.to_string();
  lookup.notes += "Lesson updated: " + id +
                  ".\n[PARTIAL] /lessons endpoint unavailable (404); updated the lesson event via "
                  "PUT /memory/events/" + id + ".";
  // A mixed call is applied in part: title plus severity changes the event's title, and severity
  // is named as not applied.
  if (!left_out.empty()) {
    lookup.notes += "\n[PARTIAL] not applied to the lesson event: " + joined_fields(left_out);
  }
  return lesson_reply(std::move(lookup.notes), *reply);
}

}  // namespace

// A limit of 3 becomes 10 and 500 becomes 100; zero and negative values also become 10. The
// explicit template argument gives the bounds the same type as *limit, which std::clamp requires.
std::int64_t lesson_lookup_size(std::optional<std::int64_t> limit) {
  if (!limit) return 50;
  return std::clamp<std::int64_t>(*limit, 10, 100);
}

// Each later source is asked only when the one before could not serve: the memory search after a
// 404 from the lesson list, the event list after a search without lesson items. The scope and the
// lookup size are the same for all three.
Result<LessonTarget, ClientError> resolve_lesson_id(const client::McpClient& client,
                                                    std::string_view reference,
                                                    std::int64_t lookup_size,
                                                    const LessonScope& scope) {
  // Nothing checks that the lesson exists. The target counts as typed, so the action tries
  // /lessons first and learns from a 404 there that it has to turn to the events.
  if (auto id = types::Uuid::parse(reference)) return LessonTarget{std::nullopt, *id, true};
  client::LessonListQuery query;
  query.workspace_id = scope.workspace_id;
  query.project_id = scope.project_id;
  query.query = std::string(reference);
  query.limit = lookup_size;
  auto listed = client::list_lessons(client, query);
  // Any successful listing ends the lookup here, even an empty one; the event sources are not
  // asked for a second opinion.
  if (listed) return resolved_among(lesson_items_from_reply(listed->get()), reference, true);
  // Other failures are returned as they are, so that a refused or broken request is not hidden
  // behind a result from another source.
  if (!lesson_endpoint_missing(listed.error())) return err(std::move(listed).error());

  auto searched = client::search_lessons_with_fallback(
      client, std::string(reference), lookup_size, scope.workspace_id, scope.project_id);
  if (!searched) return err(std::move(searched).error());
  std::vector<json> candidates = lesson_events_of(searched->get());
  // Tested after the filtering, so a search that found only items of other kinds also leads to the
  // event list.
  if (candidates.empty()) {
    auto events = client::list_memory_events(client, lookup_size, std::string("lesson"),
                                             scope.workspace_id, scope.project_id);
    if (!events) return err(std::move(events).error());
    candidates = lesson_events_of(events->get());
  }
  // With typed false, update and delete skip /lessons and go straight to the event calls.
  return resolved_among(candidates, reference, false);
}

std::optional<std::string> successor_label(const std::optional<std::string>& successor,
                                           const json& reply) {
  if (successor) return successor;
  if (const std::string* id = types::json_string_member(reply, "successor_id")) return *id;
  const json* nested = types::json_member(reply, "successor");
  // A successor that is not an object counts as none. {"successor": {"id": "a1"}} gives "a1",
  // while {"successor": "a1"} gives nothing.
  if (nested != nullptr && nested->is_object()) {
    if (const std::string* id = types::json_string_member(*nested, "id")) return *id;
  }
  return std::nullopt;
}

// The same target constant picks the dependencies and names the call, so the two cannot drift
// apart. No step has to follow, so the forwarded outcome is returned directly.
ToolOutcome session_capture_lesson_action(const SessionToolHandles& handles,
                                          const SessionInput& input) {
  constexpr auto target = ForwardTarget::session_capture_lesson;
  return forward_session_action(
      target, input, forward_target_deps(target, handles.client, handles.sessions, handles.product),
      handles.make_target);
}

// Uses call_forward_target where capture uses forward_session_action, because it has to look at
// the outcome: a failure goes through replace_access_drift, and a success has a further effect on
// the session.
ToolOutcome session_get_lessons_action(const SessionToolHandles& handles,
                                       const SessionInput& input) {
  constexpr auto target = ForwardTarget::session_get_lessons;
  ToolOutcome outcome = call_forward_target(
      target, input, forward_target_deps(target, handles.client, handles.sessions, handles.product),
      handles.make_target);
  if (!outcome.ok()) return replace_access_drift(target, input, std::move(outcome));
  // Reached only after a successful listing, so a failed one leaves the session's unread state as
  // it was.
  clear_session_grounding_unread(handles.sessions);
  return outcome;
}

// Resolves the lesson, checks the patch, then tries PATCH on the typed endpoint and falls through
// to update_lesson_event when that route is not available.
ToolOutcome session_update_lesson_action(const SessionToolHandles& handles,
                                         const SessionInput& input) {
  auto lookup = look_up_lesson(handles.client, input);
  if (!lookup) return err(std::move(lookup).error());
  // An explicit prevention wins; content takes its place only when prevention is absent. The flag
  // remembers that case for the reply's note.
  const bool prevention_from_content = !input.prevention && input.content;
  const std::optional<std::string>& prevention =
      input.prevention ? input.prevention : input.content;
  // Only presence counts, so an empty string or an empty keyword list is a change too. The check
  // follows the lookup, so a bad lesson_id is reported before an empty patch.
  if (!input.title && !input.trigger && !input.impact && !prevention && !input.severity &&
      !input.category && !input.keywords.items) {
    return err(lesson_action_refusal(std::string(kEmptyLessonPatch)));
  }
  if (lookup->target.typed) {
    // The values are matched to members by position. Most are optional strings, so two swapped
    // entries would still compile and write to the wrong fields; keep this order equal to the
    // struct's.
    const LessonPatchBody patch{input.title,    input.trigger,  input.impact,        prevention,
                                input.severity, input.category, input.keywords.items};
    const auto body = client::OutgoingBody::from_record(patch, client::BodyText::by_name);
    const std::string path = "/lessons/" + lookup->target.id.to_string();
    auto reply = handles.client.request<types::JsonValue>("PATCH", path, &body);
    if (reply) {
      // The PATCH goes out through the plain request call, so the caches are dropped here;
      // otherwise a cached read could still show the old lesson.
      client::invalidate_memory_write_caches(handles.client);
      lookup->notes += "Lesson updated: " + lookup->target.id.to_string() + ".";
      if (prevention_from_content) lookup->notes += kContentAppliedNote;
      return lesson_reply(std::move(lookup->notes), *reply);
    }
    // A 404 leaves the block and reaches the event route below. The notes are still unchanged
    // then, as the typed branch extends them only on success.
    if (!lesson_endpoint_missing(reply.error())) return err(std::move(reply).error());
  }
  return update_lesson_event(handles.client, input, std::move(lookup).value());
}

ToolOutcome session_delete_lesson_action(const SessionToolHandles& handles,
                                         const SessionInput& input) {
  auto lookup = look_up_lesson(handles.client, input);
  if (!lookup) return err(std::move(lookup).error());
  const std::string id = lookup->target.id.to_string();
  if (lookup->target.typed) {
    auto reply = handles.client.request<types::JsonValue>("DELETE", "/lessons/" + id);
    if (reply) {
      client::invalidate_memory_write_caches(handles.client);
      lookup->notes += "Lesson deleted: " + id + ".";
      return lesson_reply(std::move(lookup->notes), *reply);
    }
    // After a 404 the same id is used once more, this time as the id of a memory event.
    if (!lesson_endpoint_missing(reply.error())) return err(std::move(reply).error());
  }
  auto reply = client::client_delete_event(handles.client, lookup->target.id);
  if (!reply) return err(std::move(reply).error());
  lookup->notes += "Lesson deleted: " + id +
                   ".\n[PARTIAL] /lessons endpoint unavailable (404); deleted the lesson event via "
                   "DELETE /memory/events/" + id + ".";
  return lesson_reply(std::move(lookup->notes), *reply);
}

// Needs two things before it sends anything: the lesson to retire, and either an existing
// successor or at least a title for a new one.
ToolOutcome session_supersede_lesson_action(const SessionToolHandles& handles,
                                            const SessionInput& input) {
  auto lookup = look_up_lesson(handles.client, input);
  if (!lookup) return err(std::move(lookup).error());
  std::optional<std::string> successor;
  // A blank successor_id counts as absent: "  " trims to an empty view, and the title check
  // decides.
  const std::string_view successor_text =
      input.successor_id ? types::trim_white_space(*input.successor_id) : std::string_view();
  if (!successor_text.empty()) {
    // The successor is found by the same rules as the lesson itself, so title words work here too,
    // and a UUID costs no request.
    auto found = resolve_lesson_id(handles.client, successor_text,
                                   lesson_lookup_size(input.limit), lesson_scope_of(input));
    if (!found) return err(std::move(found).error());
    successor = found->id.to_string();
  } else if (!input.title || types::trim_white_space(*input.title).empty()) {
    return err(lesson_action_refusal(std::string(kSupersedeNeedsSuccessor)));
  }
  const LessonSupersedeBody request{successor,      input.title,         input.trigger,
                                    input.impact,   input.prevention,    input.severity,
                                    input.category, input.keywords.items};
  const auto body = client::OutgoingBody::from_record(request, client::BodyText::by_name);
  const std::string id = lookup->target.id.to_string();
  // Sent whatever the typed flag says, so a target found among events also goes to /lessons. This
  // differs from update and delete.
  auto reply =
      handles.client.request<types::JsonValue>("POST", "/lessons/" + id + "/supersede", &body);
  if (!reply) {
    // Only the 404 is reworded, since there is no event route to fall back on; other errors reach
    // the caller unchanged.
    if (!lesson_endpoint_missing(reply.error())) return err(std::move(reply).error());
    return err(lesson_action_refusal(
        "supersede_lesson needs POST /lessons/" + id +
        "/supersede, which this server does not expose (404). No events-based fallback exists; "
        "use update_lesson or delete_lesson instead."));
  }
  client::invalidate_memory_write_caches(handles.client);
  // The label is the resolved successor's id if there is one, else an id from the reply, and "new
  // lesson" when neither names one.
  const std::string label = successor_label(successor, reply->get()).value_or("new lesson");
  lookup->notes += "Lesson superseded: " + id + " \u2192 " + label + ".";
  return lesson_reply(std::move(lookup->notes), *reply);
}

}  // namespace qx::tools
