// The dirty-file queue: for each checkout folder, the files changed since
// they were last delivered to the project's index, with the bookkeeping of
// the drains that deliver them. One JSON document, "dirty-files.json" in the
// user's ".quorvelantrix" folder, shared by every hook process and the
// `watch` daemon; writers serialise on "dirty-files.lock" and replace the
// document atomically, so readers that take no lock see a whole document.
//
// Operations that take the lock never call one another while holding it: a
// second descriptor of the lock file in the same process would wait for
// itself. The operations on a held document (`DirtyFilesState&`) neither
// lock nor save and are meant for the change of `update_dirty_files_state`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::session {

// {"workspaces": {key: record}} plus members kept as they are.
using DirtyFilesState = nlohmann::json;

// Entries recorded longer ago than this are dropped unless in flight.
inline constexpr std::int64_t kDirtyEntryMaxAgeSeconds = 43'200;
// At most this many entries not in flight stay in a folder's record.
inline constexpr std::size_t kDirtyEntryLimit = 256;
// A larger document is not ours; it reads as the empty state.
inline constexpr std::size_t kDirtyFilesFileLimit = 16u * 1024u * 1024u;

// ---- the document ----

// HOME/.quorvelantrix/dirty-files.json; none without a home folder.
std::optional<std::filesystem::path> dirty_files_path();
// The same below a home folder the caller names.
std::filesystem::path dirty_files_path_in(const std::filesystem::path& home);
// The lock its writers take, beside it.
std::filesystem::path dirty_files_lock_path(const std::filesystem::path& document);

// The document below `home` as it stands, read without the lock (writers
// replace it whole, so it is never half written); none when it is missing,
// unreadable or not a regular file of at most kDirtyFilesFileLimit bytes.
std::optional<DirtyFilesState> peek_dirty_files_state(const std::filesystem::path& home);

// A copy read under the lock; none when the folder or the lock cannot be had.
std::optional<DirtyFilesState> load_dirty_files_state();

enum class DirtyUpdate : std::uint8_t {
  NoLock,      // no home, folder or lock: the change did not run
  Unchanged,   // the change asked for no save
  Saved,
  SaveFailed,  // the document on disk is the old one
};

// One locked read-modify-write: `change` edits the normalised document and
// answers whether it should be saved.
DirtyUpdate update_dirty_files_state(const std::function<bool(DirtyFilesState&)>& change);

// Replaces the document at `path`; only with the lock held.
bool save_dirty_files_state(const std::filesystem::path& path, const DirtyFilesState& document);

// The document a text reads as: anything but an object with an object
// "workspaces" is mended to that, keeping the other top-level members.
DirtyFilesState parse_dirty_files_state(std::string_view text);
// The form written: two-space indent, members in key order, no newline.
std::optional<std::string> render_dirty_files_state(const DirtyFilesState& document);

// Creates the five-member record of `key` unless an object is there; a
// blank key changes nothing.
void ensure_workspace_record(DirtyFilesState& document, std::string_view key);
// Gives an existing record without a string "generation" a fresh one; true
// when it did.
bool ensure_workspace_generation(DirtyFilesState& document, std::string_view key);
// Removes the record unless it holds files, submissions, a forced rescan or
// a full-scan epoch.
void prune_workspace_if_empty(DirtyFilesState& document, std::string_view key);

struct DirtyFile {
  std::string path;
  std::optional<types::Timestamp> recorded_at;
};

struct DirtyWorkspaceFiles {
  std::string key;
  std::vector<DirtyFile> files;  // in path order
};

// Every record with a "files" member, in key order.
std::vector<DirtyWorkspaceFiles> list_dirty_workspaces(const DirtyFilesState& document);

// ---- recording ----

// Stamps each path with a new version and the folder with a new change
// token, then bounds the folder's queue by age and count (marking it for a
// full rescan when something was dropped). Path -> version of the recorded
// paths still present; empty when nothing was stored.
std::map<std::string, std::string> record_dirty_paths(std::string_view key,
                                                      const std::vector<std::string>& paths);

// ---- snapshots ----

struct DirtyWorkspaceSnapshot {
  std::optional<std::string> generation;     // the change token
  std::map<std::string, std::string> files;  // path -> version
  bool force_full = false;

  friend bool operator==(const DirtyWorkspaceSnapshot&, const DirtyWorkspaceSnapshot&) = default;
};

DirtyWorkspaceSnapshot snapshot_dirty_workspace(const DirtyFilesState& document,
                                                std::string_view key);
// Under the lock, after making sure the record has a change token; the
// empty snapshot when there is no record or the state could not be had.
DirtyWorkspaceSnapshot take_dirty_workspace_snapshot(std::string_view key);

// ---- which paths are worth indexing ----

// By the path text alone: a listed extension (case-sensitive) or one of
// the build-file names (any case).
bool is_indexable_path(std::string_view path);

// ---- pending submissions ----

struct PendingSubmission {
  std::string id;
  types::Uuid project_id;
  types::Uuid workspace_id;
  std::vector<types::Uuid> job_ids;
  std::map<std::string, std::string> path_versions;
  std::string origin;
  bool full = false;
  std::optional<std::string> root_version;
  std::optional<std::string> checkout_guard;
  bool scan_complete = true;
  bool jobs_completed = false;
  bool reserved = false;
  std::optional<types::Timestamp> submitted_at;

  friend bool operator==(const PendingSubmission&, const PendingSubmission&) = default;
};

// None when the member breaks a reading rule; such members are never
// repaired or removed.
std::optional<PendingSubmission> read_pending_submission(std::string_view id,
                                                         const nlohmann::json& value);
// The readable submissions of the record, in id order.
std::vector<PendingSubmission> list_pending_submissions(const DirtyFilesState& document,
                                                        std::string_view key);
bool remove_pending_submission(DirtyFilesState& document, std::string_view key,
                               std::string_view id);

nlohmann::json json_string_value(std::string_view text);
nlohmann::json path_versions_to_json(const std::map<std::string, std::string>& path_versions);
nlohmann::json job_ids_to_json(const std::vector<types::Uuid>& job_ids);

struct SubmissionRequest {
  types::Uuid project_id;
  types::Uuid workspace_id;
  std::map<std::string, std::string> path_versions;
  std::string origin = "dirty_drain";
  bool force_full = false;
  std::optional<std::string> root_version;
  std::optional<std::string> checkout_guard;
  bool scan_complete = true;
};

// Reserves an upload of the batch; none (upload nothing now) when another
// submission of the same project and workspace exists in the record.
std::optional<std::string> record_pending_submission(std::string_view key,
                                                     const SubmissionRequest& request);
// Records the accepted batch's jobs on a reserved submission.
bool settle_pending_submission(std::string_view key, std::string_view id,
                               const std::vector<types::Uuid>& job_ids, bool jobs_completed,
                               bool scan_complete);
// Drops a submission whose upload failed.
void discard_pending_submission(std::string_view key, std::string_view id);
// Whether the record holds a readable submission of that project and
// workspace; false when the state cannot be loaded.
bool pending_submission_exists(std::string_view key, const types::Uuid& project_id,
                               const types::Uuid& workspace_id);

// ---- full rescans ----

// Starts or continues the folder's full-scan epoch; the snapshot carries
// the epoch version as its generation. None when not saved.
std::optional<DirtyWorkspaceSnapshot> begin_full_scan_epoch(std::string_view key);
// Marks the folder for a full rescan; true when saved.
bool mark_workspace_for_full_rescan(std::string_view key);

void set_force_full(DirtyFilesState& document, std::string_view key);
void clear_full_scan_epoch(DirtyFilesState& document, std::string_view key);
// Forgets the paths still at the version the delivered batch carried.
void clear_settled_dirty_files(DirtyFilesState& document, std::string_view key,
                               const std::map<std::string, std::string>& path_versions);

}  // namespace qx::session
