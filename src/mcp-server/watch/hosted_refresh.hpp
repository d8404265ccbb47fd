// The watcher's answer to the service's refresh requests: claim one request
// for the checkouts this machine serves, check that it still fits the local
// mapping, ingest the checkout in full while the claim's lease is kept
// alive, and acknowledge the request with the outcome and a summary.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-server/watch/pending_roots.hpp"
#include "mcp-server/watch/watch_targets.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"

namespace qx::server {

inline constexpr std::string_view kHostedRefreshOrigin = "hosted_refresh";
inline constexpr std::uint32_t kHostedRefreshClaims = 1;
inline constexpr std::uint32_t kHostedRefreshLeaseSeconds = 180;

// How a finished ingest is acknowledged.
struct HostedRefreshVerdict {
  std::string status;  // "completed" or "pending"
  std::optional<std::string> detail_code;
  types::JsonValue summary;  // the acknowledgement's `result`
};

// Reads the ingest reply leniently: a member of the wrong type counts as
// absent.
HostedRefreshVerdict judge_hosted_refresh_reply(const types::JsonValue& reply);

// One run: claims, carries out and acknowledges; never fails. A deployment
// without the claim endpoint clears `hosted_available`; `refresh_busy` is
// cleared on every way out. Each claimed request's lease renewal is started
// through `spawn` and stopped, not awaited, once its ingest ends.
void run_hosted_refresh_task(const client::McpClient& client,
                             const std::vector<WatchTarget>& projects, const types::Uuid& owner_id,
                             std::atomic<bool>& hosted_available, std::atomic<bool>& refresh_busy,
                             const CheckoutRecordBuilder& build_record, const TaskSpawner& spawn);

}  // namespace qx::server
