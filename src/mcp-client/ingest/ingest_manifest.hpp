// Hash manifests: per checkout scope, what the service has committed (the
// content hash of every uploaded path) and the stat fingerprints that let a
// scan skip reading unchanged files. Beside them, the per-project marker of
// the one-time cleanup of sensitive files from the service's index.
//
// Files below the user's ".quorvelantrix/file-hashes": "{project}/{scope}.json"
// with the lock ".{scope}.json.lock" beside it, and
// "{project}.sensitive-cleanup-v1". Every read-modify-write holds the
// manifest's lock; readers that only look take none.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/ingest/file_fingerprint.hpp"
#include "mcp-client/state_file.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

// One project, workspace, canonical checkout root and checkout identity;
// `scope_id` names the manifest file.
struct HashManifestScope {
  types::Uuid project_id;
  types::Uuid workspace_id;
  std::string checkout_root;
  std::string checkout_identity;
  std::string scope_id;  // 64 lower-case hex digits

  friend bool operator==(const HashManifestScope&, const HashManifestScope&) = default;
};
const types::json::Record& describe(const HashManifestScope*);

using ContentHashMap = std::map<std::string, std::string, std::less<>>;

// A manifest in memory: path to content SHA-256 hex, path to fingerprint.
struct HashManifestMaps {
  ContentHashMap hashes;
  FileFingerprintMap fingerprints;

  friend bool operator==(const HashManifestMaps&, const HashManifestMaps&) = default;
};

// What a manifest records for one path; both empty when it has nothing.
struct HashManifestEntryState {
  std::optional<std::string> hash;
  std::optional<LocalFileFingerprint> fingerprint;

  friend bool operator==(const HashManifestEntryState&, const HashManifestEntryState&) = default;
};
// Both members always written, null when empty.
const types::json::Record& describe(const HashManifestEntryState*);

HashManifestEntryState manifest_entry_state(const HashManifestMaps& maps, std::string_view path);

// What a pass changes in a manifest, path by path, each path with the state
// it ends with: those left with a hash in `written` (with their fingerprints
// when they keep one), those left with nothing in `removed`, sorted. A path
// in neither keeps its state.
struct HashManifestChanges {
  HashManifestMaps written;
  std::vector<std::string> removed;

  friend bool operator==(const HashManifestChanges&, const HashManifestChanges&) = default;
};

// A manifest as loaded, with the status of the file it was read from. The
// stamp is kept only when any later change to that file must show in it:
// its times lie before the file-system clock read before the file was
// opened, on a volume whose times move on every change. A writer that finds
// the same stamp under the lock finds the same bytes and need not parse
// them again; without a stamp it loads.
struct LoadedHashManifest {
  HashManifestMaps maps;
  std::optional<LocalFileFingerprint> stamp;
  // The bytes read were exactly the text these maps write under the scope,
  // for as long as the maps stay as loaded: a file with the same stamp
  // holds that text without its being written out again to compare.
  bool canonical_text = false;
};

// The manifest file as written: version 3 under the current rule.
struct ScopedHashManifest {
  std::uint32_t version = 3;
  std::optional<std::string> fingerprint_semantics;
  types::Uuid project_id;
  types::Uuid workspace_id;
  std::string checkout_root;
  std::string checkout_identity;
  ContentHashMap hashes;
  FileFingerprintMap fingerprints;
};
const types::json::Record& describe(const ScopedHashManifest*);

// The scope of a checkout root: the canonical root, the given identity or
// SHA-256("non-git-checkout-v1" NUL root), and the id SHA-256 over
// "hash-manifest-v2", project, workspace, root and identity, NUL-separated.
// A root that cannot be resolved gives the Validation error "Cannot
// canonicalize checkout root for local index state: {cause}".
Result<HashManifestScope, types::ClientError> hash_manifest_scope_for_checkout(
    const std::filesystem::path& root, const types::Uuid& project_id,
    const types::Uuid& workspace_id, const std::optional<std::string>& checkout_identity);

// None without a home folder, and for a scope whose id is not 64 lower-case
// hex digits: a scope read back from a file must not steer the path.
std::optional<std::filesystem::path> scoped_hash_manifest_path(const HashManifestScope& scope);
// The older per-project manifest, "file-hashes/{project}.json", which
// nothing reads any more; and the cleanup marker beside it.
std::optional<std::filesystem::path> project_hash_manifest_path(const types::Uuid& project_id);
std::optional<std::filesystem::path> sensitive_cleanup_marker_path(const types::Uuid& project_id);

// Empty maps for a missing, unreadable or foreign file; fingerprints only
// from a version 3 file taken under the current rule.
HashManifestMaps load_scoped_hash_manifest(const std::filesystem::path& manifest,
                                           const HashManifestScope& scope);
LoadedHashManifest load_stamped_hash_manifest(const std::filesystem::path& manifest,
                                              const HashManifestScope& scope);
// The manifest file's status as it is now, links not followed; none for
// anything but a regular file.
std::optional<LocalFileFingerprint> hash_manifest_file_stamp(const std::filesystem::path& manifest);
// The manifest's lock, its folder created first.
IoResult<StateFileLock> lock_hash_manifest(const std::filesystem::path& manifest);
// A snapshot under the lock, released at once; empty maps when the manifest
// has no path or cannot be locked.
HashManifestMaps load_scoped_hash_manifest_locked(const HashManifestScope& scope);
LoadedHashManifest load_stamped_hash_manifest_locked(const HashManifestScope& scope);

// The compact text of version 3 under the current rule, members in the
// maps' order; a path or hash that is not UTF-8 is refused, since it would
// make the whole file unreadable.
IoResult<std::string> hash_manifest_text(const HashManifestScope& scope,
                                         const HashManifestMaps& maps);
// Writes that text; the caller holds the lock when it read what it writes.
IoResult<void> store_scoped_hash_manifest(const std::filesystem::path& manifest,
                                          const HashManifestScope& scope,
                                          const HashManifestMaps& maps);
// Whether the file at `manifest` (not followed when a link) holds exactly
// the text store_scoped_hash_manifest would write for these maps.
bool hash_manifest_file_holds(const std::filesystem::path& manifest,
                              const HashManifestScope& scope, const HashManifestMaps& maps);
// The same, a failure only logged.
void persist_scoped_hash_manifest(const std::filesystem::path& manifest,
                                  const HashManifestScope& scope, const HashManifestMaps& maps);

// After a targeted upload the service committed: the uploaded contents'
// hashes recorded, the deleted paths dropped, and the fingerprints of both
// removed so the next scan reads those files again.
void record_uploaded_files_in_manifest(const HashManifestScope& scope,
                                       std::span<const types::JsonValue> uploaded,
                                       std::span<const std::string> deleted_paths);

struct ContentHashCheck {
  std::string hash;  // SHA-256 hex of the content
  bool changed = false;
};
ContentHashCheck content_hash_changed(const ContentHashMap& hashes, std::string_view path,
                                      std::string_view content, bool force);
// The same judgement of a content hashed already.
ContentHashCheck content_hash_check(const ContentHashMap& hashes, std::string_view path,
                                    std::string hash, bool force);

// A trusted observation that equals the recorded fingerprint of a path whose
// hash is recorded too: the file need not be read. Never under `force`.
bool fingerprint_stat_clean(const FingerprintObservation& observation,
                            const HashManifestMaps* manifest, std::string_view path, bool force);
// Where the last look-up in one manifest found its path. Paths judged one
// after another in walk order mostly follow each other in the manifest's
// byte order too, so the entry after the last one is tried first.
struct ManifestCursor {
  std::optional<FileFingerprintMap::const_iterator> fingerprint;
  std::optional<ContentHashMap::const_iterator> hash;
};
// The same answer, keeping `cursor` for the next path of the same manifest.
bool fingerprint_stat_clean(const FingerprintObservation& observation,
                            const HashManifestMaps* manifest, std::string_view path, bool force,
                            ManifestCursor& cursor);

bool sensitive_cleanup_completed(const types::Uuid& project_id);
// Best effort; a failure leaves no marker.
void write_sensitive_cleanup_marker(const types::Uuid& project_id);

}  // namespace qx::client
