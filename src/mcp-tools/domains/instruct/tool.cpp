#include "mcp-tools/domains/instruct/tool.hpp"

#include <nlohmann/json.hpp>

#include "mcp-tools/domains/instruct/dispatch.hpp"
#include "mcp-tools/schema.hpp"

namespace qx::tools {
namespace {

constexpr std::string_view kInstructToolBundles[] = {"session"};

constexpr ActionTitle kInstructToolActions[] = {
    {"bootstrap", "Bootstrapping Quorvelantrix session"},
    {"push", "Pushing instructions to Quorvelantrix"},
    {"ack", "Acknowledging Quorvelantrix instructions"},
    {"clear", "Clearing Quorvelantrix instructions"},
    {"get", "Loading Quorvelantrix instructions"},
    {"stats", "Loading Quorvelantrix instruction stats"},
    {"checkpoint", "Checkpointing Quorvelantrix instructions"},
    {"verify", "Verifying Quorvelantrix instructions"},
};
constexpr DisplayTitles kInstructToolTitles{"Updating session instructions in Quorvelantrix",
                                            "Session instructions updated", kInstructToolActions};

constexpr std::string_view kInstructToolAliases[] = {"instructions cache", "session instructions",
                                                     "flash memory"};
constexpr std::string_view kInstructToolTags[] = {"cache", "session", "instruction", "hot state"};
constexpr std::string_view kInstructToolExamples[] = {"load session instructions",
                                                      "acknowledge consumed instruction entries"};
constexpr SearchCard kInstructToolCard{
    "fast",
    true,
    false,
    "Read or acknowledge session-scoped instruction entries between turns.",
    "Do not use for durable notes or docs; use memory/session capture instead.",
    kInstructToolAliases,
    kInstructToolTags,
    kInstructToolExamples};

// An entry is read leniently (unknown members skipped) but published as
// closed, so agents are told to send only the six members the service
// knows.
constexpr std::string_view kInstructToolSchemaRules =
    R"({"properties": {"entries": {"items": {"additionalProperties": false}}}})";

}  // namespace

constexpr ToolDeclaration INSTRUCT_TOOL{
    .name = "instruct",
    .title = "Session Instructions",
    .description = "Session-scoped instruction cache operations. Actions: bootstrap, get, push, "
                   "ack, clear, stats, checkpoint, verify.",
    .category = ToolCategory::Session,
    .annotations = DESTRUCTIVE,
    .facts = {.surfaces = {.toolset = types::Toolset::Standard,
                           .core = true,
                           .consolidated = true,
                           .always_on = true,
                           .bundles = kInstructToolBundles},
              .titles = &kInstructToolTitles,
              .card = &kInstructToolCard},
    .input = &types::json::record_of<FlashInput>,
    .schema_description = "Session-scoped instruction cache operations",
    .schema_json = kInstructToolSchemaRules,
};

const ToolDefinition& instruct_tool_definition() {
  static const ToolDefinition definition = definition_of(INSTRUCT_TOOL);
  return definition;
}

nlohmann::json instruct_tool_input_schema() {
  return input_schema_of(types::json::record_of<FlashInput>(), INSTRUCT_TOOL.schema_description,
                         INSTRUCT_TOOL.schema_json);
}

ToolOutcome InstructTool::operator()(const FlashInput& input, ToolContext&) const {
  return dispatch_instruct_action(handles, input);
}

std::shared_ptr<BoundTool> make_instruct_tool(InstructToolHandles handles) {
  return bind_tool<FlashInput>(INSTRUCT_TOOL, InstructTool{std::move(handles)});
}

}  // namespace qx::tools
