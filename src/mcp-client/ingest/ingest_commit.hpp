// How an ingest pass writes its result into the stored hash manifest: only
// the paths the pass changed, and of those only where the stored state is
// still the one the pass started from, so a pass never undoes what another
// process recorded meanwhile.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mcp-client/ingest/ingest_manifest.hpp"
#include "mcp-client/ingest/scan_receipts.hpp"

namespace qx::client {

// Under the manifest's lock: every path whose state differs between `before`
// and `after`, and whose stored state still equals `before`, takes the
// `after` state; the maps are stored even when nothing changed. The maps as
// written, or none when the manifest has no path or cannot be locked.
std::optional<HashManifestMaps> commit_hash_manifest_changes(const HashManifestScope& scope,
                                                             const HashManifestMaps& before,
                                                             const HashManifestMaps& after);
// The same rule for a pass that kept only what it changes over `loaded`.
// While the file under the lock still has the load's stamp, `loaded` is
// what it holds: the changes go into `loaded` itself and it is stored, so
// no second copy of the maps is made. Otherwise the file is loaded and each
// changed path is compared as above. Both arguments are used up. False when
// the manifest has no path or cannot be locked.
bool commit_hash_manifest_changes(const HashManifestScope& scope, LoadedHashManifest& loaded,
                                  HashManifestChanges&& changes);

// The paths whose state differs between the two maps, with their `after`
// state; a state with a fingerprint and no hash counts as none.
HashManifestChanges hash_manifest_changes(const HashManifestMaps& before,
                                          const HashManifestMaps& after);
// Every change written into `maps`, whatever the path held.
void apply_hash_manifest_changes(HashManifestMaps& maps, HashManifestChanges&& changes);
// The receipt's form of the changes, in path order: each path's state in
// `before` and the one it ends with.
std::vector<HashManifestPatchEntry> hash_manifest_patch(const HashManifestMaps& before,
                                                        const HashManifestChanges& changes);

// Removes every path of `loaded` whose stored state still equals it: the
// local claim of what the service holds, withdrawn.
std::optional<HashManifestMaps> retract_manifest_entries(const HashManifestScope& scope,
                                                         const HashManifestMaps& loaded);

bool manifest_entry_states_equal(const HashManifestMaps& a, const HashManifestMaps& b,
                                 std::string_view path);

bool hash_manifest_scope_eq(const HashManifestScope& a, const HashManifestScope& b);

// Whether a pass may conclude that nothing it did not read has changed:
// every observation outside `read_paths` is trusted, settled by the
// racy-clean rule, names a regular file inside the canonical root that is
// no link, and still has exactly the observed fingerprint on an eligible
// volume. Any doubt answers false.
// `stop`, once set, ends the check early with false.
bool observed_fingerprints_still_clean(
    const std::filesystem::path& root, const std::set<std::string, std::less<>>& read_paths,
    const FingerprintObservations& observations,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now(),
    VolumeEligibility::Probe volume_probe = &volume_stat_times_trusted,
    const std::atomic<bool>* stop = nullptr);

// The same check begun on a thread of its own as soon as the scan is in, so
// that its stats overlap whatever the pass works out next (its change set,
// the service's answer). `observations` must outlive it; destroying it
// stops the check and waits for its thread. A thread that cannot be
// started leaves the check to `clean()`.
class FingerprintRecheck {
 public:
  FingerprintRecheck(std::filesystem::path root, std::set<std::string, std::less<>> read_paths,
                     const FingerprintObservations& observations,
                     std::chrono::system_clock::time_point now = std::chrono::system_clock::now(),
                     VolumeEligibility::Probe volume_probe = &volume_stat_times_trusted);
  ~FingerprintRecheck();
  FingerprintRecheck(const FingerprintRecheck&) = delete;
  FingerprintRecheck& operator=(const FingerprintRecheck&) = delete;

  // Waits for the check; answers as observed_fingerprints_still_clean.
  bool clean();

 private:
  bool check() const;

  std::filesystem::path root_;
  std::set<std::string, std::less<>> read_paths_;
  const FingerprintObservations* observations_;
  VolumeEligibility::Probe volume_probe_;
  std::chrono::system_clock::time_point now_;
  std::atomic<bool> stop_{false};
  std::optional<bool> outcome_;
  std::thread thread_;
};

// A manifest path the scan did not see is a deletion when a component of
// it is a name every walk skips, or when the file (links followed) cannot
// be looked at any more.
bool path_gone_or_excluded(const std::filesystem::path& root, std::string_view relative);

// Whether a receipt left by an earlier run is this checkout's and can be
// waited on: version 1, the same ids, root text, guard and scope, and at
// least one job.
bool pending_receipt_matches_checkout(const PendingScanPageReceipt& receipt,
                                      const types::Uuid& project_id,
                                      const types::Uuid& workspace_id, std::string_view root,
                                      const std::optional<std::string>& checkout_guard,
                                      const HashManifestScope& scope);

}  // namespace qx::client
