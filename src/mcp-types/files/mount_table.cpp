#include "mcp-types/files/mount_table.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <libmount.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qx::types {

namespace {

constexpr const char* kMountInfo = "/proc/self/mountinfo";

// libmount, loaded the first time a folder is judged by the table: linked,
// it and the libraries it needs would be mapped into every start of this
// executable (a hook event), most of which never ask.
struct MountLibrary {
  decltype(&mnt_new_table) new_table = nullptr;
  decltype(&mnt_table_parse_file) parse_file = nullptr;
  decltype(&mnt_new_iter) new_iter = nullptr;
  decltype(&mnt_table_next_fs) next_fs = nullptr;
  decltype(&mnt_fs_get_target) target = nullptr;
  decltype(&mnt_fs_get_root) root = nullptr;
  decltype(&mnt_fs_get_devno) devno = nullptr;
  decltype(&mnt_fs_get_id) id = nullptr;
  decltype(&mnt_free_iter) free_iter = nullptr;
  decltype(&mnt_unref_table) unref_table = nullptr;
};

template <class F>
bool mount_symbol(void* handle, const char* name, F& slot) {
  void* symbol = ::dlsym(handle, name);
  slot = reinterpret_cast<F>(symbol);
  return symbol != nullptr;
}

const MountLibrary* mount_library() {
  static const std::optional<MountLibrary> library = []() -> std::optional<MountLibrary> {
    void* handle = ::dlopen("libmount.so.1", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return std::nullopt;
    MountLibrary l;
    const bool ok = mount_symbol(handle, "mnt_new_table", l.new_table) &&
                    mount_symbol(handle, "mnt_table_parse_file", l.parse_file) &&
                    mount_symbol(handle, "mnt_new_iter", l.new_iter) &&
                    mount_symbol(handle, "mnt_table_next_fs", l.next_fs) &&
                    mount_symbol(handle, "mnt_fs_get_target", l.target) &&
                    mount_symbol(handle, "mnt_fs_get_root", l.root) &&
                    mount_symbol(handle, "mnt_fs_get_devno", l.devno) &&
                    mount_symbol(handle, "mnt_fs_get_id", l.id) &&
                    mount_symbol(handle, "mnt_free_iter", l.free_iter) &&
                    mount_symbol(handle, "mnt_unref_table", l.unref_table);
    // The library stays loaded for the life of the process.
    if (!ok) return std::nullopt;
    return l;
  }();
  return library ? &*library : nullptr;
}

// Each mount point with whether its topmost mount is a whole file system,
// by target.
using MountPoints = std::vector<std::pair<std::string, bool>>;

// One mount of the table: its id, its file system's device, the folder of
// that file system it shows, and where.
struct Mount {
  int id;
  dev_t device;
  std::string root;
  std::string target;
};

// The table as read: its mounts in its order, which is the order they were
// made in, and its mount points.
struct MountTable {
  std::vector<Mount> mounts;
  MountPoints points;
};

std::optional<MountTable> read_mount_table(const MountLibrary& l) {
  libmnt_table* table = l.new_table();
  if (table == nullptr) return std::nullopt;
  std::optional<MountTable> out;
  if (l.parse_file(table, kMountInfo) == 0) {
    out.emplace();
    if (libmnt_iter* at = l.new_iter(MNT_ITER_FORWARD)) {
      libmnt_fs* fs = nullptr;
      while (l.next_fs(table, at, &fs) == 0) {
        const char* target = l.target(fs);
        const char* root = l.root(fs);
        if (target == nullptr) continue;
        out->points.emplace_back(target, root != nullptr && std::string_view(root) == "/");
        if (root != nullptr) out->mounts.push_back({l.id(fs), l.devno(fs), root, target});
      }
      l.free_iter(at);
    }
    MountPoints& points = out->points;
    // A later mount at the same target covers the earlier ones.
    std::stable_sort(points.begin(), points.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    MountPoints topmost;
    for (auto& point : points) {
      if (!topmost.empty() && topmost.back().first == point.first) {
        topmost.back() = std::move(point);
      } else {
        topmost.push_back(std::move(point));
      }
    }
    points = std::move(topmost);
  }
  l.unref_table(table);
  return out;
}

// The table as last read, and the mount table kept open to learn of a
// change: the kernel marks it with POLLPRI after every mount or unmount
// since it was opened or last reported.
struct MountCache {
  std::mutex mutex;
  int watch = -1;
  // Counts the changes seen, the first look as one.
  std::uint64_t generation = 0;
  std::optional<MountTable> table;
  std::uint64_t table_generation = 0;
};

MountCache& mount_cache() {
  static MountCache cache;
  return cache;
}

bool mounts_changed(int watch) {
  pollfd p{watch, POLLPRI, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLPRI | POLLERR)) != 0;
}

// The generation of the table now, with the cache's lock held. Where the
// table cannot be watched every look is a change.
std::uint64_t current_generation(MountCache& cache) {
  if (cache.watch < 0) {
    cache.watch = ::open(kMountInfo, O_RDONLY | O_CLOEXEC);
    ++cache.generation;
  } else if (mounts_changed(cache.watch)) {
    ++cache.generation;
  }
  return cache.generation;
}

// The table now, with the cache's lock held; none where it cannot be read.
const MountTable* current_table(MountCache& cache, const MountLibrary& library) {
  // Watched before the read, so a change while it reads is seen next time.
  const std::uint64_t generation = current_generation(cache);
  if (!cache.table || cache.table_generation != generation) {
    cache.table = read_mount_table(library);
    cache.table_generation = generation;
  }
  return cache.table ? &*cache.table : nullptr;
}

// The components of `path` past those of `folder`, when it is or lies in
// it, "/"-joined; none otherwise.
std::optional<std::string> rest_below(std::string_view path, std::string_view folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  if (folder == "/") {
    if (!path.starts_with('/')) return std::nullopt;
    return std::string(path.substr(1));
  }
  if (!path.starts_with(folder)) return std::nullopt;
  if (path.size() == folder.size()) return std::string();
  if (path[folder.size()] != '/') return std::nullopt;
  return std::string(path.substr(folder.size() + 1));
}

std::string joined_below(std::string_view folder, std::string_view rest) {
  std::string out(folder);
  if (rest.empty()) return out;
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(rest);
  return out;
}

// The mount `folder` is reached through: by the mount id its status names,
// else the last mount made at the deepest target it lies in.
const Mount* mount_of(const MountTable& table, const std::string& folder) {
  struct statx status {};
  if (::statx(AT_FDCWD, folder.c_str(), AT_NO_AUTOMOUNT, STATX_MNT_ID, &status) == 0 &&
      (status.stx_mask & STATX_MNT_ID) != 0) {
    for (const Mount& mount : table.mounts) {
      if (static_cast<std::uint64_t>(mount.id) == status.stx_mnt_id) return &mount;
    }
  }
  const Mount* found = nullptr;
  for (const Mount& mount : table.mounts) {
    if (rest_below(folder, mount.target) &&
        (found == nullptr || mount.target.size() >= found->target.size())) {
      found = &mount;
    }
  }
  return found;
}

}  // namespace

std::uint64_t mount_table_generation() {
  MountCache& cache = mount_cache();
  const std::lock_guard lock(cache.mutex);
  return current_generation(cache);
}

std::optional<bool> whole_filesystem_mounted_at(const std::filesystem::path& folder) {
  const MountLibrary* library = mount_library();
  if (library == nullptr) return std::nullopt;
  MountCache& cache = mount_cache();
  const std::lock_guard lock(cache.mutex);
  const MountTable* table = current_table(cache, *library);
  if (table == nullptr) return std::nullopt;
  std::string target = folder.lexically_normal().native();
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  const auto at = std::lower_bound(
      table->points.begin(), table->points.end(), target,
      [](const std::pair<std::string, bool>& point, const std::string& key) {
        return point.first < key;
      });
  return at != table->points.end() && at->first == target && at->second;
}

std::optional<std::filesystem::path> first_mounted_name(const std::filesystem::path& folder) {
  const MountLibrary* library = mount_library();
  if (library == nullptr || !folder.is_absolute()) return std::nullopt;
  MountCache& cache = mount_cache();
  const std::lock_guard lock(cache.mutex);
  const MountTable* table = current_table(cache, *library);
  if (table == nullptr) return std::nullopt;
  std::string path = folder.lexically_normal().native();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const Mount* through = mount_of(*table, path);
  if (through == nullptr) return std::nullopt;
  const auto rest = rest_below(path, through->target);
  if (!rest) return std::nullopt;
  // The folder as its file system holds it.
  const std::string in_filesystem = joined_below(through->root, *rest);
  // Of the mounts of the same file system that show more of it, or as
  // much and were made before, the one that shows the most, the first
  // made of those.
  const Mount* first = nullptr;
  bool past = false;
  for (const Mount& mount : table->mounts) {
    if (&mount == through) {
      past = true;
      continue;
    }
    if (mount.device != through->device) continue;
    const auto below = rest_below(through->root, mount.root);
    if (!below || (below->empty() && past)) continue;
    if (first == nullptr || mount.root.size() < first->root.size()) first = &mount;
  }
  if (first == nullptr) return std::nullopt;
  const auto inside = rest_below(in_filesystem, first->root);
  if (!inside) return std::nullopt;
  std::filesystem::path name = joined_below(first->target, *inside);
  if (name == folder) return std::nullopt;
  return name;
}

std::vector<BoundFolder> bound_folders() {
  std::vector<BoundFolder> out;
  std::vector<std::string> targets;
  {
    const MountLibrary* library = mount_library();
    if (library == nullptr) return out;
    MountCache& cache = mount_cache();
    const std::lock_guard lock(cache.mutex);
    const MountTable* table = current_table(cache, *library);
    if (table == nullptr) return out;
    // Only a mount whose file system is mounted more than once can show a
    // folder another one shows.
    for (const Mount& mount : table->mounts) {
      const auto shared = std::count_if(table->mounts.begin(), table->mounts.end(),
                                        [&](const Mount& m) { return m.device == mount.device; });
      if (shared > 1) targets.push_back(mount.target);
    }
  }
  std::sort(targets.begin(), targets.end());
  targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
  for (const std::string& target : targets) {
    if (auto name = first_mounted_name(target)) out.push_back({target, std::move(*name)});
  }
  return out;
}

}  // namespace qx::types
