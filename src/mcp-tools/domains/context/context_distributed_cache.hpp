// The `context` tool's packs in the product layer's warm cache, shared by
// every instance serving the same deployment: written after a fresh fetch in
// an envelope naming the turn, caller and scope, and accepted on a later turn
// only when every part of the envelope matches it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/records/context_response.hpp"
#include "mcp-types/digest/uuid.hpp"

namespace qx::tools {

class ProductLayer;

inline constexpr std::string_view CONTEXT_WARM_BUNDLE_KIND = "context_warm_bundle";
inline constexpr std::chrono::seconds CONTEXT_WARM_BUNDLE_LIFETIME{300};
inline constexpr std::string_view CONTEXT_ENVELOPE_VERSION = "context-vexal-envelope:v1";
inline constexpr std::size_t CONTEXT_ENVELOPE_MAX_BYTES = 524288;
inline constexpr std::chrono::milliseconds CONTEXT_WARM_LOOKUP_LIMIT{1500};

// The stored form: an object of these members or an array of the seven
// values in this order.
struct DistributedContextCacheEnvelope {
  std::string version;
  std::string identity;
  std::string caller_identity;
  std::string workspace_id;
  std::optional<std::string> project_id;
  std::string scope_hash;
  types::JsonValue payload;
};
const types::json::Record& describe(const DistributedContextCacheEnvelope*);

struct DistributedContextHit {
  client::ContextResponse response;
  std::optional<std::uint64_t> age_ms;
};

// Looks the turn up (waiting at most 1500 ms) and accepts the entry only
// when its envelope matches the turn and its reply has no routing notice;
// a rejection is logged at debug level and counted under
// mcp_vexal_warm_cache_lookup_total{kind="context", outcome=<reason>}.
std::optional<DistributedContextHit> lookup_distributed_context(
    const std::shared_ptr<ProductLayer>& layer, std::string_view caller_identity,
    const types::Uuid& workspace, const std::optional<types::Uuid>& project,
    std::string_view turn_identity);

// Writes the reply under the turn identity of the lookup and, when it
// differs, under the recomputed one, each in the background. A reply whose
// envelope would pass 512 KiB is not written.
void write_distributed_context(const std::shared_ptr<ProductLayer>& layer,
                               std::string_view caller_identity, const types::Uuid& workspace,
                               const std::optional<types::Uuid>& project,
                               std::string_view turn_identity,
                               std::optional<std::string_view> recomputed_turn_identity,
                               const client::ContextResponse& response);

}  // namespace qx::tools
