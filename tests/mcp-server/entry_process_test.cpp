// The executable run as a process: what reaches standard output and standard
// error, and the exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "executable.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::testing {
namespace {

const EnvChanges kClean = clean_env();
EnvChanges with(EnvChanges extra) { return clean_env(std::move(extra)); }
Outcome run(const std::vector<std::string>& args, const EnvChanges& env = kClean) {
  return run_executable(args, env);
}

TEST(Executable, HelpAndVersionGoToStandardOutput) {
  Outcome v = run({"--version"}, kClean);
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "quorvelantrix-mcp 1.0.5\n");
  EXPECT_EQ(v.err, "");

  Outcome h = run({"--help"}, kClean);
  EXPECT_EQ(h.status, 0);
  EXPECT_NE(h.out.find("Usage: quorvelantrix-mcp [OPTIONS] [COMMAND]"), std::string::npos);
  EXPECT_EQ(h.err, "");

  for (const char* sub :
       {"setup",          "doctor",          "about",        "http",         "verify-key",
        "hook",           "git-hooks",       "update-hooks", "update-rules", "update-configs",
        "migrate-remote", "uninstall",       "install",      "configure",    "ingest",
        "index",          "connect",         "watch",        "update",       "detect-editors",
        "exclude",        "generate-configs"}) {
    Outcome s = run({sub, "--help"}, kClean);
    EXPECT_EQ(s.status, 0) << sub;
    EXPECT_NE(s.out.find(std::string("Usage: quorvelantrix-mcp ") + sub), std::string::npos) << sub;
  }
}

TEST(Executable, RefusedCommandLinesEndWithStatusTwoAndWriteNothingToStandardOutput) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::optional<std::string>> env;
    const char* message;
  };
  const Case cases[] = {
      {{"--account-mode", "shared"}, kClean, "invalid value 'shared'"},
      {{"about"}, with({{"QUORVELANTRIX_ACCOUNT_MODE", "Team"}}), "invalid value 'Team'"},
      {{"doctor", "--json", "--support"}, kClean, "cannot be used with"},
      {{"http", "--port", "65536"}, kClean, "--port <PORT>"},
      {{"hook"}, kClean, "<NAME>"},
  };
  for (const auto& c : cases) {
    Outcome o = run(c.args, c.env);
    EXPECT_EQ(o.status, 2) << c.message;
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
  }
}

TEST(Executable, WorkerCountVariableIsCheckedBeforeAnyCommand) {
  Outcome bad = run({"--version"}, with({{"QUORVELANTRIX_WORKER_THREADS", "0"}}));
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.err.find("QUORVELANTRIX_WORKER_THREADS"), std::string::npos);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(run({"--version"}, with({{"QUORVELANTRIX_WORKER_THREADS", "2"}})).status, 0);
}

TEST(Executable, CommandFailuresUseTheirPrefixAndStatus) {
  // Refusals fail under their own prefix, on standard error only: setup
  // --yes has printed its introduction by the time it finds no key.
  Outcome setup = run({"setup", "--yes"}, kClean);
  EXPECT_EQ(setup.status, 1);
  EXPECT_TRUE(setup.err.starts_with("Setup failed: ")) << setup.err;
  EXPECT_EQ(setup.out.find("Setup failed"), std::string::npos) << setup.out;

  Outcome doctor = run({"doctor", "--repair", "--scope", "global", "--only-configured"}, kClean);
  EXPECT_EQ(doctor.status, 2);
  EXPECT_TRUE(doctor.err.starts_with("Doctor failed: ")) << doctor.err;

  // Rows that hand their error back to the entry print one "Error: " block
  // with its causes: here an installation record that cannot be read.
  ::qx::testing::TempFolder home("qx-entry-home");
  std::filesystem::create_directories(home.path() / ".quorvelantrix/installation.json");
  Outcome gen = run({"generate-configs", "--editors", "cursor"}, with({{"HOME", home.path().string()}}));
  EXPECT_EQ(gen.status, 1);
  EXPECT_TRUE(gen.err.starts_with("Error: Could not safely read Quorvelantrix installation "
                                  "identity\n\nCaused by:\n    "))
      << gen.err;
  EXPECT_EQ(gen.out, "");
}

TEST(Executable, LoggingFilter) {
  auto debug_line = [](const Outcome& o) {
    return o.err.find("running command") != std::string::npos;
  };
  EXPECT_FALSE(debug_line(run({"update"}, kClean)));
  EXPECT_TRUE(debug_line(run({"--verbose", "update"}, kClean)));
  EXPECT_TRUE(debug_line(run({"--verbose", "--quiet", "update"}, kClean)));
  EXPECT_FALSE(debug_line(run({"--quiet", "update"}, kClean)));
  // A valid filter variable wins over the flags; an invalid one is ignored.
  EXPECT_TRUE(debug_line(run({"update"}, with({{"SPDLOG_LEVEL", "debug"}}))));
  EXPECT_FALSE(debug_line(run({"--verbose", "update"}, with({{"SPDLOG_LEVEL", "error"}}))));
  EXPECT_TRUE(debug_line(run({"--verbose", "update"}, with({{"SPDLOG_LEVEL", "noisy"}}))));
  // Logs never reach standard output.
  EXPECT_EQ(run({"--verbose", "update"}, kClean).out, "");
}

TEST(Executable, ClosedStandardOutputDoesNotKillTheProcess) {
  // With SIGPIPE ignored a write to a closed pipe is an error, not a signal.
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ::close(p[0]);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(p[1], 1);
    ::execl(QX_EXECUTABLE, QX_EXECUTABLE, "--help", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(p[1]);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  EXPECT_TRUE(WIFEXITED(wstatus));
}

TEST(Executable, DetectEditorsPrintsTheCatalogueAsIndentedJson) {
  // An empty search path and a home folder of its own: nothing to find.
  Outcome o = run({"detect-editors"}, with({{"PATH", ""}, {"XDG_CONFIG_HOME", std::nullopt}}));
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  ASSERT_TRUE(o.out.starts_with("{\n  \"all\": [\n    {\n      \"id\": \"claude\",\n")) << o.out;
  EXPECT_NE(o.out.find("\"detected\": []\n}\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("\"name\": \"OpenCode CLI\""), std::string::npos);
}

}  // namespace
}  // namespace qx::server::testing
