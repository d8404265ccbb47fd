/*
 * Answers the graph actions that follow paths, decisions, contradictions, drift and usages. Each
 * handler builds a request from the call's scope and input, returns a client failure as the error,
 * counts what came back and pairs a short text with the full JSON. Only the call path goes through
 * the warm cache; the others ask the service directly. The text is composed before the JSON is
 * moved into the result, an order the handlers depend on.
 */
#include "mcp-tools/domains/graph/structural.hpp"

#include <nlohmann/json.hpp>
#include <utility>

#include "mcp-client/calls/graph.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/graph/call.hpp"
#include "mcp-tools/domains/graph/checks.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// Limits the lines in the text only; the JSON beside it keeps the full list.
constexpr std::size_t kStructuralUsagesShown = 20;

types::ClientError structural_refusal(std::string message) {
  return types::ClientError(types::ClientError::Validation{std::move(message)});
}

ToolOutcome structural_reply(std::string text, json reply) {
  return tool_result_from_text_and_json(std::move(text), std::move(reply));
}

}  // namespace

// Joins both ends into one cache key part. A path without a target ends in "->_any", which keeps
// the open search apart from searches for a given target.
std::string call_path_cache_key_part(std::string_view source_id,
                                     const std::optional<std::string>& target_id) {
  return graph_key_part(source_id) + "->" +
         (target_id ? graph_key_part(*target_id) : std::string("_any"));
}

std::string render_usages_text(const json& reply, std::string_view target_type,
                               std::string_view target_id) {
  const json* usages = graph_member(reply, "usages");
  // A missing or mistyped list counts as 0, which also keeps the loop below from dereferencing a
  // null pointer.
  const std::size_t count = usages != nullptr && usages->is_array() ? usages->size() : 0;
  std::string text = "Found " + std::to_string(count) + " usages of " + std::string(target_type) +
                     " \"" + std::string(target_id) + "\".\n\n";
  for (std::size_t i = 0; i < count && i < kStructuralUsagesShown; ++i) {
    const json& entry = (*usages)[i];
    // These defaults stand for an entry that is not an object or lacks a member. A full entry
    // reads like "1. src/a.cpp [call]:12"; one with nothing usable reads "1. unknown [import]".
    std::string file = "unknown";
    std::string kind = "import";
    std::string line;
    if (entry.is_object()) {
      if (auto found = graph_text_member(entry, "file_path")) file = *found;
      if (auto found = graph_text_member(entry, "usage_type")) kind = *found;
      if (auto number = graph_i64_member(entry, "line_number"))
        line = ":" + std::to_string(*number);
    }
    text += std::to_string(i + 1) + ". " + file + " [" + kind + "]" + line + "\n";
  }
  // With 23 usages, 20 lines are written and this adds "... and 3 more usages"; with exactly 20 it
  // adds nothing.
  if (count > kStructuralUsagesShown) {
    text += "\n... and " + std::to_string(count - kStructuralUsagesShown) + " more usages\n";
  }
  return text;
}

ToolOutcome run_graph_call_path(const GraphCall& call) {
  const GraphInput& in = call.input;
  // Expects source_type and source_id to be set by the time it runs, since both are dereferenced
  // here. The target members are passed on as optionals and may be empty.
  const client::CallPathRequestBody body{.source_type = *in.source_type,
                                         .source_id = *in.source_id,
                                         .target_type = in.target_type,
                                         .target_id = in.target_id,
                                         .workspace_id = call.scope.workspace_id,
                                         .project_id = call.scope.project_id,
                                         .max_depth = in.max_depth};
  // The request and the reshaping of its reply are handed over as callables. They capture by
  // reference, so body and call have to stay alive until this returns.
  auto warm = graph_warm_read_through(
      call, "call_path", call_path_cache_key_part(*in.source_id, in.target_id),
      [&] { return graph_reply_value(client::graph_call_path(call.handles.client, body)); },
      [](json& reply) { promote_first_path_functions(reply); });
  if (!warm) return qx::err(std::move(warm).error());
  // Counted before the cache members are added, so the count comes from the path reply alone.
  const std::uint64_t nodes = path_node_count(warm->reply);
  add_graph_cache_members(*warm);
  std::string text = graph_warm_cache_line(*warm, "call_path") + "Found call path with " +
                     std::to_string(nodes) + " nodes.";
  // The reply is moved last: the count, the cache members and the cache line all need the warm
  // result intact.
  return structural_reply(std::move(text), std::move(warm->reply));
}

ToolOutcome run_graph_path(const GraphCall& call) {
  // Both node ids must already be present in the call, as they are dereferenced without a
  // fallback.
  auto reply = graph_reply_value(
      client::graph_knowledge_path(call.handles.client, {.from = *call.source_node_id,
                                                         .to = *call.target_node_id,
                                                         .workspace_id = call.scope.workspace_id,
                                                         .project_id = call.scope.project_id,
                                                         .max_depth = call.input.max_depth}));
  if (!reply) return qx::err(std::move(reply).error());
  const std::size_t nodes = graph_array_len(*reply, "path");
  // An empty path is a successful answer with its own sentence, not an error.
  std::string text = nodes > 0 ? "Found path with " + std::to_string(nodes) + " nodes."
                               : std::string("No path found between the nodes.");
  return structural_reply(std::move(text), std::move(*reply));
}

ToolOutcome run_graph_decisions(const GraphCall& call) {
  // The relation filter is fixed to "decision"; the input's own relation_types are not consulted.
  // The call must carry a node id.
  auto reply = graph_reply_value(client::graph_knowledge_related(
      call.handles.client, {.node_id = *call.node_id,
                            .workspace_id = call.scope.workspace_id,
                            .project_id = call.scope.project_id,
                            .relation_types = std::vector<std::string>{"decision"},
                            .max_depth = call.input.max_depth}));
  if (!reply) return qx::err(std::move(reply).error());
  return structural_reply("Decisions retrieved.", std::move(*reply));
}

ToolOutcome run_graph_contradictions(const GraphCall& call) {
  // The node id is checked here, before any request is made, so a call without one ends as a
  // validation error.
  if (!call.node_id) return qx::err(structural_refusal("node_id is required for contradictions"));
  auto reply = graph_reply_value(client::graph_contradictions(call.handles.client, *call.node_id));
  if (!reply) return qx::err(std::move(reply).error());
  const std::size_t found = graph_array_len(*reply, "contradictions");
  std::string text = found > 0 ? "Found " + std::to_string(found) + " potential contradictions."
                               : std::string("No contradictions found.");
  return structural_reply(std::move(text), std::move(*reply));
}

ToolOutcome run_graph_code_drift(const GraphCall& call) {
  // Here the node id is optional and is forwarded as it is. Refresh has to be asked for, and an
  // absent limit stays absent.
  auto reply = graph_reply_value(
      client::graph_code_drift(call.handles.client, {.node_id = call.node_id,
                                                     .workspace_id = call.scope.workspace_id,
                                                     .project_id = call.scope.project_id,
                                                     .refresh = call.input.refresh.value_or(false),
                                                     .limit = call.input.limit}));
  if (!reply) return qx::err(std::move(reply).error());
  // The number comes from the reply's "count" member, not from the length of a list; without a
  // usable count the text reports no drift.
  const std::uint64_t found = first_unsigned_or(*reply, {"count"}, 0);
  std::string text = found > 0 ? "Found " + std::to_string(found) +
                                     " stale code reference(s) to retired knowledge."
                               : std::string("No knowledge-code drift found.");
  return structural_reply(std::move(text), std::move(*reply));
}

ToolOutcome run_graph_usages(const GraphCall& call) {
  const GraphInput& in = call.input;
  // The type is settled once from the optional input and the target id, then used for both the
  // request and the text, so the two agree. target_id has to be set.
  const std::string target_type = usages_target_type(in.target_type, *in.target_id);
  auto reply = graph_reply_value(
      client::graph_usages(call.handles.client, *in.target_id, target_type, call.scope.project_id));
  if (!reply) return qx::err(std::move(reply).error());
  std::string text = render_usages_text(*reply, target_type, *in.target_id);
  return structural_reply(std::move(text), std::move(*reply));
}

}  // namespace qx::tools
