/*
 * Condenses one stat call into a FileStamp that callers can compare for equality.
 */
#include "mcp-server/setup/text_edit/file_stamp.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace qx::server::setup {

namespace {

std::int64_t nanoseconds(const timespec& at) {
  return static_cast<std::int64_t>(at.tv_sec) * 1'000'000'000 + at.tv_nsec;
}

}  // namespace

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Only ENOENT yields the missing-file stamp; another failure, such as a denied folder, yields
    // none, so it cannot compare equal to a missing file.
    if (errno == ENOENT) return FileStamp{};
    return std::nullopt;
  }
  return FileStamp{.exists = true,
                   .device = st.st_dev,
                   .inode = st.st_ino,
                   .size = st.st_size,
                   .modified_ns = nanoseconds(st.st_mtim),
                   .changed_ns = nanoseconds(st.st_ctim)};
}

}  // namespace qx::server::setup
