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

// Hashes each page entry into the new maps; the changed ones move out of
// the page, ready for compaction, so the file contents are held once.
std::vector<types::JsonValue> hash_page_entries(ScanPage& page, const ContentHashMap& recorded,
                                                bool force, IngestChangeSet& set) {
  std::vector<types::JsonValue> changed;
  for (auto& value : page.entries) {
    const nlohmann::json& entry = value.get();
    const std::string& path = entry_text_member(entry, "path");
    const std::string& content = entry_text_member(entry, "content");
    const ContentHashCheck check = content_hash_changed(recorded, path, content, force);
    set.new_maps.hashes.insert_or_assign(path, check.hash);
    record_or_clear_file_fingerprint(set.new_maps.fingerprints, page.fingerprint_observations,
                                     path);
    if (check.changed) {
      changed.push_back(std::move(value));
    } else {
      ++set.unchanged;
    }
  }
  page.entries.clear();
  return changed;
}

// Compaction keeps the input's order; a kept entry is either one of
// `changed` or a compacted copy in `owned`.
void compact_into(IngestChangeSet& set, std::vector<types::JsonValue> changed) {
  CompactedIngestPayload payload = compact_oversized_ingest_payload(changed);
  std::size_t next_changed = 0;
  std::size_t next_owned = 0;
  for (const nlohmann::json* kept : payload.entries) {
    if (next_owned < payload.owned.size() && &payload.owned[next_owned].get() == kept) {
      set.kept_entries.push_back(std::move(payload.owned[next_owned++]));
      continue;
    }
    while (next_changed < changed.size() && &changed[next_changed].get() != kept) ++next_changed;
    if (next_changed < changed.size()) set.kept_entries.push_back(std::move(changed[next_changed++]));
  }
  set.compacted = payload.compacted_count;
  set.deferred_paths = std::move(payload.deferred_paths);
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

  std::vector<types::JsonValue> changed = hash_page_entries(page, manifest.hashes, force, set);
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
  std::vector<types::JsonValue> changed = hash_page_entries(repair, {}, true, set);
  for (const auto& [path, observation] : repair.fingerprint_observations) {
    record_or_clear_file_fingerprint(set.new_maps.fingerprints, repair.fingerprint_observations,
                                     path);
  }
  for (const auto& path : set.deleted_paths) drop_from_maps(set.new_maps, path);
  set.unchanged = 0;
  compact_into(set, std::move(changed));
  drop_unhashed_fingerprints(set.new_maps);
  set.upload_scan_complete = repair.scan_complete && set.deferred_paths.empty();
  log_change_filter(set);
  return set;
}

}  // namespace qx::client
