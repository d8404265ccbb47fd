/*
 * Declares the `capsule` tool and binds it to its dispatcher. The constants supply titles and the
 * description, the declaration collects them with the input record, and the definition and the
 * input schema are both derived from that declaration. At run time the bound object hands each
 * call, with its stored handles, to run_capsule_call, so no action logic lives here. An edit to
 * the texts changes what clients of the tool read.
 */
#include "mcp-tools/domains/capsule/tool.hpp"

#include <nlohmann/json.hpp>

#include "mcp-tools/domains/capsule/dispatch.hpp"
#include "mcp-tools/schema.hpp"

namespace qx::tools {
namespace {

// Pairs an action word with the title for it. Actions such as open, share and chunk have no entry
// here; the constant below adds a general pair of titles to this table.
constexpr ActionTitle kCapsuleToolActions[] = {
    {"create", "Saving Quorvelantrix capsule"},    {"update", "Updating Quorvelantrix capsule"},
    {"delete", "Deleting Quorvelantrix capsule"},  {"list", "Listing Quorvelantrix capsules"},
    {"get", "Loading Quorvelantrix capsule"},      {"export", "Exporting Quorvelantrix capsule"},
    {"import", "Importing Quorvelantrix capsule"},
};
constexpr DisplayTitles kCapsuleToolTitles{"Saving Quorvelantrix capsule",
                                           "Quorvelantrix capsule saved", kCapsuleToolActions};

// One string built from adjacent literals, which the language joins with nothing in between: each
// break needs its own "\n", and a sentence that runs on needs its space before the closing quote.
// The sharing defaults it promises for session creates, an external-agent share unless audience is
// "self", agree with session_auto_share_audience_of, so the two should change together.
constexpr std::string_view kCapsuleToolDescription =
    "Sablecrate: portable, shareable, hydrate-on-demand snapshots of project or session "
    "context.\n"
    "\n"
    "Use capsule when:\n"
    "- User pastes a /c/<token> link or capsule_<uuid> token \u2192 action=open, url=<paste>\n"
    "- User explicitly asks for a capsule, portable bundle, share link, team link, or "
    "external-agent link \u2192 action=create; session creates automatically mint a safe share "
    "by default, so call action=share only for a different/additional policy\n"
    "- User asks for an end-of-session capsule or shareable summary \u2192 action=create, "
    "scope=session, session_id=<current session id> (or transcript_id=<uuid>). Return the "
    "capsule id plus Agent URL + Dashboard URL links; pass audience=\"self\" only when the user "
    "explicitly requests no share link\n"
    "- User wants to bootstrap a fresh agent with project state \u2192 action=open after "
    "action=create\n"
    "- User asks for a paste-ready capsule prompt (\"bootstrap prompt\", \"prompt for "
    "ChatGPT/Claude\", \"summarize this capsule for a fresh agent\") \u2192 "
    "action=bootstrap_prompt \u2014 returns Markdown the agent can paste verbatim into another "
    "LLM\n"
    "- User wants files / knowledge / code graphs from a share token \u2192 action=graph "
    "(share_token or url)\n"
    "- User wants to list or audit capsules \u2192 action=list, list_shares, audit\n"
    "\n"
    "Handoff routing:\n"
    "- A generic request to create/prepare a handoff, hand work over, or continue in another "
    "agent/session MUST create `entity(kind=\"handoff\", action=\"create\", ...)` as the "
    "durable handoff.\n"
    "- If that handoff also needs a portable bundle, capsule, or share link, create the entity "
    "AND this capsule; return both results. Capsule is the artifact, not a replacement for the "
    "handoff entity.\n"
    "- Never replace either tool call with HANDOFF.md, a scratch prompt, a generic "
    "document/event, or prose alone.\n"
    "\n"
    "Do NOT use capsule for normal turn-by-turn retrieval \u2014 use `context` instead.\n"
    "Do NOT satisfy a session-capsule request with a prose summary only; default shared results "
    "must include the created capsule id plus Agent URL / Dashboard URL links. If "
    "audience=\"self\" is passed or auto-share fails, still return the capsule id and explain "
    "the missing share link.\n"
    "\n"
    "Session capsules default to a snapshot handoff with the full transcript available as lazy "
    "chunks and owner-only transcript access enforced by the API. Session create results "
    "include share links by default; audience=\"self\" opts out. Team share links are "
    "authenticated and reusable by default; external_agent/public_link/support shares are "
    "token-gated and single-use by default. After action=open with hydrate=false (default), "
    "follow up with action=chunk for lazy sections (chunk_ids present, no inline data). For "
    "share tokens, action=graph returns JSON (explorer|knowledge|code).";

}  // namespace

// A namespace-scope constexpr object would normally have internal linkage; the extern declaration
// in the header, seen first, keeps this one visible to other sources. The titles are passed by
// address, which holds because they too have static storage. Designated initializers must follow
// the order of the struct's members, so fields cannot be reordered freely.
constexpr ToolDeclaration CAPSULE_TOOL{
    .name = "capsule",
    .title = "Sablecrate",
    .description = kCapsuleToolDescription,
    .category = ToolCategory::Utility,
    .annotations = DESTRUCTIVE,
    .facts = {.surfaces = {.toolset = types::Toolset::Standard, .core = true, .consolidated = true},
              .titles = &kCapsuleToolTitles},
    .input = &types::json::record_of<CapsuleInput>,
    .schema_description =
        "Portable Sablecrate operations. "
        "open|get|list|create|share|chunk|stream|context_doc|graph|audit|list_shares|revoke_share|"
        "explain \u2014 see tool description for when to use each.",
};

const ToolDefinition& capsule_tool_definition() {
  // Initialization of a function-local static is thread-safe, so concurrent first calls still
  // build one record, and the returned reference stays usable after the call.
  static const ToolDefinition definition = definition_of(CAPSULE_TOOL);
  return definition;
}

nlohmann::json capsule_input_schema() {
  // Calls the record function whose address the declaration holds as `input`. A different input
  // type has to be changed in both places, or this schema would describe another record than the
  // declaration does.
  return input_schema_of(types::json::record_of<CapsuleInput>(), CAPSULE_TOOL.schema_description);
}

// Const, so a call cannot replace the stored handles; the outcome of the dispatcher is passed on
// unchanged.
ToolOutcome CapsuleTool::operator()(const CapsuleInput& input, ToolContext& context) const {
  return run_capsule_call(handles, input, context);
}

std::shared_ptr<BoundTool> make_capsule_tool(CapsuleToolHandles handles) {
  // The handles are moved into the handler, which owns them from then on. The type argument
  // repeats the input type named in the declaration and must stay equal to it.
  return bind_tool<CapsuleInput>(CAPSULE_TOOL, CapsuleTool{std::move(handles)});
}

}  // namespace qx::tools
