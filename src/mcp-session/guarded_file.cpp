#include "mcp-session/guarded_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace qx::session {

std::error_code last_errno() { return {errno, std::generic_category()}; }

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Result<std::string, GuardedReadError> read_guarded_file(const std::filesystem::path& path,
                                                        std::size_t limit) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return err(GuardedReadError{GuardedStep::Open, last_errno()});
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) {
    return err(GuardedReadError{GuardedStep::StatOpen, last_errno()});
  }
  struct stat again {};
  if (::lstat(path.c_str(), &again) != 0) {
    return err(GuardedReadError{GuardedStep::Restat, last_errno()});
  }
  if (!S_ISREG(again.st_mode) || !S_ISREG(opened.st_mode) || again.st_dev != opened.st_dev ||
      again.st_ino != opened.st_ino) {
    return err(GuardedReadError{GuardedStep::Swapped, {}});
  }
  if (static_cast<std::size_t>(opened.st_size) > limit) {
    return err(GuardedReadError{GuardedStep::TooLarge, {}});
  }
  std::string data;
  char buffer[8192];
  while (data.size() <= limit) {
    const std::size_t want = std::min(sizeof buffer, limit + 1 - data.size());
    const ssize_t n = ::read(fd.get(), buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(GuardedReadError{GuardedStep::Read, last_errno()});
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  if (data.size() > limit) return err(GuardedReadError{GuardedStep::TooLarge, {}});
  return data;
}

CheckoutResult<std::string> read_git_file(const std::filesystem::path& path,
                                          std::uintmax_t inspected_size, std::size_t limit,
                                          GitFileKind kind) {
  using E = CheckoutIdentityError;
  const bool metadata = kind == GitFileKind::Metadata;
  const std::string file = metadata ? "Git metadata file" : "Git config";
  const auto too_large = [&]() -> E {
    if (metadata) return E{E::GitMetadataTooLarge{path}};
    return E{E::GitConfigTooLarge{path}};
  };
  const auto io = [&](std::string_view verb, std::error_code source) {
    return E{E::Io{std::string(verb) + file, path, source}};
  };
  if (inspected_size > limit) return err(too_large());
  auto read = read_guarded_file(path, limit);
  if (read) return std::move(read).value();
  const GuardedReadError& e = read.error();
  switch (e.step) {
    case GuardedStep::Open:
      return err(io("open ", e.source));
    case GuardedStep::StatOpen:
      return err(io("inspect open ", e.source));
    case GuardedStep::Restat:
      return err(io("reinspect ", e.source));
    case GuardedStep::Swapped:
      if (metadata) {
        return err(E{E::InvalidGitMetadata{path, "metadata changed while it was being opened"}});
      }
      return err(E{E::InvalidGitConfig{path, "config changed while it was being opened"}});
    case GuardedStep::Read:
      return err(io("read ", e.source));
    case GuardedStep::TooLarge:
      break;
  }
  return err(too_large());
}

}  // namespace qx::session
