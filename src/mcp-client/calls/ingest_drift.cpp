#include "mcp-client/calls/ingest_drift.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <system_error>

#include "mcp-client/checkout/checkout_guard.hpp"
#include "mcp-client/ingest/ingest_manifest.hpp"
#include "mcp-client/ingest/scan_cursors.hpp"

namespace qx::client {

namespace fs = std::filesystem;
using types::ClientError;

namespace {

// Links not followed: the scan never uploads one either.
bool drift_names_regular_file(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool drift_path_gone(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

Result<std::optional<CheckoutDrift>, ClientError> checkout_drift_since_manifest(
    const fs::path& root, const types::Uuid& project_id, const types::Uuid& workspace_id,
    const ScanEnvironment& environment) {
  // The scope as the ingest of this root computes it, or the manifest
  // found would be another checkout's.
  std::error_code ec;
  fs::path checkout_root = fs::canonical(root, ec);
  if (ec) checkout_root = root;
  auto guard = resolve_ingest_checkout_guard(root, project_id, workspace_id);
  if (!guard) return qx::err(std::move(guard).error());
  std::optional<std::string> identity;
  if (*guard) identity = (*guard)->checkout_guard;
  auto scope = hash_manifest_scope_for_checkout(checkout_root, project_id, workspace_id, identity);
  if (!scope) return qx::err(std::move(scope).error());
  const HashManifestMaps manifest = load_scoped_hash_manifest_locked(*scope);
  if (manifest.hashes.empty()) return std::optional<CheckoutDrift>();

  // Without paging the scan reads no cursor, and its update is not applied.
  auto scanned = scan_checkout_page(root, kScanWithoutPaging, false,
                                    scan_cursor_key(project_id, workspace_id, identity), &manifest,
                                    false, environment);
  if (!scanned) return qx::err(std::move(scanned).error());
  const ScanPage& page = *scanned;

  CheckoutDrift drift;
  drift.files_read = page.files_hashed;
  for (std::size_t i = 0; i < page.entries.size(); ++i) {
    const std::string& path = page.entries[i].path;
    // The scan hashed every content it read.
    const types::Sha256Digest& digest = page.content_hashes[i];
    if (!content_hash_check(manifest.hashes, path, types::hex_lower(digest.data(), digest.size()),
                            false)
             .changed) {
      continue;
    }
    if (!drift_names_regular_file(checkout_root / path)) drift.needs_full_rescan = true;
    drift.changed.push_back(path);
  }
  // Seen by the walk in any way means present; of the rest only a file
  // that is really gone is a deletion, whatever the scan left out.
  const auto& observed = page.fingerprint_observations;
  std::vector<std::string> skipped = page.skipped_paths;
  std::sort(skipped.begin(), skipped.end());
  for (const auto& [path, hash] : manifest.hashes) {
    if (observed.contains(path) || std::binary_search(skipped.begin(), skipped.end(), path)) {
      continue;
    }
    if (drift_path_gone(checkout_root / path)) drift.deleted.push_back(path);
  }
  return std::optional<CheckoutDrift>(std::move(drift));
}

}  // namespace qx::client
