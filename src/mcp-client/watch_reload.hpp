// How other processes reach the running watcher: whether one holds
// `watch.lock` in the state folder, and `watch.reload`, which the watcher
// takes on its next control tick and answers by reading the mappings again.
// Whatever changes which checkouts the watcher keeps (a folder bound,
// indexed again or forgotten) asks for a reload, so that the change reaches
// the watcher at once rather than at its periodic reload.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace qx::client {

inline constexpr std::string_view kWatchLockFile = "watch.lock";
inline constexpr std::string_view kWatchReloadFile = "watch.reload";

enum class WatchLockProbe : std::uint8_t { Held, Free, Unreadable };

// Held while a watcher has the lock; Free when the file is missing or
// nobody locks it; Unreadable when it cannot be opened.
WatchLockProbe probe_watch_lock(const std::filesystem::path& state_folder);

// Leaves the reload request in the state folder for the watcher that
// holds its lock now. False when no watcher holds it or the request could
// not be left (the entry is a link or no regular file).
bool request_watch_reload(const std::filesystem::path& state_folder);
// The same in the user's state folder; false without a home folder.
bool request_watch_reload();

}  // namespace qx::client
