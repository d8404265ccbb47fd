// active-subagents.json: which kind of subagent an agent started in which
// folder, so that later hook processes (tool-use checks, the stop hook) can
// tell work done inside a subagent. Entries are keyed by the folder the hook
// worked in and expire after half an hour. Hook processes run in parallel,
// so every change is a read-change-write under active-subagents.lock with
// an atomic replace; reads take no lock. Nothing here reports an error.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-types/json/json_record.hpp"

namespace qx::server::hooks {

struct AgentEntry {
  std::string agent_type;               // "unknown" when the agent named none
  std::optional<std::string> agent_id;  // left out when absent
  std::string started_at;               // RFC 3339, "+00:00"

  friend bool operator==(const AgentEntry&, const AgentEntry&) = default;
};
const types::json::Record& describe(const AgentEntry*);

// The file's whole content.
struct StateFile {
  std::map<std::string, AgentEntry> agents;  // keyed by folder, exactly as given

  friend bool operator==(const StateFile&, const StateFile&) = default;
};
const types::json::Record& describe(const StateFile*);

// Entries this old (in whole seconds) or older are gone at the next prune.
inline constexpr long long kSubagentEntryLifetimeSeconds = 1800;

// ~/.quorvelantrix/active-subagents.json; none without a home folder.
std::optional<std::filesystem::path> active_subagents_path();

// A missing, unreadable or malformed file is empty.
StateFile load_active_subagents();
// Replaces the whole file under its lock, creating the folder.
void save_active_subagents(const StateFile& state);

// Sets the folder's entry to this subagent, started now.
void record_subagent_start(std::string_view folder, std::string_view agent_type,
                           std::optional<std::string> agent_id);
// The folder's entry, else the entry of its deepest ancestor folder (whole
// components; blank keys never match that way).
std::optional<AgentEntry> find_active_subagent(std::string_view folder);
// Drops entries whose start is unreadable or at least the lifetime old;
// writes only when one went.
void prune_stale_subagents();
// Drops the entry keyed exactly by `folder`; writes only when there was one.
// True when one went.
bool remove_active_subagent(std::string_view folder);

}  // namespace qx::server::hooks
