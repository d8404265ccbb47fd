/*
 * Closes an ingest run on the local side in one of three ways, chosen by commit_local_index_state.
 * Jobs still in flight only mark the folder as started, a pending page is finalised from its
 * receipt, and any other run writes the manifest changes and cursor it holds in memory. The
 * receipt way is the one that can return an error, so it asks the service and checks the checkout
 * before it touches local state. The in-memory way logs its failures or falls back and still
 * reports success.
 */
#include "mcp-client/calls/ingest_finalize.hpp"

#include <spdlog/spdlog.h>

#include "mcp-client/calls/ingest.hpp"
#include "mcp-client/checkout/checkout_guard.hpp"
#include "mcp-client/ingest/indexed_projects.hpp"
#include "mcp-client/ingest/ingest_commit.hpp"
#include "mcp-client/ingest/scan_receipts.hpp"

namespace qx::client {

using types::ClientError;
using types::Uuid;

void finish_local_index_state(const LocalIndexFinish& finish, const Uuid& project_id) {
  if (!commit_hash_manifest_changes(*finish.scope, *finish.loaded, std::move(*finish.changes))) {
    spdlog::debug("Could not save hash manifest changes for project {}", project_id.to_string());
  }
  if (!apply_scan_cursor_update(*finish.cursor_update)) {
    spdlog::debug("Could not write scan cursor for project {}", project_id.to_string());
  }
  if (finish.scan_complete) write_sensitive_cleanup_marker(project_id);
}

void refresh_index_attestation(const McpClient& client, const std::filesystem::path& folder,
                               const Uuid& project_id, const Uuid& workspace_id) {
  std::optional<std::string> attestation;
  // A failed request, a scope mismatch included, only decides the writer.
  if (auto status = get_index_attestation_status(client, project_id, workspace_id)) {
    // Stays empty when the reply yields no fingerprint, so an answered but unusable status ends in
    // the same writer as a failed request.
    attestation = server_index_fingerprint(status->get());
  }
  if (attestation) {
    record_attested_index_completion(folder, project_id, *attestation);
  } else {
    record_project_index_completion(folder, project_id);
  }
}

Result<void, ClientError> finalize_attested_scan_page(const std::filesystem::path& folder,
                                                      const Uuid& project_id,
                                                      const PendingPageRef& page,
                                                      const std::string& attestation) {
  // Stored before the receipt goes: a process killed in between would
  // otherwise leave the page's manifest beside the older generation, which
  // the next run takes for a lost index and sends whole again. Killed
  // before the receipt goes, the next run finalises the receipt anew.
  store_server_index_attestation(folder, project_id, attestation);
  if (auto done = finalize_pending_scan_page(page.receipt_path, page.receipt_id); !done) {
    return done;
  }
  // A page from the middle of a scan epoch stops at the stored attestation; the folder counts as
  // indexed only with the epoch's last page.
  if (page.scan_complete) record_attested_index_completion(folder, project_id, attestation);
  return {};
}

namespace {

Result<void, ClientError> commit_scan_page(const McpClient& client, const LocalIndexCommit& run,
                                           const PendingPageRef& page) {
  auto status = get_index_attestation_status(client, run.project_id, run.workspace_id);
  if (!status) return qx::err(std::move(status).error());
  auto attestation = server_index_fingerprint(status->get());
  if (!attestation) {
    return qx::err(ClientError::Validation{
        "Async scan jobs completed without a committed primary index attestation"});
  }
  auto identity = checkout_guard_for_ingest(run.folder, run.project_id, run.workspace_id);
  if (!identity) return qx::err(std::move(identity).error());
  // Read again after the attestation arrived, so a change during the job wait or the request is
  // caught. An empty optional never equals a set one: a run that started without an identity and
  // now has one is refused too.
  if (*identity != run.start_identity) {
    return qx::err(ClientError::Validation{
        "Async scan page could not finalize because checkout identity changed"});
  }
  return finalize_attested_scan_page(run.folder, run.project_id, page, *attestation);
}

}  // namespace

Result<void, ClientError> commit_local_index_state(const McpClient& client,
                                                   const LocalIndexCommit& run) {
  // Comes first, so with 2 jobs in flight even a run with a pending page returns success with its
  // manifest changes and cursor unwritten.
  if (run.jobs_in_flight > 0) {
    // The receipt stays; the next run's reconciliation finalises the page.
    mark_project_indexing_started(run.folder, run.project_id);
    return {};
  }
  // Returns here, leaving run.finish unused: the receipt carries this page's changes.
  if (run.pending_page) return commit_scan_page(client, run, *run.pending_page);
  if (run.scan_complete_reported) {
    refresh_index_attestation(client, run.folder, run.project_id, run.workspace_id);
  }
  // Also runs after a scan that deferred something: with scan_complete_reported false but
  // finish.scan_complete true, the attestation refresh is skipped while the cleanup marker is
  // still written.
  finish_local_index_state(run.finish, run.project_id);
  return {};
}

}  // namespace qx::client
