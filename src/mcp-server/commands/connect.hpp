// `connect`: enrols one exact checkout with a dashboard project. It redeems
// the one-time link token, checks the folder is the repository the
// dashboard expects, binds it, registers it as a managed sync-bridge
// checkout, makes sure a watcher runs (or reloads), then follows the
// enrolment until the first sync is verified or the wait runs out.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/client.hpp"
#include "mcp-server/watch/sync_bridge_service.hpp"
#include "mcp-server/watch/watch_lock.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace qx::server {

inline constexpr std::chrono::seconds kConnectWaitLimit{120};
inline constexpr std::chrono::seconds kConnectPollPause{2};

// Production defaults; tests replace the clock, the pause and the two
// neighbours that would reach the service manager or start a daemon.
struct ConnectServices {
  types::Environment env = types::process_environment();
  client::McpClientOptions client_options;
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
  std::function<void(std::chrono::steady_clock::duration)> sleep;  // real sleep when empty
  std::function<Result<SyncBridgeServiceState, std::string>()> register_service = [] {
    return register_sync_bridge_service();
  };
  std::function<void()> launch_watcher = [] { launch_background_watcher(); };
};

struct ConnectConsole {
  std::ostream* err = nullptr;  // standard error when null
  bool styled = false;
};

// The token as the link carries it: trimmed, at least 45 bytes, starting
// with the configured prefix. None when it cannot be a connection token.
std::optional<std::string> valid_bridge_token(const std::optional<std::string>& token);

// Success, or the message the dispatcher prints after "Connection failed: ",
// with its causes already joined by ": ".
Result<void, std::string> run_connect(const std::optional<std::string>& token,
                                      const std::optional<std::string>& path,
                                      const ConnectServices& services = {},
                                      const ConnectConsole& console = {});

}  // namespace qx::server
