// Setup's console look: the step banner's counter and markers, the intro
// header, the marks with and without styles or symbols, and the wait
// spinner that shows only on a terminal and only for a wait past its delay.
#include "mcp-server/shared/console.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/settings_scope.hpp"

namespace qx::server {
namespace {

using namespace std::chrono_literals;

// Checks the setup console by comparing rendered text under hand-made ConsoleStyle values instead
// of a real terminal. Banner and intro tests split the text into lines and strip the escapes, to
// show that styling adds nothing else. Spinner tests write into a string stream and sleep for
// real, with delays and waits set well apart so the outcome does not hang on exact timing. Tests
// that let the console settle its own symbols set LC_ALL first.
constexpr ConsoleStyle kConsolePlain{false, true};
// The first field turns escapes on and the second turns symbols on, so the plain style above still
// prints glyphs; ConsoleStyle{false, false} is the one that falls back to ASCII.
constexpr ConsoleStyle kConsoleStyled{true, true};

// getline drops the newlines and yields no empty line after the last one, so "\nA\n" gives two
// entries, "" and "A".
std::vector<std::string> banner_lines(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// Removes ESC, a bracket, digits or semicolons and one closing letter, so "\x1b[36;1mStep
// 2/6\x1b[0m" becomes "Step 2/6". The static pattern is built once and reused.
std::string console_plain_text(const std::string& text) {
  static const std::regex sgr_sequence("\x1b\\[[0-9;]*[A-Za-z]");
  return std::regex_replace(text, sgr_sequence, "");
}

// Counts matches that do not overlap, stepping past each by its length in bytes. The needle must
// not be empty, since the search would then find the same place again and never end.
std::size_t glyph_count(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

// The counter prints the step as given, while the markers hold it between 1 and 6: step 0 reads
// "Step 0/6" with the first marker current, and step 7 reads "Step 7/6" with the last one current.
TEST(SetupConsole, StepBannerCountsTheGivenStepAndClampsItsMarkers) {
  struct Case {
    unsigned step;
    std::string counter;
    std::string markers;
  };
  const std::vector<Case> cases = {
      {1, "Step 1/6", "◆ ○ ○ ○ ○ ○"}, {4, "Step 4/6", "● ● ● ◆ ○ ○"},
      {6, "Step 6/6", "● ● ● ● ● ◆"}, {0, "Step 0/6", "◆ ○ ○ ○ ○ ○"},
      {7, "Step 7/6", "● ● ● ● ● ◆"},
  };
  for (const Case& c : cases) {
    const auto lines =
        banner_lines(render_step_banner(c.step, "Editors", "Pick editors", kConsolePlain));
    ASSERT_EQ(lines.size(), 5U) << c.step;
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(glyph_count(lines[1], "─"), 52U);
    // The rule glyph takes 3 bytes in UTF-8, so 52 of them in a line of 156 bytes leave no room
    // for anything else.
    EXPECT_EQ(lines[1].size(), 52U * 3);
    EXPECT_EQ(lines[2], c.counter + "  Editors  " + c.markers) << c.step;
    EXPECT_EQ(lines[3], "  Pick editors");
    EXPECT_EQ(lines[4], lines[1]);
  }
}

TEST(SetupConsole, StyledBannerColoursEachSliceAndStripsToThePlainText) {
  const std::string styled = render_step_banner(2, "Account", "Sign in", kConsoleStyled);
  const auto lines = banner_lines(styled);
  ASSERT_EQ(lines.size(), 5U);
  EXPECT_TRUE(lines[1].starts_with("\x1b[36m")) << lines[1];
  EXPECT_TRUE(lines[4].starts_with("\x1b[2m")) << lines[4];
  EXPECT_EQ(lines[2],
            "\x1b[36;1mStep 2/6\x1b[0m  \x1b[1mAccount\x1b[0m  \x1b[2m● ◆ ○ ○ ○ ○\x1b[0m");
  EXPECT_EQ(console_plain_text(styled), render_step_banner(2, "Account", "Sign in", kConsolePlain));
}

TEST(SetupConsole, IntroHeaderHasItsRulesTitleAndHints) {
  const auto lines = banner_lines(render_setup_intro(kConsolePlain));
  ASSERT_EQ(lines.size(), 8U);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(glyph_count(lines[1], "━"), 54U);
  EXPECT_EQ(lines[1].size(), 54U * 3);
  EXPECT_EQ(lines[2], "✨  Quorvelantrix MCP Setup ✨ ");
  EXPECT_EQ(lines[3], lines[1]);
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5], "Guided account, editor, workspace, project, and indexing setup.");
  EXPECT_EQ(lines[6], "Use the review step to go back before continuing. Press Ctrl+C to exit.");
  EXPECT_EQ(lines[7], "");

  const std::string styled = render_setup_intro(kConsoleStyled);
  EXPECT_NE(styled.find("\x1b[36;1mQuorvelantrix MCP Setup\x1b[0m"), std::string::npos);
  EXPECT_EQ(console_plain_text(styled), render_setup_intro(kConsolePlain));
  // Without symbols the spark falls away and only the spaces stay.
  EXPECT_EQ(banner_lines(render_setup_intro(ConsoleStyle{false, false}))[2],
            " Quorvelantrix MCP Setup ");
}

// Trailing spaces belong to the mark, and they are all that sets Warning and WarningNotice apart.
// Success, Failure, Spark and Key get no colour, so their styled form equals the symbol form;
// Spark and Key vanish without symbols, space included.
TEST(SetupConsole, MarksInEachStyle) {
  struct Case {
    Mark mark;
    std::string symbol;
    std::string plain;  // without symbols
    std::string styled;
  };
  const std::vector<Case> cases = {
      {Mark::Info, "ℹ  ", "[i]  ", "\x1b[34mℹ  \x1b[0m"},
      {Mark::Success, "✓ ", "[OK] ", "✓ "},
      {Mark::Failure, "✗ ", "[X] ", "✗ "},
      {Mark::Spark, "✨ ", "", "✨ "},
      {Mark::Key, "🔑 ", "", "🔑 "},
      {Mark::Warning, "⚠", "[!]", "\x1b[33m⚠\x1b[0m"},
      {Mark::WarningNotice, "⚠  ", "[!]  ", "\x1b[33m⚠  \x1b[0m"},
      {Mark::Return, "↩", "<-", "\x1b[36m↩\x1b[0m"},
      {Mark::Bullet, "•", "-", "\x1b[2m•\x1b[0m"},
      {Mark::WarningLabel, "Warning:", "Warning:", "\x1b[33mWarning:\x1b[0m"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mark(c.mark, kConsolePlain), c.symbol) << c.symbol;
    EXPECT_EQ(mark(c.mark, ConsoleStyle{false, false}), c.plain) << c.symbol;
    EXPECT_EQ(mark(c.mark, kConsoleStyled), c.styled) << c.symbol;
  }
  {
    // The block ends this change before LC_ALL is set again below. The argument of
    // styled_info_prefix settles the colour alone; the symbol follows the locale, a glyph under
    // "C.UTF-8" and "[i]" under "C".
    const ::qx::testing::EnvironmentChange symbols{"LC_ALL", "C.UTF-8"};
    EXPECT_EQ(styled_info_prefix(true), mark(Mark::Info, kConsoleStyled));
    EXPECT_EQ(styled_info_prefix(false), "ℹ  ");
  }
  const ::qx::testing::EnvironmentChange plain{"LC_ALL", "C"};
  EXPECT_EQ(styled_info_prefix(false), "[i]  ");
}

// Without symbols every glyph has a plain form of ASCII alone, and our
// sentences lose their symbols the same way; with them nothing changes.
TEST(SetupConsole, EveryGlyphHasAnAsciiForm) {
  const auto ascii = [](std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
  };
  // Walks the enum by number from Check to Down, so a glyph added outside that span is not
  // visited.
  for (auto g = static_cast<unsigned>(Glyph::Check); g <= static_cast<unsigned>(Glyph::Down); ++g) {
    const auto which = static_cast<Glyph>(g);
    EXPECT_TRUE(ascii(glyph(which, false))) << g;
    EXPECT_FALSE(ascii(glyph(which, true))) << g;
  }
  const std::string ours =
      "  \u2191/\u2193 move \u2022 Cline\u2019s \u201cReload\u201d \u2014 wait\u2026 "
      "\u2192 next \u00b7 done";
  const auto banner =
      banner_lines(render_step_banner(4, "Editors", "Pick", ConsoleStyle{false, false}));
  ASSERT_EQ(banner.size(), 5U);
  EXPECT_EQ(banner[1], std::string(52, '-'));
  EXPECT_EQ(banner[2], "Step 4/6  Editors  * * * > . .");
  EXPECT_EQ(console_text(ours, true), ours);
  // A replacement can be longer than its symbol: the two arrows become "Up" and "Down", the
  // ellipsis three dots. The bullet, the long dash and the middle dot all end as "-".
  EXPECT_EQ(console_text(ours, false),
            "  Up/Down move - Cline's \"Reload\" - wait... -> next - done");
}

TEST(SetupConsole, RedirectedOutputIsPlain) {
  const ::qx::testing::EnvironmentChange symbols{"LC_ALL", "C.UTF-8"};
  // Standard output is captured into a file here, never a terminal.
  ::testing::internal::CaptureStdout();
  print_setup_intro();
  print_step_banner(3, "Workspace", "Choose where memory lives");
  const std::string template_line = "  " + styled_info_prefix() + "No editors selected.";
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  EXPECT_NE(out.find("Step 3/6  Workspace  ● ● ◆ ○ ○ ○"), std::string::npos) << out;
  EXPECT_EQ(template_line, "  ℹ  No editors selected.");
}

struct ConsoleSpinnerRun {
  std::string drawn;
  bool drew = false;
};

// Takes the console by value and points its out at a local stream, so callers pass nullptr there.
// The inner block ends the spinner's life before the stream is read.
ConsoleSpinnerRun run_console_spinner(WaitConsole console, std::chrono::milliseconds wait,
                                      std::string resume = {}) {
  std::ostringstream out;
  console.out = &out;
  ConsoleSpinnerRun run;
  {
    WaitSpinner spinner("Checking the service...", console, std::move(resume));
    std::this_thread::sleep_for(wait);
    run.drew = spinner.stop();
  }
  run.drawn = out.str();
  return run;
}

TEST(SetupConsole, WaitSpinnerDrawsOnATerminalOnlyAfterItsDelay) {
  // The fields after the stream say whether it is a terminal, whether escapes may be used, and how
  // long to wait before drawing. Waiting 450ms leaves about 350ms after the delay for the two
  // frames checked below.
  WaitConsole terminal{nullptr, true, true, 100ms};
  const ConsoleSpinnerRun slow = run_console_spinner(terminal, 450ms, "Validating credentials... ");
  EXPECT_TRUE(slow.drew);
  EXPECT_NE(slow.drawn.find("\r\x1b[2K\x1b[36m" + std::string(spinner_glyph(0)) +
                            "\x1b[0m Checking the service..."),
            std::string::npos)
      << slow.drawn;
  // A second frame followed the first one tick later.
  EXPECT_NE(slow.drawn.find(std::string(spinner_glyph(1))), std::string::npos) << slow.drawn;
  // The line ends wiped, with what stood on it before put back.
  EXPECT_TRUE(slow.drawn.ends_with("\r\x1b[2KValidating credentials... ")) << slow.drawn;

  const ConsoleSpinnerRun quick = run_console_spinner(WaitConsole{nullptr, true, true, 2s}, 20ms);
  EXPECT_FALSE(quick.drew);
  EXPECT_EQ(quick.drawn, "");

  // With no delay and a long wait, it is the missing terminal that keeps the spinner silent; the
  // next test draws with the same delay and no escapes.
  const ConsoleSpinnerRun piped =
      run_console_spinner(WaitConsole{nullptr, false, false, 0ms}, 300ms);
  EXPECT_FALSE(piped.drew);
  EXPECT_EQ(piped.drawn, "");
}

TEST(SetupConsole, WaitSpinnerOnAPlainTerminalUsesNoEscapes) {
  const ConsoleSpinnerRun plain =
      run_console_spinner(WaitConsole{nullptr, true, false, 0ms}, 250ms);
  EXPECT_TRUE(plain.drew);
  EXPECT_EQ(plain.drawn.find('\x1b'), std::string::npos) << plain.drawn;
  EXPECT_NE(plain.drawn.find("\r" + std::string(spinner_glyph(0)) + " Checking the service..."),
            std::string::npos);
  // Blanked with spaces as wide as the line it drew ("X label": 25 columns).
  EXPECT_TRUE(plain.drawn.ends_with("\r" + std::string(25, ' ') + "\r")) << plain.drawn;
}

TEST(SetupConsole, RunWithWaitSpinnerHandsBackTheBodysResult) {
  std::ostringstream out;
  const WaitConsole console{&out, true, true, 50ms};
  // The body outlasts the 50ms delay by about 200ms, so the spinner shows. The quick body below
  // shares this stream and must not add its label to it.
  const int answer = run_with_wait_spinner(
      "Listing workspaces...",
      [] {
        std::this_thread::sleep_for(250ms);
        return 42;
      },
      console);
  EXPECT_EQ(answer, 42);
  EXPECT_NE(out.str().find("Listing workspaces..."), std::string::npos);
  EXPECT_TRUE(out.str().ends_with("\r\x1b[2K"));

  bool ran = false;
  run_with_wait_spinner(
      "Nothing to wait for", [&ran] { ran = true; }, console);
  EXPECT_TRUE(ran);
  // The quick body left no second line behind.
  EXPECT_EQ(out.str().find("Nothing to wait for"), std::string::npos);
}

TEST(SetupConsole, TickerStopsBeforeItsFirstDelayWithoutDrawing) {
  std::atomic<int> draws{0};
  ConsoleTicker early(1s, 10ms, [&draws](std::size_t) { ++draws; });
  EXPECT_EQ(early.stop(), 0U);
  EXPECT_EQ(draws.load(), 0);

  std::vector<std::size_t> ticks;
  // The vector has no lock and the callback fills it while this thread sleeps, so it must not be
  // read until stop() has returned.
  ConsoleTicker ticking(0ms, 10ms, [&ticks](std::size_t tick) { ticks.push_back(tick); });
  std::this_thread::sleep_for(120ms);
  const std::size_t made = ticking.stop();
  // Ticks 10ms apart would come to about 12 in 120ms; asking for 2 leaves room for a slow machine.
  ASSERT_GE(made, 2U);
  ASSERT_EQ(ticks.size(), made);
  for (std::size_t i = 0; i < ticks.size(); ++i) EXPECT_EQ(ticks[i], i);
}

}  // namespace
}  // namespace qx::server
