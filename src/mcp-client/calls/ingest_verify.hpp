// A run whose first page found nothing to send trusts its hash manifest
// only when the service still holds the very generation this folder stored
// at its last local commit and every file it did not read still has its
// recorded stat fingerprint. Otherwise the folder's index state is dropped
// and every current file of the page is sent again. The status request
// starts before the scan so that it runs while the disk is walked.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "mcp-client/calls/ingest_finalize.hpp"
#include "mcp-client/calls/ingest_job_wait.hpp"
#include "mcp-client/client.hpp"
#include "mcp-client/ingest/file_fingerprint.hpp"
#include "mcp-client/ingest/ingest_commit.hpp"
#include "mcp-client/ingest/ingest_manifest.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::client {

// The outcome messages of the two ends of a run without uploads.
inline constexpr std::string_view kGenerationVerifiedMessage =
    "All files unchanged; committed server generation verified";
inline constexpr std::string_view kUnverifiedNothingFitMessage =
    "Server generation could not be verified and no current file fit the ingest payload budget";

// Only a run that could end without uploading asks early: not forced, not
// re-rooted, with a manifest and an attestation stored for the folder.
bool primary_attestation_wanted(bool force, bool reroot, const HashManifestMaps& loaded,
                                const std::filesystem::path& folder);

// The early index status request. An empty handle stands for no task.
class PrimaryAttestationTask {
 public:
  PrimaryAttestationTask() = default;
  // On the process runtime's blocking pool; without a runtime the request
  // is made here and now.
  static PrimaryAttestationTask start(const McpClient& client, const types::Uuid& project_id,
                                      const types::Uuid& workspace_id);

  bool started() const { return task_.valid(); }
  // Lets the request finish on its own; its result is never read.
  void cancel() { task_.detach(); }
  struct Joined {
    // A task that died: the Validation error "Primary attestation task
    // failed: {cause}" stands in for the request's result.
    bool task_failed = false;
    Result<types::JsonValue, types::ClientError> status;
  };
  // Once; the handle is empty afterwards.
  Joined join();

 private:
  types::Task<Result<types::JsonValue, types::ClientError>> task_;
};

enum class FirstPageRoad : std::uint8_t { Upload, DeferredPartial, GenerationCheck };

// Changes (or a re-root) are uploaded; a page whose only files were
// deferred ends partial; a page with nothing at all is checked.
FirstPageRoad choose_first_page_road(std::size_t files_to_upload, std::size_t paths_to_delete,
                                     std::size_t files_deferred, bool reroot);

struct GenerationCheckInput {
  std::filesystem::path folder;  // as the caller gave it
  types::Uuid project_id;
  types::Uuid workspace_id;
  std::filesystem::path checkout_root;
  // The paths the page read; their fingerprints are fresh, not evidence.
  const std::set<std::string, std::less<>>* entry_paths = nullptr;
  const FingerprintObservations* fingerprints = nullptr;
  // What the local finish writes once verified; `loaded` is also what a
  // repair withdraws from the stored manifest.
  LocalIndexFinish finish;
  std::uint64_t total_files = 0;
  std::uint64_t files_skipped = 0;
  IngestProgressObserver observer;
  // The unread files' check when the caller began it early; else it is
  // made here, after the service's answer.
  FingerprintRecheck* recheck = nullptr;
  // Seams: the check's start (none: the clock) and the volume question.
  std::optional<std::chrono::system_clock::time_point> now;
  VolumeEligibility::Probe volume_probe = &volume_stat_times_trusted;
};

enum class GenerationCheck : std::uint8_t {
  Verified,  // local state committed; end with kGenerationVerifiedMessage
  // The folder's index state was dropped and its manifest withdrawn: the
  // caller empties its manifest and rescans the page with force and no
  // manifest, uploading whatever it finds.
  Repair,
};

// Awaits `task` when it was started, else asks now. A failed request (a
// scope mismatch included) drops the folder's index state and manifest
// entries and is returned.
Result<GenerationCheck, types::ClientError> check_committed_generation(
    const McpClient& client, PrimaryAttestationTask& task, const GenerationCheckInput& input);

}  // namespace qx::client
