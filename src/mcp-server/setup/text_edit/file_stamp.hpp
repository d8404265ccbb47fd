// What tells one state of a file from another without opening it: its
// device, inode, size and times. A command that runs its steps twice (a
// rehearsal, then the run: rehearsal.hpp) takes a step's judgement of a
// file from the rehearsal while the file shows the same stamp, instead of
// reading it again; any write moves the file's change time, which no user
// can set back.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace qx::server::setup {

struct FileStamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The file at `path`, its links followed as a read follows them; a stamp
// that says it is missing where nothing is there, and none where it cannot
// be looked at.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

}  // namespace qx::server::setup
