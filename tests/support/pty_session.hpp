// A program run on a real pseudo-terminal, for tests of what a person at a
// terminal sees: keys go in as bytes, everything the program draws is kept,
// both as it came and as the screen it leaves, and the terminal's modes can
// be read after the program has ended (the test keeps the terminal side
// open, so they outlive the child).
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::testing {

struct PtyLaunch {
  std::string program;
  std::vector<std::string> args;  // without the program itself
  // The child's whole environment, "NAME=value" each; TERM is set from
  // `term` and any TERM here is dropped.
  std::vector<std::string> environment;
  std::filesystem::path cwd;  // the test's own when empty
  unsigned short columns = 80;
  unsigned short rows = 24;
  std::string term = "xterm-256color";
};

// The process environment with `changes` applied: a value sets, none removes.
std::vector<std::string> environment_with(
    const std::map<std::string, std::optional<std::string>>& changes);

// Text without ANSI escape sequences and carriage returns.
std::string strip_ansi(std::string_view bytes);

// How a child ended, as a shell reports it: the exit code, or 128 plus the
// signal that ended it.
struct PtyExit {
  int status = -1;
  bool signalled = false;
  int signal = 0;
  bool timed_out = false;  // killed at the deadline
};

class PtySession {
 public:
  // None (the reason on standard error) when the terminal or the child
  // cannot be made.
  static std::unique_ptr<PtySession> start(const PtyLaunch& launch);
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  pid_t pid() const { return pid_; }

  // The bytes as typed; keys of their own below.
  bool send(std::string_view bytes);
  static constexpr std::string_view kEnter = "\r";
  static constexpr std::string_view kUp = "\x1b[A";
  static constexpr std::string_view kDown = "\x1b[B";
  static constexpr std::string_view kSpace = " ";
  static constexpr std::string_view kCtrlC = "\x03";
  static constexpr std::string_view kEscape = "\x1b";

  // Reads until the stripped output after `from` (a `mark()` taken
  // earlier) holds `text`, or the deadline passes; whether it did.
  bool wait_for(std::string_view text, std::chrono::milliseconds within,
                std::size_t from = 0);
  // Reads until the drawn bytes run past `raw_from` (a size of
  // `transcript()` taken earlier); whether they did within the time.
  bool wait_for_output(std::size_t raw_from, std::chrono::milliseconds within);
  // Reads what arrives until nothing has come for `quiet` (or `within`
  // passes).
  void settle(std::chrono::milliseconds quiet, std::chrono::milliseconds within);
  // Where the stripped output ends now, for a later `wait_for`.
  std::size_t mark() const { return text_.size(); }

  // Everything the program wrote, as written.
  const std::string& transcript() const { return raw_; }
  // The same without escape sequences and carriage returns.
  const std::string& text() const { return text_; }
  // The rows the terminal shows now, trailing blanks trimmed.
  std::vector<std::string> screen() const;
  std::string screen_text() const;

  // Waits for the child to end, reading its output meanwhile. At the
  // deadline the child is killed, or with `kill_at_deadline` off left
  // running (the result then has only `timed_out`).
  PtyExit wait_exit(std::chrono::milliseconds within, bool kill_at_deadline = true);

  // The terminal's modes now and as they were before the child ran.
  termios modes_now() const;
  const termios& modes_at_start() const { return initial_modes_; }
  // Echo, line editing, signals and input translation as at the start.
  bool modes_restored() const;

 private:
  PtySession() = default;
  // One poll-and-read; false when nothing came within `wait`.
  bool pump(std::chrono::milliseconds wait);
  void absorb(std::string_view bytes);

  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  PtyExit exit_;
  termios initial_modes_{};
  std::string raw_;
  std::string text_;
  std::string pending_;  // an escape sequence cut off at the end of a read

  struct Screen;
  std::unique_ptr<Screen> screen_;
};

}  // namespace qx::testing
