// The background index run of `ingest`/`index`: the plain-text status file
// a user or an agent can read while the run goes on and after it ended, the
// sorting of the ingest reply into one of four outcomes, and the desktop
// notification that announces it.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/keeper/keep_warm_refresh.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::server {

// `.quorvelantrix/index-status.txt` below the home folder; without one,
// `quorvelantrix-index-status.txt` in the shared temporary folder.
struct IndexStatusFile {
  std::filesystem::path path;
  bool shared = false;  // in the temporary folder
};
IndexStatusFile index_status_file(const std::optional<std::filesystem::path>& home);
// The same for the user's home folder.
IndexStatusFile index_status_file();

// "%Y-%m-%d %H:%M:%S" in local time.
std::string local_status_time(std::time_t when);

std::string initial_index_status(std::string_view project_name, std::string_view started);

// What the ingest reply's members count as: a count that is not a
// non-negative 64-bit integer is 0, a missing flag false.
struct IngestReplyCounts {
  std::int64_t files_indexed = 0;
  std::int64_t pending_jobs = 0;
  std::int64_t files_deferred = 0;
  bool scan_complete = false;
  bool committed = false;
};
IngestReplyCounts read_ingest_reply_counts(const types::JsonValue& reply);

struct IndexOutcome {
  enum class Kind : unsigned char { Failed, Complete, StillProcessing, Incomplete };
  Kind kind = Kind::Incomplete;
  std::string error;  // Failed only
  IngestReplyCounts counts;
};
IndexOutcome classify_index_outcome(const Result<types::JsonValue, types::ClientError>& result);

std::string final_index_status(std::string_view project_name, const IndexOutcome& outcome,
                               std::string_view finished);

struct IndexNotification {
  std::string title;
  std::string message;
};
IndexNotification index_notification(std::string_view project_name, const IndexOutcome& outcome);

// Replaces the whole file; failures are swallowed. Below the home folder
// through the private state-file writer; in the shared temporary folder
// opened without following a link, 0600.
void write_index_status(const IndexStatusFile& file, std::string_view text);

// `notify-send` with the title and message as separate arguments, never
// awaited; a missing or failing notifier is ignored.
void post_index_notification(const IndexNotification& notification);

struct BackgroundIndexRun {
  client::McpClient client;
  std::string folder;
  std::optional<std::string> workspace_id;
  std::string project_name;
  IndexStatusFile status_file;
  types::Uuid project_id;
  bool include_media = false;
  bool force = false;
};

struct BackgroundIndexDeps {
  std::shared_ptr<const tools::RefreshIngest> ingest;
  std::function<void(const client::McpClient&, const std::optional<std::string>&)> warm_up;
  std::function<void(const IndexNotification&)> notify = post_index_notification;
  std::function<void()> ring_bell;   // BEL on a terminal's standard error when empty
  std::function<std::time_t()> now;  // the system clock when empty
};

// The task's whole body: ingest, outcome, warm-up after a complete index,
// final status, notification, bell.
void run_background_index(const BackgroundIndexRun& run, const BackgroundIndexDeps& deps);

// The process outlives the command until a started run has ended: the
// entry waits here before it shuts the runtime down.
void start_background_index(BackgroundIndexRun run, BackgroundIndexDeps deps);
void wait_for_background_index();

}  // namespace qx::server
