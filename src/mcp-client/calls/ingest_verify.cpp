/*
 * Decides whether a run that found nothing to send may rely on its local index state. The status
 * request can be started early as a task, and `check_committed_generation` later joins it or makes
 * the request itself. The answer is compared with the attestation stored for the folder, then the
 * unread files are checked. Success commits the local state; a failed request or a mismatch
 * withdraws it, while a task that died leaves it alone.
 */
#include "mcp-client/calls/ingest_verify.hpp"

#include <spdlog/spdlog.h>

#include <exception>
#include <memory>
#include <utility>

#include "mcp-client/calls/ingest.hpp"
#include "mcp-client/ingest/indexed_projects.hpp"
#include "mcp-client/ingest/ingest_commit.hpp"

namespace qx::client {

using types::ClientError;
using types::Uuid;
using StatusResult = Result<types::JsonValue, ClientError>;

bool primary_attestation_wanted(bool force, bool reroot, const HashManifestMaps& loaded,
                                const std::filesystem::path& folder) {
  if (force || reroot) return false;
  // Either map having entries is enough to go on; the stored attestation is loaded last, once the
  // cheaper tests have passed.
  if (loaded.hashes.empty() && loaded.fingerprints.empty()) return false;
  return load_server_index_attestation(folder).has_value();
}

PrimaryAttestationTask PrimaryAttestationTask::start(const McpClient& client,
                                                     const Uuid& project_id,
                                                     const Uuid& workspace_id) {
  // Captures copies, since the work may run on another thread after the caller's references are
  // gone.
  auto work = [client, project_id, workspace_id]() -> StatusResult {
    return get_index_attestation_status(client, project_id, workspace_id);
  };
  PrimaryAttestationTask task;
  if (types::Runtime* runtime = types::Runtime::current()) {
    task.task_ = runtime->spawn_blocking(std::move(work));
    return task;
  }
  // Without a runtime the outcome is packed into an already finished task, so `join` handles both
  // cases alike. An exception is stored as well, and surfaces there rather than from `start`.
  auto state = std::make_shared<types::detail::TaskState<StatusResult>>();
  try {
    state->value.emplace(work());
  } catch (...) {
    state->failure = std::current_exception();
  }
  state->done = true;
  task.task_ = types::Task<StatusResult>(std::move(state));
  return task;
}

PrimaryAttestationTask::Joined PrimaryAttestationTask::join() {
  // Emptied before joining, so the handle is spent even when the join throws.
  auto task = std::exchange(task_, {});
  std::string cause;
  try {
    // An error returned by the request itself is not a task failure: `task_failed` stays false and
    // the error sits in `status`.
    return {false, task.join()};
  } catch (const std::exception& e) {
    cause = e.what();
  } catch (...) {
    cause = "unknown failure";
  }
  return {true, qx::err(ClientError::Validation{"Primary attestation task failed: " + cause})};
}

FirstPageRoad choose_first_page_road(std::size_t files_to_upload, std::size_t paths_to_delete,
                                     std::size_t files_deferred, bool reroot) {
  // Tested first, so deferred files do not hold back real changes: 0 uploads, 2 deletions and 3
  // deferred gives Upload, while 0, 0 and 3 without a re-root gives DeferredPartial.
  if (files_to_upload > 0 || paths_to_delete > 0 || reroot) return FirstPageRoad::Upload;
  if (files_deferred > 0) return FirstPageRoad::DeferredPartial;
  return FirstPageRoad::GenerationCheck;
}

namespace {

// The local claim of what the service holds, withdrawn.
void drop_local_index_state(const GenerationCheckInput& input) {
  // Both the folder's index state and its manifest entries go; `finish.scope` and `finish.loaded`
  // must be set, as they are dereferenced unchecked.
  forget_project_index_state(input.folder);
  (void)retract_manifest_entries(*input.finish.scope, input.finish.loaded->maps);
}

}  // namespace

Result<GenerationCheck, ClientError> check_committed_generation(
    const McpClient& client, PrimaryAttestationTask& task, const GenerationCheckInput& input) {
  auto [task_failed, status] =
      task.started() ? task.join()
                     : PrimaryAttestationTask::Joined{
                           false, get_index_attestation_status(client, input.project_id,
                                                               input.workspace_id)};
  if (!status) {
    // A task that died proves nothing either way; a failed request leaves
    // no trust in the local claim.
    if (!task_failed) drop_local_index_state(input);
    return qx::err(std::move(status).error());
  }

  const auto server = server_index_fingerprint(status->get());
  const auto stored = load_server_index_attestation(input.folder);
  // Both fingerprints must exist, so two missing ones do not count as a match. The file check
  // comes last and is skipped when the generations differ. Without `recheck`, `entry_paths` and
  // `fingerprints` must be set.
  const bool verified =
      server && stored && *server == *stored &&
      (input.recheck != nullptr
           ? input.recheck->clean()
           : observed_fingerprints_still_clean(input.checkout_root, *input.entry_paths,
                                               *input.fingerprints,
                                               input.now.value_or(std::chrono::system_clock::now()),
                                               input.volume_probe));
  if (verified) {
    // Completion is recorded only when the scan reached its end; a partial scan still commits its
    // local state below.
    if (input.finish.scan_complete) {
      record_attested_index_completion(input.folder, input.project_id, *server);
    }
    finish_local_index_state(input.finish, input.project_id);
    emit_ingest_progress(input.observer,
                         {IngestProgressEvent::Finished{0, 0, input.total_files,
                                                        input.files_skipped}});
    return GenerationCheck::Verified;
  }

  spdlog::info(
      "Local manifest had no matching committed server generation; repairing every current "
      "file project_id={}",
      input.project_id.to_string());
  drop_local_index_state(input);
  return GenerationCheck::Repair;
}

}  // namespace qx::client
