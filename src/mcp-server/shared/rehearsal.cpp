#include "mcp-server/shared/rehearsal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "mcp-server/shared/dry_run.hpp"

namespace qx::server {

namespace {

// Standard output and error sent to /dev/null while it lives: the dry
// run's lines say what a run would do, which the run then says itself.
class QuietStreams {
 public:
  QuietStreams() {
    std::fflush(stdout);
    std::fflush(stderr);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return;
    for (int i = 0; i < 2; ++i) {
      saved_[i] = ::fcntl(kStreams[i], F_DUPFD_CLOEXEC, 3);
      if (saved_[i] >= 0) (void)::dup2(null, kStreams[i]);
    }
    ::close(null);
  }
  ~QuietStreams() {
    std::fflush(stdout);
    std::fflush(stderr);
    for (int i = 0; i < 2; ++i) {
      if (saved_[i] < 0) continue;
      (void)::dup2(saved_[i], kStreams[i]);
      ::close(saved_[i]);
    }
  }
  QuietStreams(const QuietStreams&) = delete;
  QuietStreams& operator=(const QuietStreams&) = delete;

 private:
  static constexpr int kStreams[2] = {STDOUT_FILENO, STDERR_FILENO};
  int saved_[2] = {-1, -1};
};

}  // namespace

Rehearsal rehearse(const std::function<Result<void, std::string>()>& body) {
  Rehearsal out;
  const QuietStreams quiet;
  set_dry_run_mode(true);
  out.outcome = body();
  out.plan = take_dry_run_changes();
  end_dry_run();
  return out;
}

Result<void, std::string> rehearse_then_run(
    const std::function<Result<void, std::string>()>& body) {
  if (is_dry_run()) return body();
  Rehearsal rehearsed = rehearse(body);
  if (rehearsed.outcome) return body();
  // A refusal before any step (an unknown scope) is said as it is.
  if (rehearsed.plan.empty()) return rehearsed.outcome;
  return err("nothing was changed: " + rehearsed.outcome.error());
}

}  // namespace qx::server
