// Small questions to a checkout's Git metadata, asked so that a slow or
// hung `git` never stalls a tool call: each question runs as a one-shot job
// on a thread of its own with a hard time limit and leaves its answer in a
// process-wide table, which callers read without waiting on git.
//
// The child gets an argument vector, the null device as standard input
// (never ours: on the stdio server that is the protocol stream), its
// standard error discarded, and our environment with GIT_OPTIONAL_LOCKS=0
// so that a probe never takes the index lock from the user's own git.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qx::session {

using ProbeClock = std::chrono::steady_clock;

// A probe that has not ended by then is killed and answers nothing.
inline constexpr std::chrono::milliseconds kGitProbeTimeLimit{300};

// Which question about which checkout.
struct GitProbeKey {
  std::string checkout_root;
  std::string probe;  // the question's name, chosen by the caller

  friend bool operator==(const GitProbeKey&, const GitProbeKey&) = default;
};

struct GitProbeKeyHash {
  std::size_t operator()(const GitProbeKey& key) const noexcept;
};

struct GitProbeEntry {
  // git's standard output; none when it could not start, failed or was
  // killed at the time limit.
  std::optional<std::string> output;
  ProbeClock::time_point finished_at{};
  // A job for this key is running; set by whoever starts one.
  bool refreshing = false;
};

struct GitProbeJob {
  std::string checkout_root;  // git's working folder
  std::string probe;
  std::vector<std::string> args;  // after "git", in order

  GitProbeKey key() const { return {checkout_root, probe}; }
};

// The answers, keyed by question. One per process (`process()`), or one of
// a caller's own for a table that must not outlive it.
class GitProbeTable {
 public:
  using Entries = std::unordered_map<GitProbeKey, GitProbeEntry, GitProbeKeyHash>;

  // Never destroyed: detached jobs may store into it while the process ends.
  static GitProbeTable& process();

  std::optional<GitProbeEntry> lookup(const GitProbeKey& key) const;
  // Insert or replace.
  void store(GitProbeKey key, GitProbeEntry entry);
  // Marks `key` refreshing, keeping what it holds (a new key gets no output
  // and `now` as its time). False, and nothing changed, when a job for it
  // is already running: the caller then starts none.
  bool begin_refresh(const GitProbeKey& key, ProbeClock::time_point now = ProbeClock::now());

  // Several steps under the table's lock at once (look up, decide, mark).
  // `fn` must not block nor call back into the table.
  template <class F>
  decltype(auto) with_entries(F&& fn) {
    std::lock_guard lock(mu_);
    return std::forward<F>(fn)(entries_);
  }

 private:
  mutable std::mutex mu_;
  Entries entries_;
};

// Runs git in `checkout_root` with `args` and the rules above; its standard
// output when it exits with code 0 within `limit`, else none.
std::optional<std::string> run_git_probe_command(
    const std::string& checkout_root, const std::vector<std::string>& args,
    std::chrono::milliseconds limit = kGitProbeTimeLimit);

// Runs the job on the calling thread and stores its entry (refreshing
// cleared) under the job's key, replacing what was there. Never fails.
void run_git_probe(const GitProbeJob& job, GitProbeTable& table = GitProbeTable::process());

// Marks the job's key refreshing in the process table and runs the job on a
// detached thread. False, and no job started, when one for that key already
// runs or no thread could be started (the mark is then taken back).
bool start_git_probe(GitProbeJob job);

}  // namespace qx::session
