/*
 * Declares the `qa` tool and binds it to its handler. One constant declaration holds the names,
 * description, display titles and input record; the definition, the input schema and the bound
 * tool are all derived from it, so a change there reaches all three. At run time control goes from
 * the bound tool to QaTool, which passes its own client handle and the decoded input to
 * run_qa_call and returns that outcome unchanged.
 */
#include "mcp-tools/domains/qa/tool.hpp"

#include <nlohmann/json.hpp>

#include "mcp-tools/domains/qa/dispatch.hpp"
#include "mcp-tools/schema.hpp"

namespace qx::tools {
namespace {

constexpr DisplayTitles kQaToolTitles{"Asking Quorvelantrix Q&A", "Quorvelantrix Q&A complete"};

// Adjacent literals join into one string and only an explicit \n breaks a line, so a sentence
// wrapped in the source needs a space at the end of each piece.
constexpr std::string_view kQaToolDescription =
    "Quorvelantrix agent Q&A \u2014 ask the workspace/project knowledge base when you get stuck.\n"
    "\n"
    "When to use:\n"
    "- You need workspace-specific knowledge you cannot derive from code: prior decisions (\"why "
    "was X chosen over Y?\"), conventions (\"what's the file naming pattern in this repo?\"), "
    "runbooks (\"how does the team handle this kind of incident?\"), guardrails (\"what's "
    "off-limits in this workspace?\").\n"
    "- You're about to make a non-trivial choice and the workspace probably has prior context "
    "that shapes it.\n"
    "- A teammate has likely answered this before and you'd rather reuse than re-derive.\n"
    "\n"
    "When NOT to use:\n"
    "- General programming questions you can answer yourself or via web search (\"how does Rust "
    "async work?\").\n"
    "- Things you can determine by reading the code right in front of you \u2014 read it first.\n"
    "- Trivial syntax or single-line questions.\n"
    "\n"
    "Not a reflex, not a last resort. If you're spending more than ~30 seconds stuck on "
    "something workspace-shaped, ask. If you can find the answer in 30 seconds yourself, do "
    "that.\n"
    "\n"
    "Actions:\n"
    "- ask: submit a question, get a grounded answer with citations + confidence.\n"
    "- search: vector-similarity-free listing of prior Q&A \u2014 check before re-asking.\n"
    "- save_kb: store guidance/guardrail/faq/runbook/caveat for future asks to reference.\n"
    "- list_kb: browse stored knowledge.\n"
    "- get_kb / update_kb / delete_kb: manage individual KB items.\n"
    "- feedback: rate an answer (-1, 0, +1) so future retrievals weight it appropriately.\n"
    "\n"
    "Answers come from Thimblewick, Quorvelantrix's grounded Q&A agent. Every claim cites the "
    "source (`[id=decision:abc]` / `[id=lesson:xyz]` / `[id=qa_kb_item:def]` etc.) so you can "
    "verify before acting on it.";

}  // namespace

// A constexpr object at namespace scope would normally be private to this file; the extern
// declaration in the included header gives it external linkage, so that include must stay. The
// titles are held by address, which is why they are a namespace-scope constant.
constexpr ToolDeclaration QA_TOOL{
    .name = "qa",
    .title = "Agent Q&A",
    .description = kQaToolDescription,
    .category = ToolCategory::Session,
    .annotations = DESTRUCTIVE,
    .facts = {.surfaces = {.toolset = types::Toolset::Standard, .consolidated = true},
              .titles = &kQaToolTitles},
    .input = &types::json::record_of<QaInput>,
    .schema_description = "Agent Q&A \u2014 ask the workspace knowledge base when stuck.",
};

const ToolDefinition& qa_tool_definition() {
  // Initialization of a function-local static is thread-safe, so concurrent first callers share
  // one build.
  static const ToolDefinition definition = definition_of(QA_TOOL);
  return definition;
}

nlohmann::json qa_input_schema() {
  return input_schema_of(types::json::record_of<QaInput>(), QA_TOOL.schema_description);
}

// The context goes unnamed because nothing here reads it; the call depends on the client and the
// input alone.
ToolOutcome QaTool::operator()(const QaInput& input, ToolContext&) const {
  return run_qa_call(client, input);
}

std::shared_ptr<BoundTool> make_qa_tool(client::McpClient client) {
  return bind_tool<QaInput>(QA_TOOL, QaTool{std::move(client)});
}

}  // namespace qx::tools
