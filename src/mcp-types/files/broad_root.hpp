// Folders too broad or too sensitive to read as a project: the file-system
// root, the home folder or one of its ancestors, a Windows profile and its
// drive's folder of profiles, the system's folders (some with all below
// them, the top-level ones of everyone's files themselves alone, a Windows
// installation's own found by what the installation holds), the roots of
// mounted drives (where the mount table shows a whole file system mounted)
// and the folders they are mounted in, and the folders of keys,
// credentials, tools' tokens and secret stores. The places are the rows of
// one table (place_rows).
// Every road that reads a folder's files for the service asks this one
// judgement: each indexing root, and the folder a session is bound to
// before a named file under it goes up.
//
// A folder is judged by what it is as well as by the name it is reached by:
// one that is the same folder (device and inode) as "/", the home folder, a
// system folder (each folder a row of any one folder stands for, each
// folder of /var and /var/lib, among them), a secret store or an agent's
// state, under another name (a bind mount, or a folder below one made
// recursively), is judged as that place too (KnownPlaces).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx::types {

class KnownPlaces;

enum class BroadRootReason : std::uint8_t {
  FilesystemRoot,
  HomeDirectory,
  HomeAncestor,
  SensitiveDirectory,
  SystemDirectory,
  // The root of a drive mounted below /mnt, /media or /run/media: a whole
  // file system mounted there (`matched`: the folder it is mounted in).
  DriveRoot,
  // A Windows user profile (<drive>/Users/<name>), as broad as the home
  // folder, and a Windows drive's folder of profiles (<drive>/Users);
  // `matched`: the folder.
  WindowsProfile,
  WindowsProfiles,
  // In an editor's own state, as the upload policy places it: never found
  // here, but the ingest guard refuses such a root with the others, and no
  // opt-in admits it.
  EditorState,
  // A Git folder, or a folder in one (`matched`: the Git folder), as the
  // upload policy finds it (git_folder_at_or_above): never found here
  // either, and refused by the ingest guard whatever the opt-in.
  GitFolder,
};

// The known places, each one row of one table (broad_root.cpp): what a
// place is.
enum class PlaceKind : std::uint8_t {
  System,        // too broad itself, and with all below it where it refuses below
  HomeAncestor,  // a folder of home folders (/home, /Users)
  Secret,        // a secret store: its files are credentials whatever their names
};
// Where drives are mounted in a place: nowhere, in it at any depth (/mnt),
// or in a folder per user in it (/media/<user>/<label>), a drive mounted
// in it itself too.
enum class PlaceDrives : std::uint8_t { None, Below, PerUser };
// Where a place's path starts.
enum class PlaceFrom : std::uint8_t {
  // At "/" where it begins with one; else, for a secret store that is one
  // wherever it lies, anywhere, as a run of whole components.
  Written,
  // At the home folder.
  Home,
  // At a folder that holds a Windows installation
  // (holds_windows_installation), wherever it is mounted.
  WindowsInstallation,
  // At a folder whose Users/<name> the path goes through is a Windows
  // profile: by the rule a profile on a drive is judged by
  // (is_windows_profile_folder), by the user's hive in it
  // (holds_user_hive), or in a folder that holds a Windows installation.
  WindowsProfile,
  // At a folder that holds a Windows user's registry hive (holds_user_hive),
  // wherever it lies: a profile copied aside or left in Windows.old.
  UserHive,
};
struct PlaceRow {
  // Components from where the place starts, "*" standing for any one
  // component: from "/" (/var/lib/kubelet/pods), anywhere (".ssh",
  // ".local/share/keyrings") or from a folder found by what it holds
  // ("Windows/System32/config" of a Windows installation).
  std::string_view path;
  PlaceKind kind;
  // Every folder below it is refused for the same reason.
  bool refuses_below = false;
  PlaceDrives drives = PlaceDrives::None;
  PlaceFrom from = PlaceFrom::Written;
  // Below it a folder in a checkout (one whose .git Git would open as the
  // folder's repository, from the folder below the place's own down to the
  // folder judged) is a project, though all else below is refused: a build
  // server's workspace below its state.
  bool checkouts_below = false;
};
std::span<const PlaceRow> place_rows();

// Whether `folder` holds a Windows installation: a folder Windows with
// System32/config in it that holds a registry hive (SYSTEM, SOFTWARE or
// SAM), every name in any case. Each is looked for as Windows writes it,
// in small letters and in capitals, and only then in the folder's listing
// (a case-keeping drive's windows/System32/Config). Blocking: three looks
// and one listing where the folder holds no Windows.
bool holds_windows_installation(const std::filesystem::path& folder);

// Whether `folder` holds a Windows user's registry hive (NTUSER.DAT in any
// case): a profile wherever it lies. Blocking: two looks, and the folder's
// listing where neither finds it.
bool holds_user_hive(const std::filesystem::path& folder);

// Whether `folder`, a real path, is a Windows profile: a folder in the
// folder of profiles (Users, in any case) on a drive's root, where the mount
// table shows a whole file system mounted, wherever it is mounted, that
// holds the user's registry hive (NTUSER.DAT) or the applications' state
// (AppData), each looked for as Windows writes it, in small letters and in
// capitals. Blocking.
bool is_windows_profile_folder(const std::filesystem::path& folder);

// Whether `git` is a folder Git opens as a repository's: a HEAD naming a
// ref (a file "ref: refs/...", or a link into refs/) or an object id, and
// an objects and a refs folder, in the folder itself or in the one its
// commondir names (a linked worktree's). A checkout's .git, a bare
// repository, a submodule's in .git/modules. Blocking: a few looks.
bool is_git_repository_folder(const std::filesystem::path& git);

// Whether a place taken from `from` is one where its components begin at
// `start`, `components` being those of the path that match them, as the
// path writes them: at a folder that holds a Windows installation, at a
// drive whose Users/<name> is a profile, at the home folder; a place from
// "/" or anywhere always is. Blocking where it looks at the folders.
bool place_starts_at(PlaceFrom from, const std::filesystem::path& start,
                     std::span<const std::string> components);

// Whether a folder a walk meets, its final name lower-cased `lowered_name`,
// can end a system folder that the table finds by what lies around it (a
// Windows installation's), and whether the folder at `path` ends one: a
// walk leaves such a folder out, as a root in it would be refused, unless
// the user opted in. Only the first is asked of every folder.
bool may_end_found_system_folder(std::string_view lowered_name);
bool is_found_system_folder(std::string_view path);

struct BroadRootFinding {
  BroadRootReason reason;
  // The sensitive folder name or the system prefix that matched, the
  // folder a drive is mounted in, or the Windows profile or folder of
  // profiles; empty for the other reasons.
  std::string matched;
  // Every folder below the one found is refused for the same reason (it
  // lies in a system or sensitive folder, or in an editor's state), so
  // that no project below it is to be bound instead: true for /root/app,
  // not for the home folder or /srv.
  bool refuses_below = false;
};

// Blocking: looks up the home folder and the known places. `canonical` is
// `given` with its links resolved (its given form when it has none). A
// sensitive folder, which no opt-in admits, is found before the other
// reasons, in the folder's own names or in one it is known by.
std::optional<BroadRootFinding> broad_root_finding(const std::filesystem::path& given,
                                                   const std::filesystem::path& canonical);
// The same by the known places as one look found them (KnownPlaces::look_up),
// for a caller that judges several paths at one moment and looks once.
std::optional<BroadRootFinding> broad_root_finding(const std::filesystem::path& given,
                                                   const std::filesystem::path& canonical,
                                                   const KnownPlaces& known);
// The same with the other paths the folder is known by already found
// (KnownPlaces::aliases_of).
std::optional<BroadRootFinding> broad_root_finding(const std::filesystem::path& given,
                                                   const std::filesystem::path& canonical,
                                                   std::span<const std::filesystem::path> aliases);

// What a known place is, for a folder found to be the same folder.
enum class KnownPlaceKind : std::uint8_t {
  Broad,   // "/", the home folder and its ancestors, a system folder
  Secret,  // a secret store, or the home folder's .config
  State,   // an agent's own state (upload_policy.hpp's catalogue)
};

// The known places as the folders they are now: a folder is compared with
// them by device and inode, with no look at its names.
class KnownPlaces {
 public:
  struct Place {
    std::filesystem::path path;
    KnownPlaceKind kind;
  };
  // A folder as a walk from "/" stood in it: its real path and identity.
  struct Seen {
    std::filesystem::path folder;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
  };

  // Every known place that is a folder now, each looked at once (blocking):
  // "/", the home folder and its ancestors, /home and /Users, the system's
  // folders (each folder /var/* and /var/lib/* stand for, listed again only
  // after a mount or a change of their folders' entries), the secret stores
  // (microk8s's credentials of each revision too), the agents' state places
  // of the installed catalogue, and the profiles and a Windows
  // installation's own folders on the drives (found once until a mount
  // changes). Cheap enough to make for each check or walk.
  static KnownPlaces look_up();

  // The place a folder of this device and inode is; a secret store or an
  // agent's state before a broad place where one folder is both.
  const Place* place_of(std::uint64_t device, std::uint64_t inode) const;

  // Whether a walk leaves out a folder of this device and inode: a secret
  // store and an agent's state always, a broad place unless the user opted
  // in to such folders (as the folder would be refused as a root).
  bool leaves_out(std::uint64_t device, std::uint64_t inode, bool broad_allowed) const;

  // The other paths `resolved` is known by: for each folder of it, as
  // `folders` saw them, that is a known place at another path, that
  // place's path with the rest of `resolved` below it.
  std::vector<std::filesystem::path> aliases_of(const std::filesystem::path& resolved,
                                                std::span<const Seen> folders) const;
  // The same for a folder (itself among its folders), each folder of it
  // looked at by its path (blocking).
  std::vector<std::filesystem::path> aliases_of_folder(const std::filesystem::path& folder) const;

 private:
  struct Entry {
    std::uint64_t device;
    std::uint64_t inode;
    Place place;
  };
  std::vector<Entry> entries_;  // by device and inode, the stricter kind first
};

// QUORVELANTRIX_ALLOW_BROAD_INGEST of the settings snapshot: the user's
// opt-in to such folders.
bool broad_roots_allowed();

// The reason as the rest of "because ...": "it is your home directory".
std::string describe_broad_root_reason(const BroadRootFinding& finding);

}  // namespace qx::types
