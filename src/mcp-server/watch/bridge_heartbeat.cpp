/*
 * Reports the served checkouts to the hosted service and keeps a claimed refresh lease renewed.
 * The heartbeat is a single call whose outcome reaches its caller through two atomics; the renewal
 * is a loop that blocks its thread until the stop token fires. In both, a failed request is logged
 * at debug level and not returned.
 */
#include "mcp-server/watch/bridge_heartbeat.hpp"

#include <condition_variable>
#include <mutex>

#include "mcp-client/calls/sync_bridge.hpp"
#include "mcp-tools/domains/keeper/keeper_log.hpp"

namespace qx::server {

void publish_bridge_heartbeat(const client::McpClient& client,
                              const std::vector<WatchTarget>& projects, const types::Uuid& owner_id,
                              std::atomic<bool>& hosted_available,
                              std::atomic<bool>& heartbeat_busy,
                              const CheckoutRecordBuilder& build_record) {
  std::vector<WatchTarget> with_checkout;
  for (const WatchTarget& project : projects) {
    if (project.checkout_id) with_checkout.push_back(project);
  }
  std::vector<client::SyncBridgeCheckout> checkouts;
  for (HostedCheckout& hosted : hosted_checkouts_for_targets(with_checkout, build_record)) {
    checkouts.push_back(std::move(hosted.checkout));
  }
  auto sent = client::send_sync_bridge_heartbeat(client, checkouts, "running", owner_id);
  if (!sent) {
    const auto* http = sent.error().get<types::ClientError::Http>();
    // `http` is null when the failure was not an HTTP status; such failures leave
    // `hosted_available` as it is.
    if (http != nullptr && (http->status == 404 || http->status == 405 || http->status == 501)) {
      hosted_available.store(false);
      tools::keeper_log(tools::KeeperLevel::Debug,
                        "watch: hosted bridge heartbeat endpoint is not available on this deployment");
    } else {
      tools::keeper_log(tools::KeeperLevel::Debug,
                        "watch: could not publish hosted bridge heartbeat: " + types::to_string(sent.error()));
    }
  }
  // Comes last, after success and failure alike, so the flag covers the whole send.
  heartbeat_busy.store(false);
}

void run_refresh_lease_renewal(const client::McpClient& client, const std::string& request_id,
                               const std::string& checkout_id, const std::string& lease_token,
                               std::stop_token stop, std::chrono::milliseconds period) {
  // The mutex guards no data; it is there because the condition variable needs a lock to wait on.
  std::mutex mutex;
  std::condition_variable_any wake;
  auto next = std::chrono::steady_clock::now() + period;
  std::unique_lock lock(mutex);
  for (;;) {
    // Only a stop request ends the wait early; a renewal in flight is
    // finished before the stop is looked at again.
    if (wake.wait_until(lock, stop, next, [] { return false; }) || stop.stop_requested()) return;
    // With a 45 s period, a renewal that starts at 45 s and takes 100 s ends at 145 s. The tick at
    // 90 s is past, so another renewal starts at once, and `next` moves to 180 s: one late
    // renewal, not a burst.
    const auto now = std::chrono::steady_clock::now();
    while (next <= now) next += period;  // missed ticks are skipped
    lock.unlock();
    auto renewed =
        client::renew_refresh_lease(client, request_id, checkout_id, lease_token, kRenewedLeaseSeconds);
    if (!renewed) {
      tools::keeper_log(tools::KeeperLevel::Debug,
                        "watch: could not renew hosted refresh lease: " + types::to_string(renewed.error()));
    }
    // The wait at the top of the loop needs the lock held again.
    lock.lock();
  }
}

}  // namespace qx::server
