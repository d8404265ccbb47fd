// The machine's registries of checkouts: the local index registry
// `indexed-projects.json` and the folder mappings `mappings.json`, both in
// the user's .quorvelantrix folder. The index registry itself is the
// client's (mcp-client/indexed_projects.hpp); here is what the index keeper
// and init ask of it through a home folder they are given, and the pruning
// of entries whose checkout is gone or whose index run was abandoned.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"

namespace qx::tools {

using HomeLookup = std::function<std::optional<std::filesystem::path>()>;
using WallClock = std::function<std::chrono::system_clock::time_point()>;

std::filesystem::path folder_mappings_path(const std::filesystem::path& home);

// The whole file parsed as JSON; nothing on any read or parse failure, and
// nothing for what is not a regular file (or a link to one) of at most 1 MiB.
std::optional<types::JsonValue> read_json_file(const std::filesystem::path& path);

// The entry object of `folder` or of its nearest registered ancestor;
// nothing when there is no home folder, no readable registry or no object.
std::optional<types::JsonValue> read_index_registry_entry(const HomeLookup& home,
                                                          std::string_view folder);

enum class MissingRegistry { Refuse, StartEmpty };

// Read-change-write of the registry's "projects" object under the
// registry's lock. `edit` says whether it changed anything; only then is
// the file replaced, atomically. Members outside
// "projects" and unknown members of entries are kept. A registry that is
// not a JSON object, or whose "projects" is no object, is left alone (false);
// so is a missing one unless `missing` is StartEmpty. False also when the
// home folder, the lock or the write fails.
bool edit_index_registry(const HomeLookup& home, MissingRegistry missing,
                         const std::function<bool(nlohmann::json& projects)>& edit);

// What the index keeper asks of the local index state of a checkout folder
// (its entry in indexed-projects.json, as the registry looks folders up).
class LocalIndexState {
 public:
  virtual ~LocalIndexState() = default;
  // Whole seconds from the entry's "indexed_at" to now, truncated toward
  // zero; negative for a time in the future.
  virtual std::optional<std::int64_t> seconds_since_last_index(std::string_view folder) const = 0;
  virtual std::optional<std::chrono::system_clock::time_point> indexing_started_at_for_folder(
      std::string_view folder) const = 0;
  // Removes the folder's entries and its projects' older manifests; whether
  // the registry was written, for tests only.
  virtual bool forget_project_index_state(std::string_view folder) const = 0;
  // A finished run: the project, now as the index time and the checkout's
  // HEAD commit; the in-progress mark goes. Failures are logged, not returned.
  virtual void record_project_index_completion(std::string_view folder,
                                               const types::Uuid& project) const = 0;
};

// The registry of the given home folder.
class RegistryFileIndexState final : public LocalIndexState {
 public:
  RegistryFileIndexState(HomeLookup home, WallClock utc_now)
      : home_(std::move(home)), utc_now_(std::move(utc_now)) {}

  std::optional<std::int64_t> seconds_since_last_index(std::string_view folder) const override;
  std::optional<std::chrono::system_clock::time_point> indexing_started_at_for_folder(
      std::string_view folder) const override;
  bool forget_project_index_state(std::string_view folder) const override;
  void record_project_index_completion(std::string_view folder,
                                       const types::Uuid& project) const override;

 private:
  HomeLookup home_;
  WallClock utc_now_;
};

// What init reads of a folder's entry, from one reading of the registry.
struct InitIndexEntry {
  bool has_stats = false;  // the entry names its project
  // Its "indexed_at", when that reads as an RFC 3339 instant.
  std::optional<std::chrono::system_clock::time_point> indexed_at;
};

// What init reads and writes of a folder's entry: whether it has one, its
// recorded index time, and the writes init and its automatic indexing make.
class InitIndexState {
 public:
  virtual ~InitIndexState() = default;
  virtual InitIndexEntry entry(std::string_view folder) const = 0;
  bool has_stats(std::string_view folder) const { return entry(folder).has_stats; }
  std::optional<std::chrono::system_clock::time_point> indexed_at(std::string_view folder) const {
    return entry(folder).indexed_at;
  }
  virtual void record_indexed_at(std::string_view folder, const types::Uuid& project,
                                 std::chrono::system_clock::time_point instant) const = 0;
  // A finished run: project, now as the index time, the checkout's HEAD
  // commit; the in-progress mark goes.
  virtual void record_completion(std::string_view folder, const types::Uuid& project) const = 0;
  virtual void forget(std::string_view folder) const = 0;
};

// The folder's HEAD commit, none when it has none or git cannot tell.
using HeadCommitReader = std::function<std::optional<std::string>(const std::string& folder)>;

class RegistryInitIndexState final : public InitIndexState {
 public:
  RegistryInitIndexState(HomeLookup home, WallClock utc_now, HeadCommitReader head_commit)
      : home_(std::move(home)), utc_now_(std::move(utc_now)), head_(std::move(head_commit)) {}

  InitIndexEntry entry(std::string_view folder) const override;
  void record_indexed_at(std::string_view folder, const types::Uuid& project,
                         std::chrono::system_clock::time_point instant) const override;
  void record_completion(std::string_view folder, const types::Uuid& project) const override;
  void forget(std::string_view folder) const override;

 private:
  HomeLookup home_;
  WallClock utc_now_;
  HeadCommitReader head_;
};

// An index run of the folder starts now: its entry names the project and
// gains "indexing_started_at", under the registry's lock. False when nothing
// was written.
bool mark_project_indexing_started(const HomeLookup& home, const WallClock& utc_now,
                                   std::string_view folder, const types::Uuid& project);

// Whole hours from `then` to `now`, truncated; negative for a future time.
std::int64_t whole_hours_between(std::chrono::system_clock::time_point then,
                                 std::chrono::system_clock::time_point now);

// "2026-01-02T03:04:05.123456+00:00": the registry's own time form.
std::string registry_time_text(std::chrono::system_clock::time_point instant);

// An RFC 3339 date-time as a wall-clock instant.
std::optional<std::chrono::system_clock::time_point> parse_rfc3339_instant(std::string_view text);

enum class PruneReason { MissingPath, StrandedStartedOnly };
// "missing_path", "stranded_started_only".
std::string_view prune_reason_text(PruneReason reason);

struct PrunableEntry {
  std::string folder;
  PruneReason reason;
  friend bool operator==(const PrunableEntry&, const PrunableEntry&) = default;
};

// Index runs started this long ago without a recorded finish are abandoned.
inline constexpr std::int64_t kStrandedIndexSecs = 900;

// The entries of a registry's "projects" object to remove, in ascending key
// order: folders that are gone (missing, a broken link on the way) or denied
// to us, and entries that record
// only an index start at least 900 seconds before `now`.
std::vector<PrunableEntry> prunable_index_entries(const nlohmann::json& projects,
                                                  std::chrono::system_clock::time_point now);

// Reads the registry and removes every prunable entry through `state`;
// quiet when there is no home folder, no registry or no usable content.
void prune_local_index_registry(const HomeLookup& home, const WallClock& utc_now,
                                const LocalIndexState& state);

}  // namespace qx::tools
