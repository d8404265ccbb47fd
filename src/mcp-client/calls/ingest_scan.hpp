// The change set of one scanned page: which entries to upload (oversized
// ones compacted or deferred), which paths the service should drop, and what
// the page changes in the manifest once it is committed. Pure: the manifest
// on disk is never touched here.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "mcp-client/ingest/ingest_manifest.hpp"
#include "mcp-client/ingest/scan_cursors.hpp"
#include "mcp-client/ingest/scan_pages.hpp"
#include "mcp-types/json/json_value.hpp"

namespace qx::client {

// Removed from the index once per project, on the first completed pass,
// whether or not they were ever uploaded.
inline constexpr std::string_view kSensitiveCleanupPaths[] = {".mcp.json", "mcp.json",
                                                             "opencode.json"};

struct IngestChangeSet {
  // Over the manifest the page started from: only the paths whose state
  // the page changes, so a large unchanged checkout holds no second copy.
  HashManifestChanges manifest_changes;
  std::vector<UploadEntry> kept_entries;  // to upload, in page order
  SpilledEntryContents kept_spilled;      // by position in `kept_entries`
  std::vector<std::string> deferred_paths;
  std::vector<std::string> deleted_paths;  // sorted, unique
  // "path" of every page entry, held only when the page uploads nothing,
  // deletes nothing and defers nothing: the one road that reads it.
  SeenPaths entry_paths;
  std::uint64_t compacted = 0;
  std::uint64_t unchanged = 0;  // same hash, reused by stat, or deferred
  std::uint64_t total_files = 0;  // paths the page fingerprinted
  // The page carries the one-time cleanup of `kSensitiveCleanupPaths`.
  bool sensitive_cleanup_pending = false;
  // The page ended the pass and nothing was held back.
  bool upload_scan_complete = false;
  // A spilled content could not be read back: the set is incomplete.
  std::optional<std::string> spill_failure;

  bool has_upload() const { return !kept_entries.empty() || !deleted_paths.empty(); }
};

// The paths of the page's upload entries: the files whose content it read.
std::set<std::string, std::less<>> page_entry_paths(const ScanPage& page);

// The page's upload entries move into the change set (the page keeps none),
// and its seen and skipped paths are used up.
// `cleanup_done`: the project's sensitive-cleanup marker exists. Paths the
// scan skipped are deletions only when the manifest still records them, so
// a checkout holding a skipped file (a lock file, a file over the size cap)
// does not send a deletion on every run.
IngestChangeSet build_ingest_change_set(ScanPage& page, const HashManifestMaps& manifest,
                                        std::span<const std::string> extra_deleted_paths,
                                        bool force, bool cleanup_done);

// After the committed generation did not match: every entry of the repair
// page is sent again, into maps that start empty; the first page's
// deletions still apply. The entries move as above.
IngestChangeSet build_repair_change_set(ScanPage& repair,
                                        std::span<const std::string> deleted_paths);

}  // namespace qx::client
