#include "mcp-client/ingest/ingest_claims.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "mcp-client/http.hpp"
#include "mcp-client/ingest/indexed_projects.hpp"
#include "mcp-types/digest/digest.hpp"
#include "mcp-types/digest/keyed_hash.hpp"

namespace qx::client {

using types::Uuid;

namespace {

struct ProjectIdHash {
  types::SipHashKey key = types::random_siphash_key();
  std::size_t operator()(const Uuid& id) const noexcept {
    return static_cast<std::size_t>(types::siphash13(
        key, std::string_view(reinterpret_cast<const char*>(id.bytes.data()), id.bytes.size())));
  }
};

// The forget epochs that the project's work in flight began at, one per
// run of work.
using IndexWork = std::multiset<std::uint64_t>;

struct IngestInProgressSet {
  std::mutex mu;
  // Each held project with the epoch its claim began at.
  std::unordered_map<Uuid, std::uint64_t, ProjectIdHash> projects;
  std::unordered_map<Uuid, IndexWork, ProjectIdHash> work;

  // Under `mu`.
  void begin_work(const Uuid& project_id, std::uint64_t epoch) { work[project_id].insert(epoch); }
  void end_work(const Uuid& project_id, std::uint64_t epoch) {
    const auto it = work.find(project_id);
    if (it == work.end()) return;
    if (const auto one = it->second.find(epoch); one != it->second.end()) it->second.erase(one);
    if (it->second.empty()) work.erase(it);
  }
};

// Read before the lock: the registry is a file, possibly of another process.
std::uint64_t current_forget_epoch() { return IndexedProjects::user().forget_epoch(); }

IngestInProgressSet& in_progress() {
  static IngestInProgressSet set;
  return set;
}

}  // namespace

IngestClaim::IngestClaim(IngestClaim&& other) noexcept
    : project_id_(other.project_id_), began_at_(other.began_at_), held_(other.held_) {
  other.held_ = false;
}

IngestClaim::~IngestClaim() {
  if (held_) release_project_ingest(project_id_);
}

Result<IngestClaim, types::ClientError> claim_project_ingest(const Uuid& project_id) {
  const std::uint64_t epoch = current_forget_epoch();
  auto& set = in_progress();
  {
    std::lock_guard lock(set.mu);
    if (set.projects.emplace(project_id, epoch).second) {
      set.begin_work(project_id, epoch);
      return IngestClaim(project_id, epoch);
    }
  }
  return qx::err(types::ClientError::Validation{"ingest already in progress for project " +
                                                project_id.to_string() +
                                                "; concurrent refresh was coalesced"});
}

bool is_coalesced_ingest_refusal(const types::ClientError& error) {
  const std::string* text = nullptr;
  if (const auto* v = error.get<types::ClientError::Validation>()) text = &v->text;
  if (const auto* t = error.get<types::ClientError::Tool>()) text = &t->text;
  return text != nullptr && text->starts_with("ingest already in progress for project ") &&
         text->ends_with("; concurrent refresh was coalesced");
}

bool project_ingest_held(const Uuid& project_id) {
  auto& set = in_progress();
  std::lock_guard lock(set.mu);
  return set.projects.contains(project_id);
}

void release_project_ingest(const Uuid& project_id) {
  auto& set = in_progress();
  std::lock_guard lock(set.mu);
  const auto it = set.projects.find(project_id);
  if (it == set.projects.end()) return;
  set.end_work(project_id, it->second);
  set.projects.erase(it);
}

IndexWorkHold::IndexWorkHold(Uuid project_id)
    : project_id_(project_id), began_at_(current_forget_epoch()) {
  auto& set = in_progress();
  std::lock_guard lock(set.mu);
  set.begin_work(project_id_, began_at_);
}

IndexWorkHold::~IndexWorkHold() {
  auto& set = in_progress();
  std::lock_guard lock(set.mu);
  set.end_work(project_id_, began_at_);
}

struct FolderIndexRun::State {
  std::string key;
  std::uint64_t began_at = 0;
  std::stop_source stop;
  std::size_t batches_in_flight = 0;  // under the table's lock
};

namespace {

// This process's runs of folders, for the forgets of this process.
struct FolderRunTable {
  std::mutex mu;
  std::condition_variable batch_ended;
  std::multimap<std::string, std::shared_ptr<FolderIndexRun::State>> runs;
};

FolderRunTable& folder_runs() {
  static FolderRunTable table;
  return table;
}

}  // namespace

std::filesystem::path folder_batches_lock_path(const std::filesystem::path& registry) {
  return registry.parent_path() / ".index-batches.lock";
}

namespace {

// The folder's batch lock: one byte of `.index-batches.lock` beside the
// user's registry, chosen by the folder's key (two folders may share one,
// which only makes a forget wait for the other's batch too). Open file
// description locks, so that the batches and a forget of one process
// exclude each other as those of two processes do. The descriptor holding
// it, or -1 when it could not be had within `limit` (the lock is a help
// to the forget, never a reason to stop).
int lock_folder_batches(const std::string& key, short type, std::chrono::milliseconds limit) {
  const auto registry = IndexedProjects::user().file();
  if (!registry) return -1;
  const std::string file = folder_batches_lock_path(*registry).string();
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  const types::Sha256Digest digest = types::sha256(key);
  struct flock byte {};
  byte.l_type = type;
  byte.l_whence = SEEK_SET;
  byte.l_start = static_cast<off_t>((std::uint32_t{digest[0]} << 16) |
                                    (std::uint32_t{digest[1]} << 8) | std::uint32_t{digest[2]});
  byte.l_len = 1;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (::fcntl(fd, F_OFD_SETLK, &byte) != 0) {
    if ((errno != EAGAIN && errno != EACCES && errno != EINTR) ||
        std::chrono::steady_clock::now() >= end) {
      ::close(fd);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return fd;
}

}  // namespace

FolderIndexRun::FolderIndexRun(std::string key, std::uint64_t began_at)
    : state_(std::make_shared<State>()) {
  state_->key = std::move(key);
  state_->began_at = began_at;
  auto& table = folder_runs();
  std::lock_guard lock(table.mu);
  table.runs.emplace(state_->key, state_);
}

FolderIndexRun::~FolderIndexRun() {
  auto& table = folder_runs();
  {
    std::lock_guard lock(table.mu);
    const auto [first, last] = table.runs.equal_range(state_->key);
    for (auto it = first; it != last; ++it) {
      if (it->second == state_) {
        table.runs.erase(it);
        break;
      }
    }
  }
  table.batch_ended.notify_all();
}

std::stop_token FolderIndexRun::stop_token() const { return state_->stop.get_token(); }

bool FolderIndexRun::stopped() {
  if (state_->stop.stop_requested()) return true;
  // Another process's forget: the registry is the one place both see.
  const auto forgotten_at = IndexedProjects::user().folder_forgotten_at(state_->key);
  if (!forgotten_at || *forgotten_at <= state_->began_at) return false;
  state_->stop.request_stop();
  return true;
}

std::optional<FolderIndexRun::Batch> FolderIndexRun::begin_batch() {
  // Taken before the registry is asked: a forget written before that is
  // found there, and one written after it waits for the batch to end.
  const int shared = lock_folder_batches(state_->key, F_RDLCK, std::chrono::seconds(10));
  const auto refused = [shared] {
    if (shared >= 0) ::close(shared);
    return std::optional<Batch>();
  };
  if (stopped()) return refused();
  auto& table = folder_runs();
  std::lock_guard lock(table.mu);
  // Asked again under the lock a forget of this process stops runs under.
  if (state_->stop.stop_requested()) return refused();
  ++state_->batches_in_flight;
  return std::optional<Batch>(std::in_place, *this, shared);
}

FolderIndexRun::Batch::~Batch() {
  if (shared_lock_ >= 0) ::close(shared_lock_);
  if (run_ == nullptr) return;
  auto& table = folder_runs();
  {
    std::lock_guard lock(table.mu);
    --run_->state_->batches_in_flight;
  }
  table.batch_ended.notify_all();
}

void stop_forgotten_folder_runs(const std::string& key, std::uint64_t forgotten_at,
                                std::chrono::milliseconds limit) {
  auto& table = folder_runs();
  std::unique_lock lock(table.mu);
  std::vector<std::shared_ptr<FolderIndexRun::State>> stopped;
  const auto [first, last] = table.runs.equal_range(key);
  for (auto it = first; it != last; ++it) {
    if (it->second->began_at >= forgotten_at) continue;
    // Its stop callbacks only flag the transfer and wake the client.
    it->second->stop.request_stop();
    stopped.push_back(it->second);
  }
  const auto end = std::chrono::steady_clock::now() + limit;
  table.batch_ended.wait_until(lock, end, [&] {
    for (const auto& run : stopped) {
      if (run->batches_in_flight > 0) return false;
    }
    return true;
  });
  lock.unlock();
  // Every batch of the folder that asked the registry before the forget
  // was recorded holds the lock shared until its answer.
  // Their answers are waited for as long as that of a stopped batch of
  // this process is.
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
  const int exclusive = lock_folder_batches(
      key, F_WRLCK,
      std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(kAnswerAfterStop)));
  if (exclusive >= 0) ::close(exclusive);
}

bool index_work_forgot_folder(const Uuid& project_id, std::uint64_t forgotten_at) {
  auto& set = in_progress();
  std::lock_guard lock(set.mu);
  const auto it = set.work.find(project_id);
  // The set is ordered: its last is the work begun most recently.
  return it != set.work.end() && *it->second.rbegin() < forgotten_at;
}

}  // namespace qx::client
