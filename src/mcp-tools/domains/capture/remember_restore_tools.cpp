/*
 * Stores one note and reads back saved session state, each as a client request whose reply is
 * turned into text plus JSON. Remembering goes through run_with_validated_scope, which yields both
 * the reply and the scope that was used, and the reply is then annotated before it is returned.
 * Restoring calls the client directly with the ids it was given. In both, an error from the call
 * is returned as it came, and the text is built before the reply is moved into the result.
 */
#include "mcp-tools/domains/capture/remember_restore_tools.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/calls/remember.hpp"
#include "mcp-client/calls/restore.hpp"
#include "mcp-tools/domains/capture/capture_tool.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/init/restore_render.hpp"
#include "mcp-tools/domains/memory/scoped_write.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace {

using nlohmann::json;

constexpr DisplayTitles kRememberTitles{"Saving memory to Quorvelantrix",
                                        "Memory saved to Quorvelantrix"};
constexpr std::string_view kRememberAliases[] = {"remember", "save memory", "save preference",
                                                 "remember preference"};
constexpr std::string_view kRememberTags[] = {"session",  "memory", "preferences",
                                              "remember", "write",  "save"};
constexpr std::string_view kRememberExamples[] = {"remember this preference",
                                                  "save this note for next time",
                                                  "remember that the user prefers concise output"};
// The declaration below holds this card and the titles by address, so they need static storage,
// and the alias, tag and example arrays have to be defined before it.
constexpr SearchCard kRememberCard{
    "fast",
    false,
    false,
    "Quick-save important context, user preferences, or durable memory for future sessions.",
    "Do not use for structured lessons; use session_capture_lesson when prevention/impact "
    "matters.",
    kRememberAliases,
    kRememberTags,
    kRememberExamples};

}  // namespace

const ToolDeclaration SESSION_REMEMBER_TOOL{
    .name = "session_remember",
    .title = "Remember",
    .description = "Quick save a note, preference, or important context.",
    .category = ToolCategory::Session,
    .annotations = WRITES,
    .facts = {.surfaces = {.toolset = types::Toolset::Standard, .consolidated = true},
              .titles = &kRememberTitles,
              .card = &kRememberCard},
    .input = &types::json::record_of<SessionRememberInput>,
    .schema_description = "Quick save a note",
};

const ToolDeclaration SESSION_RESTORE_CONTEXT_TOOL{
    .name = "session_restore_context",
    .title = "Restore Context",
    .description = "Restore session context from a snapshot.",
    .category = ToolCategory::Session,
    .annotations = READ_ONLY,
    .facts = {.surfaces = {.toolset = types::Toolset::Full}},
    .input = &types::json::record_of<SessionRestoreContextInput>,
    .schema_description = "Restore session context",
};

// "CRITICAL" gives "high", while "Low" stays "Low": the lowercased copy serves the comparison
// alone. The absent case is tested first because the comparison dereferences the value.
std::string remember_importance(const OptionalText& importance) {
  if (!importance || types::ascii_lowercase(*importance) == "critical") return "high";
  return *importance;
}

// Validates, writes within a resolved scope, then adds scope and progress details to the reply.
// What is added after the call describes the result to the caller and is not sent to the endpoint.
ToolOutcome run_session_remember(const SessionRememberInput& input, const ScopeServices& services) {
  // Trimming serves this check alone; the content is sent with its outer white space.
  if (types::trim_white_space(input.content).empty()) {
    return qx::err(types::ClientError::Validation{"content is required"});
  }
  // Holds no workspace or project: those go to run_with_validated_scope separately, which passes
  // the lambda a request for each attempt. The lambda takes it by value, so one attempt cannot
  // alter another's.
  const client::RememberRequest request{.content = input.content,
                                        .importance = remember_importance(input.importance),
                                        .await_indexing = input.await_indexing};
  auto written = run_with_validated_scope(
      request, services, input.workspace_id, input.project_id,
      [](const client::McpClient& client, client::RememberRequest attempt) {
        return client::post_session_remember(client, attempt);
      });
  if (!written) return qx::err(std::move(written).error());
  json reply = written->value.take();
  annotate_result_with_scope_recovery(reply, written->scope);
  const json* id = types::json_member(reply, "id");
  // Copied out before the reply is changed further down. An id that is missing or not a string is
  // shown as "unknown", and the write still counts as done.
  const std::string shown_id =
      id && id->is_string() ? id->get<std::string>() : std::string("unknown");
  mark_write_completed(reply, "session_remember", "Memory saved.",
                       "Remember is synchronous and complete when this response is returned.");
  // Replaces any tags the endpoint returned. The check is needed because assigning by key throws
  // when the reply is an array or a scalar.
  if (reply.is_object()) reply["tags"] = json::array({"user_remember", "always_surface"});
  // Shows at most 50 characters, with the dots added whatever the length: "buy milk" gives
  // "Remembered: buy milk... (ID: ...)".
  std::string text = "Remembered: " + types::take_first_chars(input.content, 50) +
                     "... (ID: " + shown_id + ").\nProgress: completed.";
  // Put on a line of its own ahead of the confirmation, so a remark about the scope is read first.
  if (written->scope.note) text = *written->scope.note + "\n" + text;
  return tool_result_from_text_and_json(std::move(text), std::move(reply));
}

// The services move into the closure and live as long as it does; each call gets them as const.
ToolHandle make_session_remember_tool(ScopeServices services) {
  return bind_tool<SessionRememberInput>(
      SESSION_REMEMBER_TOOL,
      [services = std::move(services)](const SessionRememberInput& input, ToolContext&)
          -> ToolOutcome { return run_session_remember(input, services); });
}

ToolOutcome run_session_restore_context(const SessionRestoreContextInput& input,
                                        const client::McpClient& client) {
  // No input is mandatory here. Ids that do not parse are left out of the request, and an absent
  // include_durable_context is sent as true, which is the default its field description promises.
  const client::SessionRestoreRequest request{
      .snapshot_id = types::Uuid::parse_optional(input.snapshot_id),
      .max_snapshots = input.max_snapshots,
      .session_id = input.session_id,
      .trigger = input.trigger,
      .include_durable_context = input.include_durable_context.value_or(true),
      .workspace_id = types::Uuid::parse_optional(input.workspace_id),
      .project_id = types::Uuid::parse_optional(input.project_id)};
  auto restored = client::restore_session(client, request);
  if (!restored) return qx::err(std::move(restored).error());
  json reply = restored->take();
  // When nothing can be rendered the text is empty, but the call still succeeds and carries the
  // JSON.
  std::string text = render_post_compaction_restore(reply, true).value_or(std::string());
  return tool_result_from_text_and_json(std::move(text), std::move(reply));
}

ToolHandle make_session_restore_context_tool(client::McpClient client) {
  return bind_tool<SessionRestoreContextInput>(
      SESSION_RESTORE_CONTEXT_TOOL,
      [client = std::move(client)](const SessionRestoreContextInput& input, ToolContext&)
          -> ToolOutcome { return run_session_restore_context(input, client); });
}

}  // namespace qx::tools
