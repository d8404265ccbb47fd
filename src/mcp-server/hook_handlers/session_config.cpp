#include "mcp-server/hook_handlers/session_config.hpp"

#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-types/files/folder_cover.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/settings/settings.hpp"

namespace qx::server::hooks {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kStaleAfterHours = 7 * 24;
constexpr std::int64_t kIndexingWindowSeconds = 7 * 3600;

bool index_key_is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<IndexStatus> index_entry_status(const nlohmann::json& entry,
                                              const types::Timestamp& now) {
  if (auto indexed = client::indexed_entry_time(entry, "indexed_at")) {
    const std::int64_t hours = types::whole_seconds_between(*indexed, now) / 3600;
    return hours > kStaleAfterHours ? IndexStatus::Stale : IndexStatus::Ready;
  }
  if (auto started = client::indexed_entry_time(entry, "indexing_started_at")) {
    if (types::whole_seconds_between(*started, now) < kIndexingWindowSeconds)
      return IndexStatus::InProgress;
  }
  return std::nullopt;
}

client::IndexedProjects session_index_registry() {
  const types::Settings& settings = types::current_settings();
  std::optional<std::string> home = settings.home;
  if (!home || home->empty()) home = settings.user_profile;
  if (!home || home->empty()) return client::IndexedProjects(std::nullopt);
  return client::IndexedProjects(fs::path(*home));
}

}  // namespace

SessionStartConfig resolve_session_start_config(const fs::path& folder) {
  return resolve_hook_credentials(folder, kSessionStartReach).api;
}

IndexStatus local_index_status(std::string_view folder) {
  return local_index_status(folder, session_index_registry(), types::Timestamp::now());
}

IndexStatus local_index_status(std::string_view folder, const client::IndexedProjects& registry,
                               const types::Timestamp& now) {
  const auto read = registry.projects();
  if (!read) return IndexStatus::NotFound;
  const nlohmann::json& projects = read->get();

  // Covering entries, deepest first; at equal depth in key order (the
  // object's own order).
  const types::CoveringWalk walk(folder);
  std::vector<const nlohmann::json*> entries;
  std::vector<types::FolderCover> covers;
  for (auto it = projects.begin(); it != projects.end(); ++it) {
    entries.push_back(&it.value());
    const auto depth = walk.depth_of(it.key());
    if (!depth || index_key_is_regular_file(it.key())) continue;
    covers.push_back({entries.size() - 1, *depth});
  }
  for (const types::FolderCover& cover : types::deepest_first(std::move(covers))) {
    if (auto status = index_entry_status(*entries[cover.index], now)) return *status;
  }
  return IndexStatus::NotFound;
}

}  // namespace qx::server::hooks
