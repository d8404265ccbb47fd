/*
 * Declares the `entity` tool once, as constant data, and derives the rest from that declaration.
 * The titles and texts at the top are collected in ENTITY_TOOL, and the definition, the input
 * schema and the bound tool are each built from it. At call time the bound EntityTool hands its
 * handles and the decoded input to run_entity_call and returns that outcome unchanged, so no
 * entity logic lives here.
 */
#include "mcp-tools/domains/entity/tool.hpp"

#include <nlohmann/json.hpp>

#include "mcp-tools/domains/entity/dispatch.hpp"
#include "mcp-tools/schema.hpp"

namespace qx::tools {
namespace {

// Display titles by action. The keys are the same five action words that kEntityToolDescription
// lists at its end, so a new action needs both places changed.
constexpr ActionTitle kEntityToolActions[] = {
    {"create", "Saving entity to Quorvelantrix"},   {"update", "Updating entity in Quorvelantrix"},
    {"delete", "Deleting entity in Quorvelantrix"}, {"list", "Listing Quorvelantrix entities"},
    {"get", "Loading Quorvelantrix entity"},
};
// ENTITY_TOOL keeps a pointer to this object. It must stay at namespace scope, because only an
// object with static storage has an address usable in a constexpr initializer.
constexpr DisplayTitles kEntityToolTitles{"Updating Quorvelantrix entity",
                                          "Quorvelantrix entity updated", kEntityToolActions};

// Routing text that maps the user's phrases to a `kind` and an `action`; editing it changes no
// behaviour of the handler. Adjacent literals are joined with nothing between them, so each piece
// has to carry its own space at the break.
constexpr std::string_view kEntityToolDescription =
    "Structured taxonomy entities — tickets, handoffs, incidents, releases, experiments, goals, "
    "key_results, sprints, reviews, risks, backlog_views. USE THIS TOOL when the user says any "
    "of: 'create a handoff' / 'prepare a handoff' / 'hand this over' / 'continue with another "
    "agent or session' / 'package context for handoff' (kind=handoff, action=create, "
    "body={title, summary, scope, next_steps}; add to_user_id only when known and never invent "
    "it) · 'create a ticket' / 'file a bug' / 'track a feature' / 'log a chore' / 'assign a "
    "ticket' / 'link a doc or plan to a ticket' (kind=ticket, "
    "body.kind=bug|feature|task|chore|epic; body.assignees=[{user_id?, email?, handle?, "
    "entity_type=human|agent, role?}]; body.linked_items=[{kind=doc|diagram|plan|task|todo|"
    "handoff|runbook|capsule, id, title_snapshot?, status_snapshot?, updated_at?}]) · 'log an "
    "incident' / 'open a sev1' (kind=incident) · 'track this release' / 'log a deployment' "
    "(kind=release) · 'start an experiment' / 'A/B test' (kind=experiment) · 'create an OKR' / "
    "'new goal this quarter' (kind=goal, then kind=key_result for KRs) · 'plan a sprint' "
    "(kind=sprint) · 'request a review' / 'design review' (kind=review) · 'log a risk' / 'risk "
    "register' (kind=risk) · 'save a backlog filter' (kind=backlog_view). \n\nDISTINCT FROM "
    "(don't use entity for these):\n· memory(action=create_task) — a lightweight "
    "project-tracking todo with priority/status. NOT a 'ticket' (which is a structured entity "
    "with kind, status timeline, assignees, links).\n· memory(action=create_doc, "
    "doc_type=runbook|adr|rfc|postmortem|...) — a versioned markdown document. A 'runbook' is a "
    "doc, NOT a handoff.\n· session(action=capture, event_type=...) — append-only timeline "
    "events (decisions, lessons, notes). NOT a structured entity.\n· capsule(...) — portable "
    "context bundle for handoff to ANOTHER agent. A generic handoff always creates "
    "entity(kind=handoff); additionally call capsule when the user requests a portable bundle, "
    "capsule, or share link.\n· HANDOFF.md / a scratch prompt / a prose-only response — local "
    "text is NOT the canonical handoff and must not replace entity(kind=handoff). If the user "
    "explicitly requests a local file, create the entity first and treat the file only as an "
    "additional artifact.\n\nActions: list | get | create | update | delete. Body is free-form "
    "JSON forwarded to the API; see the API schema for per-kind fields. Defaults "
    "workspace_id/project_id to the active session scope when omitted.";

// The shorter text that goes into the input schema. It repeats part of the routing advice above,
// and nothing ties the two together, so they have to be kept in agreement by hand.
constexpr std::string_view kEntityToolSchemaDescription =
    "CRUD across structured taxonomy entities. Use this when the user says 'create/prepare a "
    "handoff, hand this over, continue with another agent, or create a "
    "ticket/bug/incident/release/experiment/goal/sprint/review/risk' — pick the matching `kind`. "
    "Distinct from memory(create_task) (todo, not ticket), memory(create_doc, doc_type=runbook) "
    "(doc, not handoff), and session(capture) (timeline event, not entity).";

}  // namespace

// A namespace-scope constexpr normally has internal linkage; the extern declaration in the header
// is what lets other sources link to this one. `.input` holds the function's address without
// calling it. The designated initializers must stay in the order of the struct's members.
constexpr ToolDeclaration ENTITY_TOOL{
    .name = "entity",
    .title = "Structured Handoffs, Tickets, and Workflow Entities",
    .description = kEntityToolDescription,
    .category = ToolCategory::Memory,
    .annotations = DESTRUCTIVE,
    .facts = {.surfaces = {.toolset = types::Toolset::Standard, .consolidated = true},
              .titles = &kEntityToolTitles},
    .input = &types::json::record_of<EntityInput>,
    .schema_description = kEntityToolSchemaDescription,
};

const ToolDefinition& entity_tool_definition() {
  // A function-local static is initialized once even when several threads make the first call
  // together, so callers need no lock.
  static const ToolDefinition definition = definition_of(ENTITY_TOOL);
  return definition;
}

nlohmann::json entity_tool_input_schema() {
  // Uses the same record_of<EntityInput> that ENTITY_TOOL.input points to, so a change of input
  // type has to be made in both. `schema_json` is not set in the declaration and arrives here with
  // its default.
  return input_schema_of(types::json::record_of<EntityInput>(), ENTITY_TOOL.schema_description,
                         ENTITY_TOOL.schema_json);
}

// The context is left unnamed because nothing here uses it; the handles and the input are all the
// call needs.
ToolOutcome EntityTool::operator()(const EntityInput& input, ToolContext&) const {
  return run_entity_call(handles, input);
}

std::shared_ptr<BoundTool> make_entity_tool(EntityToolHandles handles) {
  // The handles are moved into the tool, whose shared pointers then keep the session manager and
  // the product layer alive.
  return bind_tool<EntityInput>(ENTITY_TOOL, EntityTool{std::move(handles)});
}

}  // namespace qx::tools
