/*
 * Merges folder claims from the index registry and the folder mappings, then keeps those whose own
 * checkout binding verifies. Both sources feed one WatchCandidates, which joins different
 * spellings of a folder and drops a folder whose claims disagree. The two files only propose: the
 * workspace and checkout ids of a collected target are taken from the binding on disk. The
 * remaining functions work on collected targets, giving them stable keys, checking later that a
 * binding still stands, and pairing them with checkout records.
 */
#include "mcp-server/watch/watch_targets.hpp"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>
#include <variant>

#include "mcp-client/checkout/checkout_locator.hpp"
#include "mcp-client/ingest/broad_ingest_guard.hpp"
#include "mcp-client/ingest/indexed_projects.hpp"
#include "mcp-client/state_file.hpp"
#include "mcp-session/auto_init.hpp"
#include "mcp-tools/domains/keeper/index_registry.hpp"

namespace qx::server {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Component-wise equal paths give equal keys.
std::string comparable_path(const fs::path& path) {
  // Normalising keeps a trailing slash, so the loop strips it: "/a/./b/" becomes "/a/b". The size
  // test keeps "/" from turning into an empty key.
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::string canonical_or_given(const std::string& path) {
  std::error_code ec;
  // Resolves links, which needs the path to exist. On failure the key falls back to the given
  // spelling, so a folder reached through a link changes its key once it is gone.
  fs::path canonical = fs::canonical(path, ec);
  return comparable_path(ec ? fs::path(path) : canonical);
}

std::optional<types::Uuid> uuid_string(const json& value) {
  if (!value.is_string()) return std::nullopt;
  auto parsed = types::Uuid::parse(value.get_ref<const std::string&>());
  if (!parsed) return std::nullopt;
  return *parsed;
}

class WatchCandidates {
 public:
  void add(const std::string& path, const types::Uuid& project,
           const std::optional<types::Uuid>& workspace) {
    const fs::path given(path);
    // Turns away an empty path, a bare name such as "repo" and the file system root, so that a
    // stray entry cannot make the whole disk a target.
    if (path.empty() || !given.has_parent_path() || given == given.root_path()) return;
    std::error_code ec;
    if (!fs::is_directory(given, ec)) return;
    const std::string key = canonical_or_given(path);
    // A conflict is final. With claims for projects A, B and A again, the second erases the target
    // and the third stops here instead of bringing it back.
    if (conflicts_.contains(key)) return;
    auto it = targets_.find(key);
    if (it == targets_.end()) {
      targets_.emplace(key, WatchTarget{path, project, workspace, std::nullopt});
      return;
    }
    WatchTarget& held = it->second;
    // A missing workspace agrees with any workspace; two different ones, or two different
    // projects, do not.
    const bool compatible = held.project_id == project &&
                            (!held.workspace_id || !workspace || *held.workspace_id == *workspace);
    if (!compatible) {
      targets_.erase(it);
      conflicts_.insert(key);
      return;
    }
    // A registry claim carries no workspace, so a later mapping for the same folder and project
    // supplies it.
    if (!held.workspace_id) held.workspace_id = workspace;
  }

  // Callable on an rvalue only, because it moves the targets out of the map. The map has no useful
  // order, hence the sort.
  std::vector<WatchTarget> sorted() && {
    std::vector<WatchTarget> out;
    out.reserve(targets_.size());
    for (auto& [key, target] : targets_) out.push_back(std::move(target));
    std::stable_sort(out.begin(), out.end(),
                     [](const WatchTarget& a, const WatchTarget& b) { return a.path < b.path; });
    return out;
  }

 private:
  std::unordered_map<std::string, WatchTarget> targets_;
  std::set<std::string> conflicts_;
};

void add_registry_candidates(const json& projects, WatchCandidates& candidates) {
  // nlohmann keeps object members in key order.
  for (const auto& [folder, entry] : projects.items()) {
    if (!entry.is_object()) continue;
    auto id = entry.find("project_id");
    if (id == entry.end()) continue;
    if (auto project = uuid_string(*id)) candidates.add(folder, *project, std::nullopt);
  }
}

void add_mapping_candidates(const json& mappings, WatchCandidates& candidates) {
  const json* list = &mappings;
  if (mappings.is_object()) {
    auto member = mappings.find("mappings");
    if (member == mappings.end()) return;
    list = &*member;
  }
  if (!list->is_array()) return;
  for (const json& element : *list) {
    if (!element.is_object()) continue;
    auto path = element.find("path");
    auto id = element.find("project_id");
    if (path == element.end() || !path->is_string() || id == element.end()) continue;
    auto project = uuid_string(*id);
    if (!project) continue;
    std::optional<types::Uuid> workspace;
    if (auto member = element.find("workspace_id"); member != element.end()) {
      // Text that is no UUID counts as no workspace here, so the candidate stays and its binding
      // supplies the id later.
      workspace = uuid_string(*member);
    }
    candidates.add(path->get<std::string>(), *project, workspace);
  }
}

}  // namespace

std::vector<WatchTarget> collect_watch_targets() {
  const auto home = client::user_home_folder();
  if (!home) return {};
  WatchCandidates candidates;
  // The registry goes first, so its spelling of the path is the one kept when both sources name a
  // folder.
  if (auto projects = client::IndexedProjects(home).projects()) {
    add_registry_candidates(projects->get(), candidates);
  }
  if (auto mappings = tools::read_json_file(tools::folder_mappings_path(*home))) {
    add_mapping_candidates(mappings->get(), candidates);
  }
  std::vector<WatchTarget> kept;
  for (WatchTarget& target : std::move(candidates).sorted()) {
    auto binding = session::verified_checkout_local_binding(target.path, target.project_id);
    if (!binding) continue;
    // A mapping that names another workspace than the binding drops the folder; the binding does
    // not overrule it.
    if (target.workspace_id && *target.workspace_id != binding->workspace_id) continue;
    target.workspace_id = binding->workspace_id;
    target.checkout_id = binding->checkout_id;
    kept.push_back(std::move(target));
  }
  return kept;
}

std::vector<std::string> watch_target_paths(const std::vector<WatchTarget>& targets) {
  std::vector<std::string> paths;
  paths.reserve(targets.size());
  for (const WatchTarget& target : targets) paths.push_back(target.path);
  return paths;
}

std::string watch_root_key(const std::string& path) { return canonical_or_given(path); }

WatchTargetKey watch_target_key(const WatchTarget& target) {
  return {canonical_or_given(target.path), target.project_id};
}

bool watch_target_still_bound(const WatchTarget& target) {
  auto binding = session::verified_checkout_local_binding(target.path, target.project_id);
  if (!binding) return false;
  if (target.workspace_id && *target.workspace_id != binding->workspace_id) return false;
  // A target with a checkout id also fails when the binding now has none, since an empty optional
  // differs from a filled one.
  return !target.checkout_id || binding->checkout_id == target.checkout_id;
}

bool is_allowed_watch_root(const fs::path& path) {
  return std::holds_alternative<client::BroadIngestAccepted>(
      client::check_broad_ingest_root(path, client::broad_ingest_allowed()));
}

std::optional<types::Uuid> first_uuid_in_array(const json* array, std::size_t& cursor) {
  if (array == nullptr || !array->is_array()) return std::nullopt;
  // The cursor also moves past elements that do not parse. For ["x", <uuid>] and cursor 0 the UUID
  // is returned with the cursor at 2, and the next call gives none.
  while (cursor < array->size()) {
    if (auto id = uuid_string((*array)[cursor++])) return id;
  }
  return std::nullopt;
}

std::optional<std::string> first_uuid_text_in_array(const json* array, std::size_t& cursor) {
  auto id = first_uuid_in_array(array, cursor);
  if (!id) return std::nullopt;
  return id->to_string();
}

std::vector<HostedCheckout> hosted_checkouts_for_targets(const std::vector<WatchTarget>& targets,
                                                         const CheckoutRecordBuilder& build_record) {
  std::vector<HostedCheckout> hosted;
  std::map<std::string, std::size_t> occurrences;
  for (const WatchTarget& target : targets) {
    if (!target.workspace_id) continue;
    auto record = build_record(target);
    if (!record) continue;
    ++occurrences[record->checkout_id];
    hosted.push_back(HostedCheckout{target, std::move(*record)});
  }
  // Runs after the counting is complete, so the first copy goes as well: ids a, b, a leave b
  // alone.
  std::erase_if(hosted, [&](const HostedCheckout& entry) {
    return occurrences[entry.checkout.checkout_id] > 1;
  });
  std::stable_sort(hosted.begin(), hosted.end(), [](const auto& a, const auto& b) {
    return a.checkout.checkout_id < b.checkout.checkout_id;
  });
  return hosted;
}

CheckoutRecordBuilder sync_bridge_checkout_builder() {
  return [](const WatchTarget& target) -> std::optional<client::CheckoutSnapshot> {
    if (!target.workspace_id) return std::nullopt;
    auto record =
        client::build_sync_bridge_checkout(target.path, target.project_id, *target.workspace_id);
    if (!record) return std::nullopt;
    return std::move(record).value();
  };
}

}  // namespace qx::server
