// Pending scan-page receipts: the durable record of what a page accepted
// with queued jobs will change locally (manifest entries, the scan cursor,
// the sensitive-cleanup marker) once those jobs commit. At most one per
// checkout root, project and workspace, in
// ".quorvelantrix/pending-scan-pages/{project}/{key}.json"; every read-
// modify-write holds the receipt's lock, taken before a manifest's or a
// cursor's lock and never while holding one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mcp-client/ingest/ingest_manifest.hpp"
#include "mcp-client/ingest/scan_cursors.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

// One path's manifest change: applied only while the stored state is still
// `before`.
struct HashManifestPatchEntry {
  std::string path;
  HashManifestEntryState before;
  HashManifestEntryState after;

  friend bool operator==(const HashManifestPatchEntry&, const HashManifestPatchEntry&) = default;
};
const types::json::Record& describe(const HashManifestPatchEntry*);

struct PendingScanPageReceipt {
  std::uint32_t version = 1;
  std::optional<std::string> fingerprint_semantics;
  types::Uuid receipt_id;
  types::Uuid project_id;
  types::Uuid workspace_id;
  std::string checkout_root;
  std::optional<std::string> checkout_guard;
  HashManifestScope manifest_scope;
  std::vector<HashManifestPatchEntry> manifest_patch;
  ScanCursorUpdate cursor_update;
  std::vector<types::Uuid> job_ids;
  bool scan_complete = false;
  bool sensitive_cleanup_pending = false;
  std::string created_at;  // RFC 3339, informational

  friend bool operator==(const PendingScanPageReceipt&, const PendingScanPageReceipt&) = default;
};
const types::json::Record& describe(const PendingScanPageReceipt*);

// None when the root cannot be canonicalized or there is no home folder.
std::optional<std::filesystem::path> pending_scan_page_path(const std::filesystem::path& root,
                                                            const types::Uuid& project_id,
                                                            const types::Uuid& workspace_id);

// No receipt, a receipt, or the read or decoding error's text.
using ReceiptRead = Result<std::optional<PendingScanPageReceipt>, std::string>;

// Takes no lock: for callers that hold it.
ReceiptRead read_pending_scan_receipt(const std::filesystem::path& path);
// The same under the receipt's lock.
ReceiptRead load_pending_scan_receipt(const std::filesystem::path& path);

// Writes the receipt unless one is there: the same receipt again is a
// success, another one or an unreadable file is refused and left alone.
Result<void, types::ClientError> persist_pending_scan_receipt(
    const std::filesystem::path& path, const PendingScanPageReceipt& receipt);

// Applies the receipt's manifest patch and cursor update, writes the marker
// when asked and deletes the receipt. Each step may be replayed after a
// crash; no receipt at all is a success.
Result<void, types::ClientError> finalize_pending_scan_page(const std::filesystem::path& path,
                                                            const types::Uuid& expected_receipt_id);

// Forgets the cursor files the receipt's update names (and resets its
// manifest when asked) and deletes the receipt; only the receipt on disk
// with the same id. True when the file was deleted.
bool discard_pending_scan_receipt(const std::filesystem::path& path,
                                  const PendingScanPageReceipt& receipt, bool reset_manifest);

// Deletes the receipt: any, or only the one with the expected id.
void remove_pending_scan_receipt(const std::filesystem::path& path,
                                 const std::optional<types::Uuid>& expected_receipt_id);

// Whether the receipt's cursor update touches only its own checkout's files.
bool cursor_update_is_bound(const PendingScanPageReceipt& receipt);

// Stores an empty manifest for the scope, so the next scan reads every file.
void reset_hash_manifest(const HashManifestScope& scope);

}  // namespace qx::client
