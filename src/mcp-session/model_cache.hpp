// Which model an agent session runs, as the hook handler saw it: a small
// JSON file in the user's state folder that the short-lived hook processes
// write and every other process reads. Advisory: a lost or unreadable entry
// only means the reader falls back to its own default, so nothing here
// fails or reports.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-session/manager.hpp"
#include "mcp-types/settings/settings.hpp"

namespace qx::session {

// Entries older than this are ignored and dropped.
inline constexpr std::uint64_t kSessionModelMaxAgeSecs = 86'400;
inline constexpr std::size_t kSessionModelMaxEntries = 256;

// QUORVELANTRIX_SESSION_MODEL_CACHE (even empty) as the file itself, else
// under XDG_STATE_HOME, HOME or USERPROFILE; none: no cache.
std::optional<std::filesystem::path> session_model_cache_path(const types::Settings& settings);

class SessionModelCache {
 public:
  explicit SessionModelCache(std::optional<std::filesystem::path> file, WallClock clock = {});
  static SessionModelCache from_settings(const types::Settings& settings);

  // The model recorded for the session within the last day.
  std::optional<std::string> lookup(std::string_view session_id) const;
  // Replaces the file whole through a temporary of its own (sync, rename),
  // so readers see the old or the new content; racing writers lose one
  // update. The folder it creates is 0700, the file 0600.
  void record(std::string_view session_id, std::string_view canonical_model_id) const;

 private:
  std::optional<std::filesystem::path> file_;
  WallClock clock_;
};

// The same, at the place the process's settings snapshot names.
std::optional<std::string> lookup_cached_session_model(std::string_view session_id);
void record_session_model(std::string_view session_id, std::string_view canonical_model_id);

}  // namespace qx::session
