// The watcher's two small messages to the hosted bridge endpoints: a
// heartbeat naming the checkouts it serves, and the renewal that keeps a
// claimed refresh request's lease alive while the request is carried out.
#pragma once

#include <atomic>
#include <chrono>
#include <stop_token>
#include <string>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-server/watch/watch_targets.hpp"
#include "mcp-types/digest/uuid.hpp"

namespace qx::server {

inline constexpr std::chrono::seconds kLeaseRenewalPeriod{45};
inline constexpr std::uint32_t kRenewedLeaseSeconds = 180;

// Sends one "running" heartbeat. A deployment without the endpoint (404,
// 405, 501) clears `hosted_available` for the life of the process; any
// other failure is only logged. Clears `heartbeat_busy` at its end.
void publish_bridge_heartbeat(const client::McpClient& client,
                              const std::vector<WatchTarget>& projects, const types::Uuid& owner_id,
                              std::atomic<bool>& hosted_available,
                              std::atomic<bool>& heartbeat_busy,
                              const CheckoutRecordBuilder& build_record);

// Renews the lease every period, the first time one period after the
// start, until `stop` is requested. The refresh task holds the stop source
// in a `LeaseRenewalStop`, so dropping it ends the renewal too.
void run_refresh_lease_renewal(const client::McpClient& client, const std::string& request_id,
                               const std::string& checkout_id, const std::string& lease_token,
                               std::stop_token stop,
                               std::chrono::milliseconds period = kLeaseRenewalPeriod);

class LeaseRenewalStop {
 public:
  LeaseRenewalStop() = default;
  ~LeaseRenewalStop() { source_.request_stop(); }
  LeaseRenewalStop(const LeaseRenewalStop&) = delete;
  LeaseRenewalStop& operator=(const LeaseRenewalStop&) = delete;

  std::stop_token token() const { return source_.get_token(); }
  void stop() { source_.request_stop(); }

 private:
  std::stop_source source_;
};

}  // namespace qx::server
