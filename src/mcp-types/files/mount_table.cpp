#include "mcp-types/files/mount_table.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <libmount.h>
#include <poll.h>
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

std::optional<MountPoints> read_mount_points(const MountLibrary& l) {
  libmnt_table* table = l.new_table();
  if (table == nullptr) return std::nullopt;
  std::optional<MountPoints> out;
  if (l.parse_file(table, kMountInfo) == 0) {
    out.emplace();
    if (libmnt_iter* at = l.new_iter(MNT_ITER_FORWARD)) {
      libmnt_fs* fs = nullptr;
      while (l.next_fs(table, at, &fs) == 0) {
        const char* target = l.target(fs);
        const char* root = l.root(fs);
        if (target == nullptr) continue;
        out->emplace_back(target, root != nullptr && std::string_view(root) == "/");
      }
      l.free_iter(at);
    }
    // A later mount at the same target covers the earlier ones.
    std::stable_sort(out->begin(), out->end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    MountPoints topmost;
    for (auto& point : *out) {
      if (!topmost.empty() && topmost.back().first == point.first) {
        topmost.back() = std::move(point);
      } else {
        topmost.push_back(std::move(point));
      }
    }
    *out = std::move(topmost);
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
  std::optional<MountPoints> points;
  std::uint64_t points_generation = 0;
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
  // Watched before the read, so a change while it reads is seen next time.
  const std::uint64_t generation = current_generation(cache);
  if (!cache.points || cache.points_generation != generation) {
    cache.points = read_mount_points(*library);
    cache.points_generation = generation;
  }
  if (!cache.points) return std::nullopt;
  std::string target = folder.lexically_normal().native();
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  const auto at = std::lower_bound(
      cache.points->begin(), cache.points->end(), target,
      [](const std::pair<std::string, bool>& point, const std::string& key) {
        return point.first < key;
      });
  return at != cache.points->end() && at->first == target && at->second;
}

}  // namespace qx::types
