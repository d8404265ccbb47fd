/*
 * Finds and remembers two identities for the process: the installation id, taken from the settings
 * or the stored state, and the machine id, read from or created in a locked file. Both sit in one
 * static record whose mutex is held during the whole lookup, so concurrent callers wait and then
 * share the result. They differ on failure: a missing installation id is looked up again by the
 * next call, while a failed machine id lookup stands until the record is reset.
 */
#include "mcp-client/readiness/machine_identity.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "mcp-client/readiness/activation.hpp"
#include "mcp-client/state_file.hpp"
#include "mcp-types/files/fd_io.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {

namespace fs = std::filesystem;
using types::Uuid;

namespace {

// Anything this long is not a UUID we wrote.
constexpr std::size_t kMachineIdReadLimit = 129;

struct Remembered {
  std::mutex mu;
  std::optional<Uuid> installation;
  // Tells "not tried yet" from "tried and failed", which an empty machine value alone could not.
  bool machine_loaded = false;
  std::optional<std::string> machine;
};

Remembered& remembered() {
  static Remembered r;
  return r;
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);  // also drops the advisory lock
  }
  // A copy would close the same descriptor number twice and release the lock early.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Gathers short reads until end of file or the limit. A result of exactly `limit` bytes therefore
// means the file may be longer, which the caller treats as too long.
std::optional<std::string> read_up_to(int fd, std::size_t limit) {
  std::string out(limit, '\0');
  std::size_t have = 0;
  while (have < limit) {
    const ssize_t n = ::read(fd, out.data() + have, limit - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  out.resize(have);
  return out;
}

}  // namespace

std::optional<Uuid> resolve_installation_id() {
  auto& r = remembered();
  std::lock_guard lock(r.mu);
  if (r.installation) return r.installation;
  if (const auto& text = types::current_settings().installation_id) {
    // A malformed or nil setting is no error; the lookup falls through to the stored id.
    if (auto parsed = Uuid::parse(types::trim_white_space(*text)); parsed && !parsed->is_nil()) {
      r.installation = *parsed;
      return r.installation;
    }
  }
  if (auto stored = read_installation_id(); stored && *stored) r.installation = **stored;
  return r.installation;
}

std::optional<std::string> load_machine_id_file(const fs::path& path) {
  struct stat st {};
  // Checked before opening, since opening a FIFO or device can have effects of its own; O_NOFOLLOW
  // and the fstat below check again what was really opened.
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return std::nullopt;
  Descriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::nullopt;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Two first runs must not both write an identity.
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return std::nullopt;
  }
  // Reading starts only with the lock held, so a process that had to wait sees the UUID the first
  // one wrote.
  if (::lseek(fd.get(), 0, SEEK_SET) < 0) return std::nullopt;
  auto text = read_up_to(fd.get(), kMachineIdReadLimit);
  if (!text || text->size() >= kMachineIdReadLimit || !types::valid_utf8(*text)) {
    return std::nullopt;
  }
  if (!text->empty()) {
    auto parsed = Uuid::parse(types::trim_white_space(*text));
    if (!parsed) return std::nullopt;
    return parsed->to_string();
  }
  const std::string fresh = Uuid::new_v4().to_string();
  // The new id is returned only after it was written and synced, so callers do not use an identity
  // that failed to reach the file.
  if (::ftruncate(fd.get(), 0) != 0 || ::lseek(fd.get(), 0, SEEK_SET) < 0 ||
      !types::write_fully(fd.get(), fresh) || types::full_sync(fd.get()) != 0) {
    return std::nullopt;
  }
  return fresh;
}

fs::path machine_id_path() { return quorvelantrix_folder() / "machine-id"; }

std::optional<std::string> current_machine_id() {
  auto& r = remembered();
  std::lock_guard lock(r.mu);
  if (r.machine_loaded) return r.machine;
  // Set before the steps that can fail, so that an early return is remembered too.
  r.machine_loaded = true;
  if (!user_home_folder()) return std::nullopt;
  const fs::path folder = quorvelantrix_folder();
  if (!create_folder(folder)) return std::nullopt;
  r.machine = load_machine_id_file(machine_id_path());
  return r.machine;
}

void reset_local_identities_for_tests() {
  auto& r = remembered();
  std::lock_guard lock(r.mu);
  r.installation.reset();
  r.machine_loaded = false;
  r.machine.reset();
}

}  // namespace qx::client
