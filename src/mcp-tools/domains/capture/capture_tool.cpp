/*
 * Stores one session event through the memory client and reports the result as text plus JSON. A
 * call first refuses plan events, then builds a request without scope ids and lets
 * run_with_validated_scope supply the scope for the write. The reply is next annotated with scope
 * recovery, searched for decision conflicts and marked completed, and the text is put together
 * from the same findings. The reply is moved out last, so whatever needs it must be read before
 * that.
 */
#include "mcp-tools/domains/capture/capture_tool.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/calls/memory_events.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/memory/scoped_write.hpp"
#include "mcp-tools/domains/scope/conflict_notes.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace {

using nlohmann::json;

// Kept at namespace scope so that it lasts as long as the declaration that is given it.
constexpr std::string_view kCaptureBundle[] = {"session"};
constexpr DisplayTitles kCaptureTitles{"Saving session note to Quorvelantrix",
                                       "Session note saved to Quorvelantrix"};

// The reply's own "metadata", else that of its "data" object; only one of
// them is ever read.
std::optional<std::string> capture_conflict_text(const json& reply) {
  if (!reply.is_object()) return std::nullopt;
  if (const json* metadata = types::json_member(reply, "metadata")) {
    return render_possible_conflict_notes(*metadata);
  }
  const json* data = types::json_member(reply, "data");
  if (data && data->is_object()) {
    if (const json* metadata = types::json_member(*data, "metadata")) {
      return render_possible_conflict_notes(*metadata);
    }
  }
  return std::nullopt;
}

}  // namespace

const std::string_view CAPTURE_PLAN_REFUSAL =
    "event_type=\"plan\" is reserved for the plan API. Use action=\"capture_plan\" with a "
    "detailed description, goals, structured steps, and linked tasks instead of generic session "
    "capture.";

const ToolDeclaration SESSION_CAPTURE_TOOL{
    .name = "session_capture",
    .title = "Capture Session State",
    .description =
        "Capture the current session state including summary, decisions, and lessons learned.",
    .category = ToolCategory::Session,
    .annotations = WRITES,
    .facts = {.surfaces = {.toolset = types::Toolset::Light,
                           .consolidated = true,
                           .bundles = kCaptureBundle},
              .titles = &kCaptureTitles},
    .input = &types::json::record_of<SessionCaptureInput>,
    .schema_description = "Capture session state",
};

void mark_write_completed(json& reply, std::string_view operation, std::string announce_now,
                          std::string_view note) {
  // Writing by key needs an object: nlohmann throws for an array or a string, and would silently
  // turn a null reply into an object.
  if (!reply.is_object()) return;
  // A braced list whose elements are all pairs starting with a string becomes a JSON object.
  // Assignment replaces a member of the same name that the service may have sent.
  reply["operation_status"] = {{"operation", operation}, {"state", "completed"}};
  reply["user_visibility_hint"] = {{"announce_now", std::move(announce_now)}, {"note", note}};
}

ToolOutcome run_session_capture(const SessionCaptureInput& input, const ScopeServices& services) {
  // Trimmed and lower-cased for the comparison only, so " Plan " is refused as well, while any
  // other type goes into the request exactly as given. Nothing has been sent when this returns.
  if (input.event_type &&
      types::ascii_lowercase(types::trim_white_space(*input.event_type)) == "plan") {
    return qx::err(types::ClientError::Validation{std::string(CAPTURE_PLAN_REFUSAL)});
  }
  // The scope ids stay empty here because the caller's ids travel to run_with_validated_scope as
  // separate arguments.
  const client::CaptureEventRequest request{.title = input.title,
                                            .content = input.content,
                                            .event_type = input.event_type,
                                            .importance = input.importance,
                                            .tags = input.tags,
                                            .session_id = input.session_id,
                                            .code_refs = input.code_refs,
                                            .provenance = input.provenance,
                                            .workspace_id = std::nullopt,
                                            .project_id = std::nullopt};
  auto written = run_with_validated_scope(
      request, services, input.workspace_id, input.project_id,
      [](const client::McpClient& client, client::CaptureEventRequest attempt) {
        return client::capture_memory_event(client, std::move(attempt));
      });
  if (!written) return qx::err(std::move(written).error());
  // Only the value is taken out; written->scope is still needed for the annotation and for the
  // note at the end.
  json reply = written->value.take();
  annotate_result_with_scope_recovery(reply, written->scope);
  const std::optional<std::string> conflict = capture_conflict_text(reply);
  // Looks at the top level alone, unlike the conflict search, which also tries "data". A numeric
  // id such as 42 is not a string and shows as "unknown".
  const json* id = types::json_member(reply, "id");
  // Copied into its own string because `id` points into the reply, which is changed just below and
  // later moved away.
  const std::string shown_id =
      id && id->is_string() ? id->get<std::string>() : std::string("unknown");
  mark_write_completed(
      reply, "session_capture",
      conflict ? "Session context saved. " + *conflict +
                     " Confirm with the user which decision stands, then supersede the other "
                     "(memory(action=\"decisions\") → decision actions)."
               : std::string("Session context saved."),
      "Capture is synchronous and complete when this response is returned.");
  std::string text = "Captured: " + input.title + " (ID: " + shown_id + ").\nProgress: completed.";
  if (conflict) {
    text += "\n[DECISION_CONFLICT] " + *conflict +
            " Confirm with the user which decision stands before relying on either; supersede "
            "the loser.";
  }
  // Put in front last, so the scope note precedes the "Captured" line and any conflict warning
  // closes the text.
  if (written->scope.note) text = *written->scope.note + "\n" + text;
  return tool_result_from_text_and_json(std::move(text), std::move(reply));
}

ToolHandle make_session_capture_tool(ScopeServices services) {
  // The handler owns the moved services, so they live as long as the returned tool; the call
  // context is not used.
  return bind_tool<SessionCaptureInput>(
      SESSION_CAPTURE_TOOL,
      [services = std::move(services)](const SessionCaptureInput& input, ToolContext&)
          -> ToolOutcome { return run_session_capture(input, services); });
}

}  // namespace qx::tools
