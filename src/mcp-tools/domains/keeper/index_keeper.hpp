// The keep-warm daemon of the stdio server: every tick it enumerates the
// checkouts this machine knows (the local index registry and the folder
// mappings), picks those whose uploaded index is missing, stranded, aging or
// stale, and re-ingests a bounded number of them with bounded concurrency.
// Its only memory across ticks is an in-process map of per-folder cooldowns.
// Also the readers of the index keeper's numeric settings.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/keeper/index_registry.hpp"
#include "mcp-tools/domains/keeper/keep_warm_refresh.hpp"
#include "mcp-tools/domains/keeper/maintenance_gates.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "mcp-types/settings/settings.hpp"

namespace qx::tools {

// Trimmed decimal with an optional "+"; absent, unparsable, overflowing or 0
// gives the fallback.
std::uint64_t setting_u64_or(const std::optional<std::string>& value, std::uint64_t fallback);
std::size_t setting_usize_or(const std::optional<std::string>& value, std::size_t fallback);
// Trimmed decimal with an optional sign; absent, unparsable, overflowing or
// below 1 gives the fallback.
std::int64_t setting_positive_secs_or(const std::optional<std::string>& value,
                                      std::int64_t fallback);

// An index older than this is stale rather than aging.
inline constexpr std::int64_t kStaleIndexSecs = 172800;

struct KeepWarmSettings {
  std::uint64_t tick_secs = 180;
  std::uint64_t cooldown_secs = 1800;
  std::size_t max_per_tick = 6;
  std::size_t max_concurrent = 2;

  static KeepWarmSettings from_settings(const types::Settings& settings);
};

// "0", "no", "off" or "false" (trimmed, ASCII case ignored) switch it off.
bool keep_warm_enabled(const std::optional<std::string>& value);

struct KeepWarmRoot {
  std::string folder;  // as first registered
  types::Uuid project_id;
  std::optional<types::Uuid> workspace_id;  // the hinted workspace

  friend bool operator==(const KeepWarmRoot&, const KeepWarmRoot&) = default;
};

// Keyed by the folder's canonical path (its registered text when it has
// none); paths compare component by component.
using KeepWarmRoots = std::map<std::filesystem::path, KeepWarmRoot>;
// Keys the two registries contradict each other on; lives for one pass.
using KeepWarmConflicts = std::set<std::filesystem::path>;

std::filesystem::path keep_warm_key(std::string_view folder);

// Merges one registered folder into the roots. Folders without a project,
// missing folders and broad roots are ignored; a folder named with two
// projects, or with two workspaces, leaves the pass with one WARN.
void add_keep_warm_root(KeepWarmRoots& roots, KeepWarmConflicts& conflicts, std::string_view folder,
                        const std::optional<types::Uuid>& project_id,
                        const std::optional<types::Uuid>& workspace_id, bool allow_broad);

// What the daemon needs from its surroundings. `for_process` gives the real
// ones; tests replace the clocks, the sleep, the home folder and the services.
struct KeeperServices {
  using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;
  // Waits until the instant; false when the daemon must stop.
  using Sleeper = std::function<bool(std::chrono::steady_clock::time_point)>;

  types::Settings settings;
  HomeLookup home;
  MonotonicClock monotonic_now;
  WallClock utc_now;
  Sleeper sleep_until;
  std::shared_ptr<const CheckoutBindings> bindings;
  std::shared_ptr<const LocalIndexState> index_state;
  std::shared_ptr<const RefreshIngest> ingest;
  types::Runtime* runtime = nullptr;  // runs the refresh tasks

  // The process's settings, clocks and home folder; a sleep that ends
  // when the runtime stops; no confirmed checkout binding; the registry file
  // as local index state; and the ingest this build has.
  // Without a runtime the sleep never reports a stop and nothing is spawned.
  static KeeperServices for_process(types::Runtime* runtime);
};

class KeepWarmDaemon {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  // Takes its numbers from `services.settings` once, here.
  KeepWarmDaemon(client::McpClient client, KeeperServices services);

  // Logs the start event, then runs one pass per tick on the grid
  // start + k * tick (the first at once) until the sleeper says stop. An
  // overrun pass is followed at once by the overdue tick; the other missed
  // ticks are dropped.
  void run();

  // Prunes the registry, enumerates and classifies, and refreshes the chosen
  // folders; returns once every refresh it started has ended.
  void run_pass();

  KeepWarmRoots enumerate_roots() const;
  // The roots that need a refresh now, in map order.
  std::vector<KeepWarmCandidate> classify(const KeepWarmRoots& roots, Instant now) const;

  const KeepWarmSettings& settings() const { return settings_; }

 private:
  client::McpClient client_;
  KeeperServices services_;
  KeepWarmSettings settings_;
  std::map<std::filesystem::path, Instant> cooldowns_;
};

// Orders candidates for the tick's limited slots: never-indexed and stranded
// folders first, then the oldest index; stable.
void order_keep_warm_candidates(std::vector<KeepWarmCandidate>& candidates);

// The daemon task; returns only when the runtime stops.
void index_keeper_loop(client::McpClient client, KeeperServices services);

// Applies QUORVELANTRIX_KEEP_WARM and, when on, starts `index_keeper_loop`
// detached on the runtime's blocking pool with its own client copy. True
// when it started.
bool spawn_keep_warm_daemon(const client::McpClient& client, KeeperServices services);

}  // namespace qx::tools
