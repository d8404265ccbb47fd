/*
 * Finds out what became of the batches submitted earlier for a folder and updates the queue to
 * match. `refresh_index_attestation` takes each pending submission through `Refresher::decide`,
 * which may ask the server, and then through `settle`, which changes the record in a separate
 * locked update. Since the queue can move between the two, `settle` acts only on a submission it
 * finds unchanged. Batches whose work must be done again are returned for requeueing, and those
 * still running are left in place with their paths reported.
 */
#include "mcp-server/hook_handlers/drain_attestation.hpp"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "mcp-client/state_file.hpp"
#include "mcp-server/hook_handlers/hook_config.hpp"
#include "mcp-session/dirty_files.hpp"
#include "mcp-tools/domains/keeper/maintenance_gates.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::server::hooks {

namespace {

using session::PendingSubmission;
using types::Uuid;

// A reservation belongs to its uploader this long; a settled batch's jobs
// are followed this long.
constexpr std::int64_t kReservedLimitSeconds = 300;
constexpr std::int64_t kSettledLimitSeconds = 86'400;

// Says something: true, a number that is not an integer of at most 0,
// visible text, a non-empty list or object.
bool job_member_truthy(const nlohmann::json& v) {
  if (v.is_boolean()) return v.get<bool>();
  // Tested before the signed case because `is_number_integer` also holds for unsigned values, and
  // a very large one read as signed could turn negative.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() > 0;
  if (v.is_number_integer()) return v.get<std::int64_t>() > 0;
  // Only floating-point numbers get here, so even 0.0 counts as saying something.
  if (v.is_number()) return true;
  if (v.is_string()) return !types::trim_white_space(v.get_ref<const std::string&>()).empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return false;
}

bool reports_failed_files(const nlohmann::json& answer) {
  auto it = answer.find("files_failed");
  if (it == answer.end()) return false;
  if (it->is_number_unsigned()) {
    const auto n = it->get<std::uint64_t>();
    // Counts from 1 up to the signed 64-bit maximum report failure. So 3 does, while 0, -1, 3.0
    // and "3" do not.
    return n > 0 && n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  }
  return it->is_number_integer() && it->get<std::int64_t>() > 0;
}

bool submission_stale(const PendingSubmission& submission, const types::Timestamp& now) {
  // Without a submission time no age can be worked out, so the record is not kept waiting.
  if (!submission.submitted_at) return true;
  const std::int64_t limit = submission.reserved ? kReservedLimitSeconds : kSettledLimitSeconds;
  std::int64_t seconds = now.seconds - submission.submitted_at->seconds;
  std::int64_t nanos = std::int64_t{now.nanos} - std::int64_t{submission.submitted_at->nanos};
  // Borrows a second. For a reservation made at 100.9 s, 400.8 s gives 299 s and a remainder,
  // still fresh; 400.9 s is exactly 300 s, also fresh; 401.0 s is past the limit and stale.
  if (nanos < 0) {
    --seconds;
    nanos += 1'000'000'000;
  }
  return seconds > limit || (seconds == limit && nanos > 0);
}

using GuardDigest = Result<std::optional<std::string>, types::ClientError>;

// Keeps three cases apart: an error, no guard (an empty optional) and a digest. Two empty
// optionals compare equal, so a submission made without a guard still matches a checkout that has
// none.
GuardDigest guard_digest(const DrainContext& context, const std::string& root,
                         const Uuid& project_id, const Uuid& workspace_id) {
  auto guard = context.index_state->resolve_ingest_checkout_guard(root, project_id, workspace_id);
  if (!guard) return qx::err(std::move(guard).error());
  if (!*guard) return std::optional<std::string>();
  return std::optional<std::string>((*guard)->checkout_guard);
}

// InFlight leaves the record for a later refresh, Abandoned gives the batch up for resubmission,
// Done settles it, and CutOff stops the refresh with this record untouched.
enum class Outcome : unsigned char { InFlight, Abandoned, Done, CutOff };

// Holds references and a view only, so it must not outlive the arguments of the call that creates
// it.
struct Refresher {
  const Uuid& project_id;
  const Uuid& workspace_id;
  std::string_view key;
  const std::string& root;
  const client::McpClient& client;
  const DrainContext& context;

  // Goes through all jobs before judging, because a failure outranks a job still running:
  // Finished, Running, Failed gives Abandoned. With no jobs it goes straight to `attest`.
  Outcome follow_jobs(const PendingSubmission& submission) const {
    bool all_done = true;
    bool failed = false;
    bool transient = false;
    for (const auto& job : submission.job_ids) {
      auto answer = client::get_ingest_job(client, project_id, job);
      // Checked before the answer, since a request that was cut short may look like an ordinary
      // error and would be taken for a transient one.
      if (context.cut_off()) return Outcome::CutOff;
      if (!answer) {
        const auto* http = answer.error().get<types::ClientError::Http>();
        // Not found or gone means that waiting cannot finish the job, so the batch is given up.
        // Other errors say nothing about the job and leave it in flight.
        if (http != nullptr && (http->status == 404 || http->status == 410)) {
          failed = true;
        } else {
          all_done = false;
          transient = true;
        }
        continue;
      }
      switch (classify_ingest_job(answer->get())) {
        case IngestJobState::Finished:
          break;
        case IngestJobState::Running:
          all_done = false;
          break;
        case IngestJobState::Failed:
          failed = true;
          break;
      }
    }
    if (failed) return Outcome::Abandoned;
    if (!all_done || transient) return Outcome::InFlight;
    return attest();
  }

  // Reads the checkout guard before and after the request and stores the attestation only when
  // both agree. Every failure on the way is InFlight, so a later refresh can try again.
  Outcome attest() const {
    const auto first = guard_digest(context, root, project_id, workspace_id);
    if (!first) return Outcome::InFlight;
    auto answer = client::get_index_attestation_status(client, project_id, workspace_id);
    if (context.cut_off()) return Outcome::CutOff;
    if (!answer) return Outcome::InFlight;
    auto attestation = context.index_state->parse_server_index_attestation(answer->get(), root);
    if (!attestation) return Outcome::InFlight;
    const auto second = guard_digest(context, root, project_id, workspace_id);
    // A batch read under another checkout is never attested to this one.
    if (!second || *first != *second) return Outcome::InFlight;
    context.index_state->store_server_index_attestation(root, project_id, *attestation);
    return Outcome::Done;
  }

  Outcome decide(const PendingSubmission& submission) const {
    const auto digest = guard_digest(context, root, project_id, workspace_id);
    // A guard that cannot be read abandons the submission here, whereas in `attest` it only
    // postpones it.
    if (submission.project_id != project_id || submission.workspace_id != workspace_id ||
        submission_stale(submission, types::Timestamp::now()) || !digest ||
        submission.checkout_guard != *digest) {
      return Outcome::Abandoned;
    }
    // Tested before `reserved`, so a submission marked completed is attested without asking for
    // its jobs again.
    if (submission.jobs_completed) return attest();
    // Its uploader still owns it.
    if (submission.reserved) return Outcome::InFlight;
    return follow_jobs(submission);
  }

  // Applies the outcome to the record under the lock, only to a
  // submission nobody changed meanwhile; whether to requeue it.
  bool settle(const PendingSubmission& submission, Outcome outcome) const {
    bool report = false;
    const auto saved = session::update_dirty_files_state([&](session::DirtyFilesState& document) {
      const auto current = session::list_pending_submissions(document, key);
      bool unchanged = false;
      // Compares whole submissions, not just ids, so a change made by another process since
      // `decide` leaves the record alone.
      for (const auto& candidate : current) unchanged = unchanged || candidate == submission;
      if (!unchanged) return false;

      const auto& versions = submission.path_versions;
      if (outcome == Outcome::Abandoned) {
        // Giving up a full scan forces a new one and drops the epoch, so that the next scan does
        // not carry on from the failed one.
        if (submission.full) {
          session::set_force_full(document, key);
          session::clear_full_scan_epoch(document, key);
        }
        report = true;
      } else if (!submission.full) {
        session::clear_settled_dirty_files(document, key, versions);
      } else if (!submission.scan_complete) {
        // The jobs are done but the scan had not covered everything. The folder stays due for a
        // full scan, and unlike the other requeued full scans this one keeps its epoch.
        session::set_force_full(document, key);
        report = true;
      } else if (const auto token = session::snapshot_dirty_workspace(document, key).generation;
                 token && submission.root_version && *token == *submission.root_version) {
        // The generation is still the one the scan was submitted under, so nothing was recorded
        // since and the whole file list can be emptied.
        auto& record = document["workspaces"][std::string(key)];
        record["files"] = nlohmann::json::object();
        record["force_full"] = false;
        record.erase("full_scan_epoch_version");
      } else {
        // The folder changed after the scan was submitted, or a token is missing. Only the
        // submitted versions are settled, and a fresh full scan is requested.
        session::clear_settled_dirty_files(document, key, versions);
        session::set_force_full(document, key);
        session::clear_full_scan_epoch(document, key);
        report = true;
      }
      if (!session::remove_pending_submission(document, key, submission.id)) {
        // The submission could not be removed, so the caller must not requeue it either.
        report = false;
        return false;
      }
      session::prune_workspace_if_empty(document, key);
      return true;
    });
    // Requeues only after a successful save; otherwise the submission may still be in the stored
    // queue and its work would be taken up twice.
    return report && saved == session::DirtyUpdate::Saved;
  }
};

}  // namespace

std::optional<HookConfig> drain_hook_config(const std::filesystem::path& start,
                                            const std::filesystem::path& mcp_folder,
                                            const DrainContext& context) {
  // Without bindings in the context the loader is left to find its own.
  if (context.bindings == nullptr) return load_hook_config(start, mcp_folder);
  return load_hook_config(start, mcp_folder, *context.bindings);
}

const client::CheckoutIndexState& drain_checkout_index_state() {
  return client::registry_checkout_index_state();
}

IngestJobState classify_ingest_job(const nlohmann::json& answer) {
  if (!answer.is_object()) return IngestJobState::Failed;
  // Signs of failure outrank the status: `{"status":"completed","files_failed":2}` is Failed.
  if (reports_failed_files(answer)) return IngestJobState::Failed;
  for (const char* member : {"error", "errors", "error_message", "failed_paths", "file_errors"}) {
    if (auto it = answer.find(member); it != answer.end() && job_member_truthy(*it)) {
      return IngestJobState::Failed;
    }
  }
  // A missing or non-text status stays "unknown", which matches no word below and ends as Failed.
  // Case and surrounding blanks do not matter: " Completed " is Finished.
  std::string status = "unknown";
  if (auto it = answer.find("status"); it != answer.end() && it->is_string()) {
    status = types::ascii_lowercase(types::trim_white_space(it->get_ref<const std::string&>()));
  }
  if (status == "completed") return IngestJobState::Finished;
  for (const char* running :
       {"queued", "pending", "claimed", "running", "processing", "committing"}) {
    if (status == running) return IngestJobState::Running;
  }
  return IngestJobState::Failed;
}

// The unnamed hold is never used; asking for it makes the caller show that it has one for the
// duration of the refresh.
AttestationRefresh refresh_index_attestation(const Uuid& project_id, const Uuid& workspace_id,
                                             std::string_view key, const std::string& root,
                                             const client::McpClient& client,
                                             const client::IndexWorkHold& /*work*/,
                                             const DrainContext& context) {
  AttestationRefresh result;
  const auto state = session::load_dirty_files_state();
  // An unreadable queue gives the same empty result as one with nothing pending.
  if (!state) return result;
  const Refresher refresher{project_id, workspace_id, key, root, client, context};
  for (const auto& submission : session::list_pending_submissions(*state, key)) {
    const Outcome outcome = refresher.decide(submission);
    if (outcome == Outcome::CutOff) {
      // What was requeued before the cut stays in the result, because those submissions have
      // already left the queue.
      result.cut_off = true;
      return result;
    }
    if (outcome == Outcome::InFlight) {
      for (const auto& [path, version] : submission.path_versions) result.in_flight.insert(path);
      continue;
    }
    // False for an incremental batch that is done, and for any submission that changed meanwhile
    // or could not be saved.
    if (refresher.settle(submission, outcome)) {
      RequeuedSubmission requeued{{}, submission.full};
      for (const auto& [path, version] : submission.path_versions) {
        requeued.paths.push_back(path);
      }
      result.requeue.push_back(std::move(requeued));
    }
  }
  return result;
}

// `folder` serves as both queue key and root, so it must be spelled as the queue spells it. Only
// the requeue list is returned; a cut-off is not visible to the caller.
std::vector<RequeuedSubmission> refresh_folder_attestation(const client::McpClient& client,
                                                           const std::string& folder,
                                                           const Uuid& project_id,
                                                           const Uuid& workspace_id,
                                                           const DrainContext& context) {
  const client::IndexWorkHold work(project_id);
  return refresh_index_attestation(project_id, workspace_id, folder, folder, client, work, context)
      .requeue;
}

}  // namespace qx::server::hooks
