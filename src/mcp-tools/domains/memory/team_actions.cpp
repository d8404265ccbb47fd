/*
 * Turns the memory tool's summary, timeline and team actions into tool replies that pair a
 * readable text with a JSON value. run_memory_team_action picks the handler by action key, builds
 * the team context once a session manager is known to exist, and passes the call's input on.
 * Listings go through team_listing_reply, while discussions and topic signals check team scope
 * themselves and answer with an empty item list outside it. Client errors are returned to the
 * caller rather than put into a reply text.
 */
#include "mcp-tools/domains/memory/team_actions.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "mcp-client/calls/memory_summary.hpp"
#include "mcp-client/calls/memory_transcripts.hpp"
#include "mcp-client/calls/team.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/degraded_notes.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/memory/dispatch.hpp"
#include "mcp-tools/domains/memory/listing.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

// Used only when the caller gives no limit; an explicit value, even 0, is passed on as given.
constexpr std::int64_t kTeamTopicSignalsAsked = 10;

// The fixed text appears only on success; an error is passed through and the text dropped.
Result<types::ToolResult, types::ClientError> team_fixed_text_reply(
    Result<types::JsonValue, types::ClientError> reply, std::string text) {
  if (!reply) return qx::err(std::move(reply).error());
  return tool_result_from_text_and_json(std::move(text), reply->take());
}

}  // namespace

Result<types::ToolResult, types::ClientError> memory_summary_action(
    const client::McpClient& client, const std::optional<types::Uuid>& workspace_id) {
  return team_fixed_text_reply(client::client_memory_summary(client, workspace_id),
                          "Summary retrieved.");
}

Result<types::ToolResult, types::ClientError> memory_timeline_action(
    const client::McpClient& client, const std::optional<types::Uuid>& workspace_id) {
  return team_fixed_text_reply(client::client_memory_timeline(client, workspace_id),
                          "Timeline retrieved.");
}

types::ToolResult team_listing_reply(std::string_view label, const TeamListing& listing) {
  // Both the listing text and the notes are rendered from this value, so it may be moved into the
  // reply only after them.
  nlohmann::json value = team_listing_to_value(listing);
  std::string text = render_item_listing(label, value);
  // What could not be read follows the listing, so that a failure does not
  // pass for an empty team.
  const std::string notes = render_degraded_notes(value);
  if (!notes.empty()) {
    text += "\n\n";
    text += notes;
  }
  return tool_result_from_text_and_json(std::move(text), std::move(value));
}

Result<types::ToolResult, types::ClientError> memory_team_discussions_action(
    const TeamViewContext& context, const std::optional<std::string>& query,
    std::optional<std::int64_t> limit, const std::optional<types::Uuid>& workspace_id,
    const std::optional<types::Uuid>& project_id) {
  // Lacking team scope is answered as a successful reply with no items, before any request goes
  // out.
  if (!context.sessions.team_scope_active()) {
    return tool_result_from_text_and_json(std::string(TEAM_DISCUSSIONS_INACTIVE_TEXT),
                                          nlohmann::json{{"items", nlohmann::json::array()}});
  }
  // A query of only white space counts as none and lists instead of searching. Trimming serves
  // this test alone: " api " is searched with its spaces. The search takes neither workspace nor
  // project; only the plain listing is narrowed by them.
  auto discussions = query && !types::trim_white_space(*query).empty()
                         ? client::client_search_discussions(context.client, *query, limit)
                         : client::client_list_discussions(context.client, workspace_id,
                                                           project_id, limit);
  if (!discussions) return qx::err(std::move(discussions).error());
  nlohmann::json value{{"items", team_discussions_to_json(*discussions)}};
  std::string text = render_item_listing("team discussions", value);
  return tool_result_from_text_and_json(std::move(text), std::move(value));
}

Result<types::ToolResult, types::ClientError> memory_team_transcript_topics_action(
    const TeamViewContext& context, const std::optional<std::string>& query,
    std::optional<std::int64_t> limit) {
  // Only an absent query is refused; an empty one goes on to the search. run_memory_team_action
  // makes the same check earlier, and this one covers direct callers.
  if (!query) {
    return qx::err(
        types::ClientError(types::ClientError::Validation{std::string(TEAM_TOPICS_QUERY_REQUIRED)}));
  }
  // Even the inactive reply carries content_shared as false, so a reader of the JSON finds that
  // key with or without team scope.
  if (!context.sessions.team_scope_active()) {
    return tool_result_from_text_and_json(
        std::string(TEAM_TOPICS_INACTIVE_TEXT),
        nlohmann::json{{"items", nlohmann::json::array()}, {"content_shared", false}});
  }
  auto topics = client::search_team_transcript_topics(context.client, *query,
                                                      limit.value_or(kTeamTopicSignalsAsked));
  if (!topics) return qx::err(std::move(topics).error());
  // No match is a success with its own wording, not an error. The count is the number of signals
  // returned by this search, which the limit may have cut short.
  std::string text =
      topics->empty()
          ? fmt::format(
                "No team-visible topic signals found for '{}'. Transcript bodies remain private.",
                *query)
          : fmt::format("Found {} metadata-only transcript topic signal(s) for '{}'. Transcript "
                        "content is never shared.",
                        topics->size(), *query);
  nlohmann::json value{{"items", team_topics_to_json(*topics)},
                       {"content_shared", false},
                       {"privacy", "metadata_only"}};
  return tool_result_from_text_and_json(std::move(text), std::move(value));
}

// The order of the checks decides which error a call gets. Summary and timeline need no session
// manager and are answered first. A topic search without a query gets the validation error even
// when there is no session manager, and an unknown action without one gets the tool error instead
// of the unknown-action message.
Result<types::ToolResult, types::ClientError> run_memory_team_action(const MemoryCall& call) {
  const MemoryInput& input = call.input;
  const std::string& action = call.action_key;
  if (action == "summary") return memory_summary_action(call.client, call.effective_workspace);
  if (action == "timeline") return memory_timeline_action(call.client, call.effective_workspace);
  // The topic search refuses a missing query before anything else.
  if (action == "team_transcript_topics" && !input.query) {
    return qx::err(
        types::ClientError(types::ClientError::Validation{std::string(TEAM_TOPICS_QUERY_REQUIRED)}));
  }
  // Has to precede the context below, which holds a reference made by dereferencing this pointer.
  if (!call.sessions) {
    return qx::err(types::ClientError(types::ClientError::Tool{"session manager unavailable"}));
  }
  const TeamViewContext context{call.client, *call.sessions};
  if (action == "team_tasks") {
    return team_listing_reply("team tasks", list_team_tasks(context, input.limit, input.task_status));
  }
  if (action == "team_todos") {
    // Filled by position, so the order must follow the members of TeamTodoFilter. The eight date
    // bounds share one type, and swapping an after with a before would compile and filter wrongly.
    const TeamTodoFilter filter{input.query,          input.limit,          input.todo_priority,
                                input.todo_status,    input.created_after,  input.created_before,
                                input.updated_after,  input.updated_before, input.due_after,
                                input.due_before,     input.completed_after, input.completed_before};
    return team_listing_reply("team todos", list_team_todos(context, filter));
  }
  if (action == "team_diagrams") {
    return team_listing_reply("team diagrams", list_team_diagrams(context, input.limit));
  }
  if (action == "team_docs") {
    return team_listing_reply("team docs", list_team_docs(context, input.limit, input.doc_type));
  }
  if (action == "team_discussions") {
    return memory_team_discussions_action(context, input.query, input.limit,
                                          call.effective_workspace, call.effective_project);
  }
  if (action == "team_transcript_topics") {
    return memory_team_transcript_topics_action(context, input.query, input.limit);
  }
  // Reached when no branch matched. The message is built from the action as the input gave it, not
  // from the key used for matching.
  return qx::err(types::ClientError(
      types::ClientError::Validation{unknown_memory_action_message(input.action)}));
}

}  // namespace qx::tools
