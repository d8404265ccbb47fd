/*
 * Builds setup's console text as strings and writes it to standard output, and animates the line
 * shown during a wait. The render functions and mark() take their symbols from one table through
 * glyph() and their colour from paint(), so a ConsoleStyle decides both without touching the
 * layout. WaitSpinner owns a ConsoleTicker, whose thread calls back into the spinner's state to
 * redraw one line. Stopping joins that thread before the line is wiped, and both destructors stop
 * as well, so the state outlives the thread that uses it.
 */
#include "mcp-server/shared/console.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>

#include "mcp-types/files/fd_io.hpp"
#include "mcp-types/settings/client_config.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server {

namespace {

constexpr std::array<std::string_view, 10> kConsoleSpinnerGlyphs = {
    "\u280b", "\u2819", "\u2839", "\u2838", "\u283c",
    "\u2834", "\u2826", "\u2827", "\u2807", "\u280f"};
constexpr std::array<std::string_view, 4> kPlainSpinnerGlyphs = {"|", "/", "-", "\\"};

// One row of the table that glyph() indexes by enum value. The same symbol may stand in several
// rows with different plain forms: the middle dot is "[-]" as a mark but "-" inside a sentence,
// and in_sentences tells console_text which row to use.
struct GlyphForms {
  std::string_view symbol;
  std::string_view plain;
  bool in_sentences = false;  // replaced by console_text
};

// In the order of Glyph.
constexpr GlyphForms kGlyphs[] = {
    {"\u2713", "[OK]"},     {"\u2717", "[X]"},        {"\u2718", "[X]"},
    {"\u26a0", "[!]"},      {"\u2139", "[i]"},        {"\u25cb", "[ ]"},
    {"\u00b7", "[-]"},      {"\u25c7", "[i]"},        {"\u2726", "[OK]"},
    {"\u25cf", "[x]"},      {"\u276f", ">"},          {"\u203a", ">"},
    {"\u21a9", "<-"},       {"\u25cf", "*"},          {"\u25c6", ">"},
    {"\u25cb", "."},        {"\u2501", "="},          {"\u2500", "-"},
    {"\u256d", "+"},        {"\u256e", "+"},          {"\u2570", "+"},
    {"\u256f", "+"},        {"\u2502", "|"},          {"\u2728", ""},
    {"\U0001f511", ""},     {"\U0001f680", ""},       {"\U0001f4c1", ""},
    {"\u2b21", "*"},        {"\u25a0", "#"},          {"\U0001f6e1", ""},
    {"\u25cf", "*"},        {"\u2192", "->", true},   {"\u2022", "-", true},
    {"\u00b7", "-", true},  {"\u2014", "-", true},    {"\u2026", "...", true},
    {"\u201c", "\"", true}, {"\u201d", "\"", true},   {"\u2019", "'", true},
    {"\u2191", "Up", true}, {"\u2193", "Down", true},
};
// Compares the length only, so two swapped rows would still compile and print each other's
// symbols. A glyph added after Down must be named here in its place.
static_assert(std::size(kGlyphs) == static_cast<std::size_t>(Glyph::Down) + 1);

// Counted in glyphs, not bytes: 54 heavy rules take 162 bytes in UTF-8.
constexpr std::size_t kIntroRuleWidth = 54;
constexpr std::size_t kBannerRuleWidth = 52;

std::string repeated_glyph(std::string_view glyph, std::size_t count) {
  std::string out;
  out.reserve(glyph.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += glyph;
  return out;
}

// The first of the three variables that is set and not empty decides alone, in the order POSIX
// gives them. With LC_ALL=C and LANG=en_US.UTF-8 the answer is false, while an empty LC_ALL is
// passed over. With none set, the plain forms are used.
bool locale_says_utf8() {
#ifdef __APPLE__
  return true;
#else
  const types::Environment env = types::process_environment();
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    if (auto value = types::text_var(env, name); value && !value->empty()) {
      const std::string locale = types::ascii_lowercase(*value);
      return locale.find("utf-8") != std::string::npos || locale.find("utf8") != std::string::npos;
    }
  }
  return false;
#endif
}

// Columns a plain spinner line takes, to blank it where no escape clears it.
std::size_t console_columns(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so each code point counts
    // once: a braille glyph followed by " Hi" is 6 bytes but 4 columns.
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace

// The closing code resets every attribute, not just the ones opened here, so text painted inside
// painted text would end the outer style early. Paint pieces side by side instead.
std::string paint(std::string_view text, std::string_view codes, bool styled) {
  if (!styled) return std::string(text);
  return "\x1b[" + std::string(codes) + "m" + std::string(text) + "\x1b[0m";
}

// Colour depends on the descriptor and symbols on the locale, independently: piped output in a
// UTF-8 locale loses its colours but keeps its symbols.
ConsoleStyle console_style_for(int fd) {
  return ConsoleStyle{types::styled_output(fd), locale_says_utf8()};
}

ConsoleStyle stdout_console_style() { return console_style_for(STDOUT_FILENO); }

bool console_shows_symbols() { return locale_says_utf8(); }

std::string_view glyph(Glyph which, bool unicode) {
  // Unchecked index: the value must be a declared Glyph. The returned view points at a string
  // literal and stays valid for the whole run.
  const GlyphForms& forms = kGlyphs[static_cast<std::size_t>(which)];
  return unicode ? forms.symbol : forms.plain;
}

std::string glyph_row(Glyph which, std::size_t count, bool unicode) {
  return repeated_glyph(glyph(which, unicode), count);
}

std::string glyph_then(Glyph which, std::string_view spaces, bool unicode) {
  const std::string_view shown = glyph(which, unicode);
  return shown.empty() ? std::string() : std::string(shown) + std::string(spaces);
}

std::string console_text(std::string_view ours, bool unicode) {
  std::string out(ours);
  if (unicode) return out;
  for (const GlyphForms& forms : kGlyphs) {
    if (!forms.in_sentences) continue;
    // The search resumes after the inserted plain text, so a replacement is not scanned again for
    // the same symbol. "a → b" becomes "a -> b", and the search goes on at the space after the
    // arrow.
    for (auto at = out.find(forms.symbol); at != std::string::npos;
         at = out.find(forms.symbol, at + forms.plain.size())) {
      out.replace(at, forms.symbol.size(), forms.plain);
    }
  }
  return out;
}

std::string_view outcome_mark(bool success, bool unicode) {
  return glyph(success ? Glyph::Check : Glyph::Cross, unicode);
}

std::string mark(Mark which, const ConsoleStyle& style) {
  const bool styled = style.styled;
  const auto symbol = [&](Glyph g, std::string_view spaces) {
    return glyph_then(g, spaces, style.unicode);
  };
  switch (which) {
    case Mark::Info:
      return paint(symbol(Glyph::Info, "  "), sgr::blue, styled);
    case Mark::Success:
      return symbol(Glyph::Check, " ");
    case Mark::Failure:
      return symbol(Glyph::Cross, " ");
    case Mark::Spark:
      return symbol(Glyph::Spark, " ");
    case Mark::Key:
      return symbol(Glyph::Key, " ");
    case Mark::Warning:
      return paint(symbol(Glyph::Warning, ""), sgr::yellow, styled);
    case Mark::WarningNotice:
      return paint(symbol(Glyph::Warning, "  "), sgr::yellow, styled);
    case Mark::Return:
      return paint(symbol(Glyph::Return, ""), sgr::cyan, styled);
    case Mark::Bullet:
      return paint(symbol(Glyph::Bullet, ""), sgr::dim, styled);
    case Mark::WarningLabel:
      return paint("Warning:", sgr::yellow, styled);
  }
  // Reached only by a value outside the enum, since each Mark returns from the switch.
  return {};
}

std::string styled_info_prefix(bool styled) {
  return mark(Mark::Info, ConsoleStyle{styled, console_shows_symbols()});
}

std::string render_setup_intro(const ConsoleStyle& style) {
  const std::string rule =
      paint(repeated_glyph(glyph(Glyph::HeavyRule, style.unicode), kIntroRuleWidth), sgr::cyan,
            style.styled);
  const std::string spark = mark(Mark::Spark, style);
  std::string out = "\n";
  out += rule + "\n";
  out += spark + " " + paint("Quorvelantrix MCP Setup", sgr::bold_cyan, style.styled) + " " +
         spark + "\n";
  out += rule + "\n\n";
  out += paint("Guided account, editor, workspace, project, and indexing setup.", sgr::dim,
               style.styled) +
         "\n";
  out += paint("Use the review step to go back before continuing. Press Ctrl+C to exit.", sgr::dim,
               style.styled) +
         "\n\n";
  return out;
}

std::string render_step_banner(unsigned step, std::string_view title, std::string_view description,
                               const ConsoleStyle& style) {
  // Clamped for the markers only, so that one of them is always the current one. Step 3 of 6 gives
  // two done, one current and three ahead.
  const unsigned current = std::clamp(step, 1U, kSetupStepCount);
  std::string markers;
  for (unsigned i = 1; i <= kSetupStepCount; ++i) {
    if (i > 1) markers += " ";
    markers += glyph(i < current    ? Glyph::StepDone
                     : i == current ? Glyph::StepCurrent
                                    : Glyph::StepAhead,
                     style.unicode);
  }
  const std::string rule = repeated_glyph(glyph(Glyph::LightRule, style.unicode), kBannerRuleWidth);
  std::string out = "\n";
  out += paint(rule, sgr::cyan, style.styled) + "\n";
  out += paint("Step " + std::to_string(step) + "/" + std::to_string(kSetupStepCount),
               sgr::bold_cyan, style.styled) +
         "  " + paint(title, sgr::bold, style.styled) + "  " +
         paint(markers, sgr::dim, style.styled) + "\n";
  out += "  " + paint(description, sgr::dim, style.styled) + "\n";
  out += paint(rule, sgr::dim, style.styled) + "\n";
  return out;
}

void write_console(std::string_view text) {
  // The write below goes straight to the descriptor, past the buffers of both iostream and stdio.
  // Text still waiting in either would otherwise appear after this text although it was printed
  // before.
  std::cout.flush();
  std::fflush(stdout);
  (void)types::write_fully(STDOUT_FILENO, text);
}

void print_setup_intro() { write_console(render_setup_intro(stdout_console_style())); }

void print_step_banner(unsigned step, std::string_view title, std::string_view description) {
  write_console(render_step_banner(step, title, description, stdout_console_style()));
}

std::string_view spinner_glyph(std::size_t tick, bool unicode) {
  // Wraps round the set in use: tick 13 is index 1 of the four plain glyphs and index 3 of the ten
  // braille ones.
  if (!unicode) return kPlainSpinnerGlyphs[tick % kPlainSpinnerGlyphs.size()];
  return kConsoleSpinnerGlyphs[tick % kConsoleSpinnerGlyphs.size()];
}

// Shared by the owner and the drawing thread. The mutex guards `stopping` and `ticks` while the
// thread runs.
struct ConsoleTicker::State {
  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  std::size_t ticks = 0;
  std::thread thread;
};

ConsoleTicker::ConsoleTicker(std::chrono::milliseconds first_delay,
                             std::chrono::milliseconds interval, Draw draw)
    : state_(std::make_unique<State>()) {
  State* s = state_.get();
  // The thread holds the raw state pointer, which stays valid because the destructor joins before
  // the state is freed. The lock is released only while waiting, so `draw` runs with the mutex
  // held: a `draw` that called stop() on its own ticker would deadlock.
  s->thread = std::thread([s, first_delay, interval, draw = std::move(draw)] {
    std::unique_lock lock(s->mu);
    // Stopped within the first delay, the thread ends without drawing, and stop() then reports 0.
    if (s->cv.wait_for(lock, first_delay, [s] { return s->stopping; })) return;
    while (!s->stopping) {
      draw(s->ticks);
      ++s->ticks;
      // The interval starts once a draw has finished, so a slow draw lengthens the period. The
      // predicate lets a stop cut the wait short.
      s->cv.wait_for(lock, interval, [s] { return s->stopping; });
    }
  });
}

ConsoleTicker::~ConsoleTicker() { stop(); }

std::size_t ConsoleTicker::stop() {
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
  }
  state_->cv.notify_all();
  // After the join nothing else touches `ticks`, so it is read without the lock. A second call
  // finds nothing to join and returns the same count.
  if (state_->thread.joinable()) state_->thread.join();
  return state_->ticks;
}

WaitConsole stdout_wait_console() {
  WaitConsole console;
  console.terminal = ::isatty(STDOUT_FILENO) == 1;
  console.styled = console.terminal && types::styled_output(STDOUT_FILENO);
  return console;
}

// While the ticker runs, its thread alone changes `drawn_columns`; the constructor sets it before
// the start and stop() reads it after the join. A given `out` stream must outlive the spinner.
struct WaitSpinner::State {
  std::string label;
  WaitConsole console;
  std::string resume;
  std::size_t drawn_columns = 0;
  std::unique_ptr<ConsoleTicker> ticker;
  bool stopped = false;
  bool drew = false;

  void put(std::string_view text) const {
    if (console.out != nullptr) {
      *console.out << text << std::flush;
    } else {
      write_console(text);
    }
  }

  // Back to the line start and over what stood there.
  std::string wipe() const {
    if (console.styled) return "\r\x1b[2K";
    // Without escapes the line is overwritten with blanks: for 12 columns, a return, 12 spaces and
    // another return.
    return "\r" + std::string(drawn_columns, ' ') + "\r";
  }

  void draw(std::size_t tick) {
    const std::string line = paint(spinner_glyph(tick), sgr::cyan, console.styled) + " " + label;
    // Wipes by the width of what already stands there, so this comes before `drawn_columns` is
    // updated. The width never shrinks, and it counts colour codes too, which does no harm because
    // a styled wipe does not use it.
    std::string text = wipe() + line;
    drawn_columns = std::max({drawn_columns, console_columns(resume), console_columns(line)});
    put(text);
  }
};

WaitSpinner::WaitSpinner(std::string label, WaitConsole console, std::string resume)
    : state_(std::make_unique<State>()) {
  state_->label = std::move(label);
  state_->console = console;
  state_->resume = std::move(resume);
  // The resume text is taken to be on the line already, so the first plain wipe must cover it.
  state_->drawn_columns = console_columns(state_->resume);
  // Without a terminal no ticker is made, and stop() returns false and writes nothing.
  if (!console.terminal) return;
  State* s = state_.get();
  state_->ticker = std::make_unique<ConsoleTicker>(console.delay, kSpinnerTick,
                                                   [s](std::size_t tick) { s->draw(tick); });
}

WaitSpinner::~WaitSpinner() { stop(); }

bool WaitSpinner::stop() {
  // The destructor calls stop() again after an explicit stop; returning here keeps the resume text
  // from being written twice, over whatever was printed since.
  if (state_->stopped) return state_->drew;
  state_->stopped = true;
  // The ticker must be stopped before the wipe, or a late draw could put the spinner back over the
  // resume text.
  if (state_->ticker) state_->drew = state_->ticker->stop() > 0;
  if (state_->drew) state_->put(state_->wipe() + state_->resume);
  return state_->drew;
}

}  // namespace qx::server
