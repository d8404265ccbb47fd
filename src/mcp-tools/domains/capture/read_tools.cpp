/*
 * Answers three read-only questions through the client and returns each reply twice: as a short
 * text to read and as the JSON itself. Each tool is a declaration, a run function that does the
 * work and a factory that binds the two around a client it owns. The run functions check what they
 * need before the first call, so a blank query or a missing workspace costs no request. The
 * decision trace takes the longest path: a lookup by id, a search by query, then possibly a second
 * lookup whose answer is written into the reply before the text is rendered from it.
 */
#include "mcp-tools/domains/capture/read_tools.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "mcp-client/calls/memory_decisions.hpp"
#include "mcp-client/calls/memory_summary.hpp"
#include "mcp-client/calls/smart_search.hpp"
#include "mcp-client/parity.hpp"
#include "mcp-tools/degraded_notes.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace {

using nlohmann::json;
using types::ClientError;

// Appended by trace_text whatever was found, so a trace with no matching decisions still ends with
// the next steps.
constexpr std::string_view kTraceClosing =
    "Refresh a specific decision with memory(action=\"decisions\", query=\"...\") or act on it "
    "with memory(action=\"decision_action\", decision_id=\"...\", "
    "decision_action=\"verify|dispute|supersede|invalidate|choose_successor\").";

// The fallback stands in for a member that json_string_member does not find as a string. A string
// that is present but empty is kept, so a title of "" prints as nothing rather than "Untitled".
std::string read_string_or(const json& item, std::string_view key, std::string_view fallback) {
  const std::string* value = types::json_string_member(item, key);
  return value ? *value : std::string(fallback);
}

// Takes a pointer so that a failed member lookup can be passed straight in. "  yes\n" gives "yes"
// and "   " gives none. The trimmed view points into the JSON's own string, hence the copy on
// return.
std::optional<std::string> trace_answer_of(const json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string_view trimmed = types::trim_white_space(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Decides whether a failed lookup by id may go on to the search. An error that is not an HTTP one
// has no Http part and gives false, so it ends the run.
bool trace_not_found(const ClientError& error) {
  const auto* http = error.get<ClientError::Http>();
  return http != nullptr && http->code == types::ApiErrorCode::NotFound;
}

// Reads the reply without changing it. An answer fetched by the second lookup shows up here
// because the run function has already stored it under "answer".
std::string trace_text(const json& reply, const std::string& query) {
  std::string text;
  if (auto answer = extract_trace_answer(reply)) {
    text = "[DECISION_TRACE] " + *answer + "\n";
  } else {
    text =
        "[DECISION_TRACE] No synthesized answer from the server; matched decisions are listed "
        "below.\n";
  }
  text += "Decision trace for \"" + query + "\"\n\n";
  const std::vector<json> decisions = extract_trace_decisions(reply);
  if (decisions.empty()) text += "No matching decisions.\n";
  // The text stops at five decisions while the JSON keeps them all: with eight matches, 1 to 5 are
  // printed.
  for (std::size_t i = 0; i < std::min<std::size_t>(decisions.size(), 5); ++i) {
    const json& item = decisions[i];
    std::string title = "Untitled";
    if (item.is_object()) {
      // "summary" is tried when no "title" is found, not when the title has the wrong type: a
      // numeric title leaves "Untitled" even if a summary is there.
      const json* named = types::json_member(item, "title");
      if (!named) named = types::json_member(item, "summary");
      if (named && named->is_string()) title = named->get<std::string>();
    }
    // A missing date leaves empty parentheses, while a missing status or id reads "unknown".
    text += std::to_string(i + 1) + ". " + title + " — status=" +
            read_string_or(item, "status", "unknown") + " (" +
            read_string_or(item, "created_at", "") + ") id=" +
            read_string_or(item, "id", "unknown") + "\n";
    const json* structured = types::json_member(item, "structured");
    const std::string* rationale =
        structured ? types::json_string_member(*structured, "rationale") : nullptr;
    if (rationale && !types::trim_white_space(*rationale).empty()) {
      // Cut first, then flattened: each newline becomes one space, so the length stays within 160
      // characters and the rationale keeps to its own line of the list.
      std::string shown = types::take_first_chars(*rationale, 160);
      std::replace(shown.begin(), shown.end(), '\n', ' ');
      text += "   rationale: " + shown + "\n";
    }
  }
  // The hint is printed as part of the fallback line, so a hint without a fallback_reason stays in
  // the JSON alone.
  if (const std::string* reason = types::json_string_member(reply, "fallback_reason")) {
    text += "[PARTIAL] decision trace fallback: " + *reason;
    if (const std::string* hint = types::json_string_member(reply, "hint")) text += " — " + *hint;
    text += "\n";
  }
  text += render_degraded_notes(reply);
  text += kTraceClosing;
  return text;
}

}  // namespace

// Has external linkage because the header's extern declaration comes first; a const at namespace
// scope would otherwise be private to this source. The input type named here must stay the one
// that the factory passes to bind_tool. Both points hold for the other two declarations as well.
const ToolDeclaration SESSION_DECISION_TRACE_TOOL{
    .name = "session_decision_trace",
    .title = "Decision Trace",
    .description = "Trace the provenance of a decision.",
    .category = ToolCategory::Session,
    .annotations = READ_ONLY,
    .facts = {.surfaces = {.toolset = types::Toolset::Full}},
    .input = &types::json::record_of<SessionDecisionTraceInput>,
    .schema_description = "Trace decision provenance",
};

const ToolDeclaration SESSION_SMART_SEARCH_TOOL{
    .name = "session_smart_search",
    .title = "Smart Search",
    .description = "Context-enriched search across workspace.",
    .category = ToolCategory::Session,
    .annotations = READ_ONLY,
    .facts = {.surfaces = {.toolset = types::Toolset::Full}},
    .input = &types::json::record_of<SessionSmartSearchInput>,
    .schema_description = "Smart search",
};

const ToolDeclaration SESSION_SUMMARY_TOOL{
    .name = "session_summary",
    .title = "Workspace Summary",
    .description = "Get a summary of the workspace/project.",
    .category = ToolCategory::Session,
    .annotations = READ_ONLY,
    .facts = {.surfaces = {.toolset = types::Toolset::Full}},
    .input = &types::json::record_of<SessionSummaryInput>,
    .schema_description = "Get workspace summary",
};

// The first "answer" found settles the matter, usable or not: {"answer":" ","data":{"answer":"x"}}
// gives none, not "x". The trace run uses that result to decide whether a second lookup is worth
// making.
std::optional<std::string> extract_trace_answer(const json& reply) {
  if (!reply.is_object()) return std::nullopt;
  if (const json* answer = types::json_member(reply, "answer")) return trace_answer_of(answer);
  const json* data = types::json_member(reply, "data");
  if (data && data->is_object()) return trace_answer_of(types::json_member(*data, "answer"));
  return std::nullopt;
}

// Returns copies, so the list stays valid when the caller later changes or moves the reply.
std::vector<json> extract_trace_decisions(const json& reply) {
  if (!reply.is_object()) return {};
  const json* data = types::json_member(reply, "data");
  // Falls back to the reply itself, so a single "decision" is found at either level. Once "data"
  // is an object, a top-level "decision" is no longer looked at.
  const json& inner = data && data->is_object() ? *data : reply;
  // A top-level "decisions" of another type still hides the nested list; the search then moves on
  // to the single "decision".
  const json* list = types::json_member(reply, "decisions");
  if (!list) list = types::json_member(inner, "decisions");
  if (list && list->is_array()) return std::vector<json>(list->begin(), list->end());
  const json* one = types::json_member(inner, "decision");
  if (one && one->is_object()) return {*one};
  return {};
}

// A query that reads as a UUID is looked up directly, and other text goes to the search. Limit,
// impact flag and scope ids apply to the search alone, as the lookup takes nothing but the id.
ToolOutcome run_session_decision_trace(const SessionDecisionTraceInput& input,
                                       const client::McpClient& client) {
  // A view into input.query, used for the blank check and the UUID parse; the search and the text
  // get the query as it was typed.
  const std::string_view trimmed = types::trim_white_space(input.query);
  if (trimmed.empty()) return qx::err(ClientError::Validation{"query is required"});
  json reply;
  bool traced = false;
  if (auto named = types::Uuid::parse(trimmed)) {
    auto by_id = client::get_decision_trace(client, named.value());
    if (by_id) {
      reply = by_id->take();
      traced = true;
    } else if (!trace_not_found(by_id.error())) {
      return qx::err(std::move(by_id).error());
    }
  }
  if (!traced) {
    reply = client::trace_decisions(
                client, {.query = input.query,
                         .limit = input.limit,
                         .include_impact = input.include_impact,
                         .workspace_id = types::Uuid::parse_optional(input.workspace_id),
                         .project_id = types::Uuid::parse_optional(input.project_id)})
                .take();
  }
  // With no answer yet, the first listed decision is traced by its id. This is an extra: without
  // decisions or a UUID as id, the reply is rendered as it stands.
  if (!extract_trace_answer(reply)) {
    const std::vector<json> decisions = extract_trace_decisions(reply);
    // Points into the decisions vector, which must therefore outlive the parse below.
    const std::string* id =
        decisions.empty() ? nullptr : types::json_string_member(decisions.front(), "id");
    const std::optional<types::Uuid> first = types::Uuid::parse_optional(
        id ? std::optional<std::string>(*id) : std::nullopt);
    if (first) {
      auto second = client::get_decision_trace(client, *first);
      // A failed second lookup is dropped and the first reply kept. The object check guards the
      // writes below, because operator[] with a key throws on an array or a scalar.
      if (second && reply.is_object()) {
        const json& enriched = second->get();
        if (auto answer = extract_trace_answer(enriched)) {
          // Stored at the top level, where extract_trace_answer looks first, so trace_text prints
          // it even when a blank "answer" stood there before.
          reply["answer"] = *answer;
          const json* markers = types::json_member(enriched, "markers");
          reply["markers"] = markers ? *markers : json::array({"[DECISION_TRACE]"});
          reply["trace_decision_id"] = first->to_string();
        }
      }
    }
  }
  // Must be rendered before the next statement moves the reply away.
  std::string text = trace_text(reply, input.query);
  return tool_result_from_text_and_json(std::move(text), std::move(reply));
}

// Lists every hit, unlike the trace text with its limit of five; the number of lines depends on
// what the client call returns.
ToolOutcome run_session_smart_search(const SessionSmartSearchInput& input,
                                     const client::McpClient& client) {
  if (types::trim_white_space(input.query).empty()) {
    return qx::err(ClientError::Validation{"query is required"});
  }
  auto found = client::smart_search(
      client, {.query = input.query,
               .include_related = input.include_related,
               .include_decisions = input.include_decisions,
               .limit = input.limit,
               .workspace_id = types::Uuid::parse_optional(input.workspace_id),
               .project_id = types::Uuid::parse_optional(input.project_id)});
  if (!found) return qx::err(std::move(found).error());
  json reply = std::move(found).value();
  // Points into reply, so the count and the list have to be finished before reply is moved into
  // the result.
  const json* results = types::json_member(reply, "results");
  const bool listed = results != nullptr && results->is_array();
  // A missing "results", or one that is no array, reads as "Found 0 results" and not as an error.
  std::string text = "Found " + std::to_string(listed ? results->size() : 0) + " results for \"" +
                     input.query + "\"\n\n";
  if (listed) {
    std::size_t n = 0;
    for (const json& hit : *results) {
      text += std::to_string(++n) + ". [" + read_string_or(hit, "type", "item") + "] " +
              read_string_or(hit, "title", "Untitled") + "\n";
    }
  }
  return tool_result_from_text_and_json(std::move(text), std::move(reply));
}

// A workspace_id that does not parse is treated like an absent one, so the configured default
// takes its place; the run fails when neither yields a UUID.
ToolOutcome run_session_summary(const SessionSummaryInput& input, const client::McpClient& client) {
  std::optional<types::Uuid> workspace = types::Uuid::parse_optional(input.workspace_id);
  if (!workspace) workspace = types::Uuid::parse_optional(client.config().default_workspace_id);
  if (!workspace) {
    return qx::err(ClientError::Validation{"workspace_id is required for session summary"});
  }
  auto summary = client::client_memory_summary(client, workspace);
  if (!summary) return qx::err(std::move(summary).error());
  json reply = summary->take();
  std::string text = read_string_or(reply, "summary", "No summary available.");
  return tool_result_from_text_and_json(std::move(text), std::move(reply));
}

// The closure owns the client, so the handle does not depend on the caller's copy. The lambda is
// not mutable, which makes the captured client const, as the run function expects.
ToolHandle make_session_decision_trace_tool(client::McpClient client) {
  return bind_tool<SessionDecisionTraceInput>(
      SESSION_DECISION_TRACE_TOOL,
      [client = std::move(client)](const SessionDecisionTraceInput& input, ToolContext&)
          -> ToolOutcome { return run_session_decision_trace(input, client); });
}

ToolHandle make_session_smart_search_tool(client::McpClient client) {
  return bind_tool<SessionSmartSearchInput>(
      SESSION_SMART_SEARCH_TOOL,
      [client = std::move(client)](const SessionSmartSearchInput& input, ToolContext&)
          -> ToolOutcome { return run_session_smart_search(input, client); });
}

ToolHandle make_session_summary_tool(client::McpClient client) {
  return bind_tool<SessionSummaryInput>(
      SESSION_SUMMARY_TOOL,
      [client = std::move(client)](const SessionSummaryInput& input, ToolContext&)
          -> ToolOutcome { return run_session_summary(input, client); });
}

}  // namespace qx::tools
