// Arbitrary bytes as "indexed-projects.json" in HOME: every lookup asked of
// the registry for the folders its keys name (and folders below them), then
// the locked updates, after which the folder's entry must read back with
// what was written.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "mcp-client/ingest/indexed_projects.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qx::client;
using qx::types::Timestamp;
using qx::types::Uuid;

void look_up(const IndexedProjects& registry, const fs::path& folder, const Timestamp& now) {
  (void)registry.entry(folder);
  (void)registry.indexed_recently(folder, now);
  (void)registry.hours_since_last_index(folder, now);
  (void)registry.indexing_started_at_for_folder(folder);
  (void)registry.recently_indexed_project_id(folder, now);
  (void)registry.fresh_project_id(folder, now);
  (void)registry.load_server_index_attestation(folder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& home = fuzz::scratch_folder("indexed_projects");
  const IndexedProjects registry(home);
  fuzz::require(registry.file().has_value());
  static const bool made = fs::create_directories(registry.file()->parent_path());
  (void)made;
  fuzz::write_file(*registry.file(), fuzz::as_text(data, size));

  const Timestamp now{1'750'000'000, 0};
  std::vector<fs::path> folders{home / "work", home / "work" / "src"};
  if (const auto projects = registry.projects()) {
    for (const auto& [key, value] : projects->get().items()) {
      if (folders.size() >= 6) break;
      folders.emplace_back(key);
      folders.emplace_back(fs::path(key) / "sub");
      (void)indexed_entry_time(value, "indexed_at");
    }
  }
  for (const fs::path& folder : folders) look_up(registry, folder, now);

  const fs::path folder = home / "work";
  const Uuid project = *Uuid::parse("3c1d9f0e-8a7b-4c6d-9e5f-1a2b3c4d5e6f");
  if (registry.mark_project_indexing_started(folder, project, now)) {
    // Unless the file holds something other than the registry's objects,
    // which is left as it is, the folder's entry now says so.
    const auto projects = registry.projects();
    if (projects) {
      const nlohmann::json* entry = qx::types::json_member(projects->get(),
                                                           indexed_projects_key(folder));
      fuzz::require(entry != nullptr &&
                    indexed_entry_time(*entry, "indexing_started_at") == now &&
                    qx::types::json_string_member(*entry, "project_id") != nullptr);
    }
  }
  registry.record_project_index_completion(folder, project, std::string(40, 'a'), now);
  registry.store_server_index_attestation(folder, project, "sha256:fuzz");
  (void)registry.forget_project_index_state(folder);
  return 0;
}
