/*
 * Answers whether the registry entry covering a path is too old, and finds a string in a payload
 * under alternative names. Both staleness overloads end in stale_in_projects, which collects the
 * entries covering the path and lets the deepest decide; they differ only in where the registry
 * and the clock come from.
 */
#include "mcp-server/hook_handlers/index_staleness.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

#include "mcp-tools/domains/keeper/index_registry.hpp"
#include "mcp-types/files/folder_cover.hpp"

namespace qx::server::hooks {

namespace fs = std::filesystem;
using std::chrono::system_clock;

namespace {

// A week, in whole hours past which an index counts as old.
constexpr double kStaleDays = 7.0;

// An entry with a missing or unreadable time counts as not stale, so damaged data does not report
// an old index.
bool entry_is_stale(const nlohmann::json& entry, system_clock::time_point now) {
  if (!entry.is_object()) return false;
  const auto it = entry.find("indexed_at");
  if (it == entry.end() || !it->is_string()) return false;
  const auto indexed_at = tools::parse_rfc3339_instant(it->get_ref<const std::string&>());
  if (!indexed_at) return false;
  const auto hours = tools::whole_hours_between(*indexed_at, now);
  // Strictly more than seven days: 168 hours give 7.0 and are fresh, 169 give about 7.04 and are
  // stale.
  return static_cast<double>(hours) / 24.0 > kStaleDays;
}

// Absent without a usable "projects" object.
std::optional<bool> stale_in_projects(const std::optional<types::JsonValue>& projects,
                                      std::string_view path, system_clock::time_point now) {
  if (!projects) return std::nullopt;
  // The deepest covering entry answers; equally deep ones are stale only
  // when all of them are.
  const types::CoveringWalk walk(path);
  // Pointers into `projects`, in step with the loop; a cover refers to its entry by position here.
  std::vector<const nlohmann::json*> entries;
  std::vector<types::FolderCover> covers;
  for (const auto& [name, entry] : projects->get().items()) {
    entries.push_back(&entry);
    const auto depth = walk.depth_of(name);
    if (!depth) continue;
    std::error_code ec;
    // An entry naming a regular file cannot be a covering folder. On a failed check the call
    // returns false without throwing, so a folder that no longer exists still counts.
    if (fs::is_regular_file(fs::path(name), ec)) continue;
    covers.push_back({entries.size() - 1, *depth});
  }
  return types::all_deepest_hold(covers, [&](const types::FolderCover& cover) {
    return entry_is_stale(*entries[cover.index], now);
  });
}

}  // namespace

std::optional<bool> indexed_folder_is_stale(const client::IndexedProjects& registry,
                                            std::string_view path, system_clock::time_point now) {
  return stale_in_projects(registry.projects(), path, now);
}

std::optional<bool> indexed_folder_is_stale(std::string_view path) {
  // A hook process is short-lived: later changes are for the next one.
  static const std::optional<types::JsonValue> projects = client::IndexedProjects::user().projects();
  return stale_in_projects(projects, path, system_clock::now());
}

std::optional<std::string_view> payload_string_field(
    const nlohmann::json& payload, std::initializer_list<std::string_view> names) {
  const auto lookup = [&](const nlohmann::json& object) -> std::optional<std::string_view> {
    for (std::string_view name : names) {
      const auto it = object.find(name);
      // An earlier name holding a non-string does not block a later one, but an empty string
      // counts as found.
      if (it != object.end() && it->is_string()) return it->get_ref<const std::string&>();
    }
    return std::nullopt;
  };
  if (!payload.is_object() || payload.empty()) return std::nullopt;
  // Any match at the top level beats `task`, even when `task` holds a name that comes earlier in
  // the list.
  if (auto found = lookup(payload)) return found;
  const auto task = payload.find("task");
  if (task != payload.end() && task->is_object()) return lookup(*task);
  return std::nullopt;
}

}  // namespace qx::server::hooks
