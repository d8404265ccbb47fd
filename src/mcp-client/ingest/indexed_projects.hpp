// The user's indexed-projects registry, `indexed-projects.json` in the
// state folder: which folder is indexed into which project, when the last
// run finished or started, at which commit, under which manifest scope and
// server index fingerprint. Readers take no lock; every change is a
// read-modify-write of the whole file under ".indexed-projects.json.lock"
// and an atomic replacement, so a reader sees one complete version.
//
// Updates are best effort (failures are logged at debug level, never
// returned); lookups never fail and answer false or none when the file is
// missing, foreign or damaged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "mcp-client/ingest/ingest_manifest.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::client {

// An index run counts as recent this long after it finished, and a started
// run as fresh this long after it began.
inline constexpr std::int64_t kIndexedRecentlySecs = 172'800;
inline constexpr std::int64_t kIndexingStartedFreshSecs = 21'600;

// The path made absolute, its longest existing ancestor resolved to its
// canonical form and the rest appended ("." and ".." of that rest dropped);
// the path as given when no ancestor resolves. Touches no file.
std::filesystem::path canonicalize_lenient(const std::filesystem::path& path);

// The registry key of a folder: the lenient canonical form as UTF-8 text.
std::string indexed_projects_key(const std::filesystem::path& folder);
// The same for a folder already in that form.
std::string indexed_projects_key_of_resolved(const std::filesystem::path& resolved_folder);

// `indexed-projects.json` in the state folder of `home`.
std::filesystem::path indexed_projects_file(const std::filesystem::path& home);

struct IndexedProjectEntryMatch {
  std::string key;          // the registry key that matched
  types::JsonValue value;   // its value, whatever its JSON type
};

// An entry's member as a time: RFC 3339 with any offset and "T", "t" or a
// space before the time; none when the entry is no object or the member is
// absent, no string or no such time.
std::optional<types::Timestamp> indexed_entry_time(const nlohmann::json& entry,
                                                   std::string_view member);


// What an entry update does to the folder's entry object.
using IndexedProjectEntryChange = std::function<void(nlohmann::json& entry)>;

// The wall clock in microseconds, which a forget's epoch never falls
// below (the system's unless a registry is given another).
using EpochClock = std::function<std::uint64_t()>;

// The registry of one home folder (the user's by default). Every operation
// of a registry without a home answers as for a missing file.
class IndexedProjects {
 public:
  explicit IndexedProjects(std::optional<std::filesystem::path> home, EpochClock clock = {});
  static IndexedProjects user();

  const std::optional<std::filesystem::path>& file() const { return file_; }

  // The "projects" object as one unlocked reading finds it, for callers
  // with lookup rules of their own; none when the file is missing,
  // unreadable, not UTF-8 or not JSON, or its root or "projects" is no object.
  std::optional<types::JsonValue> projects() const;
  // The entry of the folder or of its nearest registered ancestor (whole
  // components); a key naming an existing regular file is never chosen;
  // the longest key wins, then the first in byte order.
  std::optional<IndexedProjectEntryMatch> entry(const std::filesystem::path& folder) const;
  // The same for a folder already in its canonicalize_lenient form.
  std::optional<IndexedProjectEntryMatch> entry_of_resolved(
      const std::filesystem::path& resolved_folder) const;
  // The entry's member as an RFC 3339 time ("T", "t" or a space), in UTC.
  std::optional<types::Timestamp> entry_time(const std::filesystem::path& folder,
                                             std::string_view member) const;

  bool indexed_recently(const std::filesystem::path& folder,
                        const types::Timestamp& now = types::Timestamp::now()) const;
  std::optional<std::int64_t> seconds_since_last_index(
      const std::filesystem::path& folder,
      const types::Timestamp& now = types::Timestamp::now()) const;
  std::optional<std::int64_t> hours_since_last_index(
      const std::filesystem::path& folder,
      const types::Timestamp& now = types::Timestamp::now()) const;
  std::optional<types::Timestamp> indexing_started_at_for_folder(
      const std::filesystem::path& folder) const;
  std::optional<types::Uuid> recently_indexed_project_id(
      const std::filesystem::path& folder,
      const types::Timestamp& now = types::Timestamp::now()) const;
  std::optional<types::Uuid> fresh_project_id(
      const std::filesystem::path& folder,
      const types::Timestamp& now = types::Timestamp::now()) const;
  // The stored server index fingerprint, unless blank.
  std::optional<std::string> load_server_index_attestation(
      const std::filesystem::path& folder) const;

  // Applies `change` to the folder's entry (made an object first). A file
  // that is missing, unreadable or not JSON starts over from
  // {"projects": {}, "version": 1}; a root or "projects" that is not an
  // object is written back unchanged. Whether the file was written.
  bool update_indexed_project_entry(const std::filesystem::path& folder,
                                    const IndexedProjectEntryChange& change) const;

  bool mark_project_indexing_started(const std::filesystem::path& folder,
                                     const types::Uuid& project_id,
                                     const types::Timestamp& now = types::Timestamp::now()) const;
  // `head_commit` and `now` are taken by the caller before the lock.
  void record_project_index_completion(const std::filesystem::path& folder,
                                       const types::Uuid& project_id,
                                       const std::optional<std::string>& head_commit,
                                       const types::Timestamp& now) const;
  void record_project_indexed(const std::filesystem::path& folder, const types::Uuid& project_id,
                              const types::Timestamp& indexed_at) const;
  // The entry only; the older per-project manifest is the free function's.
  void record_manifest_scope_entry(const std::filesystem::path& folder,
                                   const HashManifestScope& scope) const;
  void store_server_index_attestation(const std::filesystem::path& folder,
                                      const types::Uuid& project_id,
                                      const std::string& fingerprint) const;
  void record_attested_index_completion(const std::filesystem::path& folder,
                                        const types::Uuid& project_id,
                                        const std::string& fingerprint,
                                        const std::optional<std::string>& head_commit,
                                        const types::Timestamp& now) const;
  // Removes every key that resolves to the folder itself, then the older
  // per-project manifests and cleanup markers of their projects. A missing
  // or damaged file is left alone. Whether the file was written.
  bool forget_project_index_state(const std::filesystem::path& folder) const;
  // The user's forget of the folder: the same, and in the same cycle the
  // folder is marked forgotten at the next forget epoch (the recorded one
  // plus one, never below the clock nor below any epoch this process has
  // seen), so that the index work in flight now, in any process, records
  // nothing more for it (work begun later records as usual). A file that is
  // missing, damaged or no registry starts over as {"projects": {},
  // "version": 1} holding the mark. The runs of the folder in flight in this
  // process are stopped before it returns (`stop_forgotten_folder_runs`),
  // all of them when the file could not be written. Whether it was.
  bool forget_folder_for_user(const std::filesystem::path& folder) const;
  // The forget epoch work begins at now: the last forget's as the file
  // records it, 0 when it records none. Read without the lock.
  std::uint64_t forget_epoch() const;
  // The forget epoch the user last forgot the folder (its registry key) at,
  // when it is still recorded. Read without the lock.
  std::optional<std::uint64_t> folder_forgotten_at(const std::string& key) const;

  enum class Source : unsigned char { Parsed, Missing, Unreadable, NotJson };
  // The whole cycle under the lock: `change` sees the root (null unless
  // parsed) and how it was read, and says whether to write it back. False
  // when nothing was written.
  bool rewrite(const std::function<bool(nlohmann::json& root, Source source)>& change) const;

 private:
  bool forget(const std::filesystem::path& folder, bool by_user) const;

  std::optional<std::filesystem::path> file_;
  EpochClock clock_;
};

// The same operations on the user's registry. The completions ask git for
// the folder's HEAD commit and take the time before the lock.
bool indexed_recently(const std::filesystem::path& folder);
std::optional<std::int64_t> seconds_since_last_index(const std::filesystem::path& folder);
std::optional<std::int64_t> hours_since_last_index(const std::filesystem::path& folder);
std::optional<types::Timestamp> indexing_started_at_for_folder(const std::filesystem::path& folder);
std::optional<types::Uuid> recently_indexed_project_id(const std::filesystem::path& folder);
std::optional<types::Uuid> fresh_project_id(const std::filesystem::path& folder);
std::optional<IndexedProjectEntryMatch> read_indexed_project_entry(
    const std::filesystem::path& folder);
std::optional<types::Timestamp> read_indexed_project_timestamp(const std::filesystem::path& folder);

void update_indexed_project_entry(const std::filesystem::path& folder,
                                  const IndexedProjectEntryChange& change);
void mark_project_indexing_started(const std::filesystem::path& folder,
                                   const types::Uuid& project_id);
void record_project_index_completion(const std::filesystem::path& folder,
                                     const types::Uuid& project_id);
void record_project_indexed(const std::filesystem::path& folder, const types::Uuid& project_id,
                            const types::Timestamp& indexed_at);
// The entry learns the scope; then the older per-project manifest of the
// project is removed under its lock, whatever became of the entry.
void record_index_manifest_scope(const std::filesystem::path& folder,
                                 const HashManifestScope& scope);
void forget_project_index_state(const std::filesystem::path& folder);
void forget_folder_for_user(const std::filesystem::path& folder);
void store_server_index_attestation(const std::filesystem::path& folder,
                                    const types::Uuid& project_id, const std::string& fingerprint);
void record_attested_index_completion(const std::filesystem::path& folder,
                                      const types::Uuid& project_id,
                                      const std::string& fingerprint);
std::optional<std::string> load_server_index_attestation(const std::filesystem::path& folder);

}  // namespace qx::client
