// The setup questions against a scripted terminal (what each answer gives,
// what the menus draw) and against a real pseudo-terminal (raw mode given
// back however the question ends, no waiting without a terminal).
#include "mcp-server/setup/prompts/prompts.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "mcp-server/setup/prompts/scripted_terminal.hpp"
#include "support/settings_scope.hpp"

namespace qx::server::setup {
namespace {

using types::ClientKind;

Key text(std::string t) { return Key{KeyKind::Text, std::move(t)}; }
const Key kDown{KeyKind::Down, {}};
const Key kUp{KeyKind::Up, {}};
const Key kEnter{KeyKind::Enter, {}};
const Key kEscape{KeyKind::Escape, {}};

class Prompts : public ::testing::Test {
 protected:
  // The marks the texts here hold are a UTF-8 locale's.
  ::qx::testing::EnvironmentChange utf8_locale_{"LC_ALL", "C.UTF-8"};
  Prompts() { script_.rows = 40; }
  void keys(std::initializer_list<Key> list) { script_.keys.assign(list.begin(), list.end()); }

  TerminalScript script_;
  ScopedScriptedTerminal terminal_{script_};
};

TEST_F(Prompts, SingleChoiceAnswersTheCursorsItemAndRefusesToQuit) {
  const std::vector<std::string> items = {"Browser", "API key", "Saved key"};
  ::testing::internal::CaptureStdout();
  keys({kUp, kDown, kDown, kEnter});
  auto chosen = prompt_select("How do you want to sign in?", items);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(*chosen, 1u);  // up from the first wraps to the last, down wraps back
  EXPECT_EQ(out, "  ↑/↓ move • Enter select • Ctrl+C exits\n");
  EXPECT_NE(script_.drawn.find("✓ "), std::string::npos);
  EXPECT_NE(script_.drawn.find("API key"), std::string::npos);

  keys({kDown, text("q")});
  ::testing::internal::CaptureStdout();
  auto quit = prompt_select("Pick", items);
  (void)::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(quit);
  EXPECT_EQ(quit.error(), "Quit not allowed in this case");
}

TEST_F(Prompts, YesNoStartsOnYesAndLeavingItIsYes) {
  struct Case {
    std::vector<Key> keys;
    bool answer;
  };
  const std::vector<Case> cases = {{{kEnter}, true},
                                   {{kDown, kEnter}, false},
                                   {{kDown, kEscape}, true},
                                   {{text("j"), text("q")}, true}};
  for (const Case& c : cases) {
    script_.keys.assign(c.keys.begin(), c.keys.end());
    ::testing::internal::CaptureStdout();
    auto answer = prompt_yes_no("Use the saved key?");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "  ↑/↓ move • Enter confirm • Ctrl+C exits\n");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, c.answer);
  }
}

TEST_F(Prompts, EditorMenuTicksDetectedEditorsAndAnswersInListOrder) {
  const std::vector<ClientKind> detected = {ClientKind::Windsurf, ClientKind::Cursor};
  // Untick Cursor, tick Claude Code after moving past it, tick Cursor again.
  keys({kDown, text(" "), kUp, text(" "), kDown, text(" "), kEnter});
  ::testing::internal::CaptureStdout();
  auto chosen = prompt_select_editors(detected);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(*chosen, (std::vector<ClientKind>{ClientKind::Claude, ClientKind::Cursor,
                                              ClientKind::Windsurf}));
  EXPECT_EQ(out,
            "  Tip: Detected editors are preselected; the review step lets you come back and "
            "change this.\n  ↑/↓ move • Space toggle • Enter confirm • Ctrl+C exits\n");
  // The first frame: detected editors ticked, the rest not.
  const std::string first = script_.drawn.substr(0, script_.drawn.find("\x1b[J"));
  EXPECT_NE(first.find("○ \x1b[0m\x1b[36mClaude Code [manual setup]"), std::string::npos) << first;
  EXPECT_NE(first.find("● \x1b[0mCursor [detected]"), std::string::npos) << first;
  EXPECT_NE(first.find("● \x1b[0mWindsurf [detected]"), std::string::npos);
  EXPECT_NE(first.find("OpenCode CLI [manual setup]"), std::string::npos);

  keys({kEnter});
  ::testing::internal::CaptureStdout();
  auto none = prompt_select_editors({});
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("  Skipping editor configuration.\n"),
            std::string::npos);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(Prompts, LinesAreEditedAndSecretsNeverDrawn) {
  keys({text(" "),
        text("m"),
        text("y"),
        text("x"),
        {KeyKind::Backspace, {}},
        text(" "),
        text("é"),
        {KeyKind::Backspace, {}},
        text("a"),
        text(" "),
        kEnter});
  auto description = prompt_optional_description();
  ASSERT_TRUE(description) << description.error();
  EXPECT_EQ(*description, std::optional<std::string>("my a"));

  keys({text(" "), text("\t"), kEnter});
  auto blank = prompt_optional_description();
  ASSERT_TRUE(blank);
  EXPECT_FALSE(blank->has_value());

  script_.drawn.clear();
  keys({text("s"), text("3"), {KeyKind::ClearLine, {}}, text("k"), text("e"), text("y"), kEnter});
  auto secret = prompt_hidden("Paste it:");
  ASSERT_TRUE(secret) << secret.error();
  EXPECT_EQ(secret->view(), "key");
  EXPECT_EQ(script_.drawn.find("key"), std::string::npos);
  EXPECT_EQ(script_.drawn.find("s3"), std::string::npos);

  keys({text("x"), {KeyKind::Interrupt, {}}});
  auto interrupted = prompt_text("Name:");
  EXPECT_FALSE(interrupted);
  EXPECT_EQ(script_.interrupts, 1);
}

bool terminal_given_back() {
  struct termios modes {};
  if (::tcgetattr(STDIN_FILENO, &modes) != 0) return false;
  const tcflag_t cooked = ICANON | ECHO | ISIG;
  return (modes.c_lflag & cooked) == cooked;
}

// A child on a real pseudo-terminal answers one Yes/No question.
struct PtyRun {
  std::string output;
  int status = 0;
};

PtyRun run_on_pty(std::string_view keys) {
  PtyRun run;
  int master = -1;
  const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (child == 0) {
    // The child reports what it finds of its terminal once the question
    // is over: 20 + the answer when given back, 30 when still raw.
    ::signal(SIGINT, [](int) { ::_exit(terminal_given_back() ? 10 : 11); });
    auto answer = prompt_yes_no("Continue?");
    if (!answer) ::_exit(3);
    ::_exit(terminal_given_back() ? 20 + (*answer ? 1 : 0) : 30);
  }
  EXPECT_GT(child, 0);
  // Wait for the menu, so the keys reach a terminal already in raw mode.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  char buffer[4096];
  bool sent = false;
  for (;;) {
    pollfd ready{master, POLLIN, 0};
    if (::poll(&ready, 1, 100) > 0) {
      const ssize_t got = ::read(master, buffer, sizeof buffer);
      if (got <= 0) {  // the child closed its side: it has ended
        ::waitpid(child, &run.status, 0);
        break;
      }
      run.output.append(buffer, static_cast<std::size_t>(got));
    }
    if (!sent && run.output.find("Continue?") != std::string::npos) {
      (void)!::write(master, keys.data(), keys.size());
      sent = true;
    }
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) {
      run.status = status;
      // What it wrote last may still wait in the terminal; with its side
      // closed, the reads end once that is taken.
      for (ssize_t got; (got = ::read(master, buffer, sizeof buffer)) > 0;) {
        run.output.append(buffer, static_cast<std::size_t>(got));
      }
      ::close(master);
      return run;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &run.status, 0);
      ADD_FAILURE() << "the prompt did not end: " << run.output;
      break;
    }
  }
  ::close(master);
  return run;
}

TEST(PromptTerminal, ARealTerminalIsGivenBackAsItWasHoweverTheQuestionEnds) {
  struct Case {
    std::string keys;
    int exit_code;
  };
  const std::vector<Case> cases = {
      {"\x1b[B\r", 20},  // arrow down, Enter: No
      {"\x1b", 21},      // a lone Escape: Yes
      {"\x03", 10},      // Ctrl+C: the process is interrupted
  };
  for (const Case& c : cases) {
    const PtyRun run = run_on_pty(c.keys);
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    EXPECT_EQ(WEXITSTATUS(run.status), c.exit_code) << ::testing::PrintToString(run.output);
    EXPECT_NE(run.output.find("\x1b[?25h"), std::string::npos);  // cursor shown again
  }
}

TEST(PromptTerminal, WithoutATerminalTheQuestionFailsAtOnce) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipe_fds[0], STDIN_FILENO);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, STDERR_FILENO);
    ::dup2(null_fd, STDOUT_FILENO);
    auto answer = prompt_select("Pick", std::vector<std::string>{"a"});
    ::_exit(!answer && answer.error() == "not a terminal" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);  // the pipe is never written: no waiting
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace qx::server::setup
