// The machine's registries of checkouts, as the index keeper reads them:
// the local index registry `indexed-projects.json` and the folder mappings
// `mappings.json`, both in the user's .quorvelantrix folder; and the pruning
// of registry entries whose checkout is gone or whose index run was
// abandoned.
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

#include "mcp-types/json_value.hpp"

namespace qx::tools {

using HomeLookup = std::function<std::optional<std::filesystem::path>()>;
using WallClock = std::function<std::chrono::system_clock::time_point()>;

std::filesystem::path indexed_projects_path(const std::filesystem::path& home);
std::filesystem::path folder_mappings_path(const std::filesystem::path& home);

// The whole file parsed as JSON; nothing on any read or parse failure, and
// nothing for what is not a regular file (or a link to one) of at most 1 MiB.
std::optional<types::JsonValue> read_json_file(const std::filesystem::path& path);

// What the index keeper asks of the local index state of a checkout folder
// (the folder's entry in indexed-projects.json, looked up by its exact text).
class LocalIndexState {
 public:
  virtual ~LocalIndexState() = default;
  // Whole seconds from the entry's "indexed_at" to now, truncated toward
  // zero; negative for a time in the future.
  virtual std::optional<std::int64_t> seconds_since_last_index(std::string_view folder) const = 0;
  virtual std::optional<std::chrono::system_clock::time_point> indexing_started_at_for_folder(
      std::string_view folder) const = 0;
  // Removes the folder's entry under the registry's lock; the outcome is for
  // tests only.
  virtual bool forget_project_index_state(std::string_view folder) const = 0;
};

// Reads and edits indexed-projects.json itself. Removal takes the lock file
// "indexed-projects.lock" beside the registry and replaces the file
// atomically; the project's hash manifests are left to their own module.
class RegistryFileIndexState final : public LocalIndexState {
 public:
  RegistryFileIndexState(HomeLookup home, WallClock utc_now)
      : home_(std::move(home)), utc_now_(std::move(utc_now)) {}

  std::optional<std::int64_t> seconds_since_last_index(std::string_view folder) const override;
  std::optional<std::chrono::system_clock::time_point> indexing_started_at_for_folder(
      std::string_view folder) const override;
  bool forget_project_index_state(std::string_view folder) const override;

 private:
  HomeLookup home_;
  WallClock utc_now_;
};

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
// order: folders that cannot be inspected on disk, and entries that record
// only an index start at least 900 seconds before `now`.
std::vector<PrunableEntry> prunable_index_entries(const nlohmann::json& projects,
                                                  std::chrono::system_clock::time_point now);

// Reads the registry and removes every prunable entry through `state`;
// quiet when there is no home folder, no registry or no usable content.
void prune_local_index_registry(const HomeLookup& home, const WallClock& utc_now,
                                const LocalIndexState& state);

}  // namespace qx::tools
