// The local ingest of a checkout: one run per project per process, bound to
// the checkout, its workspace and project; it settles a page an earlier run
// left pending, scans one page, proves an unchanged page against the
// service's committed generation or uploads the changes, waits a bounded
// time for the service's jobs, commits the local index state and asks for a
// graph refresh. A process serving HTTP that cannot see the folder hands
// the whole ingest to the service instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mcp-client/calls/ingest_job_wait.hpp"
#include "mcp-client/client.hpp"
#include "mcp-client/ingest/content_spill.hpp"
#include "mcp-client/ingest/file_fingerprint.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

// The parameters of a local ingest run; an unset switch counts as off.
struct LocalIngestRequest {
  std::optional<std::uint64_t> max_files;  // page bound of the scan; unset: unbounded
  std::string path;                        // the checkout folder as given
  std::optional<std::string> ingest_origin;
  std::optional<types::Uuid> workspace_id;  // else the configured default
  std::optional<types::Uuid> project_id;    // else the configured default
  std::optional<bool> force;
  std::optional<bool> generate_editor_rules;  // not read by the ingest itself
  std::optional<bool> include_media;
  std::optional<bool> background;
  std::optional<bool> reroot;
  // The forget epoch the caller's work on the folder began at, when it
  // began before this call: a forget of the folder since then stops the
  // run. Unset: the run's claim's.
  std::optional<std::uint64_t> began_at_forget_epoch;

  friend bool operator==(const LocalIngestRequest&, const LocalIngestRequest&) = default;
};

// Seams for tests; callers take the defaults.
struct LocalIngestOptions {
  // The wait's clock and limits; the run's observer replaces its observer.
  IngestWaitOptions wait;
  // Whether broad roots may be ingested; the settings' switch when unset.
  std::optional<bool> allow_broad;
  // Whose stat times may stand in for reading a file.
  VolumeEligibility::Probe volume_probe = &volume_stat_times_trusted;
  // Page content bytes held in memory before the rest is spilled.
  std::uint64_t spill_threshold = kScanSpillThreshold;
};

// The outcome record on the local road, the service's reply unchanged on
// the delegated one. The driver's own failures are Validation errors with
// fixed texts; the steps' and the client's pass through unchanged. A run
// whose folder the user forgets while it goes on stops (`FolderIndexRun`):
// no batch, job poll or graph request of it follows, nothing of it counts
// as indexed, and it ends as Cancelled.
Result<types::JsonValue, types::ClientError> run_ingest_local(
    const McpClient& client, const LocalIngestRequest& request,
    const IngestProgressObserver& observer = {}, const LocalIngestOptions& options = {});

}  // namespace qx::client
