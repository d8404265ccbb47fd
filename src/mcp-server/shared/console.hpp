// The look of setup's console output: the intro header, the numbered step
// banners, the marks that open its lines, the text styles, and the spinner
// line shown while setup waits on the service. Styles are emitted only when
// the stream is a terminal that accepts colour; piped or redirected output
// is plain text.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace qx::server {

// ANSI select-graphic-rendition codes of setup's styles; joined with ";"
// for a colour with attributes ("36;1" bold cyan).
namespace sgr {
inline constexpr std::string_view green = "32";
inline constexpr std::string_view yellow = "33";
inline constexpr std::string_view blue = "34";
inline constexpr std::string_view cyan = "36";
inline constexpr std::string_view bold = "1";
inline constexpr std::string_view dim = "2";
inline constexpr std::string_view bold_cyan = "36;1";
inline constexpr std::string_view cyan_underlined = "36;4";
}  // namespace sgr

// The text in the ANSI attributes `codes` when styled, else as it is.
std::string paint(std::string_view text, std::string_view codes, bool styled);

struct ConsoleStyle {
  bool styled = false;  // ANSI colours and attributes
  bool unicode = true;  // the symbol marks; their plain alternatives without
};

// Styles when `fd` shows them (a terminal, NO_COLOR unset, TERM not
// "dumb"); symbols when the locale says UTF-8 (always on macOS).
ConsoleStyle console_style_for(int fd);
// Of standard output, where setup prints.
ConsoleStyle stdout_console_style();
// Whether the locale says the terminal shows the symbol marks (always on
// macOS); the plain alternatives are printed where it does not.
bool console_shows_symbols();

// Every symbol that the commands print for a person, each with the plain
// text printed in its place where the locale does not show symbols
// (console_shows_symbols). What goes to programs, files or agents keeps
// the symbols whatever the locale.
enum class Glyph : unsigned char {
  Check,           // "✓" or "[OK]"
  Cross,           // "✗" or "[X]"
  HeavyCross,      // "✘" or "[X]", the prompts' error
  Warning,         // "⚠" or "[!]"
  Info,            // "ℹ" or "[i]"
  Open,            // "○" or "[ ]", an item still to do
  Skipped,         // "·" or "[-]", a check skipped or with nothing to do
  Preview,         // "◇" or "[i]", a run that changed nothing
  Verified,        // "✦" or "[OK]"
  Ticked,          // "●" or "[x]", a chosen entry of a list
  Pointer,         // "❯" or ">", the menu's cursor
  PromptEnd,       // "›" or ">"
  Return,          // "↩" or "<-"
  StepDone,        // "●" or "*"
  StepCurrent,     // "◆" or ">"
  StepAhead,       // "○" or "."
  HeavyRule,       // "━" or "="
  LightRule,       // "─" or "-"
  BoxTopLeft,      // "╭" or "+"
  BoxTopRight,     // "╮" or "+"
  BoxBottomLeft,   // "╰" or "+"
  BoxBottomRight,  // "╯" or "+"
  BoxSide,         // "│" or "|"
  Spark,           // "✨" or nothing
  Key,             // "🔑" or nothing
  Rocket,          // "🚀" or nothing
  Folder,          // "📁" or nothing
  Section,         // "⬡" or "*", before a command's heading
  Block,           // "■" or "#", before a part of a listing
  Shield,          // "🛡" or nothing
  Stage,           // "●" or "*", a stage of the update
  // Inside sentences (console_text):
  Arrow,       // "→" or "->", before a next action
  Bullet,      // "•" or "-"
  Separator,   // "·" or "-"
  Dash,        // "—" or "-"
  Ellipsis,    // "…" or "..."
  OpenQuote,   // "“" or a straight double quote
  CloseQuote,  // "”" or a straight double quote
  Apostrophe,  // "’" or "'"
  Up,          // "↑" or "Up"
  Down,        // "↓" or "Down"
};

std::string_view glyph(Glyph which, bool unicode = console_shows_symbols());
// `count` of the glyph in a row, as for a rule.
std::string glyph_row(Glyph which, std::size_t count, bool unicode = console_shows_symbols());
// The glyph with `spaces` after it, or nothing at all where its plain form
// is empty, so that a line does not open with stray blanks.
std::string glyph_then(Glyph which, std::string_view spaces,
                       bool unicode = console_shows_symbols());

// A text of our own with its sentence symbols (arrows, bullets, dashes,
// quotes, ellipses) in the form the locale shows. Never for text from
// elsewhere, such as a folder name, which is printed as it is.
std::string console_text(std::string_view ours, bool unicode = console_shows_symbols());

enum class Mark : unsigned char {
  Info,           // "ℹ  " blue
  Success,        // "✓ "
  Failure,        // "✗ "
  Spark,          // "✨ "
  Key,            // "🔑 "
  Warning,        // "⚠" yellow; the line template adds the space
  WarningNotice,  // "⚠  " yellow
  Return,         // "↩" cyan
  Bullet,         // "•" dim
  WarningLabel,   // "Warning:" yellow
};

// The mark as the style's symbols allow (the Glyph's plain form without
// them), with the spaces above after a symbol that has any.
std::string mark(Mark which, const ConsoleStyle& style = stdout_console_style());

// The success or failure mark bare, without its space or colour, for the
// reports that colour and space it their own way: "✓" or "[OK]", "✗" or
// "[X]" as the locale allows (console_shows_symbols).
std::string_view outcome_mark(bool success, bool unicode = console_shows_symbols());

// The info mark for the first argument of a line template.
std::string styled_info_prefix(bool styled = stdout_console_style().styled);

inline constexpr unsigned kSetupStepCount = 6;

std::string render_setup_intro(const ConsoleStyle& style);
std::string render_step_banner(unsigned step, std::string_view title, std::string_view description,
                               const ConsoleStyle& style);
// On standard output.
void print_setup_intro();
void print_step_banner(unsigned step, std::string_view title, std::string_view description);
// One run of console text on standard output, flushed (stdio first, so
// the two never interleave out of order).
void write_console(std::string_view text);

// The spinner's glyph for one tick.
std::string_view spinner_glyph(std::size_t tick, bool unicode = console_shows_symbols());

// Calls `draw` with a growing tick count on a thread of its own: first after
// `first_delay`, then every `interval`, until stopped.
class ConsoleTicker {
 public:
  using Draw = std::function<void(std::size_t tick)>;
  ConsoleTicker(std::chrono::milliseconds first_delay, std::chrono::milliseconds interval,
                Draw draw);
  ~ConsoleTicker();
  ConsoleTicker(const ConsoleTicker&) = delete;
  ConsoleTicker& operator=(const ConsoleTicker&) = delete;

  // Waits for a draw in progress; the number of draws made.
  std::size_t stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

inline constexpr std::chrono::milliseconds kSpinnerTick{100};
inline constexpr std::chrono::milliseconds kWaitSpinnerDelay{500};

// Where a wait spinner draws: standard output unless `out` is given.
struct WaitConsole {
  std::ostream* out = nullptr;
  bool terminal = false;  // draws at all only on a terminal
  bool styled = false;    // colour and line clearing escapes
  std::chrono::milliseconds delay = kWaitSpinnerDelay;
};
WaitConsole stdout_wait_console();

// A spinner line "{glyph} {label}" while it lives, drawn only once the wait
// has lasted past the console's delay and only on a terminal. When it has
// drawn, it wipes its line on stop and puts `resume` back (the text that
// stood on the line before it).
class WaitSpinner {
 public:
  WaitSpinner(std::string label, WaitConsole console = stdout_wait_console(),
              std::string resume = {});
  ~WaitSpinner();
  WaitSpinner(const WaitSpinner&) = delete;
  WaitSpinner& operator=(const WaitSpinner&) = delete;

  // Whether anything was drawn.
  bool stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Runs `body` with a wait spinner labelled `label` and returns its result.
template <class Body>
decltype(auto) run_with_wait_spinner(std::string_view label, Body&& body,
                                     WaitConsole console = stdout_wait_console()) {
  WaitSpinner spinner(std::string(label), console);
  if constexpr (std::is_void_v<std::invoke_result_t<Body&&>>) {
    std::forward<Body>(body)();
    spinner.stop();
  } else {
    auto result = std::forward<Body>(body)();
    spinner.stop();
    return result;
  }
}

}  // namespace qx::server
