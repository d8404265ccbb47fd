// Sending a change set to the service: the upload body, the one upload
// operation (a batch the service finds too large is halved until it fits
// or a single entry still does not), and the walk that cuts the change set
// into batches of at most 20 entries and 1 MiB, sending the deleted paths
// with the first upload only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mcp-client/checkout/checkout_guard.hpp"
#include "mcp-client/client.hpp"
#include "mcp-client/ingest/content_spill.hpp"
#include "mcp-client/ingest/ingest_reply.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

// One upload of changed files and deleted paths, with the run's settings.
struct IngestUpload {
  types::Uuid project_id;
  types::Uuid workspace_id;
  std::span<const types::JsonValue> files;
  // Sent as "deleted_paths" only when present, even when empty.
  std::optional<std::vector<std::string>> deleted_paths;
  std::optional<std::string> origin;
  const CheckoutGuard* guard = nullptr;
  bool background = false;
  bool reroot = false;
  bool wait_committed = false;
};

// The body is `build_ingest_request_body` with the guard's provenance.
// POST /projects/{p}/files/ingest, 60 s per attempt, each reply validated.
// On 413 the work item is halved (files first, then deleted paths; the
// deletions stay with the first half) and the halves are sent first half
// first; an item of one file and at most one path that still draws 413
// fails the call. Any failure drops what the call accepted before.
Result<std::vector<FileIngestAcceptance>, types::ClientError> upload_ingest_batch(
    const McpClient& client, const IngestUpload& upload);

// The upload used by the targeted ingest and the hooks; tests put a
// recorder in its place.
class IngestBatchUploader {
 public:
  virtual ~IngestBatchUploader() = default;
  virtual Result<std::vector<FileIngestAcceptance>, types::ClientError> upload_ingest_batches(
      const McpClient& client, const IngestUpload& upload) const = 0;
};

// `upload_ingest_batch`.
const IngestBatchUploader& default_ingest_uploader();

inline constexpr std::size_t kIngestBatchMaxFiles = 20;
inline constexpr std::uint64_t kIngestBatchMaxBytes = 1'048'576;

struct IngestUploadTally {
  std::uint64_t files_uploaded = 0;   // sum of the accepted "files_indexed"
  std::uint64_t upload_failures = 0;  // entries of failed batches; 1 per failed deletion-only
  bool cancelled = false;             // a batch failed because the run was stopped
  // The first upload whose reply the client could not read or refused as
  // malformed: the run fails with it rather than as files the service lost.
  std::optional<types::ClientError> unreadable_reply;
  std::vector<FileIngestAcceptance> batch_results;  // in acceptance order

  // The jobs a pending scan page receipt has to name: none when an upload
  // failed or every batch committed at once.
  std::vector<types::Uuid> receipt_job_ids() const;
};

class FolderIndexRun;

// A change set to send: the upload's settings, whose `files` each batch
// sets for itself, and the entries, their contents where `spilled` says.
struct IngestChangeUpload {
  IngestUpload settings;
  std::span<const UploadEntry> entries;
  const SpilledEntryContents* spilled = nullptr;
  // The folder's run, asked before each batch; none: nothing can stop it.
  FolderIndexRun* run = nullptr;
};

// Walks the entries in order, uploading a batch before an entry that
// would take it past 20 entries or 1 MiB of entry JSON, then the rest; an
// entry becomes JSON as it joins its batch, a spilled one read back then,
// and a batch is freed once sent (an entry that cannot be read back counts
// as a failed upload); with no entries at all, a deletion-only upload when
// there are deletions or `reroot` is set. The deletions travel with the
// first upload only. A failed upload is logged and counted; the walk goes
// on. A run that is to stop sends no further batch: the walk ends there,
// counted as cancelled, its unsent entries as failures.
IngestUploadTally upload_change_set(const McpClient& client, const IngestChangeUpload& change_set,
                                    const IngestBatchUploader& uploader = default_ingest_uploader());

}  // namespace qx::client
