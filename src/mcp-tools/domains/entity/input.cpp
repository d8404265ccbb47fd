/*
 * Builds the static table that ties the EntityInput members to their JSON names, descriptions and
 * schema facts. The object and word facts tell the agent what to send, while the checks come later
 * in the action path: run_entity_call refuses an unknown kind or action, create refuses a body
 * that is not an object, and list ignores a query that is not one.
 */
#include "mcp-tools/domains/entity/input.hpp"

#include "mcp-client/entity_kinds.hpp"

namespace qx::tools {

// The pointer is unnamed and never read; its type alone picks this overload, so a null pointer
// will do.
const types::json::Record& describe(const EntityInput*) {
  namespace j = types::json;
  using E = EntityInput;
  // A field inserted in the middle shifts the array-form position of those after it. The words for
  // action are the same array the dispatcher checks against, so schema and check stay in step.
  static constexpr j::Field fields[] = {
      j::field<&E::kind>("kind").facts(
          {.description =
               "Entity kind: ticket (bug/feature/task/chore/epic — see body.kind), handoff "
               "(canonical durable agent/session handoff; capsule is an optional additional "
               "portable artifact), incident (sev1-4, status timeline), release (versioned "
               "deploy), experiment (A/B test), goal (OKR objective; child key_results), "
               "key_result (measurable child of a goal), sprint (iteration), review "
               "(PR/code/design/security/architecture review), risk (active risk register), "
               "backlog_view (saved filter), coordination (durable cross-workspace knowledge "
               "item).",
           .words = client::ENTITY_KINDS}),
      j::field<&E::action>("action").facts(
          {.description = "Action to perform", .words = ENTITY_ACTIONS}),
      j::field<&E::id>("id").facts(
          {.description = "Entity ID or lookup text (title/name/objective/version) for get / "
                          "update / delete"}),
      j::field<&E::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID. Defaults to the active workspace.",
                  .format = "uuid"}),
      j::field<&E::project_id>("project_id")
          .facts({.description = "Project ID. Defaults to the active project.", .format = "uuid"}),
      j::field<&E::body>("body").facts(
          {.description =
               "JSON body for create / update. Free-form; see API schema per kind. For "
               "kind=handoff create: title, summary, scope, and next_steps preserve the handoff; "
               "to_user_id is optional and must be omitted rather than invented. For "
               "kind=ticket: assignees (hybrid user_id/email/handle, entity_type human|agent) "
               "and linked_items (indexed refs: kind+id+title_snapshot+status_snapshot+"
               "updated_at; no URLs). Linked kinds: doc, diagram, plan, task, todo, handoff, "
               "runbook, capsule.",
           .type = j::SchemaType::object,
           .open = true}),
      j::field<&E::query>("query").facts(
          {.description =
               "Filter params for list. Object whose keys/values become URL query params.",
           .type = j::SchemaType::object,
           .open = true}),
  };
  // Static, like the fields it is built over, because the caller gets a reference that must stay
  // valid after the return.
  static constexpr j::Record record{"EntityInput", fields};
  return record;
}

}  // namespace qx::tools
