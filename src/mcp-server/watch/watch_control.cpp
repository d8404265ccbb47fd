/*
 * Lets other processes steer a running watcher through two files. A stop request is read, parsed
 * and matched against the watcher's own identity before it is deleted, while a reload request is a
 * bare marker whose contents are not read. Both answer true only after a successful deletion, so
 * that one request is acted on once.
 */
#include "mcp-server/watch/watch_control.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "mcp-client/state_file.hpp"
#include "mcp-server/shared/safe_edit.hpp"
#include "mcp-tools/domains/keeper/keeper_log.hpp"

namespace qx::server {

namespace fs = std::filesystem;

const types::json::Record& describe(const WatchStopRequest*) {
  static constexpr types::json::Field fields[] = {
      types::json::field<&WatchStopRequest::schema_version>("schema_version"),
      types::json::field<&WatchStopRequest::role>("role"),
      types::json::field<&WatchStopRequest::pid>("pid"),
      types::json::field<&WatchStopRequest::owner_id>("owner_id"),
      types::json::field<&WatchStopRequest::requested_at>("requested_at"),
  };
  static constexpr types::json::Record record{"WatchStopRequest", fields};
  return record;
}

bool consume_stop_request(const fs::path& folder, const WatchDaemonIdentity& self) {
  const fs::path path = folder / kWatchStopFile;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  // `lstat` does not follow a link, so a symbolic link fails the regular-file test here.
  if (!S_ISREG(info.st_mode) || static_cast<std::uintmax_t>(info.st_size) > kWatchControlFileLimit) {
    return false;
  }
  // The limit and the refusal of links are given again, since the file may have grown or been
  // replaced after the `lstat`.
  auto bytes = client::read_bounded_state_file(path, {}, client::Links::Refuse,
                                               static_cast<std::size_t>(kWatchControlFileLimit));
  if (!bytes || !*bytes) return false;
  auto request = types::json::from_text<WatchStopRequest>(**bytes);
  if (!request) return false;
  if (request->schema_version != 1 || request->role != kSyncBridgeRole || request->pid != self.pid ||
      request->owner_id != self.owner_id) {
    return false;
  }
  auto removed = remove_managed_file(path, **bytes);
  if (!removed) {
    tools::keeper_log(tools::KeeperLevel::Debug,
                      "watch: could not consume graceful stop request: " + removed.error());
    return false;
  }
  return *removed;
}

bool consume_reload_request(const fs::path& folder) {
  const fs::path path = folder / kWatchReloadFile;
  // The deletion is itself the test: with no look beforehand, a request cannot vanish between
  // check and removal. A missing file is the usual case and is not logged.
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  tools::keeper_log(tools::KeeperLevel::Debug,
                    "watch: could not consume reload request: " +
                        std::error_code(errno, std::system_category()).message());
  return false;
}

}  // namespace qx::server
