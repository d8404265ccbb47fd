/*
 * Spreads contents over one file per lane and hands out 64-bit offsets whose high bits carry the
 * lane number. A range is claimed with an atomic add, filled by positioned writes and found again
 * from its offset alone, so threads share the descriptors without a lock here. The lane count is
 * fixed at creation, and the descriptors stay open until the last owner lets go of the spill. The
 * entry helpers choose between disk and memory by an entry's position, which must be the one its
 * slot was set under.
 */
#include "mcp-client/ingest/content_spill.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <system_error>

#include "mcp-client/state_file.hpp"

namespace qx::client {

namespace fs = std::filesystem;

namespace {

std::string spill_failure(const fs::path& folder, std::string_view cause) {
  return "Cannot keep scanned file contents in " + folder.string() + ": " + std::string(cause);
}

std::string errno_text(int failure) { return std::generic_category().message(failure); }

// A file system without O_TMPFILE still gets a file nobody can open by
// name: it is unlinked before anything is written to it.
int open_unnamed_file(const fs::path& folder, int& failure) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // mkostemp writes the name it chose over the X's, so this must be a mutable string, and unlink
  // below then sees the real name.
  std::string name = (folder / ".scan-contents-XXXXXX").string();
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    failure = errno;
    return -1;
  }
  if (::unlink(name.c_str()) != 0 || ::fchmod(fd, 0600) != 0) {
    // Saved before the cleanup calls, which may change errno.
    failure = errno;
    ::close(fd);
    ::unlink(name.c_str());
    return -1;
  }
  return fd;
}

// A lane's offsets start at its number times the largest file ext4 holds,
// so that an offset alone says where its bytes lie.
constexpr unsigned kLaneShift = 44;
constexpr std::uint64_t kLaneSpan = std::uint64_t{1} << kLaneShift;
// Also the lane number that stands for "no lane": create never opens more than this, so the
// callers' check against lane_count_ turns it away.
constexpr std::size_t kMostLanes = 4'096;

struct LanePlace {
  std::size_t lane = 0;
  std::uint64_t offset = 0;
};

// A range running past its lane's span lies in no lane.
LanePlace lane_place(std::uint64_t offset, std::uint64_t length) {
  const LanePlace place{static_cast<std::size_t>(offset >> kLaneShift), offset & (kLaneSpan - 1)};
  // Compared by subtraction, since offset plus length could wrap round for a huge length.
  if (length > kLaneSpan - place.offset) return {kMostLanes, 0};
  return place;
}

}  // namespace

Result<std::shared_ptr<ContentSpill>, std::string> ContentSpill::create(const fs::path& folder,
                                                                        std::size_t lanes) {
  if (auto made = create_state_folders(folder); !made) {
    return qx::err(spill_failure(folder, made.error().message));
  }
  // At least one lane, so the modulo in reserve never divides by zero.
  const std::size_t count = std::clamp<std::size_t>(lanes, 1, kMostLanes);
  auto opened = std::make_unique<Lane[]>(count);
  for (std::size_t i = 0; i < count; ++i) {
    int failure = 0;
    opened[i].fd = open_unnamed_file(folder, failure);
    if (opened[i].fd < 0) {
      // A Lane does not close its descriptor, and no ContentSpill exists yet to do it, so those
      // already opened are closed here.
      for (std::size_t j = 0; j < i; ++j) ::close(opened[j].fd);
      return qx::err(spill_failure(folder, errno_text(failure)));
    }
  }
  return std::shared_ptr<ContentSpill>(new ContentSpill(std::move(opened), count, folder));
}

ContentSpill::~ContentSpill() {
  for (std::size_t i = 0; i < lane_count_; ++i) ::close(lanes_[i].fd);
}

// fetch_add returns the old end, so concurrent callers get ranges that don't overlap. With four
// lanes, lane 6 wraps to lane 2; if that lane ends at 50, the result is (2 << 44) + 50, which
// lane_place splits back into lane 2, offset 50.
std::uint64_t ContentSpill::reserve(std::uint64_t length, std::size_t lane) {
  lane %= lane_count_;
  return (static_cast<std::uint64_t>(lane) << kLaneShift) + lanes_[lane].end.fetch_add(length);
}

Result<void, std::string> ContentSpill::write_at(std::uint64_t offset, std::string_view bytes) {
  const LanePlace place = lane_place(offset, bytes.size());
  if (place.lane >= lane_count_) return qx::err(spill_failure(folder_, errno_text(EFBIG)));
  const int fd = lanes_[place.lane].fd;
  std::size_t done = 0;
  // pwrite may take only part of the bytes, so the loop goes on from `done`; empty input writes
  // nothing and succeeds.
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(place.offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return qx::err(spill_failure(folder_, n < 0 ? errno_text(errno) : "short write"));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// A failed write does not give its range back: the lane's end stays advanced.
Result<SpilledContent, std::string> ContentSpill::append(std::string_view bytes, std::size_t lane) {
  const SpilledContent content{reserve(bytes.size(), lane), bytes.size(), 0};
  if (auto written = write_at(content.offset, bytes); !written) {
    return qx::err(std::move(written).error());
  }
  return content;
}

Result<std::string, std::string> ContentSpill::read(const SpilledContent& content) const {
  std::string bytes;
  if (auto done = read_into(content, bytes); !done) return qx::err(std::move(done).error());
  return bytes;
}

Result<void, std::string> ContentSpill::read_into(const SpilledContent& content,
                                                  std::string& bytes) const {
  // Checked before the resize, so a length that fits no lane fails without allocating.
  const LanePlace place = lane_place(content.offset, content.length);
  if (place.lane >= lane_count_) {
    return qx::err(std::string("Cannot read back scanned file contents: no such place"));
  }
  const int fd = lanes_[place.lane].fd;
  bytes.resize(content.length);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done,
                              static_cast<off_t>(place.offset + done));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ends inside the range, as when 100 bytes were reserved last but only 60
    // written. An unwritten range with later data behind it reads as zero bytes without an error,
    // so write_at must have succeeded first.
    if (n <= 0) {
      return qx::err("Cannot read back scanned file contents: " +
                     (n < 0 ? errno_text(errno) : std::string("unexpected end of file")));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<types::JsonValue, std::string> SpilledEntryContents::materialise(
    const UploadEntry& entry, std::size_t position) const {
  const std::optional<SpilledContent> spilled = slot(position);
  if (!spilled) return entry.with_content(entry.content);
  auto bytes = file->read(*spilled);
  if (!bytes) return qx::err(std::move(bytes).error());
  return entry.with_content(std::move(bytes).value());
}

// The view points into `buffer` or into the entry, so it lasts only until that one changes;
// reusing the buffer for the next spilled entry ends the earlier view.
Result<std::string_view, std::string> SpilledEntryContents::content(const UploadEntry& entry,
                                                                    std::size_t position,
                                                                    std::string& buffer) const {
  if (const std::optional<SpilledContent> spilled = slot(position)) {
    if (auto read = file->read_into(*spilled, buffer); !read) return qx::err(std::move(read).error());
    return std::string_view(buffer);
  }
  return std::string_view(entry.content);
}

std::size_t SpilledEntryContents::content_wire_length(const UploadEntry& entry,
                                                      std::size_t position) const {
  // Answered without touching the disk; it stays 0 until the caller of append has filled
  // wire_length in.
  if (const std::optional<SpilledContent> spilled = slot(position)) return spilled->wire_length;
  return ingest_text_serialized_len(entry.content);
}

}  // namespace qx::client
