// The sync bridge as a per-user background service, so that it starts
// again after every login: on Linux a systemd user unit running the
// managed helper with `watch`. Registration writes, loads, restarts,
// reports and removes that unit; health is judged from the bridge's lock
// and heartbeat; a running bridge is asked to stop through its stop file.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/watch_reload.hpp"
#include "mcp-types/result.hpp"

namespace qx::server {

enum class SyncBridgeServiceKind : std::uint8_t {
  LinuxSystemdUser,
  MacosLaunchAgent,
  WindowsStartup,
  Unsupported,
};
enum class SyncBridgeRegistration : std::uint8_t { Registered, Absent, Foreign, Unsupported };
// Running: a watcher of this version was running already; nothing was started.
enum class SyncBridgeActivation : std::uint8_t { Loaded, NotLoaded, DryRun, Running, Unsupported };

std::string_view service_kind_label(SyncBridgeServiceKind kind);
std::string_view registration_label(SyncBridgeRegistration registration);
std::string_view activation_label(SyncBridgeActivation activation);

struct SyncBridgeServiceState {
  SyncBridgeServiceKind kind = SyncBridgeServiceKind::Unsupported;
  SyncBridgeRegistration registration = SyncBridgeRegistration::Unsupported;
  SyncBridgeActivation activation = SyncBridgeActivation::Unsupported;
  bool changed = false;

  friend bool operator==(const SyncBridgeServiceState&, const SyncBridgeServiceState&) = default;
};

enum class BridgeRunning : std::uint8_t { Yes, No, Unknown };
enum class BridgeLevel : std::uint8_t { Healthy, Degraded, Down, Disabled };

struct SyncBridgeHealth {
  std::string detail;
  std::optional<std::string> refreshed_at;
  std::optional<std::string> version;
  std::optional<std::uint32_t> pid;
  std::uint64_t target_count = 0;
  std::string component = "hosted_sync_bridge";
  bool enabled = true;
  bool heartbeat_fresh = false;
  BridgeRunning running = BridgeRunning::Unknown;
  BridgeLevel level = BridgeLevel::Down;
};

using client::WatchLockProbe;

// The agent label: our reverse-domain identifier and ".sync-bridge".
inline constexpr std::string_view kSyncBridgeLabel = "com.quorvelantrix.mcp.sync-bridge";
// The marker line every managed registration carries.
inline constexpr std::string_view kSyncBridgeMarker =
    "# Quorvelantrix managed hosted sync bridge: hosted-sync-bridge-v1";

// The launchd property list for a helper path (validated and escaped).
Result<std::string, std::string> launch_agent_plist(std::string_view helper_path);
// The systemd user unit for a helper path (validated and escaped).
Result<std::string, std::string> systemd_user_unit(std::string_view helper_path);

// What the registration must look like on this machine.
struct SyncBridgeServicePlan {
  SyncBridgeServiceKind kind = SyncBridgeServiceKind::LinuxSystemdUser;
  std::string label;
  std::filesystem::path path;
  std::string content;
};
Result<SyncBridgeServicePlan, std::string> sync_bridge_service_plan();

// The program that drives the service manager; tests name a fake. A call
// that has not ended within `limit` is ended, and counts as failed.
struct ServiceManager {
  std::string program = "systemctl";
  std::chrono::milliseconds limit{30'000};
};

// What a written registration leaves for the moment the command that
// wrote it has succeeded: a bridge of another version (or one running
// without a registration) is stopped first, an outdated one restarted.
struct SyncBridgeStart {
  bool replace_running = false;
  bool restart = false;
};
struct SyncBridgeRegistrationWritten {
  SyncBridgeServiceState state;  // activation NotLoaded: nothing started yet
  SyncBridgeStart start;
};
// Writes the registration and has the service manager reread it; starts
// nothing.
Result<SyncBridgeRegistrationWritten, std::string> write_sync_bridge_registration(
    const ServiceManager& manager = {});
// Enables the written registration for every login (the link in
// `default.target.wants`, which systemctl makes from the unit files alone)
// and has the service manager start it, unless a watcher of this version
// runs already. NotLoaded: the manager did not start it, and the caller
// launches the watcher instead. In dry-run mode the plan names what the
// run would make and start (the link, the stop request a running bridge
// would get, the service where the manager answers, which it is asked
// read-only) and DryRun stands for Loaded.
SyncBridgeActivation start_sync_bridge_service(const SyncBridgeStart& start,
                                               const ServiceManager& manager = {});
// The link `systemctl --user enable` makes for the unit at `unit_path`.
std::filesystem::path systemd_wants_link(const std::filesystem::path& unit_path);
// Both at once, for a road that starts the bridge as it registers it.
Result<SyncBridgeServiceState, std::string> register_sync_bridge_service(
    const ServiceManager& manager = {});
Result<SyncBridgeServiceState, std::string> remove_sync_bridge_service(
    const ServiceManager& manager = {});
Result<SyncBridgeServiceState, std::string> sync_bridge_status_for_doctor();
SyncBridgeHealth check_sync_bridge_heartbeat();

// A watcher that was just started needs a moment to take the lock and
// write its first heartbeat; judged at once it would look stopped.
inline constexpr std::chrono::milliseconds kStartedBridgeWait{3'000};
// The health of a bridge started at `started`: read again, a short sleep
// apart, until it shows a running watcher of this version that keeps at
// least `targets` checkouts, or `limit` after the start has passed; the last
// reading is the answer. A new watcher's first heartbeat, written as it
// takes its lock, counts none: it has not yet read which checkouts it keeps.
SyncBridgeHealth await_started_bridge(std::chrono::steady_clock::time_point started,
                                      std::uint64_t targets = 0,
                                      std::chrono::milliseconds limit = kStartedBridgeWait);

Result<bool, std::string> request_sync_bridge_stop();

using client::probe_watch_lock;
// None when there is no file; the text otherwise.
Result<std::optional<std::string>, std::string> read_service_registration(
    const std::filesystem::path& path);
// True only when the program ran and exited with status 0.
bool service_manager_succeeds(const ServiceManager& manager, const std::vector<std::string>& args);

}  // namespace qx::server
