/*
 * Keeps the user's JSON registry of indexed folders, read without a lock and rewritten whole under
 * one. Lookups parse the file afresh and choose the longest key that covers the folder. Changes go
 * through rewrite, which hands the parsed root to a callback and replaces the file only if the
 * callback agrees. The user's forgets are stored in the same root under a rising epoch, and an
 * entry update checks them while it holds the lock, so that work begun before a forget does not
 * bind the folder again. The free functions at the end apply the methods to the registry in the
 * user's home folder.
 */
#include "mcp-client/ingest/indexed_projects.hpp"

#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

#include "mcp-client/checkout/git_queries.hpp"
#include "mcp-client/ingest/ingest_claims.hpp"
#include "mcp-client/state_file.hpp"
#include "mcp-client/watch_reload.hpp"
#include "mcp-types/files/folder_cover.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {

namespace fs = std::filesystem;
using RegistryJson = nlohmann::json;
using types::Timestamp;
using types::Uuid;

namespace {

// Far beyond any real registry; a bigger file is not ours.
constexpr std::size_t kRegistryReadLimit = 64 * kStateFileLimit;

std::string registry_time(const Timestamp& t) {
  return t.to_rfc3339(types::Rfc3339Offset::PlusZero, types::Rfc3339Fraction::Fewest);
}

RegistryJson fresh_registry_root() { return RegistryJson{{"projects", RegistryJson::object()}, {"version", 1}}; }

// The whole file as UTF-8 text; none when missing, unreadable or not UTF-8.
std::optional<std::string> read_registry_text(const fs::path& file, bool* missing = nullptr) {
  // Two layers of result: the outer one is empty when reading failed, the inner one when there was
  // no file. Only the second sets `missing`, and rewrite passes that difference on to its
  // callback.
  auto read = read_bounded_state_file(file, {}, Links::Follow, kRegistryReadLimit);
  if (missing) *missing = read && !*read;
  if (!read || !*read || !types::valid_utf8(**read)) return std::nullopt;
  return std::move(**read);
}

// The "projects" object of one unlocked reading; none when any step finds
// nothing usable.
std::optional<RegistryJson> read_projects_object(const fs::path& file) {
  const auto text = read_registry_text(file);
  if (!text) return std::nullopt;
  // With exceptions off, broken JSON becomes a discarded value, which is not an object and so ends
  // at the next test.
  RegistryJson root = RegistryJson::parse(*text, nullptr, false);
  if (!root.is_object()) return std::nullopt;
  auto projects = root.find("projects");
  if (projects == root.end() || !projects->is_object()) return std::nullopt;
  return std::move(*projects);
}

// A path that cannot be statted is not a regular file either, so the entry of a folder that is
// gone or unreachable can still match.
bool names_regular_file(const std::string& key) {
  struct stat st {};
  return ::stat(key.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Text that does not parse as an id counts as no id, so a damaged entry reads like one without a
// project.
std::optional<Uuid> member_uuid(const RegistryJson& entry, std::string_view member) {
  const std::string* text = types::json_string_member(entry, member);
  if (text == nullptr) return std::nullopt;
  auto parsed = Uuid::parse(*text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

void set_completion(RegistryJson& entry, const Uuid& project_id,
                    const std::optional<std::string>& head_commit, const Timestamp& now) {
  entry["project_id"] = project_id.to_string();
  entry["indexed_at"] = registry_time(now);
  // Without a head commit the old one is removed, or the new time would stand beside the commit of
  // an earlier run.
  if (head_commit) {
    entry["indexed_commit"] = *head_commit;
  } else {
    entry.erase("indexed_commit");
  }
  // The run is over; a start time left behind would let fresh_project_id go on counting it as
  // under way.
  entry.erase("indexing_started_at");
}

void remove_ignoring_errors(const std::optional<fs::path>& path) {
  if (!path) return;
  // The error code overload does not throw when the removal fails, and a file that is already gone
  // is no error, so one failed removal does not cut short the steps after it.
  std::error_code ec;
  fs::remove(*path, ec);
}

// The user's forgets, beside "projects" in the root: {"epoch": the last
// forget's epoch, "folders": {registry key: the epoch it was forgotten at}}.
// Only the most recent folders are kept; work in flight that long ago has
// ended.
constexpr std::string_view kForgotten = "forgotten";
constexpr std::size_t kForgottenFoldersKept = 256;

// Forgets and work are ordered by the registry's own count: a forget takes
// the recorded epoch plus one under the lock, and work begins at the
// recorded epoch, so a forget made after work began is above it and work
// begun after a forget is not below it, whatever the clock does. The clock
// is only a floor under a forget's epoch, for a file lost under running
// work (removed, left damaged and started over by the next writer, or put
// back from a copy): the count found there may be below the epochs that
// work began at, and the clock is above them unless it was set back as
// well. The highest epoch this process has seen is a floor too, so that its
// own work is covered even then. Files of earlier builds hold the clock's
// microseconds, which the count goes on from.
std::atomic<std::uint64_t> highest_epoch_seen{0};

// Raises the process-wide maximum to `epoch` and never lowers it. A failed exchange reloads
// `known`, so the loop ends once another thread has stored an equal or higher value. The argument
// is what comes back, not the maximum: with 7 seen, passing 5 returns 5 and leaves 7.
std::uint64_t seen_epoch(std::uint64_t epoch) {
  std::uint64_t known = highest_epoch_seen.load();
  while (epoch > known && !highest_epoch_seen.compare_exchange_weak(known, epoch)) {
  }
  return epoch;
}

std::uint64_t system_clock_epoch() {
  const auto since = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // A clock set before the epoch gives 0 instead of wrapping to a huge unsigned value, which would
  // become a floor no later forget could get below.
  return since.count() > 0 ? static_cast<std::uint64_t>(since.count()) : 0;
}

// Missing, negative, fractional and non-numeric members all read as 0, the lowest epoch.
std::uint64_t unsigned_member(const RegistryJson& object, std::string_view member) {
  if (!object.is_object()) return 0;
  const auto it = object.find(member);
  return it != object.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

std::uint64_t root_forget_epoch(const RegistryJson& root) {
  if (!root.is_object()) return 0;
  const auto it = root.find(kForgotten);
  return it == root.end() ? 0 : unsigned_member(*it, "epoch");
}

// None means the folder has no mark. A mark whose value is unusable still counts as one, at epoch
// 0.
std::optional<std::uint64_t> root_folder_forgotten_at(const RegistryJson& root,
                                                      const std::string& key) {
  if (!root.is_object()) return std::nullopt;
  const auto forgotten = root.find(kForgotten);
  if (forgotten == root.end() || !forgotten->is_object()) return std::nullopt;
  const auto folders = forgotten->find("folders");
  if (folders == forgotten->end() || !folders->is_object() || !folders->contains(key)) {
    return std::nullopt;
  }
  return unsigned_member(*folders, key);
}

// The forget's epoch.
std::uint64_t mark_folder_forgotten(RegistryJson& root, const std::string& key,
                                    std::uint64_t clock) {
  // Strictly above both the recorded epoch and the highest one seen. With 41 in the file, 50 seen
  // and the clock at 0 the result is 51; with the clock at 1000 it is 1000, and a second forget at
  // the same clock reading gets 1001.
  const std::uint64_t epoch =
      seen_epoch(std::max({root_forget_epoch(root) + 1, highest_epoch_seen.load() + 1, clock}));
  // `root` must be an object by now, which forget sees to: operator[] with a key throws on an
  // array, string or number.
  RegistryJson& forgotten = root[kForgotten];
  if (!forgotten.is_object()) forgotten = RegistryJson::object();
  forgotten["epoch"] = epoch;
  RegistryJson& folders = forgotten["folders"];
  if (!folders.is_object()) folders = RegistryJson::object();
  folders[key] = epoch;
  // Usually drops one folder, when the 257th is added, but a longer list found in the file is cut
  // down as well. Marks with an unusable epoch count as 0 and go first; among equals the first key
  // in order goes.
  while (folders.size() > kForgottenFoldersKept) {
    auto oldest = folders.begin();
    for (auto it = folders.begin(); it != folders.end(); ++it) {
      if (unsigned_member(folders, it.key()) < unsigned_member(folders, oldest.key())) oldest = it;
    }
    folders.erase(oldest);
  }
  return epoch;
}

}  // namespace

// Resolves the longest leading part that exists and puts the remaining names back behind it, so a
// folder that was deleted or not yet created still gets a stable form. If /srv/link leads to /data
// and `new` does not exist, /srv/link/new/sub fails twice, /srv/link resolves, and the result is
// /data/new/sub.
fs::path canonicalize_lenient(const fs::path& path) {
  fs::path absolute = path;
  if (!path.native().starts_with("/")) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (!ec) absolute = cwd / path;
  }
  std::vector<fs::path> stripped;
  fs::path current = absolute;
  for (;;) {
    std::error_code ec;
    fs::path canonical = fs::canonical(current, ec);
    if (!ec) {
      // The names were collected from the end of the path, so they are appended in reverse.
      for (auto it = stripped.rbegin(); it != stripped.rend(); ++it) canonical /= *it;
      return canonical;
    }
    // Nothing is left to strip, which ends the loop; the caller gets its path back as given.
    if (!current.has_relative_path()) return path;
    const fs::path name = current.filename();
    // A trailing slash shows up as an empty name, and appending that again would leave a separator
    // at the end of the key.
    if (!name.empty() && name != "." && name != "..") stripped.push_back(name);
    current = current.parent_path();
  }
}

std::string indexed_projects_key(const fs::path& folder) {
  return indexed_projects_key_of_resolved(canonicalize_lenient(folder));
}

std::string indexed_projects_key_of_resolved(const fs::path& resolved_folder) {
  // The key goes into JSON, and nlohmann's dump throws on strings that are not UTF-8, so other
  // bytes are replaced before the path becomes a key.
  return types::utf8_lossy(resolved_folder.native());
}

fs::path indexed_projects_file(const fs::path& home) {
  return home / ".quorvelantrix" / "indexed-projects.json";
}

std::optional<Timestamp> indexed_entry_time(const RegistryJson& entry, std::string_view member) {
  const std::string* text = types::json_string_member(entry, member);
  if (text == nullptr) return std::nullopt;
  auto parsed = Timestamp::parse_rfc3339(*text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

// An empty clock function falls back to the system clock. Without a home folder `file_` stays
// empty: lookups then answer none and rewrite answers false.
IndexedProjects::IndexedProjects(std::optional<fs::path> home, EpochClock clock)
    : clock_(clock ? std::move(clock) : EpochClock(system_clock_epoch)) {
  if (home) file_ = indexed_projects_file(*home);
}

IndexedProjects IndexedProjects::user() { return IndexedProjects(user_home_folder()); }

std::optional<types::JsonValue> IndexedProjects::projects() const {
  if (!file_) return std::nullopt;
  auto projects = read_projects_object(*file_);
  if (!projects) return std::nullopt;
  return types::JsonValue(std::move(*projects));
}

// A folder is resolved here and not by entry_of_resolved, which compares path text and so needs a
// folder with its links already followed.
std::optional<IndexedProjectEntryMatch> IndexedProjects::entry(const fs::path& folder) const {
  if (!file_) return std::nullopt;
  return entry_of_resolved(canonicalize_lenient(folder));
}

std::optional<IndexedProjectEntryMatch> IndexedProjects::entry_of_resolved(
    const fs::path& resolved_folder) const {
  if (!file_) return std::nullopt;
  const auto projects = read_projects_object(*file_);
  if (!projects) return std::nullopt;

  // Keys compare by their canonical forms but rank by their own text: the
  // longest key, and of equally long ones the first in byte order (the
  // object's own order).
  const types::CoveringWalk walk(resolved_folder.native());
  // `keys` and `values` run in parallel and point into `projects`, which must stay alive and
  // unchanged until the return. Entries passed over below keep their slot, so the index in a cover
  // is the entry's position in the object.
  std::vector<std::string_view> keys;
  std::vector<const RegistryJson*> values;
  std::vector<types::FolderCover> covers;
  for (auto it = projects->begin(); it != projects->end(); ++it) {
    keys.push_back(it.key());
    values.push_back(&it.value());
    // The folder's own key is already its resolved form.
    const auto depth = it.key() == resolved_folder.native()
                           ? walk.depth_of(it.key())
                           : walk.depth_of(canonicalize_lenient(it.key()).native());
    // The depth is tested first, so only keys that cover the folder cost a stat. A key that now
    // names a regular file cannot be a folder above this one.
    if (!depth || names_regular_file(it.key())) continue;
    covers.push_back({keys.size() - 1, *depth});
  }
  // For /a/b/c with the keys /a and /a/b both cover it, and /a/b wins.
  const auto best = types::longest_cover(covers, keys, types::EqualLongest::First);
  if (!best) return std::nullopt;
  return IndexedProjectEntryMatch{std::string(keys[best->index]),
                                  types::JsonValue(*values[best->index])};
}

// Because entry accepts covering folders, a subfolder without its own record answers with the time
// of the indexed folder above it.
std::optional<Timestamp> IndexedProjects::entry_time(const fs::path& folder,
                                                     std::string_view member) const {
  const auto found = entry(folder);
  if (!found) return std::nullopt;
  return indexed_entry_time(found->value.get(), member);
}

std::optional<std::int64_t> IndexedProjects::seconds_since_last_index(const fs::path& folder,
                                                                     const Timestamp& now) const {
  const auto at = entry_time(folder, "indexed_at");
  if (!at) return std::nullopt;
  return types::whole_seconds_between(*at, now);
}

bool IndexedProjects::indexed_recently(const fs::path& folder, const Timestamp& now) const {
  const auto age = seconds_since_last_index(folder, now);
  // A folder without a readable time is not recent; an age of exactly the limit still is.
  return age && *age <= kIndexedRecentlySecs;
}

std::optional<std::int64_t> IndexedProjects::hours_since_last_index(const fs::path& folder,
                                                                   const Timestamp& now) const {
  const auto age = seconds_since_last_index(folder, now);
  if (!age) return std::nullopt;
  // Whole hours, the rest cut off: 7199 seconds give 1.
  return *age / 3600;
}

std::optional<Timestamp> IndexedProjects::indexing_started_at_for_folder(
    const fs::path& folder) const {
  return entry_time(folder, "indexing_started_at");
}

// Time and id are taken from a single reading. Asking indexed_recently first and entry afterwards
// would read the file twice, and a rewrite in between could pair the time of one state with the
// project of another.
std::optional<Uuid> IndexedProjects::recently_indexed_project_id(const fs::path& folder,
                                                                const Timestamp& now) const {
  const auto found = entry(folder);
  if (!found) return std::nullopt;
  const RegistryJson& value = found->value.get();
  const auto at = indexed_entry_time(value, "indexed_at");
  if (!at || types::whole_seconds_between(*at, now) > kIndexedRecentlySecs) return std::nullopt;
  return member_uuid(value, "project_id");
}

std::optional<Uuid> IndexedProjects::fresh_project_id(const fs::path& folder,
                                                     const Timestamp& now) const {
  const auto found = entry(folder);
  if (!found) return std::nullopt;
  const RegistryJson& value = found->value.get();
  const auto at = indexed_entry_time(value, "indexed_at");
  bool fresh = at && types::whole_seconds_between(*at, now) <= kIndexedRecentlySecs;
  // The start time is consulted only when the completion is missing or too old, which lets a
  // project in its first run be found before it has any indexed_at. It has a limit of its own, so
  // a run that died without clearing its mark stops counting after a while.
  if (!fresh) {
    const auto started = indexed_entry_time(value, "indexing_started_at");
    fresh = started && types::whole_seconds_between(*started, now) <= kIndexingStartedFreshSecs;
  }
  if (!fresh) return std::nullopt;
  return member_uuid(value, "project_id");
}

std::optional<std::string> IndexedProjects::load_server_index_attestation(
    const fs::path& folder) const {
  const auto found = entry(folder);
  if (!found || !found->value.get().is_object()) return std::nullopt;
  const RegistryJson& value = found->value.get();
  auto it = value.find("server_index_attestation");
  if (it == value.end() || !it->is_string()) return std::nullopt;
  const std::string& stored = it->get_ref<const std::string&>();
  // Text of white space alone counts as no attestation; anything else is returned as stored,
  // untrimmed.
  if (types::trim_white_space(stored).empty()) return std::nullopt;
  return stored;
}

// The lock is taken before the read and held until the file is replaced, so two writers that both
// take it cannot lose each other's changes. The callback sees a null root unless the source is
// Parsed, and Parsed promises only valid JSON, not an object. False means nothing was replaced: no
// home, no lock, a callback that declined, or a failed serialization or write.
bool IndexedProjects::rewrite(
    const std::function<bool(RegistryJson& root, Source source)>& change) const {
  if (!file_) return false;
  auto lock = lock_state_file_dotted(*file_, "index registry lock is not a regular file: ");
  if (!lock) return false;
  bool missing = false;
  const auto text = read_registry_text(*file_, &missing);
  Source source = Source::Parsed;
  RegistryJson root;
  if (!text) {
    source = missing ? Source::Missing : Source::Unreadable;
  } else {
    root = RegistryJson::parse(*text, nullptr, false);
    if (root.is_discarded()) {
      // A discarded value is not one to edit or store, so the callback gets plain null and learns
      // the reason from `source`.
      root = nullptr;
      source = Source::NotJson;
    }
  }
  if (!change(root, source)) return false;
  std::string bytes;
  // The text read was checked to be UTF-8, but a callback may have put in a string that is not;
  // dump then throws and the old file stays as it is.
  try {
    bytes = root.dump(2);
  } catch (const RegistryJson::exception& e) {
    spdlog::debug("Failed to serialize index status: {}", e.what());
    return false;
  }
  if (auto written = replace_state_file(*file_, bytes); !written) {
    spdlog::debug("Failed to write indexed-projects.json: {}", written.error().message);
    return false;
  }
  return true;
}

// Writes to the entry of the folder itself, not to the covering one that lookups use: with only /a
// registered, updating /a/b adds a second entry, which lookups below /a/b then prefer.
bool IndexedProjects::update_indexed_project_entry(const fs::path& folder,
                                                   const IndexedProjectEntryChange& change) const {
  if (!file_) {
    spdlog::debug("Could not determine home directory for index status tracking");
    return false;
  }
  // Resolved before the lock is taken, since this touches the file system and may be slow.
  const std::string key = indexed_projects_key(folder);
  bool added = false;
  const bool written = rewrite([&](RegistryJson& root, Source source) {
    // Only a file that is missing, unreadable or not JSON starts over. Valid JSON of another shape
    // is kept: the two type checks below skip the change and leave its content alone.
    if (source != Source::Parsed) root = fresh_registry_root();
    if (!root.is_object()) return true;
    RegistryJson& projects = root["projects"];
    if (projects.is_null()) projects = RegistryJson::object();
    if (!projects.is_object()) return true;
    // Must come before the subscript on the next line, which inserts the key.
    added = !projects.contains(key);
    RegistryJson& entry = projects[key];
    if (!entry.is_object()) entry = RegistryJson::object();
    change(entry);
    // Work that was under way when the folder was forgotten would otherwise
    // bind it again, and the next call there would find the project.
    const auto forgotten_at = root_folder_forgotten_at(root, key);
    // Runs after the change so that the id just written is the one judged, and under the lock so
    // that a forget saved by another process is seen. Returning false discards the whole edit,
    // which so far exists only in memory.
    if (const auto project = member_uuid(entry, "project_id");
        project && forgotten_at && index_work_forgot_folder(*project, *forgotten_at)) {
      spdlog::debug("Dropped the index record of {}: the folder was forgotten during the run", key);
      return false;
    }
    return true;
  });
  // A folder new to the registry may be one the watcher is to keep.
  if (written && added) (void)request_watch_reload(file_->parent_path());
  return written;
}

// An earlier indexed_at stays in place, so the previous completion remains readable while the new
// run is going.
bool IndexedProjects::mark_project_indexing_started(const fs::path& folder, const Uuid& project_id,
                                                    const Timestamp& now) const {
  return update_indexed_project_entry(folder, [&](RegistryJson& entry) {
    entry["project_id"] = project_id.to_string();
    entry["indexing_started_at"] = registry_time(now);
  });
}

// An attestation already in the entry is left alone here; record_attested_index_completion
// replaces it and record_project_indexed removes it.
void IndexedProjects::record_project_index_completion(
    const fs::path& folder, const Uuid& project_id, const std::optional<std::string>& head_commit,
    const Timestamp& now) const {
  update_indexed_project_entry(
      folder, [&](RegistryJson& entry) { set_completion(entry, project_id, head_commit, now); });
}

// The time is the caller's and may lie well in the past, in which case the folder does not count
// as recently indexed afterwards.
void IndexedProjects::record_project_indexed(const fs::path& folder, const Uuid& project_id,
                                             const Timestamp& indexed_at) const {
  update_indexed_project_entry(folder, [&](RegistryJson& entry) {
    entry["project_id"] = project_id.to_string();
    entry["indexed_at"] = registry_time(indexed_at);
    entry.erase("server_index_attestation");
    entry.erase("indexing_started_at");
  });
}

// Sets no time, so an entry created here does not make the folder count as indexed, and
// fresh_project_id finds nothing in it until a run is recorded.
void IndexedProjects::record_manifest_scope_entry(const fs::path& folder,
                                                  const HashManifestScope& scope) const {
  update_indexed_project_entry(folder, [&](RegistryJson& entry) {
    entry["project_id"] = scope.project_id.to_string();
    entry["workspace_id"] = scope.workspace_id.to_string();
    entry["hash_manifest_scope"] = scope.scope_id;
  });
}

void IndexedProjects::store_server_index_attestation(const fs::path& folder,
                                                     const Uuid& project_id,
                                                     const std::string& fingerprint) const {
  update_indexed_project_entry(folder, [&](RegistryJson& entry) {
    entry["project_id"] = project_id.to_string();
    entry["server_index_attestation"] = fingerprint;
  });
}

// Completion and attestation go in with one rewrite, so a reader does not meet the new completion
// beside the attestation of an earlier run.
void IndexedProjects::record_attested_index_completion(
    const fs::path& folder, const Uuid& project_id, const std::string& fingerprint,
    const std::optional<std::string>& head_commit, const Timestamp& now) const {
  update_indexed_project_entry(folder, [&](RegistryJson& entry) {
    set_completion(entry, project_id, head_commit, now);
    entry["server_index_attestation"] = fingerprint;
  });
}

bool IndexedProjects::forget_project_index_state(const fs::path& folder) const {
  return forget(folder, false);
}

bool IndexedProjects::forget_folder_for_user(const fs::path& folder) const {
  return forget(folder, true);
}

// Removes the entries whose keys resolve to exactly this folder; entries of folders above or below
// it stay. With `by_user` it also records a mark with an epoch and stops this process's runs on
// the folder, whether or not the file could be written.
bool IndexedProjects::forget(const fs::path& folder, bool by_user) const {
  const fs::path target = canonicalize_lenient(folder);
  const std::string folder_key = indexed_projects_key_of_resolved(target);
  std::vector<Uuid> projects_to_clear;
  bool removed = false;
  // Should the file not take the forget, all the work of this process on
  // the folder is still stopped.
  std::uint64_t epoch = std::numeric_limits<std::uint64_t>::max();
  const bool written = rewrite([&](RegistryJson& root, Source source) {
    // The user's forget is recorded whatever the file holds: a registry
    // that cannot hold the mark starts over, as an entry update starts
    // over, or the work in flight would write the folder back.
    if (source != Source::Parsed || !root.is_object()) {
      // Without the user's word no registry is started over: a missing or unreadable one is left
      // as it is and the result is false.
      if (!by_user) return source == Source::Parsed;
      root = fresh_registry_root();
    }
    if (by_user) epoch = mark_folder_forgotten(root, folder_key, clock_());
    auto projects = root.find("projects");
    // There is no entry to remove, but true is still needed to have a mark made above written out.
    if (projects == root.end() || !projects->is_object()) return true;
    std::vector<std::string> matched;
    for (auto it = projects->begin(); it != projects->end(); ++it) {
      // Keys are compared in resolved form, so several spellings can match: if /srv/link leads to
      // /data, the entries of both go when either is forgotten.
      if (canonicalize_lenient(it.key()) != target) continue;
      matched.push_back(it.key());
      if (auto id = member_uuid(it.value(), "project_id")) projects_to_clear.push_back(*id);
    }
    // Erased in a second pass, because erasing inside the loop above would invalidate its
    // iterator.
    for (const auto& key : matched) projects->erase(key);
    removed = !matched.empty();
    // Still under the registry lock, as the other writers expect.
    for (const auto& id : projects_to_clear) {
      remove_ignoring_errors(project_hash_manifest_path(id));
      remove_ignoring_errors(sensitive_cleanup_marker_path(id));
    }
    return true;
  });
  // Called once rewrite has returned and released the registry lock. It gets the resolved folder's
  // key, under which the mark was stored, even if one of the removed entries was spelled
  // differently.
  if (by_user) stop_forgotten_folder_runs(folder_key, epoch);
  // The watcher keeps no folder the registry and the mappings have lost.
  if (file_ && (by_user || (written && removed))) (void)request_watch_reload(file_->parent_path());
  return written;
}

// Noting the epoch as seen is what protects work that begins at it: if this returns 41 and the
// file is then lost, a forget in this process still gets at least 42. A missing or unreadable file
// gives 0.
std::uint64_t IndexedProjects::forget_epoch() const {
  if (!file_) return 0;
  const auto text = read_registry_text(*file_);
  if (!text) return 0;
  return seen_epoch(root_forget_epoch(RegistryJson::parse(*text, nullptr, false)));
}

// Looks the key up by its exact text, without resolving it or trying the folders above, so it must
// come from indexed_projects_key or its resolved variant.
std::optional<std::uint64_t> IndexedProjects::folder_forgotten_at(const std::string& key) const {
  if (!file_) return std::nullopt;
  const auto text = read_registry_text(*file_);
  if (!text) return std::nullopt;
  return root_folder_forgotten_at(RegistryJson::parse(*text, nullptr, false), key);
}

// ---- the user's registry ----

bool indexed_recently(const fs::path& folder) {
  return IndexedProjects::user().indexed_recently(folder);
}
std::optional<std::int64_t> seconds_since_last_index(const fs::path& folder) {
  return IndexedProjects::user().seconds_since_last_index(folder);
}
std::optional<std::int64_t> hours_since_last_index(const fs::path& folder) {
  return IndexedProjects::user().hours_since_last_index(folder);
}
std::optional<Timestamp> indexing_started_at_for_folder(const fs::path& folder) {
  return IndexedProjects::user().indexing_started_at_for_folder(folder);
}
std::optional<Uuid> recently_indexed_project_id(const fs::path& folder) {
  return IndexedProjects::user().recently_indexed_project_id(folder);
}
std::optional<Uuid> fresh_project_id(const fs::path& folder) {
  return IndexedProjects::user().fresh_project_id(folder);
}
std::optional<IndexedProjectEntryMatch> read_indexed_project_entry(const fs::path& folder) {
  return IndexedProjects::user().entry(folder);
}
std::optional<Timestamp> read_indexed_project_timestamp(const fs::path& folder) {
  return IndexedProjects::user().entry_time(folder, "indexed_at");
}

void update_indexed_project_entry(const fs::path& folder, const IndexedProjectEntryChange& change) {
  (void)IndexedProjects::user().update_indexed_project_entry(folder, change);
}

void mark_project_indexing_started(const fs::path& folder, const Uuid& project_id) {
  (void)IndexedProjects::user().mark_project_indexing_started(folder, project_id);
}

void record_project_index_completion(const fs::path& folder, const Uuid& project_id) {
  // Before the lock: a slow git must not hold up other writers.
  const auto head = git_head_commit(folder);
  // Taken before waiting for the lock, so the recorded time does not move when other writers hold
  // it up.
  const auto now = Timestamp::now();
  IndexedProjects::user().record_project_index_completion(folder, project_id, head, now);
}

void record_project_indexed(const fs::path& folder, const Uuid& project_id,
                            const Timestamp& indexed_at) {
  IndexedProjects::user().record_project_indexed(folder, project_id, indexed_at);
}

// The new scope is recorded first and the project's older manifest removed afterwards, under the
// manifest's own lock. The registry lock is already released by then, so this function does not
// wait for one while holding the other.
void record_index_manifest_scope(const fs::path& folder, const HashManifestScope& scope) {
  IndexedProjects::user().record_manifest_scope_entry(folder, scope);
  const auto older = project_hash_manifest_path(scope.project_id);
  if (!older) return;
  auto lock = lock_hash_manifest(*older);
  // The manifest stays where it is when its lock cannot be had, because another holder may be
  // using it.
  if (!lock) return;
  remove_ignoring_errors(older);
}

void forget_project_index_state(const fs::path& folder) {
  (void)IndexedProjects::user().forget_project_index_state(folder);
}

// Unlike forget_project_index_state, this also leaves a mark in the registry, so that indexing
// still in flight cannot bring the folder back.
void forget_folder_for_user(const fs::path& folder) {
  (void)IndexedProjects::user().forget_folder_for_user(folder);
}

void store_server_index_attestation(const fs::path& folder, const Uuid& project_id,
                                    const std::string& fingerprint) {
  IndexedProjects::user().store_server_index_attestation(folder, project_id, fingerprint);
}

void record_attested_index_completion(const fs::path& folder, const Uuid& project_id,
                                      const std::string& fingerprint) {
  // Asked before the registry lock is taken, for the same reason as in
  // record_project_index_completion.
  const auto head = git_head_commit(folder);
  const auto now = Timestamp::now();
  IndexedProjects::user().record_attested_index_completion(folder, project_id, fingerprint, head,
                                                           now);
}

std::optional<std::string> load_server_index_attestation(const fs::path& folder) {
  return IndexedProjects::user().load_server_index_attestation(folder);
}

}  // namespace qx::client
