/*
 * Declares the tool that creates a memory node and runs it. The input record describes the
 * arguments, and bind_tool joins that record and the declaration to the handler. The handler
 * checks type and title before anything is sent, writes the node through the scope helper, then
 * builds the reply text from the node that came back and not from the input.
 */
#include "mcp-tools/domains/memory/create_node_tool.hpp"

#include <nlohmann/json.hpp>

#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/memory/nodes.hpp"
#include "mcp-tools/domains/memory/scoped_write.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace {

using nlohmann::json;

constexpr std::string_view kCreateNodeBundle[] = {"memory"};

// The first of the two members the node has (presence decides), as text;
// `fallback` when that member is no string or neither is there.
std::string cnode_member_text_or(const json& node, std::string_view first, std::string_view second,
                                 std::string_view fallback) {
  for (const auto key : {first, second}) {
    // An empty key means that there is no second member to try, as in the lookup of "id".
    if (key.empty()) continue;
    if (const json* value = types::json_member(node, key)) {
      // A first member of the wrong type ends the search: {"node_type": 5, "type": "fact"} gives
      // the fallback, not "fact".
      return value->is_string() ? value->get<std::string>() : std::string(fallback);
    }
  }
  return std::string(fallback);
}

}  // namespace

// The pointer parameter is unnamed and never read; its type alone selects this overload. The
// fields and the record are static because the function returns a reference that must stay valid
// after the call.
const types::json::Record& describe(const CreateMemoryNodeInput*) {
  namespace j = types::json;
  static constexpr j::Field fields[] = {
      j::field<&CreateMemoryNodeInput::node_type>("node_type")
          .facts({.description = "Type of node to create", .words = NODE_TYPE_WORDS}),
      j::field<&CreateMemoryNodeInput::title>("title").facts(
          {.description = "Short descriptive title"}),
      j::field<&CreateMemoryNodeInput::content>("content").facts(
          {.description = "Full content/details"}),
      j::field<&CreateMemoryNodeInput::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID", .format = "uuid"}),
      j::field<&CreateMemoryNodeInput::project_id>("project_id")
          .facts({.description = "Project ID", .format = "uuid"}),
      j::field<&CreateMemoryNodeInput::metadata>("metadata").facts({.unpublished = true}),
  };
  static constexpr j::Record record{"CreateMemoryNodeInput", fields};
  return record;
}

const ToolDeclaration MEMORY_CREATE_NODE_TOOL{
    .name = "memory_create_node",
    .title = "Create Memory Node",
    .description =
        "Create a new memory node (fact, decision, preference, constraint, habit, or lesson).",
    .category = ToolCategory::Memory,
    .annotations = WRITES,
    .facts = {.surfaces = {.toolset = types::Toolset::Full, .bundles = kCreateNodeBundle}},
    .input = &types::json::record_of<CreateMemoryNodeInput>,
    .schema_description = "Create a memory node",
};

Result<types::ToolResult, types::ClientError> run_memory_create_node(
    const CreateMemoryNodeInput& input, const CreateNodeToolHandles& handles, ToolContext&) {
  auto node_type = normalize_node_type(input.node_type);
  if (!node_type) return qx::err(std::move(node_type).error());
  // Only the test uses the trimmed title. A title of blanks is refused, while " Plan " is accepted
  // and sent with its blanks.
  if (types::trim_white_space(input.title).empty()) {
    return qx::err(types::ClientError::Validation{"title is required"});
  }
  const client::CreateNodeRequest request{.node_type = std::move(node_type).value(),
                                          .title = input.title,
                                          .content = input.content,
                                          .metadata = input.metadata};
  // The callback takes its request by value and moves from it, so each call uses up its own copy
  // and `request` stays whole. The client also comes in as a parameter, so the callback needs no
  // captures.
  auto written = run_with_validated_scope(
      request, ScopeServices{handles.client, handles.sessions}, input.workspace_id,
      input.project_id, [](const client::McpClient& client, client::CreateNodeRequest attempt) {
        return memory_create_node_action(client, std::move(attempt));
      });
  if (!written) return qx::err(std::move(written).error());
  // Takes the node out of the result; `written->scope` is still needed below for the annotation
  // and the note.
  json node = written->value.take();
  annotate_result_with_scope_recovery(node, written->scope);
  // The text must be built before the return statement moves `node` into the reply. For a fact
  // titled "Port" with id "7" it reads "Created fact node: Port" and, on the next line, "ID: 7".
  std::string text = "Created " + cnode_member_text_or(node, "node_type", "type", "unknown") +
                     " node: " + cnode_member_text_or(node, "title", "summary", "Untitled") +
                     "\nID: " + cnode_member_text_or(node, "id", {}, "unknown");
  // The scope note goes on a line of its own above the result, so the reader sees it first.
  if (written->scope.note) text = *written->scope.note + "\n" + text;
  return tool_result_from_text_and_json(std::move(text), std::move(node));
}

ToolHandle make_memory_create_node_tool(CreateNodeToolHandles handles) {
  return bind_tool<CreateMemoryNodeInput>(
      MEMORY_CREATE_NODE_TOOL,
      [handles = std::move(handles)](const CreateMemoryNodeInput& input, ToolContext& context)
          -> ToolOutcome { return run_memory_create_node(input, handles, context); });
}

}  // namespace qx::tools
