// The two files through which other processes steer a running watcher:
// `watch.stop.json` asks one particular watcher to stop, `watch.reload`
// asks whichever runs to reload its mapping. The watcher looks for both on
// its control tick, the stop request first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "mcp-client/watch_reload.hpp"
#include "mcp-server/watch/watch_lock.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"

namespace qx::server {

inline constexpr std::string_view kWatchStopFile = "watch.stop.json";
using client::kWatchReloadFile;

struct WatchStopRequest {
  std::uint16_t schema_version = 1;
  std::string role;
  std::uint32_t pid = 0;
  types::Uuid owner_id;
  std::string requested_at;  // never interpreted

  friend bool operator==(const WatchStopRequest&, const WatchStopRequest&) = default;
};
const types::json::Record& describe(const WatchStopRequest*);

// True when a stop request addressed to this watcher (schema 1, our role,
// its pid and owner id) was found and deleted. Anything else leaves the
// file where it is and answers false.
bool consume_stop_request(const std::filesystem::path& folder, const WatchDaemonIdentity& self);

// True when `watch.reload` was there and is now deleted.
bool consume_reload_request(const std::filesystem::path& folder);

}  // namespace qx::server
