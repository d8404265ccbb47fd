// `setup` driven the way a person drives it, against the local fake of the
// service in a home folder of its own, beside the floors it is judged by:
// `--version` start to exit, measured in the same run.
//
// - BM_WizardFirstFrame: start to the first question drawn on a
//   pseudo-terminal ("Use existing credentials?", the saved key's offer).
// - BM_WizardKeyToRedraw: a key press at an open menu to the first bytes of
//   its redrawn frame; the median is the figure.
//
// - BM_HelperCopyFloor: one copy of the executable with fsync, the floor of
//   a first unattended run (which installs the managed helper), to be taken
//   with two `--version` runs.
// - BM_SetupYesFirstRun / BM_SetupYesRerun: `setup --yes --account-only`
//   for all eleven editors in a fresh home, and again over its own result
//   (nothing to change).
// - BM_SetupProfileFile: the same editors from a profile file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "fake-service/ingest_service.hpp"
#include "fake-service/project_store.hpp"
#include "fake-service/setup_routes.hpp"
#include "fake-service/tool_domain_routes.hpp"
#include "support/pty_session.hpp"

// Times child processes of the executable, with the two floor cases working directly on the binary
// and the others going through SetupDrive. A SetupDrive builds a temporary home and project, hosts
// the fake service in this process, and hands out an environment that points the child at both.
// Unattended cases call run_setup and judge it by exit status; wizard cases hold a PtySession and
// wait for terminal output. A drive has to outlive the children it starts, since its destructor
// deletes their home. Cases that need a first run build a new drive per iteration, while the
// others share one.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qx::testing::PtySession;

// Sorts a copy, so the caller's samples keep their order. With an even count it takes the upper of
// the two middle values rather than their mean: 50 samples give index 25, the 26th smallest. No
// samples give 0.0.
double median_of(const std::vector<double>& values) {
  std::vector<double> sorted(values);
  std::sort(sorted.begin(), sorted.end());
  return sorted.empty() ? 0.0 : sorted[sorted.size() / 2];
}

// The home folder, the checkout and the fake every case starts from.
class SetupDrive {
 public:
  SetupDrive() {
    // mkdtemp replaces the X's in place, so the pattern has to be a writable string and not a
    // literal.
    std::string pattern = (fs::temp_directory_path() / "qx-setup-drive-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    fs::create_directories(home() / ".quorvelantrix");
    fs::create_directories(project());
    std::ofstream(home() / ".quorvelantrix" / "credentials.json")
        << R"({"api_key": "qx_setup_drive_key_01"})" << "\n";
    // The temporary stream above is closed at the end of its statement, so the key is already
    // written when the mode is narrowed to 0600.
    fs::permissions(home() / ".quorvelantrix" / "credentials.json",
                    fs::perms::owner_read | fs::perms::owner_write);
    std::ofstream(project() / "main.py") << "print('hello')\n";
    controls_ = qx::testing::install_tool_domain_routes(fake_);
    store_ = qx::testing::ProjectStore::install(fake_);
    ingest_ = qx::testing::IngestService::install(fake_);
    links_ = qx::testing::install_setup_routes(fake_);
    // The workspace comes first because the project is registered under the id it returns.
    const std::string workspace = store_->add_workspace("Team");
    store_->add_project("app", workspace);
  }

  // A profile as the web site hands it out, naming `editors`.
  fs::path write_profile(const std::vector<std::string>& editors) const {
    const fs::path file = root_ / "profile.json";
    // The secret is the same key the constructor saves in credentials.json, and api_url is this
    // drive's own fake, so a profile is of use only while the drive that wrote it lives.
    nlohmann::json profile = {
        {"device_id", "bench-device"},
        {"user_id", "00000000-0000-4000-8000-00000000a11e"},
        {"email", qx::testing::kFakeUserEmail},
        {"api_key", {{"id", "bench-key"}, {"secret", "qx_setup_drive_key_01"}}},
        {"api_url", fake_.base_url()},
        {"profile", {{"editors", editors}}}};
    std::ofstream(file) << profile.dump() << "\n";
    return file;
  }
  ~SetupDrive() {
    // The error_code overload keeps a failed removal from throwing out of the destructor. The fake
    // is a member, so it is still there while the folder goes.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // A copy would share root_, and the first of the two destroyed would delete the folder under the
  // other.
  SetupDrive(const SetupDrive&) = delete;
  SetupDrive& operator=(const SetupDrive&) = delete;

  fs::path home() const { return root_ / "home"; }
  fs::path project() const { return root_ / "app"; }

  std::vector<std::string> environment() const {
    return qx::testing::environment_with({
        {"HOME", home().string()},
        {"XDG_CONFIG_HOME", std::nullopt},
        {"QUORVELANTRIX_API_URL", fake_.base_url()},
        {"QUORVELANTRIX_MCP_HTTP_URL", fake_.base_url() + "/mcp"},
        {"QUORVELANTRIX_API_KEY", std::nullopt},
        {"QUORVELANTRIX_WATCH", "0"},
        {"LANG", "C.UTF-8"},
        {"PATH", "/usr/bin:/bin"},
    });
  }

  // Callers check the result for null before using it. They also declare the drive before the
  // session, so the session is destroyed first.
  std::unique_ptr<PtySession> start_wizard() const {
    qx::testing::PtyLaunch launch;
    launch.program = QX_EXECUTABLE;
    launch.args = {"setup", "--editors", "claude"};
    launch.environment = environment();
    launch.cwd = project();
    return PtySession::start(launch);
  }

  // One `setup` with `args`, standard streams on /dev/null; its exit status.
  int run_setup(const std::vector<std::string>& args) const {
    std::vector<std::string> argv_text{QX_EXECUTABLE, "setup"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<std::string> env_text = environment();
    std::vector<char*> argv;
    // The pointers borrow from argv_text and env_text, so neither vector may change from here
    // until the spawn. Both pointer arrays must end in a null entry.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The directory changes in the child only; this process stays where it is, as it must with the
    // fake running inside it.
    posix_spawn_file_actions_addchdir_np(&actions, project().c_str());
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns an error number instead of setting errno. The -1 here cannot be mistaken
    // for an exit status, which is 0 to 255.
    if (spawned != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal is reported the way a shell does it: signal 9 gives 128 + 9 = 137.
    // That is never 0, so the callers' single test against 0 catches it too.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  fs::path root_;
  qx::testing::FakeService fake_;
  std::shared_ptr<qx::testing::AccountReadinessControls> controls_;
  std::shared_ptr<qx::testing::ProjectStore> store_;
  std::shared_ptr<qx::testing::IngestService> ingest_;
  std::shared_ptr<qx::testing::SetupRouteControls> links_;
};

const std::vector<std::string> kAllEditors = {"claude", "cursor", "windsurf",    "copilot",
                                              "cline",  "kilo",   "roo",         "codex",
                                              "aider",  "antigravity", "opencode"};

// The comma goes in front of each word once the output is non-empty, so {"claude", "cursor"} gives
// "claude,cursor" with nothing trailing, and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : ",") + w;
  return out;
}

// run_setup puts the executable and "setup" in front of these. The first run and the re-run must
// share this list, or the re-run would find something to change.
std::vector<std::string> yes_arguments() {
  return {"--yes", "--account-only", "--editors", joined(kAllEditors)};
}

void BM_HelperCopyFloor(benchmark::State& state) {
  // Under the same temporary directory as the SetupDrive homes, so the floor is normally measured
  // on the same filesystem as the install it is compared with.
  const fs::path target = fs::temp_directory_path() / "qx-setup-drive-helper-copy";
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    const int in = ::open(QX_EXECUTABLE, O_RDONLY | O_CLOEXEC);
    // O_TRUNC makes each iteration write the whole file again over the last one.
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    if (in < 0 || out < 0) {
      state.SkipWithError("cannot copy the executable");
      break;
    }
    for (ssize_t n; (n = ::read(in, buffer.data(), buffer.size())) > 0;) {
      if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) break;
    }
    ::fsync(out);
    ::close(out);
    ::close(in);
  }
  std::error_code ec;
  fs::remove(target, ec);
}

void BM_SetupYesFirstRun(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // A new home per iteration is what keeps this a first run; building it and its fake stays off
    // the clock.
    auto drive = std::make_unique<SetupDrive>();
    state.ResumeTiming();
    if (drive->run_setup(yes_arguments()) != 0) {
      state.SkipWithError("setup --yes failed");
      break;
    }
    state.PauseTiming();
    // Reset by hand while timing is paused. Left to the end of the scope, the removal of the home
    // would run after ResumeTiming and be counted.
    drive.reset();
    state.ResumeTiming();
  }
}

void BM_SetupYesRerun(benchmark::State& state) {
  SetupDrive drive;
  // This untimed run leaves the result that each timed run then finds in place.
  if (drive.run_setup(yes_arguments()) != 0) {
    state.SkipWithError("setup --yes failed");
    return;
  }
  for (auto _ : state) {
    if (drive.run_setup(yes_arguments()) != 0) {
      state.SkipWithError("setup --yes failed on its re-run");
      break;
    }
  }
}

void BM_SetupProfileFile(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto drive = std::make_unique<SetupDrive>();
    // Written before timing resumes, and again for each drive, because the fake's address is part
    // of the file.
    const fs::path profile = drive->write_profile(kAllEditors);
    state.ResumeTiming();
    if (drive->run_setup({"--profile-file", profile.string(), "--account-only", "--editors",
                          joined(kAllEditors)}) != 0) {
      state.SkipWithError("setup --profile-file failed");
      break;
    }
    state.PauseTiming();
    drive.reset();
    state.ResumeTiming();
  }
}

void BM_VersionFloor(benchmark::State& state) {
  char arg0[] = QX_EXECUTABLE;
  char arg1[] = "--version";
  char* argv[] = {arg0, arg1, nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid = 0;
    // Unlike the setup runs, this child inherits the benchmark's own environment, and only its
    // standard output is redirected.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) != 0) {
      state.SkipWithError("spawn failed");
      break;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
}

void BM_WizardFirstFrame(benchmark::State& state) {
  SetupDrive drive;
  for (auto _ : state) {
    const auto started = Clock::now();
    auto session = drive.start_wizard();
    if (!session || !session->wait_for("Use existing credentials?", 30s)) {
      state.SkipWithError("the first question never came");
      break;
    }
    // The case is registered with UseManualTime, so this value is the figure, and the shutdown
    // below does not enter it.
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    state.PauseTiming();
    session->send(PtySession::kCtrlC);
    // Waits for the wizard to end so that it does not overlap with the next one, which uses the
    // same home.
    session->wait_exit(30s);
    state.ResumeTiming();
  }
}

void BM_WizardKeyToRedraw(benchmark::State& state) {
  SetupDrive drive;
  auto session = drive.start_wizard();
  if (!session || !session->wait_for("Use existing credentials?", 30s)) {
    state.SkipWithError("the first question never came");
    return;
  }
  // Lets the first frame finish; output still arriving would otherwise be taken for the answer to
  // the first key press.
  session->settle(100ms, 2s);
  std::vector<double> presses;
  bool down = true;
  for (auto _ : state) {
    // The length is taken before the key is sent, so a redraw that arrives at once still counts as
    // new output.
    const std::size_t before = session->transcript().size();
    const auto pressed = Clock::now();
    // Alternates down and up, so the presses go back and forth instead of running on in one
    // direction.
    session->send(down ? PtySession::kDown : PtySession::kUp);
    down = !down;
    if (!session->wait_for_output(before, 5s)) {
      state.SkipWithError("no redraw after a key press");
      break;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - pressed).count();
    presses.push_back(seconds);
    state.SetIterationTime(seconds);
    state.PauseTiming();
    session->settle(20ms, 1s);  // the rest of the frame
    state.ResumeTiming();
  }
  // Samples are in seconds, so 0.002 is shown as 2 ms. The benchmark's own time column is a mean,
  // which a few slow redraws can pull up.
  state.counters["median_ms"] = median_of(presses) * 1e3;
  session->send(PtySession::kCtrlC);
  session->wait_exit(30s);
}

}  // namespace

// The iteration count is fixed here and below, since each iteration costs a process, a file copy
// or a terminal wait. Child processes do not add to this process's CPU time, so the wall time
// column is the one to read.
BENCHMARK(BM_VersionFloor)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_WizardFirstFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_WizardKeyToRedraw)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);
BENCHMARK(BM_HelperCopyFloor)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SetupYesFirstRun)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SetupYesRerun)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SetupProfileFile)->Unit(benchmark::kMillisecond)->Iterations(10);

BENCHMARK_MAIN();
