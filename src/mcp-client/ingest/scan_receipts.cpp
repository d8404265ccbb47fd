#include "mcp-client/ingest/scan_receipts.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "mcp-client/state_file.hpp"
#include "mcp-types/digest/digest.hpp"
#include "mcp-types/files/fd_io.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {

namespace fs = std::filesystem;
using types::ClientError;
using types::Uuid;

const types::json::Record& describe(const HashManifestPatchEntry*) {
  static constexpr types::json::Field fields[] = {
      types::json::field<&HashManifestPatchEntry::path>("path"),
      types::json::field<&HashManifestPatchEntry::before>("before"),
      types::json::field<&HashManifestPatchEntry::after>("after"),
  };
  static constexpr types::json::Record record{"HashManifestPatchEntry", fields};
  return record;
}

const types::json::Record& describe(const PendingScanPageReceipt*) {
  using R = PendingScanPageReceipt;
  static constexpr types::json::Field fields[] = {
      types::json::field<&R::version>("version"),
      types::json::field<&R::fingerprint_semantics>("fingerprint_semantics").written_as_null(),
      types::json::field<&R::receipt_id>("receipt_id"),
      types::json::field<&R::project_id>("project_id"),
      types::json::field<&R::workspace_id>("workspace_id"),
      types::json::field<&R::checkout_root>("checkout_root"),
      types::json::field<&R::checkout_guard>("checkout_guard").written_as_null(),
      types::json::field<&R::manifest_scope>("manifest_scope"),
      types::json::field<&R::manifest_patch>("manifest_patch"),
      types::json::field<&R::cursor_update>("cursor_update"),
      types::json::field<&R::job_ids>("job_ids"),
      types::json::field<&R::scan_complete>("scan_complete"),
      types::json::field<&R::sensitive_cleanup_pending>("sensitive_cleanup_pending"),
      types::json::field<&R::created_at>("created_at"),
  };
  static constexpr types::json::Record record{"PendingScanPageReceipt", fields};
  return record;
}

namespace {

// Receipts hold one page of paths; a larger file is not ours.
constexpr std::size_t kReceiptReadLimit = std::size_t{256} << 20;

constexpr BoundedReadMessages kReceiptReadMessages{
    "pending scan receipt is not a regular file: ", "",
    "pending scan receipt is not a regular file: "};

constexpr std::string_view kPersistPrefix = "Could not persist scan page: ";
constexpr std::string_view kFinalizePrefix = "Could not finalize pending scan page: ";
constexpr std::string_view kLockFailure = "Could not lock pending scan receipt";

IoResult<StateFileLock> lock_scan_receipt(const fs::path& receipt) {
  return lock_state_file_dotted(receipt, "pending scan receipt lock is not a regular file: ");
}

ClientError receipt_failure(std::string_view prefix, std::string_view inner) {
  return ClientError::Validation{std::string(prefix) + std::string(inner)};
}

// Paths travel as UTF-8 text; the first one that is not.
std::optional<std::string> receipt_non_utf8_text(const PendingScanPageReceipt& receipt) {
  auto check = [](const std::string& text) -> std::optional<std::string> {
    if (types::valid_utf8(text)) return std::nullopt;
    return types::utf8_lossy(text);
  };
  for (const std::string* text :
       {&receipt.checkout_root, &receipt.manifest_scope.checkout_root,
        &receipt.manifest_scope.checkout_identity, &receipt.manifest_scope.scope_id,
        &receipt.created_at}) {
    if (auto bad = check(*text)) return bad;
  }
  if (receipt.checkout_guard) {
    if (auto bad = check(*receipt.checkout_guard)) return bad;
  }
  for (const auto& entry : receipt.manifest_patch) {
    if (auto bad = check(entry.path)) return bad;
    for (const auto* state : {&entry.before, &entry.after}) {
      if (state->hash) {
        if (auto bad = check(*state->hash)) return bad;
      }
    }
  }
  return non_utf8_cursor_path(receipt.cursor_update);
}

// The patch applied where the stored state is still `before`.
void apply_manifest_patch(HashManifestMaps& maps,
                          const std::vector<HashManifestPatchEntry>& patch) {
  for (const auto& entry : patch) {
    const HashManifestEntryState current = manifest_entry_state(maps, entry.path);
    if (current == entry.after || current != entry.before) continue;
    if (entry.after.hash) {
      maps.hashes.insert_or_assign(entry.path, *entry.after.hash);
    } else if (auto it = maps.hashes.find(entry.path); it != maps.hashes.end()) {
      maps.hashes.erase(it);
    }
    if (entry.after.fingerprint) {
      maps.fingerprints.insert_or_assign(entry.path, *entry.after.fingerprint);
    } else if (auto it = maps.fingerprints.find(entry.path); it != maps.fingerprints.end()) {
      maps.fingerprints.erase(it);
    }
  }
}

bool commit_receipt_manifest_patch(const PendingScanPageReceipt& receipt) {
  auto manifest = scoped_hash_manifest_path(receipt.manifest_scope);
  if (!manifest) return false;
  auto lock = lock_hash_manifest(*manifest);
  if (!lock) return false;
  HashManifestMaps maps = load_scoped_hash_manifest(*manifest, receipt.manifest_scope);
  apply_manifest_patch(maps, receipt.manifest_patch);
  auto stored = store_scoped_hash_manifest(*manifest, receipt.manifest_scope, maps);
  if (!stored) spdlog::debug("Could not store hash manifest: {}", stored.error().message);
  return stored.ok();
}

}  // namespace

std::optional<fs::path> pending_scan_page_path(const fs::path& root, const Uuid& project_id,
                                               const Uuid& workspace_id) {
  std::error_code ec;
  const auto canonical = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  const std::string project = project_id.to_string();
  std::string material = "pending-scan-page-v1";
  material.push_back('\0');
  material += types::utf8_lossy(canonical.native());
  material.push_back('\0');
  material += project;
  material.push_back('\0');
  material += workspace_id.to_string();
  auto home = user_home_folder();
  if (!home) return std::nullopt;
  return *home / ".quorvelantrix" / "pending-scan-pages" / project /
         (types::sha256_hex(material) + ".json");
}

ReceiptRead read_pending_scan_receipt(const fs::path& path) {
  auto bytes = read_bounded_state_file(path, kReceiptReadMessages, Links::Refuse,
                                       kReceiptReadLimit);
  if (!bytes) return qx::err(std::move(bytes).error().message);
  if (!*bytes) return std::optional<PendingScanPageReceipt>{};
  auto receipt = types::json::from_text<PendingScanPageReceipt>(**bytes);
  if (!receipt) return qx::err(receipt.error().to_string());
  return std::optional<PendingScanPageReceipt>{std::move(*receipt)};
}

ReceiptRead load_pending_scan_receipt(const fs::path& path) {
  auto lock = lock_scan_receipt(path);
  if (!lock) return qx::err(std::string("could not lock pending scan receipt"));
  return read_pending_scan_receipt(path);
}

Result<void, ClientError> persist_pending_scan_receipt(const fs::path& path,
                                                       const PendingScanPageReceipt& receipt) {
  if (auto bad = receipt_non_utf8_text(receipt)) {
    return qx::err(receipt_failure("Could not serialize pending scan receipt: ",
                                   "text is not valid UTF-8: " + *bad));
  }
  std::string bytes;
  bytes.reserve(128);
  types::json::to_text(bytes, receipt);
  auto lock = lock_scan_receipt(path);
  if (!lock) return qx::err(ClientError::Validation{std::string(kLockFailure)});
  auto existing = read_pending_scan_receipt(path);
  if (!existing) {
    return qx::err(receipt_failure(kPersistPrefix, "existing receipt is unreadable: " +
                                                       existing.error()));
  }
  if (*existing) {
    if ((*existing)->receipt_id == receipt.receipt_id) return {};
    return qx::err(
        receipt_failure(kPersistPrefix, "another scan page is already awaiting commit"));
  }
  if (auto written = replace_state_file(path, bytes); !written) {
    return qx::err(receipt_failure(kPersistPrefix, written.error().message));
  }
  return {};
}

Result<void, ClientError> finalize_pending_scan_page(const fs::path& path,
                                                     const Uuid& expected_receipt_id) {
  auto lock = lock_scan_receipt(path);
  if (!lock) return qx::err(ClientError::Validation{std::string(kLockFailure)});
  auto read = read_pending_scan_receipt(path);
  if (!read) {
    return qx::err(
        receipt_failure(kFinalizePrefix, "pending receipt became unreadable: " + read.error()));
  }
  if (!*read) return {};
  const PendingScanPageReceipt& receipt = **read;
  if (receipt.receipt_id != expected_receipt_id) {
    return qx::err(receipt_failure(kFinalizePrefix, "pending receipt changed before finalization"));
  }
  if (!cursor_update_is_bound(receipt)) {
    return qx::err(
        receipt_failure(kFinalizePrefix, "pending receipt cursor is outside its bound checkout"));
  }
  if (!commit_receipt_manifest_patch(receipt)) {
    return qx::err(receipt_failure(kFinalizePrefix, "could not commit pending manifest delta"));
  }
  if (!apply_scan_cursor_update(receipt.cursor_update, receipt.receipt_id)) {
    return qx::err(receipt_failure(kFinalizePrefix, "could not commit pending scan cursor"));
  }
  if (receipt.sensitive_cleanup_pending) write_sensitive_cleanup_marker(receipt.project_id);
  if (::unlink(path.c_str()) != 0) {
    return qx::err(receipt_failure(kFinalizePrefix, std::strerror(errno)));
  }
  types::sync_containing_folder(path);
  return {};
}

bool discard_pending_scan_receipt(const fs::path& path, const PendingScanPageReceipt& receipt,
                                  bool reset_manifest) {
  auto lock = lock_scan_receipt(path);
  if (!lock) return false;
  auto read = read_pending_scan_receipt(path);
  if (!read || !*read || (*read)->receipt_id != receipt.receipt_id) return false;
  forget_scan_cursor_files(receipt.cursor_update);
  if (reset_manifest) reset_hash_manifest(receipt.manifest_scope);
  return ::unlink(path.c_str()) == 0;
}

void remove_pending_scan_receipt(const fs::path& path,
                                 const std::optional<Uuid>& expected_receipt_id) {
  auto lock = lock_scan_receipt(path);
  if (!lock) return;
  if (expected_receipt_id) {
    auto read = read_pending_scan_receipt(path);
    if (!read || !*read || (*read)->receipt_id != *expected_receipt_id) return;
  }
  (void)::unlink(path.c_str());
}

bool cursor_update_is_bound(const PendingScanPageReceipt& receipt) {
  const bool keep = std::holds_alternative<ScanCursorKeep>(receipt.cursor_update);
  auto cursor = scan_cursor_path(
      receipt.checkout_root,
      scan_cursor_key(receipt.project_id, receipt.workspace_id, receipt.checkout_guard));
  if (!cursor || keep) return keep;
  const fs::path seen = seen_list_path(*cursor);
  // Compared component by component, so doubled separators do not matter.
  auto bound = [&](const std::string& path, const std::string& seen_path) {
    return fs::path(path) == *cursor && fs::path(seen_path) == seen;
  };
  if (const auto* set = std::get_if<ScanCursorSet>(&receipt.cursor_update)) {
    return bound(set->path, set->seen_path);
  }
  const auto& clear = std::get<ScanCursorClear>(receipt.cursor_update);
  return bound(clear.path, clear.seen_path);
}

void reset_hash_manifest(const HashManifestScope& scope) {
  auto manifest = scoped_hash_manifest_path(scope);
  if (!manifest) return;
  auto lock = lock_hash_manifest(*manifest);
  if (!lock) return;
  if (auto stored = store_scoped_hash_manifest(*manifest, scope, {}); !stored) {
    spdlog::debug("Could not reset hash manifest: {}", stored.error().message);
  }
}

}  // namespace qx::client
