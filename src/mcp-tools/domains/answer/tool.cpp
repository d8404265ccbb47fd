#include "mcp-tools/domains/answer/tool.hpp"

#include <nlohmann/json.hpp>

#include "mcp-tools/domains/answer/dispatch.hpp"
#include "mcp-tools/schema.hpp"

namespace qx::tools {
namespace {

constexpr std::string_view kAnswerToolBundles[] = {"core"};

constexpr std::string_view kAnswerToolAliases[] = {
    "ask quorvelantrix", "natural language context query", "what changed recently",
    "recover answer receipt", "answer feedback"};
constexpr std::string_view kAnswerToolTags[] = {
    "answer",   "current truth", "recent changes", "cross-workspace",
    "evidence", "receipt",       "feedback"};
constexpr std::string_view kAnswerToolExamples[] = {
    "what changed recently across my team's workspaces?",
    "what is the current truth about our rollout?",
    "recover the durable result for this Answer request ID",
    "record that this Answer cited the wrong project"};
constexpr SearchCard kAnswerToolCard{
    "medium",
    false,
    false,
    "Synthesize one evidence-backed answer across the caller's authorized Quorvelantrix "
    "knowledge, recover a durable Answer receipt without replay, or record explicit "
    "receipt-bound feedback.",
    "Do not use for exact code/file discovery; use search. Do not retry a failed query, "
    "receipt, or feedback transport automatically; feedback acknowledgement means "
    "recorded_only.",
    kAnswerToolAliases,
    kAnswerToolTags,
    kAnswerToolExamples};

constexpr std::string_view kAnswerToolDescription =
    "Ask Quorvelantrix a natural-language question across the user's authorized context and "
    "receive one current, evidence-backed answer. Use receipt to recover an already-executed "
    "request without replay, and feedback to record an explicit receipt-bound signal; feedback "
    "acknowledgement means recorded_only. Use search instead for exact code/file discovery. "
    "Requested logical scope never grants authority: Quorvelantrix resolves fresh effective "
    "authority server-side. Every Answer API request is sent exactly once with no transparent "
    "retry or replay.";

// What the fields' facts cannot say: the target's three closed shapes, and
// the members the receipt and feedback actions require. Advisory only: the
// tool's own checks decide. The two action rules sit in one root
// if/then/else rather than an allOf, because the model API behind some
// agents refuses a tool whose input schema has a combinator at its top and
// the agent then leaves the tool out; the actions exclude each other, so the
// feedback rule in the else says the same.
constexpr std::string_view kAnswerToolSchemaRules = R"({
  "properties": {"target": {"oneOf": [
    {"type": "object", "additionalProperties": false, "required": ["target"],
     "properties": {"target": {"const": "answer"}}},
    {"type": "object", "additionalProperties": false, "required": ["target", "item_id"],
     "properties": {"target": {"const": "item"}, "item_id": {"type": "string", "format": "uuid"}}},
    {"type": "object", "additionalProperties": false, "required": ["target", "citation_id"],
     "properties": {"target": {"const": "citation"}, "citation_id": {"type": "string", "format": "uuid"}}}
  ]}},
  "if": {"required": ["action"], "properties": {"action": {"const": "receipt"}}},
  "then": {"required": ["request_id"]},
  "else": {
    "if": {"required": ["action"], "properties": {"action": {"const": "feedback"}}},
    "then": {"required": ["request_id", "feedback_id", "signal"]}
  }
})";

}  // namespace

constexpr ToolDeclaration ANSWER_TOOL{
    .name = "answer",
    .title = "Natural-Language Answer",
    .description = kAnswerToolDescription,
    .category = ToolCategory::Ai,
    .annotations = {.long_running = true, .open_world = true},
    .facts = {.surfaces = {.toolset = types::Toolset::Light,
                           .core = true,
                           .consolidated = true,
                           .always_on = true,
                           .bundles = kAnswerToolBundles},
              .card = &kAnswerToolCard},
    .input = &types::json::record_of<AnswerInput>,
    .schema_description = kAnswerToolDescription,
    .schema_json = kAnswerToolSchemaRules,
};

const ToolDefinition& answer_tool_definition() {
  static const ToolDefinition definition = definition_of(ANSWER_TOOL);
  return definition;
}

nlohmann::json answer_tool_input_schema() {
  return input_schema_of(types::json::record_of<AnswerInput>(), ANSWER_TOOL.schema_description,
                         ANSWER_TOOL.schema_json);
}

ToolOutcome AnswerTool::operator()(const AnswerInput& input, ToolContext&) const {
  return run_answer_call(client, input);
}

std::shared_ptr<BoundTool> make_answer_tool(client::McpClient client) {
  return bind_tool<AnswerInput>(ANSWER_TOOL, AnswerTool{std::move(client)});
}

}  // namespace qx::tools
