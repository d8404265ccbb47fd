/*
 * Locates a project's folder by walking up from the current directory and then by scanning the
 * home folder's index registry; separately, picks a search root from folders the caller holds or
 * from marker entries. Both project lookups return a folder only after the bindings object
 * confirms it, and return nothing when the registry leaves more than one candidate. Directory,
 * home and bindings all arrive through the sources value, so the lookups keep no state between
 * calls. A filesystem probe that fails counts as "not there" and does not throw.
 */
#include "mcp-tools/domains/search/checkout/checkout_lookup.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <system_error>

#include "mcp-client/checkout/checkout_binding_file.hpp"
#include "mcp-client/ingest/indexed_projects.hpp"
#include "mcp-client/state_file.hpp"
#include "mcp-tools/domains/search/checkout/repo_probes.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 4> kRootMarkers{".git", "crates", "web", "migrations"};

// Uses the error-code overload because the current directory may have been removed or be
// unreadable; that ends a lookup quietly instead of throwing.
std::optional<fs::path> lookup_current_dir() {
  std::error_code ec;
  auto dir = fs::current_path(ec);
  if (ec) return std::nullopt;
  return dir;
}

std::optional<fs::path> lookup_home() { return client::user_home_folder(); }

// Looks at the entry itself and does not follow links, so a dangling symlink counts as present.
// Any type counts, which lets a `.git` that is a file serve as a marker too.
bool entry_exists(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  return !ec && status.type() != fs::file_type::not_found;
}

bool is_regular_file_path(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && !ec;
}

bool is_directory_path(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec) && !ec;
}

// A member whose text is not a UUID gives the same empty result as no text at all, so callers
// comparing with a real id see a mismatch in both cases.
std::optional<types::Uuid> uuid_member(const nlohmann::json& object, std::string_view key) {
  const std::string* text = types::json_string_member(object, key);
  if (text == nullptr) return std::nullopt;
  auto parsed = types::Uuid::parse(*text);
  if (!parsed) return std::nullopt;
  return parsed.value();
}

std::optional<types::Uuid> binding_project_id(const client::CheckoutBindingFile& binding) {
  const std::string* text = binding.string_member(client::BindingMember::ProjectId);
  if (text == nullptr) return std::nullopt;
  auto parsed = types::Uuid::parse(*text);
  if (!parsed) return std::nullopt;
  return parsed.value();
}

// Without a bindings object nothing is confirmed, so both project lookups then come back empty.
bool confirmed(const CheckoutLookupSources& sources, const std::string& folder,
               const types::Uuid& project_id) {
  return sources.bindings != nullptr &&
         sources.bindings->bound_workspace(folder, project_id).has_value();
}

// Whether `inner` equals `outer` or lies below it, by whole components.
bool lies_within(const fs::path& inner, const fs::path& outer) {
  auto in = inner.begin();
  for (auto out = outer.begin(); out != outer.end(); ++out, ++in) {
    if (out->empty()) continue;
    if (in == inner.end() || *in != *out) return false;
  }
  return true;
}

// Skips the empty component a trailing slash produces, so "/work/app" and "/work/app/" both count
// 3, the root included.
std::size_t component_count(const fs::path& path) {
  std::size_t count = 0;
  for (const auto& part : path) {
    if (!part.empty()) ++count;
  }
  return count;
}

}  // namespace

// The bindings are static because the returned value holds only a pointer to them; every copy of
// the sources stays valid after this call.
CheckoutLookupSources CheckoutLookupSources::for_process() {
  static const LocalCheckoutBindings bindings;
  return {lookup_current_dir, lookup_home, &bindings};
}

// The nearest folder whose binding file names the project decides alone: if the bindings do not
// confirm it, the walk ends empty and no parent is tried.
std::optional<std::string> find_checkout_root_for_project(bool enabled,
                                                          const types::Uuid& project_id,
                                                          const CheckoutLookupSources& sources) {
  if (!enabled || !sources.current_dir) return std::nullopt;
  auto start = sources.current_dir();
  if (!start) return std::nullopt;
  const std::optional<fs::path> home = sources.home ? sources.home() : std::nullopt;
  fs::path folder = *start;
  while (true) {
    const fs::path config = client::checkout_binding_file_path(folder);
    if (entry_exists(config)) {
      // A file there that cannot be read or parsed ends the walk; one that
      // only names no project (or another) does not.
      auto binding = client::read_checkout_binding_file(config);
      if (!binding && binding.error().failure != client::BindingFileFailure::NotObject) {
        return std::nullopt;
      }
      // A binding without a readable project id yields an empty optional, which never equals the
      // wanted id, so the walk goes on to the parent.
      if (binding && binding_project_id(*binding) == project_id) {
        const std::string found = types::utf8_lossy(folder.string());
        if (confirmed(sources, found, project_id)) return found;
        return std::nullopt;
      }
    }
    const fs::path parent = folder.parent_path();
    // The stops look at the parent before moving, so neither the filesystem root nor the home
    // folder is examined unless the walk starts there. With home /home/u and start
    // /home/u/app/src, the folders read are src and app, and then the walk ends.
    if (!folder.has_relative_path() || parent.empty() || parent == folder) return std::nullopt;
    if (parent == parent.root_path()) return std::nullopt;
    if (home && parent == *home) return std::nullopt;
    folder = parent;
  }
}

// Falls back to the registry whenever the upward walk gives nothing, whatever the reason. Registry
// keys are folder paths, and each must carry the project id, be an existing directory and be
// confirmed by its binding.
std::optional<std::string> find_registered_folder_for_project(bool enabled,
                                                              const types::Uuid& project_id,
                                                              const CheckoutLookupSources& sources) {
  if (!enabled) return std::nullopt;
  if (auto found = find_checkout_root_for_project(true, project_id, sources)) return found;
  if (!sources.home) return std::nullopt;
  const auto projects = client::IndexedProjects(sources.home()).projects();
  if (!projects) return std::nullopt;
  std::vector<std::string> collected;
  for (const auto& [key, entry] : projects->get().items()) {
    const fs::path folder(key);
    if (is_regular_file_path(folder)) continue;
    if (!entry.is_object() || uuid_member(entry, "project_id") != project_id) continue;
    if (!is_directory_path(folder)) continue;
    if (!confirmed(sources, key, project_id)) continue;
    std::error_code ec;
    const fs::path canonical = fs::canonical(folder, ec);
    // Uniqueness is judged on the canonical path, so two keys reaching one folder through a
    // symlink count once. If resolving fails, the key stands in for itself.
    push_unique_text(collected, types::utf8_lossy(ec ? key : canonical.string()));
  }
  // Two distinct confirmed folders are ambiguous, and the caller gets nothing rather than an
  // arbitrary one.
  if (collected.size() != 1) return std::nullopt;
  return collected.front();
}

// Order of choice: the preferred folder, then the folder and containing pair, then either one
// alone, and marker inference only if `infer` is set and no given folder is usable.
std::optional<std::string> choose_local_search_root(const std::optional<std::string>& folder,
                                                    const std::optional<std::string>& containing,
                                                    const std::optional<std::string>& preferred,
                                                    bool infer,
                                                    const CheckoutLookupSources& sources) {
  if (auto chosen = usable_folder_path(preferred)) return chosen;
  const auto usable_folder = usable_folder_path(folder);
  const auto usable_containing = usable_folder_path(containing);
  if (usable_folder && usable_containing) {
    // The wider folder wins when one holds the other: folder /work/app/src with containing
    // /work/app gives /work/app. With the two swapped, the test fails and `folder`, again
    // /work/app, is returned. Unrelated folders also give `folder`.
    if (lies_within(fs::path(*usable_folder), fs::path(*usable_containing))) {
      return usable_containing;
    }
    return usable_folder;
  }
  if (usable_folder) return usable_folder;
  if (usable_containing) return usable_containing;
  if (infer) return infer_project_root_from_markers(sources);
  return std::nullopt;
}

// Scores every folder from the current directory up to and including the filesystem root, unlike
// the project walk, which stops earlier.
std::optional<std::string> infer_project_root_from_markers(const CheckoutLookupSources& sources) {
  if (!sources.current_dir) return std::nullopt;
  auto start = sources.current_dir();
  if (!start) return std::nullopt;
  std::optional<std::string> best;
  std::size_t best_markers = 0;
  std::size_t best_depth = 0;
  fs::path folder = *start;
  while (true) {
    const std::string text = folder.string();
    // A folder whose name is not valid UTF-8 or is not usable is passed over, but its parents are
    // still scored.
    if (types::valid_utf8(text) && usable_folder_path(text)) {
      std::size_t markers = 0;
      for (auto marker : kRootMarkers) {
        if (entry_exists(folder / marker)) ++markers;
      }
      const std::size_t depth = component_count(folder);
      // One marker is too weak to name a root. More markers beat depth: if /work/app/web has 2 and
      // /work/app has 3, /work/app wins; with 2 each, the deeper /work/app/web stays.
      if (markers >= 2 &&
          (markers > best_markers || (markers == best_markers && depth > best_depth))) {
        best = text;
        best_markers = markers;
        best_depth = depth;
      }
    }
    const fs::path parent = folder.parent_path();
    if (parent.empty() || parent == folder) break;
    folder = parent;
  }
  return best;
}

// The ids are compared only when the target has one; an entry without an id then fails. A target
// without an id is matched by folder alone.
bool registry_entry_matches(const std::optional<RegistryEntryRef>& entry,
                            const RegistryTarget& target) {
  if (!entry) return false;
  if (target.project_id && entry->project_id != target.project_id) return false;
  return paths_related(entry->folder, target.folder);
}

// The status fields are optional, and an empty one never equals the record's value, so a status
// lacking the installation or the locator does not confirm.
bool checkout_overlay_confirmed(const std::optional<LocalCheckoutRecord>& record,
                                const std::optional<CheckoutScopeFacts>& status) {
  if (!record || !status || !status->matched) return false;
  return status->installation_id == record->installation_id &&
         status->checkout_locator == record->checkout_locator;
}

// Only an absent label gets the default; one that is present but empty is returned as it is.
std::string scope_label_or_default(const std::optional<std::string>& label) {
  return label ? *label : std::string("workspace-wide scope");
}

// Keeps first-seen order; the linear scan suits short lists.
void push_unique_text(std::vector<std::string>& texts, std::string text) {
  for (const auto& existing : texts) {
    if (existing == text) return;
  }
  texts.push_back(std::move(text));
}

}  // namespace qx::tools
