/*
 * Merges one pass's changes into the stored hash manifest by a three-way comparison of the states
 * before, after and on disk. The load, the comparison and the write happen under one lock, so the
 * state compared is the state replaced. Retraction runs through the same merge with an empty
 * result.
 */
#include "mcp-client/ingest_commit.hpp"

#include <set>
#include <string>

namespace qx::client {

namespace {

void collect_manifest_paths(std::set<std::string, std::less<>>& paths,
                            const HashManifestMaps& maps) {
  // A path found in only one of the two maps is still visited, and the set keeps it once.
  for (const auto& [path, hash] : maps.hashes) paths.insert(path);
  for (const auto& [path, fingerprint] : maps.fingerprints) paths.insert(path);
}

void write_entry_state(HashManifestMaps& maps, const std::string& path,
                       const HashManifestEntryState& state) {
  // A state without a hash drops the fingerprint too, so none stays behind without its hash.
  if (!state.hash) {
    maps.hashes.erase(path);
    maps.fingerprints.erase(path);
    return;
  }
  maps.hashes.insert_or_assign(path, *state.hash);
  if (state.fingerprint) {
    maps.fingerprints.insert_or_assign(path, *state.fingerprint);
  } else {
    // The old fingerprint belonged to the replaced hash and must not be kept beside the new one.
    maps.fingerprints.erase(path);
  }
}

}  // namespace

std::optional<HashManifestMaps> commit_hash_manifest_changes(const HashManifestScope& scope,
                                                             const HashManifestMaps& before,
                                                             const HashManifestMaps& after) {
  auto path = scoped_hash_manifest_path(scope);
  if (!path) return std::nullopt;
  auto lock = lock_hash_manifest(*path);
  if (!lock) return std::nullopt;
  HashManifestMaps stored = load_scoped_hash_manifest(*path, scope);

  std::set<std::string, std::less<>> paths;
  collect_manifest_paths(paths, before);
  collect_manifest_paths(paths, after);
  for (const auto& p : paths) {
    const auto from = manifest_entry_state(before, p);
    const auto to = manifest_entry_state(after, p);
    // With before h1 and after h2, a stored h1 becomes h2, but a stored h3 stays h3.
    if (from == to || manifest_entry_state(stored, p) != from) continue;
    write_entry_state(stored, p, to);
  }
  persist_scoped_hash_manifest(*path, scope, stored);
  return stored;
}

std::optional<HashManifestMaps> retract_manifest_entries(const HashManifestScope& scope,
                                                         const HashManifestMaps& loaded) {
  return commit_hash_manifest_changes(scope, loaded, HashManifestMaps{});
}

bool manifest_entry_states_equal(const HashManifestMaps& a, const HashManifestMaps& b,
                                 std::string_view path) {
  return manifest_entry_state(a, path) == manifest_entry_state(b, path);
}

bool hash_manifest_scope_eq(const HashManifestScope& a, const HashManifestScope& b) {
  return a == b;
}

}  // namespace qx::client
