/*
 * Carries out list and get, the two reading actions. Both wrap their service request in a callable
 * and give it to entity_read_through, which runs it directly or, for a hot kind in a UUID
 * workspace, hands it to read_through with a cache key. The JSON that comes back is rendered to
 * text first and then moved into the reply, since the rendering still reads from it.
 */
#include <nlohmann/json.hpp>

#include "mcp-client/calls/entities.hpp"
#include "mcp-tools/domains/entity/call.hpp"
#include "mcp-tools/domains/entity/render.hpp"
#include "mcp-tools/domains/warm_cache/hot_list_key.hpp"

namespace qx::tools {
namespace {

// What a miss costs when the service answers at its usual speed.
constexpr std::uint64_t kEntityReadBaselineMs = 150;

// Scope pairs come first, then the query's own. With no scope, {"limit": 20, "archived": false,
// "tags": ["a"]} gives archived=false and limit=20. A query that is not an object adds nothing and
// is not refused.
client::EntityQueryPairs entity_read_pairs(const EntityCall& call) {
  client::EntityQueryPairs pairs;
  if (call.scope.workspace_id) pairs.emplace_back("workspace_id", *call.scope.workspace_id);
  if (call.scope.project_id) pairs.emplace_back("project_id", *call.scope.project_id);
  if (!call.input.query || !call.input.query->get().is_object()) return pairs;
  // Members come in key byte order; values that have no one text form
  // (null, lists, objects) are left out.
  for (const auto& [key, value] : call.input.query->get().items()) {
    if (value.is_string()) {
      pairs.emplace_back(key, value.get<std::string>());
    } else if (value.is_boolean()) {
      pairs.emplace_back(key, value.get<bool>() ? "true" : "false");
    } else if (value.is_number()) {
      pairs.emplace_back(key, value.dump());
    }
  }
  return pairs;
}

// What the cache key and read_through need, with the ids already parsed.
struct EntityWarmTarget {
  WarmCacheKind kind;
  types::Uuid workspace;
  std::optional<types::Uuid> project;
};

// Only the hot kinds in a workspace named by a UUID are kept warm.
std::optional<EntityWarmTarget> entity_warm_target(const EntityCall& call) {
  const auto kind = entity_hot_cache_kind(call.kind);
  if (!kind || !call.scope.workspace_id) return std::nullopt;
  auto workspace = types::Uuid::parse(*call.scope.workspace_id);
  if (!workspace) return std::nullopt;
  return EntityWarmTarget{*kind, *workspace, types::Uuid::parse_optional(call.scope.project_id)};
}

// The filter must tell apart requests that differ within one kind and scope, because it is the
// part of the key that carries their details.
Result<nlohmann::json, types::ClientError> entity_read_through(const EntityCall& call,
                                                               std::string_view filter,
                                                               const WarmCachePrimary& primary) {
  const auto target = entity_warm_target(call);
  if (!target) return primary();
  std::optional<std::string> user_scope = user_scope_key_or_default();
  // The key is built before the call below, which moves user_scope away.
  std::string key =
      build_hot_list_cache_key(target->workspace, user_scope, target->project, call.kind, filter);
  return read_through(target->kind, std::move(key), std::move(user_scope), target->workspace,
                      target->project, kEntityReadBaselineMs, call.handles.product_layer,
                      primary);
}

// Unwraps a client reply into the plain JSON result that the callable must return, passing an
// error on as it is.
Result<nlohmann::json, types::ClientError> entity_taken(client::EntityReply reply) {
  if (!reply) return qx::err(std::move(reply).error());
  return reply->take();
}

}  // namespace

ToolOutcome entity_list(const EntityCall& call) {
  client::EntityQueryPairs pairs = entity_read_pairs(call);
  // The filter text has to be made before the pairs are moved into the lambda. The lambda owns its
  // copies and does not change them, so it sends the same pairs whenever it runs.
  const std::string filter = entity_query_pairs_json(pairs);
  auto reply = entity_read_through(
      call, filter, [client = call.handles.client, kind = call.kind, pairs = std::move(pairs)] {
        return entity_taken(client::list_entities(client, kind, pairs));
      });
  if (!reply) return qx::err(std::move(reply).error());

  const nlohmann::json* items = entity_items(*reply);
  std::string text;
  // A reply with no recognisable list reads the same as an empty list, but its JSON is still
  // returned as the value.
  if (items == nullptr || items->empty()) {
    text = "No " + entity_kind_plural(call.kind) + " found.";
  } else {
    text = "Found " + std::to_string(items->size()) + " " + entity_kind_plural(call.kind) + ":\n\n";
    // About 128 bytes a line is just a guess to save reallocations; longer lines still fit.
    text.reserve(text.size() + items->size() * 128);
    std::size_t number = 0;
    for (const nlohmann::json& item : *items) {
      text += render_entity_list_line(call.kind, ++number, item);
      text.push_back('\n');
    }
  }
  // The reply is moved last because items points into it.
  return entity_reply(std::nullopt, std::move(text), std::move(*reply));
}

ToolOutcome entity_get(const EntityCall& call, const EntityResolution& record) {
  const std::string id = record.id.to_string();
  // The id text takes the filter's place in the key. A list's filter is a JSON array starting with
  // "[", so the two cannot be equal.
  auto reply = entity_read_through(
      call, id, [client = call.handles.client, kind = call.kind, target = record.id] {
        return entity_taken(client::get_entity(client, kind, target));
      });
  if (!reply) return qx::err(std::move(reply).error());
  const std::string line = render_entity_record(call.kind, *reply);
  // The record line can come out empty when the reply holds nothing to show; the id then stands in
  // for it.
  std::string text =
      line.empty() ? "Fetched " + call.kind + " " + id + "." : "Fetched " + call.kind + ": " + line;
  return entity_reply(record.note, std::move(text), std::move(*reply));
}

}  // namespace qx::tools
