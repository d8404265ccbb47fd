/*
 * Turns coordination records and queries into HTTP paths and JSON bodies, sends them through
 * McpClient and hands its reply or error back untouched. The describe tables set each record's
 * wire names and whether an unset member goes out as null or is left out, so the format changes
 * there and not in the calls. Check-in and inbox take missing ids from the client's effective
 * configuration, while sharing and settings send just the ids they are given. Nothing is kept
 * between calls.
 */
#include "mcp-client/calls/coordination.hpp"

#include <nlohmann/json.hpp>
#include <vector>

#include "mcp-client/percent_encoding.hpp"

namespace qx::client {

// Gateway mode returns before the stored ids are read, so both fallbacks stay empty there and a
// request carries just the ids its caller gave.
ConfiguredScopeIds configured_scope_ids(const types::ClientConfig& config) {
  if (config.gateway_mode) return {};
  return {types::Uuid::parse_optional(config.default_workspace_id),
          types::Uuid::parse_optional(config.default_project_id)};
}

// The pointer has no name and is never read: its type alone picks the overload, so a null one will
// do. The tables are static because the returned reference must outlive the call.
const types::json::Record& describe(const CoordinationCheckIn*) {
  namespace json = types::json;
  static constexpr json::Field fields[] = {
      json::field<&CoordinationCheckIn::session_id>("session_id"),
      json::field<&CoordinationCheckIn::task_summary>("task_summary"),
      json::field<&CoordinationCheckIn::metadata>("metadata"),
      json::field<&CoordinationCheckIn::workspace_id>("workspace_id"),
      json::field<&CoordinationCheckIn::project_id>("project_id"),
  };
  static constexpr json::Record record{"CoordinationCheckIn", fields};
  return record;
}

const types::json::Record& describe(const CoordinationShareBody*) {
  namespace json = types::json;
  using R = CoordinationShareBody;
  // Members marked written_as_null keep their key when unset; an empty target list leaves no key
  // at all. A body with no workspace and no targets thus still has "workspace_id": null but no
  // "target_workspace_ids".
  static constexpr json::Field fields[] = {
      json::field<&R::title>("title"),
      json::field<&R::summary>("summary").written_as_null(),
      json::field<&R::why_it_matters>("why_it_matters").written_as_null(),
      json::field<&R::kind>("kind"),
      json::field<&R::workspace_id>("workspace_id").written_as_null(),
      json::field<&R::project_id>("project_id").written_as_null(),
      json::field<&R::created_by>("created_by"),
      json::field<&R::target_workspace_ids>("target_workspace_ids").omitted_when_empty(),
      json::field<&R::target_project_ids>("target_project_ids").omitted_when_empty(),
  };
  static constexpr json::Record record{"CoordinationShareBody", fields};
  return record;
}

const types::json::Record& describe(const CoordinationNoticeBody*) {
  static constexpr types::json::Field fields[] = {
      types::json::field<&CoordinationNoticeBody::message>("message"),
  };
  static constexpr types::json::Record record{"CoordinationNoticeBody", fields};
  return record;
}

const types::json::Record& describe(const CoordinationSettingsBody*) {
  namespace json = types::json;
  static constexpr json::Field fields[] = {
      json::field<&CoordinationSettingsBody::workspace_id>("workspace_id").written_as_null(),
      json::field<&CoordinationSettingsBody::project_id>("project_id").written_as_null(),
      json::field<&CoordinationSettingsBody::enabled>("enabled"),
  };
  static constexpr json::Record record{"CoordinationSettingsBody", fields};
  return record;
}

// Takes the record by value, so filling in ids and dropping metadata change a copy and not the
// caller's record.
OutgoingBody coordination_check_in_body(CoordinationCheckIn input,
                                        const types::ClientConfig& config) {
  const ConfiguredScopeIds defaults = configured_scope_ids(config);
  // The two ids fall back one by one: workspace W given without a project, with default project P
  // configured, sends W together with P.
  if (!input.workspace_id) input.workspace_id = defaults.workspace_id;
  if (!input.project_id) input.project_id = defaults.project_id;
  // Metadata such as [1] or "x" is dropped without an error and the rest still goes out; {}
  // passes, since it is an object.
  if (input.metadata && !input.metadata->get().is_object()) input.metadata.reset();
  return OutgoingBody::from_record(input, BodyText::by_name);
}

Result<types::JsonValue, types::ClientError> coordination_check_in(
    const McpClient& client, const CoordinationCheckIn& input) {
  return client.post<types::JsonValue>(
      "/coordination/check-in", coordination_check_in_body(input, client.effective_config()));
}

std::string coordination_inbox_path(const CoordinationInboxQuery& query,
                                    const types::ClientConfig& config) {
  const ConfiguredScopeIds defaults = configured_scope_ids(config);
  const auto workspace = query.workspace_id ? query.workspace_id : defaults.workspace_id;
  const auto project = query.project_id ? query.project_id : defaults.project_id;

  std::vector<std::string> params;
  if (workspace) params.push_back("workspace_id=" + workspace->to_string());
  if (project) params.push_back("project_id=" + project->to_string());
  if (query.session_id) {
    // The session id is free text, so an "&" inside it would otherwise start another parameter;
    // UUIDs and a decimal limit hold no such characters.
    params.push_back("session_id=" + percent_encode_component(*query.session_id));
  }
  if (query.limit) params.push_back("limit=" + std::to_string(*query.limit));
  return path_with_query("/coordination/inbox", params);
}

Result<types::JsonValue, types::ClientError> coordination_inbox(const McpClient& client,
                                                                const CoordinationInboxQuery& query) {
  return client.get<types::JsonValue>(coordination_inbox_path(query, client.effective_config()));
}

Result<types::JsonValue, types::ClientError> coordination_get_item(const McpClient& client,
                                                                   const types::Uuid& id) {
  return client.get<types::JsonValue>("/coordinations/" + id.to_string());
}

Result<types::JsonValue, types::ClientError> coordination_get_notice(const McpClient& client,
                                                                     const types::Uuid& id) {
  return client.get<types::JsonValue>("/coordination/notices/" + id.to_string());
}

Result<types::JsonValue, types::ClientError> coordination_share(const McpClient& client,
                                                                const CoordinationShareBody& body) {
  return client.post<types::JsonValue>("/coordinations",
                                       OutgoingBody::from_record(body, BodyText::by_name));
}

Result<types::JsonValue, types::ClientError> coordination_notice_post(
    const McpClient& client, const types::Uuid& id, NoticeVerb verb,
    const CoordinationNoticeBody& body) {
  std::string path = "/coordination/notices/" + id.to_string();
  // There is no default case, so a new verb needs its own line here; without one the path would
  // stay that of the notice itself.
  switch (verb) {
    case NoticeVerb::ack: path += "/ack"; break;
    case NoticeVerb::reply: path += "/reply"; break;
    case NoticeVerb::dismiss: path += "/dismiss"; break;
  }
  return client.post<types::JsonValue>(path, OutgoingBody::from_record(body, BodyText::by_name));
}

// Takes no configuration and fills in nothing: with both ids unset the path has no query, and a
// caller that wants the defaults must pass them in.
std::string coordination_settings_path(const std::optional<types::Uuid>& workspace_id,
                                       const std::optional<types::Uuid>& project_id) {
  std::vector<std::string> params;
  if (workspace_id) params.push_back("workspace_id=" + workspace_id->to_string());
  if (project_id) params.push_back("project_id=" + project_id->to_string());
  return path_with_query("/coordination/settings", params);
}

Result<types::JsonValue, types::ClientError> coordination_get_settings(
    const McpClient& client, const std::optional<types::Uuid>& workspace_id,
    const std::optional<types::Uuid>& project_id) {
  return client.get<types::JsonValue>(coordination_settings_path(workspace_id, project_id));
}

Result<types::JsonValue, types::ClientError> coordination_update_settings(
    const McpClient& client, const CoordinationSettingsBody& body) {
  // A named local because request takes the body by pointer, so it must live until the call
  // returns.
  const OutgoingBody outgoing = OutgoingBody::from_record(body, BodyText::by_name);
  return client.request<types::JsonValue>("PATCH", "/coordination/settings", &outgoing);
}

}  // namespace qx::client
