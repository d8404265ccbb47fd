/*
 * Routes one tool call to its action and turns bad input into Validation errors. run_entity_call
 * lower-cases and checks the kind and action, builds the EntityCall that the actions read, and
 * resolves the id for get, update and delete; create and list go ahead without one. A refusal is
 * returned at once, before the action starts. entity_reply serves the action code, putting a
 * resolution note ahead of the text.
 */
#include "mcp-tools/domains/entity/dispatch.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "mcp-client/entity_kinds.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/entity/call.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

types::ClientError entity_dispatch_refusal(std::string text) {
  return types::ClientError(types::ClientError::Validation{std::move(text)});
}

std::string entity_dispatch_actions_joined() {
  std::string out;
  for (std::string_view action : ENTITY_ACTIONS) {
    if (!out.empty()) out.append(", ");
    out.append(action);
  }
  return out;
}

// A blank id counts as missing, so "  " gives the same refusal as no id. The view points into the
// call's input, which outlives the lookup.
Result<EntityResolution, types::ClientError> entity_dispatch_identify(const EntityCall& call) {
  const std::string_view id =
      call.input.id ? types::trim_white_space(*call.input.id) : std::string_view();
  if (id.empty()) return qx::err(entity_dispatch_refusal("id is required"));
  return resolve_entity_id(call.handles.client, call.kind, id, call.scope);
}

EntityScope entity_dispatch_scope(const EntityToolHandles& handles, const EntityInput& input) {
  return fill_entity_scope_from_session(handles.sessions, {input.workspace_id, input.project_id});
}

}  // namespace

types::ToolResult entity_reply(const std::optional<std::string>& note, std::string text,
                               nlohmann::json value) {
  if (note) text = *note + "\n" + text;
  return tool_result_from_text_and_json(std::move(text), std::move(value));
}

ToolOutcome run_entity_call(const EntityToolHandles& handles, const EntityInput& input) {
  std::string kind = types::unicode_lowercase(input.kind);
  if (!client::entity_kind_path_segment(kind)) {
    return qx::err(entity_dispatch_refusal("Unknown entity kind: '" + kind + "'. Valid kinds: " +
                                           std::string(client::entity_kinds_joined())));
  }
  const std::string action = types::unicode_lowercase(input.action);
  if (std::find(std::begin(ENTITY_ACTIONS), std::end(ENTITY_ACTIONS), action) ==
      std::end(ENTITY_ACTIONS)) {
    return qx::err(entity_dispatch_refusal("Unknown action: " + action +
                                           ". Available actions: " +
                                           entity_dispatch_actions_joined()));
  }

  // create names no existing record, so it must leave before the id step below.
  if (action == "create") {
    // The body is checked before the session is consulted.
    nlohmann::json body = nlohmann::json::object();
    // An absent body and a JSON null both become {}, while a list or a text is refused.
    if (input.body && !input.body->get().is_null()) {
      if (!input.body->get().is_object()) {
        return qx::err(entity_dispatch_refusal("body must be a JSON object for create"));
      }
      body = input.body->get();
    }
    const EntityCall call{handles, input, std::move(kind), entity_dispatch_scope(handles, input)};
    return entity_create(call, std::move(body));
  }

  const EntityCall call{handles, input, std::move(kind), entity_dispatch_scope(handles, input)};
  if (action == "list") return entity_list(call);
  auto record = entity_dispatch_identify(call);
  if (!record) return qx::err(std::move(record).error());
  if (action == "get") return entity_get(call, *record);
  if (action == "update") return entity_update(call, *record);
  // Only delete can be left here, since the check against ENTITY_ACTIONS refused other words. A
  // new name in that list needs its own branch above, or it would end up in entity_delete.
  return entity_delete(call, *record);
}

}  // namespace qx::tools
