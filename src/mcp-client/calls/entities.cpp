/*
 * Checks an entity kind, builds the path and sends one request per call to list, read, create,
 * change or delete planning records. The kind is looked up first, so an unknown one comes back as
 * a Validation error before the configuration is read or anything is sent. List and create add the
 * configured workspace and project where the caller named none; the calls on one record need just
 * its kind and id.
 */
#include "mcp-client/calls/entities.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "mcp-client/entity_kinds.hpp"
#include "mcp-client/percent_encoding.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace qx::client {
namespace {

// Matched exactly against the kind as passed in, so only these spellings take the goal route in
// create_entity.
constexpr std::string_view kEntityGoalKinds[] = {"kr", "key_result", "key-result"};

types::ClientError entity_call_refusal(std::string text) {
  return types::ClientError(types::ClientError::Validation{std::move(text)});
}

// None means the kind is unknown; the callers turn that into unknown_entity_kind_error and send
// nothing.
std::optional<std::string> entity_record_path(std::string_view kind, const types::Uuid& id) {
  const auto segment = entity_kind_path_segment(kind);
  if (!segment) return std::nullopt;
  return "/" + std::string(*segment) + "/" + id.to_string();
}

bool entity_pairs_have(const EntityQueryPairs& pairs, std::string_view key) {
  return std::any_of(pairs.begin(), pairs.end(), [&](const auto& pair) { return pair.first == key; });
}

struct EntityConfiguredIds {
  std::optional<types::Uuid> workspace;
  std::optional<types::Uuid> project;
};

// One short read of the configuration; nothing holds it across the request.
EntityConfiguredIds entity_configured_ids(const McpClient& client) {
  const types::ClientConfig config = client.effective_config();
  return {types::Uuid::parse_optional(config.default_workspace_id),
          types::Uuid::parse_optional(config.default_project_id)};
}

}  // namespace

types::ClientError unknown_entity_kind_error(std::string_view kind) {
  return entity_call_refusal("Unknown entity kind: '" + std::string(kind) +
                             "'. Valid: " + std::string(entity_kinds_joined()));
}

EntityReply list_entities(const McpClient& client, std::string_view kind, EntityQueryPairs pairs) {
  const auto segment = entity_kind_path_segment(kind);
  if (!segment) return qx::err(unknown_entity_kind_error(kind));
  const EntityConfiguredIds defaults = entity_configured_ids(client);
  if (defaults.workspace && !entity_pairs_have(pairs, "workspace_id")) {
    pairs.emplace_back("workspace_id", defaults.workspace->to_string());
  }
  if (defaults.project && !entity_pairs_have(pairs, "project_id")) {
    pairs.emplace_back("project_id", defaults.project->to_string());
  }
  std::vector<std::string> params;
  params.reserve(pairs.size());
  for (const auto& [key, value] : pairs) {
    // Skipped only now, after the defaults were decided: {"workspace_id", ""} counts as present
    // above, so no default is added, and then drops out here. That lets a caller list without a
    // workspace filter.
    if (value.empty()) continue;
    std::string param = percent_encode_component(key);
    param.push_back('=');
    percent_encode_component(param, value);
    params.push_back(std::move(param));
  }
  return client.get<types::JsonValue>(path_with_query("/" + std::string(*segment), params));
}

EntityReply get_entity(const McpClient& client, std::string_view kind, const types::Uuid& id) {
  const auto path = entity_record_path(kind, id);
  if (!path) return qx::err(unknown_entity_kind_error(kind));
  return client.get<types::JsonValue>(*path);
}

EntityReply create_entity(const McpClient& client, std::string_view kind, nlohmann::json body) {
  const auto segment = entity_kind_path_segment(kind);
  if (!segment) return qx::err(unknown_entity_kind_error(kind));
  // nlohmann throws when a string key is used on an array or a plain value, so a body that is no
  // object is replaced by {} before members are set.
  if (!body.is_object()) body = nlohmann::json::object();
  const EntityConfiguredIds defaults = entity_configured_ids(client);
  // contains is true for a null member too, so "workspace_id": null keeps the default out and is
  // sent as null.
  if (defaults.workspace && !body.contains("workspace_id")) {
    body["workspace_id"] = defaults.workspace->to_string();
  }
  if (defaults.project && !body.contains("project_id")) {
    body["project_id"] = defaults.project->to_string();
  }
  std::string path = "/" + std::string(*segment);
  // A key result is created under its goal: kind "kr" with goal_id G goes to /goals/G/key-results,
  // and the plain segment path is not used.
  if (std::find(std::begin(kEntityGoalKinds), std::end(kEntityGoalKinds), kind) !=
      std::end(kEntityGoalKinds)) {
    std::optional<types::Uuid> goal_id;
    // A goal_id that is no string or does not parse as a UUID ends in the same refusal as a
    // missing one.
    if (const std::string* goal = types::json_string_member(body, "goal_id")) {
      if (auto parsed = types::Uuid::parse(*goal)) goal_id = *parsed;
    }
    if (!goal_id) {
      return qx::err(entity_call_refusal("goal_id (UUID) is required when creating a key_result"));
    }
    path = "/goals/" + goal_id->to_string() + "/key-results";
    // The goal is now in the path; for other kinds a goal_id stays in the body.
    body.erase("goal_id");
  }
  // The caller's own object, for every entity kind, with the configured ids
  // only where it has none: a member it sent as null or of another kind goes
  // as sent, which a record of fixed members cannot say.
  const OutgoingBody outgoing = OutgoingBody::from_json(body);
  return client.request<types::JsonValue>("POST", path, &outgoing);
}

// Adds no configured ids, unlike create: a change of {"title": "x"} goes out as just that.
EntityReply update_entity(const McpClient& client, std::string_view kind, const types::Uuid& id,
                          nlohmann::json body) {
  const auto path = entity_record_path(kind, id);
  if (!path) return qx::err(unknown_entity_kind_error(kind));
  // The caller's changes as given, as on create.
  const OutgoingBody outgoing = OutgoingBody::from_json(body);
  return client.request<types::JsonValue>("PATCH", *path, &outgoing);
}

EntityReply delete_entity(const McpClient& client, std::string_view kind, const types::Uuid& id) {
  const auto path = entity_record_path(kind, id);
  if (!path) return qx::err(unknown_entity_kind_error(kind));
  return client.request<types::JsonValue>("DELETE", *path);
}

}  // namespace qx::client
