/*
 * Runs git questions in the background and keeps the latest answer to each. start_git_probe marks
 * the key as refreshing, then a detached thread runs git and stores an entry that replaces the old
 * one and clears the mark. The table's mutex is held only for table access, not while git runs, so
 * lookups do not wait for it.
 */
#include "mcp-session/git_probe.hpp"

#include <system_error>
#include <thread>

#include "mcp-types/process/process.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::session {

std::size_t GitProbeKeyHash::operator()(const GitProbeKey& key) const noexcept {
  const std::size_t root = std::hash<std::string>{}(key.checkout_root);
  const std::size_t probe = std::hash<std::string>{}(key.probe);
  // Shifting `root` into the sum makes the mix depend on order, so swapping the two strings
  // generally gives another hash.
  return root ^ (probe + 0x9e3779b97f4a7c15ULL + (root << 6) + (root >> 2));
}

GitProbeTable& GitProbeTable::process() {
  static auto* table = new GitProbeTable();
  return *table;
}

std::optional<GitProbeEntry> GitProbeTable::lookup(const GitProbeKey& key) const {
  std::lock_guard lock(mu_);
  const auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  // Returns a copy, which stays valid after the lock is released and the entry is replaced.
  return it->second;
}

void GitProbeTable::store(GitProbeKey key, GitProbeEntry entry) {
  std::lock_guard lock(mu_);
  entries_.insert_or_assign(std::move(key), std::move(entry));
}

bool GitProbeTable::begin_refresh(const GitProbeKey& key, ProbeClock::time_point now) {
  std::lock_guard lock(mu_);
  auto [it, inserted] = entries_.try_emplace(key);
  if (inserted) {
    it->second.finished_at = now;
  } else if (it->second.refreshing) {
    return false;
  }
  it->second.refreshing = true;
  return true;
}

std::optional<std::string> run_git_probe_command(const std::string& checkout_root,
                                                 const std::vector<std::string>& args,
                                                 std::chrono::milliseconds limit) {
  types::Command command("git");
  command.args(args)
      .cwd(checkout_root)
      .env("GIT_OPTIONAL_LOCKS", "0")
      .stdout_mode(types::OutputMode::Capture)
      .stderr_mode(types::OutputMode::Null);
  // The runner watches the child rather than polling it and kills its whole
  // process group at the limit, so hooks or helpers git started go too.
  auto ran = types::run_process(command, types::Deadline::after(limit));
  if (!ran || !ran->success()) return std::nullopt;
  return std::move(ran->out);
}

void run_git_probe(const GitProbeJob& job, GitProbeTable& table) {
  // A failed run stores an entry without output, so it replaces an earlier good answer.
  auto output = run_git_probe_command(job.checkout_root, job.args);
  table.store(job.key(), GitProbeEntry{std::move(output), ProbeClock::now(), false});
}

bool start_git_probe(GitProbeJob job) {
  GitProbeTable& table = GitProbeTable::process();
  // Taken before `job` is moved into the thread, because the failure path still needs it.
  const GitProbeKey key = job.key();
  // Marking before starting the thread lets only one of several simultaneous callers go on.
  if (!table.begin_refresh(key)) return false;
  try {
    std::thread([job = std::move(job)] { run_git_probe(job); }).detach();
  } catch (const std::system_error&) {
    // Only the mark is taken back; earlier output stays readable.
    table.with_entries([&](GitProbeTable::Entries& entries) {
      if (auto it = entries.find(key); it != entries.end()) it->second.refreshing = false;
    });
    return false;
  }
  return true;
}

}  // namespace qx::session
