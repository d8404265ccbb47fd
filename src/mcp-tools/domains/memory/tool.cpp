/*
 * Declares the memory tool as constant data and binds it to its handler. The tables feed the
 * display titles and the search card, and MEMORY_TOOL points at both, so the whole declaration is
 * a compile-time constant. The definition and the input schema are derived from that declaration
 * on request. At run time a MemoryTool holds the shared handles and passes each parsed MemoryInput
 * on to run_memory_call. MemoryInput is named separately in the declaration, the schema function
 * and the binding, and the three must stay the same type.
 */
#include "mcp-tools/domains/memory/tool.hpp"

#include <nlohmann/json.hpp>

#include "mcp-tools/domains/memory/description.hpp"
#include "mcp-tools/schema.hpp"

namespace qx::tools {
namespace {

constexpr std::string_view kMemoryToolBundles[] = {"memory"};

// Pairs of action key and title. The transcript and archive keys are spelled exactly as
// run_memory_transcript_action compares them, so renaming an action means changing both places.
// Two actions may share a title, as update_node and supersede_node do.
constexpr ActionTitle kMemoryToolActions[] = {
    {"create_node", "Saving memory node to Quorvelantrix"},
    {"update_node", "Updating memory node in Quorvelantrix"},
    {"delete_node", "Deleting memory node in Quorvelantrix"},
    {"supersede_node", "Updating memory node in Quorvelantrix"},
    {"create_event", "Saving event to Quorvelantrix"},
    {"update_event", "Updating event in Quorvelantrix"},
    {"delete_event", "Deleting event in Quorvelantrix"},
    {"distill_event", "Distilling event in Quorvelantrix"},
    {"import_batch", "Importing batch to Quorvelantrix"},
    {"create_task", "Saving task to Quorvelantrix"},
    {"update_task", "Updating task in Quorvelantrix"},
    {"delete_task", "Deleting task in Quorvelantrix"},
    {"reorder_tasks", "Updating task order in Quorvelantrix"},
    {"create_todo", "Saving todo to Quorvelantrix"},
    {"update_todo", "Updating todo in Quorvelantrix"},
    {"delete_todo", "Deleting todo in Quorvelantrix"},
    {"complete_todo", "Completing todo in Quorvelantrix"},
    {"create_diagram", "Saving diagram to Quorvelantrix"},
    {"update_diagram", "Updating diagram in Quorvelantrix"},
    {"delete_diagram", "Deleting diagram in Quorvelantrix"},
    {"create_doc", "Saving doc to Quorvelantrix"},
    {"update_doc", "Updating doc in Quorvelantrix"},
    {"delete_doc", "Deleting doc in Quorvelantrix"},
    {"create_roadmap", "Saving roadmap to Quorvelantrix"},
    {"delete_transcript", "Deleting transcript in Quorvelantrix"},
    {"search", "Searching Quorvelantrix memory"},
    {"decisions", "Loading Quorvelantrix decisions"},
    {"timeline", "Loading Quorvelantrix timeline"},
    {"summary", "Loading Quorvelantrix summary"},
    {"list_nodes", "Listing Quorvelantrix memory nodes"},
    {"list_events", "Listing Quorvelantrix events"},
    {"list_tasks", "Listing Quorvelantrix tasks"},
    {"list_todos", "Listing Quorvelantrix todos"},
    {"list_docs", "Listing Quorvelantrix docs"},
    {"list_diagrams", "Listing Quorvelantrix diagrams"},
    {"list_transcripts", "Listing Quorvelantrix transcripts"},
    {"get_node", "Loading Quorvelantrix memory node"},
    {"get_event", "Loading Quorvelantrix event"},
    {"get_task", "Loading Quorvelantrix task"},
    {"get_todo", "Loading Quorvelantrix todo"},
    {"get_doc", "Loading Quorvelantrix doc"},
    {"get_diagram", "Loading Quorvelantrix diagram"},
    {"get_transcript", "Loading Quorvelantrix transcript"},
    {"search_transcripts", "Searching Quorvelantrix transcripts"},
    {"search_archive", "Searching Quorvelantrix archive"},
    {"team_tasks", "Listing team tasks in Quorvelantrix"},
    {"team_todos", "Listing team todos in Quorvelantrix"},
    {"team_diagrams", "Listing team diagrams in Quorvelantrix"},
    {"team_docs", "Listing team docs in Quorvelantrix"},
};
// Two texts that name no particular action, then the per-action table. MEMORY_TOOL stores the
// address of this object in a constant expression, which the language allows only for static
// storage, so it must stay at namespace scope or be static.
constexpr DisplayTitles kMemoryToolTitles{"Saving in Quorvelantrix memory",
                                          "Saved to Quorvelantrix memory", kMemoryToolActions};

constexpr std::string_view kMemoryToolAliases[] = {
    "notes",           "docs",        "decisions",         "memory search", "AI memory",
    "my memories",     "recent memories", "preferences",   "saved preferences",
    "lessons",         "saved lessons"};
constexpr std::string_view kMemoryToolTags[] = {"knowledge", "docs",    "decisions", "preferences",
                                                "tasks",     "context", "memories"};
constexpr std::string_view kMemoryToolExamples[] = {"list docs about deployment",
                                                    "search memory for decisions about auth",
                                                    "search memory for saved preferences",
                                                    "find lessons from prior mistakes",
                                                    "show me my recent memories",
                                                    "what decisions have we made",
                                                    "list my AI memories"};
// Filled by position, so the values must keep the order of SearchCard's fields. Neighbouring
// values of the same kind, such as the two long texts, could be swapped without a compile error.
constexpr SearchCard kMemoryToolCard{
    "fast",
    true,
    true,
    "Query or mutate durable knowledge such as docs, decisions, notes, todos, and tasks. Also "
    "use when user asks about memories, context, or past decisions.",
    "Do not use for codebase search; use search for code and files.",
    kMemoryToolAliases,
    kMemoryToolTags,
    kMemoryToolExamples};

}  // namespace

// The header's extern declaration gives this constexpr object external linkage; without it, a
// constexpr at namespace scope would be private to this translation unit. The input member is a
// function pointer, so naming the schema record here builds nothing yet. There is one annotations
// value for the whole tool, so DESTRUCTIVE covers listing and reading actions as well as deletes.
constexpr ToolDeclaration MEMORY_TOOL{
    .name = "memory",
    .title = "Memory Operations",
    .description = MEMORY_TOOL_DESCRIPTION,
    .category = ToolCategory::Memory,
    .annotations = DESTRUCTIVE,
    .facts = {.surfaces = {.toolset = types::Toolset::Light,
                           .core = true,
                           .consolidated = true,
                           .always_on = true,
                           .bundles = kMemoryToolBundles},
              .titles = &kMemoryToolTitles,
              .card = &kMemoryToolCard},
    .input = &types::json::record_of<MemoryInput>,
    .schema_description = "Memory operations",
};

// If definition_of throws, the static stays uninitialised and the next call tries the build again.
const ToolDefinition& memory_tool_definition() {
  // A function-local static: one build, concurrent first callers wait.
  static const ToolDefinition definition = definition_of(MEMORY_TOOL);
  return definition;
}

// Returned by value, so a caller may edit its schema without touching the shared definition.
nlohmann::json memory_tool_input_schema() {
  // Takes the description from the declaration but names MemoryInput directly instead of going
  // through MEMORY_TOOL.input.
  return input_schema_of(types::json::record_of<MemoryInput>(), MEMORY_TOOL.schema_description);
}

// Adds no checks of its own: validation and the choice of action happen behind run_memory_call,
// and its outcome is returned unchanged. Being const, a call cannot replace the handles that later
// calls use.
ToolOutcome MemoryTool::operator()(const MemoryInput& input, ToolContext& context) const {
  return run_memory_call(handles, input, context);
}

// The handles arrive by value and are moved into the handler, so the caller decides whether to
// copy or give up its own. The template argument must match the type behind MEMORY_TOOL.input, or
// the published schema and the parsed input would disagree.
std::shared_ptr<BoundTool> make_memory_tool(MemoryToolHandles handles) {
  return bind_tool<MemoryInput>(MEMORY_TOOL, MemoryTool{std::move(handles)});
}

}  // namespace qx::tools
