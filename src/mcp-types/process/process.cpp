#include "mcp-types/process/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>
#include <tuple>

#include "mcp-types/process/executable_path.hpp"

extern char** environ;

namespace qx::types {

namespace {

constexpr std::array<std::string_view, 4> kCredentialVariables = {
    "QUORVELANTRIX_API_KEY",
    "QUORVELANTRIX_JWT",
    "QUORVELANTRIX_JWT_SECRET",
    "QUORVELANTRIX_BRIDGE_TOKEN",
};

std::string_view entry_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// A file descriptor closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

bool make_pipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  p.read = Fd(fds[0]);
  p.write = Fd(fds[1]);
  return true;
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

ProcessError spawn_error(const Command& command, int error_number) {
  ProcessError e;
  e.error_number = error_number;
  switch (error_number) {
    case ENOENT:
      e.kind = ProcessErrorKind::NotFound;
      e.message = "cannot start " + command.program() + ": program not found";
      return e;
    case EACCES:
    case EPERM:
      e.kind = ProcessErrorKind::PermissionDenied;
      break;
    default:
      e.kind = ProcessErrorKind::Failed;
  }
  e.message = "cannot start " + command.program() + ": " + std::strerror(error_number);
  return e;
}

// posix_spawn reports a failed chdir as ENOENT, which would read as a
// missing program; a missing folder is told apart before the spawn.
std::optional<ProcessError> check_working_directory(const Command& command) {
  const auto& dir = command.working_directory();
  if (!dir) return std::nullopt;
  struct stat st {};
  int error_number = 0;
  if (::stat(dir->c_str(), &st) != 0) {
    error_number = errno;
  } else if (!S_ISDIR(st.st_mode)) {
    error_number = ENOTDIR;
  } else {
    return std::nullopt;
  }
  ProcessError e;
  e.kind = ProcessErrorKind::Failed;
  e.error_number = error_number;
  e.message = "cannot start " + command.program() + ": working directory " + *dir + ": " +
              std::strerror(error_number);
  return e;
}

// What the spawn needs, owned here so that the C arrays stay valid.
struct SpawnPlan {
  std::vector<std::string> env;
  std::vector<char*> argv;
  std::vector<char*> envp;
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  bool ready = false;

  SpawnPlan() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    ready = true;
  }
  ~SpawnPlan() {
    if (ready) {
      posix_spawn_file_actions_destroy(&actions);
      posix_spawnattr_destroy(&attr);
    }
  }
  SpawnPlan(const SpawnPlan&) = delete;
  SpawnPlan& operator=(const SpawnPlan&) = delete;
};

// Fills argv, envp, the signal set-up and the working directory. Stream
// redirections are added by the caller before this.
void finish_plan(SpawnPlan& plan, const Command& command, short extra_flags) {
  plan.argv.push_back(const_cast<char*>(command.program().c_str()));
  for (const auto& a : command.arguments()) plan.argv.push_back(const_cast<char*>(a.c_str()));
  plan.argv.push_back(nullptr);
  plan.env = command.environment();
  for (auto& e : plan.env) plan.envp.push_back(e.data());
  plan.envp.push_back(nullptr);

  if (const auto& dir = command.working_directory()) {
    posix_spawn_file_actions_addchdir_np(&plan.actions, dir->c_str());
  }
  // Nothing of ours but the three streams reaches the child.
  posix_spawn_file_actions_addclosefrom_np(&plan.actions, 3);

  // The child starts with no blocked signals and default handlers: this
  // process blocks signals for its signal thread and may ignore SIGPIPE.
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&plan.attr, &empty);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&plan.attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extra_flags;
  if (command.own_process_group() && !(extra_flags & POSIX_SPAWN_SETSID)) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&plan.attr, 0);
  }
  posix_spawnattr_setflags(&plan.attr, flags);
}

// A bare name is resolved here rather than by posix_spawnp, whose search
// takes an empty PATH entry as the folder the child is moved to: a
// checkout's own `git` would run in place of the real one. The child still
// sees the bare name as its argv[0].
int spawn(pid_t& pid, const Command& command, SpawnPlan& plan) {
  const auto file = resolve_program(command.program());
  if (!file) return ENOENT;
  return ::posix_spawn(&pid, file->c_str(), &plan.actions, &plan.attr, plan.argv.data(),
                       plan.envp.data());
}

void redirect_null(SpawnPlan& plan, int target, int flags) {
  posix_spawn_file_actions_addopen(&plan.actions, target, "/dev/null", flags, 0);
}

ExitStatus decode_status(int st) {
  ExitStatus s;
  if (WIFEXITED(st)) {
    s.code = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    s.signal = WTERMSIG(st);
    s.core_dumped = WCOREDUMP(st);
  }
  return s;
}

// The raw wait status, or none when the child was reaped elsewhere (as
// happens when SIGCHLD is ignored): its status is then unknown.
std::optional<int> wait_blocking(pid_t pid) {
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  return st;
}

// Keeps a write to a child that has gone from raising SIGPIPE in this
// process: the signal is blocked on this thread while the runner writes,
// and one it raised is taken off the pending set afterwards.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &previous_);
  }
  ~SigpipeGuard() {
    if (raised_ && !was_pending_) {
      sigset_t pipe_only;
      sigemptyset(&pipe_only);
      sigaddset(&pipe_only, SIGPIPE);
      timespec zero{0, 0};
      while (sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  void raised() { raised_ = true; }

 private:
  sigset_t previous_{};
  bool was_pending_ = false;
  bool raised_ = false;
};

int poll_timeout_ms(const Deadline& deadline) {
  if (deadline.is_never()) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline.remaining()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

}  // namespace

Command& Command::env(std::string name, std::string value) {
  std::erase(env_removed_, name);
  std::erase_if(env_set_, [&](const auto& kv) { return kv.first == name; });
  env_set_.emplace_back(std::move(name), std::move(value));
  return *this;
}

Command& Command::env_remove(std::string name) {
  std::erase_if(env_set_, [&](const auto& kv) { return kv.first == name; });
  env_removed_.push_back(std::move(name));
  return *this;
}

namespace {

// TZ as pin_time_zone sets it: the file the C library reads where TZ is
// unset. Set by it in this process, it is left out of a child's environment.
constexpr const char* kPinnedTimeZone = ":/etc/localtime";
bool time_zone_pinned = false;

}  // namespace

void pin_time_zone() {
  if (::getenv("TZ") != nullptr) return;
  time_zone_pinned = ::setenv("TZ", kPinnedTimeZone, 0) == 0;
}

std::vector<std::string> Command::environment() const {
  std::vector<std::string> out;
  auto dropped = [&](std::string_view name) {
    if (!keep_credentials_ && std::find(kCredentialVariables.begin(), kCredentialVariables.end(),
                                        name) != kCredentialVariables.end()) {
      return true;
    }
    if (std::find(env_removed_.begin(), env_removed_.end(), name) != env_removed_.end()) {
      return true;
    }
    return std::any_of(env_set_.begin(), env_set_.end(),
                       [&](const auto& kv) { return kv.first == name; });
  };
  if (inherit_env_ && environ != nullptr) {
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view entry(*e);
      if (time_zone_pinned && entry.starts_with("TZ=") && entry.substr(3) == kPinnedTimeZone) {
        continue;
      }
      if (!dropped(entry_name(entry))) out.emplace_back(entry);
    }
  }
  for (const auto& [name, value] : env_set_) out.push_back(name + "=" + value);
  return out;
}

std::span<const std::string_view> credential_variables() { return kCredentialVariables; }

std::string ExitStatus::text() const {
  if (code) return "exit status: " + std::to_string(*code);
  if (signal) {
    std::string out = "signal: " + std::to_string(*signal);
    if (const char* abbrev = sigabbrev_np(*signal)) out += std::string(" (SIG") + abbrev + ")";
    if (core_dumped) out += " (core dumped)";
    return out;
  }
  return "unknown status";
}

Result<ProcessOutput, ProcessError> run_process(const Command& command, Deadline deadline,
                                                std::stop_token stop) {
  if (auto bad_dir = check_working_directory(command)) return qx::err(std::move(*bad_dir));

  SpawnPlan plan;
  Pipe in, out, err;
  auto pipe_failed = [&] { return qx::err(spawn_error(command, errno)); };
  switch (command.stdin_mode()) {
    case InputMode::Null:
      redirect_null(plan, STDIN_FILENO, O_RDONLY);
      break;
    case InputMode::Bytes:
      if (!make_pipe(in)) return pipe_failed();
      posix_spawn_file_actions_adddup2(&plan.actions, in.read.get(), STDIN_FILENO);
      break;
    case InputMode::Inherit:
      break;
  }
  for (auto [mode, pipe, target] : {std::tuple{command.stdout_mode(), &out, STDOUT_FILENO},
                                    std::tuple{command.stderr_mode(), &err, STDERR_FILENO}}) {
    if (mode == OutputMode::Null) redirect_null(plan, target, O_WRONLY);
    if (mode == OutputMode::Capture) {
      if (!make_pipe(*pipe)) return pipe_failed();
      posix_spawn_file_actions_adddup2(&plan.actions, pipe->write.get(), target);
    }
  }
  finish_plan(plan, command, 0);

  pid_t pid = 0;
  if (int rc = spawn(pid, command, plan); rc != 0) return qx::err(spawn_error(command, rc));
  in.read.reset();
  out.write.reset();
  err.write.reset();

  // glibc 2.36's <sys/pidfd.h> lacks C linkage for C++; the call is direct.
  Fd child(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  std::stop_callback on_stop(stop, [&wake] {
    std::uint64_t one = 1;
    if (wake.open()) (void)!::write(wake.get(), &one, sizeof one);
  });

  for (Fd* fd : {&in.write, &out.read, &err.read}) {
    if (fd->open()) set_nonblocking(fd->get());
  }
  const std::string& input = command.stdin_data();
  std::size_t written = 0;
  if (in.write.open() && input.empty()) in.write.reset();

  ProcessOutput result;
  SigpipeGuard sigpipe;
  std::vector<char> buf(1 << 16);
  bool reaped = false;
  std::optional<int> wait_status;
  bool killed = false;

  auto drain = [&](Fd& fd, std::string& sink) {
    while (fd.open()) {
      ssize_t n = ::read(fd.get(), buf.data(), buf.size());
      if (n > 0) {
        std::size_t keep = static_cast<std::size_t>(n);
        if (const auto& limit = command.output_limit()) {
          const std::size_t room = sink.size() < *limit ? *limit - sink.size() : 0;
          if (keep > room) {
            keep = room;
            result.truncated = true;
          }
        }
        sink.append(buf.data(), keep);
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        fd.reset();
      } else if (errno == EAGAIN) {
        return;
      }
    }
  };
  auto reap_if_exited = [&] {
    int st = 0;
    pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r == pid) wait_status = st;
    reaped = r == pid || (r < 0 && errno == ECHILD);
  };
  auto kill_child = [&] {
    ::kill(command.own_process_group() ? -pid : pid, SIGKILL);
    killed = true;
  };

  while (!reaped) {
    std::array<pollfd, 5> fds{};
    nfds_t n = 0;
    auto watch = [&](const Fd& fd, short events) -> pollfd* {
      if (!fd.open()) return nullptr;
      fds[n] = pollfd{fd.get(), events, 0};
      return &fds[n++];
    };
    pollfd* p_in = watch(in.write, POLLOUT);
    pollfd* p_out = watch(out.read, POLLIN);
    pollfd* p_err = watch(err.read, POLLIN);
    pollfd* p_child = killed ? nullptr : watch(child, POLLIN);
    pollfd* p_wake = killed ? nullptr : watch(wake, POLLIN);

    int timeout = killed ? 10 : poll_timeout_ms(deadline);
    // Without a process handle to watch, the exit is looked for regularly.
    if (!child.open() || killed) timeout = timeout < 0 ? 10 : std::min(timeout, 10);
    int ready = ::poll(fds.data(), n, timeout);
    if (ready < 0 && errno != EINTR) break;

    if (p_out != nullptr && p_out->revents != 0) drain(out.read, result.out);
    if (p_err != nullptr && p_err->revents != 0) drain(err.read, result.err);
    if (p_in != nullptr && p_in->revents != 0) {
      ssize_t w = ::write(in.write.get(), input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<std::size_t>(w);
      if (w < 0 && errno == EPIPE) sigpipe.raised();
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
        in.write.reset();
      }
    }
    if (p_child == nullptr || p_child->revents != 0) reap_if_exited();
    if (reaped || killed) continue;
    if (p_wake != nullptr && p_wake->revents != 0) {
      result.stopped = true;
      kill_child();
    } else if (deadline.expired()) {
      result.timed_out = true;
      kill_child();
    }
  }
  if (!reaped) {
    // poll itself failed: end the child rather than leave it behind.
    if (!killed) kill_child();
    wait_status = wait_blocking(pid);
  }
  // What the child wrote before it ended is in the pipes now.
  drain(out.read, result.out);
  drain(err.read, result.err);
  if (wait_status) result.status = decode_status(*wait_status);
  return result;
}

Result<int, ProcessError> spawn_detached(const Command& command) {
  if (auto bad_dir = check_working_directory(command)) return qx::err(std::move(*bad_dir));
  SpawnPlan plan;
  if (command.stdin_mode() != InputMode::Inherit) redirect_null(plan, STDIN_FILENO, O_RDONLY);
  if (command.stdout_mode() != OutputMode::Inherit) redirect_null(plan, STDOUT_FILENO, O_WRONLY);
  if (command.stderr_mode() != OutputMode::Inherit) redirect_null(plan, STDERR_FILENO, O_WRONLY);
  finish_plan(plan, command, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  if (int rc = spawn(pid, command, plan); rc != 0) return qx::err(spawn_error(command, rc));
  std::thread([pid] { wait_blocking(pid); }).detach();
  return static_cast<int>(pid);
}

}  // namespace qx::types
