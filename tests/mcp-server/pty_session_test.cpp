// The pseudo-terminal driver itself, on /bin/sh: what the wizard tests
// read off the screen and the modes they check are only as good as this.
#include "support/pty_session.hpp"

#include <gtest/gtest.h>

#include <csignal>

namespace qx::testing {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<PtySession> run_shell(const std::string& script) {
  PtyLaunch launch;
  launch.program = "/bin/sh";
  launch.args = {"-c", script};
  launch.environment = environment_with({});
  return PtySession::start(launch);
}

TEST(PtySessionTest, KeepsTheDrawnBytesAndTheirTextAndTheExitStatus) {
  auto session = run_shell("printf '\\033[1;36mbold\\033[0m plain\\n'; exit 3");
  ASSERT_NE(session, nullptr);
  const PtyExit exit = session->wait_exit(10s);
  EXPECT_EQ(exit.status, 3);
  EXPECT_FALSE(exit.signalled);
  EXPECT_NE(session->transcript().find("\x1b[1;36m"), std::string::npos);
  EXPECT_NE(session->text().find("bold plain\n"), std::string::npos);
  EXPECT_EQ(session->text().find('\x1b'), std::string::npos);
}

TEST(PtySessionTest, ScreenShowsWhatRedrawsLeave) {
  // A two-row menu drawn, then moved over and replaced, as the prompts do.
  auto session = run_shell(
      "printf 'head\\nitem one\\nitem two'; printf '\\r\\033[1A\\033[J'; printf 'answer\\n';"
      "printf 'abc\\r\\033[2Kxy\\n'");
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->wait_exit(10s).status, 0);
  const auto rows = session->screen();
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows[0], "head");
  EXPECT_EQ(rows[1], "answer");
  EXPECT_EQ(rows[2], "xy");
  EXPECT_NE(session->text().find("item two"), std::string::npos);
}

TEST(PtySessionTest, KeysReachTheProgramAndCtrlCInterruptsIt) {
  auto session = run_shell("read line; echo \"got:$line\"; exec sleep 20");
  ASSERT_NE(session, nullptr);
  session->send("hello");
  session->send(PtySession::kEnter);
  ASSERT_TRUE(session->wait_for("got:hello", 10s)) << session->text();
  // The shell may still be on its way to the sleep when the first Ctrl+C
  // arrives; the terminal turns each one into SIGINT for whoever runs.
  PtyExit exit;
  for (int attempt = 0; attempt < 50; ++attempt) {
    session->send(PtySession::kCtrlC);
    exit = session->wait_exit(200ms, false);
    if (!exit.timed_out) break;
  }
  EXPECT_TRUE(exit.signalled);
  EXPECT_EQ(exit.signal, SIGINT);
  EXPECT_EQ(exit.status, 130);
}

TEST(PtySessionTest, ModesTellWhetherTheProgramGaveTheTerminalBack) {
  struct Case {
    const char* script;
    bool restored;
  };
  const Case cases[] = {
      {"stty -echo -icanon", false},
      {"stty -echo -icanon; stty echo icanon", true},
      {"true", true},
  };
  for (const auto& c : cases) {
    auto session = run_shell(c.script);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->wait_exit(10s).status, 0) << c.script;
    EXPECT_EQ(session->modes_restored(), c.restored) << c.script;
  }
}

TEST(PtySessionTest, WaitForLooksOnlyPastTheMark) {
  auto session = run_shell("echo ready; read x; echo ready");
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(session->wait_for("ready", 10s));
  const std::size_t mark = session->mark();
  EXPECT_FALSE(session->wait_for("ready", 300ms, mark));
  session->send(PtySession::kEnter);
  EXPECT_TRUE(session->wait_for("ready", 10s, mark));
  EXPECT_EQ(session->wait_exit(10s).status, 0);
}

}  // namespace
}  // namespace qx::testing
