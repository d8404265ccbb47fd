// One sync-bridge daemon per user: the switch that turns it off, the lock
// file the running daemon holds for its whole life, the detached launch,
// and the heartbeat file in which the daemon says who it is and when it was
// last alive. Other processes judge and stop the bridge from these files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/watch_reload.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::server {

inline constexpr std::string_view kSyncBridgeRole = "hosted_sync_bridge";
using client::kWatchLockFile;
inline constexpr std::string_view kWatchHeartbeatFile = "watch.heartbeat.json";
// Larger heartbeat or stop-request files are not read.
inline constexpr std::uintmax_t kWatchControlFileLimit = 65'536;

struct WatchHeartbeat {
  std::uint16_t schema_version = 1;
  std::string role;
  std::string version;
  std::uint32_t pid = 0;
  types::Uuid owner_id;
  std::uint64_t target_count = 0;
  std::string refreshed_at;

  friend bool operator==(const WatchHeartbeat&, const WatchHeartbeat&) = default;
};
const types::json::Record& describe(const WatchHeartbeat*);

struct WatchDaemonIdentity {
  std::filesystem::path heartbeat_path;
  types::Uuid owner_id;
  std::uint32_t pid = 0;
};

// QUORVELANTRIX_WATCH: "0", "no", "off" and "false" (trimmed, any ASCII
// case) turn the bridge off; unset or anything else leaves it on.
bool watch_env_enabled();

// The state folder (created with its parents) and its `watch.lock`, opened
// for reading and writing, created when missing, never truncated, and
// readable by its owner alone (0600). -1 on any failure.
int open_watch_lock(const std::filesystem::path& folder);

// A non-blocking exclusive lock on the open lock file; true when taken.
bool try_lock_watch_file(int fd);

// "Another daemon holds the lock": a non-blocking exclusive lock that is
// released at once when it could be taken.
bool watch_lock_is_held(int fd);

// One compact object and a newline, members in their fixed order.
std::string encode_watch_heartbeat(const WatchHeartbeat& heartbeat);

// Writes this daemon's heartbeat; failures are logged at debug level only.
void write_watch_heartbeat(const WatchDaemonIdentity& identity, std::uint64_t target_count);

// None when the file does not exist; an error text when it cannot be
// examined, is not a regular file, is too large or does not decode.
Result<std::optional<WatchHeartbeat>, std::string> read_watch_heartbeat(
    const std::filesystem::path& path);

// Schema 1, our role, and written between three minutes ago and five
// minutes ahead of `now` (both ends included).
bool watch_heartbeat_fresh(const WatchHeartbeat& heartbeat, const types::Timestamp& now);

// Starts `watch` detached unless the bridge is off or a daemon holds the
// lock; never fails to its caller. In dry-run mode the plan names the
// watcher and the files it makes (plan_watcher_files) instead;
// `replacing_running`: the running daemon has been asked to stop for this
// one, so the plan names it although that daemon holds the lock yet.
void launch_background_watcher(bool replacing_running = false);

// In dry-run mode: what a watcher makes as it starts, however it was
// started: the lock file it holds, where there is none yet.
void plan_watcher_files();
// The files a watcher writes as it runs, as a plan's detail says them.
std::string watcher_files_detail();

// The program the launcher runs: the managed helper when it is there (in a
// dry run always: every road that starts the watcher has planned that copy
// first), else this executable, else the managed helper path regardless.
std::filesystem::path background_watcher_program();

}  // namespace qx::server
