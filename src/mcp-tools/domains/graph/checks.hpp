// What the graph tools share before and after their one request: the
// arguments an action cannot do without (each refused with its own fixed
// message), the free target-type word folded to the service's four kinds,
// the warm-cache key of a graph action, and readers of the service's
// untyped replies that never fail on a shape they do not expect.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/warm_cache/warm_cache.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/protocol/tool.hpp"
#include "mcp-types/result.hpp"

namespace qx::session {
class SessionManager;
}

namespace qx::tools {

class AccelerationLayer;
class ProductLayer;

// What every graph tool object holds: the client, the session the scope
// resolver reads, and the two warm-cache layers.
struct GraphToolHandles {
  client::McpClient client;
  std::shared_ptr<session::SessionManager> sessions;
  std::shared_ptr<ProductLayer> product_layer;
  std::shared_ptr<AccelerationLayer> acceleration_layer;
};

using GraphReply = Result<nlohmann::json, types::ClientError>;

// What a warm-cache read-through hands the renderer.
struct GraphWarmReply {
  nlohmann::json reply;
  bool hit = false;
  std::optional<std::uint64_t> age_ms;
};

// With a request (the scope had a workspace): the lookup of `kind`, on a
// miss the primary and, after its success, the background write of what
// `normalise` left of its reply. Without one: the primary alone. The
// primary's error comes back unchanged and is never cached.
Result<GraphWarmReply, types::ClientError> graph_read_through(
    const GraphToolHandles& handles, WarmCacheKind kind, std::optional<WarmCacheRequest> request,
    std::uint64_t baseline_ms, const std::function<GraphReply()>& primary,
    const std::function<void(nlohmann::json&)>& normalise = {});

// The service's reply as a plain value.
GraphReply graph_reply_value(Result<types::JsonValue, types::ClientError> reply);

template <class T>
using GraphChecked = Result<T, types::ClientError>;

// A Validation error with the message alone.
types::ClientError graph_refusal(std::string message);

// One required argument: the message when it is absent and, for the
// arguments read as UUIDs, the message when its text is no UUID.
struct GraphArgumentRule {
  std::string_view missing;
  std::string_view invalid{};
};

inline constexpr GraphArgumentRule RELATED_NODE_ID{"node_id is required for related action"};
inline constexpr GraphArgumentRule DEPENDENCIES_TARGET_ID{
    "target_id is required for dependencies action"};
inline constexpr GraphArgumentRule IMPACT_TARGET_ID{"target_id is required for impact action"};
inline constexpr GraphArgumentRule CALL_PATH_SOURCE_TYPE{
    "source_type is required (e.g., 'function')"};
inline constexpr GraphArgumentRule CALL_PATH_SOURCE_ID{
    "source_id is required (function identifier)"};
inline constexpr GraphArgumentRule PATH_SOURCE_NODE_ID{"source_node_id is required",
                                                       "Invalid source_node_id UUID"};
inline constexpr GraphArgumentRule PATH_TARGET_NODE_ID{"target_node_id is required",
                                                       "Invalid target_node_id UUID"};
// The dispatcher has no node when the text is no UUID, so both read alike.
inline constexpr GraphArgumentRule DECISIONS_NODE_ID{"node_id is required for decisions action",
                                                     "node_id is required for decisions action"};
inline constexpr GraphArgumentRule USAGES_TARGET_ID{
    "target_id is required for usages (component/type/function name)"};

// The value unchanged (an empty text counts as given), or the rule's
// missing message.
GraphChecked<std::string> require_argument(const std::optional<std::string>& value,
                                           const GraphArgumentRule& rule);
// The text parsed as a UUID in any of its standard forms; absent gives the
// missing message, anything else that is no UUID the invalid one.
GraphChecked<types::Uuid> require_uuid_argument(const std::optional<std::string>& value,
                                                const GraphArgumentRule& rule);

// The `dependencies` action's target type: the given one, else "function".
std::string dependencies_target_type(const std::optional<std::string>& target_type);

// A given, non-blank type trimmed, ASCII-lowered and folded onto "type",
// "function", "module" or "variable" where it names one of them (other
// words pass through lowered); without one, "type" for an identifier that
// starts with an ASCII capital, else none.
std::optional<std::string> normalize_target_type(const std::optional<std::string>& target_type,
                                                 std::string_view target_id);
// The same, "component" when that gives none.
std::string usages_target_type(const std::optional<std::string>& target_type,
                               std::string_view target_id);

// "{workspace}:{project or no_project}:graph_{action}:{suffix}". The suffix
// goes in unchanged: whatever free text it joins is made a key part first
// (graph_key_part), so that separators inside a text cannot move its bounds.
std::string graph_action_cache_key(const types::Uuid& workspace,
                                   const std::optional<types::Uuid>& project,
                                   std::string_view action, std::string_view suffix);
// A free text percent-encoded for a key: "a->b" and "c" stay apart from
// "a" and "b->c" once joined.
std::string graph_key_part(std::string_view text);

// The prefix put directly before the text of a text first item; any other
// result is left as it was.
void prepend_to_first_text(types::ToolResult& result, std::string prefix);

std::string string_or_unknown(const std::optional<std::string>& text);

// ---- reply readers: any shape, never a failure ----

// Nodes on the path a path reply describes (an edge count plus one).
std::uint64_t path_node_count(const nlohmann::json& reply);
// Copies the first path's `functions` to `path` when the reply has none.
void promote_first_path_functions(nlohmann::json& reply);
// The length of the first candidate member that holds an array.
std::optional<std::size_t> first_array_len(const nlohmann::json& reply,
                                           std::initializer_list<std::string_view> names);
// The first candidate member that holds a non-negative integer, else the
// fallback.
std::uint64_t first_unsigned_or(const nlohmann::json& reply,
                                std::initializer_list<std::string_view> names,
                                std::uint64_t fallback);
// The last element of a non-empty `data_points` array; null when none.
const nlohmann::json* last_data_point(const nlohmann::json& reply);

// Readers of one member of an object reply (anything else: as if missing).
const nlohmann::json* graph_member(const nlohmann::json& reply, std::string_view name);
std::optional<std::string_view> graph_text_member(const nlohmann::json& reply,
                                                  std::string_view name);
// The length of an array member, else 0.
std::size_t graph_array_len(const nlohmann::json& reply, std::string_view name);

}  // namespace qx::tools
