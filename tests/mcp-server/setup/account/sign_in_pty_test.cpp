// The sign-in as a person meets it: the built executable's `ingest` on a
// real pseudo-terminal, in a folder of a home with no credentials, against
// the local fake. The pasted key is never drawn, the terminal is given back
// however the prompt ends, and Ctrl+C at the key prompt ends the run as an
// interrupt.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "fake-service/fake_service.hpp"
#include "fake-service/tool_domain_routes.hpp"
#include "mcp-server/executable.hpp"
#include "mcp-server/setup/python_json.hpp"
#include "support/pty_session.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qx::testing::PtySession;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kPastedKey = "sk-pty-pasted-7c1e9b";

class SignInTerminal : public ::testing::Test {
 protected:
  SignInTerminal() {
    controls_ = qx::testing::install_tool_domain_routes(fake_);
    controls_->set_accepted_keys({std::string(kPastedKey)});
    qx::testing::write_file(folder_.path() / "main.py", "print('hi')\n", 0644);
  }

  fs::path credentials() const { return home_.path() / ".quorvelantrix" / "credentials.json"; }

  std::unique_ptr<PtySession> start_ingest() {
    qx::testing::PtyLaunch launch;
    launch.program = QX_EXECUTABLE;
    launch.args = {"ingest"};
    launch.cwd = folder_.path();
    launch.environment = qx::testing::environment_with({
        {"HOME", home_.path().string()},
        {"QUORVELANTRIX_API_URL", fake_.base_url()},
        {"QUORVELANTRIX_API_KEY", std::nullopt},
        {"QUORVELANTRIX_JWT", std::nullopt},
        {"QUORVELANTRIX_MCP_HTTP_URL", std::nullopt},
        {"XDG_STATE_HOME", std::nullopt},
        {"NO_COLOR", std::nullopt},
        {"SPDLOG_LEVEL", std::nullopt},
    });
    return PtySession::start(launch);
  }

  // Up to the hidden key prompt: the paste method picked from the menu.
  void reach_key_prompt(PtySession& session) {
    ASSERT_TRUE(session.wait_for("How would you like to authenticate?", 30s)) << session.text();
    session.send(PtySession::kDown);
    session.send(PtySession::kEnter);
    ASSERT_TRUE(session.wait_for("Paste your API key:", 10s)) << session.text();
  }

  qx::testing::TempFolder home_{"qx-pty-home"};
  qx::testing::TempFolder folder_{"qx-pty-project"};
  qx::testing::FakeService fake_;
  std::shared_ptr<qx::testing::AccountReadinessControls> controls_;
};

TEST_F(SignInTerminal, IngestSignsInWithAPastedKeyThatIsNeverShown) {
  auto session = start_ingest();
  ASSERT_TRUE(session);
  reach_key_prompt(*session);
  session->send(kPastedKey);
  session->send(PtySession::kEnter);
  ASSERT_TRUE(session->wait_for("Credentials saved to", 20s)) << session->text();
  // Whatever the run asks after the sign-in is not this test's: a prompt
  // still open is left with Ctrl+C.
  auto exit = session->wait_exit(20s, /*kill_at_deadline=*/false);
  if (exit.timed_out) {
    session->send(PtySession::kCtrlC);
    exit = session->wait_exit(20s);
  }
  EXPECT_FALSE(exit.timed_out) << session->text();

  const std::string& text = session->text();
  EXPECT_THAT(text, HasSubstr("No credentials found. Authenticating..."));
  EXPECT_THAT(text, HasSubstr("Authentication"));
  EXPECT_THAT(text, HasSubstr("Get your API key from:"));
  EXPECT_THAT(text,
              HasSubstr("Success! Authenticated as " + std::string(qx::testing::kFakeUserEmail)));
  EXPECT_THAT(text, HasSubstr("Credentials saved to " + credentials().string()));
  // Neither the bytes the program wrote nor the screen it left show the key.
  EXPECT_THAT(session->transcript(), Not(HasSubstr(std::string(kPastedKey))));
  EXPECT_THAT(session->screen_text(), Not(HasSubstr(std::string(kPastedKey))));
  EXPECT_TRUE(session->modes_restored());

  const auto saved = qx::testing::python_json(credentials()).value_or(nullptr);
  EXPECT_EQ(saved["api_key"], std::string(kPastedKey));
  // The service saw the key it was asked to check, once.
  std::size_t checks = 0;
  for (const auto& request : fake_.requests()) {
    if (request.path == "/api/v1/auth/me" && request.header("X-API-Key") == kPastedKey) ++checks;
  }
  EXPECT_GE(checks, 1U);
}

TEST_F(SignInTerminal, CtrlCAtTheKeyPromptEndsAsAnInterruptAndGivesTheTerminalBack) {
  auto session = start_ingest();
  ASSERT_TRUE(session);
  reach_key_prompt(*session);
  session->send("sk-half");
  session->send(PtySession::kCtrlC);
  const auto exit = session->wait_exit(20s);
  ASSERT_FALSE(exit.timed_out) << session->text();
  EXPECT_EQ(exit.status, 130) << session->text();
  EXPECT_TRUE(session->modes_restored());
  EXPECT_FALSE(fs::exists(credentials()));
  EXPECT_THAT(session->transcript(), Not(HasSubstr("sk-half")));
}

TEST_F(SignInTerminal, WithoutATerminalTheSignInFailsAtOnce) {
  const auto env = server::testing::clean_env(
      {{"HOME", home_.path().string()}, {"QUORVELANTRIX_API_URL", fake_.base_url()}});
  const auto started = std::chrono::steady_clock::now();
  const auto outcome =
      server::testing::run_program(QX_EXECUTABLE, {"ingest"}, env, "", folder_.path().string());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_EQ(outcome.status, 1) << outcome.out << outcome.err;
  EXPECT_THAT(outcome.out + outcome.err, HasSubstr("not a terminal"));
  EXPECT_FALSE(fs::exists(credentials()));
}

}  // namespace
}  // namespace qx::server::setup
