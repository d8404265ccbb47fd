/*
 * Describes the coordination input as a static table that ties each struct member to its JSON name
 * and to the facts shown in the schema, such as description, format and allowed words. The table
 * is wrapped in one record that callers receive by reference. The action and kind entries take
 * their words from the same arrays that dispatching and kind checking use, so the published lists
 * and the accepted values stay in step.
 */
#include "mcp-tools/domains/coordination/input.hpp"

namespace qx::tools {

// The unnamed pointer only selects this overload by its type; its value is not read.
const types::json::Record& describe(const CoordinationInput*) {
  namespace j = types::json;
  using C = CoordinationInput;
  // Entries follow the member order of CoordinationInput, which is also the order of the
  // positional form, so moving one changes how positional input is read.
  static constexpr j::Field fields[] = {
      j::field<&C::action>("action").facts(
          {.description = "Action to perform", .words = COORDINATION_ACTIONS}),
      j::field<&C::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID. Defaults to active scope.", .format = "uuid"}),
      j::field<&C::project_id>("project_id")
          .facts({.description = "Project ID. Defaults to active scope.", .format = "uuid"}),
      j::field<&C::session_id>("session_id")
          .facts({.description = "Live session id for check_in / inbox."}),
      j::field<&C::task_summary>("task_summary")
          .facts({.description = "What this agent is working on."}),
      j::field<&C::id>("id").facts({.description = "Coordination item id for get."}),
      j::field<&C::notice_id>("notice_id")
          .facts({.description = "Notice id for ack / reply / dismiss."}),
      j::field<&C::title>("title").facts({.description = "Title when sharing an item."}),
      j::field<&C::summary>("summary")
          .facts({.description = "Short summary of the shared knowledge."}),
      j::field<&C::why_it_matters>("why_it_matters")
          .facts({.description = "Why another workspace/project needs this."}),
      j::field<&C::kind>("kind").facts(
          {.description = "Kind of shared item: decision, constraint, api_contract, risk, status, "
                          "or knowledge (defaults to knowledge; mirrors the API enum).",
           .words = COORDINATION_KINDS}),
      j::field<&C::target_workspace_ids>("target_workspace_ids")
          .facts({.description = "Workspaces this knowledge should reach."}),
      j::field<&C::target_project_ids>("target_project_ids")
          .facts({.description = "Projects this knowledge should reach."}),
      j::field<&C::enabled>("enabled")
          .facts({.description = "When set with action=settings, updates enablement."}),
      j::field<&C::limit>("limit").facts({.unpublished = true}),
      j::field<&C::message>("message")
          .facts({.description = "Reply text for action=reply; delivered to the session that "
                                 "raised the notice."}),
      j::field<&C::metadata>("metadata")
          .facts({.description = "Presence metadata for check_in shown to the judge as evidence, "
                                 "e.g. {\"git\": {\"branch\": \"...\", \"commit\": \"...\"}}.",
                  .type = j::SchemaType::object,
                  .additional_properties_json = "true"}),
  };
  // Stops the build when an entry is added or removed without updating the count. It compares the
  // number of entries only, so a wrong order or a wrong name would still compile.
  static_assert(std::size(fields) == COORDINATION_INPUT_FIELD_COUNT);
  // Static storage is required because the function returns a reference to this record.
  static constexpr j::Record record{"CoordinationInput", fields};
  return record;
}

}  // namespace qx::tools
