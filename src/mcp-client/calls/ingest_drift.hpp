// What changed in a checkout since its hash manifest last recorded it,
// found as an unchanged re-run proves nothing changed: every file is
// stat'ed, and only one whose stat no longer matches the recorded one is
// read and its content compared. Nothing is written or uploaded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mcp-client/ingest/scan_pages.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

struct CheckoutDrift {
  // Checkout-relative, in walk order: text files that are new or whose
  // content differs from the recorded one.
  std::vector<std::string> changed;
  // Recorded paths whose file is gone, sorted.
  std::vector<std::string> deleted;
  // A changed file whose path as the index knows it names no file on disk
  // (its name is not UTF-8 or holds a backslash): only a rescan can send it.
  bool needs_full_rescan = false;
  std::uint64_t files_read = 0;

  bool empty() const { return changed.empty() && deleted.empty() && !needs_full_rescan; }
};

// None when the checkout's manifest records nothing to compare with (it
// was never indexed from here). Media are not compared: a recorded media
// file that still exists is neither changed nor deleted. Errors are those
// of the checkout guard, the manifest scope and the scan.
Result<std::optional<CheckoutDrift>, types::ClientError> checkout_drift_since_manifest(
    const std::filesystem::path& root, const types::Uuid& project_id,
    const types::Uuid& workspace_id, const ScanEnvironment& environment = {});

}  // namespace qx::client
