// The start of an ingest run: what became of the scan page an earlier run
// left to queued jobs. The receipt is finalised once its jobs committed
// and the service attests the commit; it stays while they run; and a
// receipt that is unreadable, foreign, failed, vanished on the service or
// written under an older fingerprint rule is dropped together with the
// partial scan state, so that the scan epoch starts over.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-client/ingest/ingest_manifest.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

// The run's checkout as it was resolved at the start.
struct PendingScanCheckout {
  std::filesystem::path folder;  // as the caller gave it
  types::Uuid project_id;
  types::Uuid workspace_id;
  std::string checkout_root;  // canonical, as new receipts record it
  std::optional<std::string> checkout_identity;
  HashManifestScope manifest_scope;
};

struct NothingPending {
  friend bool operator==(const NothingPending&, const NothingPending&) = default;
};
// The receipt stays; its jobs, in upload order.
struct StillIndexing {
  std::vector<types::Uuid> job_ids;
  friend bool operator==(const StillIndexing&, const StillIndexing&) = default;
};
struct Finalized {
  bool scan_complete = false;  // the page ended its scan epoch
  friend bool operator==(const Finalized&, const Finalized&) = default;
};
// Receipt, scan cursor and manifest entries are gone; the caller forgets
// the folder's index state and scans with force on.
struct RestartScanEpoch {
  friend bool operator==(const RestartScanEpoch&, const RestartScanEpoch&) = default;
};

using PendingScanReconciliation =
    std::variant<NothingPending, StillIndexing, Finalized, RestartScanEpoch>;

// At most one request at a time: the receipt's jobs in order, then one
// index status request. Errors end the run with the receipt kept.
Result<PendingScanReconciliation, types::ClientError> reconcile_pending_scan_page(
    const McpClient& client, const PendingScanCheckout& checkout);

}  // namespace qx::client
