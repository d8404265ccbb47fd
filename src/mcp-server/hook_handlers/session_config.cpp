#include "mcp-server/hook_handlers/session_config.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-types/json_value.hpp"
#include "mcp-types/settings.hpp"

namespace qx::server::hooks {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kStaleAfterHours = 7 * 24;
constexpr std::int64_t kIndexingWindowSeconds = 7 * 3600;

struct IndexPathComponents {
  bool absolute = false;
  std::vector<std::string_view> parts;
};

// Repeated separators and "." components do not count.
IndexPathComponents index_path_components(std::string_view path) {
  IndexPathComponents out;
  out.absolute = path.starts_with('/');
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") out.parts.push_back(part);
    start = end + 1;
  }
  return out;
}

bool index_entry_covers(const IndexPathComponents& key, const IndexPathComponents& folder) {
  if (key.absolute != folder.absolute || key.parts.size() > folder.parts.size()) return false;
  if (!key.absolute && key.parts.empty()) return false;
  for (std::size_t i = 0; i < key.parts.size(); ++i) {
    if (key.parts[i] != folder.parts[i]) return false;
  }
  return true;
}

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
  const IndexPathComponents target = index_path_components(folder);
  std::vector<std::pair<std::size_t, const nlohmann::json*>> covering;
  for (auto it = projects.begin(); it != projects.end(); ++it) {
    const IndexPathComponents key = index_path_components(it.key());
    if (!index_entry_covers(key, target) || index_key_is_regular_file(it.key())) continue;
    covering.emplace_back(key.parts.size(), &it.value());
  }
  std::stable_sort(covering.begin(), covering.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [depth, entry] : covering) {
    if (auto status = index_entry_status(*entry, now)) return *status;
  }
  return IndexStatus::NotFound;
}

}  // namespace qx::server::hooks
