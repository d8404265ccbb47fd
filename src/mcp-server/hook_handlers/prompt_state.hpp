// prompt-state.json: per folder, what the agent still owes before its tool
// calls may go on (fresh context after a prompt, an init after a session
// start, a short wait while the index catches up). Hook processes run in
// parallel, so every change is a read-change-write under prompt-state.lock
// with an atomic replace; reads take no lock. Nothing here reports an error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-types/json/json_record.hpp"

namespace qx::server::hooks {

struct PromptStateEntry {
  bool require_context = false;
  bool require_init = false;
  // RFC 3339 texts; absent ones are written as null.
  std::optional<std::string> last_context_at;
  std::optional<std::string> last_state_change_at;
  std::optional<std::string> index_wait_started_at;
  std::optional<std::string> index_wait_until;
  std::string updated_at;

  friend bool operator==(const PromptStateEntry&, const PromptStateEntry&) = default;
};
const types::json::Record& describe(const PromptStateEntry*);

struct PromptStateFile {
  // Keyed by the hook's working folder, exactly as given.
  std::map<std::string, PromptStateEntry> workspaces;

  friend bool operator==(const PromptStateFile&, const PromptStateFile&) = default;
};
const types::json::Record& describe(const PromptStateFile*);

// ~/.quorvelantrix/prompt-state.json; none without a home folder.
std::optional<std::filesystem::path> prompt_state_path();

// A missing, unreadable or malformed file (one bad entry included) is empty.
PromptStateFile load_prompt_state();
// Replaces the whole file under its lock.
void save_prompt_state(const PromptStateFile& state);

// The folder's entry: exact, else the deepest ancestor, else the nearest
// descendant, by whole path components.
PromptStateEntry* find_prompt_state_entry(PromptStateFile& state, std::string_view key);

// Keys blank after trimming make every operation below do nothing.

// Stamps a state change; creates the entry.
void update_prompt_state_entry(std::string_view key);
// Sets `require_context`; creates the entry.
void require_prompt_context(std::string_view key);
// Sets `require_init`; creates the entry.
void require_prompt_init(std::string_view key);
// Clears `require_init` of the found entry.
void clear_prompt_init(std::string_view key);
// Context arrived: clears `require_context` and any index wait of the found
// entry.
void mark_prompt_context_loaded(std::string_view key);
void clear_prompt_index_wait(std::string_view key);
// Opens a wait window of `seconds` unless one is still running; creates the
// entry.
void start_prompt_index_wait(std::string_view key, std::uint32_t seconds);
// Whole seconds left in the found entry's wait window, when positive.
std::optional<std::int64_t> prompt_index_wait_remaining(std::string_view key);
// Removes entries whose `updated_at` is unreadable or at least `minutes`
// old; writes only when one went.
void prune_prompt_state(std::int64_t minutes);
// The same, then the state as it stands; one read when nothing was old.
PromptStateFile prune_and_load_prompt_state(std::int64_t minutes);

}  // namespace qx::server::hooks
