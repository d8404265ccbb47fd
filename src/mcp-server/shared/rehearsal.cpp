#include "mcp-server/shared/rehearsal.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#include "mcp-server/shared/dry_run.hpp"
#include "mcp-types/files/undo_journal.hpp"

namespace qx::server {

namespace {

// Standard output and error sent to /dev/null while it lives: the dry
// run's lines say what a run would do, which the run then says itself.
// Given `heard`, standard error goes to it instead, a file in memory that
// no reader waits on, and standard input is /dev/null: a command that
// would ask its question at a terminal reads an end instead.
class QuietStreams {
 public:
  explicit QuietStreams(std::string* heard = nullptr) : heard_(heard) {
    std::fflush(stdout);
    std::fflush(stderr);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return;
    if (heard_ != nullptr) memory_ = ::memfd_create("rehearsal-heard", MFD_CLOEXEC);
    for (int i = 0; i < kCount; ++i) {
      if (heard_ == nullptr && kStreams[i] == STDIN_FILENO) continue;
      saved_[i] = ::fcntl(kStreams[i], F_DUPFD_CLOEXEC, 3);
      const int to = kStreams[i] == STDERR_FILENO && memory_ >= 0 ? memory_ : null;
      if (saved_[i] >= 0) (void)::dup2(to, kStreams[i]);
    }
    ::close(null);
  }
  ~QuietStreams() {
    std::fflush(stdout);
    std::fflush(stderr);
    if (memory_ >= 0) {
      char buffer[4096];
      for (off_t at = 0;;) {
        const ssize_t got = ::pread(memory_, buffer, sizeof buffer, at);
        if (got <= 0) break;
        heard_->append(buffer, static_cast<std::size_t>(got));
        at += got;
      }
      ::close(memory_);
    }
    for (int i = 0; i < kCount; ++i) {
      if (saved_[i] < 0) continue;
      (void)::dup2(saved_[i], kStreams[i]);
      ::close(saved_[i]);
    }
  }
  QuietStreams(const QuietStreams&) = delete;
  QuietStreams& operator=(const QuietStreams&) = delete;

 private:
  static constexpr int kCount = 3;
  static constexpr int kStreams[kCount] = {STDOUT_FILENO, STDERR_FILENO, STDIN_FILENO};
  std::string* heard_;
  int memory_ = -1;
  int saved_[kCount] = {-1, -1, -1};
};

Rehearsal rehearse_quietly(const std::function<Result<void, std::string>()>& body,
                           std::string* heard) {
  Rehearsal out;
  const QuietStreams quiet(heard);
  set_dry_run_mode(true);
  out.outcome = body();
  out.plan = take_dry_run_changes();
  end_dry_run();
  return out;
}

}  // namespace

Result<void, std::string> run_undoing_on_failure(
    const std::function<Result<void, std::string>()>& body) {
  types::UndoJournal journal;
  auto outcome = body();
  if (outcome) return outcome;
  // What the run said before it failed goes out before the failure does,
  // so a reader of both streams in one sees them in the order they came.
  std::fflush(stdout);
  // The run's own failure comes first: it names the file and the reason.
  const bool changed_some = !journal.changed().empty();
  const std::vector<std::string> left = journal.undo();
  constexpr std::string_view kPutBack = " (every file it had changed was put back as it was)";
  // An inner step that undid its changes has said so already.
  if (left.empty() && (!changed_some || outcome.error().ends_with(kPutBack))) return outcome;
  if (left.empty()) return err(outcome.error() + std::string(kPutBack));
  std::string kept;
  for (const std::string& one : left) kept += "; " + one;
  return err(outcome.error() + "; the files changed before it were put back except" + kept);
}

Rehearsal rehearse(const std::function<Result<void, std::string>()>& body) {
  return rehearse_quietly(body, nullptr);
}

Rehearsal rehearse_heard(const std::function<Result<void, std::string>()>& body,
                         std::string& heard) {
  return rehearse_quietly(body, &heard);
}

namespace {

std::atomic<std::uint64_t> g_serial{0};
std::atomic<std::uint64_t> g_serials_used{0};

// The serial of one rehearse_then_run while it lives; one inside another's
// run has its own, and the outer's comes back after it.
class SerialScope {
 public:
  SerialScope() : outer_(g_serial.exchange(g_serials_used.fetch_add(1) + 1)) {}
  ~SerialScope() { g_serial.store(outer_); }
  SerialScope(const SerialScope&) = delete;
  SerialScope& operator=(const SerialScope&) = delete;

 private:
  std::uint64_t outer_;
};

}  // namespace

std::uint64_t rehearsal_serial() { return g_serial.load(); }

namespace {

struct LeftAsItIs {
  std::uint64_t serial = 0;
  std::string step;
  std::string path;
  std::string bytes;
};
std::mutex g_left_mu;
std::vector<LeftAsItIs> g_left;

}  // namespace

void note_left_as_it_is(std::string_view step, const std::string& path, std::string bytes) {
  const std::uint64_t serial = rehearsal_serial();
  if (serial == 0 || !is_dry_run()) return;
  const std::lock_guard lock(g_left_mu);
  // What an earlier command noted has no run to go to any more.
  std::erase_if(g_left, [&](const LeftAsItIs& each) {
    return each.serial != serial || (each.step == step && each.path == path);
  });
  g_left.push_back({serial, std::string(step), path, std::move(bytes)});
}

bool left_as_it_is_in_rehearsal(std::string_view step, const std::string& path,
                                std::string_view bytes) {
  const std::uint64_t serial = rehearsal_serial();
  if (serial == 0 || is_dry_run()) return false;
  const std::lock_guard lock(g_left_mu);
  const auto found = std::find_if(g_left.begin(), g_left.end(), [&](const LeftAsItIs& each) {
    return each.serial == serial && each.step == step && each.path == path;
  });
  if (found == g_left.end()) return false;
  const bool same = found->bytes == bytes;
  g_left.erase(found);
  return same;
}

Result<void, std::string> rehearse_then_run(
    const std::function<Result<void, std::string>()>& body) {
  if (is_dry_run()) return body();
  const SerialScope serial;
  Rehearsal rehearsed = rehearse(body);
  if (rehearsed.outcome) return run_undoing_on_failure(body);
  // A refusal before any step (an unknown scope) is said as it is.
  if (rehearsed.plan.empty()) return rehearsed.outcome;
  return err("nothing was changed: " + rehearsed.outcome.error());
}

}  // namespace qx::server
