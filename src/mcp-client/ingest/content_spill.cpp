#include "mcp-client/ingest/content_spill.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  std::string name = (folder / ".scan-contents-XXXXXX").string();
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    failure = errno;
    return -1;
  }
  if (::unlink(name.c_str()) != 0 || ::fchmod(fd, 0600) != 0) {
    failure = errno;
    ::close(fd);
    ::unlink(name.c_str());
    return -1;
  }
  return fd;
}

}  // namespace

Result<std::shared_ptr<ContentSpill>, std::string> ContentSpill::create(const fs::path& folder) {
  if (auto made = create_state_folders(folder); !made) {
    return qx::err(spill_failure(folder, made.error().message));
  }
  int failure = 0;
  const int fd = open_unnamed_file(folder, failure);
  if (fd < 0) return qx::err(spill_failure(folder, errno_text(failure)));
  return std::shared_ptr<ContentSpill>(new ContentSpill(fd, folder));
}

ContentSpill::~ContentSpill() { ::close(fd_); }

Result<void, std::string> ContentSpill::write_at(std::uint64_t offset, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return qx::err(spill_failure(folder_, n < 0 ? errno_text(errno) : "short write"));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<SpilledContent, std::string> ContentSpill::append(std::string_view bytes) {
  const SpilledContent content{reserve(bytes.size()), bytes.size(), 0};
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
  bytes.resize(content.length);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pread(fd_, bytes.data() + done, bytes.size() - done,
                              static_cast<off_t>(content.offset + done));
    if (n < 0 && errno == EINTR) continue;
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
  if (const std::optional<SpilledContent> spilled = slot(position)) return spilled->wire_length;
  return ingest_text_serialized_len(entry.content);
}

}  // namespace qx::client
