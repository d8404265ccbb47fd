// One page of a checkout scan: the shared walker run in walk order under the
// checkout's ignore files and name rules, resuming after the scan cursor's
// position, then each of at most `page_size` candidates proven inside the
// root, reused by fingerprint or read into an upload entry (text as it is,
// media as base64). It writes nothing: the caller applies the returned
// cursor update once the page is committed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/ingest/content_spill.hpp"
#include "mcp-client/ingest/file_fingerprint.hpp"
#include "mcp-client/ingest/ingest_entries.hpp"
#include "mcp-client/ingest/ingest_manifest.hpp"
#include "mcp-client/ingest/scan_cursors.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/digest.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

// A page size meaning one page over the whole checkout, with no cursor read.
inline constexpr std::size_t kScanWithoutPaging = std::numeric_limits<std::size_t>::max();

struct ScanPage {
  std::vector<UploadEntry> entries;       // in page order
  SpilledEntryContents spilled;           // by position in `entries`
  // SHA-256 of each entry's content, by position in `entries`, taken on
  // the scan's threads while the bytes were at hand, so that a spilled
  // content is not read back to be hashed; as bytes, held for every file.
  std::vector<types::Sha256Digest> content_hashes;
  // Left out by name, by size, for content that is not UTF-8, or because
  // several files of the checkout map to the path.
  std::vector<std::string> skipped_paths;
  // Files of the whole walk, on this page or not, whose path another file
  // maps to as well; none of them is uploaded.
  std::uint64_t shared_key_files = 0;
  ScanCursorUpdate cursor_update;
  FingerprintObservations fingerprint_observations;
  std::uint64_t files_hashed = 0;
  std::uint64_t content_bytes_read = 0;  // saturating
  std::uint64_t metadata_reused_files = 0;
  // Every path of the pass, when this page ends a complete, consistent pass.
  std::optional<SeenPaths> seen_paths;
  bool scan_complete = false;
};

// Seams for tests; callers take the defaults.
struct ScanEnvironment {
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  VolumeEligibility::Probe volume_probe = &volume_stat_times_trusted;
  // Threads for the per-file work and the walk's stats; 0 picks up to four
  // where there is enough work.
  std::size_t threads = 0;
  // Contents past this many bytes go to a spill file in `spill_folder`,
  // the user's state folder when empty.
  std::uint64_t spill_threshold = kScanSpillThreshold;
  std::filesystem::path spill_folder;
};

// Validation errors: "Path does not exist: {root}" and "Cannot resolve
// ingest root {root} during scan: {cause}"; an Io error when a content
// cannot be spilled. A page size of 0 is 1.
Result<ScanPage, types::ClientError> scan_checkout_page(const std::filesystem::path& root,
                                                        std::size_t page_size, bool allow_media,
                                                        std::string_view cursor_key,
                                                        const HashManifestMaps* manifest,
                                                        bool force_rehash,
                                                        const ScanEnvironment& environment = {});

// The manifest a walk started without: asked for once the walk is done and
// before the first file is judged against it, so that it can still be
// loading while the folders are listed.
using ScanManifestSource = std::function<const HashManifestMaps*()>;
Result<ScanPage, types::ClientError> scan_checkout_page(const std::filesystem::path& root,
                                                        std::size_t page_size, bool allow_media,
                                                        std::string_view cursor_key,
                                                        const ScanManifestSource& manifest,
                                                        bool force_rehash,
                                                        const ScanEnvironment& environment = {});

}  // namespace qx::client
