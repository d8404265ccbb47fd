// File contents a scan keeps on disk instead of in memory: unnamed files in
// the user's state folder, reachable only through this process's handles
// and gone with them, since checkout contents can hold secrets. Upload entries
// whose content lies there hold none of their own; they become sendable
// only once read back, one at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/ingest/ingest_entries.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

// Bytes of a page's contents held in memory before later ones are spilled.
inline constexpr std::uint64_t kScanSpillThreshold = 8ULL * 1024 * 1024;

struct SpilledContent {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t wire_length = 0;  // as a JSON string; set by the caller

  friend bool operator==(const SpilledContent&, const SpilledContent&) = default;
};

class ContentSpill {
 public:
  // In `folder` (its missing folders made 0700): an O_TMPFILE file per
  // lane, else a mkstemp file unlinked at once; mode 0600 either way. The
  // error names the folder and the cause.
  static Result<std::shared_ptr<ContentSpill>, std::string> create(
      const std::filesystem::path& folder, std::size_t lanes = 1);

  ContentSpill(const ContentSpill&) = delete;
  ContentSpill& operator=(const ContentSpill&) = delete;
  ~ContentSpill();

  // A range of `length` bytes only the caller writes, with write_at; safe
  // from many threads. Each lane is a file of its own: a file takes one
  // writer at a time, and writers sharing one spent their time spinning on
  // its lock. The offset tells the lane.
  std::uint64_t reserve(std::uint64_t length, std::size_t lane = 0);
  Result<void, std::string> write_at(std::uint64_t offset, std::string_view bytes);
  // A range of its own, written at once; `wire_length` is left to the caller.
  Result<SpilledContent, std::string> append(std::string_view bytes, std::size_t lane = 0);
  Result<std::string, std::string> read(const SpilledContent& content) const;
  // Into `bytes`, reusing its storage.
  Result<void, std::string> read_into(const SpilledContent& content, std::string& bytes) const;

 private:
  struct Lane {
    int fd = -1;
    std::atomic<std::uint64_t> end{0};
  };

  ContentSpill(std::unique_ptr<Lane[]> lanes, std::size_t count, std::filesystem::path folder)
      : lanes_(std::move(lanes)), lane_count_(count), folder_(std::move(folder)) {}

  std::unique_ptr<Lane[]> lanes_;
  std::size_t lane_count_;
  std::filesystem::path folder_;
};

// Where the contents of a list of upload entries lie. A position with a
// slot is an entry whose content is spilled; positions past `slots` and
// empty slots are entries held whole in memory.
struct SpilledEntryContents {
  // Writable so that what is made of the contents later, a compacted copy,
  // can join them there.
  std::shared_ptr<ContentSpill> file;
  std::vector<std::optional<SpilledContent>> slots;

  bool any() const { return file != nullptr && !slots.empty(); }
  std::optional<SpilledContent> slot(std::size_t position) const {
    return position < slots.size() ? slots[position] : std::nullopt;
  }
  void set(std::size_t position, const std::optional<SpilledContent>& content) {
    if (!content) return;
    if (slots.size() <= position) slots.resize(position + 1);
    slots[position] = content;
  }
  // The entry at `position` as it is sent, its content read back when
  // spilled.
  Result<types::JsonValue, std::string> materialise(const UploadEntry& entry,
                                                    std::size_t position) const;
  // The content of the entry at `position`: read back into `buffer` when
  // spilled, else the entry's own.
  Result<std::string_view, std::string> content(const UploadEntry& entry, std::size_t position,
                                                std::string& buffer) const;
  // The serialized length of the entry at `position`'s content: a spilled
  // one was measured when it was spilled.
  std::size_t content_wire_length(const UploadEntry& entry, std::size_t position) const;
};

}  // namespace qx::client
