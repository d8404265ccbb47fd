/*
 * Keeps a JSON map from folder to subagent entry in one file under the user's home and answers
 * lookups from it. Changes run through change_subagents, which takes the lock, reads the file
 * afresh, lets a callback edit the state and writes it back if the callback says so;
 * save_active_subagents takes the same lock but writes the caller's state without reading first.
 * Pruning and removal begin with an unlocked load as a cheap test, then decide again under the
 * lock. Failures end quietly as an empty state, a missing value or false.
 */
#include "mcp-server/hook_handlers/active_subagents.hpp"

#include "mcp-client/state_file.hpp"
#include "mcp-session/folder_lookup.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::server::hooks {

namespace fs = std::filesystem;

const types::json::Record& describe(const AgentEntry*) {
  // Both tables are static because the caller receives a reference that has to outlive this call.
  static constexpr types::json::Field fields[] = {
      types::json::field<&AgentEntry::agent_type>("agent_type"),
      types::json::field<&AgentEntry::agent_id>("agent_id"),
      types::json::field<&AgentEntry::started_at>("started_at"),
  };
  static constexpr types::json::Record record{"AgentEntry", fields};
  return record;
}

const types::json::Record& describe(const StateFile*) {
  static constexpr types::json::Field fields[] = {
      types::json::field<&StateFile::agents>("agents"),
  };
  static constexpr types::json::Record record{"StateFile", fields};
  return record;
}

namespace {

constexpr std::string_view kSubagentLockRefusal =
    "Refusing an active subagents lock that is not a regular file: ";
constexpr client::BoundedReadMessages kSubagentReadMessages{
    "Refusing an active subagents file that is not a regular file: ",
    "Active subagents file is too large: ",
    "Refusing an active subagents file that is not a regular file or too large: ",
};
// The file has no size limit of its own; this only keeps a file that is
// not ours out of memory.
constexpr std::size_t kSubagentFileLimit = std::size_t{64} << 20;

StateFile load_subagents_from(const fs::path& file) {
  auto text = client::read_bounded_state_file(file, kSubagentReadMessages, client::Links::Follow,
                                              kSubagentFileLimit);
  // A failed read and a read that yields no text both give the empty state, as does text that will
  // not decode below.
  if (!text || !*text) return {};
  auto decoded = types::json::from_text<StateFile>(**text);
  if (!decoded) return {};
  return std::move(decoded).value();
}

void write_subagents_to(const fs::path& file, const StateFile& state) {
  (void)client::replace_state_file(file, client::pretty_json(types::json::to_text(state)));
}

// One read-change-write under the lock; `change` says whether to write.
template <class Change>
bool change_subagents(Change&& change) {
  const auto file = active_subagents_path();
  if (!file) return false;
  (void)client::create_folder(file->parent_path());
  auto lock = client::lock_state_file(*file, kSubagentLockRefusal);
  if (!lock) return false;
  // The read has to come after the lock is held. A state loaded earlier could lack an entry
  // another hook process has just added, and writing it back would drop that entry.
  StateFile state = load_subagents_from(*file);
  if (!change(state)) return false;
  write_subagents_to(*file, state);
  return true;
}

// Whole seconds from `from` to `to`, the fraction dropped toward zero;
// kept in seconds so that far-off dates cannot overflow.
long long seconds_between(const types::Timestamp& from, const types::Timestamp& to) {
  long long seconds = to.seconds - from.seconds;
  // From 10.9 s to 12.1 s the second counts differ by 2, but the smaller nanos show that the last
  // second is not full, so the result is 1. The next line mirrors this for negative spans: 12.1 s
  // to 10.9 s gives -2, corrected to -1.
  if (seconds > 0 && to.nanos < from.nanos) --seconds;
  if (seconds < 0 && to.nanos > from.nanos) ++seconds;
  return seconds;
}

bool stale_entry(const AgentEntry& entry, const types::Timestamp& now) {
  const auto started = types::Timestamp::parse_rfc3339(entry.started_at);
  // An age of 1799.9 s counts as 1799 and stays, while 1800 s goes. A start in the future has a
  // negative age and is kept.
  return !started || seconds_between(*started, now) >= kSubagentEntryLifetimeSeconds;
}

}  // namespace

std::optional<fs::path> active_subagents_path() {
  if (auto home = client::user_home_folder()) {
    return *home / ".quorvelantrix" / "active-subagents.json";
  }
  return std::nullopt;
}

StateFile load_active_subagents() {
  const auto file = active_subagents_path();
  if (!file) return {};
  return load_subagents_from(*file);
}

void save_active_subagents(const StateFile& state) {
  const auto file = active_subagents_path();
  if (!file) return;
  (void)client::create_folder(file->parent_path());
  auto lock = client::lock_state_file(*file, kSubagentLockRefusal);
  if (!lock) return;
  write_subagents_to(*file, state);
}

void record_subagent_start(std::string_view folder, std::string_view agent_type,
                           std::optional<std::string> agent_id) {
  AgentEntry entry{std::string(agent_type), std::move(agent_id),
                   types::Timestamp::now_for_state_files()};
  (void)change_subagents([&](StateFile& state) {
    // Moving the entry out is sound because change_subagents calls its callback at most once. A
    // second start in the same folder replaces the first, so a folder holds one subagent at a
    // time.
    state.agents.insert_or_assign(std::string(folder), std::move(entry));
    return true;
  });
}

std::optional<AgentEntry> find_active_subagent(std::string_view folder) {
  StateFile state = load_active_subagents();
  if (state.agents.empty()) return std::nullopt;
  // The exact key is tried before the blank test, so an entry stored under a blank folder can
  // still be found by that same key.
  if (auto exact = state.agents.find(std::string(folder)); exact != state.agents.end()) {
    return exact->second;
  }
  if (types::trim_white_space(folder).empty()) return std::nullopt;
  session::FolderKeyRanker ranker(folder, session::FolderReach::AncestorsOnly);
  // Points into the local map, which nothing changes during the loop; the entry is copied out on
  // return, before the map is destroyed.
  const AgentEntry* best = nullptr;
  for (const auto& [key, entry] : state.agents) {
    if (types::trim_white_space(key).empty()) continue;
    if (ranker.offer(key)) best = &entry;
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

void prune_stale_subagents() {
  const auto file = active_subagents_path();
  if (!file) return;
  {
    // Most prunes find nothing old: they take no lock and write nothing.
    const types::Timestamp now = types::Timestamp::now();
    const StateFile peek = load_subagents_from(*file);
    bool any = false;
    for (const auto& [key, entry] : peek.agents) any = any || stale_entry(entry, now);
    if (!any) return;
  }
  (void)change_subagents([](StateFile& state) {
    // Staleness is judged again on the freshly read state, since another process may have
    // restarted or removed an entry after the peek. The erased count decides whether the file is
    // written.
    const types::Timestamp now = types::Timestamp::now();
    return std::erase_if(state.agents,
                         [&](const auto& kv) { return stale_entry(kv.second, now); }) > 0;
  });
}

bool remove_active_subagent(std::string_view folder) {
  const auto file = active_subagents_path();
  if (!file) return false;
  // This unlocked look spares the lock when there is no entry. The erase under the lock gives the
  // final answer, because another process may have removed the entry in between.
  if (!load_subagents_from(*file).agents.contains(std::string(folder))) return false;
  return change_subagents(
      [&](StateFile& state) { return state.agents.erase(std::string(folder)) > 0; });
}

}  // namespace qx::server::hooks
