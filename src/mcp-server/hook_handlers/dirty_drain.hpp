// The dirty-file drain: delivers the paths that hooks and `watch` recorded
// in the dirty-file queue to the projects' indexes, folder by folder, at
// most 40 files per call. Best effort: it reports nothing, and what it could
// not do stays queued for the next drain. The lock of the queue is never
// held across a request.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-server/hook_handlers/drain_attestation.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::server::hooks {

inline constexpr std::size_t kDrainFileBudget = 40;
// Deadline drains of all the user's processes start at least this far apart.
inline constexpr std::int64_t kDrainSpacingSeconds = 15;

struct DrainRequest {
  // Only folders on the same path as this one, either way round.
  std::optional<std::string> folder_filter;
  // Every batch waits for the commit, not only the small ones.
  bool wait_for_commit = false;
};

// One pass over the queue's folders; no spacing, no stamp. The caller's own
// limit goes in `context.cut`.
void drain_dirty_files(const DrainRequest& request, const DrainContext& context = {});

// Unless a drain started less than 15 seconds ago (by the stamp
// "dirty-drain.last"), stamps now and drains every folder until done or
// until `limit` has passed.
void drain_dirty_files_with_deadline(std::chrono::nanoseconds limit,
                                     const DrainContext& context = {});

// HOME/.quorvelantrix/dirty-drain.last; none without a home folder.
std::optional<std::filesystem::path> dirty_drain_stamp_path();

// Whether a stamp's text lets a drain start at `now`: an unreadable stamp
// does, one 14 or fewer whole seconds old (or in the future) does not.
bool drain_stamp_allows(std::string_view stamp, const types::Timestamp& now);

// `key` lies inside `filter` or `filter` inside `key`, by whole components.
bool drain_folder_matches(std::string_view key, std::string_view filter);

}  // namespace qx::server::hooks
