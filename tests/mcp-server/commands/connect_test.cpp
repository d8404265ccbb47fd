// `connect` against the fake service, in a temporary HOME with real git
// checkouts: the token and folder checks, the repository check, the calls
// and their bodies, the watcher hand-off, and the progress transcript of
// the status wait on an injected clock.
#include "mcp-server/commands/connect.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "fake-service/fake_service.hpp"
#include "mcp-client/readiness/machine_identity.hpp"
#include "mcp-server/executable.hpp"
#include "mcp-types/process/process.hpp"
#include "mcp-types/time/timestamp.hpp"
#include "support/settings_scope.hpp"

namespace qx::server {
namespace connect_tests {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::testing::FakeService;
using qx::testing::RecordedRequest;
using qx::testing::Reply;
namespace replies = qx::testing::replies;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using types::Uuid;

// Fixed ids let the replies, the request paths and the bodies be compared exactly. The same values
// go into the fake replies and the expectations.
const Uuid kEnrollment = Uuid::parse("e1e1e1e1-3333-4444-8555-f1f1f1f1f1f1").value();
const Uuid kWorkspace = Uuid::parse("3c8d2e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f").value();
const Uuid kProject = Uuid::parse("0b5f3c1e-2a4d-4f6b-8c9e-1d2f3a4b5c6d").value();
const std::string kInstallation = "aaaaaaaa-1111-4222-8333-bbbbbbbbbbbb";
const std::string kMachine = "cccccccc-2222-4333-8444-dddddddddddd";
// "qxbt_" and 40 more bytes: the shortest token the link can carry.
const std::string kToken = "qxbt_" + std::string(40, 'k');

const std::string kRedeemPath = "/api/v1/sync-bridge/enrollments/redeem";
// The enrollment id is part of the path, so a call built from any other id would not land on this
// route.
const std::string kActivatePath =
    "/api/v1/sync-bridge/enrollments/" + kEnrollment.to_string() + "/activate";
const std::string kHeartbeatPath = "/api/v1/sync-bridge/heartbeat";
const std::string kStatusPath = "/api/v1/projects/" + kProject.to_string() +
                                "/sync-bridge/enrollments/" + kEnrollment.to_string();

// The lower-case "shop" is the folder's name: this line is already out when no redeem was sent, so
// it cannot come from the reply. The "Shop" in `kConnected` matches the reply's `project_name`.
const std::string kConnecting = "\u2b21 Connecting shop to Quorvelantrix\u2026\n";
const std::string kVerified =
    "  \u2713 Checkout identity verified; waiting for the first managed sync\u2026\n";
const std::string kConnected = "\u2713 Shop is connected. Future edits will sync automatically.\n";
const std::string kLinkInactive =
    "This connection link is no longer active. Generate a fresh link in the dashboard.";

// One progress line as the transcript shows it: two spaces, a bullet, the text and a newline.
// Changing this layout changes what every transcript test expects.
std::string progress(std::string_view text) { return "  \u2022 " + std::string(text) + "\n"; }

// Builds the redeem reply. With `std::nullopt` the `expected_repository_identity` key is absent,
// not null, which stands for a project that ties the link to no repository.
json redeem_reply(const std::optional<std::string>& expected_identity) {
  json r = {{"enrollment_id", kEnrollment.to_string()},
            {"workspace_id", kWorkspace.to_string()},
            {"workspace_name", "Team"},
            {"project_id", kProject.to_string()},
            {"project_name", "Shop"},
            {"expires_at", "2026-01-01T00:10:00Z"},
            {"status", "redeemed"}};
  if (expected_identity) r["expected_repository_identity"] = *expected_identity;
  return r;
}

// One status read. `detail` is left out unless given, so a test can tell the service's own wording
// from the command's fallback text.
Reply status_reply(std::string_view status, const std::optional<std::string>& detail = {}) {
  json s = {{"enrollment_id", kEnrollment.to_string()}, {"project_id", kProject.to_string()},
            {"workspace_id", kWorkspace.to_string()},   {"status", status},
            {"expires_at", "2026-01-01T00:10:00Z"},     {"heartbeat_fresh", false},
            {"created_at", "2026-01-01T00:00:00Z"},     {"updated_at", "2026-01-01T00:00:01Z"}};
  if (detail) s["detail"] = *detail;
  return replies::json(s.dump());
}

// Turns words into a reply sequence, one per status read: `{"syncing", "ready"}` answers the first
// read with syncing and the second with ready.
std::vector<Reply> statuses(std::initializer_list<std::string_view> words) {
  std::vector<Reply> out;
  for (auto w : words) out.push_back(status_reply(w));
  return out;
}

// Runs git in `folder` and fails the test if it cannot start or exits non-zero. `ASSERT_TRUE`
// needs a void function and returns from this helper only, so the caller carries on after a
// failure.
void run_git(const fs::path& folder, std::vector<std::string> args) {
  types::Command git("git");
  git.arg("-C").arg(folder.string());
  // The author is passed on the command line because the temporary HOME holds no git configuration
  // and `commit` needs a name and an email.
  git.args({"-c", "user.name=t", "-c", "user.email=t@example.com"});
  git.args(std::move(args));
  auto done = types::run_process(git);
  ASSERT_TRUE(done && done->success());
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Holds `watch.lock` the way a running watcher does, from its own open file.
class RunningWatcher {
 public:
  // `EXPECT` is used because a fatal assertion cannot return from a constructor. `LOCK_NB` turns
  // an already held lock into a test failure instead of a hang.
  explicit RunningWatcher(const fs::path& folder) {
    fd_ = open_watch_lock(folder);
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  // Closing the only descriptor of this open file releases the lock. An `flock` lock belongs to
  // the open file, so code in this same process that opens the lock file itself still finds it
  // taken.
  ~RunningWatcher() { ::close(fd_); }
  // A copy would close the same descriptor a second time and could drop the lock while the first
  // object is still in use.
  RunningWatcher(const RunningWatcher&) = delete;
  RunningWatcher& operator=(const RunningWatcher&) = delete;

 private:
  int fd_ = -1;
};

// Gives each test its own HOME, a git checkout with one commit, a fake service that accepts
// everything, and counters in place of real service registration and watcher launches. Tests
// change a route, a setting or `registration` and then call `connect()`.
class ConnectTest : public ::testing::Test {
 protected:
  ConnectTest() {
    std::string pattern = (fs::temp_directory_path() / "qx-connect-XXXXXX").string();
    // `mkdtemp` writes the final name into `pattern`, hence the writable buffer. `canonical`
    // resolves links in the temporary directory's own path, so messages that quote a folder can be
    // compared with these paths.
    root = fs::canonical(::mkdtemp(pattern.data()));
    home = root / "home";
    state = home / ".quorvelantrix";
    fs::create_directories(state);
    // The file ends in a newline, while the requests are expected to carry `kMachine` without it.
    std::ofstream(state / "machine-id") << kMachine << "\n";
    folder = home / "shop";
    fs::create_directories(folder);
    run_git(folder, {"init", "-q"});
    // An empty commit gives the repository a HEAD without needing a file in the checkout.
    run_git(folder, {"commit", "-q", "--allow-empty", "-m", "init"});
    settings.set("HOME", home.string());
    settings.set("QUORVELANTRIX_INSTALLATION_ID", kInstallation);
    // Comes after the variables are set, so that an identity kept from an earlier test is not used
    // with this HOME and installation id.
    client::reset_local_identities_for_tests();

    services.env = qx::testing::environment_of({{"HOME", home.string()},
                                                {"QUORVELANTRIX_API_KEY", "test-key"},
                                                {"QUORVELANTRIX_API_URL", fake.base_url()}});
    // The client's own pauses return at once and do not move `clock`, so they are not counted in
    // `sleeps`.
    services.client_options.sleeper = [](std::chrono::milliseconds) {};
    services.now = [this] { return clock; };
    // Waiting only moves the clock that `services.now` reads. A two-minute limit is thus reached
    // without real time passing, and `sleeps` counts the pauses between status reads.
    services.sleep = [this](std::chrono::steady_clock::duration d) {
      clock += d;
      ++sleeps;
    };
    // `registration` is read when the call happens, so a test can replace the outcome after the
    // fixture is built.
    services.register_service = [this]() -> Result<SyncBridgeServiceState, std::string> {
      ++registrations;
      return registration;
    };
    services.launch_watcher = [this] { ++launches; };

    serve_enrollment();
  }

  // Routes match newest first, so this also undoes a failure routed before.
  void serve_enrollment() {
    fake.route("POST", kRedeemPath, replies::json(redeem_reply(std::nullopt).dump()));
    fake.route("POST", kActivatePath,
               replies::json(json{{"enrollment_id", kEnrollment.to_string()},
                                  {"status", "activated"},
                                  {"refresh_request_id", "0d0d0d0d-0d0d-4d0d-8d0d-0d0d0d0d0d0d"}}
                                 .dump()));
    fake.route("POST", kHeartbeatPath, replies::json(R"({"ok":true})"));
    // The first status read already says "ready", so a test that routes no other status finishes
    // without a wait.
    fake.route("GET", kStatusPath, status_reply("ready"));
  }
  ~ConnectTest() override {
    // Runs while `settings` is still alive, as members are destroyed after this body. The next
    // test then starts without this one's identities.
    client::reset_local_identities_for_tests();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // Runs the command on `folder` unless a path is given; passing `std::nullopt` as the token
  // stands for a missing one. `errs` is cleared first, so it holds the last run only. The
  // counters, the clock and the recorded requests carry on across runs.
  Result<void, std::string> connect(std::optional<std::string> token = kToken,
                                    std::optional<std::string> path = std::nullopt) {
    errs.str("");
    if (!path) path = folder.string();
    return run_connect(token, path, services, ConnectConsole{&errs, false});
  }

  // Copies the requests for one path, in the order the fake recorded them, over all runs of the
  // test so far.
  std::vector<RecordedRequest> sent(std::string_view path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : fake.requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }
  // Tells whether the checkout has its local binding, judged by the config file inside the folder.
  bool bound() const { return fs::exists(folder / ".quorvelantrix" / "config.json"); }

  fs::path root, home, state, folder;
  qx::testing::ScopedSettings settings;
  FakeService fake;
  ConnectServices services;
  std::ostringstream errs;
  // Starts at the clock's epoch and moves only through `services.sleep`.
  std::chrono::steady_clock::time_point clock{};
  int sleeps = 0;
  int registrations = 0;
  int launches = 0;
  // The default outcome is a registered, loaded service; tests of the failure path assign an error
  // here.
  Result<SyncBridgeServiceState, std::string> registration = SyncBridgeServiceState{
      SyncBridgeServiceKind::LinuxSystemdUser, SyncBridgeRegistration::Registered,
      SyncBridgeActivation::Loaded, true};
};

TEST(BridgeToken, TrimmedLengthAndPrefix) {
  qx::testing::ScopedSettings settings;
  // The prefix has 5 bytes, so 5 + 39 = 44, one byte below the minimum. Adding "b" gives 45, the
  // shortest accepted token.
  const std::string body44 = std::string(39, 'a');
  struct Case {
    std::optional<std::string> token;
    std::optional<std::string> valid;
  };
  // Length is measured after trimming: the token with a space on both sides has 46 bytes but 44
  // once trimmed, and is refused. Trimming also covers U+3000, a three-byte space in UTF-8. The
  // "xqxbt_" and "\xff" cases have 45 bytes, so they fail for their prefix and encoding, not for
  // their length.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"qxbt_" + body44, std::nullopt},                  // 44 bytes
      {"qxbt_" + body44 + "b", "qxbt_" + body44 + "b"},  // 45 bytes
      {" \t qxbt_" + body44 + "b\u3000\n", "qxbt_" + body44 + "b"},
      {" qxbt_" + body44 + " ", std::nullopt},  // 44 once trimmed
      {"QXBT_" + body44 + "b", std::nullopt},
      {"qxbt-" + body44 + "b", std::nullopt},
      {"xqxbt_" + body44, std::nullopt},
      {"qxbt_" + body44 + "\xff", std::nullopt},  // not UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token.value_or("<none>"));
    EXPECT_EQ(valid_bridge_token(c.token), c.valid);
  }
  // The setting replaces the default prefix instead of adding a second one: with "abcd_" in force,
  // a 45-byte "qxbt_" token is refused.
  settings.set("QUORVELANTRIX_BRIDGE_TOKEN_PREFIX", "abcd_");
  EXPECT_EQ(valid_bridge_token("abcd_" + body44 + "b"), "abcd_" + body44 + "b");
  EXPECT_EQ(valid_bridge_token("qxbt_" + body44 + "b"), std::nullopt);
}

// Each of these ends the command before it asks the service anything.
TEST_F(ConnectTest, LocalRefusalsComeBeforeAnyRequest) {
  std::ofstream(root / "file.txt") << "x";
  struct Case {
    std::optional<std::string> token;
    std::string path;
    std::map<std::string, std::string> env;
    std::string message;
  };
  // The environment without an API key. Cases that use it and still get a path message show that
  // the path is checked before the sign-in.
  const std::map<std::string, std::string> no_key = {{"HOME", home.string()},
                                                     {"QUORVELANTRIX_API_URL", fake.base_url()}};
  const Case cases[] = {
      {std::nullopt,
       folder.string(),
       {},
       "Missing or invalid bridge connection token. Copy a fresh command from the project health "
       "panel."},
      // A regular file is refused before the credentials are looked at.
      {kToken, (root / "file.txt").string(), no_key,
       "The selected project path must be a directory"},
      {kToken, (root / "missing").string(), no_key,
       "Could not resolve the selected project folder " + (root / "missing").string() +
           ": No such file or directory"},
      {kToken, folder.string(), no_key,
       "This machine is not signed in. Run the setup command shown in the dashboard, then run "
       "the connection command again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // An empty map keeps the current environment. Once `no_key` is installed it stays for the rest
    // of the test.
    if (!c.env.empty()) services.env = qx::testing::environment_of(c.env);
    auto r = connect(c.token, c.path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.message);
    EXPECT_EQ(errs.str(), "");
  }
  // The home directory itself is too broad to connect. The environment still has no key here, so
  // this refusal also comes ahead of the sign-in check.
  auto broad = connect(kToken, home.string());
  ASSERT_FALSE(broad);
  EXPECT_THAT(broad.error(), HasSubstr("Refusing to ingest '" + home.string() + "'"));
  // Covers every run above, as the fake keeps its requests from one `connect()` to the next.
  EXPECT_EQ(fake.request_count(), 0u);
  EXPECT_FALSE(bound());
}

TEST_F(ConnectTest, FirstSyncTranscriptAndWhatWasSent) {
  // The expected text contains a hexagon, check marks and bullets, so a UTF-8 locale is pinned
  // instead of relying on the one the test run inherits.
  const ::qx::testing::EnvironmentChange symbols{"LC_ALL", "C.UTF-8"};
  // Repeats next to each other print once, but a status that returns later prints again:
  // "verifying" is read third and sixth, with "syncing" between, so its line appears twice. Seven
  // reads give five progress lines.
  fake.route(
      "GET", kStatusPath,
      statuses({"redeemed", "redeemed", "verifying", "syncing", "syncing", "verifying", "ready"}));
  auto r = connect("  " + kToken + "\n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(errs.str(),
            kConnecting + kVerified + progress("Validating the selected checkout\u2026") +
                progress("Starting the managed watcher\u2026") +
                progress("Uploading and indexing the initial snapshot\u2026") +
                progress("Starting the managed watcher\u2026") +
                progress("Local project connected and initial sync verified.") + kConnected);
  EXPECT_EQ(sent(kStatusPath).size(), 7u);
  // A pause falls between two reads and none follows "ready": seven reads, six pauses.
  EXPECT_EQ(sleeps, 6);
  EXPECT_TRUE(bound());

  const auto redeem = sent(kRedeemPath);
  ASSERT_EQ(redeem.size(), 1u);
  // The whole body is compared, so an extra field fails the test too. The token was passed with
  // spaces and a newline around it and must arrive trimmed.
  EXPECT_EQ(json::parse(redeem[0].body), (json{{"token", kToken},
                                               {"installation_id", kInstallation},
                                               {"machine_id", kMachine},
                                               {"mcp_version", "1.0.5"}}));

  const auto activate = sent(kActivatePath);
  ASSERT_EQ(activate.size(), 1u);
  const json a = json::parse(activate[0].body);
  EXPECT_EQ(a["installation_id"], kInstallation);
  EXPECT_EQ(a["machine_id"], kMachine);
  EXPECT_EQ(a["mcp_version"], "1.0.5");
  // The bridge instance id is not known in advance. It only has to parse as a UUID here and is
  // compared with the heartbeat's below.
  const auto bridge = Uuid::parse(a["bridge_instance_id"].get<std::string>());
  ASSERT_TRUE(bridge);
  EXPECT_EQ(a["checkout"]["project_id"], kProject.to_string());
  EXPECT_EQ(a["checkout"]["workspace_id"], kWorkspace.to_string());
  EXPECT_FALSE(a["checkout"].contains("repository_identity"));  // no origin remote

  // The heartbeat names the same bridge instance and the same checkout.
  const auto beats = sent(kHeartbeatPath);
  ASSERT_EQ(beats.size(), 1u);
  const json h = json::parse(beats[0].body);
  EXPECT_EQ(h["state"], "starting");
  EXPECT_EQ(h["bridge_instance_id"], a["bridge_instance_id"]);
  EXPECT_EQ(h["checkouts"], json::array({a["checkout"]}));

  // The order of the calls: nothing is activated before the redeem, the
  // first status read follows the heartbeat.
  std::vector<std::string> order;
  // Neighbouring repeats collapse into one entry, so the seven status reads count once. A return
  // to an earlier path would still add an entry and fail the comparison.
  for (const auto& req : fake.requests()) {
    if (order.empty() || order.back() != req.path) order.push_back(req.path);
  }
  EXPECT_EQ(order,
            (std::vector<std::string>{kRedeemPath, kActivatePath, kHeartbeatPath, kStatusPath}));
  // The token goes to the redeem call only.
  for (const auto& req : fake.requests()) {
    // Checks both directions for each request: the redeem body must contain the token, and no
    // other body may.
    EXPECT_EQ(req.body.find(kToken) != std::string::npos, req.path == kRedeemPath) << req.path;
  }

  // No watcher held the lock: one launch, no reload marker.
  EXPECT_EQ(registrations, 1);
  EXPECT_EQ(launches, 1);
  EXPECT_FALSE(fs::exists(state / "watch.reload"));
}

TEST_F(ConnectTest, ExpectedRepositoryMustBeTheOriginRemote) {
  const std::string expected = "git-remote-v1:github.com/acme/shop";
  fake.route("POST", kRedeemPath, replies::json(redeem_reply(expected).dump()));
  const std::string mismatch =
      "This folder is a different repository than 'Shop'. Open the intended checkout and run the "
      "command there; no local binding was changed.";

  // A checkout without an origin remote cannot prove it is the expected repository, so it gets the
  // same refusal as one with the wrong remote.
  auto no_remote = connect();
  ASSERT_FALSE(no_remote);
  EXPECT_EQ(no_remote.error(), mismatch);

  run_git(folder, {"remote", "add", "origin", "git@github.com:acme/other.git"});
  auto other = connect();
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), mismatch);
  EXPECT_FALSE(bound());
  // A refused checkout must leave nothing behind: no config in the folder, no mapping in the state
  // directory and no activation at the service.
  EXPECT_FALSE(fs::exists(state / "mappings.json"));
  EXPECT_TRUE(sent(kActivatePath).empty());

  // Another spelling of the expected repository is the same repository.
  run_git(folder, {"remote", "set-url", "origin", "git@github.com:acme/shop.git"});
  auto same = connect();
  ASSERT_TRUE(same) << same.error();
  EXPECT_TRUE(bound());
  EXPECT_EQ(json::parse(sent(kActivatePath).at(0).body)["checkout"]["repository_identity"],
            expected);
}

TEST_F(ConnectTest, BindingRefusedByTheCheckoutIdentityRules) {
  const fs::path linked = home / "linked";
  fs::create_directories(linked);
  // The link leads to a valid repository, so the refusal comes from `.git` being a symlink and not
  // from broken contents.
  fs::create_directory_symlink(folder / ".git", linked / ".git");
  auto r = connect(kToken, linked.string());
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(),
              StartsWith("Could not establish the trusted checkout identity: invalid Git "
                         "metadata at "));
  EXPECT_THAT(r.error(), HasSubstr(".git symlinks are not accepted"));
  EXPECT_FALSE(fs::exists(linked / ".quorvelantrix" / "config.json"));
  EXPECT_TRUE(sent(kActivatePath).empty());
}

TEST_F(ConnectTest, FinalStatusesEndTheWait) {
  const ::qx::testing::EnvironmentChange symbols{"LC_ALL", "C.UTF-8"};
  const std::string sync_failed =
      "The helper connected, but the initial sync did not complete. Retry from the dashboard or "
      "run `quorvelantrix-mcp doctor --only-configured`.";
  struct Case {
    Reply reply;
    std::string line;
    std::string message;
  };
  // A "failed" status prints the service's `detail` when there is one and a fixed sentence
  // otherwise; the returned error is the same in both cases. The other three final statuses share
  // the inactive-link error and differ only in their progress line.
  const Case cases[] = {
      {status_reply("failed", "Upload quota exceeded for this project."),
       "Upload quota exceeded for this project.", sync_failed},
      {status_reply("failed"), "The initial sync failed.", sync_failed},
      {status_reply("expired"), "The connection link expired.", kLinkInactive},
      {status_reply("canceled"), "The connection was canceled in the dashboard.", kLinkInactive},
      {status_reply("superseded"), "A newer connection link replaced this one.", kLinkInactive},
  };
  // The cases share one folder, so from the second on `connect()` also runs against a checkout
  // that is already bound. Each starts with "syncing" to show that the wait was under way when the
  // final status came.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    fake.route("GET", kStatusPath, std::vector<Reply>{status_reply("syncing"), c.reply});
    auto r = connect();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.message);
    EXPECT_EQ(errs.str(), kConnecting + kVerified +
                              progress("Uploading and indexing the initial snapshot\u2026") +
                              progress(c.line));
    // The binding made before the failure stays.
    EXPECT_TRUE(bound());
  }
}

TEST_F(ConnectTest, UnknownStatusWaitsAndPrintsOnce) {
  const ::qx::testing::EnvironmentChange symbols{"LC_ALL", "C.UTF-8"};
  // Three reads of a word the command does not know give one generic line and three pauses; the
  // wait goes on until "ready" instead of failing.
  fake.route("GET", kStatusPath, statuses({"warming_up", "warming_up", "warming_up", "ready"}));
  ASSERT_TRUE(connect());
  EXPECT_EQ(errs.str(),
            kConnecting + kVerified + progress("Waiting for the managed watcher\u2026") +
                progress("Local project connected and initial sync verified.") + kConnected);
  EXPECT_EQ(sleeps, 3);
}

// The status never settles: the reply at 120 s hands the decision to the
// watcher's own lock and heartbeat.
TEST_F(ConnectTest, TimeLimitAsksTheWatcherHealth) {
  const ::qx::testing::EnvironmentChange symbols{"LC_ALL", "C.UTF-8"};
  fake.route("GET", kStatusPath, status_reply("verifying"));
  const std::string waited =
      kConnecting + kVerified + progress("Starting the managed watcher\u2026");

  auto unhealthy = connect();
  ASSERT_FALSE(unhealthy);
  EXPECT_EQ(unhealthy.error(),
            "The managed watcher did not become healthy. Run `quorvelantrix-mcp doctor "
            "--only-configured --repair --scope=all`, then retry the connection.");
  EXPECT_EQ(errs.str(), waited);
  // 120 s over 60 pauses is 2 s each. Reads fall at 0, 2, 4 and so on up to 120 s, which makes 61.
  EXPECT_EQ(sleeps, 60);
  EXPECT_EQ(sent(kStatusPath).size(), 61u);

  // The second run needs both signs of life: the held lock and a heartbeat file. The clock already
  // stands at 120 s when it starts, so the limit has to count from the start of the wait.
  RunningWatcher watcher(state);
  WatchHeartbeat beat;
  beat.role = std::string(kSyncBridgeRole);
  beat.version = "1.0.5";
  beat.pid = 4242;
  beat.owner_id = Uuid::new_v4();
  // The heartbeat carries wall-clock time; the injected clock is a steady one starting at its
  // epoch and cannot supply a date.
  beat.refreshed_at = types::Timestamp::now().to_rfc3339(types::Rfc3339Offset::PlusZero,
                                                         types::Rfc3339Fraction::Fewest);
  std::ofstream(state / kWatchHeartbeatFile) << encode_watch_heartbeat(beat);
  // With a healthy watcher the time limit counts as success, but the closing message is an
  // information line and not `kConnected`, because the initial sync is not confirmed.
  auto healthy = connect();
  ASSERT_TRUE(healthy) << healthy.error();
  EXPECT_EQ(errs.str(), waited +
                            "  \u2139 The watcher is running; the initial server-side index is "
                            "still finishing. The dashboard will update automatically.\n");
}

TEST_F(ConnectTest, RunningWatcherIsAskedToReloadAndRegistrationFailureIsNotFatal) {
  // A failed registration must not stop the command: `connect()` still succeeds and goes on to
  // deal with the watcher.
  registration = err(std::string("systemctl is not available"));
  RunningWatcher watcher(state);
  ASSERT_TRUE(connect());
  EXPECT_EQ(registrations, 1);
  // The held lock shows that a watcher is already running, so it is told to reload through the
  // marker file and no second one is launched.
  EXPECT_EQ(launches, 0);
  EXPECT_EQ(read_file(state / "watch.reload"), "reload\n");

  // A link in the marker's place is left alone; the launch is tried instead.
  fs::remove(state / "watch.reload");
  // The link's target does not exist. Writing through the link would create `elsewhere`, so its
  // absence at the end proves the link was not followed.
  fs::create_symlink(root / "elsewhere", state / "watch.reload");
  ASSERT_TRUE(connect());
  // `launches` was 0 after the first run, so this one launch belongs to the second, although the
  // lock is still held.
  EXPECT_EQ(launches, 1);
  EXPECT_TRUE(fs::is_symlink(state / "watch.reload"));
  EXPECT_FALSE(fs::exists(root / "elsewhere"));
}

TEST_F(ConnectTest, FailedCallsCarryTheirCause) {
  struct Case {
    std::string path;
    std::string method;
    std::string message;
    bool registered;  // whether the command got as far as the service
  };
  // The cases follow the order of the calls. Registration comes after the heartbeat is accepted
  // and before the wait can fail on a status read, so only the last case reaches it.
  const Case cases[] = {
      {kRedeemPath, "POST", "The connection link could not be redeemed: ", false},
      {kActivatePath, "POST", "The server rejected the checkout binding: ", false},
      {kHeartbeatPath, "POST", "Could not register the local sync bridge: ", false},
      {kStatusPath, "GET", "Could not read sync-bridge progress: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The counter runs on across `connect()` calls, so it is cleared for each case.
    registrations = 0;
    serve_enrollment();
    fake.route(c.method, c.path, replies::error(409, "refused by the fake"));
    auto r = connect();
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), StartsWith(c.message));
    // The service's own message must stay readable behind the command's prefix.
    EXPECT_THAT(r.error(), HasSubstr("refused by the fake"));
    EXPECT_EQ(registrations, c.registered ? 1 : 0);
  }
}

TEST_F(ConnectTest, MissingIdentitiesFailTheRedeemBeforeItIsSent) {
  const ::qx::testing::EnvironmentChange symbols{"LC_ALL", "C.UTF-8"};
  settings.unset("QUORVELANTRIX_INSTALLATION_ID");
  // Needed after the unset, or the installation id looked up earlier could still be used.
  client::reset_local_identities_for_tests();
  auto r = connect();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "The connection link could not be redeemed: Validation error: Sync bridge enrollment "
            "requires an installation identity");
  EXPECT_EQ(fake.request_count(), 0u);
  // The opening line is printed before the redeem is prepared, so it appears even though no
  // request leaves the machine.
  EXPECT_EQ(errs.str(), kConnecting);
}

// The real executable: the option wins over the variable, and the
// dispatcher prints the failure under its prefix.
TEST_F(ConnectTest, DispatcherPrefixesTheFailure) {
  std::ofstream(root / "file.txt") << "x";
  // The variable holds a valid token, so the token error can only come from the option "short".
  // The path is a regular file and would be refused too, which shows that the token is checked
  // first.
  auto outcome = server::testing::run_program(
      QX_EXECUTABLE, {"connect", "--token", "short", "--path", (root / "file.txt").string()},
      server::testing::clean_env({{"HOME", home.string()}, {"QUORVELANTRIX_BRIDGE_TOKEN", kToken}}),
      "");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "Connection failed: Missing or invalid bridge connection token. Copy a fresh command "
            "from the project health panel.\n");
  EXPECT_EQ(outcome.out, "");

  // Without the option the token from the variable is accepted, and the run gets as far as the
  // path check.
  outcome = server::testing::run_program(
      QX_EXECUTABLE, {"connect", "--path", (root / "file.txt").string()},
      server::testing::clean_env({{"HOME", home.string()}, {"QUORVELANTRIX_BRIDGE_TOKEN", kToken}}),
      "");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "Connection failed: The selected project path must be a directory\n");
}

}  // namespace
}  // namespace connect_tests
}  // namespace qx::server
