/*
 * Decides the fate of a scan page receipt that an earlier run left on disk. The local checks come
 * first: the receipt is loaded and compared with the checkout before the service is asked about
 * its jobs and then about the index. The page is finalized only when the jobs have succeeded, the
 * service attests the index and the checkout identity still holds. Request errors return early and
 * leave the receipt for a later run.
 */
#include "mcp-client/calls/ingest_reconcile.hpp"

#include "mcp-client/calls/ingest.hpp"
#include "mcp-client/calls/ingest_finalize.hpp"
#include "mcp-client/checkout/checkout_guard.hpp"
#include "mcp-client/ingest/file_fingerprint.hpp"
#include "mcp-client/ingest/ingest_commit.hpp"
#include "mcp-client/ingest/ingest_reply.hpp"
#include "mcp-client/ingest/scan_cursors.hpp"
#include "mcp-client/ingest/scan_receipts.hpp"

namespace qx::client {

using types::ClientError;
using types::Uuid;

namespace {

// Cursor and manifest go together: with the manifest entries left, files of the lost page could be
// skipped as unchanged, and with the cursor left, the scan could resume past them.
void forget_partial_scan(const PendingScanCheckout& checkout) {
  reset_scan_cursor(checkout.folder, checkout.project_id, checkout.workspace_id,
                    checkout.checkout_identity);
  reset_hash_manifest(checkout.manifest_scope);
}

bool job_gone(const ClientError& error) {
  const auto* http = error.get<ClientError::Http>();
  return http != nullptr && http->status == 404;
}

}  // namespace

Result<PendingScanReconciliation, ClientError> reconcile_pending_scan_page(
    const McpClient& client, const PendingScanCheckout& checkout) {
  const auto path =
      pending_scan_page_path(checkout.folder, checkout.project_id, checkout.workspace_id);
  if (!path) return PendingScanReconciliation{NothingPending{}};

  auto read = load_pending_scan_receipt(*path);
  if (!read) {
    warn_discarded_scan_receipt(path->string(), read.error());
    // A receipt that could not be read yields no id to match, hence the nullopt.
    remove_pending_scan_receipt(*path, std::nullopt);
    forget_partial_scan(checkout);
    return PendingScanReconciliation{RestartScanEpoch{}};
  }
  if (!*read) return PendingScanReconciliation{NothingPending{}};
  const PendingScanPageReceipt& receipt = **read;

  const bool cursor_bound = cursor_update_is_bound(receipt);
  if (!pending_receipt_matches_checkout(receipt, checkout.project_id, checkout.workspace_id,
                                        checkout.checkout_root, checkout.checkout_identity,
                                        checkout.manifest_scope) ||
      !cursor_bound) {
    if (cursor_bound) {
      (void)discard_pending_scan_receipt(*path, receipt, false);
    } else {
      remove_pending_scan_receipt(*path, receipt.receipt_id);
    }
    forget_partial_scan(checkout);
    return PendingScanReconciliation{RestartScanEpoch{}};
  }

  // Stays true for a receipt without jobs, which goes straight on to the attestation.
  bool all_done = true;
  for (const Uuid& job : receipt.job_ids) {
    auto reply = get_ingest_job(client, checkout.project_id, job);
    if (!reply) {
      // Only a 404 means the job is lost. Another error, such as a failed connection, says nothing
      // about the page, so the run ends with that error.
      if (!job_gone(reply.error())) return qx::err(std::move(reply).error());
      (void)discard_pending_scan_receipt(*path, receipt, true);
      return PendingScanReconciliation{RestartScanEpoch{}};
    }
    switch (classify_ingest_job_outcome(reply->get())) {
      case IngestJobOutcome::Failed:
        (void)discard_pending_scan_receipt(*path, receipt, true);
        return PendingScanReconciliation{RestartScanEpoch{}};
      case IngestJobOutcome::Pending:
        // The loop goes on because a later failed or vanished job outweighs a pending one:
        // pending, then failed gives RestartScanEpoch, not StillIndexing.
        all_done = false;
        break;
      case IngestJobOutcome::Succeeded:
        break;
    }
  }
  if (!all_done) return PendingScanReconciliation{StillIndexing{receipt.job_ids}};

  auto status = get_index_attestation_status(client, checkout.project_id, checkout.workspace_id);
  if (!status) return qx::err(std::move(status).error());
  const auto attestation = server_index_fingerprint(status->get());
  // The jobs are done but the committed index does not show the page yet.
  if (!attestation) return PendingScanReconciliation{StillIndexing{receipt.job_ids}};

  // The identity is read afresh, since the folder may have changed while the requests ran; without
  // this the page could be recorded for a different checkout.
  auto identity =
      checkout_guard_for_ingest(checkout.folder, checkout.project_id, checkout.workspace_id);
  if (!identity) return qx::err(std::move(identity).error());
  if (*identity != checkout.checkout_identity) {
    return qx::err(ClientError::Validation{
        "Pending scan page could not finalize because checkout identity changed"});
  }

  if (receipt.fingerprint_semantics == kFingerprintSemantics) {
    const PendingPageRef page{*path, receipt.receipt_id, receipt.scan_complete};
    if (auto done = finalize_attested_scan_page(checkout.folder, checkout.project_id, page,
                                                *attestation);
        !done) {
      return qx::err(std::move(done).error());
    }
    return PendingScanReconciliation{Finalized{receipt.scan_complete}};
  }

  // Its fingerprints were taken under an older rule: read every file again.
  warn_retired_legacy_scan_receipt(receipt.receipt_id.to_string());
  // A failed discard ends the run here, because after a restart the old receipt could still be
  // found on disk.
  if (!discard_pending_scan_receipt(*path, receipt, true)) {
    return qx::err(
        ClientError::Validation{"Could not atomically retire terminal legacy scan receipt"});
  }
  return PendingScanReconciliation{RestartScanEpoch{}};
}

}  // namespace qx::client
