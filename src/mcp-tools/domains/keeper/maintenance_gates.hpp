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
#include <string>
#include <string_view>

#include "mcp-types/digest/uuid.hpp"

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

// The checkout's own `.quorvelantrix/config.json`, trusted only while its
// recorded root, fingerprint and remote identity still describe the folder.
class LocalCheckoutBindings final : public CheckoutBindings {
 public:
  std::optional<types::Uuid> bound_workspace(std::string_view folder,
                                             const types::Uuid& expected_project) const override;
};

// False for a broad or sensitive root unless `allow_broad` (the
// QUORVELANTRIX_ALLOW_BROAD_INGEST setting) opts in. The first refusal of the
// process is logged as a WARN; later ones, for any folder and caller, are
// not. `reported` is that process-wide mark unless a caller brings its own.
bool root_allows_index_maintenance(std::string_view folder, bool allow_broad);
bool root_allows_index_maintenance(std::string_view folder, bool allow_broad,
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

// The kinds of background run that the index keeper spaces apart, each with
// its own slot and fixed minimum spacing.
enum class MaintenanceRun {
  IncrementalRefresh,  // 10 s
  ActiveHotRefresh,    // 15 s
  StaleReingest,       // 60 s
  OverlayRefresh,      // 60 s: the scope repair and the hosted refresh request together
  AgingRefresh,        // 300 s
  RegistryPrune,       // 300 s
  DuplicateRefresh,    // 300 s
};
std::uint64_t maintenance_spacing_secs(MaintenanceRun run);

// One context's seven slots, all never granted at first.
class MaintenanceThrottles {
 public:
  bool try_acquire(MaintenanceRun run) {
    return slot(run).try_acquire(maintenance_spacing_secs(run));
  }
  bool try_acquire(MaintenanceRun run, MaintenanceThrottle::Clock::time_point now) {
    return slot(run).try_acquire(maintenance_spacing_secs(run), now);
  }

 private:
  MaintenanceThrottle& slot(MaintenanceRun run) { return slots_[static_cast<std::size_t>(run)]; }
  MaintenanceThrottle slots_[7];
};

// What a session-driven refresh knows of its session when it starts.
struct MaintenanceSessionSnapshot {
  std::optional<std::string> folder;  // the bound folder
  std::optional<types::Uuid> project_id;
  std::optional<types::Uuid> workspace_id;
};

struct MaintenanceTarget {
  std::string folder;
  types::Uuid project_id;
  types::Uuid workspace_id;  // as the checkout's own binding names it

  friend bool operator==(const MaintenanceTarget&, const MaintenanceTarget&) = default;
};

// The gates a session-driven refresh passes before its own checks: a bound
// folder and project, an existing directory, no broad root, and a binding
// that confirms the project and agrees with the session's workspace.
std::optional<MaintenanceTarget> maintenance_session_prologue(
    const MaintenanceSessionSnapshot& snapshot, const CheckoutBindings& bindings,
    std::string_view operation, bool allow_broad);

}  // namespace qx::tools
