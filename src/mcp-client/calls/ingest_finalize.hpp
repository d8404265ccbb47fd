// The last local step of an ingest run: once the job wait ended without a
// failed file, the local index state is brought into line with what the
// service committed. A page left to queued jobs is finalised from its
// pending receipt only against a committed primary attestation and an
// unchanged checkout; a run without such a page saves its manifest changes
// and scan cursor and records the folder as indexed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "mcp-client/client.hpp"
#include "mcp-client/ingest/ingest_manifest.hpp"
#include "mcp-client/ingest/scan_cursors.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

// The run's scan result as the local finish writes it. All four pointers
// must be set.
struct LocalIndexFinish {
  const HashManifestScope* scope = nullptr;
  // The manifest the run started from and what the run changes in it; the
  // finish uses both up.
  LoadedHashManifest* loaded = nullptr;
  HashManifestChanges* changes = nullptr;
  const ScanCursorUpdate* cursor_update = nullptr;
  // The scan's own flag, whatever was deferred.
  bool scan_complete = false;
};

// A page persisted before this run's upload.
struct PendingPageRef {
  std::filesystem::path receipt_path;
  types::Uuid receipt_id;
  bool scan_complete = false;  // the receipt's: the page ended its scan epoch
};

struct LocalIndexCommit {
  std::filesystem::path folder;  // as the caller gave it
  types::Uuid project_id;
  types::Uuid workspace_id;
  std::optional<std::string> start_identity;  // the checkout guard's at the start
  std::optional<PendingPageRef> pending_page;
  std::uint64_t jobs_in_flight = 0;
  // Scan complete and nothing deferred: the value the outcome reports.
  bool scan_complete_reported = false;
  LocalIndexFinish finish;
};

// Saves the manifest changes, writes the scan cursor and, after a complete
// scan, the sensitive-cleanup marker. Failures are logged, never returned.
void finish_local_index_state(const LocalIndexFinish& finish, const types::Uuid& project_id);

// Records the folder as indexed, with the service's attestation when the
// status request proves a committed generation; a failed request only
// leaves the stored attestation as it was.
void refresh_index_attestation(const McpClient& client, const std::filesystem::path& folder,
                               const types::Uuid& project_id, const types::Uuid& workspace_id);

// Applies the receipt (manifest patch, cursor, cleanup marker) and stores
// the attestation; a page that ended its scan epoch also records the folder
// as indexed, so the registry's pruning does not forget a complete index.
Result<void, types::ClientError> finalize_attested_scan_page(const std::filesystem::path& folder,
                                                             const types::Uuid& project_id,
                                                             const PendingPageRef& page,
                                                             const std::string& attestation);

// The step itself; the caller runs it only when no file failed. Fails, with
// the receipt left on disk and nothing written, when the page cannot be
// proven committed or the checkout identity changed.
Result<void, types::ClientError> commit_local_index_state(const McpClient& client,
                                                          const LocalIndexCommit& run);

}  // namespace qx::client
