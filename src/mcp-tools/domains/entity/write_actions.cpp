/*
 * Carries out the create, update and delete actions on entities and words their replies. Create
 * and update share one path: complete the body, check it if it is a ticket, send it, restore
 * ticket relations in the reply, then render the text. The body is changed in place along the way,
 * so the version that was sent is also the one the relations are restored from. Delete sends no
 * body and skips those steps. The first failure ends the action as its error.
 */
#include <nlohmann/json.hpp>

#include "mcp-client/calls/entities.hpp"
#include "mcp-client/calls/entity_relations.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/entity/call.hpp"
#include "mcp-tools/domains/entity/render.hpp"

namespace qx::tools {
namespace {

void entity_write_personal_default(const EntityCall& call, nlohmann::json& body) {
  if (!call.handles.sessions) {
    ensure_is_personal_default(body, false, false);
    return;
  }
  // Both flags come from one snapshot, so they describe the same moment of the session.
  const session::SessionSnapshot snapshot = call.handles.sessions->snapshot_state();
  ensure_is_personal_default(body, snapshot.personal_scope, snapshot.team_context_disabled);
}

// Tickets are checked the way the service would refuse them, and their
// relations restored in a reply that dropped them; other kinds, plural
// ticket spellings included, go through untouched.
Result<void, types::ClientError> entity_write_check_ticket(const EntityCall& call,
                                                           nlohmann::json& body) {
  if (call.kind != "ticket") return {};
  // `body` is passed as mutable, so the caller must send it only after this check.
  return client::normalize_entity_relations(body);
}

// `body` is the source and `reply` the one that changes. This has to run before the text is
// rendered, since a ticket's line includes its assignees and links.
void entity_write_backfill_ticket(const EntityCall& call, const nlohmann::json& body,
                                  nlohmann::json& reply) {
  if (call.kind == "ticket") client::backfill_entity_relations(body, reply);
}

// With the verb "Created" and the kind "risk" this gives, for example, "Created risk: **Data
// loss** (id: r1) [high] — open". `bare` is the whole sentence used when the reply has nothing to
// render.
std::string entity_write_text(std::string_view verb, const EntityCall& call,
                              const nlohmann::json& reply, const std::string& bare) {
  const std::string line = render_entity_record(call.kind, reply);
  if (line.empty()) return bare;
  return std::string(verb) + " " + call.kind + ": " + line;
}

}  // namespace

// `body` has to be an object or null when the scope has an id to add: nlohmann::json throws on a
// string key written into any other type, and turns null into an object.
ToolOutcome entity_create(const EntityCall& call, nlohmann::json body) {
  // Tests for the key and not its value, so a workspace_id the caller set explicitly is kept, even
  // a null one.
  if (call.scope.workspace_id && !body.contains("workspace_id")) {
    body["workspace_id"] = *call.scope.workspace_id;
  }
  if (call.scope.project_id && !body.contains("project_id")) {
    body["project_id"] = *call.scope.project_id;
  }
  entity_write_personal_default(call, body);
  if (auto checked = entity_write_check_ticket(call, body); !checked) {
    return qx::err(std::move(checked).error());
  }
  auto created = client::create_entity(call.handles.client, call.kind, body);
  if (!created) return qx::err(std::move(created).error());
  nlohmann::json reply = created->take();
  entity_write_backfill_ticket(call, body, reply);
  std::string text = entity_write_text("Created", call, reply, "Created " + call.kind + ".");
  // No record was looked up, so there is no note to pass. The text is built first because the
  // reply is moved away here.
  return entity_reply(std::nullopt, std::move(text), std::move(reply));
}

// Unlike create, this adds no workspace or project id from the scope. An absent or null body
// becomes an empty object and is still sent.
ToolOutcome entity_update(const EntityCall& call, const EntityResolution& record) {
  nlohmann::json body = nlohmann::json::object();
  if (call.input.body && !call.input.body->get().is_null()) {
    // Refused before any request is made, so a list or a plain string as body changes nothing.
    if (!call.input.body->get().is_object()) {
      return qx::err(types::ClientError(
          types::ClientError::Validation{"body must be a JSON object for update"}));
    }
    body = call.input.body->get();
  }
  entity_write_personal_default(call, body);
  if (auto checked = entity_write_check_ticket(call, body); !checked) {
    return qx::err(std::move(checked).error());
  }
  auto updated = client::update_entity(call.handles.client, call.kind, record.id, body);
  if (!updated) return qx::err(std::move(updated).error());
  nlohmann::json reply = updated->take();
  entity_write_backfill_ticket(call, body, reply);
  const std::string id = record.id.to_string();
  // The fallback names the resolved id, because it is used just when the reply offers nothing to
  // identify the record.
  std::string text =
      entity_write_text("Updated", call, reply, "Updated " + call.kind + " " + id + ".");
  return entity_reply(record.note, std::move(text), std::move(reply));
}

ToolOutcome entity_delete(const EntityCall& call, const EntityResolution& record) {
  auto deleted = client::delete_entity(call.handles.client, call.kind, record.id);
  if (!deleted) return qx::err(std::move(deleted).error());
  // The text relies on the resolved id alone; the service's reply goes along only as the value.
  return entity_reply(record.note, "Deleted " + call.kind + " " + record.id.to_string() + ".",
                      deleted->take());
}

}  // namespace qx::tools
