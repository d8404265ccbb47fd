/*
 * Reads the registry of indexed folders, answers questions about one folder's entry and removes
 * entries that are no longer wanted. The queries keep no cached copy: each looks up the home
 * folder and reads the file again. Pruning works from one snapshot read without the lock, then
 * hands each chosen folder to a LocalIndexState; the file-backed one reads the registry again
 * under its lock before replacing it. Missing or mistyped data gives an empty result or false
 * rather than an error.
 */
#include "mcp-tools/domains/index_registry.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <nlohmann/json.hpp>

#include "mcp-client/state_file.hpp"
#include "mcp-tools/domains/keeper_log.hpp"
#include "mcp-types/timestamp.hpp"

namespace qx::tools {

namespace fs = std::filesystem;
using std::chrono::system_clock;

namespace {

constexpr std::string_view kStateFolder = ".quorvelantrix";

// The entry object of `folder` in a registry value, or null.
const nlohmann::json* registry_entry(const nlohmann::json& registry, std::string_view folder) {
  // The type is checked at each level, so a registry of an unexpected shape counts as having no
  // entry.
  if (!registry.is_object()) return nullptr;
  auto projects = registry.find("projects");
  if (projects == registry.end() || !projects->is_object()) return nullptr;
  auto entry = projects->find(folder);
  if (entry == projects->end() || !entry->is_object()) return nullptr;
  // Points into the caller's registry, which must stay alive and unchanged while the entry is in
  // use.
  return &*entry;
}

std::optional<system_clock::time_point> entry_time(const nlohmann::json& entry,
                                                   std::string_view member) {
  auto it = entry.find(member);
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  return parse_rfc3339_instant(it->get_ref<const std::string&>());
}

// The cast truncates toward zero: 1.9 seconds gives 1 and minus 0.5 gives 0.
std::int64_t whole_seconds(system_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

}  // namespace

fs::path indexed_projects_path(const fs::path& home) {
  return home / kStateFolder / "indexed-projects.json";
}

fs::path folder_mappings_path(const fs::path& home) {
  return home / kStateFolder / "mappings.json";
}

std::optional<types::JsonValue> read_json_file(const fs::path& path) {
  // A FIFO or a device there is refused at once, never waited on or drained.
  auto text = client::read_bounded_state_file(path, {}, client::Links::Follow);
  if (!text || !*text) return std::nullopt;
  // The last argument turns exceptions off, so malformed text gives a discarded value, which the
  // next line tests.
  nlohmann::json value = nlohmann::json::parse(**text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return types::JsonValue(std::move(value));
}

std::optional<system_clock::time_point> parse_rfc3339_instant(std::string_view text) {
  auto parsed = types::Timestamp::parse_rfc3339(text);
  if (!parsed) return std::nullopt;
  const auto since_epoch =
      std::chrono::seconds(parsed->seconds) + std::chrono::nanoseconds(parsed->nanos);
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(since_epoch));
}

namespace {

// The `member` time of the registry entry of `folder`; nothing when any step
// on the way finds nothing usable.
std::optional<system_clock::time_point> registry_entry_time(const HomeLookup& home,
                                                            std::string_view folder,
                                                            std::string_view member) {
  const auto found = home();
  if (!found) return std::nullopt;
  const auto registry = read_json_file(indexed_projects_path(*found));
  if (!registry) return std::nullopt;
  // The entry points into the local registry value, so the time is read out of it before this
  // function returns.
  const nlohmann::json* entry = registry_entry(registry->get(), folder);
  if (entry == nullptr) return std::nullopt;
  return entry_time(*entry, member);
}

}  // namespace

std::optional<std::int64_t> RegistryFileIndexState::seconds_since_last_index(
    std::string_view folder) const {
  const auto indexed = registry_entry_time(home_, folder, "indexed_at");
  if (!indexed) return std::nullopt;
  return whole_seconds(utc_now_() - *indexed);
}

std::optional<system_clock::time_point> RegistryFileIndexState::indexing_started_at_for_folder(
    std::string_view folder) const {
  return registry_entry_time(home_, folder, "indexing_started_at");
}

// True means that the entry is gone, whether it was removed now or was not there. False means that
// the home folder, the lock or the registry could not be used, or that the replacement failed.
bool RegistryFileIndexState::forget_project_index_state(std::string_view folder) const {
  const auto home = home_();
  if (!home) return false;
  const fs::path registry_path = indexed_projects_path(*home);
  // Held in a local so that it covers the read, the edit and the replacement together.
  auto lock = client::lock_state_file(registry_path, "Index registry lock is not a regular file: ",
                                      registry_path.parent_path() / "indexed-projects.lock");
  if (!lock) return false;
  // Read under the lock: writers that ran since the caller's snapshot count.
  auto registry = read_json_file(registry_path);
  if (!registry || !registry->get().is_object()) return false;
  auto projects = registry->get().find("projects");
  if (projects == registry->get().end() || !projects->is_object()) return false;
  // Nothing was erased, so the file already has the wanted content and is not rewritten.
  if (projects->erase(std::string(folder)) == 0) return true;
  return client::replace_state_file(registry_path, registry->get().dump(2) + "\n").ok();
}

std::string_view prune_reason_text(PruneReason reason) {
  // Every reason other than MissingPath gets the second text, so a new enumerator needs its own
  // case here.
  return reason == PruneReason::MissingPath ? "missing_path" : "stranded_started_only";
}

std::vector<PrunableEntry> prunable_index_entries(const nlohmann::json& projects,
                                                  system_clock::time_point now) {
  std::vector<PrunableEntry> prune;
  if (!projects.is_object()) return prune;
  for (const auto& [folder, entry] : projects.items()) {
    struct stat info {};
    // This test comes before the look at the entry itself, so even a malformed entry is pruned
    // once its folder is gone. stat follows links, so a dangling link counts as missing.
    if (::stat(folder.c_str(), &info) != 0) {
      prune.push_back({folder, PruneReason::MissingPath});
      continue;
    }
    // The mere presence of "indexed_at" keeps the entry, whatever its value.
    if (!entry.is_object() || entry.contains("indexed_at")) continue;
    const auto started = entry_time(entry, "indexing_started_at");
    if (!started) continue;
    // A run started at 12:00:00 is kept at 12:14:59.9, which truncates to 899 seconds, and pruned
    // at 12:15:00. A start in the future gives a negative age and is kept.
    if (whole_seconds(now - *started) >= kStrandedIndexSecs) {
      prune.push_back({folder, PruneReason::StrandedStartedOnly});
    }
  }
  return prune;
}

void prune_local_index_registry(const HomeLookup& home, const WallClock& utc_now,
                                const LocalIndexState& state) {
  const auto folder = home();
  if (!folder) return;
  const auto registry = read_json_file(indexed_projects_path(*folder));
  if (!registry || !registry->get().is_object()) return;
  auto projects = registry->get().find("projects");
  if (projects == registry->get().end() || !projects->is_object()) return;
  // The list is worked out once from the snapshot, and each removal is a separate call. A removal
  // that fails does not stop the ones after it.
  for (const auto& entry : prunable_index_entries(*projects, utc_now())) {
    keeper_log(KeeperLevel::Debug, "keep-warm: pruning local index entry " + entry.folder + " (" +
                                       std::string(prune_reason_text(entry.reason)) + ")");
    (void)state.forget_project_index_state(entry.folder);
  }
}

}  // namespace qx::tools
