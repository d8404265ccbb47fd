// How far init can trust the service's index for the agent's folder: the
// local delta probe (git status and the commits since the folder's recorded
// index time), the automatic-index decision, and the texts of the index
// block, the project map line and the local delta block. All best effort: a
// probe that cannot run contributes nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mcp-client/client.hpp"
#include "mcp-session/git_probe.hpp"
#include "mcp-tools/domains/init/background_tasks.hpp"
#include "mcp-tools/domains/init/init_auto_index.hpp"
#include "mcp-tools/domains/keeper/index_registry.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"

namespace qx::tools {

// Standard output of a git child that exited 0 within the limit, run in
// `folder` with the arguments after "git"; none otherwise.
using GitProbeRunner = std::function<std::optional<std::string>(
    const std::string& folder, const std::vector<std::string>& args,
    std::chrono::milliseconds limit)>;

inline constexpr std::chrono::milliseconds kStatusProbeLimit{1200};
inline constexpr std::chrono::milliseconds kCommitProbeLimit{800};

enum class StatusCategory { Modified, Added, Deleted, Renamed, Untracked, Conflicted, Other };

// One "git status --porcelain=v1" line.
StatusCategory classify_status_line(std::string_view line);
// The entry's path: after the first three characters, the new name of a
// rename, without surrounding quotes; empty for a line too short to hold one.
std::string status_line_path(std::string_view line);

enum class LocalDeltaKind { None, StatusOnly, WithCommits };

struct LocalDelta {
  LocalDeltaKind kind = LocalDeltaKind::None;
  std::uint64_t commits = 0;
  std::uint64_t modified = 0, added = 0, deleted = 0, renamed = 0, untracked = 0,
                conflicted = 0, other = 0;
  std::uint64_t newer_than_index = 0;

  friend bool operator==(const LocalDelta&, const LocalDelta&) = default;
};

// Whether the file at folder/path changed after the reference (true without one).
using ModifiedAfter = std::function<bool(const std::string& folder, const std::string& path,
                                         std::optional<std::chrono::system_clock::time_point>)>;

LocalDelta probe_local_delta(const std::optional<std::string>& folder,
                             std::optional<std::chrono::system_clock::time_point> indexed_at,
                             const ModifiedAfter& modified_after, const GitProbeRunner& git);

// A trimmed unsigned decimal with an optional leading "+", no overflow.
std::optional<std::uint64_t> parse_commit_count(std::string_view text);

enum class AutoIndexReason { Stale, Missing, Aging, LocalChanges };
// "stale", "missing", "aging", "local_changes".
std::string_view auto_index_reason_word(AutoIndexReason reason);

struct AutoIndexInputs {
  std::optional<bool> auto_index;  // the input's value
  bool previously_initialized = false;
  bool has_stats = false;
  std::optional<std::int64_t> hours_since_index;  // set when the entry has a time
  LocalDelta delta;
};

// The reason to record when a task is wanted; none when no task is wanted.
std::optional<AutoIndexReason> auto_index_wanted(const AutoIndexInputs& inputs);

// The index block of a started automatic-index task.
std::string auto_index_started_block(AutoIndexReason reason);
extern const std::string_view kIndexReadyLocalBlock;
extern const std::string_view kIndexUnconfirmedBlock;
extern const std::string_view kIndexWarmingBlock;
extern const std::string_view kIndexBuildingBlock;
extern const std::string_view kIndexUntrustedCheckoutBlock;
extern const std::string_view kIndexNotFoundBlock;

// "Local delta detected: ..." or none when the probe found nothing.
// `bridge_keeps_folder`: the folder has its entry in the local index
// registry, which the managed sync bridge refreshes; a folder without one
// (never indexed here, or forgotten) waits for no refresh of the bridge.
std::optional<std::string> local_delta_block(const LocalDelta& delta,
                                             std::optional<AutoIndexReason> started,
                                             bool bridge_keeps_folder);

// What the project map line reads of the cached agent map.
struct AgentMapView {
  std::string status;
  bool stale = false;
  std::optional<std::string> generated_at;
  std::optional<std::string> error_message;
};
std::optional<std::string> project_map_line(const AgentMapView& map);

// The mcp_checkout_scope annotation of an index status: whether the reply
// was asked for this checkout, and whether the service recognised it.
bool checkout_scope_requested(const nlohmann::json& status);
bool checkout_scope_matched(const nlohmann::json& status);

// The readers of an index status reply that the index block uses.
struct IndexStatusReaders {
  std::function<bool(const nlohmann::json& status, bool prefer_explicit)> reports_indexed;
  std::function<std::optional<std::uint64_t>(const nlohmann::json& status)> file_count;
  std::function<std::optional<std::chrono::system_clock::time_point>(const nlohmann::json&)>
      last_indexed_at;
  std::function<std::optional<std::int64_t>(std::chrono::system_clock::time_point)> hours_since;
  // The notice for an index the service did not confirm for this checkout.
  std::function<std::string(std::uint64_t count, bool age_known, std::int64_t age_hours)>
      overlay_notice;
};

struct FreshnessServices {
  GitProbeRunner git = session::run_git_probe_command;
  ModifiedAfter modified_after;
  std::shared_ptr<const InitIndexState> index_state;
  std::function<std::chrono::system_clock::time_point()> utc_now;
  AutoIndexServices auto_index;
  SessionBackground background;
  // The cached index status of the project for the folder; no request.
  std::function<std::optional<types::JsonValue>(const types::Uuid& project,
                                                const std::optional<std::string>& folder)>
      cached_index_status;
  // The caller's cached agent map of the project; no request.
  std::function<std::optional<AgentMapView>(const types::Uuid& project)> cached_agent_map;
  IndexStatusReaders readers;
};

struct FreshnessInputs {
  std::optional<std::string> folder;
  std::optional<types::Uuid> workspace_id;  // the final workspace
  std::optional<types::Uuid> project_id;    // the final project
  std::optional<bool> auto_index;           // the input's value
  bool previously_initialized = false;
};

struct FreshnessReport {
  LocalDelta delta;
  std::optional<AutoIndexReason> auto_index_started;
  std::optional<std::string> index_block;
  std::optional<std::string> project_map_line;
  std::optional<std::string> local_delta_block;
  // For the structured reply, when it is an object: set when a status was read.
  std::optional<bool> canonical_index_ready;
  std::optional<bool> checkout_scope_confirmed;
};

// The local-freshness step of init, run after the relation graph: the probe,
// the automatic-index decision, the index block (waiting at most 200 ms for
// an index status), the project map line and the local delta block. Starts
// the agent-map and index-status warm-ups when their caches are empty.
FreshnessReport assess_local_freshness(const FreshnessInputs& inputs,
                                       const FreshnessServices& services,
                                       const client::McpClient& client);

}  // namespace qx::tools
