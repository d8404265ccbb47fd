// The local gates every background index run passes before it touches a
// checkout: the folder is no broad root, its checkout-local binding confirms
// the project (and agrees with the workspace the caller believes in), and the
// kind of run has not started too recently.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "mcp-types/client_config.hpp"
#include "mcp-types/uuid.hpp"

namespace qx::tools {

// Reads a checkout's own binding file. Answers the workspace the checkout is
// bound to when the binding names `expected_project` and its identity holds,
// else nothing.
class CheckoutBindings {
 public:
  virtual ~CheckoutBindings() = default;
  virtual std::optional<types::Uuid> bound_workspace(std::string_view folder,
                                                     const types::Uuid& expected_project) const = 0;
};

// What the process uses until the session manager's checkout binding reader
// is wired in: no checkout counts as bound, so background maintenance skips
// every folder.
class NoCheckoutBindings final : public CheckoutBindings {
 public:
  std::optional<types::Uuid> bound_workspace(std::string_view, const types::Uuid&) const override {
    return std::nullopt;
  }
};

// False for a broad or sensitive root unless QUORVELANTRIX_ALLOW_BROAD_INGEST
// opts in. The first refusal of the process is logged as a WARN; later ones,
// for any folder and caller, are not. `reported` is that process-wide mark
// unless a caller brings its own.
bool root_allows_index_maintenance(std::string_view folder,
                                   const types::Environment& env = types::process_environment());
bool root_allows_index_maintenance(std::string_view folder, const types::Environment& env,
                                   std::atomic<bool>& reported);

// The bound workspace, or nothing when maintenance must skip the folder. A
// hint that contradicts the binding logs a WARN naming both workspaces.
std::optional<types::Uuid> verify_maintenance_binding(const CheckoutBindings& bindings,
                                                      std::string_view folder,
                                                      const std::optional<types::Uuid>& hint,
                                                      const types::Uuid& expected_project,
                                                      std::string_view operation);

// One spacing slot for a kind of background run. The stamp is taken when a
// run is granted, so a failed run still blocks the next for the full spacing.
class MaintenanceThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  bool try_acquire(std::uint64_t min_secs) { return try_acquire(min_secs, Clock::now()); }
  bool try_acquire(std::uint64_t min_secs, Clock::time_point now);

 private:
  std::mutex mu_;
  std::optional<Clock::time_point> last_;
};

}  // namespace qx::tools
