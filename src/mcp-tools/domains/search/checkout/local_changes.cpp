/*
 * Finds the files of a checkout that may differ from its index by joining two sources: the
 * session's dirty-file document and git's porcelain status. A scan merges both by absolute path,
 * sorts the result newest first and copies a prefix as the recent changes. A separate selection
 * step narrows such a list to what an index of a known time would miss. A source that is absent or
 * has no answer adds nothing, and the other still counts.
 */
#include "mcp-tools/domains/search/checkout/local_changes.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <system_error>

#include <sys/stat.h>

#include "mcp-client/state_file.hpp"
#include "mcp-session/dirty_files.hpp"
#include "mcp-session/folder_lookup.hpp"
#include "mcp-tools/domains/search/checkout/git_cache.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace fs = std::filesystem;

namespace {

// Twelve hours: with the clock at 100,000 s the cutoff is 56,800 s.
constexpr std::int64_t kDirtyCutoffSecs = 43'200;

std::optional<fs::path> process_home() { return client::user_home_folder(); }

std::string slashes(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// The change of one path below `root`, timed from the file itself.
LocalChange change_on_disk(const std::string& root, const std::string& path) {
  LocalChange change;
  change.relative_path = path;
  // The path operator drops root when path is itself absolute, so an absolute entry keeps its own
  // location.
  change.absolute_path = (fs::path(root) / path).string();
  struct stat info {};
  // Any failed stat counts as a missing file and leaves modified_at unset.
  change.exists = ::stat(change.absolute_path.c_str(), &info) == 0;
  if (change.exists) {
    change.modified_at = types::Timestamp{static_cast<std::int64_t>(info.st_mtim.tv_sec),
                                          static_cast<std::uint32_t>(info.st_mtim.tv_nsec)};
  }
  return change;
}

std::string porcelain_path(std::string_view record) {
  return slashes(std::string(types::trim_white_space(types::utf8_lossy(record))));
}

std::optional<session::DirtyFilesState> read_dirty_document(const LocalChangeSources& sources) {
  if (!sources.home) return std::nullopt;
  auto home = sources.home();
  if (!home) return std::nullopt;
  return session::peek_dirty_files_state(*home);
}

std::vector<LocalChange> dirty_changes_for(const std::string& root,
                                           const LocalChangeSources& sources) {
  auto document = read_dirty_document(sources);
  if (!document) return {};
  auto key = choose_dirty_workspace(*document, root);
  if (!key) return {};
  for (const auto& listed : session::list_dirty_workspaces(*document)) {
    if (listed.key != *key) continue;
    std::vector<std::pair<std::string, std::optional<types::Timestamp>>> entries;
    entries.reserve(listed.files.size());
    for (const auto& file : listed.files) entries.emplace_back(file.path, file.recorded_at);
    types::Timestamp cutoff = sources.utc_now ? sources.utc_now() : types::Timestamp::now();
    cutoff.seconds -= kDirtyCutoffSecs;
    return changed_files_since(entries, root, cutoff);
  }
  return {};
}

// Joins two reports of one file: it exists if either saw it, the later time wins and the shorter
// relative path is kept. Times 100 and 105 give 105, and a report without a time does not clear a
// known one.
void merge_change(std::map<std::string, LocalChange>& table, LocalChange change) {
  const std::string key = slashes(change.absolute_path);
  // try_emplace gets a copy, so change is still whole for the merge when the key is already there.
  auto [it, inserted] = table.try_emplace(key, change);
  if (inserted) return;
  LocalChange& kept = it->second;
  kept.exists = kept.exists || change.exists;
  if (change.modified_at && (!kept.modified_at || *change.modified_at > *kept.modified_at)) {
    kept.modified_at = change.modified_at;
  }
  if (change.relative_path.size() < kept.relative_path.size()) {
    kept.relative_path = std::move(change.relative_path);
  }
}

}  // namespace

LocalChangeSources LocalChangeSources::for_process() {
  return {process_home, [] { return types::Timestamp::now(); },
          [](const std::string& root) {
            return GitQueryCache::process().query(root, git_status_query());
          }};
}

void sort_changes(std::vector<LocalChange>& changes) {
  std::stable_sort(changes.begin(), changes.end(), [](const LocalChange& a, const LocalChange& b) {
    // Returns when just one side has a time, which makes reading *b.modified_at on the next line
    // valid.
    if (a.modified_at.has_value() != b.modified_at.has_value()) return a.modified_at.has_value();
    if (a.modified_at && *a.modified_at != *b.modified_at) return *a.modified_at > *b.modified_at;
    return a.relative_path < b.relative_path;
  });
}

// Expects NUL-separated records of two status letters, a space and a path. A record "R  new.cpp"
// followed by "old.cpp" yields new.cpp as found on disk and old.cpp as no longer existing.
std::vector<LocalChange> parse_porcelain_status(std::string_view output, const std::string& root) {
  std::vector<std::string_view> records;
  std::size_t start = 0;
  while (start < output.size()) {
    const auto nul = output.find('\0', start);
    const auto end = nul == std::string_view::npos ? output.size() : nul;
    records.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  std::vector<LocalChange> out;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::string_view record = records[i];
    // Two letters, a space and one path character make four; this also keeps substr(3) in range.
    if (record.size() < 4) continue;
    const char x = record[0];
    const char y = record[1];
    if (x == '!' && y == '!') continue;
    const std::string path = porcelain_path(record.substr(3));
    if (path.empty()) continue;
    const bool renamed = x == 'R' || y == 'R';
    std::optional<std::string> original;
    if (renamed || x == 'C' || y == 'C') {
      if (i + 1 < records.size()) {
        // The source path of a rename or copy is a record of its own, and must be consumed here or
        // the loop would read it as a status line. Only a rename reports the source as gone, since
        // a copy leaves it in place.
        std::string next = porcelain_path(records[++i]);
        if (!next.empty()) original = std::move(next);
      }
    }
    out.push_back(change_on_disk(root, path));
    if (renamed && original) {
      out.push_back(LocalChange{(fs::path(root) / *original).string(), *original, std::nullopt,
                                false});
    }
  }
  return out;
}

std::optional<std::string> choose_dirty_workspace(const nlohmann::json& document,
                                                  std::string_view root) {
  const auto workspaces = document.find("workspaces");
  if (workspaces == document.end() || !workspaces->is_object()) return std::nullopt;
  session::FolderKeyRanker ranker(root);
  std::optional<std::string> best;
  for (const auto& [key, record] : workspaces->items()) {
    if (!record.is_object()) continue;
    const auto files = record.find("files");
    // Records without a files object are not offered, so a malformed one cannot displace a usable
    // key.
    if (files == record.end() || !files->is_object()) continue;
    if (ranker.offer(key)) best = key;
  }
  return best;
}

LocalChangeSet scan_local_checkout_for_search(const std::optional<std::string>& root) {
  return scan_local_checkout_for_search(root, LocalChangeSources::for_process());
}

LocalChangeSet scan_local_checkout_for_search(const std::optional<std::string>& root,
                                              const LocalChangeSources& sources) {
  LocalChangeSet set;
  if (!root) return set;

  std::vector<LocalChange> git_changes;
  std::error_code ec;
  if (fs::is_directory(*root, ec) && sources.git_status) {
    if (auto output = sources.git_status(*root)) {
      // Empty output means git listed nothing; no output at all, as when the cache has no answer
      // yet, leaves git_state at its initial value.
      set.git_state = output->empty() ? GitStatusState::Clean : GitStatusState::Changed;
      git_changes = parse_porcelain_status(*output, *root);
      sort_changes(git_changes);
    }
  }

  std::map<std::string, LocalChange> table;
  for (auto& change : dirty_changes_for(*root, sources)) merge_change(table, std::move(change));
  for (auto& change : git_changes) merge_change(table, std::move(change));

  set.all.reserve(table.size());
  for (auto& [key, change] : table) set.all.push_back(std::move(change));
  // The map yields changes in path order, so this sort must precede the prefix copy for recent to
  // hold the newest.
  sort_changes(set.all);
  set.recent.assign(set.all.begin(),
                    set.all.begin() + static_cast<std::ptrdiff_t>(
                                          std::min(set.all.size(), kRecentChangeLimit)));
  return set;
}

std::vector<const LocalChange*> select_changes_since_index(
    std::span<const LocalChange> changes, const std::optional<types::Timestamp>& indexed_at) {
  std::vector<const LocalChange*> out;
  std::optional<types::Timestamp> threshold = indexed_at;
  // Allows two seconds of slack: with an index time of 100 s, a file modified at 102 s is skipped
  // and one at 102.5 s is selected.
  if (threshold) threshold->seconds += 2;
  for (const auto& change : changes) {
    // A missing file is selected whatever its time, as the index may still hold it. An existing
    // file without a time is left out; with no index time, each timed change is selected.
    const bool selected = !change.exists ||
                          (change.modified_at && (!threshold || *change.modified_at > *threshold));
    if (selected) out.push_back(&change);
  }
  return out;
}

std::vector<std::string> change_paths(std::span<const LocalChange> changes) {
  std::vector<std::string> out;
  out.reserve(changes.size());
  for (const auto& change : changes) out.push_back(change.relative_path);
  return out;
}

}  // namespace qx::tools
