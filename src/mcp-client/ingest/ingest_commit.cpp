/*
 * Turns the outcome of an ingest pass into a change set and writes it into the stored hash
 * manifest without undoing entries that moved meanwhile. A merge over the sorted maps finds the
 * changed paths, and one shared writer applies them with a per-path test: unconditional when the
 * maps are known to match the file, or only where the stored entry still equals the pass's
 * starting state. Both commits take the manifest's lock before they look at the file and keep it
 * until they return. The rest decides whether unread files may be taken as unchanged, on several
 * threads or in the background, and whether paths or receipts still fit the checkout.
 */
#include "mcp-client/ingest/ingest_commit.hpp"

#include <sys/stat.h>

#include <iterator>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "mcp-client/checkout/checkout_paths.hpp"
#include "mcp-client/ingest/file_classification.hpp"
#include "mcp-types/runtime/parallel_chunks.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {

namespace {

// One path's state, read in place.
struct EntryView {
  // Null when the path has no hash. Both pointers lead into map nodes, so a view may not be read
  // after its node is erased.
  const std::string* hash = nullptr;
  const LocalFileFingerprint* fingerprint = nullptr;
};

// Equal means the hash and the fingerprint both agree, absence included: the same hash with a
// fingerprint on one side only is a different state. Two absent entries are equal.
bool same_entry(const EntryView& a, const EntryView& b) {
  const bool hashes = a.hash == nullptr ? b.hash == nullptr : b.hash != nullptr && *a.hash == *b.hash;
  if (!hashes) return false;
  return a.fingerprint == nullptr ? b.fingerprint == nullptr
                                  : b.fingerprint != nullptr && *a.fingerprint == *b.fingerprint;
}

EntryView entry_view(const HashManifestMaps& maps, std::string_view path) {
  EntryView view;
  if (auto it = maps.hashes.find(path); it != maps.hashes.end()) view.hash = &it->second;
  if (auto it = maps.fingerprints.find(path); it != maps.fingerprints.end()) {
    view.fingerprint = &it->second;
  }
  return view;
}

// Calls `visit(path, before, after)` once for every path that is a key of
// any of the four maps, in path order: one merge over the sorted maps.
template <class Visit>
void merge_manifest_paths(const HashManifestMaps& before, const HashManifestMaps& after,
                          Visit&& visit) {
  // Four cursors move together, and each round takes the smallest key any of them points at. With
  // before hashes {a, c} and after hashes {b, c} the visits are a (before only), b (after only), c
  // (both).
  auto bh = before.hashes.begin();
  auto bf = before.fingerprints.begin();
  auto ah = after.hashes.begin();
  auto af = after.fingerprints.begin();
  for (;;) {
    const std::string* next = nullptr;
    const auto consider = [&next](const auto& it, const auto& end) {
      if (it != end && (next == nullptr || it->first < *next)) next = &it->first;
    };
    consider(bh, before.hashes.end());
    consider(bf, before.fingerprints.end());
    consider(ah, after.hashes.end());
    consider(af, after.fingerprints.end());
    if (next == nullptr) return;
    const std::string& path = *next;
    // No cursor can stand on a key below `path`, so testing for equality is enough to tell which
    // maps hold it. A side without the path keeps its null pointers.
    EntryView from;
    EntryView to;
    // Advanced after `path` is no longer read through `next`.
    const bool at_bh = bh != before.hashes.end() && bh->first == path;
    const bool at_bf = bf != before.fingerprints.end() && bf->first == path;
    const bool at_ah = ah != after.hashes.end() && ah->first == path;
    const bool at_af = af != after.fingerprints.end() && af->first == path;
    if (at_bh) from.hash = &bh->second;
    if (at_bf) from.fingerprint = &bf->second;
    if (at_ah) to.hash = &ah->second;
    if (at_af) to.fingerprint = &af->second;
    visit(path, from, to);
    if (at_bh) ++bh;
    if (at_bf) ++bf;
    if (at_ah) ++ah;
    if (at_af) ++af;
  }
}

// Enough files per thread to pay for starting it, and runs of neighbouring
// paths so each thread's reader keeps its folder open.
constexpr std::size_t kParallelRecheckMinimum = 512;
// The minimum above is four of these chunks, so a parallel run has several to share out.
constexpr std::size_t kRecheckChunk = 128;

bool observation_still_clean(const std::filesystem::path& root, CheckoutReader& reader,
                             std::string_view path, const FingerprintObservation& seen,
                             const std::optional<RacyCleanCutoff>& cutoff,
                             VolumeEligibility& volumes) {
  // Needs no file access, so it goes first. A file written again within the resolution of its
  // timestamps can show the same stat with other content, so a match proves something only for
  // settled times.
  if (!seen.trusted || !fingerprint_times_settled(seen.fingerprint, cutoff)) return false;
  // A key the scan made is already in normal form, which then names the
  // file below the root as it is; anything else goes the long way.
  std::optional<std::filesystem::path> absolute;
  if (!is_normal_checkout_key(path)) {
    auto normalized = normalize_checkout_relative_path(root, path);
    // A key that normalizes to another spelling is refused, not checked under that other name.
    if (!normalized || normalized->second != path) return false;
    absolute = std::move(normalized->first);
  }
  // Folders opened from the root without following links: a link at any
  // level, or a path leaving the root, fails here.
  struct stat own {};
  if (!reader.stat_entry(path, own)) return false;
  auto now = fingerprint_of_stat(own);
  // The volume is asked about only after the fingerprint matched, and the path is put together
  // only if the check calls for it.
  return now && *now == seen.fingerprint &&
         volumes.eligible(now->device, [&] { return absolute ? *absolute : root / path; });
}

// Calls `visit(path, after)` for every change, in path order.
template <class Visit>
void visit_changes(const HashManifestChanges& changes, Visit&& visit) {
  // Merges two sorted sequences, so `removed` must be in ascending order, as hash_manifest_changes
  // leaves it. Removed {b} with written {a, c} gives a, b, c.
  auto written = changes.written.hashes.begin();
  auto fingerprint = changes.written.fingerprints.begin();
  auto removed = changes.removed.begin();
  const auto written_end = changes.written.hashes.end();
  while (written != written_end || removed != changes.removed.end()) {
    if (written == written_end || (removed != changes.removed.end() && *removed < written->first)) {
      visit(*removed++, EntryView{});
      continue;
    }
    // Passes over fingerprints whose path has no written hash; they reach no visitor.
    while (fingerprint != changes.written.fingerprints.end() &&
           fingerprint->first < written->first) {
      ++fingerprint;
    }
    EntryView after{.hash = &written->second};
    if (fingerprint != changes.written.fingerprints.end() && fingerprint->first == written->first) {
      after.fingerprint = &fingerprint->second;
    }
    visit(written->first, after);
    ++written;
  }
}

// Writes each change for which `take(path, after)` holds, moving the map
// nodes out of `changes` so that nothing is copied.
template <class Take>
void write_changes(HashManifestMaps& maps, HashManifestChanges&& changes, Take&& take) {
  for (const auto& path : changes.removed) {
    if (!take(path, EntryView{})) continue;
    // A removal clears both maps, and either may lack the path: a change can stand for an entry
    // that had a fingerprint and no hash.
    if (auto it = maps.hashes.find(path); it != maps.hashes.end()) maps.hashes.erase(it);
    if (auto it = maps.fingerprints.find(path); it != maps.fingerprints.end()) {
      maps.fingerprints.erase(it);
    }
  }
  auto& hashes = changes.written.hashes;
  auto& fingerprints = changes.written.fingerprints;
  for (auto it = hashes.begin(); it != hashes.end();) {
    // Taken before the node can be extracted: afterwards `it` no longer belongs to this map and
    // could not be advanced.
    const auto next = std::next(it);
    auto fingerprint = fingerprints.find(it->first);
    // The view points into nodes still inside `changes`, so `take` has to decide before either is
    // moved out.
    const EntryView after{
        .hash = &it->second,
        .fingerprint = fingerprint != fingerprints.end() ? &fingerprint->second : nullptr};
    if (take(it->first, after)) {
      if (fingerprint != fingerprints.end()) {
        auto node = fingerprints.extract(fingerprint);
        auto placed = maps.fingerprints.insert(std::move(node));
        // Inserting a node whose key exists changes nothing and hands the node back, so its value
        // is put over the old one.
        if (!placed.inserted) placed.position->second = placed.node.mapped();
      } else if (auto old = maps.fingerprints.find(it->first); old != maps.fingerprints.end()) {
        // The new state has no fingerprint, so the old one must go; left behind, it would vouch
        // for a hash it was not observed with.
        maps.fingerprints.erase(old);
      }
      // The hash node leaves last, because `it->first` still names the path in the fingerprint
      // lookup above.
      auto placed = maps.hashes.insert(hashes.extract(it));
      if (!placed.inserted) placed.position->second = std::move(placed.node.mapped());
    }
    it = next;
  }
  // Drops the changes that `take` turned down as well, so the caller is left with an empty set in
  // either case.
  changes = {};
}

// Where the stored state is still the one the pass started from.
void write_unraced_changes(HashManifestMaps& stored, const HashManifestMaps& before,
                           HashManifestChanges&& changes) {
  // Three states are compared for each path. If the pass went from h1 to h2, a stored h1 becomes
  // h2, while a stored h3 stays h3 because someone else wrote it. A change that ends where it
  // began is skipped.
  write_changes(stored, std::move(changes), [&](std::string_view path, const EntryView& after) {
    const EntryView from = entry_view(before, path);
    return !same_entry(from, after) && same_entry(entry_view(stored, path), from);
  });
}

// Under the manifest's lock: the pass's changes written over what the file
// holds now.
HashManifestMaps merge_and_store(const std::filesystem::path& path, const HashManifestScope& scope,
                                 const HashManifestMaps& before, HashManifestChanges&& changes) {
  // Read afresh while the caller holds the lock, so nothing recorded since the pass loaded its
  // maps is overwritten by the store below.
  HashManifestMaps stored = load_scoped_hash_manifest(path, scope);
  write_unraced_changes(stored, before, std::move(changes));
  persist_scoped_hash_manifest(path, scope, stored);
  return stored;
}

}  // namespace

HashManifestChanges hash_manifest_changes(const HashManifestMaps& before,
                                          const HashManifestMaps& after) {
  HashManifestChanges changes;
  merge_manifest_paths(
      before, after, [&](const std::string& path, const EntryView& from, const EntryView& to) {
        if (same_entry(from, to)) return;
        // Also taken when `after` has a fingerprint alone. The path may then be listed as removed
        // although `before` never held it, which is harmless since the writer erases only what it
        // finds.
        if (to.hash == nullptr) {
          changes.removed.push_back(path);
          return;
        }
        // Paths arrive in ascending order, so the end is the right hint and each insertion takes
        // amortized constant time.
        changes.written.hashes.emplace_hint(changes.written.hashes.end(), path, *to.hash);
        if (to.fingerprint != nullptr) {
          changes.written.fingerprints.emplace_hint(changes.written.fingerprints.end(), path,
                                                    *to.fingerprint);
        }
      });
  return changes;
}

// Compares nothing with what `maps` holds, so it suits only maps known to be the state the changes
// were worked out from.
void apply_hash_manifest_changes(HashManifestMaps& maps, HashManifestChanges&& changes) {
  write_changes(maps, std::move(changes), [](std::string_view, const EntryView&) { return true; });
}

std::vector<HashManifestPatchEntry> hash_manifest_patch(const HashManifestMaps& before,
                                                        const HashManifestChanges& changes) {
  std::vector<HashManifestPatchEntry> patch;
  visit_changes(changes, [&](const std::string& path, const EntryView& after) {
    // `before` must still be the state ahead of the changes. Build the patch before applying or
    // committing them, since that alters the loaded maps and empties the change set.
    HashManifestEntryState was = manifest_entry_state(before, path);
    HashManifestEntryState now;
    if (after.hash != nullptr) now.hash = *after.hash;
    if (after.fingerprint != nullptr) now.fingerprint = *after.fingerprint;
    // A change that restores the state the path already had is left out of the patch.
    if (was != now) patch.push_back({path, std::move(was), std::move(now)});
  });
  return patch;
}

std::optional<HashManifestMaps> commit_hash_manifest_changes(const HashManifestScope& scope,
                                                             const HashManifestMaps& before,
                                                             const HashManifestMaps& after) {
  auto path = scoped_hash_manifest_path(scope);
  if (!path) return std::nullopt;
  auto lock = lock_hash_manifest(*path);
  if (!lock) return std::nullopt;
  return merge_and_store(*path, scope, before, hash_manifest_changes(before, after));
}

bool commit_hash_manifest_changes(const HashManifestScope& scope, LoadedHashManifest& loaded,
                                  HashManifestChanges&& changes) {
  auto path = scoped_hash_manifest_path(scope);
  if (!path) return false;
  auto lock = lock_hash_manifest(*path);
  if (!lock) return false;
  // A load without a stamp counts as changed even if the file has none now either, and so takes
  // the merging way.
  const bool unchanged_file = loaded.stamp && hash_manifest_file_stamp(*path) == loaded.stamp;
  if (!unchanged_file) {
    (void)merge_and_store(*path, scope, loaded.maps, std::move(changes));
    // The merged maps are dropped here and `loaded.maps` keeps its old content, so it does not
    // tell what the file now holds.
    return true;
  }
  // Worked out before the move below empties `changes`.
  const bool untouched = changes.removed.empty() && changes.written.hashes.empty() &&
                         changes.written.fingerprints.empty();
  // The stored maps are the loaded ones, so every change applies.
  apply_hash_manifest_changes(loaded.maps, std::move(changes));
  // The maps may now differ from the text they were parsed from, so the shortcut below no longer
  // holds and the file has to be compared.
  if (!untouched) loaded.canonical_text = false;
  // An unchanged re-run comes back to the very bytes the file holds; the
  // rewrite would cost a write and two syncs for nothing. Nothing reads the
  // file's own times but the stamp above, which stays right either way.
  // Maps still as loaded from their own text need no comparing.
  if (loaded.canonical_text) return true;
  if (!hash_manifest_file_holds(*path, scope, loaded.maps)) {
    persist_scoped_hash_manifest(*path, scope, loaded.maps);
  }
  return true;
}

std::optional<HashManifestMaps> retract_manifest_entries(const HashManifestScope& scope,
                                                         const HashManifestMaps& loaded) {
  // An empty `after` makes each loaded path a removal. With {a: h1, b: h2} loaded and {a: h1, b:
  // h3} stored, a goes and b stays at h3.
  return commit_hash_manifest_changes(scope, loaded, HashManifestMaps{});
}

bool manifest_entry_states_equal(const HashManifestMaps& a, const HashManifestMaps& b,
                                 std::string_view path) {
  return same_entry(entry_view(a, path), entry_view(b, path));
}

bool hash_manifest_scope_eq(const HashManifestScope& a, const HashManifestScope& b) {
  return a == b;
}

bool observed_fingerprints_still_clean(const std::filesystem::path& root,
                                       const std::set<std::string, std::less<>>& read_paths,
                                       const FingerprintObservations& observations,
                                       std::chrono::system_clock::time_point now,
                                       VolumeEligibility::Probe volume_probe,
                                       const std::atomic<bool>* stop) {
  // Points into `observations`, which must not change during the check. The vector gives the
  // chunks an index that the map lacks.
  std::vector<const FingerprintObservations::value_type*> unread;
  unread.reserve(observations.size());
  for (const auto& item : observations) {
    if (!read_paths.contains(item.first)) unread.push_back(&item);
  }
  // 511 unread files are checked on one thread; from 512 on the bounded count applies.
  const std::size_t threads =
      unread.size() < kParallelRecheckMinimum ? 1 : types::bounded_thread_count();
  // A reader keeps its last folder open, so each thread has its own.
  std::vector<std::optional<CheckoutReader>> readers(threads);
  readers[0].emplace(root);
  // A root that cannot be opened answers false even when there is nothing left to check.
  if (!readers[0]->valid()) return false;
  const auto cutoff = racy_clean_cutoff(now);
  VolumeEligibility volumes(std::move(volume_probe));
  return types::run_in_chunks(
      unread.size(), kRecheckChunk, threads,
      [&](std::size_t begin, std::size_t end, std::size_t thread) {
        auto& reader = readers[thread];
        // The other readers are opened by their own thread at its first chunk. Each thread touches
        // only its own slot, so the vector needs no lock.
        if (!reader) reader.emplace(root);
        // Looked at once per chunk, so a thread finishes at most the 128 files it has begun.
        // Relaxed order is enough because the flag publishes no other data.
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) return false;
        for (std::size_t i = begin; i < end; ++i) {
          const auto& [path, seen] = *unread[i];
          if (!observation_still_clean(root, *reader, path, seen, cutoff, volumes)) return false;
        }
        return true;
      });
}

FingerprintRecheck::FingerprintRecheck(std::filesystem::path root,
                                       std::set<std::string, std::less<>> read_paths,
                                       const FingerprintObservations& observations,
                                       std::chrono::system_clock::time_point now,
                                       VolumeEligibility::Probe volume_probe)
    : root_(std::move(root)),
      read_paths_(std::move(read_paths)),
      observations_(&observations),
      volume_probe_(std::move(volume_probe)),
      now_(now) {
  try {
    // The thread reads the other members at once, so they must all be initialized before it
    // starts; `thread_` is declared last and started only in the body. It writes `outcome_`
    // without a lock, so nobody may read that before joining.
    thread_ = std::thread([this] { outcome_ = check(); });
  } catch (const std::system_error&) {
    // clean() checks on the caller's thread instead.
  }
}

FingerprintRecheck::~FingerprintRecheck() {
  // Set before the join, which would otherwise last until the whole check is done. The join itself
  // is required: destroying a joinable std::thread ends the process.
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

bool FingerprintRecheck::check() const {
  return observed_fingerprints_still_clean(root_, read_paths_, *observations_, now_, volume_probe_,
                                           &stop_);
}

bool FingerprintRecheck::clean() {
  // The join also makes the thread's write to `outcome_` visible here. A second call finds nothing
  // to join and returns the kept answer; two calls at the same time are not allowed for.
  if (thread_.joinable()) thread_.join();
  // Empty only when the thread could not be started.
  if (!outcome_) outcome_ = check();
  return *outcome_;
}

bool path_gone_or_excluded(const std::filesystem::path& root, std::string_view relative) {
  // Decided by the name alone, so a file that still exists below a skipped folder counts as gone.
  if (is_left_out_below(root, relative)) return true;
  struct stat st {};
  // Any failure counts, not just a missing file: a link whose target is gone, or a parent folder
  // that may not be searched, gives the same answer.
  return ::stat((root / std::string(relative)).c_str(), &st) != 0;
}

bool pending_receipt_matches_checkout(const PendingScanPageReceipt& receipt,
                                      const types::Uuid& project_id,
                                      const types::Uuid& workspace_id, std::string_view root,
                                      const std::optional<std::string>& checkout_guard,
                                      const HashManifestScope& scope) {
  // The root is compared as text, so another spelling of the same folder does not match. Two
  // absent guards match; one absent and one present do not.
  return receipt.version == 1 && receipt.project_id == project_id &&
         receipt.workspace_id == workspace_id && receipt.checkout_root == root &&
         receipt.checkout_guard == checkout_guard &&
         hash_manifest_scope_eq(receipt.manifest_scope, scope) && !receipt.job_ids.empty();
}

}  // namespace qx::client
