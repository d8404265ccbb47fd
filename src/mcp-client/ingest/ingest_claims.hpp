// The projects with an ingest (or index refresh) running in this process.
// A second ingest of a held project is refused, so concurrent refreshes of
// one project coalesce into the one already running. Claims are per
// process: another process may hold the same project at the same time.
//
// Beside the claims, the index work of this process in flight on each
// project, each run with the forget epoch of the user's registry it began
// at: a folder the user forgets later is recorded by none of it again, while
// work begun after the forget records as usual. The epoch and the forgotten
// folders live in the registry itself, so a forget made by another process
// covers this one's work too.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

// Held while the ingest runs; dropping it releases the project.
class IngestClaim {
 public:
  IngestClaim(types::Uuid project_id, std::uint64_t began_at)
      : project_id_(project_id), began_at_(began_at) {}
  IngestClaim(IngestClaim&& other) noexcept;
  IngestClaim& operator=(IngestClaim&&) = delete;
  IngestClaim(const IngestClaim&) = delete;
  IngestClaim& operator=(const IngestClaim&) = delete;
  ~IngestClaim();

  const types::Uuid& project_id() const { return project_id_; }
  // The forget epoch the claim began at.
  std::uint64_t began_at() const { return began_at_; }

 private:
  types::Uuid project_id_;
  std::uint64_t began_at_ = 0;
  bool held_ = true;
};

// A Validation error "ingest already in progress for project {id};
// concurrent refresh was coalesced" while the project is held.
Result<IngestClaim, types::ClientError> claim_project_ingest(const types::Uuid& project_id);

// Whether `error` is that refusal: this run was folded into the running
// one, so it is a skip rather than a failure of the checkout.
bool is_coalesced_ingest_refusal(const types::ClientError& error);

// Whether an ingest of this process holds the project now.
bool project_ingest_held(const types::Uuid& project_id);

// Removes the project; nothing when it is not held. Dropping a claim calls
// it: callers never release a claim they do not hold.
void release_project_ingest(const types::Uuid& project_id);

// Index work on a project in flight for as long as it lives, from the
// forget epoch it takes when it begins. A held claim counts as such work; a
// run that records more after its ingest (or before it claims) holds one
// around all of it, from before its first local record.
class IndexWorkHold {
 public:
  explicit IndexWorkHold(types::Uuid project_id);
  IndexWorkHold(const IndexWorkHold&) = delete;
  IndexWorkHold& operator=(const IndexWorkHold&) = delete;
  ~IndexWorkHold();

  // The forget epoch the work began at.
  std::uint64_t began_at() const { return began_at_; }

 private:
  types::Uuid project_id_;
  std::uint64_t began_at_;
};

// One index run of a folder (its registry key) from the forget epoch it
// began at, for as long as it lives: a forget of the folder made since
// stops it. Its uploads go only while it has not been stopped, each batch
// asking first; a forget of this process sets its stop token (which ends
// a batch still going out at once, lets one that went out in full get its
// answer, and refuses every later call made under it) and waits for its
// batch in flight to end, so that none reaches the service after the
// forget returns. Another process's forget is found in the registry
// when the run next asks.
class FolderIndexRun {
 public:
  FolderIndexRun(std::string key, std::uint64_t began_at);
  FolderIndexRun(const FolderIndexRun&) = delete;
  FolderIndexRun& operator=(const FolderIndexRun&) = delete;
  ~FolderIndexRun();

  // Set once the run is to stop; calls made under it are refused.
  std::stop_token stop_token() const;
  // Whether the run is to stop: stopped by a forget of this process, or the
  // registry records a forget of the folder since the run began (which
  // stops it too).
  bool stopped();

  // A batch's turn to upload: a forget of this process waits for it while
  // it is held.
  class Batch {
   public:
    Batch(FolderIndexRun& run, int shared_lock) : run_(&run), shared_lock_(shared_lock) {}
    Batch(Batch&& other) noexcept
        : run_(std::exchange(other.run_, nullptr)),
          shared_lock_(std::exchange(other.shared_lock_, -1)) {}
    Batch& operator=(Batch&&) = delete;
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    ~Batch();

   private:
    FolderIndexRun* run_;
    int shared_lock_;  // the folder's batch lock, shared; -1 when none could be had
  };
  // None when the run is to stop.
  std::optional<Batch> begin_batch();

  struct State;  // shared with the forgets of this process

 private:
  std::shared_ptr<State> state_;
};

// The forget of the folder (its registry key) at `forgotten_at`, made after
// the registry records it: each run of the folder in this process begun
// before it is stopped, and the call returns once no batch of the folder
// is in flight in any process, or after `limit` (a stopped transfer ends
// at once, or when its answer comes when it went out in full; another
// process's batch ends with its answer; the limit is for a machine that
// gets to neither). Another process's batch is seen by the folder's batch
// lock, a byte of `.index-batches.lock` beside the registry that each batch
// holds shared from before it asks the registry until its answer.
void stop_forgotten_folder_runs(const std::string& key, std::uint64_t forgotten_at,
                                std::chrono::milliseconds limit = std::chrono::seconds(10));

// That lock file, beside the registry file `registry`.
std::filesystem::path folder_batches_lock_path(const std::filesystem::path& registry);

// Whether a record of the project for a folder the user forgot at
// `forgotten_at` (the forget's epoch) is dropped: the project has work of
// this process in flight and all of it began before that forget. A record
// with no such work, or with some begun since, stands.
bool index_work_forgot_folder(const types::Uuid& project_id, std::uint64_t forgotten_at);

}  // namespace qx::client
