#include "mcp-types/files/broad_root.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

#include "mcp-types/files/upload_policy.hpp"
#include "mcp-types/settings/home_folder.hpp"
#include "mcp-types/settings/settings.hpp"

namespace qx::types {

namespace fs = std::filesystem;

namespace {

// Folders of the system's own, with everything below them: the run-time
// folder holds the secrets mounted for services (/run/secrets) and the
// sockets of the system's daemons, and the container runtimes' state holds
// every image, volume and pod secret of the machine.
constexpr auto kSystemPrefixes = std::to_array<std::string_view>(
    {"/etc", "/proc", "/sys", "/dev", "/boot", "/root", "/run", "/var/run", "/var/lib/kubelet",
     "/var/lib/docker", "/var/lib/containerd", "/var/lib/containers"});
// The system's other top-level folders hold everyone's files and programs:
// each is too broad itself, while a project below one (/srv/app,
// /var/www/site, /opt/tool, /tmp/proj, /var/lib/jenkins/workspace/app) is a
// project.
constexpr auto kSystemTopFolders = std::to_array<std::string_view>(
    {"/var", "/usr", "/srv", "/opt", "/tmp", "/mnt", "/media", "/bin", "/sbin", "/lib", "/lib64",
     "/snap", "/nix", "/var/lib", "/var/log", "/var/cache"});
constexpr std::array<std::string_view, 2> kHomeAncestorsByName = {"/home", "/Users"};

// Where drives are mounted. Below /mnt each folder is a drive's root (a
// whole Windows drive at WSL's /mnt/c); below /media and /run/media each
// folder is a user's, with that user's drives below it (udisks mounts them
// at /run/media/<user>/<label>, or /media/<user>/<label>). The folders of
// the area and each drive's root are too broad themselves; a project on a
// drive is a project, though the run-time folder around /run/media is not.
struct DriveArea {
  std::string_view base;
  bool per_user;
};
constexpr auto kDriveAreas = std::to_array<DriveArea>(
    {{"/mnt", false}, {"/media", true}, {"/run/media", true}, {"/var/run/media", true}});

// Path components with repeated and trailing separators and inner "."
// elements dropped, so that "/etc/" and "/etc" compare equal.
std::vector<std::string> root_components(const fs::path& p) {
  std::vector<std::string> out;
  for (const fs::path& element : p) {
    const std::string& s = element.native();
    if (s.empty()) continue;
    if (s == "." && !out.empty()) continue;
    out.push_back(s);
  }
  return out;
}

bool root_starts_with(const std::vector<std::string>& path,
                      const std::vector<std::string>& prefix) {
  if (prefix.size() > path.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (path[i] != prefix[i]) return false;
  }
  return true;
}

fs::path joined(const std::vector<std::string>& parts, std::size_t count) {
  fs::path out;
  for (std::size_t i = 0; i < count && i < parts.size(); ++i) out /= parts[i];
  return out;
}

// A folder whose file system is not its parent's: a drive mounted there.
bool is_mount_point(const fs::path& folder) {
  struct stat here {};
  struct stat parent {};
  return ::stat(folder.c_str(), &here) == 0 && ::stat(folder.parent_path().c_str(), &parent) == 0 &&
         here.st_dev != parent.st_dev;
}

// The judgement of a path in a drive area: a finding, none for a folder on
// a drive (`in_area` set either way), or nothing to say outside the areas.
std::optional<BroadRootFinding> drive_finding(const std::vector<std::string>& path,
                                              bool& in_area) {
  in_area = false;
  for (const DriveArea& area : kDriveAreas) {
    const auto base = root_components(fs::path(area.base));
    if (!root_starts_with(path, base)) continue;
    in_area = true;
    const std::size_t below = path.size() - base.size();
    if (below == 0) return BroadRootFinding{BroadRootReason::SystemDirectory, std::string(area.base)};
    // A user's folder, unless it is a drive itself (/media/usb0).
    std::size_t drive_depth = 1;
    if (area.per_user && !is_mount_point(joined(path, base.size() + 1))) drive_depth = 2;
    if (below < drive_depth) {
      return BroadRootFinding{BroadRootReason::SystemDirectory, std::string(area.base)};
    }
    if (below == drive_depth) {
      return BroadRootFinding{BroadRootReason::DriveRoot,
                              joined(path, path.size() - 1).native()};
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<BroadRootFinding> root_system_finding(const std::vector<std::string>& path) {
  bool in_area = false;
  if (auto drive = drive_finding(path, in_area)) return drive;
  if (in_area) return std::nullopt;
  for (std::string_view prefix : kSystemPrefixes) {
    if (root_starts_with(path, root_components(fs::path(prefix)))) {
      return BroadRootFinding{BroadRootReason::SystemDirectory, std::string(prefix)};
    }
  }
  for (std::string_view folder : kSystemTopFolders) {
    if (path == root_components(fs::path(folder))) {
      return BroadRootFinding{BroadRootReason::SystemDirectory, std::string(folder)};
    }
  }
  return std::nullopt;
}

bool root_names_home_ancestor(const std::vector<std::string>& path) {
  for (std::string_view name : kHomeAncestorsByName) {
    if (path == root_components(fs::path(name))) return true;
  }
  return false;
}

fs::path canonical_root_or_given(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? p : c;
}

// Every reason but a sensitive folder's, in their order.
std::optional<BroadRootFinding> broad_finding(const fs::path& given, const fs::path& canonical,
                                              const std::optional<std::vector<std::string>>& home) {
  const auto g = root_components(given);
  const auto c = root_components(canonical);
  if (c.empty() || (c.size() == 1 && c.front() == "/")) {
    return BroadRootFinding{BroadRootReason::FilesystemRoot, {}};
  }
  // The given form first: on some systems a system folder such as /etc is
  // a link whose target lies elsewhere.
  auto system = root_system_finding(g);
  if (!system) system = root_system_finding(c);
  if (system) return system;
  if (root_names_home_ancestor(g) || root_names_home_ancestor(c)) {
    return BroadRootFinding{BroadRootReason::HomeAncestor, {}};
  }
  if (!home) return std::nullopt;
  if (c == *home) return BroadRootFinding{BroadRootReason::HomeDirectory, {}};
  if (root_starts_with(*home, c)) return BroadRootFinding{BroadRootReason::HomeAncestor, {}};
  return std::nullopt;
}

// The folders no named upload comes from, by the upload rules' names.
std::optional<BroadRootFinding> sensitive_finding(const fs::path& given, const fs::path& canonical) {
  auto sensitive = sensitive_folder_in(given);
  if (!sensitive) sensitive = sensitive_folder_in(canonical);
  if (!sensitive) return std::nullopt;
  return BroadRootFinding{BroadRootReason::SensitiveDirectory, std::move(*sensitive)};
}

bool stricter(KnownPlaceKind a, KnownPlaceKind b) {
  return a != KnownPlaceKind::Broad && b == KnownPlaceKind::Broad;
}

bool lexically_same(const fs::path& a, const fs::path& b) {
  return root_components(a) == root_components(b);
}

}  // namespace

std::optional<BroadRootFinding> broad_root_finding(const fs::path& given,
                                                   const fs::path& canonical) {
  const std::vector<fs::path> aliases = KnownPlaces::look_up().aliases_of_folder(canonical);
  return broad_root_finding(given, canonical, aliases);
}

std::optional<BroadRootFinding> broad_root_finding(const fs::path& given,
                                                   const fs::path& canonical,
                                                   std::span<const fs::path> aliases) {
  // No opt-in admits a sensitive folder, so it is named whatever else the
  // folder is: /run/secrets is one, not the run-time folder around it.
  if (auto found = sensitive_finding(given, canonical)) return found;
  for (const fs::path& alias : aliases) {
    if (auto found = sensitive_finding(alias, alias)) return found;
  }
  std::optional<std::vector<std::string>> home;
  if (const auto folder = user_home_folder()) home = root_components(canonical_root_or_given(*folder));
  if (auto found = broad_finding(given, canonical, home)) return found;
  for (const fs::path& alias : aliases) {
    if (auto found = broad_finding(alias, alias, home)) return found;
  }
  return std::nullopt;
}

bool broad_root_refuses_below(const BroadRootFinding& finding) {
  switch (finding.reason) {
    case BroadRootReason::SensitiveDirectory:
    case BroadRootReason::EditorState:
      return true;
    case BroadRootReason::SystemDirectory:
      return std::find(kSystemPrefixes.begin(), kSystemPrefixes.end(), finding.matched) !=
             kSystemPrefixes.end();
    case BroadRootReason::FilesystemRoot:
    case BroadRootReason::HomeDirectory:
    case BroadRootReason::HomeAncestor:
    case BroadRootReason::DriveRoot:
      break;
  }
  return false;
}

bool broad_roots_allowed() { return current_settings().allow_broad_ingest; }

std::string describe_broad_root_reason(const BroadRootFinding& finding) {
  switch (finding.reason) {
    case BroadRootReason::FilesystemRoot:
      return "it is the filesystem root";
    case BroadRootReason::HomeDirectory:
      return "it is your home directory";
    case BroadRootReason::HomeAncestor:
      return "it is an ancestor of your home directory";
    case BroadRootReason::SensitiveDirectory:
      return "it is, or lives inside, a sensitive directory (" + finding.matched + ")";
    case BroadRootReason::SystemDirectory:
      return "it is, or lives inside, a system directory (" + finding.matched + ")";
    case BroadRootReason::DriveRoot:
      return "it is the root of a drive mounted in " + finding.matched;
    case BroadRootReason::EditorState:
      break;  // worded with the root by the ingest guard, as a named file is
  }
  return {};
}

// ---- the known places by what they are ----

KnownPlaces KnownPlaces::look_up() {
  KnownPlaces out;
  const auto add = [&](const fs::path& path, KnownPlaceKind kind) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    out.entries_.push_back({static_cast<std::uint64_t>(st.st_dev),
                            static_cast<std::uint64_t>(st.st_ino), Place{path, kind}});
  };
  add("/", KnownPlaceKind::Broad);
  for (std::string_view prefix : kSystemPrefixes) add(fs::path(prefix), KnownPlaceKind::Broad);
  for (std::string_view folder : kSystemTopFolders) add(fs::path(folder), KnownPlaceKind::Broad);
  for (const DriveArea& area : kDriveAreas) add(fs::path(area.base), KnownPlaceKind::Broad);
  for (std::string_view name : kHomeAncestorsByName) add(fs::path(name), KnownPlaceKind::Broad);
  const auto home = user_home_folder();
  if (home && home->is_absolute()) {
    const fs::path real = canonical_root_or_given(*home);
    for (fs::path up = real; !up.empty() && up != up.root_path(); up = up.parent_path()) {
      add(up, KnownPlaceKind::Broad);
    }
    for (const fs::path& store : secret_store_folders(real)) add(store, KnownPlaceKind::Secret);
  } else {
    for (const fs::path& store : secret_store_folders({})) {
      if (store.is_absolute()) add(store, KnownPlaceKind::Secret);
    }
  }
  for (const fs::path& state : editor_places().state) {
    if (state.is_absolute()) add(state, KnownPlaceKind::State);
  }
  // In the order of the lists for one folder of one kind (/run before
  // /var/run), which a refusal names.
  std::stable_sort(out.entries_.begin(), out.entries_.end(), [](const Entry& a, const Entry& b) {
    if (a.device != b.device) return a.device < b.device;
    if (a.inode != b.inode) return a.inode < b.inode;
    return stricter(a.place.kind, b.place.kind);
  });
  return out;
}

const KnownPlaces::Place* KnownPlaces::place_of(std::uint64_t device, std::uint64_t inode) const {
  const auto at = std::lower_bound(
      entries_.begin(), entries_.end(), std::make_pair(device, inode),
      [](const Entry& e, const std::pair<std::uint64_t, std::uint64_t>& key) {
        return std::tie(e.device, e.inode) < std::tie(key.first, key.second);
      });
  if (at == entries_.end() || at->device != device || at->inode != inode) return nullptr;
  return &at->place;
}

bool KnownPlaces::leaves_out(std::uint64_t device, std::uint64_t inode,
                             bool broad_allowed) const {
  const Place* place = place_of(device, inode);
  if (place == nullptr) return false;
  return place->kind != KnownPlaceKind::Broad || !broad_allowed;
}

std::vector<fs::path> KnownPlaces::aliases_of(const fs::path& resolved,
                                              std::span<const Seen> folders) const {
  std::vector<fs::path> out;
  if (entries_.empty()) return out;
  const auto parts = root_components(resolved);
  const auto add = [&](const fs::path& alias) {
    if (lexically_same(alias, resolved)) return;
    for (const fs::path& known : out) {
      if (lexically_same(known, alias)) return;
    }
    out.push_back(alias);
  };
  for (const Seen& seen : folders) {
    const auto folder = root_components(seen.folder);
    if (!root_starts_with(parts, folder)) continue;
    fs::path rest;
    for (std::size_t i = folder.size(); i < parts.size(); ++i) rest /= parts[i];
    for (const Entry& entry : entries_) {
      if (entry.device != seen.device || entry.inode != seen.inode) continue;
      if (lexically_same(entry.place.path, seen.folder)) continue;
      // A place named through a link to the folder (/var/run for /run) is
      // the folder by its own name.
      const fs::path real = canonical_root_or_given(entry.place.path);
      if (lexically_same(real, seen.folder)) continue;
      // The place as named (a system folder that is a link) and where it
      // leads (an agent's state kept with one's dotfiles).
      add(rest.empty() ? entry.place.path : entry.place.path / rest);
      add(rest.empty() ? real : real / rest);
    }
  }
  return out;
}

std::vector<fs::path> KnownPlaces::aliases_of_folder(const fs::path& folder) const {
  std::vector<Seen> seen;
  if (entries_.empty() || !folder.is_absolute()) return {};
  fs::path at;
  for (const std::string& part : root_components(folder)) {
    at /= part;
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0) break;
    seen.push_back(
        {at, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
  }
  return aliases_of(folder, seen);
}

}  // namespace qx::types
