#include "mcp-client/calls/ingest_scan.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "mcp-client/ingest_entries.hpp"

namespace qx::client {

namespace {

const std::string& entry_text_member(const nlohmann::json& entry, std::string_view name) {
  static const std::string kEmptyMember;
  const std::string* text = entry.is_object() ? types::json_string_member(entry, name) : nullptr;
  return text != nullptr ? *text : kEmptyMember;
}

void drop_from_maps(HashManifestMaps& maps, std::string_view path) {
  if (auto it = maps.hashes.find(path); it != maps.hashes.end()) maps.hashes.erase(it);
  if (auto it = maps.fingerprints.find(path); it != maps.fingerprints.end()) {
    maps.fingerprints.erase(it);
  }
}

void sort_unique(std::vector<std::string>& paths) {
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
}

struct ChangedEntries {
  std::vector<types::JsonValue> entries;
  SpilledEntryContents spilled;  // by position in `entries`
};

// Hashes each page entry into the new maps; the changed ones move out of
// the page, ready for compaction, so the file contents are held once. A
// spilled content is read back for its hash only.
ChangedEntries hash_page_entries(ScanPage& page, const ContentHashMap& recorded, bool force,
                                 IngestChangeSet& set) {
  ChangedEntries changed;
  changed.spilled.file = page.spilled.file;
  std::string buffer;
  for (std::size_t i = 0; i < page.entries.size(); ++i) {
    auto& value = page.entries[i];
    const nlohmann::json& entry = value.get();
    const std::string& path = entry_text_member(entry, "path");
    auto content = page.spilled.content(value, i, buffer);
    if (!content) {
      set.spill_failure = std::move(content).error();
      break;
    }
    const ContentHashCheck check = content_hash_changed(recorded, path, *content, force);
    set.new_maps.hashes.insert_or_assign(path, check.hash);
    record_or_clear_file_fingerprint(set.new_maps.fingerprints, page.fingerprint_observations,
                                     path);
    if (check.changed) {
      changed.spilled.set(changed.entries.size(), page.spilled.slot(i));
      changed.entries.push_back(std::move(value));
    } else {
      ++set.unchanged;
    }
  }
  page.entries.clear();
  page.spilled = {};
  return changed;
}

// Compaction keeps the input's order. An entry is judged whole; a spilled
// one is read back only when its measure says it does not fit. One that
// fits stays as it was.
void compact_into(IngestChangeSet& set, ChangedEntries changed) {
  set.kept_spilled.file = changed.spilled.file;
  for (std::size_t i = 0; i < changed.entries.size(); ++i) {
    const std::optional<SpilledContent> slot = changed.spilled.slot(i);
    if (slot && ingest_entry_serialized_len_with_content(changed.entries[i].get(),
                                                         slot->wire_length) <= kIngestEntryLimit) {
      set.kept_spilled.set(set.kept_entries.size(), slot);
      set.kept_entries.push_back(std::move(changed.entries[i]));
      continue;
    }
    std::optional<types::JsonValue> whole;
    if (slot) {
      auto read = changed.spilled.materialise(changed.entries[i], i);
      if (!read) {
        set.spill_failure = std::move(read).error();
        return;
      }
      whole = std::move(read).value();
    }
    const types::JsonValue& judged = whole ? *whole : changed.entries[i];
    CompactedIngestPayload payload = compact_oversized_ingest_payload({&judged, 1});
    set.compacted += payload.compacted_count;
    for (auto& path : payload.deferred_paths) set.deferred_paths.push_back(std::move(path));
    if (payload.entries.empty()) continue;
    if (!payload.owned.empty()) {
      set.kept_entries.push_back(std::move(payload.owned.front()));
      continue;
    }
    set.kept_spilled.set(set.kept_entries.size(), slot);
    set.kept_entries.push_back(std::move(changed.entries[i]));
  }
  // A deferred file is not recorded, so the next run tries it again.
  for (const auto& path : set.deferred_paths) drop_from_maps(set.new_maps, path);
  set.unchanged += set.deferred_paths.size();
}

void drop_unhashed_fingerprints(HashManifestMaps& maps) {
  std::erase_if(maps.fingerprints,
                [&](const auto& item) { return !maps.hashes.contains(item.first); });
}

void log_change_filter(const IngestChangeSet& set) {
  const std::uint64_t deferred = set.deferred_paths.size();
  spdlog::debug(
      "ingest filter: {} of {} files changed, skipping {} unchanged/deferred ({} via hash, {} "
      "compacted, {} deferred)",
      set.kept_entries.size(), set.total_files, set.unchanged,
      set.unchanged > deferred ? set.unchanged - deferred : 0, set.compacted, deferred);
}

}  // namespace

IngestChangeSet build_ingest_change_set(ScanPage& page, const HashManifestMaps& manifest,
                                        std::span<const std::string> extra_deleted_paths,
                                        bool force, bool cleanup_done) {
  IngestChangeSet set;
  set.new_maps = manifest;
  set.total_files = page.fingerprint_observations.size();
  for (const auto& value : page.entries) {
    if (const std::string* path = types::json_string_member(value.get(), "path")) {
      set.entry_paths.insert(*path);
    }
  }

  if (page.scan_complete) {
    for (const auto& [path, hash] : manifest.hashes) {
      const bool seen = page.seen_paths ? page.seen_paths->contains(path)
                                        : page.fingerprint_observations.contains(path);
      if (!seen) set.deleted_paths.push_back(path);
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
  for (const auto& path : set.deleted_paths) drop_from_maps(set.new_maps, path);

  ChangedEntries changed = hash_page_entries(page, manifest.hashes, force, set);
  if (set.spill_failure) return set;
  for (const auto& [path, observation] : page.fingerprint_observations) {
    record_or_clear_file_fingerprint(set.new_maps.fingerprints, page.fingerprint_observations,
                                     path);
    if (set.entry_paths.contains(path)) continue;
    // Reused by its stat: the recorded hash carries over unread.
    if (auto recorded = manifest.hashes.find(path); recorded != manifest.hashes.end()) {
      set.new_maps.hashes.insert_or_assign(path, recorded->second);
      ++set.unchanged;
    }
  }
  compact_into(set, std::move(changed));
  if (set.spill_failure) return set;
  drop_unhashed_fingerprints(set.new_maps);
  set.upload_scan_complete = page.scan_complete && set.deferred_paths.empty();
  log_change_filter(set);
  return set;
}

IngestChangeSet build_repair_change_set(ScanPage& repair,
                                        std::span<const std::string> deleted_paths) {
  IngestChangeSet set;
  set.total_files = repair.fingerprint_observations.size();
  set.deleted_paths.assign(deleted_paths.begin(), deleted_paths.end());
  for (const auto& value : repair.entries) {
    if (const std::string* path = types::json_string_member(value.get(), "path")) {
      set.entry_paths.insert(*path);
    }
  }
  ChangedEntries changed = hash_page_entries(repair, {}, true, set);
  if (set.spill_failure) return set;
  for (const auto& [path, observation] : repair.fingerprint_observations) {
    record_or_clear_file_fingerprint(set.new_maps.fingerprints, repair.fingerprint_observations,
                                     path);
  }
  for (const auto& path : set.deleted_paths) drop_from_maps(set.new_maps, path);
  set.unchanged = 0;
  compact_into(set, std::move(changed));
  if (set.spill_failure) return set;
  drop_unhashed_fingerprints(set.new_maps);
  set.upload_scan_complete = repair.scan_complete && set.deferred_paths.empty();
  log_change_filter(set);
  return set;
}

}  // namespace qx::client
