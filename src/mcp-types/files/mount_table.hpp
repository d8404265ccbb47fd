// Where whole file systems are mounted, as the mount table of this
// process's mount namespace says: a folder is a drive's root when a file
// system's own root is mounted there (a disk, a WSL drive, a network share,
// a tmpfs), not when a folder of another file system is bound there (a
// checkout given to a container) or when nothing is mounted there at all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace qx::types {

// Whether a whole file system is mounted at `folder`, a real path (links
// resolved), by the topmost mount there; none when the table cannot be
// read (util-linux's libmount missing). Blocking: the table is read the
// first time and again only after a mount or unmount in this namespace,
// so a walk or a check that asks it of many folders reads it once.
std::optional<bool> whole_filesystem_mounted_at(const std::filesystem::path& folder);

// The path of the folder at `folder`, a real path, where its file system
// was mounted first: where the file system is mounted more than once, of
// the other mounts of it that show more of it than the mount the folder is
// reached through (their root above that one's), or as much and were made
// before it, the one that shows the most, the first made of those, and the
// folder's path through it. So a folder bound elsewhere (/srv/pg, bound
// from /var/lib/postgresql/15) is known by the path it is, while a folder
// bound into another place later (a home folder bound into a chroot)
// keeps its own. None where the table cannot be read, no other mount shows
// the folder, or that path is its own. Blocking: a status of the folder,
// and the table read as whole_filesystem_mounted_at reads it.
std::optional<std::filesystem::path> first_mounted_name(const std::filesystem::path& folder);

// Each mount point whose folder has such a path, with it.
struct BoundFolder {
  std::filesystem::path at;
  std::filesystem::path name;
};
std::vector<BoundFolder> bound_folders();

// A number that changes after every mount or unmount in this namespace,
// for what is worked out from the mounts to be kept until then; it costs
// one look at the table's state, never a read of it.
std::uint64_t mount_table_generation();

}  // namespace qx::types
