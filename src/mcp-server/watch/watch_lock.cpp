/*
 * Tells whether a background watcher is wanted and running, and starts one when it is not. Two
 * files carry the state: a lock file, held through flock while a watcher runs, and a JSON
 * heartbeat with its identity and last refresh time. A launch checks the setting, then either
 * records a plan in a dry run or probes the lock, spawns a detached process and registers an undo
 * step that stops it. Reading a heartbeat and judging its age are separate steps, so one that
 * decodes well may still be stale.
 */
#include "mcp-server/watch/watch_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <system_error>
#include <thread>

#include "mcp-client/readiness/machine_identity.hpp"
#include "mcp-client/state_file.hpp"
#include "mcp-server/cli.hpp"
#include "mcp-server/hook_handlers/background_launch.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-server/shared/product_command.hpp"
#include "mcp-server/shared/safe_edit.hpp"
#include "mcp-session/dirty_files.hpp"
#include "mcp-tools/domains/keeper/keeper_log.hpp"
#include "mcp-types/files/undo_journal.hpp"
#include "mcp-types/process/process.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server {

namespace fs = std::filesystem;

// The pointer parameter is unnamed because only its type matters: it selects this overload. The
// tables are static, so the returned reference stays valid.
const types::json::Record& describe(const WatchHeartbeat*) {
  static constexpr types::json::Field fields[] = {
      types::json::field<&WatchHeartbeat::schema_version>("schema_version"),
      types::json::field<&WatchHeartbeat::role>("role"),
      types::json::field<&WatchHeartbeat::version>("version"),
      types::json::field<&WatchHeartbeat::pid>("pid"),
      types::json::field<&WatchHeartbeat::owner_id>("owner_id"),
      types::json::field<&WatchHeartbeat::target_count>("target_count"),
      types::json::field<&WatchHeartbeat::refreshed_at>("refreshed_at"),
  };
  static constexpr types::json::Record record{"WatchHeartbeat", fields};
  return record;
}

// On unless switched off: an unset value, or a word outside the four below, leaves the watcher
// enabled. Case and surrounding spaces do not count, so " Off " disables it.
bool watch_env_enabled() {
  const auto& value = types::current_settings().watch;
  if (!value) return true;
  const std::string word = types::ascii_lowercase(types::trim_white_space(*value));
  return word != "0" && word != "no" && word != "off" && word != "false";
}

// Returns a descriptor the caller must close, or -1 if the folder or file cannot be made.
// O_CLOEXEC keeps the descriptor out of programs started later, which could otherwise keep the
// lock alive.
int open_watch_lock(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return -1;
  int fd = -1;
  do {
    fd = ::open((folder / kWatchLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  // A lock file left by an older build may be readable by others; it is
  // a state file like any other. One we do not own keeps its mode.
  if (fd >= 0) {
    while (::fchmod(fd, 0600) != 0 && errno == EINTR) {
    }
  }
  return fd;
}

// Returns at once instead of waiting. A lock held elsewhere and any other flock failure except an
// interruption both give false. A lock taken here lasts until it is released or its open file is
// closed.
bool try_lock_watch_file(int fd) {
  int locked = 0;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  return locked == 0;
}

// Probes by taking the lock and giving it back. Do not pass a descriptor that already holds the
// lock: the attempt would succeed and the unlock would then release it.
bool watch_lock_is_held(int fd) {
  if (!try_lock_watch_file(fd)) return true;
  ::flock(fd, LOCK_UN);
  return false;
}

std::string encode_watch_heartbeat(const WatchHeartbeat& heartbeat) {
  return types::json::to_text(heartbeat) + "\n";
}

// Best effort: a refused or failed write leaves just a debug message, and the caller is not told.
void write_watch_heartbeat(const WatchDaemonIdentity& identity, std::uint64_t target_count) {
  WatchHeartbeat heartbeat;
  heartbeat.role = std::string(kSyncBridgeRole);
  heartbeat.version = std::string(kVersion);
  heartbeat.pid = identity.pid;
  heartbeat.owner_id = identity.owner_id;
  heartbeat.target_count = target_count;
  heartbeat.refreshed_at = types::Timestamp::now().to_rfc3339(types::Rfc3339Offset::PlusZero,
                                                              types::Rfc3339Fraction::Fewest);
  auto fail = [](const std::string& error) {
    tools::keeper_log(tools::KeeperLevel::Debug, "watch: could not update heartbeat: " + error);
  };
  if (auto refused = refuse_symlinked_delete(identity.heartbeat_path)) return fail(*refused);
  auto written = write_file_safely(identity.heartbeat_path, encode_watch_heartbeat(heartbeat),
                                   PreImage::unchecked());
  if (!written) fail(written.error());
}

// Separates three results: no heartbeat (an empty optional), a file that cannot be used (an
// error), and a decoded heartbeat.
Result<std::optional<WatchHeartbeat>, std::string> read_watch_heartbeat(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::optional<WatchHeartbeat>{};
    return qx::err(std::error_code(errno, std::system_category()).message());
  }
  // lstat does not follow links, so a symlink fails the regular-file test. The read below applies
  // the same limit again, because the file may change after this look.
  if (!S_ISREG(info.st_mode) || static_cast<std::uintmax_t>(info.st_size) > kWatchControlFileLimit) {
    return qx::err(std::string("invalid sync bridge heartbeat file"));
  }
  auto text = client::read_bounded_state_file(path, {}, client::Links::Refuse,
                                              static_cast<std::size_t>(kWatchControlFileLimit));
  if (!text) return qx::err(std::move(text.error().message));
  if (!*text) return std::optional<WatchHeartbeat>{};
  auto decoded = types::json::from_text<WatchHeartbeat>(**text);
  if (!decoded) return qx::err(decoded.error().to_string());
  return std::optional<WatchHeartbeat>(std::move(*decoded));
}

// Accepts an age from 300 seconds in the future, which allows for clock differences, up to 180
// seconds in the past, both ends included.
bool watch_heartbeat_fresh(const WatchHeartbeat& heartbeat, const types::Timestamp& now) {
  if (heartbeat.schema_version != 1 || heartbeat.role != kSyncBridgeRole) return false;
  const auto refreshed = types::Timestamp::parse_rfc3339(heartbeat.refreshed_at);
  if (!refreshed) return false;
  constexpr std::int64_t kNanos = 1'000'000'000;
  const std::int64_t whole = now.seconds - refreshed->seconds;
  // Rejects far-off times before the multiplication below could overflow. The exact test follows
  // in nanoseconds: 180 whole seconds with now at .2 and the refresh at .5 is 179.7 seconds and
  // fresh; with the fractions swapped it is 180.3 and stale.
  if (whole > 181 || whole < -301) return false;
  const std::int64_t age = whole * kNanos +
                           (static_cast<std::int64_t>(now.nanos) - refreshed->nanos);
  return age >= -300 * kNanos && age <= 180 * kNanos;
}

// Prefers the managed binary and falls back to the running program if that is not there. A dry run
// names the managed path without looking for it.
fs::path background_watcher_program() {
  const fs::path managed = managed_binary_path();
  std::error_code ec;
  if (is_dry_run() || fs::exists(fs::status(managed, ec))) return managed;
  if (auto self = hooks::current_executable_text()) return fs::path(*self);
  return managed;
}

void plan_watcher_files() {
  if (!client::user_home_folder()) return;
  const fs::path folder = client::quorvelantrix_folder();
  record_planned_creation((folder / kWatchLockFile).string(),
                          "  (the lock the background watcher holds while it runs)\n");
}

std::string watcher_files_detail() {
  if (!client::user_home_folder()) return {};
  std::string detail = "  (as it runs it keeps its heartbeat in " +
                       (client::quorvelantrix_folder() / kWatchHeartbeatFile).string() +
                       ", this machine's identity in " + client::machine_id_path().string();
  if (auto dirty = session::dirty_files_path()) {
    detail += " and, for the checkouts it keeps, the lock " +
              session::dirty_files_lock_path(*dirty).string();
  }
  return detail + ")\n";
}

namespace {

// What the launch below would do: the watcher and the files it makes,
// unless one already holds the lock (and stays).
void plan_background_watcher(bool replacing_running) {
  // Asks through the probe rather than open_watch_lock, which would create the folder and the file
  // during a dry run. When a running watcher is being replaced, its lock does not suppress the
  // plan.
  if (client::user_home_folder() && !replacing_running &&
      client::probe_watch_lock(client::quorvelantrix_folder()) == client::WatchLockProbe::Held) {
    return;
  }
  plan_watcher_files();
  record_planned_change("background watcher: " + background_watcher_program().string() + " watch",
                        PlannedChangeKind::Start, watcher_files_detail());
}

}  // namespace

// The replacing_running flag affects just the dry-run plan; a real launch stops at a held lock
// either way, so the old watcher must have let go of it first.
void launch_background_watcher(bool replacing_running) {
  if (!watch_env_enabled()) return;
  if (is_dry_run()) {
    plan_background_watcher(replacing_running);
    return;
  }
  // Without a home folder there is no lock to look at, and the launch goes ahead.
  if (client::user_home_folder()) {
    const int fd = open_watch_lock(client::quorvelantrix_folder());
    if (fd < 0) return;
    const bool held = watch_lock_is_held(fd);
    ::close(fd);
    if (held) return;
  }
  types::Command command(background_watcher_program().string());
  command.arg("watch")
      .stdout_mode(types::OutputMode::Null)
      .stderr_mode(types::OutputMode::Null)
      .keep_credentials();
  auto started = types::spawn_detached(command);
  if (!started) {
    tools::keeper_log(tools::KeeperLevel::Debug,
                      "watch: failed to launch background watcher: " + started.error().message);
    return;
  }
  // A command that is undone leaves no watcher it started: it was not
  // running before, and what it would keep is being put back.
  types::journal_undo_step([pid = static_cast<pid_t>(*started)]() -> std::optional<std::string> {
    // A failed signal, as when the process has already ended, leaves nothing to report.
    if (::kill(pid, SIGTERM) != 0) return std::nullopt;
    // It holds nothing that needs it to finish: a short wait, a look a
    // tenth of a second apart, tells it has ended.
    for (int look = 0; look < 50 && ::kill(pid, 0) == 0; ++look) {
      // Fifty looks of 100 ms make a wait of about five seconds at most; signal 0 tests for the
      // process without disturbing it.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (::kill(pid, 0) != 0) return std::nullopt;
    return "Could not stop the background watcher it started (process " + std::to_string(pid) + ")";
  });
}

}  // namespace qx::server
