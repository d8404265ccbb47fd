/*
 * Runs a child program on a pseudo-terminal and keeps what it writes in three forms: raw bytes,
 * text without escapes, and a simulated screen. Starting a session opens the terminal, saves its
 * modes and forks, and the parent keeps both ends open. No thread reads in the background: output
 * moves only while a waiting call runs pump, which hands each read to absorb. The accessors
 * therefore show the state as of the last wait. The child's exit status is collected once and
 * stored, and the destructor kills a child not yet collected.
 */
#include "support/pty_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace qx::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Length of the escape sequence at the start of `bytes` (which starts with
// ESC); 0 when it is cut off before its end.
std::size_t pty_escape_length(std::string_view bytes) {
  if (bytes.size() < 2) return 0;
  const char kind = bytes[1];
  // A control sequence runs to its first byte in 0x40 to 0x7e: in ESC [ 3 1 m the m sits at index
  // 4, so the length is 5.
  if (kind == '[') {
    for (std::size_t i = 2; i < bytes.size(); ++i) {
      const auto c = static_cast<unsigned char>(bytes[i]);
      if (c >= 0x40 && c <= 0x7e) return i + 1;
    }
    return 0;
  }
  // This kind carries free text, so letters do not end it; it runs to a BEL or to the two bytes
  // ESC and backslash.
  if (kind == ']') {
    for (std::size_t i = 2; i < bytes.size(); ++i) {
      if (bytes[i] == '\a') return i + 1;
      if (bytes[i] == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '\\') return i + 2;
    }
    return 0;
  }
  if (kind == '(' || kind == ')') return bytes.size() >= 3 ? 3 : 0;
  return 2;
}

// Bytes of the UTF-8 character that starts with `lead`.
std::size_t pty_utf8_length(unsigned char lead) {
  return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

// Parses one decimal parameter. Empty text or any non-digit gives the fallback, so a list such as
// "1;31" must be split at its semicolon first.
int pty_number(std::string_view params, int fallback) {
  if (params.empty()) return fallback;
  int value = 0;
  for (char c : params) {
    if (c < '0' || c > '9') return fallback;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

// Enough of a terminal for what command-line programs draw: text, line
// ends, cursor moves by rows and columns, erasing lines and the rest of
// the screen. A character is one cell, whatever its width.
struct PtySession::Screen {
  // Both sizes must be at least 1, since the cursor clamps below compute columns - 1 and
  // rows.size() - 1 on unsigned values.
  Screen(std::size_t columns, std::size_t rows)
      : columns(columns), rows(rows, std::vector<std::string>(columns, " ")) {}

  std::size_t columns;
  std::vector<std::vector<std::string>> rows;
  std::size_t row = 0;
  std::size_t column = 0;

  // On the last row the top row is dropped and a blank one added, so the row count and the
  // cursor's row stay as they are. The column is kept too; only a carriage return resets it.
  void line_feed() {
    if (row + 1 < rows.size()) {
      ++row;
      return;
    }
    rows.erase(rows.begin());
    rows.emplace_back(columns, " ");
  }

  // Wrapping is delayed: filling the last cell leaves column equal to columns, and the next
  // character moves to a new line. A line of exactly 80 characters on an 80-column screen thus
  // does not scroll by itself.
  void put(std::string cell) {
    if (column >= columns) {
      column = 0;
      line_feed();
    }
    rows[row][column++] = std::move(cell);
  }

  void erase_line_from(std::size_t from) {
    for (std::size_t c = from; c < columns; ++c) rows[row][c] = " ";
  }

  void control(std::string_view sequence) {
    if (sequence.size() < 3 || sequence[1] != '[') return;
    const char final_byte = sequence.back();
    std::string_view params = sequence.substr(2, sequence.size() - 3);
    if (!params.empty() && params.front() == '?') return;  // modes: cursor shown/hidden
    const int n = pty_number(params, 1);
    // Zero counts as one here, so ESC [ 0 A moves up one row just as ESC [ A does.
    const auto step = static_cast<std::size_t>(std::max(n, 1));
    switch (final_byte) {
      case 'A':
        // Compared before subtracting because the values are unsigned: from row 2, a step of 5
        // stops at 0 instead of wrapping round.
        row = row > step ? row - step : 0;
        break;
      case 'B':
        row = std::min(rows.size() - 1, row + step);
        break;
      case 'C':
        column = std::min(columns - 1, column + step);
        break;
      case 'D':
        column = column > step ? column - step : 0;
        break;
      case 'G':
        // Columns in the sequence count from 1, the cells from 0: ESC [ 5 G puts the cursor at
        // index 4.
        column = std::min(columns - 1, step - 1);
        break;
      case 'H': {
        // "3;10" goes to row index 2, column index 9. With no semicolon the whole text is the row
        // and the column is the first; with no parameters the cursor goes home.
        const auto semicolon = params.find(';');
        const int r = pty_number(params.substr(0, semicolon), 1);
        const int c =
            semicolon == std::string_view::npos ? 1 : pty_number(params.substr(semicolon + 1), 1);
        row = std::min(rows.size() - 1, static_cast<std::size_t>(std::max(r, 1) - 1));
        column = std::min(columns - 1, static_cast<std::size_t>(std::max(c, 1) - 1));
        break;
      }
      case 'J': {
        const int mode = pty_number(params, 0);
        if (mode == 2) {
          for (auto& line : rows) std::fill(line.begin(), line.end(), " ");
        } else {
          erase_line_from(column);
          for (std::size_t r = row + 1; r < rows.size(); ++r)
            std::fill(rows[r].begin(), rows[r].end(), " ");
        }
        break;
      }
      case 'K': {
        const int mode = pty_number(params, 0);
        if (mode == 2) {
          erase_line_from(0);
        } else if (mode == 0) {
          erase_line_from(column);
        }
        break;
      }
      default:
        break;  // colours and attributes leave the text alone
    }
  }

  void feed(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      const auto c = static_cast<unsigned char>(bytes[i]);
      if (c == 0x1b) {
        const std::size_t length = pty_escape_length(bytes.substr(i));
        control(bytes.substr(i, length));
        i += length;
        continue;
      }
      if (c == '\r') {
        column = 0;
      } else if (c == '\n') {
        line_feed();
      } else if (c == '\b') {
        if (column > 0) --column;
      } else if (c == '\t') {
        // Moves to the next multiple of 8 without erasing: column 3 goes to 8, and column 79 of 80
        // stays at 79.
        column = std::min(columns - 1, (column / 8 + 1) * 8);
      } else if (c >= 0x20) {
        // All bytes of a UTF-8 character go into one cell, so the cursor advances by one column,
        // not by one per byte.
        const std::size_t length = std::min(pty_utf8_length(c), bytes.size() - i);
        put(std::string(bytes.substr(i, length)));
        i += length;
        continue;
      }
      ++i;
    }
  }
};

// Every name in the changes is first left out of the inherited list, then those with a value are
// appended, so a replaced variable does not appear twice.
std::vector<std::string> environment_with(
    const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    const std::string name(text.substr(0, text.find('=')));
    if (changes.contains(name)) continue;
    out.emplace_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) out.push_back(name + "=" + *value);
  }
  return out;
}

std::string strip_ansi(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (bytes[i] == '\x1b') {
      const std::size_t length = pty_escape_length(bytes.substr(i));
      // An unfinished sequence ends the result here; nothing from its ESC onwards is returned.
      if (length == 0) break;
      i += length;
      continue;
    }
    if (bytes[i] != '\r') out.push_back(bytes[i]);
    ++i;
  }
  return out;
}

std::unique_ptr<PtySession> PtySession::start(const PtyLaunch& launch) {
  // The constructor is private, so std::make_unique cannot call it. On the early returns below,
  // the destructor closes whatever was opened and, with pid_ still -1, signals no process.
  auto session = std::unique_ptr<PtySession>(new PtySession());
  winsize size{};
  size.ws_col = launch.columns;
  size.ws_row = launch.rows;
  if (::openpty(&session->master_, &session->slave_, nullptr, nullptr, &size) != 0) {
    std::fprintf(stderr, "openpty: %s\n", std::strerror(errno));
    return nullptr;
  }
  ::fcntl(session->master_, F_SETFD, FD_CLOEXEC);
  ::tcgetattr(session->slave_, &session->initial_modes_);
  session->screen_ = std::make_unique<Screen>(launch.columns, launch.rows);

  // Everything the child needs is built before the fork: after it, the
  // child only calls what is safe in a forked copy of a threaded process.
  std::vector<std::string> argv_text{launch.program};
  // The first entry is both argv[0] and the path given to execve, which does not search PATH.
  argv_text.insert(argv_text.end(), launch.args.begin(), launch.args.end());
  std::vector<std::string> env_text;
  for (const auto& entry : launch.environment) {
    if (!entry.starts_with("TERM=")) env_text.push_back(entry);
  }
  if (!launch.term.empty()) env_text.push_back("TERM=" + launch.term);
  // These pointers refer to the strings' own storage, so argv_text and env_text must not change or
  // go out of scope before execve.
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string cwd = launch.cwd.string();
  // The child's copy of the terminal side becomes its controlling terminal;
  // the test keeps its own copy open for reading the modes afterwards.
  const int child_slave = ::dup(session->slave_);
  ::fcntl(session->slave_, F_SETFD, FD_CLOEXEC);

  const pid_t pid = ::fork();
  if (pid < 0) {
    std::fprintf(stderr, "fork: %s\n", std::strerror(errno));
    ::close(child_slave);
    return nullptr;
  }
  // The child leaves through _exit so that it does not run the parent's exit handlers or flush its
  // copied stdio buffers. Status 126 means the setup failed, 127 that execve did. Ignored signals
  // stay ignored across execve, hence the resets to the default.
  if (pid == 0) {
    ::close(session->master_);
    // Starts a new session, makes the terminal its controlling one and puts it on standard input,
    // output and error; Ctrl-C bytes then reach the child as SIGINT while the terminal has ISIG
    // on.
    if (::login_tty(child_slave) != 0) ::_exit(126);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(child_slave);
  session->pid_ = pid;
  return session;
}

PtySession::~PtySession() {
  // Once collected, the pid may belong to another process, so it must not be signalled again. The
  // waitpid keeps a killed child from staying behind as a zombie.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
}

bool PtySession::send(std::string_view bytes) {
  // A write may take only part of the bytes; the rest is sent on the next round.
  while (!bytes.empty()) {
    const ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "writing to the terminal: %s\n", std::strerror(errno));
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The raw transcript grows by the full read at once, while text_ and screen_ can lag behind by the
// bytes held in pending_.
void PtySession::absorb(std::string_view bytes) {
  raw_.append(bytes);
  pending_.append(bytes);
  // Keep an escape sequence that a read cut in two until its end arrives.
  std::size_t complete = pending_.size();
  const auto last_escape = pending_.rfind('\x1b');
  if (last_escape != std::string::npos &&
      pty_escape_length(std::string_view(pending_).substr(last_escape)) == 0) {
    complete = last_escape;
  }
  const std::string_view ready = std::string_view(pending_).substr(0, complete);
  text_ += strip_ansi(ready);
  screen_->feed(ready);
  pending_.erase(0, complete);
}

bool PtySession::pump(std::chrono::milliseconds wait) {
  pollfd fd{master_, POLLIN, 0};
  // A negative timeout would make poll block without limit, so it is raised to 0, which only
  // checks.
  const int ready = ::poll(&fd, 1, static_cast<int>(std::max<long long>(wait.count(), 0)));
  if (ready <= 0 || (fd.revents & POLLIN) == 0) return false;
  char buffer[4096];
  const ssize_t n = ::read(master_, buffer, sizeof buffer);
  if (n <= 0) return false;
  absorb(std::string_view(buffer, static_cast<std::size_t>(n)));
  return true;
}

bool PtySession::wait_for(std::string_view text, std::chrono::milliseconds within,
                          std::size_t from) {
  const auto deadline = Clock::now() + within;
  while (true) {
    // Checked before the clock, so text already read is found even with a wait of zero. The search
    // covers the accumulated text, so a match may span several reads.
    if (from <= text_.size() && text_.find(text, from) != std::string::npos) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pump(std::min(left, std::chrono::milliseconds(50)));
  }
}

bool PtySession::wait_for_output(std::size_t raw_from, std::chrono::milliseconds within) {
  const auto deadline = Clock::now() + within;
  while (raw_.size() <= raw_from) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pump(std::min(left, std::chrono::milliseconds(50)));
  }
  return true;
}

void PtySession::settle(std::chrono::milliseconds quiet, std::chrono::milliseconds within) {
  const auto deadline = Clock::now() + within;
  auto last = Clock::now();
  // Each read restarts the quiet period. With quiet at 100 ms, a program drawing every 50 ms keeps
  // this going until the overall deadline.
  while (Clock::now() < deadline && Clock::now() - last < quiet) {
    if (pump(std::chrono::milliseconds(10))) last = Clock::now();
  }
}

std::vector<std::string> PtySession::screen() const {
  std::vector<std::string> out;
  for (const auto& cells : screen_->rows) {
    std::string line;
    for (const auto& cell : cells) line += cell;
    // On a blank row the search gives npos, and npos + 1 is 0, so the whole line is erased. Such
    // rows stay in the result as empty strings, keeping indexes equal to screen rows.
    line.erase(line.find_last_not_of(' ') + 1);
    out.push_back(std::move(line));
  }
  return out;
}

std::string PtySession::screen_text() const {
  std::string out;
  for (const auto& line : screen()) out += line + "\n";
  return out;
}

// A second call after the child was collected skips the wait and returns the stored result, after
// reading any output left. That last read stops after 20 ms without data, not at an end of file,
// because this process still holds slave_ open.
PtyExit PtySession::wait_exit(std::chrono::milliseconds within, bool kill_at_deadline) {
  const auto deadline = Clock::now() + within;
  int status = 0;
  bool timed_out = false;
  while (!reaped_) {
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (Clock::now() >= deadline) {
      // Nothing is stored on this path, so a later call can wait again and the destructor still
      // ends the child.
      if (!kill_at_deadline) return PtyExit{-1, false, 0, true};
      timed_out = true;
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    // Reading while waiting matters: a child that fills the terminal's buffer would block in its
    // write and never exit.
    pump(std::chrono::milliseconds(20));
  }
  if (!reaped_) {
    reaped_ = true;
    exit_.timed_out = timed_out;
    if (WIFEXITED(status)) {
      exit_.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      exit_.signalled = true;
      exit_.signal = WTERMSIG(status);
      // A child ended by SIGINT (2) reports 130, one killed at the deadline by SIGKILL (9) reports
      // 137.
      exit_.status = 128 + exit_.signal;
    }
  }
  // What the child wrote just before it ended is still in the terminal.
  while (pump(std::chrono::milliseconds(20))) {
  }
  return exit_;
}

termios PtySession::modes_now() const {
  termios modes{};
  ::tcgetattr(slave_, &modes);
  return modes;
}

bool PtySession::modes_restored() const {
  const termios now = modes_now();
  // Only the flags in these two masks and the VMIN and VTIME values are compared; a change to any
  // other mode still counts as restored.
  constexpr tcflag_t kLocal = ICANON | ECHO | ISIG | IEXTEN;
  constexpr tcflag_t kInput = ICRNL | IXON;
  return (now.c_lflag & kLocal) == (initial_modes_.c_lflag & kLocal) &&
         (now.c_iflag & kInput) == (initial_modes_.c_iflag & kInput) &&
         now.c_cc[VMIN] == initial_modes_.c_cc[VMIN] &&
         now.c_cc[VTIME] == initial_modes_.c_cc[VTIME];
}

}  // namespace qx::testing
