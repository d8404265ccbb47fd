/*
 * Declares the tool as compile-time data and ties it to its handler. The declaration feeds both
 * the definition record and the input schema, so the two share one source. make_context_tool binds
 * the same declaration to a ContextTool, whose call operator passes its handles, its layers and
 * the input on to run_context_turn.
 */
#include "mcp-tools/domains/context/context_tool.hpp"

#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "mcp-tools/schema.hpp"

namespace qx::tools {
namespace {

// These arrays have static storage because the declaration below refers to them and does not own
// them.
constexpr std::string_view kContextBundles[] = {"core"};
constexpr DisplayTitles kContextToolTitles{"Loading Quorvelantrix context",
                                           "Quorvelantrix context loaded"};
constexpr std::string_view kContextToolAliases[] = {"context pack", "load context",
                                                    "refresh context"};
constexpr std::string_view kContextToolTags[] = {"guidance", "lessons", "preferences", "routing"};
constexpr std::string_view kContextToolExamples[] = {"get context before editing auth code",
                                                     "refresh context for this user request"};
constexpr SearchCard kContextToolCard{
    "medium",
    false,
    false,
    "Primary pre-work retrieval for instructions, lessons, preferences, and task-specific "
    "context.",
    "Do not use as a generic search substitute when you need exact code or file matches.",
    kContextToolAliases,
    kContextToolTags,
    kContextToolExamples};

}  // namespace

// The extern declaration in the header gives this constexpr object external linkage; without that
// header it would be local to this source. `input` holds the address of a function, so the record
// of ContextInput is not built here.
constexpr ToolDeclaration CONTEXT_TOOL{
    .name = "context",
    .title = "Get Smart Context",
    .description =
        "Get relevant context, lessons, and rules for the current task. Call this at the START "
        "of EVERY response with the user's message. This may update the active session scope "
        "and, when save_exchange=true, persist the exchange.",
    .category = ToolCategory::Session,
    .annotations = WRITES,
    .facts = {.surfaces = {.toolset = types::Toolset::Light,
                           .core = true,
                           .consolidated = true,
                           .always_on = true,
                           .bundles = kContextBundles},
              .titles = &kContextToolTitles,
              .card = &kContextToolCard},
    .input = &types::json::record_of<ContextInput>,
    .schema_description = "Get smart context for the current task",
};

const ToolDefinition& context_tool_definition() {
  // A function-local static: one build, concurrent first callers wait.
  static const ToolDefinition definition = definition_of(CONTEXT_TOOL);
  return definition;
}

// Builds a new schema on each call, with the same description text as the declaration.
nlohmann::json context_tool_input_schema() {
  return input_schema_of(types::json::record_of<ContextInput>(),
                         CONTEXT_TOOL.schema_description);
}

// The tool context is not used: a turn works from the handles, the layers and the input alone.
ToolOutcome ContextTool::operator()(const ContextInput& input, ToolContext&) const {
  return run_context_turn(handles, layers, input);
}

std::shared_ptr<BoundTool> make_context_tool(ContextHandles handles, ContextToolLayers layers) {
  return bind_tool<ContextInput>(CONTEXT_TOOL, ContextTool{std::move(handles), std::move(layers)});
}

}  // namespace qx::tools
