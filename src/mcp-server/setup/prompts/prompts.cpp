/*
 * Asks questions on a terminal and turns raw key bytes into choices, lines of text or an error
 * string. A question opens a terminal through the installed opener or the real one, draws itself
 * with a Frame, and loops between drawing and reading a key until a key ends it. Menus share one
 * loop, which reports how it ended, and the caller decides what quitting means. The terminal
 * object lives for one question; its destructor gives back the modes, cursor and signal handlers.
 * The saved modes and the raw flag are process-wide because signal handlers must reach them. On
 * Ctrl+C the frame is erased first, then the terminal is given back and SIGINT raised.
 */
#include "mcp-server/setup/prompts/prompts.hpp"

#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "mcp-server/shared/console.hpp"
#include "mcp-types/files/fd_io.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::setup {

namespace {

constexpr std::string_view kQuitRefused = "Quit not allowed in this case";
constexpr std::string_view kSelectHint = "  ↑/↓ move • Enter select • Ctrl+C exits";
constexpr std::string_view kConfirmHint = "  ↑/↓ move • Enter confirm • Ctrl+C exits";
constexpr std::string_view kEditorsTip =
    "  Tip: Detected editors are preselected; the review step lets you come back and change "
    "this.";
constexpr std::string_view kEditorsHint =
    "  ↑/↓ move • Space toggle • Enter confirm • Ctrl+C exits";
// How long the rest of an arrow key's sequence may take after its ESC
// before the ESC counts as a key of its own.
constexpr int kEscapeSequenceMs = 50;

// The terminal's modes before raw mode, for the signal handlers that give
// them back; only ever one question is open at a time.
struct termios g_saved_modes {};
// Nonzero while g_saved_modes must be put back. The type is one a signal handler may read and
// write. It is set only after the modes are saved, so a handler never restores an empty struct.
volatile sig_atomic_t g_raw_active = 0;
// The position of a signal here is also its position in RawTerminal::previous_, so both loops over
// this list must use the same order.
constexpr int kRestoredSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGABRT};

// Restores the terminal, then lets the signal take its default effect. The signal is blocked while
// its own handler runs, so the raised one is delivered once this returns, by then with the default
// action. Only async-signal-safe calls belong here: no allocation, locks or stdio.
void restore_on_signal(int signal_number) {
  if (g_raw_active != 0) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved_modes);
    static constexpr char kShowCursor[] = "\x1b[?25h";
    (void)!::write(STDERR_FILENO, kShowCursor, sizeof kShowCursor - 1);
    g_raw_active = 0;
  }
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// Both ends matter: keys are read from standard input and the question is drawn on standard error.
// Standard output may be redirected without stopping a question.
bool terminals_attached() { return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1; }

class RawTerminal final : public PromptTerminal {
 public:
  // The order of steps counts: save the modes, install the handlers, raise the flag, and only then
  // switch to raw mode. A signal arriving at any point after the switch therefore finds everything
  // it needs to undo it.
  static Result<std::unique_ptr<PromptTerminal>, std::string> open() {
    if (!terminals_attached()) return qx::err(std::string("not a terminal"));
    struct termios modes {};
    if (::tcgetattr(STDIN_FILENO, &modes) != 0) return qx::err(std::string("not a terminal"));
    g_saved_modes = modes;
    // Keys arrive one by one and unechoed; Ctrl+C arrives as a byte, so the
    // modes are given back before the process is interrupted.
    modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    // Without ICRNL, Enter arrives as a carriage return instead of a newline, which is why
    // read_key accepts both. Without IXON, Ctrl+S and Ctrl+Q arrive as bytes and no longer pause
    // the output.
    modes.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
    // A read blocks until one byte is there and has no timer of its own; timed waits are made with
    // poll in next_byte.
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    // From here on the destructor undoes the setup, so the failure return below also puts the
    // signal handlers and modes back.
    auto terminal = std::unique_ptr<RawTerminal>(new RawTerminal());
    for (std::size_t i = 0; i < std::size(kRestoredSignals); ++i) {
      struct sigaction action {};
      action.sa_handler = restore_on_signal;
      sigemptyset(&action.sa_mask);
      ::sigaction(kRestoredSignals[i], &action, &terminal->previous_[i]);
    }
    // Set before the modes change: a signal between the two lines then restores modes that are
    // still in place, which is harmless, whereas the other order could leave the terminal raw.
    g_raw_active = 1;
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &modes) != 0) {
      return qx::err(std::string("not a terminal"));
    }
    // Hides the cursor while the question is open; give_back shows it again.
    terminal->draw("\x1b[?25l");
    return std::unique_ptr<PromptTerminal>(std::move(terminal));
  }

  ~RawTerminal() override { give_back(); }

  // Blocks until a whole key is there. Bytes that mean nothing here are swallowed by reading the
  // next key, so the caller sees only the listed kinds.
  Result<Key, std::string> read_key() override {
    auto byte = next_byte(-1);
    if (!byte) return qx::err(std::move(byte.error()));
    // With an endless wait, -1 can only mean the end of input, not a time-out.
    if (*byte < 0) return Key{KeyKind::Closed, {}};
    const auto c = static_cast<unsigned char>(*byte);
    switch (c) {
      case '\r':
      case '\n':
        return Key{KeyKind::Enter, {}};
      case 0x03:
        return Key{KeyKind::Interrupt, {}};
      // Ctrl+D is a plain byte in raw mode, so it is mapped to the end of input by hand.
      case 0x04:
        return Key{KeyKind::Closed, {}};
      case 0x7f:
      case 0x08:
        return Key{KeyKind::Backspace, {}};
      case 0x15:
        return Key{KeyKind::ClearLine, {}};
      case 0x1b:
        return escape_sequence();
      default:
        break;
    }
    std::string text(1, static_cast<char>(c));
    // The lead byte gives the length of a UTF-8 character: 0xE2, for example, starts one of three
    // bytes, so two more are read. A character that stops arriving within the wait is returned
    // with the bytes it has.
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    while (text.size() < length) {
      auto more = next_byte(kEscapeSequenceMs);
      if (!more) return qx::err(std::move(more.error()));
      if (*more < 0) break;
      text += static_cast<char>(*more);
    }
    if (c < 0x20) return read_key();  // other control keys mean nothing here
    return Key{KeyKind::Text, std::move(text)};
  }

  void draw(std::string_view bytes) override { (void)types::write_fully(STDERR_FILENO, bytes); }

  std::size_t rows() const override {
    struct winsize size {};
    // A terminal that reports no size, or zero rows, is treated as having 24.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0) return 24;
    return size.ws_row;
  }

  // The terminal must be back to normal before SIGINT, since the signal may end the process
  // without running the destructor. If the process survives, this returns and the caller reports
  // the interruption.
  void interrupted() override {
    give_back();
    ::raise(SIGINT);
  }

 private:
  RawTerminal() = default;

  // Runs at most once per terminal: after interrupted() has called it, the destructor's call does
  // nothing. The raw flag drops before the earlier handlers return, so a signal in between skips
  // the restore and is simply raised again.
  void give_back() {
    if (given_back_) return;
    given_back_ = true;
    draw("\x1b[?25h");
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved_modes);
    g_raw_active = 0;
    for (std::size_t i = 0; i < std::size(kRestoredSignals); ++i) {
      ::sigaction(kRestoredSignals[i], &previous_[i], nullptr);
    }
  }

  // A byte, -1 at the end of input or when `wait_ms` (>= 0) passed first.
  Result<int, std::string> next_byte(int wait_ms) {
    // A poll or read cut short by a signal is tried again, and the poll then starts its full wait
    // anew.
    for (;;) {
      if (wait_ms >= 0) {
        // Polling first is what bounds the wait, as the read below would block for as long as no
        // byte came.
        pollfd ready{STDIN_FILENO, POLLIN, 0};
        const int polled = ::poll(&ready, 1, wait_ms);
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return -1;
      }
      unsigned char byte = 0;
      const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
      if (got == 1) return static_cast<int>(byte);
      if (got == 0) return -1;
      if (errno == EINTR) continue;
      return qx::err(std::string(::strerror(errno)));
    }
  }

  // Tells a lone Escape from an arrow key, which sends ESC, then '[' or 'O', then a letter. ESC [
  // A is Up and ESC [ B is Down. Silence after ESC, or a different byte, counts as Escape, and
  // that byte is consumed.
  Result<Key, std::string> escape_sequence() {
    auto next = next_byte(kEscapeSequenceMs);
    if (!next) return qx::err(std::move(next.error()));
    if (*next != '[' && *next != 'O') return Key{KeyKind::Escape, {}};
    // CSI parameters, then the final byte that names the key.
    for (;;) {
      auto final_byte = next_byte(kEscapeSequenceMs);
      if (!final_byte) return qx::err(std::move(final_byte.error()));
      if (*final_byte < 0) return Key{KeyKind::Escape, {}};
      // Bytes from 0x40 to 0x7e end a sequence; others are parameters and are skipped. For ESC [ 3
      // ~ the '3' is passed over, '~' ends it, and since it is no arrow the next key is read
      // instead.
      if (*final_byte >= 0x40 && *final_byte <= 0x7e) {
        if (*final_byte == 'A') return Key{KeyKind::Up, {}};
        if (*final_byte == 'B') return Key{KeyKind::Down, {}};
        return read_key();
      }
    }
  }

  bool given_back_ = false;
  struct sigaction previous_[std::size(kRestoredSignals)]{};
};

// Guards the installed opener. Both are function-local statics, so they are built on first use,
// whatever the order in which other globals are initialised.
std::mutex& opener_lock() {
  static std::mutex lock;
  return lock;
}

PromptTerminalOpener& opener() {
  static PromptTerminalOpener installed;
  return installed;
}

Result<std::unique_ptr<PromptTerminal>, std::string> open_terminal() {
  // The opener is copied under the lock and called after it is released, so opening a terminal
  // never holds the lock and an opener may itself replace the installed one.
  PromptTerminalOpener chosen;
  {
    std::lock_guard lock(opener_lock());
    chosen = opener();
  }
  return chosen ? chosen() : open_prompt_terminal();
}

void print_hint_line(std::string_view text, std::string_view style) {
  const std::string line =
      paint(console_text(text), style, types::styled_output(STDOUT_FILENO)) + "\n";
  // The line is written straight to the descriptor, so text still buffered in stdout must go out
  // first or it would appear after the hint.
  std::fflush(stdout);
  (void)types::write_fully(STDOUT_FILENO, line);
}

std::string styled(std::string_view text, std::string_view codes) {
  return codes.empty() ? std::string(text) : paint(text, codes, true);
}

// Draws a question in place: each frame replaces the one before.
class Frame {
 public:
  explicit Frame(PromptTerminal& terminal) : terminal_(terminal) {}

  // Lines are joined without a final line break, which leaves the cursor on the last line of the
  // frame; clearing() counts on that.
  void show(const std::vector<std::string>& lines) {
    std::string out = clearing();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // The explicit carriage return starts the next line at the first column even where the
      // terminal does not add one.
      if (i > 0) out += "\r\n";
      out += lines[i];
    }
    drawn_ = lines.size();
    terminal_.draw(out);
  }

  // The frame gives way to the one-line answer.
  void answer(const PromptTheme& theme, std::string_view prompt, std::string_view value) {
    std::string out = clearing();
    out += styled(theme.success_prefix, theme.success_prefix_style);
    out += styled(prompt, theme.prompt_style);
    out += ' ';
    out += styled(theme.success_suffix, theme.success_suffix_style);
    out += ' ';
    out += styled(value, theme.values_style);
    out += "\r\n";
    // The answer is no longer part of a frame, so forgetting the line count keeps later clearing
    // from erasing it.
    drawn_ = 0;
    terminal_.draw(out);
  }

  // Erases the question and leaves no answer behind. With nothing drawn it does nothing, so a
  // second call is harmless.
  void abandon() {
    if (drawn_ > 0) terminal_.draw(clearing());
    drawn_ = 0;
  }

 private:
  // Returns to the frame's first line and erases from there down. After a frame of 4 lines the
  // cursor is on the fourth, so it moves up 3. A single line needs no move, and the code skips it
  // because terminals take a count of 0 as 1.
  std::string clearing() const {
    if (drawn_ == 0) return {};
    std::string out = "\r";
    if (drawn_ > 1) out += "\x1b[" + std::to_string(drawn_ - 1) + "A";
    out += "\x1b[J";
    return out;
  }

  PromptTerminal& terminal_;
  std::size_t drawn_ = 0;
};

std::string question_line(const PromptTheme& theme, std::string_view prompt,
                          std::string_view rest = {}) {
  std::string line = styled(theme.prompt_prefix, theme.prompt_prefix_style);
  line += ' ';
  line += styled(prompt, theme.prompt_style);
  line += ' ';
  line += styled(theme.prompt_suffix, theme.prompt_suffix_style);
  if (!rest.empty()) {
    line += ' ';
    line += rest;
  }
  return line;
}

// The items that fit the terminal, around the cursor.
std::pair<std::size_t, std::size_t> visible_window(std::size_t count, std::size_t cursor,
                                                   std::size_t rows) {
  // One row goes to the question and one is kept spare, but at least three items are shown even on
  // a tiny terminal.
  const std::size_t room = std::max<std::size_t>(3, rows > 2 ? rows - 2 : 3);
  if (count <= room) return {0, count};
  // Centres the window on the cursor, then holds it inside the list. With 20 items and 12 rows the
  // room is 10: cursor 12 shows items 7 to 16, cursor 2 starts at 0, and cursor 18 would start at
  // 13 but is held at 10.
  std::size_t first = cursor >= room / 2 ? cursor - room / 2 : 0;
  first = std::min(first, count - room);
  return {first, first + room};
}

enum class MenuEnd : unsigned char { Chosen, Quit, Interrupted };

// The cursor is an index into the full item list, not into the visible window.
struct MenuOutcome {
  MenuEnd end = MenuEnd::Chosen;
  std::size_t cursor = 0;
};

// The loop shared by both menus: moves, toggles (when `ticks` is given) and
// the keys that end it.
Result<MenuOutcome, std::string> run_menu(PromptTerminal& terminal, Frame& frame,
                                          const PromptTheme& theme, std::string_view prompt,
                                          std::span<const std::string> items,
                                          std::vector<bool>* ticks) {
  // The list must not be empty, since wrapping and toggling index into it; both callers check that
  // first. When given, `ticks` must hold an entry for each item.
  std::size_t cursor = 0;
  for (;;) {
    std::vector<std::string> lines{question_line(theme, prompt)};
    // Worked out anew for each frame, so a resized terminal is taken into account at the next key.
    const auto [first, last] = visible_window(items.size(), cursor, terminal.rows());
    for (std::size_t i = first; i < last; ++i) {
      const bool active = i == cursor;
      std::string line = active ? styled(theme.active_item_prefix, theme.active_item_prefix_style)
                                : theme.inactive_item_prefix;
      line += ' ';
      if (ticks != nullptr) {
        line += (*ticks)[i]
                    ? styled(theme.checked_item_prefix, theme.checked_item_prefix_style)
                    : styled(theme.unchecked_item_prefix, theme.unchecked_item_prefix_style);
      }
      line += active ? styled(items[i], theme.active_item_style) : items[i];
      lines.push_back(std::move(line));
    }
    frame.show(lines);

    auto key = terminal.read_key();
    if (!key) return qx::err(std::move(key.error()));
    switch (key->kind) {
      case KeyKind::Up:
        // Moving wraps round: up from the first item lands on the last, and down from the last on
        // the first.
        cursor = cursor == 0 ? items.size() - 1 : cursor - 1;
        break;
      case KeyKind::Down:
        cursor = cursor + 1 == items.size() ? 0 : cursor + 1;
        break;
      case KeyKind::Enter:
        return MenuOutcome{MenuEnd::Chosen, cursor};
      case KeyKind::Escape:
        return MenuOutcome{MenuEnd::Quit, cursor};
      case KeyKind::Interrupt:
        return MenuOutcome{MenuEnd::Interrupted, cursor};
      case KeyKind::Closed:
        return qx::err(std::string("the input ended before an answer"));
      // The letters k and j move like the arrows and q quits. Space toggles the caller's ticks in
      // place, and does nothing in a single choice.
      case KeyKind::Text:
        if (key->text == "k") {
          cursor = cursor == 0 ? items.size() - 1 : cursor - 1;
        } else if (key->text == "j") {
          cursor = cursor + 1 == items.size() ? 0 : cursor + 1;
        } else if (key->text == "q") {
          return MenuOutcome{MenuEnd::Quit, cursor};
        } else if (key->text == " " && ticks != nullptr) {
          (*ticks)[cursor] = !(*ticks)[cursor];
        }
        break;
      case KeyKind::Backspace:
      case KeyKind::ClearLine:
        break;
    }
  }
}

// What Escape and `q` mean to a single choice.
enum class QuitRule : unsigned char { Refused, FirstItem, Cancels };

// None only under QuitRule::Cancels, when the list was left.
Result<std::optional<std::size_t>, std::string> single_choice(std::string_view prompt,
                                                              std::span<const std::string> items,
                                                              QuitRule quit) {
  if (items.empty()) return qx::err(std::string("no items to choose from"));
  auto terminal = open_terminal();
  if (!terminal) return qx::err(std::move(terminal.error()));
  const PromptTheme theme = setup_prompt_theme();
  // Declared after the terminal it refers to, so it is destroyed first.
  Frame frame(**terminal);
  auto outcome = run_menu(**terminal, frame, theme, prompt, items, nullptr);
  if (!outcome) {
    frame.abandon();
    return qx::err(std::move(outcome.error()));
  }
  switch (outcome->end) {
    case MenuEnd::Interrupted:
      // The frame is erased while the terminal is still raw and the process still running; raising
      // the signal may end it.
      frame.abandon();
      (*terminal)->interrupted();
      return qx::err(std::string("interrupted"));
    case MenuEnd::Quit:
      // Quitting is shown as an ordinary answer here, so the screen tells the user which item was
      // taken.
      if (quit == QuitRule::FirstItem) {
        frame.answer(theme, prompt, items.front());
        return std::optional<std::size_t>(0);
      }
      frame.abandon();
      if (quit == QuitRule::Cancels) return std::optional<std::size_t>();
      return qx::err(std::string(kQuitRefused));
    case MenuEnd::Chosen:
      break;
  }
  frame.answer(theme, prompt, items[outcome->cursor]);
  return std::optional<std::size_t>(outcome->cursor);
}

// What Enter on an empty line does: returns it, keeps the prompt open, or
// returns the default shown beside the question.
struct EmptyAnswer {
  bool accepted = true;
  std::optional<std::string_view> fallback;
};

// Reads one line, redrawing after each key. Paths that leave without an answer wipe what was
// typed, because the same loop serves hidden input.
Result<std::string, std::string> line_input(std::string_view prompt, bool hidden,
                                            EmptyAnswer empty = {}) {
  auto terminal = open_terminal();
  if (!terminal) return qx::err(std::move(terminal.error()));
  const PromptTheme theme = setup_prompt_theme();
  Frame frame(**terminal);
  std::string text;
  // Zeroes the text's current bytes and keeps its length, so it has to run before anything that
  // shortens or empties the string.
  auto wipe = [&] { ::explicit_bzero(text.data(), text.size()); };
  for (;;) {
    // Hidden text is left out of the frame altogether, so not even its length shows while typing.
    std::string shown = hidden ? std::string() : text;
    if (shown.empty() && empty.fallback) {
      shown = styled("(" + std::string(*empty.fallback) + ")", theme.defaults_style);
    }
    frame.show({question_line(theme, prompt, shown)});
    auto key = (*terminal)->read_key();
    if (!key) {
      wipe();
      frame.abandon();
      return qx::err(std::move(key.error()));
    }
    switch (key->kind) {
      case KeyKind::Enter:
        // The default is filled in before the emptiness check. With the default "main", Enter on
        // an empty line returns "main" even though empty lines are not accepted; with no default
        // the check keeps the prompt open.
        if (text.empty() && empty.fallback) text = std::string(*empty.fallback);
        if (text.empty() && !empty.accepted) break;
        // The mask has a fixed width, so the finished line does not reveal how long the hidden
        // text is.
        frame.answer(theme, prompt, hidden ? std::string_view("********") : std::string_view(text));
        return text;
      case KeyKind::Interrupt:
        wipe();
        frame.abandon();
        (*terminal)->interrupted();
        return qx::err(std::string("interrupted"));
      case KeyKind::Closed:
        wipe();
        frame.abandon();
        return qx::err(std::string("the input ended before an answer"));
      case KeyKind::Backspace:
        // In "é", the bytes 0xC3 0xA9, the last byte is a continuation byte, so the cut moves back
        // to 0xC3 and both go. On an empty line the key does nothing.
        if (!text.empty()) {
          // Whole characters go, not single bytes of them.
          std::size_t cut = text.size() - 1;
          while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
          ::explicit_bzero(text.data() + cut, text.size() - cut);
          // Shrinking only changes the length, so the removed bytes had to be zeroed before this.
          text.resize(cut);
        }
        break;
      case KeyKind::ClearLine:
        wipe();
        text.clear();
        break;
      case KeyKind::Text:
        // Growing may move the text: the old buffer must not keep a copy.
        if (text.size() + key->text.size() > text.capacity()) {
          std::string grown;
          // Room is made ahead, at least 64 bytes and otherwise double: a full buffer of 64 grows
          // to 128. Appending one character then fits without the string moving itself. The old
          // buffer is wiped after the copy and before the swap.
          grown.reserve(std::max<std::size_t>(64, text.capacity() * 2));
          grown = text;
          wipe();
          text.swap(grown);
        }
        text += key->text;
        ::explicit_bzero(key->text.data(), key->text.size());
        break;
      case KeyKind::Up:
      case KeyKind::Down:
      case KeyKind::Escape:
        break;
    }
  }
}

}  // namespace

// Takes the glyphs from glyph() and leaves the remaining fields at their defaults. Check and tick
// glyphs carry their own trailing space because the drawing code adds none after them, while it
// does add one after the item pointer.
PromptTheme setup_prompt_theme() {
  const auto shown = [](Glyph which) { return std::string(glyph(which)); };
  PromptTheme theme;
  theme.prompt_suffix = shown(Glyph::PromptEnd);
  theme.success_prefix = shown(Glyph::Check) + " ";
  theme.success_suffix = shown(Glyph::Separator);
  theme.error_prefix = shown(Glyph::HeavyCross);
  theme.active_item_prefix = shown(Glyph::Pointer);
  theme.checked_item_prefix = shown(Glyph::Ticked) + " ";
  theme.unchecked_item_prefix = shown(Glyph::Open) + " ";
  theme.picked_item_prefix = shown(Glyph::Pointer);
  return theme;
}

Result<std::unique_ptr<PromptTerminal>, std::string> open_prompt_terminal() {
  return RawTerminal::open();
}

// An installed opener counts as attached without being called, so this agrees with the terminal
// open_terminal would choose.
bool prompt_terminal_attached() {
  {
    std::lock_guard lock(opener_lock());
    if (opener()) return true;
  }
  return terminals_attached();
}

void set_prompt_terminal_opener(PromptTerminalOpener replacement) {
  std::lock_guard lock(opener_lock());
  opener() = std::move(replacement);
}

SecretText::SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) {
  other.wipe();
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  // Without this check, assigning an object to itself would wipe its own text.
  if (this != &other) {
    // The old text is zeroed before its buffer is released or overwritten by the assignment.
    wipe();
    text_ = std::move(other.text_);
    other.wipe();
  }
  return *this;
}

SecretText::~SecretText() { wipe(); }

// Zeroing comes before clear(), which sets the length to 0 and would leave nothing for
// explicit_bzero to cover. That call is used because a plain memset of memory about to be freed
// may be optimised away.
void SecretText::wipe() noexcept {
  ::explicit_bzero(text_.data(), text_.size());
  text_.clear();
}

Result<std::size_t, std::string> prompt_select(std::string_view prompt,
                                               std::span<const std::string> items) {
  print_hint_line(kSelectHint, "2");
  auto chosen = single_choice(prompt, items, QuitRule::Refused);
  if (!chosen) return qx::err(std::move(chosen.error()));
  // The inner optional is empty only under QuitRule::Cancels, so under Refused it can be
  // dereferenced.
  return **chosen;
}

Result<std::optional<std::size_t>, std::string> prompt_select_or_leave(
    std::string_view prompt, std::span<const std::string> items) {
  print_hint_line(kSelectHint, "2");
  return single_choice(prompt, items, QuitRule::Cancels);
}

Result<std::vector<std::size_t>, std::string> prompt_multi_select(
    std::string_view prompt, std::span<const std::string> items, std::vector<bool> ticked,
    std::string_view hint) {
  if (!hint.empty()) print_hint_line(hint, "2");
  // Nothing to choose from is an empty answer, not an error as in a single choice, and no terminal
  // is opened for it.
  if (items.empty()) return std::vector<std::size_t>{};
  // Fits the ticks to the items: missing ones start unticked and surplus ones are dropped. The
  // menu indexes this vector by item.
  ticked.resize(items.size(), false);
  auto terminal = open_terminal();
  if (!terminal) return qx::err(std::move(terminal.error()));
  const PromptTheme theme = setup_prompt_theme();
  Frame frame(**terminal);
  auto outcome = run_menu(**terminal, frame, theme, prompt, items, &ticked);
  if (!outcome) {
    frame.abandon();
    return qx::err(std::move(outcome.error()));
  }
  // Quitting discards the toggles made so far, and the caller gets an error instead of a partial
  // selection.
  if (outcome->end != MenuEnd::Chosen) {
    frame.abandon();
    if (outcome->end == MenuEnd::Interrupted) {
      (*terminal)->interrupted();
      return qx::err(std::string("interrupted"));
    }
    return qx::err(std::string(kQuitRefused));
  }
  // The ticks decide the result and the cursor plays no part. Enter with nothing ticked succeeds
  // with an empty list and an empty summary.
  std::vector<std::size_t> chosen;
  std::string summary;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!ticked[i]) continue;
    chosen.push_back(i);
    if (!summary.empty()) summary += ", ";
    summary += items[i];
  }
  frame.answer(theme, prompt, summary);
  return chosen;
}

Result<bool, std::string> prompt_yes_no(std::string_view question) {
  print_hint_line(kConfirmHint, "2");
  static const std::string kChoices[] = {"Yes", "No"};
  auto chosen = single_choice(question, kChoices, QuitRule::FirstItem);
  if (!chosen) return qx::err(std::move(chosen.error()));
  // Index 0 is "Yes", which is also what Escape and `q` give. Ctrl+C and the end of input come
  // back as errors, never as "No".
  return **chosen == 0;
}

Result<std::string, std::string> prompt_text(std::string_view prompt,
                                             std::optional<std::string_view> default_text) {
  return line_input(prompt, false, EmptyAnswer{false, default_text});
}

Result<SecretText, std::string> prompt_hidden(std::string_view prompt) {
  auto text = line_input(prompt, true);
  if (!text) return qx::err(std::move(text.error()));
  SecretText secret(std::move(*text));
  ::explicit_bzero(text->data(), text->size());
  return secret;
}

Result<std::vector<types::ClientKind>, std::string> prompt_select_editors(
    std::span<const types::ClientKind> detected) {
  // The three lists grow together, so an index chosen in the menu also finds its editor. Order
  // follows all_client_kinds(), not `detected`, and detected kinds that are not editors are left
  // out.
  std::vector<types::ClientKind> editors;
  std::vector<std::string> labels;
  std::vector<bool> ticked;
  for (types::ClientKind kind : types::all_client_kinds()) {
    if (!types::is_editor_kind(kind)) continue;
    const bool found = std::find(detected.begin(), detected.end(), kind) != detected.end();
    editors.push_back(kind);
    labels.push_back(std::string(types::client_kind_display_name(kind)) +
                     (found ? " [detected]" : " [manual setup]"));
    ticked.push_back(found);
  }
  print_hint_line(kEditorsTip, "2");
  auto chosen = prompt_multi_select("Select editors to configure:", labels, ticked, kEditorsHint);
  if (!chosen) return qx::err(std::move(chosen.error()));
  std::vector<types::ClientKind> out;
  // Turns menu positions back into kinds: indices 0 and 2 give the first and third editor listed.
  for (std::size_t index : *chosen) out.push_back(editors[index]);
  if (out.empty()) print_hint_line("  Skipping editor configuration.", "2");
  return out;
}

Result<std::optional<std::string>, std::string> prompt_optional_description() {
  auto text = line_input("Description (optional):", false);
  if (!text) return qx::err(std::move(text.error()));
  // The view points into the line just read, so it is copied into a new string before returning. A
  // line of only white space counts as no description.
  const std::string_view trimmed = types::trim_white_space(*text);
  if (trimmed.empty()) return std::optional<std::string>{};
  return std::optional<std::string>(std::string(trimmed));
}

void print_warning_line(std::string_view message) {
  const bool styled_out = types::styled_output(STDOUT_FILENO);
  const std::string line =
      paint(glyph(Glyph::Warning), "33", styled_out) + " " + std::string(message) + "\n";
  std::fflush(stdout);
  (void)types::write_fully(STDOUT_FILENO, line);
}

}  // namespace qx::server::setup
