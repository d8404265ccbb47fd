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

#include <cstdint>
#include <string>
#include <string_view>

#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

// Held while the ingest runs; dropping it releases the project.
class IngestClaim {
 public:
  explicit IngestClaim(types::Uuid project_id) : project_id_(project_id) {}
  IngestClaim(IngestClaim&& other) noexcept;
  IngestClaim& operator=(IngestClaim&&) = delete;
  IngestClaim(const IngestClaim&) = delete;
  IngestClaim& operator=(const IngestClaim&) = delete;
  ~IngestClaim();

  const types::Uuid& project_id() const { return project_id_; }

 private:
  types::Uuid project_id_;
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

 private:
  types::Uuid project_id_;
  std::uint64_t began_at_;
};

// Whether a record of the project for a folder the user forgot at
// `forgotten_at` (the forget's epoch) is dropped: the project has work of
// this process in flight and all of it began before that forget. A record
// with no such work, or with some begun since, stands.
bool index_work_forgot_folder(const types::Uuid& project_id, std::uint64_t forgotten_at);

}  // namespace qx::client
