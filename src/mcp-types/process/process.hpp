// The one way this program runs other programs (git, rg, sh, itself): an
// argument vector handed to posix_spawn, never a shell line built from
// input. The runner reads both output streams while the child runs, so a
// chatty child never stalls on a full pipe; it kills the child's process
// group at the deadline or when the stop token fires; and it keeps our
// credentials out of the child's environment unless asked to pass them on.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcp-types/result.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::types {

enum class InputMode {
  Null,     // the null device (default)
  Bytes,    // the bytes given to the command, then end of input
  Inherit,  // this process's standard input
};

enum class OutputMode {
  Capture,  // collected into the result (default)
  Null,     // the null device
  Inherit,  // this process's stream
};

class Command {
 public:
  // A program name without a slash is looked up by `resolve_program`: on
  // the settings snapshot's PATH, never in the current or working folder.
  explicit Command(std::string program) : program_(std::move(program)) {}

  Command& arg(std::string value) {
    args_.push_back(std::move(value));
    return *this;
  }
  Command& args(std::span<const std::string> values) {
    args_.insert(args_.end(), values.begin(), values.end());
    return *this;
  }
  Command& args(std::initializer_list<std::string_view> values) {
    for (auto v : values) args_.emplace_back(v);
    return *this;
  }
  Command& cwd(std::string folder) {
    cwd_ = std::move(folder);
    return *this;
  }

  // Environment: this process's environment minus our credentials, then
  // the removals, then the settings below (which win, credentials included).
  Command& env(std::string name, std::string value);
  Command& env_remove(std::string name);
  // Starts from an empty environment instead of this process's.
  Command& env_clear() {
    inherit_env_ = false;
    return *this;
  }
  // Passes our credentials on; for children of this same program only.
  Command& keep_credentials() {
    keep_credentials_ = true;
    return *this;
  }

  Command& stdin_bytes(std::string data) {
    stdin_ = InputMode::Bytes;
    stdin_data_ = std::move(data);
    return *this;
  }
  Command& stdin_inherit() {
    stdin_ = InputMode::Inherit;
    return *this;
  }
  Command& stdout_mode(OutputMode mode) {
    stdout_ = mode;
    return *this;
  }
  Command& stderr_mode(OutputMode mode) {
    stderr_ = mode;
    return *this;
  }
  // The child leads a process group of its own so that a kill reaches
  // everything it started; by default not when it shares our standard
  // input, since a background group that reads the terminal is stopped.
  Command& own_process_group(bool on) {
    own_group_ = on;
    return *this;
  }
  // Keeps at most this many bytes of each captured stream; the rest is read
  // and dropped, so a child that writes without end neither stalls nor
  // fills our memory.
  Command& output_limit(std::size_t bytes) {
    output_limit_ = bytes;
    return *this;
  }

  const std::string& program() const { return program_; }
  const std::vector<std::string>& arguments() const { return args_; }
  const std::optional<std::string>& working_directory() const { return cwd_; }
  InputMode stdin_mode() const { return stdin_; }
  const std::string& stdin_data() const { return stdin_data_; }
  OutputMode stdout_mode() const { return stdout_; }
  OutputMode stderr_mode() const { return stderr_; }
  bool own_process_group() const { return own_group_.value_or(stdin_ != InputMode::Inherit); }
  const std::optional<std::size_t>& output_limit() const { return output_limit_; }

  // The child's environment as "NAME=value" entries.
  std::vector<std::string> environment() const;

 private:
  std::string program_;
  std::vector<std::string> args_;
  std::optional<std::string> cwd_;
  bool inherit_env_ = true;
  bool keep_credentials_ = false;
  std::vector<std::string> env_removed_;
  std::vector<std::pair<std::string, std::string>> env_set_;
  InputMode stdin_ = InputMode::Null;
  std::string stdin_data_;
  OutputMode stdout_ = OutputMode::Capture;
  OutputMode stderr_ = OutputMode::Capture;
  std::optional<bool> own_group_;
  std::optional<std::size_t> output_limit_;
};

// Environment variables that carry our credentials; no child sees them
// unless its command keeps them or sets them itself.
std::span<const std::string_view> credential_variables();

// The local time zone fixed as the process starts. Where TZ is unset the
// C library looks at /etc/localtime again at every mktime, a stat each
// time to see whether the zone changed, and libarchive turns each zip
// member's date into a time by mktime, twice: for a jar of thousands of
// classes that was a tenth of judging it. TZ naming that same file (what
// the library reads where TZ is unset) has it read once. A child is given
// the environment it was given before, without that TZ; a zone changed
// while the process runs is seen by the processes started after, as every
// program that reads it once at its start sees it. Once, before any thread
// exists; nothing where TZ is set.
void pin_time_zone();

// Neither code nor signal is set when the status was lost: the child was
// reaped elsewhere, as happens while SIGCHLD is ignored.
struct ExitStatus {
  std::optional<int> code;    // set when the child exited
  std::optional<int> signal;  // set when a signal ended it
  bool core_dumped = false;

  bool success() const { return code == 0; }
  // "exit status: 1", or "signal: 9 (SIGKILL)" with " (core dumped)" when
  // a core was written.
  std::string text() const;
};

struct ProcessOutput {
  ExitStatus status;
  bool timed_out = false;  // killed at the deadline
  bool stopped = false;    // killed because stop was requested
  std::string out;         // captured standard output
  std::string err;         // captured standard error
  bool truncated = false;  // a stream wrote more than the command's output limit

  bool success() const { return !timed_out && !stopped && status.success(); }
};

enum class ProcessErrorKind {
  NotFound,          // no such program
  PermissionDenied,  // found but not executable by us
  Failed,            // anything else that kept the child from starting
};

struct ProcessError {
  ProcessErrorKind kind = ProcessErrorKind::Failed;
  int error_number = 0;
  std::string message;  // names the program, never the arguments
};

// Runs the command to its end, or until the deadline or a stop request,
// whichever comes first; then the child's process group is killed. When
// the child exits, what it left in the pipes is collected; output that
// descendants still holding the pipes write later is not waited for.
Result<ProcessOutput, ProcessError> run_process(const Command& command,
                                                Deadline deadline = Deadline::never(),
                                                std::stop_token stop = {});

// Starts the command in a session of its own and does not wait for it (a
// thread reaps it when it ends). Captured streams and input bytes go to and
// come from the null device. Returns the child's process id.
Result<int, ProcessError> spawn_detached(const Command& command);

}  // namespace qx::types
