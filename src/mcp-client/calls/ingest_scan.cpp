#include "mcp-client/calls/ingest_scan.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "mcp-client/ingest/ingest_entries.hpp"

namespace qx::client {

namespace {

const std::string& sorted_key(const std::string& key) { return key; }
template <class Value>
const std::string& sorted_key(const std::pair<const std::string, Value>& item) {
  return item.first;
}

// Moves `it` to the first key of a sorted range not below `path`: walking
// a page's paths in order, the manifest's maps and the page's sets are
// followed in step instead of searched once per path.
template <class It>
void step_to(It& it, const It& end, const std::string& path) {
  while (it != end && sorted_key(*it) < path) ++it;
}

template <class It>
bool stepped_to(It& it, const It& end, const std::string& path) {
  step_to(it, end, path);
  return it != end && sorted_key(*it) == path;
}

// The states the page gives its paths over the manifest it started from.
// A path is held only while its state differs from the manifest's, so an
// unchanged checkout costs no copy of the maps.
class PageManifestOverlay {
 public:
  explicit PageManifestOverlay(const HashManifestMaps& base) : base_(base) {}

  // `change` turns the path's current state into the new one.
  template <class Change>
  void update(std::string_view path, Change&& change) {
    if (auto it = states_.find(path); it != states_.end()) {
      change(it->second);
      return;
    }
    HashManifestEntryState state = manifest_entry_state(base_, path);
    change(state);
    if (!matches_base(path, state)) states_.emplace(std::string(path), std::move(state));
  }

  bool holds(std::string_view path) const { return !states_.empty() && states_.contains(path); }

  void drop(std::string_view path) {
    update(path, [](HashManifestEntryState& state) { state = {}; });
  }

  void record_or_clear_fingerprint(const FingerprintObservations& observations,
                                   std::string_view path, HashManifestEntryState& state) const {
    auto seen = observations.find(path);
    if (seen != observations.end() && seen->second.trusted) {
      state.fingerprint = seen->second.fingerprint;
    } else {
      state.fingerprint.reset();
    }
  }

  // A fingerprint is kept only beside a hash; then the paths that end as
  // they began are left out.
  HashManifestChanges finish() {
    auto hash = base_.hashes.begin();
    for (const auto& [path, fingerprint] : base_.fingerprints) {
      if (!stepped_to(hash, base_.hashes.end(), path)) states_.try_emplace(path);
    }
    HashManifestChanges changes;
    while (!states_.empty()) {
      auto node = states_.extract(states_.begin());
      HashManifestEntryState& state = node.mapped();
      if (!state.hash) state.fingerprint.reset();
      if (matches_base(node.key(), state)) continue;
      if (!state.hash) {
        changes.removed.push_back(std::move(node.key()));
        continue;
      }
      if (state.fingerprint) {
        changes.written.fingerprints.emplace_hint(changes.written.fingerprints.end(), node.key(),
                                                  *state.fingerprint);
      }
      changes.written.hashes.emplace_hint(changes.written.hashes.end(), std::move(node.key()),
                                          std::move(*state.hash));
    }
    return changes;
  }

 private:
  bool matches_base(std::string_view path, const HashManifestEntryState& state) const {
    auto hash = base_.hashes.find(path);
    const bool hashes =
        hash == base_.hashes.end() ? !state.hash : state.hash && *state.hash == hash->second;
    if (!hashes) return false;
    auto fingerprint = base_.fingerprints.find(path);
    return fingerprint == base_.fingerprints.end()
               ? !state.fingerprint
               : state.fingerprint && *state.fingerprint == fingerprint->second;
  }

  const HashManifestMaps& base_;
  std::map<std::string, HashManifestEntryState, std::less<>> states_;
};

// The manifest's hashed paths that `seen` lacks, in order.
template <class Seen>
void collect_unseen(const ContentHashMap& hashes, const Seen& seen,
                    std::vector<std::string>& unseen) {
  auto next = seen.begin();
  for (const auto& [path, hash] : hashes) {
    if (!stepped_to(next, seen.end(), path)) unseen.push_back(path);
  }
}

void sort_unique(std::vector<std::string>& paths) {
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
}

struct ChangedEntries {
  std::vector<UploadEntry> entries;
  SpilledEntryContents spilled;  // by position in `entries`
  // The path of every page entry, changed or not, sorted: views into the
  // page's entries, valid until the changed ones are taken.
  std::vector<std::string_view> read_paths;
  // By position in the page's entries, until they are taken.
  std::vector<bool> changed;

  bool read(std::string_view path) const {
    return std::binary_search(read_paths.begin(), read_paths.end(), path);
  }
};

// Hashes each page entry into the overlay and marks the changed ones,
// which stay in the page until taken: a first run's entries are a list as
// long as the checkout, not to be held twice. An entry the scan left
// unhashed is hashed here, a spilled one read back for it.
ChangedEntries hash_page_entries(ScanPage& page, const ContentHashMap& recorded, bool force,
                                 PageManifestOverlay& overlay, IngestChangeSet& set) {
  ChangedEntries changed;
  changed.read_paths.reserve(page.entries.size());
  changed.changed.reserve(page.entries.size());
  std::string buffer;
  for (std::size_t i = 0; i < page.entries.size(); ++i) {
    const UploadEntry& entry = page.entries[i];
    const std::string& path = entry.path;
    changed.read_paths.push_back(path);
    ContentHashCheck check;
    if (i < page.content_hashes.size()) {
      const types::Sha256Digest& digest = page.content_hashes[i];
      check =
          content_hash_check(recorded, path, types::hex_lower(digest.data(), digest.size()), force);
    } else {
      auto content = page.spilled.content(entry, i, buffer);
      if (!content) {
        set.spill_failure = std::move(content).error();
        break;
      }
      check = content_hash_changed(recorded, path, *content, force);
    }
    overlay.update(path, [&](HashManifestEntryState& state) {
      state.hash = std::move(check.hash);
      overlay.record_or_clear_fingerprint(page.fingerprint_observations, path, state);
    });
    changed.changed.push_back(check.changed);
    if (!check.changed) ++set.unchanged;
  }
  page.content_hashes = {};
  std::sort(changed.read_paths.begin(), changed.read_paths.end());
  return changed;
}

// Keeps entries of a list, in order, within the list itself: a first
// run's is as long as the checkout, not to be held twice. Each kept entry
// moves to the front with the slot given for it.
class EntriesKeptInPlace {
 public:
  EntriesKeptInPlace(std::vector<UploadEntry>& entries, SpilledEntryContents& spilled)
      : entries_(entries), spilled_(spilled) {}

  void keep(std::size_t position, const std::optional<SpilledContent>& slot) {
    if (kept_ != position) entries_[kept_] = std::move(entries_[position]);
    if (kept_ < spilled_.slots.size()) {
      spilled_.slots[kept_] = slot;
    } else {
      spilled_.set(kept_, slot);
    }
    ++kept_;
  }

  // Drops what was not kept.
  void finish() {
    entries_.resize(kept_);
    if (spilled_.slots.size() > kept_) spilled_.slots.resize(kept_);
  }

 private:
  std::vector<UploadEntry>& entries_;
  SpilledEntryContents& spilled_;
  std::size_t kept_ = 0;
};

// The changed entries move to the front of the page's list, which then
// becomes theirs, ready for compaction; the page keeps none.
void take_changed_entries(ScanPage& page, ChangedEntries& changed) {
  changed.read_paths = {};
  EntriesKeptInPlace kept(page.entries, page.spilled);
  for (std::size_t i = 0; i < page.entries.size(); ++i) {
    if (i < changed.changed.size() && changed.changed[i]) kept.keep(i, page.spilled.slot(i));
  }
  kept.finish();
  changed.entries = std::exchange(page.entries, {});
  changed.spilled = std::exchange(page.spilled, {});
  changed.changed = {};
}

// The entry's content moves to the spill, leaving the entry as a spilled
// one is: without a content of its own.
Result<SpilledContent, std::string> spill_compacted_content(ContentSpill& spill, UploadEntry& entry,
                                                            std::size_t wire_length) {
  auto spilled = spill.append(entry.content);
  if (!spilled) return qx::err(std::move(spilled).error());
  spilled->wire_length = wire_length;
  // Assigning an empty text would keep the copy's storage.
  std::string().swap(entry.content);
  return *spilled;
}

// Compaction keeps the input's order, in the list it was given. An entry is
// judged whole; a spilled one is read back only when its measure says it
// does not fit. One that fits stays as it was.
void compact_into(IngestChangeSet& set, PageManifestOverlay& overlay, ChangedEntries changed) {
  std::vector<UploadEntry>& entries = changed.entries;
  SpilledEntryContents& spilled = changed.spilled;
  EntriesKeptInPlace kept(entries, spilled);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    UploadEntry& entry = entries[i];
    const std::optional<SpilledContent> slot = spilled.slot(i);
    const std::size_t measured = entry.serialized_len(spilled.content_wire_length(entry, i));
    if (measured <= kIngestEntryLimit) {
      kept.keep(i, slot);
      continue;
    }
    auto whole = spilled.materialise(entry, i);
    if (!whole) {
      set.spill_failure = std::move(whole).error();
      return;
    }
    CompactedIngestPayload payload = compact_oversized_ingest_payload({&*whole, 1}, {&measured, 1});
    set.compacted += payload.compacted_count;
    for (auto& path : payload.deferred_paths) set.deferred_paths.push_back(std::move(path));
    if (payload.entries.empty()) continue;
    const std::string* compacted =
        payload.owned.empty() ? nullptr
                              : types::json_string_member(payload.owned.front().get(), "content");
    if (compacted == nullptr) {
      kept.keep(i, slot);
      continue;
    }
    // Compaction changes the content alone.
    entry.content = *compacted;
    // A compacted copy is most of an upload's limit, and a large checkout
    // has many: once the page's contents went to disk, so does each copy.
    std::optional<SpilledContent> compacted_slot;
    if (spilled.file) {
      auto placed =
          spill_compacted_content(*spilled.file, entry, payload.owned_content_lengths.front());
      if (!placed) {
        set.spill_failure = std::move(placed).error();
        return;
      }
      compacted_slot = *placed;
    }
    kept.keep(i, compacted_slot);
  }
  kept.finish();
  set.kept_entries = std::move(entries);
  set.kept_spilled = std::move(spilled);
  // A deferred file is not recorded, so the next run tries it again.
  for (const auto& path : set.deferred_paths) overlay.drop(path);
  set.unchanged += set.deferred_paths.size();
}

void log_change_filter(const IngestChangeSet& set) {
  const std::uint64_t deferred = set.deferred_paths.size();
  spdlog::debug(
      "ingest filter: {} of {} files changed, skipping {} unchanged/deferred ({} via hash, {} "
      "compacted, {} deferred)",
      set.kept_entries.size(), set.total_files, set.unchanged,
      set.unchanged > deferred ? set.unchanged - deferred : 0, set.compacted, deferred);
}

// The last steps of both builders, once the page's paths are in `overlay`.
void finish_change_set(IngestChangeSet& set, PageManifestOverlay& overlay, ChangedEntries changed,
                       bool scan_complete) {
  compact_into(set, overlay, std::move(changed));
  if (set.spill_failure) return;
  set.manifest_changes = overlay.finish();
  set.upload_scan_complete = scan_complete && set.deferred_paths.empty();
  log_change_filter(set);
}

}  // namespace

std::set<std::string, std::less<>> page_entry_paths(const ScanPage& page) {
  std::set<std::string, std::less<>> paths;
  for (const auto& entry : page.entries) paths.insert(entry.path);
  return paths;
}

IngestChangeSet build_ingest_change_set(ScanPage& page, const HashManifestMaps& manifest,
                                        std::span<const std::string> extra_deleted_paths,
                                        bool force, bool cleanup_done) {
  IngestChangeSet set;
  PageManifestOverlay overlay(manifest);
  set.total_files = page.fingerprint_observations.size();

  if (page.scan_complete) {
    if (page.seen_paths) {
      collect_unseen(manifest.hashes, *page.seen_paths, set.deleted_paths);
    } else {
      collect_unseen(manifest.hashes, page.fingerprint_observations, set.deleted_paths);
    }
  }
  set.deleted_paths.insert(set.deleted_paths.end(), extra_deleted_paths.begin(),
                           extra_deleted_paths.end());
  for (const auto& path : page.skipped_paths) {
    if (manifest.hashes.contains(path)) set.deleted_paths.push_back(path);
  }
  if (page.scan_complete && !cleanup_done) {
    set.deleted_paths.insert(set.deleted_paths.end(), std::begin(kSensitiveCleanupPaths),
                             std::end(kSensitiveCleanupPaths));
    set.sensitive_cleanup_pending = true;
  }
  sort_unique(set.deleted_paths);
  for (const auto& path : set.deleted_paths) overlay.drop(path);
  // Read only above.
  page.seen_paths.reset();
  page.skipped_paths = {};

  ChangedEntries changed = hash_page_entries(page, manifest.hashes, force, overlay, set);
  if (set.spill_failure) {
    take_changed_entries(page, changed);
    return set;
  }
  auto next_hash = manifest.hashes.begin();
  auto next_fingerprint = manifest.fingerprints.begin();
  for (const auto& [path, observation] : page.fingerprint_observations) {
    const bool on_page = changed.read(path);
    const bool hashed = stepped_to(next_hash, manifest.hashes.end(), path);
    auto recorded = hashed && !on_page ? next_hash : manifest.hashes.end();
    // The common case of a re-run: reused by its stat, as recorded.
    if (recorded != manifest.hashes.end() && observation.trusted && !overlay.holds(path) &&
        stepped_to(next_fingerprint, manifest.fingerprints.end(), path) &&
        next_fingerprint->second == observation.fingerprint) {
      ++set.unchanged;
      continue;
    }
    overlay.update(path, [&](HashManifestEntryState& state) {
      overlay.record_or_clear_fingerprint(page.fingerprint_observations, path, state);
      // Reused by its stat: the recorded hash carries over unread.
      if (recorded != manifest.hashes.end()) state.hash = recorded->second;
    });
    if (recorded != manifest.hashes.end()) ++set.unchanged;
  }
  // Only a page that uploads nothing and defers nothing reads its paths
  // again, so a large first run holds no copy of them.
  const bool uploads = std::find(changed.changed.begin(), changed.changed.end(), true) !=
                       changed.changed.end();
  if (!uploads && set.deleted_paths.empty()) {
    set.entry_paths = SeenPaths(changed.read_paths.begin(), changed.read_paths.end());
  }
  take_changed_entries(page, changed);
  finish_change_set(set, overlay, std::move(changed), page.scan_complete);
  return set;
}

IngestChangeSet build_repair_change_set(ScanPage& repair,
                                        std::span<const std::string> deleted_paths) {
  static const HashManifestMaps kNoManifest;
  IngestChangeSet set;
  PageManifestOverlay overlay(kNoManifest);
  set.total_files = repair.fingerprint_observations.size();
  set.deleted_paths.assign(deleted_paths.begin(), deleted_paths.end());
  set.entry_paths = page_entry_paths(repair);
  ChangedEntries changed = hash_page_entries(repair, {}, true, overlay, set);
  take_changed_entries(repair, changed);
  if (set.spill_failure) return set;
  for (const auto& [path, observation] : repair.fingerprint_observations) {
    overlay.update(path, [&](HashManifestEntryState& state) {
      overlay.record_or_clear_fingerprint(repair.fingerprint_observations, path, state);
    });
  }
  for (const auto& path : set.deleted_paths) overlay.drop(path);
  set.unchanged = 0;
  finish_change_set(set, overlay, std::move(changed), repair.scan_complete);
  return set;
}

}  // namespace qx::client
