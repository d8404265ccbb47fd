/*
 * Keeps a JSON document in the user's home that records, per workspace key, which files changed,
 * which submissions are pending and whether a full scan is due. Functions that change it by key go
 * through update_dirty_files_state, which takes the lock, reads the document, runs a callback and
 * saves when that returns true; functions that take a document work in memory and leave locking to
 * their caller. A changed path gets a fresh random version each time it is recorded, and a
 * delivered path is cleared just when that version still matches. A submission is first recorded
 * as reserved, then settled with its job ids or discarded. Members of an unexpected type are
 * mostly treated as absent.
 */
#include "mcp-session/dirty_files.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "mcp-client/state_file.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::session {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kDirtyFilesName = "dirty-files.json";
constexpr std::string_view kDirtyLockName = "dirty-files.lock";
constexpr std::size_t kMaxNesting = 256;

constexpr client::BoundedReadMessages kDirtyReadMessages{
    "Refusing a dirty-file state that is not a regular file: ",
    "Dirty-file state is too large: ",
    "Refusing a dirty-file state that is not a regular file or too large: ",
};

// Thrown from the parse callback and caught in parse_dirty_files_state; it needs no content
// because the whole document is then given up.
struct TooDeep {};

// Nanoseconds are kept because record_dirty_paths later parses this text again to sort entries by
// age; whole seconds would make recordings within one second look equal.
std::string recording_time(const types::Timestamp& at) {
  return at.to_rfc3339(types::Rfc3339Offset::Z, types::Rfc3339Fraction::Nanos);
}

// Versions, generations and submission ids are random and are compared for equality alone; they
// say nothing about which came first.
std::string fresh_uuid() { return types::Uuid::new_v4().to_string(); }

bool blank(std::string_view text) { return types::trim_white_space(text).empty(); }

// Gives a pointer into the document, so writes through it change the document. Null means the
// member is absent or not an object; nothing is created here.
json* workspaces_of(json& document) {
  if (!document.is_object()) return nullptr;
  auto it = document.find("workspaces");
  if (it == document.end() || !it->is_object()) return nullptr;
  return &*it;
}

const json* workspaces_of(const json& document) {
  if (!document.is_object()) return nullptr;
  auto it = document.find("workspaces");
  if (it == document.end() || !it->is_object()) return nullptr;
  return &*it;
}

// A missing key and a record that is not an object both give null, so callers treat a malformed
// workspace like an unknown one. Creating a record is the task of ensure_workspace_record.
json* record_of(json& document, std::string_view key) {
  json* workspaces = workspaces_of(document);
  if (workspaces == nullptr) return nullptr;
  auto it = workspaces->find(std::string(key));
  if (it == workspaces->end() || !it->is_object()) return nullptr;
  return &*it;
}

const json* record_of(const json& document, std::string_view key) {
  const json* workspaces = workspaces_of(document);
  if (workspaces == nullptr) return nullptr;
  auto it = workspaces->find(std::string(key));
  if (it == workspaces->end() || !it->is_object()) return nullptr;
  return &*it;
}

// "generation" when a string, else "updated_at" when a string.
std::optional<std::string> change_token(const json& record) {
  for (const char* member : {"generation", "updated_at"}) {
    auto it = record.find(member);
    if (it != record.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

// The version of an entry of "files": its own text (older form) or its
// string "version".
std::optional<std::string> entry_version(const json& entry) {
  if (entry.is_string()) return entry.get<std::string>();
  if (entry.is_object()) {
    auto it = entry.find("version");
    if (it != entry.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

// A value that is not a string and a string that is not RFC 3339 both count as having no time,
// without an error.
std::optional<types::Timestamp> parse_time(const json& text) {
  if (!text.is_string()) return std::nullopt;
  auto parsed = types::Timestamp::parse_rfc3339(text.get_ref<const std::string&>());
  if (!parsed) return std::nullopt;
  return *parsed;
}

// When the entry was recorded: its own text (older form) or "modified_at".
std::optional<types::Timestamp> entry_time(const json& entry) {
  // In the older form one string serves as both version and time. If it does not parse as a time,
  // entry_version still returns it, but record_dirty_paths drops the entry for lack of an age
  // unless a submission carries it.
  if (entry.is_string()) return parse_time(entry);
  if (entry.is_object()) {
    auto it = entry.find("modified_at");
    if (it != entry.end()) return parse_time(*it);
  }
  return std::nullopt;
}

// Keeps the lock together with the document path it was taken for. A caller holds this in a local
// variable until its reading and saving are done.
struct HeldLock {
  fs::path file;
  client::StateFileLock lock;
};

std::optional<HeldLock> take_lock() {
  auto file = dirty_files_path();
  if (!file) return std::nullopt;
  const fs::path folder = file->parent_path();
  // The lock file lies in the same folder as the document, so the folder must exist before the
  // lock can be taken on a first run.
  if (!client::create_folder(folder)) return std::nullopt;
  auto lock = client::lock_state_file(*file, "Refusing a dirty-file lock that is not a regular file: ",
                                      dirty_files_lock_path(*file));
  if (!lock) return std::nullopt;
  return HeldLock{*file, std::move(*lock)};
}

DirtyFilesState read_state(const fs::path& file) {
  auto text = client::read_bounded_state_file(file, kDirtyReadMessages, client::Links::Follow,
                                              kDirtyFilesFileLimit);
  // A failed read and an absent file both give an empty document here, so an update then starts
  // from nothing. peek_dirty_files_state tells its caller about these cases by returning null
  // instead.
  if (!text || !*text) return parse_dirty_files_state({});
  return parse_dirty_files_state(**text);
}

}  // namespace

// ---- the document ----

std::optional<fs::path> dirty_files_path() {
  auto home = client::user_home_folder();
  if (!home) return std::nullopt;
  return dirty_files_path_in(*home);
}

fs::path dirty_files_path_in(const fs::path& home) {
  return home / ".quorvelantrix" / std::string(kDirtyFilesName);
}

fs::path dirty_files_lock_path(const fs::path& document) {
  return document.parent_path() / kDirtyLockName;
}

// Takes no lock and creates no folder, so it suits callers that just want a look; what it returns
// may be out of date by the time it is used. Text that is not valid JSON still gives an empty
// document, not null.
std::optional<DirtyFilesState> peek_dirty_files_state(const fs::path& home) {
  auto text = client::read_bounded_state_file(dirty_files_path_in(home), kDirtyReadMessages,
                                              client::Links::Follow, kDirtyFilesFileLimit);
  if (!text || !*text) return std::nullopt;
  return parse_dirty_files_state(**text);
}

// The result is an object with an object under "workspaces", whatever the input: empty text,
// broken JSON and "[1]" all give {"workspaces": {}}. Other top-level members of a valid document
// are kept, so they survive the next save.
DirtyFilesState parse_dirty_files_state(std::string_view text) {
  json document;
  try {
    // The parser itself is iterative; the depth bound keeps the recursive
    // writer safe when foreign members are written back.
    document = json::parse(text, [](int depth, json::parse_event_t, json&) {
      // A reported depth of 256 passes and 257 throws. Returning false would merely drop the deep
      // value and keep the rest of the document; the throw rejects it as a whole.
      if (static_cast<std::size_t>(depth) > kMaxNesting) throw TooDeep{};
      return true;
    });
  } catch (...) {
    document = json::object();
  }
  if (!document.is_object()) document = json::object();
  auto it = document.find("workspaces");
  if (it == document.end() || !it->is_object()) document["workspaces"] = json::object();
  return document;
}

std::optional<std::string> render_dirty_files_state(const DirtyFilesState& document) {
  try {
    // dump throws when a string is not valid UTF-8, which a path taken from the file system can
    // cause. The null result makes the save fail before the file is touched.
    return document.dump(2);
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// Null means the lock could not be taken. A missing file is not a failure and comes back as an
// empty document.
std::optional<DirtyFilesState> load_dirty_files_state() {
  auto held = take_lock();
  if (!held) return std::nullopt;
  return read_state(held->file);
}

// The lock is held from the read to the save, so two processes that both use this function cannot
// overwrite each other's change. The callback must return true for its edits to be kept; with
// false they are lost along with the in-memory document.
DirtyUpdate update_dirty_files_state(const std::function<bool(DirtyFilesState&)>& change) {
  auto held = take_lock();
  if (!held) return DirtyUpdate::NoLock;
  DirtyFilesState document = read_state(held->file);
  if (!change(document)) return DirtyUpdate::Unchanged;
  return save_dirty_files_state(held->file, document) ? DirtyUpdate::Saved : DirtyUpdate::SaveFailed;
}

// Takes no lock, so a caller that changes existing state must hold it already. Rendering comes
// first, so that a document that cannot be written leaves folder and file as they were. A bare
// file name has no parent folder, and the folder step is skipped.
bool save_dirty_files_state(const fs::path& path, const DirtyFilesState& document) {
  auto bytes = render_dirty_files_state(document);
  if (!bytes) return false;
  if (!path.parent_path().empty() && !client::create_folder(path.parent_path())) return false;
  return client::replace_state_file(path, *bytes).ok();
}

void ensure_workspace_record(DirtyFilesState& document, std::string_view key) {
  if (blank(key) || !document.is_object()) return;
  json& workspaces = document["workspaces"];
  if (!workspaces.is_object()) workspaces = json::object();
  // Indexing inserts null for a new key. Null is not an object, so new keys and malformed records
  // take the same path and are filled below, while an existing object is left as it is, even if it
  // lacks members.
  json& record = workspaces[std::string(key)];
  if (record.is_object()) return;
  // A new record asks for a full scan, because nothing is known yet about the state of the
  // workspace. record_dirty_paths builds its new records without this flag.
  record = json{{"updated_at", types::Timestamp::now_for_state_files()},
                {"generation", fresh_uuid()},
                {"force_full", true},
                {"files", json::object()},
                {"pending_submissions", json::object()}};
}

// Returns true just when it had to add a generation, which lets take_dirty_workspace_snapshot
// avoid a save if nothing changed.
bool ensure_workspace_generation(DirtyFilesState& document, std::string_view key) {
  json* record = record_of(document, key);
  if (record == nullptr) return false;
  auto it = record->find("generation");
  if (it != record->end() && it->is_string()) return false;
  (*record)["generation"] = fresh_uuid();
  return true;
}

// Removes a record that has no work left: no files, no pending submissions, no force_full and no
// open scan epoch. {"updated_at": "...", "files": {}} goes, while the same record with
// "force_full": true stays. A value that is not an object is removed too.
void prune_workspace_if_empty(DirtyFilesState& document, std::string_view key) {
  json* workspaces = workspaces_of(document);
  if (workspaces == nullptr) return;
  auto it = workspaces->find(std::string(key));
  if (it == workspaces->end()) return;
  if (it->is_object()) {
    const json& record = *it;
    auto non_empty_object = [&](const char* member) {
      auto m = record.find(member);
      return m != record.end() && m->is_object() && !m->empty();
    };
    auto force = record.find("force_full");
    // The epoch counts by its mere presence, whatever its type, whereas force_full has to be the
    // boolean true. Dropping a record with an open epoch would lose the point from which the scan
    // counts changes.
    if (non_empty_object("files") || non_empty_object("pending_submissions") ||
        (force != record.end() && force->is_boolean() && force->get<bool>()) ||
        record.contains("full_scan_epoch_version")) {
      return;
    }
  }
  workspaces->erase(it);
}

std::vector<DirtyWorkspaceFiles> list_dirty_workspaces(const DirtyFilesState& document) {
  std::vector<DirtyWorkspaceFiles> out;
  const json* workspaces = workspaces_of(document);
  if (workspaces == nullptr) return out;
  for (const auto& [key, record] : workspaces->items()) {
    if (!record.is_object()) continue;
    auto files = record.find("files");
    // A workspace without "files" is left out, but one whose "files" is empty or not an object is
    // listed with no paths. An entry whose time cannot be read is still listed, without a time.
    if (files == record.end()) continue;
    DirtyWorkspaceFiles listed{key, {}};
    if (files->is_object()) {
      for (const auto& [path, entry] : files->items()) {
        listed.files.push_back({path, entry_time(entry)});
      }
    }
    out.push_back(std::move(listed));
  }
  return out;
}

// ---- recording ----

std::map<std::string, std::string> record_dirty_paths(std::string_view key,
                                                      const std::vector<std::string>& paths) {
  // Maps each recorded path to the version now stored for it, which the caller can hand on with a
  // submission. It is empty if the key is blank or nothing was saved.
  std::map<std::string, std::string> result;
  if (blank(key)) return result;
  const DirtyUpdate outcome = update_dirty_files_state([&](DirtyFilesState& document) {
    // One moment serves the whole call, so the paths of one call get equal times and the age limit
    // is measured from that same moment.
    const types::Timestamp now = types::Timestamp::now();
    const std::string now_text = recording_time(now);
    json& workspaces = document["workspaces"];
    json& record = workspaces[std::string(key)];
    if (!record.is_object()) record = json{{"updated_at", now_text}, {"files", json::object()}};
    record["updated_at"] = now_text;
    // Changes on each call, also for paths already listed, so a holder of an earlier snapshot can
    // tell that something was recorded since.
    record["generation"] = fresh_uuid();
    if (!record["files"].is_object()) record["files"] = json::object();

    // Collects what pending submissions carry. The raw JSON is read rather than
    // list_pending_submissions, so a submission that function would reject still protects its
    // paths from the trimming below.
    bool pending_full = false;
    std::set<std::string, std::less<>> in_flight;
    if (auto pending = record.find("pending_submissions");
        pending != record.end() && pending->is_object()) {
      for (const auto& submission : *pending) {
        if (!submission.is_object()) continue;
        auto mode = submission.find("mode");
        if (mode != submission.end() && mode->is_string() && mode->get_ref<const std::string&>() == "full") {
          pending_full = true;
        }
        // The mode was looked at first because a full submission may have no path versions and
        // would be skipped here.
        auto versions = submission.find("path_versions");
        if (versions == submission.end() || !versions->is_object()) continue;
        for (const auto& [path, version] : versions->items()) in_flight.insert(path);
      }
    }

    json& files = record["files"];
    for (const auto& path : paths) {
      if (blank(path)) continue;
      // An already listed path gets a new version too. A submission that carries the earlier
      // version then no longer matches, and clear_settled_dirty_files leaves the newer change in
      // place.
      files[path] = json{{"version", fresh_uuid()}, {"modified_at", now_text}};
    }

    // An entry recorded exactly at the cutoff is kept, since the test below is strictly less.
    const types::Timestamp cutoff{now.seconds - kDirtyEntryMaxAgeSeconds, now.nanos};
    bool dropped = false;
    std::vector<std::pair<std::string, types::Timestamp>> kept;
    for (auto it = files.begin(); it != files.end();) {
      // Paths of a pending submission are exempt from both the age and the count limit, because
      // their versions are still needed when it ends. "files" can therefore hold more than
      // kDirtyEntryLimit entries.
      if (in_flight.contains(it.key())) {
        ++it;
        continue;
      }
      auto at = entry_time(*it);
      // Dropping an entry loses the name of a changed file. `dropped` makes up for that by asking
      // for a full scan, which does not depend on the list.
      if (!at || *at < cutoff) {
        it = files.erase(it);
        dropped = true;
      } else {
        kept.emplace_back(it.key(), *at);
        ++it;
      }
    }

    if (kept.size() > kDirtyEntryLimit) {
      // Newest first, so the entries past the limit are the oldest: with a limit of 3 and 5 kept
      // entries, positions 3 and 4 are erased. The paths of one call share a time; the stable sort
      // leaves such ties in the order they had in the document.
      std::stable_sort(kept.begin(), kept.end(),
                       [](const auto& a, const auto& b) { return a.second > b.second; });
      for (std::size_t i = kDirtyEntryLimit; i < kept.size(); ++i) files.erase(kept[i].first);
      record["force_full"] = true;
    } else if (dropped || pending_full) {
      // A change recorded while a full submission is pending asks for another full scan, since the
      // pending one may have read the file before this change.
      record["force_full"] = true;
    }

    // Versions are read back from the trimmed list, so a path that was just recorded but fell to
    // the count limit is missing from the result. A path given twice yields its last version.
    for (const auto& path : paths) {
      auto entry = files.find(path);
      if (entry == files.end()) continue;
      if (auto version = entry_version(*entry)) result[path] = *version;
    }

    // The names are copied first because pruning erases from the very object being walked. It may
    // also erase this call's own record, so `record` and `files` must not be used after this
    // point.
    std::vector<std::string> keys;
    for (const auto& [name, value] : workspaces.items()) keys.push_back(name);
    for (const auto& name : keys) prune_workspace_if_empty(document, name);
    return true;
  });
  // Versions that did not reach the disk must not be handed out: no stored entry would match them
  // later.
  if (outcome != DirtyUpdate::Saved) result.clear();
  return result;
}

// ---- snapshots ----

DirtyWorkspaceSnapshot snapshot_dirty_workspace(const DirtyFilesState& document,
                                                std::string_view key) {
  DirtyWorkspaceSnapshot snapshot;
  const json* record = record_of(document, key);
  if (record == nullptr) return snapshot;
  snapshot.generation = change_token(*record);
  if (auto files = record->find("files"); files != record->end() && files->is_object()) {
    for (const auto& [path, entry] : files->items()) {
      // An entry without a readable version is left out, because its delivery could not be matched
      // against the list afterwards.
      if (auto version = entry_version(entry)) snapshot.files.emplace(path, *version);
    }
  }
  auto force = record->find("force_full");
  snapshot.force_full = force != record->end() && force->is_boolean() && force->get<bool>();
  return snapshot;
}

DirtyWorkspaceSnapshot take_dirty_workspace_snapshot(std::string_view key) {
  DirtyWorkspaceSnapshot snapshot;
  const DirtyUpdate outcome = update_dirty_files_state([&](DirtyFilesState& document) {
    // The generation has to be ensured before the snapshot is taken, or the first snapshot of an
    // older record would lack one that the file then holds.
    const bool changed = ensure_workspace_generation(document, key);
    snapshot = snapshot_dirty_workspace(document, key);
    return changed;
  });
  // After a failed save the snapshot would name a generation that is not on disk, so an empty one
  // is returned. Unchanged is a good outcome: the record had its generation and no write was
  // needed.
  if (outcome == DirtyUpdate::NoLock || outcome == DirtyUpdate::SaveFailed) return {};
  return snapshot;
}

// ---- which paths are worth indexing ----

namespace {

// Compared as written, so "a.ts" matches and "a.TS" does not. The array size must equal the number
// of entries: surplus slots would be empty strings, and a path ending in a dot would match them.
constexpr std::array<std::string_view, 73> kIndexableExtensions = {
    "ts",     "tsx",  "js",   "jsx",   "mjs",     "cjs",  "py",   "pyi",   "pyw",  "rs",
    "go",     "java", "kt",   "kts",   "scala",   "rb",   "cs",   "fs",    "vb",   "cpp",
    "cc",     "cxx",  "c",    "h",     "hpp",     "hxx",  "swift", "m",    "mm",   "vue",
    "svelte", "astro", "php", "lua",   "r",       "jl",   "zig",  "ex",    "exs",  "clj",
    "cljs",   "cljc", "hs",   "ml",    "mli",     "tf",   "hcl",  "yaml",  "yml",  "toml",
    "json",   "md",   "mdx",  "txt",   "rst",     "sql",  "graphql", "gql", "proto", "prisma",
    "sh",     "bash", "zsh",  "fish",  "html",    "htm",  "css",  "scss",  "sass", "less",
    "xml",    "ini",  "cfg",
};

// Written in lower case because they are compared with the output of lower_for_names; an entry
// with a capital letter could not match.
constexpr std::array<std::string_view, 5> kIndexableNames = {"gemfile", "makefile", "rakefile",
                                                             "procfile", "dockerfile"};

// The last component that is not empty or ".", as path iteration sees it.
std::optional<std::string_view> last_component(std::string_view path) {
  std::optional<std::string_view> last;
  std::size_t pos = 0;
  // "a//Makefile/" splits into "a", "", "Makefile" and "", so the result is "Makefile". The bound
  // includes path.size() so that the empty part after a final slash is visited too; an empty path
  // or "/" gives no component.
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(pos, end - pos);
    if (!part.empty() && part != ".") last = part;
    pos = end + 1;
  }
  return last;
}

// Lower case for a comparison with ASCII names: the only non-ASCII letter
// whose lower case is ASCII is the Kelvin sign.
std::optional<std::string> lower_for_names(std::string_view name) {
  // Malformed text has no lower case to compare, so such a name is not accepted by name.
  if (!types::valid_utf8(name)) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (name.substr(i, 3) == "\xE2\x84\xAA") {
      out += 'k';
      // The sign takes three bytes: two are skipped here and the third by the loop's own
      // increment.
      i += 2;
    } else if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

bool is_indexable_path(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  // Everything after the last dot of the whole path counts as the extension, and without a dot the
  // whole path does. "src/app.ts" gives "ts"; "Makefile" gives "Makefile", which is no extension,
  // so the name test below decides.
  const std::string_view extension = dot == std::string_view::npos ? path : path.substr(dot + 1);
  if (std::find(kIndexableExtensions.begin(), kIndexableExtensions.end(), extension) !=
      kIndexableExtensions.end()) {
    return true;
  }
  auto name = last_component(path);
  if (!name || *name == "..") return false;
  auto lower = lower_for_names(*name);
  return lower && std::find(kIndexableNames.begin(), kIndexableNames.end(), *lower) !=
                      kIndexableNames.end();
}

// ---- pending submissions ----

std::optional<PendingSubmission> read_pending_submission(std::string_view id, const json& value) {
  // Null marks an entry that cannot be acted on. list_pending_submissions skips it, but it stays
  // in the document.
  if (!value.is_object()) return std::nullopt;
  auto uuid_member = [&](const char* name) -> std::optional<types::Uuid> {
    auto it = value.find(name);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    auto parsed = types::Uuid::parse(it->get_ref<const std::string&>());
    if (!parsed) return std::nullopt;
    return *parsed;
  };
  auto flag = [&](const char* name) -> std::optional<bool> {
    auto it = value.find(name);
    if (it == value.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
  };
  auto text = [&](const char* name) -> std::optional<std::string> {
    auto it = value.find(name);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };

  PendingSubmission out;
  out.id = std::string(id);
  auto project = uuid_member("project_id");
  auto workspace = uuid_member("workspace_id");
  if (!project || !workspace) return std::nullopt;
  out.project_id = *project;
  out.workspace_id = *workspace;

  // job_ids must be an array, though it may be empty; elements that are not UUIDs are skipped
  // without rejecting the submission.
  auto jobs = value.find("job_ids");
  if (jobs == value.end() || !jobs->is_array()) return std::nullopt;
  for (const auto& job : *jobs) {
    if (!job.is_string()) continue;
    if (auto parsed = types::Uuid::parse(job.get_ref<const std::string&>())) out.job_ids.push_back(*parsed);
  }
  out.jobs_completed = flag("jobs_completed").value_or(false);
  out.reserved = flag("reserved").value_or(false);
  // A submission without job ids is still meaningful while reserved, when the ids are yet to come,
  // or once its jobs are completed. With none of the three there is nothing to wait for.
  if (out.job_ids.empty() && !out.jobs_completed && !out.reserved) return std::nullopt;

  // A missing or unknown mode compares unequal to "full" and so counts as targeted.
  out.full = text("mode") == std::optional<std::string>("full");
  if (auto versions = value.find("path_versions"); versions != value.end() && versions->is_object()) {
    for (const auto& [path, version] : versions->items()) {
      if (version.is_string()) out.path_versions.emplace(path, version.get<std::string>());
    }
  }
  // A targeted submission without paths would have nothing to clear when it ends. A full one does
  // not need them.
  if (!out.full && out.path_versions.empty()) return std::nullopt;

  out.origin = text("origin").value_or("dirty_drain");
  out.root_version = text("root_version");
  out.checkout_guard = text("checkout_guard");
  // Without the member, a targeted submission counts as complete and a full one as incomplete, so
  // a full scan has to state its completion.
  out.scan_complete = flag("scan_complete").value_or(!out.full);
  if (auto at = value.find("submitted_at"); at != value.end()) out.submitted_at = parse_time(*at);
  return out;
}

std::vector<PendingSubmission> list_pending_submissions(const DirtyFilesState& document,
                                                        std::string_view key) {
  std::vector<PendingSubmission> out;
  const json* record = record_of(document, key);
  if (record == nullptr) return out;
  auto pending = record->find("pending_submissions");
  if (pending == record->end() || !pending->is_object()) return out;
  for (const auto& [id, value] : pending->items()) {
    if (auto submission = read_pending_submission(id, value)) out.push_back(std::move(*submission));
  }
  return out;
}

// Works on the raw member, so it can also remove an entry read_pending_submission rejects. An
// emptied "pending_submissions" stays behind; dropping the workspace is left to
// prune_workspace_if_empty.
bool remove_pending_submission(DirtyFilesState& document, std::string_view key,
                               std::string_view id) {
  json* record = record_of(document, key);
  if (record == nullptr) return false;
  auto pending = record->find("pending_submissions");
  if (pending == record->end() || !pending->is_object()) return false;
  return pending->erase(std::string(id)) > 0;
}

json json_string_value(std::string_view text) { return json(std::string(text)); }

json path_versions_to_json(const std::map<std::string, std::string>& path_versions) {
  json out = json::object();
  for (const auto& [path, version] : path_versions) out[path] = version;
  return out;
}

json job_ids_to_json(const std::vector<types::Uuid>& job_ids) {
  // Starts as an array so that an empty list is written as [] and not null, which
  // read_pending_submission would refuse.
  json out = json::array();
  for (const auto& id : job_ids) out.push_back(id.to_string());
  return out;
}

namespace {

json optional_text(const std::optional<std::string>& text) {
  // Absence is written as null. Reading accepts strings alone, so null comes back as an absent
  // value.
  return text ? json_string_value(*text) : json(nullptr);
}

}  // namespace

// Reserves a place before any job exists: the entry is stored with no job ids and "reserved" true,
// for settle_pending_submission to complete or discard_pending_submission to remove. Null means
// nothing was reserved, be it for a failed save or because this project and workspace already have
// a pending submission under the key.
std::optional<std::string> record_pending_submission(std::string_view key,
                                                     const SubmissionRequest& request) {
  if (blank(key)) return std::nullopt;
  // Such an entry would be rejected on reading and would stay in the document unseen by the check
  // for an existing submission.
  if (!request.force_full && request.path_versions.empty()) return std::nullopt;
  std::optional<std::string> id;
  const DirtyUpdate outcome = update_dirty_files_state([&](DirtyFilesState& document) {
    ensure_workspace_record(document, key);
    for (const auto& existing : list_pending_submissions(document, key)) {
      if (existing.project_id == request.project_id &&
          existing.workspace_id == request.workspace_id) {
        return false;
      }
    }
    // record_of cannot return null here: the key is not blank, and ensure_workspace_record has
    // just made sure that its record is an object.
    json& record = *record_of(document, key);
    json& pending = record["pending_submissions"];
    if (!pending.is_object()) pending = json::object();
    if (request.force_full) record["force_full"] = true;
    id = fresh_uuid();
    pending[*id] = json{
        {"project_id", request.project_id.to_string()},
        {"workspace_id", request.workspace_id.to_string()},
        {"job_ids", json::array()},
        {"path_versions", path_versions_to_json(request.path_versions)},
        {"origin", json_string_value(request.origin)},
        {"mode", json_string_value(request.force_full ? "full" : "targeted")},
        {"root_version", optional_text(request.root_version)},
        {"checkout_guard", optional_text(request.checkout_guard)},
        {"scan_complete", request.scan_complete},
        {"jobs_completed", false},
        {"reserved", true},
        {"submitted_at", types::Timestamp::now_for_state_files()},
    };
    return true;
  });
  // The id may already be set when the save fails, so the outcome decides whether it is handed
  // out.
  if (outcome != DirtyUpdate::Saved) return std::nullopt;
  return id;
}

// Completes a reservation once. Clearing "reserved" makes a second call with the same id return
// false and leave the first job ids in place. The submission time is set anew, so it then tells
// when the jobs were settled rather than when the place was reserved.
bool settle_pending_submission(std::string_view key, std::string_view id,
                               const std::vector<types::Uuid>& job_ids, bool jobs_completed,
                               bool scan_complete) {
  // With "reserved" cleared, an entry with neither job ids nor completed jobs would be unreadable
  // to read_pending_submission.
  if (job_ids.empty() && !jobs_completed) return false;
  const DirtyUpdate outcome = update_dirty_files_state([&](DirtyFilesState& document) {
    json* record = record_of(document, key);
    if (record == nullptr) return false;
    auto pending = record->find("pending_submissions");
    if (pending == record->end() || !pending->is_object()) return false;
    auto member = pending->find(std::string(id));
    if (member == pending->end() || !member->is_object()) return false;
    auto reserved = member->find("reserved");
    if (reserved == member->end() || !reserved->is_boolean() || !reserved->get<bool>()) return false;
    (*member)["job_ids"] = job_ids_to_json(job_ids);
    (*member)["jobs_completed"] = jobs_completed;
    (*member)["scan_complete"] = scan_complete;
    (*member)["reserved"] = false;
    (*member)["submitted_at"] = types::Timestamp::now_for_state_files();
    return true;
  });
  return outcome == DirtyUpdate::Saved;
}

void discard_pending_submission(std::string_view key, std::string_view id) {
  (void)update_dirty_files_state([&](DirtyFilesState& document) {
    // The list holds copies, so `found` can still be read after the entry has been removed from
    // the document.
    const auto listed = list_pending_submissions(document, key);
    auto found = std::find_if(listed.begin(), listed.end(),
                              [&](const PendingSubmission& s) { return s.id == id; });
    if (found == listed.end()) return false;
    if (!remove_pending_submission(document, key, id)) return false;
    // A discarded full submission leaves its scan still to be done, so the flag is set again and
    // the epoch cleared to let the next scan start a new one. A targeted one needs nothing more:
    // its paths are still listed under "files".
    if (found->full) {
      set_force_full(document, key);
      clear_full_scan_epoch(document, key);
    }
    // Comes after the flag is set, so that a record still waiting for a full scan is not removed
    // as empty.
    prune_workspace_if_empty(document, key);
    return true;
  });
}

bool pending_submission_exists(std::string_view key, const types::Uuid& project_id,
                               const types::Uuid& workspace_id) {
  auto document = load_dirty_files_state();
  // Without the lock the answer is false, so false does not prove that nothing is pending.
  // record_pending_submission repeats the check while it holds the lock.
  if (!document) return false;
  const auto listed = list_pending_submissions(*document, key);
  return std::any_of(listed.begin(), listed.end(), [&](const PendingSubmission& s) {
    return s.project_id == project_id && s.workspace_id == workspace_id;
  });
}

// ---- full rescans ----

std::optional<DirtyWorkspaceSnapshot> begin_full_scan_epoch(std::string_view key) {
  DirtyWorkspaceSnapshot snapshot;
  const DirtyUpdate outcome = update_dirty_files_state([&](DirtyFilesState& document) {
    ensure_workspace_record(document, key);
    ensure_workspace_generation(document, key);
    std::optional<std::string> epoch;
    if (json* record = record_of(document, key)) {
      const auto token = change_token(*record);
      auto existing = record->find("full_scan_epoch_version");
      // An epoch already open is kept. If a scan began at generation g1 and a path recorded since
      // made it g2, a second call still gives g1, so changes made since the first start remain
      // noticeable.
      if (existing == record->end() || !existing->is_string()) {
        if (token) (*record)["full_scan_epoch_version"] = *token;
      }
      (*record)["force_full"] = true;
      if (auto it = record->find("full_scan_epoch_version"); it != record->end() && it->is_string()) {
        epoch = it->get<std::string>();
      }
    }
    snapshot = snapshot_dirty_workspace(document, key);
    // The snapshot carries the epoch in place of the current generation, so later comparisons are
    // made against the start of the scan.
    snapshot.generation = epoch;
    return true;
  });
  if (outcome != DirtyUpdate::Saved) return std::nullopt;
  return snapshot;
}

bool mark_workspace_for_full_rescan(std::string_view key) {
  // The calls below do nothing for a blank key, yet the document would be saved and true returned
  // without a mark.
  if (blank(key)) return false;
  return update_dirty_files_state([&](DirtyFilesState& document) {
           ensure_workspace_record(document, key);
           ensure_workspace_generation(document, key);
           // A new record has the flag already; this call is needed for one that existed before.
           set_force_full(document, key);
           return true;
         }) == DirtyUpdate::Saved;
}

// Does nothing when the workspace has no record; unlike mark_workspace_for_full_rescan it does not
// create one.
void set_force_full(DirtyFilesState& document, std::string_view key) {
  if (json* record = record_of(document, key)) (*record)["force_full"] = true;
}

void clear_full_scan_epoch(DirtyFilesState& document, std::string_view key) {
  if (json* record = record_of(document, key)) record->erase("full_scan_epoch_version");
}

// Removes the delivered paths from "files", but just those not recorded again in the meantime. An
// empty map changes nothing.
void clear_settled_dirty_files(DirtyFilesState& document, std::string_view key,
                               const std::map<std::string, std::string>& path_versions) {
  json* record = record_of(document, key);
  if (record == nullptr || path_versions.empty()) return;
  auto files = record->find("files");
  if (files == record->end() || !files->is_object()) return;
  for (auto it = files->begin(); it != files->end();) {
    auto delivered = path_versions.find(it.key());
    const auto current = entry_version(*it);
    // If a.ts was delivered as v1 and is still v1, it goes. If it was recorded again and is now
    // v2, it stays, because the delivered content predates that change. An entry without a
    // readable version also stays.
    if (delivered != path_versions.end() && current && *current == delivered->second) {
      it = files->erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace qx::session
