// The configure menu as a person at a terminal meets it: the built
// executable on a real pseudo-terminal in a temporary HOME, keys typed,
// the screen read back without its styles, the file the chosen action
// wrote read by python3, and the terminal's modes checked after exit.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "mcp-client/readiness/activation.hpp"
#include "mcp-server/setup/python_json.hpp"
#include "support/settings_scope.hpp"
#include "support/pty_session.hpp"
#include "support/temp_folder.hpp"

namespace qx::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qx::testing::PtySession;

class ConfigurePty : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder);
    // Setup chose Claude Code here: the editor the transcript defaults reach.
    const std::vector<std::string> chosen = {"claude"};
    ASSERT_TRUE(client::record_configured_clients(chosen));
  }
  std::unique_ptr<PtySession> start() {
    qx::testing::PtyLaunch launch;
    launch.program = QX_EXECUTABLE;
    launch.args = {"configure"};
    launch.environment = qx::testing::environment_with({
        {"HOME", home.path().string()},
        {"QUORVELANTRIX_API_KEY", "sk-test"},
        {"QUORVELANTRIX_API_URL", "http://127.0.0.1:9"},
        {"QUORVELANTRIX_WATCH", "off"},
        {"XDG_STATE_HOME", std::nullopt},
        {"SPDLOG_LEVEL", std::nullopt},
        {"NO_COLOR", std::nullopt},
        {"LC_ALL", "C.UTF-8"},
    });
    launch.cwd = folder;
    return PtySession::start(launch);
  }

  qx::testing::TempFolder home{"qx-configure-pty"};
  const qx::testing::ScopedSettings settings{{{"HOME", home.path().string()}}};
  fs::path folder = home.path() / "shop";
};

TEST_F(ConfigurePty, TranscriptsOnThenEscapeLeaves) {
  auto session = start();
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(session->wait_for("What would you like to configure?", 20s)) << session->text();
  EXPECT_TRUE(session->wait_for("Exit           — Leave configure menu", 5s)) << session->text();
  // The first item is the highlighted one.
  EXPECT_NE(session->text().find("❯ Editors        — Configure editor integrations"),
            std::string::npos)
      << session->text();

  session->send(PtySession::kDown);
  session->send(PtySession::kEnter);
  ASSERT_TRUE(session->wait_for("Default transcript behavior", 10s)) << session->text();
  const std::size_t asked = session->mark();
  session->send(PtySession::kDown);
  session->send(PtySession::kEnter);
  ASSERT_TRUE(session->wait_for("Transcript defaults set to on.", 20s, asked)) << session->text();

  // The menu comes back after the line (it may be drawn already).
  const std::size_t back = session->text().find("Transcript defaults set to on.", asked);
  ASSERT_TRUE(session->wait_for("What would you like to configure?", 10s, back))
      << session->text();
  session->send(PtySession::kEscape);
  const auto exit = session->wait_exit(30s);
  EXPECT_EQ(exit.status, 0) << session->text();
  EXPECT_NE(session->text().find("Done.", back), std::string::npos) << session->text();
  EXPECT_TRUE(session->modes_restored());

  const auto doc = qx::testing::python_json(home.path() / ".claude.json");
  ASSERT_TRUE(doc);
  const nlohmann::json& headers = (*doc)["mcpServers"]["quorvelantrix"]["headers"];
  EXPECT_EQ(headers["X-Quorvelantrix-Transcripts-Enabled"], "true") << doc->dump();
  EXPECT_EQ(headers["X-Quorvelantrix-Hook-Transcripts-Enabled"], "true");
  EXPECT_TRUE(fs::exists(folder / ".mcp.json"));
  EXPECT_EQ(session->transcript().find("sk-test"), std::string::npos);
}

// The menu's hook refresh that meets a hook file it cannot change (a
// comment in Claude Code's Stop hooks, which its editor will not replace
// while keeping it) changes no editor's hooks and names the file; once
// the user takes the comment out, the refresh goes through.
TEST_F(ConfigurePty, AHookFileTheRefreshCannotChangeLeavesEveryHookFileAsItWas) {
  ASSERT_TRUE(client::record_configured_clients(std::vector<std::string>{"claude", "cursor"}));
  const fs::path claude = home.path() / ".claude" / "settings.json";
  qx::testing::write_file(
      claude, "{\n  \"hooks\": {\n    \"Stop\": [\n      // muted for now\n    ]\n  }\n}\n");
  const auto refresh = [&] {
    auto session = start();
    EXPECT_NE(session, nullptr);
    if (!session) return session;
    EXPECT_TRUE(session->wait_for("What would you like to configure?", 20s)) << session->text();
    for (int down = 0; down < 4; ++down) session->send(PtySession::kDown);
    session->send(PtySession::kEnter);
    return session;
  };

  auto refused = refresh();
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->wait_exit(30s).status, 1) << refused->text();
  EXPECT_NE(refused->text().find("Configure failed: nothing was changed: "), std::string::npos)
      << refused->text();
  EXPECT_NE(refused->text().find(claude.string() + ": refusing to replace"), std::string::npos)
      << refused->text();
  EXPECT_EQ(refused->text().find("Hooks updated."), std::string::npos) << refused->text();
  EXPECT_FALSE(fs::exists(home.path() / ".cursor"));
  EXPECT_EQ(qx::testing::read_file(claude).find("--quorvelantrix-managed-hook"),
            std::string::npos);

  qx::testing::write_file(claude, "{\n  \"hooks\": {\n    \"Stop\": []\n  }\n}\n");
  auto done = refresh();
  ASSERT_NE(done, nullptr);
  ASSERT_TRUE(done->wait_for("Hooks updated.", 30s)) << done->text();
  // The menu comes back after the line (it may be drawn already).
  const std::size_t back = done->text().find("Hooks updated.");
  ASSERT_TRUE(done->wait_for("What would you like to configure?", 10s, back)) << done->text();
  done->send(PtySession::kEscape);
  EXPECT_EQ(done->wait_exit(30s).status, 0) << done->text();
  EXPECT_NE(qx::testing::read_file(claude).find("--quorvelantrix-managed-hook"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(home.path() / ".cursor"));
}

TEST_F(ConfigurePty, CtrlCAtTheMenuGivesTheTerminalBack) {
  auto session = start();
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(session->wait_for("What would you like to configure?", 20s)) << session->text();
  session->send(PtySession::kCtrlC);
  const auto exit = session->wait_exit(30s);
  EXPECT_EQ(exit.status, 130) << session->text();
  EXPECT_TRUE(session->modes_restored());
  EXPECT_FALSE(fs::exists(home.path() / ".claude.json"));
}

}  // namespace
}  // namespace qx::server
