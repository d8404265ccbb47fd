// Where whole file systems are mounted, as the mount table of this
// process's mount namespace says: a folder is a drive's root when a file
// system's own root is mounted there (a disk, a WSL drive, a network share,
// a tmpfs), not when a folder of another file system is bound there (a
// checkout given to a container) or when nothing is mounted there at all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace qx::types {

// Whether a whole file system is mounted at `folder`, a real path (links
// resolved), by the topmost mount there; none when the table cannot be
// read (util-linux's libmount missing). Blocking: the table is read the
// first time and again only after a mount or unmount in this namespace,
// so a walk or a check that asks it of many folders reads it once.
std::optional<bool> whole_filesystem_mounted_at(const std::filesystem::path& folder);

// A number that changes after every mount or unmount in this namespace,
// for what is worked out from the mounts to be kept until then; it costs
// one look at the table's state, never a read of it.
std::uint64_t mount_table_generation();

}  // namespace qx::types
