#include "mcp-types/files/broad_root.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

#include "mcp-types/files/guarded_read.hpp"
#include "mcp-types/files/mount_table.hpp"
#include "mcp-types/files/upload_policy.hpp"
#include "mcp-types/settings/home_folder.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::types {

namespace fs = std::filesystem;

namespace {

// The known places, one row each: where they are (from "/", or a run of
// components anywhere for a secret store such as .ssh, "*" standing for
// any one), what they are, whether all below them is refused alike, and
// whether drives are mounted in them.
//
// The system's own folders refuse all below them: the run-time folder
// holds the secrets mounted for services (/run/secrets) and the sockets of
// the system's daemons, and the container runtimes' state holds every
// image, volume and pod secret of the machine. Every folder of /var is
// the variable data of the system and its services (each folder of
// /var/lib a service's state: a database's files, a vault's keyring; the
// backups, the mail, the spools, the logs, /var/opt's packages' data):
// each refuses all below it, but for a checkout a build server keeps there
// (/var/lib/jenkins/workspace/app, known as a repository as Git would open
// its .git as the folder's, never by the name alone nor by a .git that
// names a repository elsewhere that does not name the folder back).
// /var/www and /var/tmp hold the users' sites and files, as the system's
// other top-level folders hold everyone's files and programs: each is too
// broad itself, while a project below one (/srv/app, /var/www/site,
// /opt/tool, /tmp/proj) is a project.
//
// In a place that holds drives a folder is a drive's root where a whole
// file system is mounted (WSL's /mnt/c, a disk at /mnt/data/disk1), not
// where a folder is bound (a checkout at /mnt/app) or nothing is mounted
// (/mnt/d); below /media and /run/media each folder is a user's with that
// user's drives in it (udisks mounts them at /run/media/<user>/<label>, or
// /media/<user>/<label>) unless a drive is mounted there itself. A project
// on a drive is a project, though the run-time folder around /run/media is
// not.
//
// A Windows installation is known by what it holds, its registry hives,
// wherever its drive is mounted (WSL's /mnt/c, a dual-boot disk at
// /media/<user>/OS) or copied: its own
// folders are the system's, each with all below it, as /etc is: Windows,
// the machines' programs and their data (ProgramData, which a link in the
// folder of profiles also names), the recycle bin, the restore points and
// the recovery image. A rootless container runtime keeps its state in the
// home folder as the system's runtimes keep theirs below /var/lib, its
// volumes among it.
//
// The secret stores' files are credentials whatever their names: keys,
// the clouds' and clusters' sign-ins, a password manager's, the saved
// logins of a browser or mail profile, the desktop's keyrings and wallet,
// a local cluster's client keys, a Windows profile's AppData (its
// browsers' saved logins and the tokens of the applications and agents
// kept there; a profile is known by its hive wherever it lies), a Windows
// installation's registry hives with their backups (System32/config and
// its RegBack), the machine's keys (CryptoAPI's and the data protection's)
// and the answers of its unattended setup (Panther) wherever a copy of
// them lies, since a tree without hives (Windows PE media) holds them too,
// the system's TLS keys and a cluster's (its PKI, its admin kubeconfig,
// etcd's data with every secret of the cluster), the secrets
// mounted into a container or a service, the kubelet's pods (each pod's
// service-account token and secret volumes), the container runtimes'
// containers (each one's configuration with its environment, its secrets
// among it), a swarm's raft store (where its secrets are kept), and the
// state of the small clusters (k3s's and RKE2's join token, passwords and
// admin kubeconfig, and microk8s's credentials).
constexpr auto kPlaces = std::to_array<PlaceRow>({
    {"/etc", PlaceKind::System, true},
    {"/proc", PlaceKind::System, true},
    {"/sys", PlaceKind::System, true},
    {"/dev", PlaceKind::System, true},
    {"/boot", PlaceKind::System, true},
    {"/root", PlaceKind::System, true},
    {"/run", PlaceKind::System, true},
    {"/var/run", PlaceKind::System, true},
    {"/var/lib/kubelet", PlaceKind::System, true},
    {"/var/lib/docker", PlaceKind::System, true},
    {"/var/lib/containerd", PlaceKind::System, true},
    {"/var/lib/containers", PlaceKind::System, true},
    {"/var", PlaceKind::System, false},
    {"/usr", PlaceKind::System, false},
    {"/srv", PlaceKind::System, false},
    {"/opt", PlaceKind::System, false},
    {"/tmp", PlaceKind::System, false},
    {"/mnt", PlaceKind::System, false, PlaceDrives::Below},
    {"/media", PlaceKind::System, false, PlaceDrives::PerUser},
    {"/run/media", PlaceKind::System, false, PlaceDrives::PerUser},
    {"/var/run/media", PlaceKind::System, false, PlaceDrives::PerUser},
    {"/bin", PlaceKind::System, false},
    {"/sbin", PlaceKind::System, false},
    {"/lib", PlaceKind::System, false},
    {"/lib64", PlaceKind::System, false},
    {"/snap", PlaceKind::System, false},
    {"/nix", PlaceKind::System, false},
    {"/var/www", PlaceKind::System, false},
    {"/var/tmp", PlaceKind::System, false},
    {.path = "/var/*", .kind = PlaceKind::System, .refuses_below = true,
     .checkouts_below = true},
    {.path = "/var/lib/*", .kind = PlaceKind::System, .refuses_below = true,
     .checkouts_below = true},
    {"/home", PlaceKind::HomeAncestor, false},
    {"/Users", PlaceKind::HomeAncestor, false},
    {".ssh", PlaceKind::Secret, true},
    {".aws", PlaceKind::Secret, true},
    {".gnupg", PlaceKind::Secret, true},
    {".kube", PlaceKind::Secret, true},
    {".docker", PlaceKind::Secret, true},
    {".password-store", PlaceKind::Secret, true},
    {".mozilla", PlaceKind::Secret, true},
    {".thunderbird", PlaceKind::Secret, true},
    {".azure", PlaceKind::Secret, true},
    {".minikube", PlaceKind::Secret, true},
    {".local/share/keyrings", PlaceKind::Secret, true},
    {".local/share/kwalletd", PlaceKind::Secret, true},
    {"/run/secrets", PlaceKind::Secret, true},
    {"/var/run/secrets", PlaceKind::Secret, true},
    {"/var/lib/kubelet/pods", PlaceKind::Secret, true},
    {"/var/lib/docker/containers", PlaceKind::Secret, true},
    {"/var/lib/docker/swarm", PlaceKind::Secret, true},
    {"/var/lib/containers/storage/overlay-containers", PlaceKind::Secret, true},
    {".local/share/containers/storage/overlay-containers", PlaceKind::Secret, true},
    {".local/share/docker/containers", PlaceKind::Secret, true},
    {"/run/containerd", PlaceKind::Secret, true},
    {"/var/run/containerd", PlaceKind::Secret, true},
    {"/var/lib/rancher", PlaceKind::Secret, true},
    {"/etc/rancher", PlaceKind::Secret, true},
    {".rancher/k3s", PlaceKind::Secret, true},
    {"/var/snap/microk8s/*/credentials", PlaceKind::Secret, true},
    {"/var/lib/etcd", PlaceKind::Secret, true},
    {"/etc/kubernetes", PlaceKind::Secret, true},
    {"/etc/letsencrypt", PlaceKind::Secret, true},
    {"/etc/ssl/private", PlaceKind::Secret, true},
    {"/etc/pki/tls/private", PlaceKind::Secret, true},
    {.path = ".local/share/containers", .kind = PlaceKind::System, .refuses_below = true,
     .from = PlaceFrom::Home},
    {.path = ".local/share/docker", .kind = PlaceKind::System, .refuses_below = true,
     .from = PlaceFrom::Home},
    {.path = "Users/*/AppData", .kind = PlaceKind::Secret, .refuses_below = true,
     .from = PlaceFrom::WindowsProfile},
    {.path = "Windows", .kind = PlaceKind::System, .refuses_below = true,
     .from = PlaceFrom::WindowsInstallation},
    {.path = "ProgramData", .kind = PlaceKind::System, .refuses_below = true,
     .from = PlaceFrom::WindowsInstallation},
    {.path = "Users/All Users", .kind = PlaceKind::System, .refuses_below = true,
     .from = PlaceFrom::WindowsInstallation},
    {.path = "Program Files", .kind = PlaceKind::System, .refuses_below = true,
     .from = PlaceFrom::WindowsInstallation},
    {.path = "Program Files (x86)", .kind = PlaceKind::System, .refuses_below = true,
     .from = PlaceFrom::WindowsInstallation},
    {.path = "$Recycle.Bin", .kind = PlaceKind::System, .refuses_below = true,
     .from = PlaceFrom::WindowsInstallation},
    {.path = "System Volume Information", .kind = PlaceKind::System, .refuses_below = true,
     .from = PlaceFrom::WindowsInstallation},
    {.path = "Recovery", .kind = PlaceKind::System, .refuses_below = true,
     .from = PlaceFrom::WindowsInstallation},
    {.path = "Windows/System32/config", .kind = PlaceKind::Secret, .refuses_below = true,
     .from = PlaceFrom::WindowsInstallation},
    {.path = "Windows/System32/Microsoft/Protect", .kind = PlaceKind::Secret,
     .refuses_below = true, .from = PlaceFrom::WindowsInstallation},
    {.path = "ProgramData/Microsoft/Crypto", .kind = PlaceKind::Secret, .refuses_below = true,
     .from = PlaceFrom::WindowsInstallation},
    {.path = "ProgramData/Microsoft/Protect", .kind = PlaceKind::Secret, .refuses_below = true,
     .from = PlaceFrom::WindowsInstallation},
    // Stores wherever they lie: a profile's AppData, known by the hive
    // beside it, and the setup's answers and the machine's keys, which
    // Windows PE media hold without any hive. After the installation's own
    // rows, so that a refusal names those where they are.
    {.path = "AppData", .kind = PlaceKind::Secret, .refuses_below = true,
     .from = PlaceFrom::UserHive},
    {"Windows/Panther", PlaceKind::Secret, true},
    {"System32/Microsoft/Protect", PlaceKind::Secret, true},
    {"ProgramData/Microsoft/Crypto", PlaceKind::Secret, true},
});

// A row's component that stands for any one.
constexpr std::string_view kAnyPart = "*";

// A Windows drive's folder of profiles, and what marks a folder in it as a
// profile: the user's registry hive, or the applications' state.
constexpr std::string_view kProfilesFolder = "users";
constexpr auto kProfileMarks = std::to_array<std::string_view>({"NTUSER.DAT", "AppData"});
// How many entries of a folder are looked at for drives or profiles.
constexpr std::size_t kProfilesLookedAt = 256;
// The registry hives that mark System32/config as an installation's, and
// the user's hive that marks a profile.
constexpr auto kMachineHives = std::to_array<std::string_view>({"SYSTEM", "SOFTWARE", "SAM"});
constexpr std::string_view kUserHive = "NTUSER.DAT";
// How many entries of a folder are read to find a name in another case:
// System32 holds some thousands.
constexpr std::size_t kEntriesListed = 65536;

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

bool is_rooted(const PlaceRow& row) {
  return row.from == PlaceFrom::Written && row.path.starts_with('/');
}

// A component as the places compare it: lower-cased as the deny list
// lowers a name; one that is not UTF-8 as it is, which no row's is.
std::string lowered_place_part(const std::string& text) {
  return valid_utf8(text) ? lowered_file_name(text) : text;
}

// The rows of the system's folders that are found by what lies around
// them (a Windows installation's), their components lower-cased.
struct FoundRow {
  const PlaceRow* row;
  std::vector<std::string> lowered;
};
const std::vector<FoundRow>& found_system_rows() {
  static const std::vector<FoundRow> rows = [] {
    std::vector<FoundRow> out;
    for (const PlaceRow& row : kPlaces) {
      if (row.kind != PlaceKind::System || row.from != PlaceFrom::WindowsInstallation) continue;
      FoundRow found{&row, {}};
      for (const fs::path& part : fs::path(row.path)) {
        found.lowered.push_back(lowered_place_part(part));
      }
      out.push_back(std::move(found));
    }
    return out;
  }();
  return rows;
}

// The first of those rows that the lower-cased components `lowered` of
// `path` hold from component `at` on, `whole`: to their end; with the
// folder its components begin at holding what the row starts at.
const FoundRow* found_system_row_at(const std::vector<std::string>& path,
                                    const std::vector<std::string>& lowered, std::size_t at,
                                    bool whole) {
  for (const FoundRow& found : found_system_rows()) {
    const std::size_t n = found.lowered.size();
    if (at + n > lowered.size() || (whole && at + n != lowered.size())) continue;
    if (!std::equal(found.lowered.begin(), found.lowered.end(), lowered.begin() + at)) continue;
    const std::span<const std::string> components(path.data() + at, n);
    if (place_starts_at(found.row->from, joined(path, at), components)) return &found;
  }
  return nullptr;
}

std::vector<std::string> lowered_place_parts(const std::vector<std::string>& parts) {
  std::vector<std::string> out;
  out.reserve(parts.size());
  for (const std::string& part : parts) out.push_back(lowered_place_part(part));
  return out;
}

// A Windows installation's own folder that the path is or lies in: the
// folder as the path writes it.
std::optional<BroadRootFinding> windows_system_finding(const std::vector<std::string>& path) {
  const std::vector<std::string> lowered = lowered_place_parts(path);
  for (std::size_t at = 1; at < path.size(); ++at) {
    if (const FoundRow* found = found_system_row_at(path, lowered, at, false)) {
      return BroadRootFinding{BroadRootReason::SystemDirectory,
                              joined(path, at + found->lowered.size()).native(),
                              found->row->refuses_below};
    }
  }
  return std::nullopt;
}

// The system's folders a rootless runtime keeps in the home folder
// (`home`: its components), that the path is or lies in.
std::optional<BroadRootFinding> home_system_finding(const std::vector<std::string>& path,
                                                    const std::vector<std::string>& home) {
  for (const PlaceRow& row : kPlaces) {
    if (row.kind != PlaceKind::System || row.from != PlaceFrom::Home) continue;
    std::vector<std::string> place = home;
    for (const fs::path& part : fs::path(row.path)) place.push_back(part.native());
    if (root_starts_with(path, place)) {
      return BroadRootFinding{BroadRootReason::SystemDirectory,
                              joined(place, place.size()).native(), row.refuses_below};
    }
  }
  return std::nullopt;
}

// The rows of the places a folder is judged by, from "/", as components.
struct RootedRow {
  const PlaceRow* row;
  std::vector<std::string> parts;
};
const std::vector<RootedRow>& rooted_rows() {
  static const std::vector<RootedRow> rows = [] {
    std::vector<RootedRow> out;
    for (const PlaceRow& row : kPlaces) {
      if (is_rooted(row) && row.kind != PlaceKind::Secret) {
        out.push_back({&row, root_components(fs::path(row.path))});
      }
    }
    return out;
  }();
  return rows;
}

// Whether the path is or lies in the row's place, "*" standing for any one
// component.
bool row_covers(const std::vector<std::string>& path, const std::vector<std::string>& row) {
  if (row.size() > path.size()) return false;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (row[i] != kAnyPart && path[i] != row[i]) return false;
  }
  return true;
}

// The deepest place the path is or lies in; of two as deep, the first
// (/var/lib/kubelet before /var/lib/*).
const RootedRow* deepest_place_of(const std::vector<std::string>& path) {
  const RootedRow* found = nullptr;
  for (const RootedRow& row : rooted_rows()) {
    if (row_covers(path, row.parts) && (found == nullptr || row.parts.size() > found->parts.size())) {
      found = &row;
    }
  }
  return found;
}

bool is_kind(const fs::path& path, mode_t kind) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

// Whether `path` is a folder, a link to one too, as Git's look at a
// repository's folders follows links.
bool is_folder(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The first line of a small regular file, or none.
std::optional<std::string> first_line_of(const fs::path& file) {
  constexpr std::size_t kMost = 4096;
  auto read = read_guarded(file, {.limit = kMost, .follow_links = false});
  if (!read) return std::nullopt;
  std::string text = std::move(read).value();
  text.resize(std::min(text.find('\n'), text.size()));
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

bool is_hex_run(std::string_view text, std::size_t length) {
  return text.size() >= length &&
         std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// A HEAD as Git takes one for a repository's: a link into refs/, a file
// "ref: refs/..." or one that begins with an object id (SHA-1 or SHA-256).
bool is_head_file(const fs::path& head) {
  struct stat st {};
  if (::lstat(head.c_str(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    return fs::read_symlink(head, ec).native().starts_with("refs/") && !ec;
  }
  if (!S_ISREG(st.st_mode)) return false;
  const auto line = first_line_of(head);
  if (!line) return false;
  std::string_view text = *line;
  if (text.starts_with("ref:")) {
    text.remove_prefix(4);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return text.starts_with("refs/");
  }
  return is_hex_run(text, 64) || is_hex_run(text, 40);
}

// A path a Git file holds, from the folder it is read in when relative.
fs::path named_from(const fs::path& folder, const std::string& text) {
  const fs::path named(text);
  return named.is_absolute() ? named : folder / named;
}

bool same_entry(const fs::path& a, const fs::path& b) {
  struct stat x {};
  struct stat y {};
  return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev &&
         x.st_ino == y.st_ino;
}

// core.worktree of a repository's config: the folder a submodule's
// repository names as its own, unquoted; none where the config sets none.
std::optional<std::string> configured_worktree(const fs::path& git) {
  constexpr std::size_t kMost = std::size_t{1} << 20;
  auto read = read_guarded(git / "config", {.limit = kMost, .follow_links = false});
  if (!read) return std::nullopt;
  const std::string& text = *read;
  bool in_core = false;
  std::optional<std::string> found;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
      line.remove_suffix(1);
    }
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      const std::string section =
          lowered_file_name(line.substr(1, close == line.npos ? 0 : close - 1));
      in_core = section == "core";
      if (close == line.npos) continue;
      line.remove_prefix(close + 1);
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
      if (line.empty()) continue;
    }
    if (!in_core) continue;
    const std::size_t equals = line.find('=');
    std::string_view key = line.substr(0, equals);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
    if (equals == line.npos || lowered_file_name(key) != "worktree") continue;
    std::string_view value = line.substr(equals + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
      value.remove_prefix(1);
    }
    std::string out;
    bool quoted = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
      const char c = value[i];
      if (c == '"') {
        quoted = !quoted;
      } else if (c == '\\' && i + 1 < value.size()) {
        const char next = value[++i];
        out.push_back(next == 't' ? '\t' : next == 'n' ? '\n' : next);
      } else if (!quoted && (c == '#' || c == ';')) {
        break;
      } else {
        out.push_back(c);
      }
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
    // The last setting wins, as Git reads them.
    found = std::move(out);
  }
  return found;
}

// Whether the folder a ".git" file in `folder` names (`git`) takes the
// folder for its own: a linked worktree's folder of the repository lists
// that .git file in its gitdir, a submodule's repository names the folder
// as its core.worktree. A .git file naming any other repository makes no
// checkout of a folder, or any folder could be made one.
bool names_back(const fs::path& git, const fs::path& folder) {
  if (is_kind(git / "commondir", S_IFREG)) {
    const auto listed = first_line_of(git / "gitdir");
    return listed && !listed->empty() && same_entry(named_from(git, *listed), folder / ".git");
  }
  const auto worktree = configured_worktree(git);
  return worktree && !worktree->empty() && same_entry(named_from(git, *worktree), folder);
}

// Whether the folder a .git file names is a checkout's: its repository's
// folder as a linked worktree's or a submodule's, named back.
bool is_linked_checkout(const fs::path& folder, const fs::path& git) {
  return is_git_repository_folder(git) && names_back(git, folder);
}

// Whether the folder is a checkout by what its .git holds: a Git folder
// git opens (is_git_repository_folder, its objects and refs its own), or
// a file naming one ("gitdir: <path>", as a worktree's or a submodule's)
// that names the folder back. A link, a FIFO, an empty or planted folder
// or any other entry named .git is none.
bool is_checkout(const fs::path& folder) {
  const fs::path git = folder / ".git";
  struct stat st {};
  if (::lstat(git.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    // A .git folder git made holds its own objects and refs; one naming
    // another's by commondir is planted.
    return !is_kind(git / "commondir", S_IFREG) && is_git_repository_folder(git);
  }
  if (!S_ISREG(st.st_mode)) return false;
  const auto line = first_line_of(git);
  constexpr std::string_view kGitDir = "gitdir: ";
  if (!line || !line->starts_with(kGitDir) || line->size() == kGitDir.size()) return false;
  std::string named = line->substr(kGitDir.size());
  while (!named.empty() && (named.back() == ' ' || named.back() == '\t')) named.pop_back();
  return !named.empty() && is_linked_checkout(folder, named_from(folder, named));
}

// Whether a folder from the one below `place` components down to the path
// is a checkout: the path lies in one there. Blocking: a look at each.
bool in_checkout_below(const std::vector<std::string>& path, std::size_t place) {
  for (std::size_t n = place + 1; n <= path.size(); ++n) {
    if (is_checkout(joined(path, n))) return true;
  }
  return false;
}

// Whether a whole file system is mounted at the folder; where the mount
// table cannot be read, a folder where a drive's root would be by its
// depth is taken for one, as the stricter guess.
bool is_drive_root(const fs::path& folder, bool by_depth) {
  return whole_filesystem_mounted_at(folder).value_or(by_depth);
}

// The judgement of a path in a place that holds drives: a finding, or none
// for a folder on a drive or a plain folder.
std::optional<BroadRootFinding> drive_finding(const RootedRow& area,
                                              const std::vector<std::string>& path) {
  const std::size_t below = path.size() - area.parts.size();
  const auto system = BroadRootFinding{BroadRootReason::SystemDirectory,
                                       std::string(area.row->path), area.row->refuses_below};
  if (below == 0) return system;
  const fs::path folder = joined(path, path.size());
  const bool per_user = area.row->drives == PlaceDrives::PerUser;
  const auto drive_root = BroadRootFinding{BroadRootReason::DriveRoot,
                                           joined(path, path.size() - 1).native()};
  // A user's folder, unless it is a drive itself (/media/usb0).
  if (per_user && below == 1) {
    if (is_drive_root(folder, false)) return drive_root;
    return system;
  }
  if (is_drive_root(folder, below == (per_user ? 2 : 1))) return drive_root;
  return std::nullopt;
}

std::optional<BroadRootFinding> root_system_finding(const std::vector<std::string>& path) {
  const RootedRow* place = deepest_place_of(path);
  if (place == nullptr) return std::nullopt;
  if (place->row->drives != PlaceDrives::None) return drive_finding(*place, path);
  if (place->row->kind != PlaceKind::System) return std::nullopt;
  if (place->row->checkouts_below && in_checkout_below(path, place->parts.size())) {
    return std::nullopt;
  }
  if (place->parts.size() == path.size() || place->row->refuses_below) {
    // A place of any one folder (/var/lib/*) is named as the path names it.
    const bool any = place->row->path.find(kAnyPart) != std::string_view::npos;
    return BroadRootFinding{BroadRootReason::SystemDirectory,
                            any ? joined(path, place->parts.size()).native()
                                : std::string(place->row->path),
                            place->row->refuses_below};
  }
  return std::nullopt;
}

bool root_names_home_ancestor(const std::vector<std::string>& path) {
  const RootedRow* place = deepest_place_of(path);
  return place != nullptr && place->row->kind == PlaceKind::HomeAncestor &&
         place->parts.size() == path.size();
}

bool lowered_equals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x - 'A' + 'a' : x) ==
                  (y >= 'A' && y <= 'Z' ? y - 'A' + 'a' : y);
         });
}

// A name as Windows writes it, in small letters and in capitals: the
// spellings a folder of a Windows drive is looked for by, each once.
std::vector<std::string> windows_spellings(std::string_view name) {
  std::vector<std::string> out{std::string(name)};
  std::string small(name);
  std::string capitals(name);
  for (char& c : small) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  for (char& c : capitals) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  for (const std::string* spelling : {&small, &capitals}) {
    if (std::find(out.begin(), out.end(), *spelling) == out.end()) out.push_back(*spelling);
  }
  return out;
}

bool has_profile_marks(const fs::path& folder) {
  for (std::string_view mark : kProfileMarks) {
    for (const std::string& spelling : windows_spellings(mark)) {
      struct stat st {};
      if (::lstat((folder / spelling).c_str(), &st) == 0) return true;
    }
  }
  return false;
}

// The first entry in `folder` named one of `names` in any case, `folders`:
// a folder (a link to one too). Each is looked for by its spellings as
// Windows writes them; only where none is there is the folder's listing
// read, as a drive that keeps case may hold any spelling.
std::optional<fs::path> windows_entry_in(const fs::path& folder,
                                         std::span<const std::string_view> names, bool folders) {
  const auto fits = [&](const fs::path& at) {
    struct stat st {};
    return ::stat(at.c_str(), &st) == 0 && (!folders || S_ISDIR(st.st_mode));
  };
  for (std::string_view name : names) {
    for (const std::string& spelling : windows_spellings(name)) {
      if (fits(folder / spelling)) return folder / spelling;
    }
  }
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  for (std::size_t looked = 0;
       !ec && entries != fs::directory_iterator() && looked < kEntriesListed;
       entries.increment(ec), ++looked) {
    const std::string entry = entries->path().filename().native();
    for (std::string_view name : names) {
      if (lowered_equals(entry, name) && fits(entries->path())) return entries->path();
    }
  }
  return std::nullopt;
}

// The folder `name` in `folder` in any case; none when it is in none.
std::optional<fs::path> windows_folder_in(const fs::path& folder, std::string_view name) {
  return windows_entry_in(folder, std::span(&name, 1), true);
}

// Each folder in `folder` (a link to one too), of its first entries.
template <class Visit>
void for_each_folder_in(const fs::path& folder, Visit&& visit) {
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  for (std::size_t looked = 0;
       !ec && entries != fs::directory_iterator() && looked < kProfilesLookedAt;
       entries.increment(ec), ++looked) {
    std::error_code kind;
    if (entries->is_directory(kind)) visit(entries->path());
  }
}

bool holds_windows_profiles(const fs::path& users) {
  bool found = false;
  for_each_folder_in(users, [&](const fs::path& profile) {
    found = found || has_profile_marks(profile);
  });
  return found;
}

// A Windows drive's folder of profiles with the profiles in it.
struct WindowsProfiles {
  fs::path users;
  std::vector<fs::path> profiles;
};

// What the drives hold of Windows: the profiles, and the places of the
// installations, as they are spelt there.
struct WindowsDrives {
  std::vector<WindowsProfiles> profiles;
  std::vector<KnownPlaces::Place> installations;
};

// Each place of the table that starts at a Windows installation in
// `folder`, where it is.
void add_installation_places(const fs::path& folder, std::vector<KnownPlaces::Place>& out) {
  for (const PlaceRow& row : kPlaces) {
    if (row.from != PlaceFrom::WindowsInstallation) continue;
    std::optional<fs::path> at = folder;
    for (const fs::path& part : fs::path(row.path)) {
      if (at) at = windows_folder_in(*at, part.native());
    }
    if (!at) continue;
    out.push_back({*at, row.kind == PlaceKind::Secret ? KnownPlaceKind::Secret
                                                      : KnownPlaceKind::Broad});
  }
}

// The Windows profiles and installations on the drives in the places that
// hold drives (WSL's /mnt/c, a disk at /media/<user>/<label>), found again
// only after a mount changes: only a folder there that holds a folder of
// profiles is looked up in the mount table, so a machine with none reads no
// table.
WindowsDrives find_windows_drives() {
  WindowsDrives out;
  const auto drive = [&](const fs::path& folder) {
    if (holds_windows_installation(folder)) add_installation_places(folder, out.installations);
    struct stat st {};
    const fs::path users = folder / "Users";
    if (::lstat(users.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    if (!whole_filesystem_mounted_at(folder).value_or(false)) return;
    WindowsProfiles found{users, {}};
    for_each_folder_in(users, [&](const fs::path& profile) {
      if (has_profile_marks(profile)) found.profiles.push_back(profile);
    });
    if (!found.profiles.empty()) out.profiles.push_back(std::move(found));
  };
  for (const RootedRow& row : rooted_rows()) {
    if (row.row->drives == PlaceDrives::None) continue;
    for_each_folder_in(fs::path(row.row->path), [&](const fs::path& folder) {
      drive(folder);
      // A user's drives.
      if (row.row->drives == PlaceDrives::PerUser) for_each_folder_in(folder, drive);
    });
  }
  return out;
}

WindowsDrives windows_drives() {
  static std::mutex mutex;
  static std::optional<std::pair<std::uint64_t, WindowsDrives>> found;
  const std::uint64_t generation = mount_table_generation();
  const std::lock_guard lock(mutex);
  if (!found || found->first != generation) found.emplace(generation, find_windows_drives());
  return found->second;
}

// A Windows profile (<drive>/Users/<name>) or a drive's folder of profiles
// (<drive>/Users), by what they are: a folder named so on a drive's root,
// wherever the drive is mounted, that holds profiles or is one.
std::optional<BroadRootFinding> windows_profile_finding(const std::vector<std::string>& path) {
  const std::size_t n = path.size();
  // A folder that holds the user's hive is a profile wherever it lies.
  if (n >= 2 && holds_user_hive(joined(path, n))) {
    return BroadRootFinding{BroadRootReason::WindowsProfile, joined(path, n).native()};
  }
  if (n >= 4 && is_windows_profile_folder(joined(path, n))) {
    return BroadRootFinding{BroadRootReason::WindowsProfile, joined(path, n).native()};
  }
  if (n < 3 || !lowered_equals(path[n - 1], kProfilesFolder)) return std::nullopt;
  if (!whole_filesystem_mounted_at(joined(path, n - 1)).value_or(false)) return std::nullopt;
  const fs::path folder = joined(path, n);
  if (holds_windows_profiles(folder)) {
    return BroadRootFinding{BroadRootReason::WindowsProfiles, folder.native()};
  }
  return std::nullopt;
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
  if (!system && home) system = home_system_finding(c, *home);
  if (system) return system;
  if (root_names_home_ancestor(g) || root_names_home_ancestor(c)) {
    return BroadRootFinding{BroadRootReason::HomeAncestor, {}};
  }
  if (home && c == *home) return BroadRootFinding{BroadRootReason::HomeDirectory, {}};
  if (home && root_starts_with(*home, c)) {
    return BroadRootFinding{BroadRootReason::HomeAncestor, {}};
  }
  if (auto found = windows_system_finding(g)) return found;
  if (auto found = windows_system_finding(c)) return found;
  return windows_profile_finding(c);
}

// The folders no named upload comes from, by the upload rules' names.
std::optional<BroadRootFinding> sensitive_finding(const fs::path& given, const fs::path& canonical) {
  auto sensitive = sensitive_folder_in(given);
  if (!sensitive) sensitive = sensitive_folder_in(canonical);
  if (!sensitive) return std::nullopt;
  return BroadRootFinding{BroadRootReason::SensitiveDirectory, std::move(*sensitive), true};
}

bool stricter(KnownPlaceKind a, KnownPlaceKind b) {
  return a != KnownPlaceKind::Broad && b == KnownPlaceKind::Broad;
}

bool lexically_same(const fs::path& a, const fs::path& b) {
  return root_components(a) == root_components(b);
}

}  // namespace

std::span<const PlaceRow> place_rows() { return kPlaces; }

bool holds_windows_installation(const fs::path& folder) {
  std::optional<fs::path> at = folder;
  for (std::string_view name : {"Windows", "System32", "config"}) {
    at = windows_folder_in(*at, name);
    if (!at) return false;
  }
  // Its hives, lest a checkout's docs/Windows/System32/config pass for one.
  return windows_entry_in(*at, kMachineHives, false).has_value();
}

bool is_git_repository_folder(const fs::path& git) {
  if (!is_head_file(git / "HEAD")) return false;
  fs::path common = git;
  if (is_kind(git / "commondir", S_IFREG)) {
    const auto named = first_line_of(git / "commondir");
    if (!named || named->empty()) return false;
    common = named_from(git, *named);
  }
  return is_folder(common / "objects") && is_folder(common / "refs");
}

bool holds_user_hive(const fs::path& folder) {
  return windows_entry_in(folder, std::span(&kUserHive, 1), false).has_value();
}

bool is_windows_profile_folder(const fs::path& folder) {
  const fs::path users = folder.parent_path();
  const fs::path drive = users.parent_path();
  if (folder.filename().empty() || drive.relative_path().empty() ||
      !lowered_equals(users.filename().native(), kProfilesFolder)) {
    return false;
  }
  return whole_filesystem_mounted_at(drive).value_or(false) && has_profile_marks(folder);
}

bool place_starts_at(PlaceFrom from, const fs::path& start,
                     std::span<const std::string> components) {
  switch (from) {
    case PlaceFrom::Written:
      return true;
    case PlaceFrom::Home: {
      const auto home = user_home_folder();
      return home && root_components(canonical_root_or_given(*home)) == root_components(start);
    }
    case PlaceFrom::WindowsInstallation:
      return holds_windows_installation(start);
    case PlaceFrom::WindowsProfile: {
      if (components.size() < 2) return false;
      const fs::path profile = start / components[0] / components[1];
      // An installation copied aside keeps its profiles, often without the
      // hive that was locked while the copy was made.
      return is_windows_profile_folder(profile) || holds_user_hive(profile) ||
             holds_windows_installation(start);
    }
    case PlaceFrom::UserHive:
      return holds_user_hive(start);
  }
  return false;
}

bool may_end_found_system_folder(std::string_view lowered_name) {
  for (const FoundRow& found : found_system_rows()) {
    if (found.lowered.back() == lowered_name) return true;
  }
  return false;
}

bool is_found_system_folder(std::string_view path) {
  const std::vector<std::string> parts = root_components(fs::path(path));
  const std::vector<std::string> lowered = lowered_place_parts(parts);
  for (std::size_t at = 1; at < parts.size(); ++at) {
    if (found_system_row_at(parts, lowered, at, true) != nullptr) return true;
  }
  return false;
}

std::optional<BroadRootFinding> broad_root_finding(const fs::path& given,
                                                   const fs::path& canonical) {
  return broad_root_finding(given, canonical, KnownPlaces::look_up());
}

std::optional<BroadRootFinding> broad_root_finding(const fs::path& given, const fs::path& canonical,
                                                   const KnownPlaces& known) {
  const std::vector<fs::path> aliases = known.aliases_of_folder(canonical);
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
    case BroadRootReason::WindowsProfile:
      return "it is a Windows user profile, as broad as a home directory";
    case BroadRootReason::WindowsProfiles:
      return "it is the folder of a Windows drive's user profiles, an ancestor of each "
             "user's home directory";
    case BroadRootReason::EditorState:
      break;  // worded with the root by the ingest guard, as a named file is
    case BroadRootReason::GitFolder:
      return "it is, or lives inside, a Git folder (" + finding.matched + ")";
  }
  return {};
}

// ---- the known places by what they are ----

namespace {

// How many entries of a folder a row of any one folder (/var/lib/*) is
// looked for in: a server's /var/lib holds some hundreds.
constexpr std::size_t kAnyFoldersLooked = 4096;

// A folder a row of any one folder stands for now, with its identity.
struct AnyFolder {
  fs::path path;
  std::uint64_t device;
  std::uint64_t inode;
  KnownPlaceKind kind;
};
// A folder that was listed for them, as it was then: a folder made,
// removed or renamed in it changes its time, a mount its generation.
struct ListedFolder {
  fs::path path;
  struct stat status;
};
bool unchanged(const ListedFolder& listed) {
  struct stat now {};
  if (::stat(listed.path.c_str(), &now) != 0) return false;
  return now.st_dev == listed.status.st_dev && now.st_ino == listed.status.st_ino &&
         now.st_mtim.tv_sec == listed.status.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == listed.status.st_mtim.tv_nsec;
}

// The folders `parts` from component `at` on name below `folder`, "*"
// standing for each folder there (a link to one too, as it is named).
void any_folders_below(const fs::path& folder, std::span<const std::string> parts,
                       KnownPlaceKind kind, std::vector<AnyFolder>& out,
                       std::vector<ListedFolder>& listed) {
  if (parts.empty()) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      out.push_back({folder, static_cast<std::uint64_t>(st.st_dev),
                     static_cast<std::uint64_t>(st.st_ino), kind});
    }
    return;
  }
  if (parts.front() != kAnyPart) {
    any_folders_below(folder / parts.front(), parts.subspan(1), kind, out, listed);
    return;
  }
  ListedFolder seen{folder, {}};
  if (::stat(folder.c_str(), &seen.status) != 0 || !S_ISDIR(seen.status.st_mode)) return;
  listed.push_back(std::move(seen));
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  for (std::size_t looked = 0;
       !ec && entries != fs::directory_iterator() && looked < kAnyFoldersLooked;
       entries.increment(ec), ++looked) {
    any_folders_below(entries->path(), parts.subspan(1), kind, out, listed);
  }
}

// Every folder the rows of any one folder from "/" stand for now (each
// folder of /var and of /var/lib, microk8s's credentials of each
// revision), so that each is known by what it is as the other places
// are. Listed again only after a mount changes or a listed folder's
// entries do: a check or a walk pays a few looks for them.
std::vector<AnyFolder> any_folder_places() {
  struct Found {
    std::uint64_t generation = 0;
    std::vector<ListedFolder> listed;
    std::vector<AnyFolder> folders;
  };
  static std::mutex mutex;
  static std::optional<Found> found;
  const std::uint64_t generation = mount_table_generation();
  const std::lock_guard lock(mutex);
  if (found && found->generation == generation &&
      std::all_of(found->listed.begin(), found->listed.end(), unchanged)) {
    return found->folders;
  }
  Found now{generation, {}, {}};
  for (const PlaceRow& row : kPlaces) {
    if (!is_rooted(row) || row.path.find(kAnyPart) == std::string_view::npos) continue;
    const std::vector<std::string> parts = root_components(fs::path(row.path));
    const KnownPlaceKind kind =
        row.kind == PlaceKind::Secret ? KnownPlaceKind::Secret : KnownPlaceKind::Broad;
    any_folders_below("/", std::span(parts).subspan(1), kind, now.folders, now.listed);
  }
  found = std::move(now);
  return found->folders;
}

// A folder bound from a place below a known one, by the name its file
// system gives it where it was mounted first (a service's database folder
// bound alone at /srv/pg), with the bound folder's identity: a walk that
// meets it leaves it out as that folder would be refused as a root.
struct BoundPlace {
  std::uint64_t device;
  std::uint64_t inode;
  KnownPlaces::Place place;
};
std::vector<BoundPlace> find_bound_places() {
  std::vector<BoundPlace> out;
  std::optional<std::vector<std::string>> home;
  if (const auto folder = user_home_folder()) {
    home = root_components(canonical_root_or_given(*folder));
  }
  for (const BoundFolder& bound : bound_folders()) {
    struct stat st {};
    if (::stat(bound.at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    std::optional<KnownPlaceKind> kind;
    if (sensitive_finding(bound.name, bound.name)) {
      kind = KnownPlaceKind::Secret;
    } else if (broad_finding(bound.name, bound.name, home)) {
      kind = KnownPlaceKind::Broad;
    }
    if (!kind) continue;
    out.push_back({static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   KnownPlaces::Place{bound.name, *kind}});
  }
  return out;
}

// Found again only after a mount changes, as the drives are: a machine
// with many binds (a cluster's node) judges each once.
std::vector<BoundPlace> bound_places() {
  static std::mutex mutex;
  static std::optional<std::pair<std::uint64_t, std::vector<BoundPlace>>> found;
  const std::uint64_t generation = mount_table_generation();
  const std::lock_guard lock(mutex);
  if (!found || found->first != generation) found.emplace(generation, find_bound_places());
  return found->second;
}

}  // namespace

KnownPlaces KnownPlaces::look_up() {
  KnownPlaces out;
  const auto add = [&](const fs::path& path, KnownPlaceKind kind) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    out.entries_.push_back({static_cast<std::uint64_t>(st.st_dev),
                            static_cast<std::uint64_t>(st.st_ino), Place{path, kind}});
  };
  add("/", KnownPlaceKind::Broad);
  for (const RootedRow& row : rooted_rows()) {
    if (row.row->path.find(kAnyPart) == std::string_view::npos) {
      add(fs::path(row.row->path), KnownPlaceKind::Broad);
    }
  }
  for (AnyFolder& folder : any_folder_places()) {
    out.entries_.push_back(
        {folder.device, folder.inode, Place{std::move(folder.path), folder.kind}});
  }
  const auto home = user_home_folder();
  if (home && home->is_absolute()) {
    const fs::path real = canonical_root_or_given(*home);
    for (fs::path up = real; !up.empty() && up != up.root_path(); up = up.parent_path()) {
      add(up, KnownPlaceKind::Broad);
    }
    for (const fs::path& store : secret_store_folders(real)) add(store, KnownPlaceKind::Secret);
    for (const PlaceRow& row : kPlaces) {
      if (row.from == PlaceFrom::Home && row.kind == PlaceKind::System) {
        add(real / row.path, KnownPlaceKind::Broad);
      }
    }
  } else {
    for (const fs::path& store : secret_store_folders({})) {
      if (store.is_absolute()) add(store, KnownPlaceKind::Secret);
    }
  }
  for (const fs::path& state : editor_places().state) {
    if (state.is_absolute()) add(state, KnownPlaceKind::State);
  }
  // A Windows profile is a home folder, its AppData a secret store; an
  // installation's folders are the system's, some of them secret stores.
  const WindowsDrives windows = windows_drives();
  for (const WindowsProfiles& drive : windows.profiles) {
    add(drive.users, KnownPlaceKind::Broad);
    for (const fs::path& profile : drive.profiles) {
      add(profile, KnownPlaceKind::Broad);
      add(profile / "AppData", KnownPlaceKind::Secret);
    }
  }
  for (const Place& place : windows.installations) add(place.path, place.kind);
  for (const BoundPlace& bound : bound_places()) {
    out.entries_.push_back({bound.device, bound.inode, bound.place});
  }
  // In the order of the lists for one folder of one kind (/run before
  // /var/run), which a refusal names.
  std::stable_sort(out.entries_.begin(), out.entries_.end(), [](const Entry& a, const Entry& b) {
    if (a.device != b.device) return a.device < b.device;
    if (a.inode != b.inode) return a.inode < b.inode;
    return stricter(a.place.kind, b.place.kind);
  });
  // A place bound at many folders is one entry: the first, of its
  // strictest kind.
  const auto repeated = std::unique(
      out.entries_.begin(), out.entries_.end(), [](const Entry& a, const Entry& b) {
        return a.device == b.device && a.inode == b.inode && a.place.path == b.place.path;
      });
  out.entries_.erase(repeated, out.entries_.end());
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

namespace {

// A known place's entry, or a folder's device and inode, as they sort.
template <class Entry>
std::pair<std::uint64_t, std::uint64_t> identity_of(const Entry& entry) {
  return {entry.device, entry.inode};
}
std::pair<std::uint64_t, std::uint64_t> identity_of(
    const std::pair<std::uint64_t, std::uint64_t>& key) {
  return key;
}

}  // namespace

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
  // The deepest folder by the path it has where its file system was
  // mounted first (a folder below a place, bound alone elsewhere).
  for (auto seen = folders.rbegin(); seen != folders.rend(); ++seen) {
    const auto folder = root_components(seen->folder);
    if (!root_starts_with(parts, folder)) continue;
    fs::path rest;
    for (std::size_t i = folder.size(); i < parts.size(); ++i) rest /= parts[i];
    if (const auto name = first_mounted_name(seen->folder)) {
      add(rest.empty() ? *name : *name / rest);
    }
    break;
  }
  for (const Seen& seen : folders) {
    const auto folder = root_components(seen.folder);
    if (!root_starts_with(parts, folder)) continue;
    fs::path rest;
    for (std::size_t i = folder.size(); i < parts.size(); ++i) rest /= parts[i];
    const auto [first, last] = std::equal_range(
        entries_.begin(), entries_.end(), std::make_pair(seen.device, seen.inode),
        [](const auto& a, const auto& b) { return identity_of(a) < identity_of(b); });
    for (const Entry& entry : std::span(first, last)) {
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
