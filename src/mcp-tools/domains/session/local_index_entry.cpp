#include "mcp-tools/domains/session/local_index_entry.hpp"

#include <ctime>
#include <nlohmann/json.hpp>

#include "mcp-client/state_file.hpp"
#include "mcp-types/timestamp.hpp"

namespace qx::tools {

namespace fs = std::filesystem;
using std::chrono::system_clock;

namespace {

const nlohmann::json* index_entry_of(const nlohmann::json& registry, std::string_view folder) {
  if (!registry.is_object()) return nullptr;
  auto projects = registry.find("projects");
  if (projects == registry.end() || !projects->is_object()) return nullptr;
  auto entry = projects->find(folder);
  if (entry == projects->end() || !entry->is_object()) return nullptr;
  return &*entry;
}

std::optional<nlohmann::json> read_entry(const HomeLookup& home, std::string_view folder) {
  const auto found = home();
  if (!found) return std::nullopt;
  const auto registry = read_json_file(indexed_projects_path(*found));
  if (!registry) return std::nullopt;
  const nlohmann::json* entry = index_entry_of(registry->get(), folder);
  if (entry == nullptr) return std::nullopt;
  return *entry;
}

// Read-change-write of the folder's entry under the registry's lock; a
// registry that exists but is not a JSON object is left alone.
void edit_entry(const HomeLookup& home,
                const std::function<bool(nlohmann::json& projects)>& edit) {
  const auto found = home();
  if (!found) return;
  const fs::path path = indexed_projects_path(*found);
  if (!client::create_folder(path.parent_path())) return;
  auto lock = client::lock_state_file(path, "Index registry lock is not a regular file: ",
                                      path.parent_path() / "indexed-projects.lock");
  if (!lock) return;
  nlohmann::json registry = nlohmann::json::object();
  std::error_code ec;
  if (fs::exists(path, ec)) {
    auto read = read_json_file(path);
    if (!read || !read->get().is_object()) return;
    registry = read->take();
  }
  nlohmann::json& projects = registry["projects"];
  if (projects.is_null()) projects = nlohmann::json::object();
  if (!projects.is_object()) return;
  if (!edit(projects)) return;
  (void)client::replace_state_file(path, registry.dump(2) + "\n");
}

nlohmann::json& entry_for(nlohmann::json& projects, std::string_view folder) {
  nlohmann::json& entry = projects[std::string(folder)];
  if (!entry.is_object()) entry = nlohmann::json::object();
  return entry;
}

}  // namespace

std::int64_t whole_hours_between(system_clock::time_point then, system_clock::time_point now) {
  return std::chrono::duration_cast<std::chrono::hours>(now - then).count();
}

std::string registry_time_text(system_clock::time_point instant) {
  // Microseconds, as the registry's other writers keep them.
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(instant.time_since_epoch()).count();
  std::int64_t secs = micros / 1'000'000;
  std::int64_t frac = micros % 1'000'000;
  if (frac < 0) {
    frac += 1'000'000;
    --secs;
  }
  const types::Timestamp stamp{secs, static_cast<std::uint32_t>(frac * 1000)};
  return stamp.to_rfc3339(types::Rfc3339Offset::PlusZero, types::Rfc3339Fraction::Fewest);
}

bool RegistryInitIndexState::has_stats(std::string_view folder) const {
  const auto entry = read_entry(home_, folder);
  return entry && entry->contains("project_id");
}

std::optional<system_clock::time_point> RegistryInitIndexState::indexed_at(
    std::string_view folder) const {
  const auto entry = read_entry(home_, folder);
  if (!entry) return std::nullopt;
  auto it = entry->find("indexed_at");
  if (it == entry->end() || !it->is_string()) return std::nullopt;
  return parse_rfc3339_instant(it->get_ref<const std::string&>());
}

void RegistryInitIndexState::record_indexed_at(std::string_view folder,
                                               const types::Uuid& project,
                                               system_clock::time_point instant) const {
  edit_entry(home_, [&](nlohmann::json& projects) {
    nlohmann::json& entry = entry_for(projects, folder);
    entry["project_id"] = project.to_string();
    entry["indexed_at"] = registry_time_text(instant);
    return true;
  });
}

void RegistryInitIndexState::record_completion(std::string_view folder,
                                               const types::Uuid& project) const {
  // Read before the lock: a git child must not run while others wait on it.
  const auto head = head_ ? head_(std::string(folder)) : std::nullopt;
  const auto now = utc_now_();
  edit_entry(home_, [&](nlohmann::json& projects) {
    nlohmann::json& entry = entry_for(projects, folder);
    entry["project_id"] = project.to_string();
    entry["indexed_at"] = registry_time_text(now);
    if (head) {
      entry["indexed_commit"] = *head;
    } else {
      entry.erase("indexed_commit");
    }
    entry.erase("indexing_started_at");
    return true;
  });
}

void RegistryInitIndexState::forget(std::string_view folder) const {
  edit_entry(home_,
             [&](nlohmann::json& projects) { return projects.erase(std::string(folder)) > 0; });
}

}  // namespace qx::tools
