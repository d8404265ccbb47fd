// kill -9 of a real `index` child at chosen moments of a run: the next run
// must find every state file readable, pick up where the killed one stopped
// and never send again what was committed locally before the kill. Only a
// page the service committed at once, killed before the local commit, may
// go out a second time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "fake-service/ingest_service.hpp"
#include "mcp-client/checkout/checkout_guard.hpp"
#include "mcp-client/ingest/indexed_projects.hpp"
#include "mcp-client/ingest/ingest_manifest.hpp"
#include "mcp-client/ingest/scan_cursors.hpp"
#include "mcp-client/ingest/scan_receipts.hpp"
#include "mcp-server/executable.hpp"
#include "mcp-session/auto_init.hpp"
#include "mcp-types/digest/digest.hpp"
#include "mcp-types/process/process.hpp"
#include "support/eventually.hpp"
#include "support/settings_scope.hpp"

namespace qx::server {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using qx::testing::IngestRoute;
using types::Uuid;
using namespace std::chrono_literals;

const Uuid kCrashWorkspace = *Uuid::parse("6d1e2f3a-4b5c-4d6e-8f70-8192a3b4c5d6");
const Uuid kCrashProject = *Uuid::parse("7e2f3a4b-5c6d-4e7f-8091-a2b3c4d5e6f7");

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A running `index` child; `kill` sends SIGKILL to its process group unless
// it ended already.
class IndexChild {
 public:
  explicit IndexChild(types::Command command)
      : thread_([this, command = std::move(command)](std::stop_token stop) {
          auto r = types::run_process(command, types::Deadline::after(60s), stop);
          if (r) {
            output_ = std::move(r).value();
          } else {
            error_ = r.error().message;
          }
          ended_ = true;
        }) {}

  bool ended() const { return ended_; }

  types::ProcessOutput kill() {
    thread_.request_stop();
    return finish();
  }
  types::ProcessOutput finish() {
    if (thread_.joinable()) thread_.join();
    EXPECT_EQ(error_, "");
    return output_;
  }

 private:
  types::ProcessOutput output_;
  std::string error_;
  std::atomic<bool> ended_ = false;
  std::jthread thread_;
};

// What the service holds after replaying every accepted upload in order.
std::map<std::string, std::string> service_view(const std::vector<Json>& bodies) {
  std::map<std::string, std::string> view;
  for (const auto& body : bodies) {
    if (!body.is_object()) continue;
    for (const auto& gone : body.value("deleted_paths", Json::array())) {
      view.erase(gone.get<std::string>());
    }
    for (const auto& file : body.value("files", Json::array())) {
      view[file.at("path").get<std::string>()] =
          types::sha256_hex(file.at("content").get<std::string>());
    }
  }
  return view;
}

class IndexCrashTest : public ::testing::Test {
 protected:
  IndexCrashTest() {
    std::string pattern = (fs::temp_directory_path() / "qx-crash-XXXXXX").string();
    root = fs::canonical(::mkdtemp(pattern.data()));
    home = root / "home";
    fs::create_directories(home / ".quorvelantrix");
    folder = home / "app";
    fs::create_directories(folder);
    settings.set("HOME", home.string());
    git({"init", "-q"});
    git({"config", "user.email", "crash@example.invalid"});
    git({"config", "user.name", "Crash"});
    ingest->set_project_workspace(kCrashWorkspace.to_string());
    fake.route("GET", "/api/v1/workspaces/" + kCrashWorkspace.to_string(),
               qx::testing::replies::json(Json{{"id", kCrashWorkspace.to_string()},
                                               {"name", "Team"},
                                               {"created_at", "2026-01-02T03:04:05Z"},
                                               {"updated_at", "2026-01-03T00:00:00Z"}}
                                              .dump()));
  }
  ~IndexCrashTest() override { fs::remove_all(root); }

  void git(std::initializer_list<std::string_view> args) {
    types::Command cmd("git");
    cmd.args({"-C", folder.string()}).args(args);
    auto r = types::run_process(cmd);
    ASSERT_TRUE(r && r->success()) << (r ? r->err : r.error().message);
  }

  // `count` files in nested folders, committed, then the folder bound.
  void make_checkout(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::string rel = "src/d" + std::to_string(i % 17) + "/f" + std::to_string(i) + ".txt";
      files.push_back(rel);
      write(rel, 0);
    }
    git({"add", "-A"});
    git({"commit", "-q", "-m", "tree"});
    ASSERT_TRUE(session::auto_init_folder(folder.string(), kCrashWorkspace, "Team", kCrashProject,
                                          "App"));
  }

  void write(const std::string& rel, int version) {
    fs::create_directories((folder / rel).parent_path());
    std::ofstream out(folder / rel, std::ios::binary | std::ios::trunc);
    out << "file " << rel << " version " << version << "\n";
    for (int line = 0; line < 24; ++line) out << "  line " << line << " of " << rel << "\n";
  }

  // Rewrites `count` files from `first` on, adds one and deletes one.
  std::set<std::string> change(std::size_t first, std::size_t count, int version) {
    std::set<std::string> changed;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string& rel = files[(first + i) % files.size()];
      write(rel, version);
      changed.insert(rel);
    }
    const std::string added = "src/new/n" + std::to_string(version) + ".txt";
    write(added, version);
    files.push_back(added);
    changed.insert(added);
    const std::string gone = files.front();
    fs::remove(folder / gone);
    files.erase(files.begin());
    changed.erase(gone);
    return changed;
  }

  types::Command index_command() const {
    types::Command cmd(QX_EXECUTABLE);
    cmd.args({"index", "--path", folder.string()}).keep_credentials();
    const char* path = ::getenv("PATH");
    auto env = testing::clean_env({{"HOME", home.string()},
                                   {"QUORVELANTRIX_API_KEY", "test-key"},
                                   {"QUORVELANTRIX_API_URL", fake.base_url()},
                                   {"PATH", path ? path : "/usr/bin:/bin"}});
    testing::apply_env(cmd, env);
    return cmd;
  }

  void index_to_completion() {
    IndexChild child(index_command());
    const auto out = child.finish();
    ASSERT_TRUE(out.success()) << out.status.text() << "\n" << out.err;
  }

  // Paths the uploads from `first` on carried, each with how often it went.
  std::map<std::string, int> uploaded_since(std::size_t first) const {
    std::map<std::string, int> sent;
    const auto seen = ingest->uploads();
    for (std::size_t i = first; i < seen.size(); ++i) {
      if (seen[i].refused) continue;
      for (const auto& file : seen[i].body().value("files", Json::array())) {
        ++sent[file.at("path").get<std::string>()];
      }
    }
    return sent;
  }

  std::optional<std::string> checkout_identity() const {
    auto guard = client::resolve_ingest_checkout_guard(folder, kCrashProject, kCrashWorkspace);
    EXPECT_TRUE(guard.ok());
    if (!guard.ok() || !*guard) return std::nullopt;
    return (*guard)->checkout_guard;
  }
  client::HashManifestScope scope() const {
    return *client::hash_manifest_scope_for_checkout(folder, kCrashProject, kCrashWorkspace,
                                                     checkout_identity());
  }
  fs::path receipt_path() const {
    return *client::pending_scan_page_path(folder, kCrashProject, kCrashWorkspace);
  }

  // Every state file reads back through the client's own readers; the
  // manifest's hashes on the way out.
  client::ContentHashMap expect_state_parses() const {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(home / ".quorvelantrix", ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file() && it->path().extension() == ".json") {
        EXPECT_FALSE(Json::parse(slurp(it->path()), nullptr, false).is_discarded()) << it->path();
      }
    }
    const fs::path registry = client::indexed_projects_file(home);
    if (fs::exists(registry)) {
      const Json whole = Json::parse(slurp(registry), nullptr, false);
      const bool shaped = whole.is_object() && whole.value("projects", Json()).is_object();
      EXPECT_TRUE(shaped) << whole;
      if (shaped && whole.at("projects").contains(folder.string())) {
        EXPECT_TRUE(client::IndexedProjects(home).entry(folder).has_value());
      }
    }
    const auto s = scope();
    const fs::path manifest = *client::scoped_hash_manifest_path(s);
    client::ContentHashMap hashes;
    if (fs::exists(manifest)) {
      const Json raw = Json::parse(slurp(manifest), nullptr, false);
      hashes = client::load_scoped_hash_manifest(manifest, s).hashes;
      EXPECT_EQ(hashes.size(), raw.value("hashes", Json::object()).size()) << manifest;
    }
    const auto receipt = client::load_pending_scan_receipt(receipt_path());
    EXPECT_TRUE(receipt.ok()) << (receipt.ok() ? "" : receipt.error());
    const auto cursor = *client::scan_cursor_path(
        folder, client::scan_cursor_key(kCrashProject, kCrashWorkspace, checkout_identity()));
    if (fs::exists(cursor)) {
      EXPECT_TRUE(client::read_scan_cursor(cursor).has_value()) << cursor;
    }
    EXPECT_TRUE(client::read_seen_paths(client::seen_list_path(cursor)).has_value());
    return hashes;
  }

  // Paths whose present content the local state already holds as sent: in
  // the manifest, or in the patch of a receipt waiting for its jobs.
  std::set<std::string> committed_locally() const {
    const auto hashes = expect_state_parses();
    std::map<std::string, std::string> held(hashes.begin(), hashes.end());
    if (auto receipt = client::load_pending_scan_receipt(receipt_path()); receipt.ok() && *receipt) {
      for (const auto& entry : (*receipt)->manifest_patch) {
        if (entry.after.hash) held[entry.path] = *entry.after.hash;
      }
    }
    std::set<std::string> out;
    for (const auto& [rel, hash] : held) {
      std::error_code ec;
      if (fs::is_regular_file(folder / rel, ec) && types::sha256_hex(slurp(folder / rel)) == hash) {
        out.insert(rel);
      }
    }
    return out;
  }

  // After a finished run: the manifest and the service both hold every
  // file as it is on disk, and no deleted one.
  void expect_index_matches_checkout() const {
    const auto manifest = expect_state_parses();
    const auto service = service_view(ingest->accepted_bodies());
    for (const auto& rel : files) {
      const std::string hash = types::sha256_hex(slurp(folder / rel));
      const auto in_manifest = manifest.find(rel);
      EXPECT_TRUE(in_manifest != manifest.end() && in_manifest->second == hash) << rel;
      const auto in_service = service.find(rel);
      EXPECT_TRUE(in_service != service.end() && in_service->second == hash) << rel;
    }
    for (const auto& [rel, hash] : service) {
      if (rel.starts_with("src/")) {
        EXPECT_TRUE(fs::exists(folder / rel)) << rel << " deleted";
      }
    }
    EXPECT_FALSE(fs::exists(receipt_path()));
  }

  // The run after a kill: it ends well, sends every path at most once and
  // nothing that was committed locally before the kill.
  std::map<std::string, int> resume(const std::set<std::string>& committed) {
    const std::size_t before = ingest->uploads().size();
    index_to_completion();
    const auto sent = uploaded_since(before);
    for (const auto& [rel, times] : sent) {
      EXPECT_EQ(times, 1) << rel << " sent more than once";
      EXPECT_FALSE(committed.contains(rel)) << rel << " was committed before the kill";
    }
    expect_index_matches_checkout();
    return sent;
  }

  fs::path root, home, folder;
  qx::testing::ScopedSettings settings;
  qx::testing::FakeService fake;
  std::shared_ptr<qx::testing::IngestService> ingest = qx::testing::IngestService::install(fake);
  std::vector<std::string> files;
};

struct Moment {
  const char* name;
  bool queued_jobs;
  std::optional<IngestRoute> held;
  bool resend_allowed;  // the service committed at once, the checkout not yet
};

// Each moment is reached by holding the reply the run waits for there; the
// killed run is a first index of the checkout.
TEST_F(IndexCrashTest, KilledAtAHeldReplyResumesWithoutResendingCommittedFiles) {
  const Moment moments[] = {
      {"after the receipt, at the first job poll", true, IngestRoute::JobPoll, false},
      {"upload committed at once, answer never read", false, IngestRoute::Upload, true},
      {"committed at once, before the local commit", false, IngestRoute::IndexStatus, true},
      {"after the local commit, at the graph trigger", false, IngestRoute::GraphTrigger, false},
  };
  make_checkout(45);
  for (const auto& m : moments) {
    SCOPED_TRACE(m.name);
    ingest->set_queue_jobs(m.queued_jobs);
    // Each moment starts from a checkout never indexed.
    fs::remove_all(home / ".quorvelantrix");
    fs::create_directories(home / ".quorvelantrix");
    ASSERT_TRUE(session::auto_init_folder(folder.string(), kCrashWorkspace, "Team", kCrashProject,
                                          "App"));
    const std::size_t first = ingest->uploads().size();
    ingest->hold(*m.held);
    IndexChild child(index_command());
    ASSERT_TRUE(ingest->wait_for_held(*m.held, 1, 30s)) << child.kill().err;
    const auto killed = child.kill();
    ingest->release(*m.held);
    EXPECT_TRUE(killed.stopped) << killed.err;
    const auto before_kill = uploaded_since(first);
    ASSERT_FALSE(before_kill.empty());

    const auto committed = committed_locally();
    if (m.queued_jobs) {
      EXPECT_TRUE(fs::exists(receipt_path()));
    }
    const auto polls = ingest->job_polls().size();
    const auto resent = resume(committed);
    if (m.resend_allowed) {
      // The page goes once more, whole.
      for (const auto& [rel, n] : before_kill) EXPECT_TRUE(resent.contains(rel)) << rel;
    } else {
      EXPECT_TRUE(resent.empty());
    }
    if (m.queued_jobs) {
      EXPECT_GT(ingest->job_polls().size(), polls);  // the receipt's jobs
    }
  }
}

// The service keeps answering "running": the child dies in the job wait,
// and the next run finishes the page from its receipt once the jobs end.
TEST_F(IndexCrashTest, KilledWhileWaitingForJobsFinishesThePageFromItsReceipt) {
  make_checkout(45);
  ingest->set_queue_jobs(true);
  ingest->set_job_script({Json{{"status", "running"}, {"files_processed", 0}}});
  IndexChild child(index_command());
  ASSERT_TRUE(qx::testing::eventually([&] { return ingest->job_polls().size() >= 2; }, 30s, 200us))
      << child.kill().err;
  const auto killed = child.kill();
  EXPECT_TRUE(killed.stopped) << killed.err;

  const auto committed = committed_locally();
  ASSERT_TRUE(fs::exists(receipt_path()));
  EXPECT_TRUE(committed.contains(files.back()));
  ingest->set_job_script({Json{{"status", "completed"}}});
  EXPECT_TRUE(resume(committed).empty());
}

// Whether a process waits for a flock on the file (the "->" lines of
// /proc/locks name the waiters, with device and inode).
bool flock_waited_on(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos && line.find("FLOCK") != std::string::npos &&
        line.find(inode) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// The page commit after the jobs: the test holds the registry's lock, so the
// child stops at its first registry write and dies there. Whatever that
// write is, the next run must not take the state for a lost generation and
// send the whole checkout again.
TEST_F(IndexCrashTest, KilledAtThePageCommitsRegistryWriteSendsNothingAgain) {
  make_checkout(45);
  ingest->set_queue_jobs(true);
  index_to_completion();

  change(0, 10, 1);
  const std::size_t arrived = ingest->arrivals().size();
  ingest->hold(IngestRoute::IndexStatus);
  IndexChild child(index_command());
  const auto status_after_wait = [&] {
    const auto seen = ingest->arrivals();
    bool polled = false;
    for (std::size_t k = arrived; k < seen.size(); ++k) {
      polled = polled || seen[k] == IngestRoute::JobPoll;
      if (polled && seen[k] == IngestRoute::IndexStatus) return true;
    }
    return false;
  };
  ASSERT_TRUE(qx::testing::eventually(status_after_wait, 30s, 200us)) << child.kill().err;

  const fs::path lock_file = home / ".quorvelantrix" / ".indexed-projects.json.lock";
  const int lock_fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock_fd, 0);
  ASSERT_EQ(::flock(lock_fd, LOCK_EX), 0);
  ingest->release(IngestRoute::IndexStatus);
  const bool blocked =
      qx::testing::eventually([&] { return flock_waited_on(lock_file); }, 30s, 200us);
  const auto killed = child.kill();
  ::close(lock_fd);
  ASSERT_TRUE(blocked) << killed.err;

  const auto committed = committed_locally();
  EXPECT_TRUE(resume(committed).empty());
}

// A chain of runs, each with fresh changes and each killed: first at
// growing offsets after its first request (the process start is not worth
// killing), then at growing offsets after the attestation request that
// opens the local commit, where the state files are written. Every run is
// the resume of the one before it; a last one runs to its end.
TEST_F(IndexCrashTest, KillsSpreadOverRunsNeverLoseAChangeOrResendACommittedFile) {
  make_checkout(400);
  index_to_completion();

  constexpr std::size_t kChanged = 80;
  int version = 1;
  std::set<std::string> changed;
  std::set<std::string> committed = committed_locally();
  std::map<std::string, int> phases;
  constexpr int kSpread = 4;
  constexpr int kGrowth[kSpread] = {1, 3, 9, 27};
  constexpr int kAtCommit = 4;
  for (int i = 0; i < kSpread + kAtCommit; ++i) {
    SCOPED_TRACE("kill " + std::to_string(i));
    // Every other run at the commit goes through queued jobs and a receipt.
    ingest->set_queue_jobs(i >= kSpread && i % 2 == 1);
    changed = change(static_cast<std::size_t>(i + 1) * kChanged, kChanged, version++);
    for (const auto& rel : changed) committed.erase(rel);
    const std::size_t first = ingest->uploads().size();
    const std::size_t arrived = ingest->arrivals().size();
    const std::size_t graph_before = ingest->graph_bodies().size();
    const std::size_t requests = fake.request_count();

    IndexChild child(index_command());
    if (i < kSpread) {
      ASSERT_TRUE(fake.wait_for_requests(requests + 1, 30s)) << child.kill().err;
      std::this_thread::sleep_for(std::chrono::milliseconds(50 * kGrowth[i]));
    } else {
      const auto commit_started = [&] {
        const auto seen = ingest->arrivals();
        std::size_t sent = 0;
        for (std::size_t k = arrived; k < seen.size(); ++k) {
          if (seen[k] == IngestRoute::Upload) ++sent;
          if (seen[k] == IngestRoute::IndexStatus && sent > 0) return true;
        }
        return false;
      };
      // A run that finishes a receipt left by the run before ends there,
      // with no upload of its own.
      ASSERT_TRUE(
          qx::testing::eventually([&] { return commit_started() || child.ended(); }, 30s, 200us))
          << child.kill().err;
      const int step = i - kSpread;
      std::this_thread::sleep_for(std::chrono::microseconds(1000 * step * step));
    }
    const bool finished_alone = !child.kill().stopped;

    const auto sent = uploaded_since(first);
    for (const auto& [rel, times] : sent) {
      EXPECT_EQ(times, 1) << rel << " sent more than once";
      EXPECT_FALSE(committed.contains(rel)) << rel << " was committed before the last kill";
    }
    if (finished_alone) {
      ++phases["ended before the kill"];
    } else if (ingest->graph_bodies().size() > graph_before) {
      ++phases["after the local commit"];
    } else if (sent.empty()) {
      ++phases["before any upload"];
    } else {
      ++phases["uploads or local commit"];
    }
    committed = committed_locally();
  }
  ingest->set_queue_jobs(false);
  resume(committed);

  std::string seen;
  for (const auto& [phase, n] : phases) seen += phase + "=" + std::to_string(n) + " ";
  RecordProperty("kill_phases", seen);
}

}  // namespace
}  // namespace qx::server
