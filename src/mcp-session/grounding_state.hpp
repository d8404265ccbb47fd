// What the grounding section of the last context pack surfaced for each
// folder, and whether the agent has looked at it since: one small JSON file
// shared by the server and the short-lived hook processes. The context tool
// records, the pre-tool-use hook peeks and counts its reminders, the session
// and memory tools clear.
//
// Best effort: nothing here reports an error, and a damaged file reads as an
// empty one. Every change is a read-change-write under the file's lock,
// replaced through the shared state-file writer, so processes that change
// different folders at once never lose each other's entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::session {

struct GroundingSummary {
  std::uint32_t hit_count = 0;
  std::uint32_t decision_count = 0;  // of those hits
  std::uint32_t stale_count = 0;     // marked stale or time-sensitive
  std::optional<std::string> newest_source_at;
  std::optional<std::string> oldest_source_at;
  std::vector<std::string> top_kinds;  // distinct kinds of the hits

  friend bool operator==(const GroundingSummary&, const GroundingSummary&) = default;
};

struct GroundingEntry {
  std::uint32_t unread_hits = 0;   // 0: nothing pending
  std::uint32_t skip_counter = 0;  // reminders shown since the last record
  GroundingSummary summary;
  std::string updated_at;  // RFC 3339, "+00:00"; required in the file

  friend bool operator==(const GroundingEntry&, const GroundingEntry&) = default;
};

struct GroundingStateFile {
  // Keyed by folder, exactly as callers pass it.
  std::map<std::string, GroundingEntry> workspaces;

  friend bool operator==(const GroundingStateFile&, const GroundingStateFile&) = default;
};

// Entries are never removed, so this file outgrows the 1 MiB of the other
// state files; the bound only keeps a file that is not ours out of memory.
inline constexpr std::size_t kGroundingStateFileLimit = 64ull << 20;

// Reminders shown for one record before the entry is cleared.
inline constexpr std::uint32_t kGroundingReminderLimit = 3;

// QUORVELANTRIX_GROUNDING_STATE_FILE as given (an empty value names no
// usable file), else "grounding-state.json" in the home folder's
// ".quorvelantrix"; none without a home folder.
std::optional<std::filesystem::path> grounding_state_path();

// Anything unreadable or malformed gives the empty state.
GroundingStateFile load_grounding_state();
// Replaces the whole file under its lock.
void save_grounding_state(const GroundingStateFile& state);

// The entry for a folder: the key itself, else the entry of the deepest
// ancestor folder, else that of the nearest descendant (fewest extra
// components, then the key's byte order). Keys are compared by whole path
// components, so /work/app never answers for /work/application.
const GroundingEntry* find_grounding_entry(const GroundingStateFile& state, std::string_view key);
// The key of that entry.
std::optional<std::string> find_grounding_key(const GroundingStateFile& state,
                                              std::string_view key);

// Keys blank after trimming (or not UTF-8, which the file cannot hold) make
// every operation below do nothing.

// Stores the summary under exactly `key` as pending (its hit count unread,
// no reminders yet); a summary without hits is stored empty and idle.
void record_grounding_summary(std::string_view key, GroundingSummary summary);
// The pending summary while fewer than three reminders were shown; a
// summary whose own hit count is 0 reports the unread count. Writes nothing.
std::optional<GroundingSummary> peek_grounding_summary(std::string_view key);
// Counts one reminder; the third clears the entry.
void note_grounding_skip(std::string_view key);
// The agent has read the hits: the entry goes idle.
void clear_grounding_unread(std::string_view key);

}  // namespace qx::session
