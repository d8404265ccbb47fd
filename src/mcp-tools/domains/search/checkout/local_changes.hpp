// The files changed in a checkout that the hosted index may not have seen:
// git's working-tree status merged with the dirty-file queue of the edit
// hooks, newest first.
#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-tools/domains/search/checkout/checkout_state.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::tools {

inline constexpr std::size_t kRecentChangeLimit = 12;

// Where the scan reads from; `for_process` gives the real ones.
struct LocalChangeSources {
  using Home = std::function<std::optional<std::filesystem::path>()>;
  using UtcNow = std::function<types::Timestamp()>;
  // git output of the status query for a root; none when unavailable.
  using GitStatus = std::function<std::optional<std::string>(const std::string& root)>;

  Home home;
  UtcNow utc_now;
  GitStatus git_status;

  static LocalChangeSources for_process();
};

LocalChangeSet scan_local_checkout_for_search(const std::optional<std::string>& root);
LocalChangeSet scan_local_checkout_for_search(const std::optional<std::string>& root,
                                              const LocalChangeSources& sources);

// The changes the index cannot contain, in list order.
std::vector<const LocalChange*> select_changes_since_index(
    std::span<const LocalChange> changes, const std::optional<types::Timestamp>& indexed_at);

std::vector<std::string> change_paths(std::span<const LocalChange> changes);

// Records of `git status --porcelain=v1 -z` as changes below `root`.
std::vector<LocalChange> parse_porcelain_status(std::string_view output, const std::string& root);

// The "workspaces" entry of the dirty-file queue that serves `root`: the
// deepest folder containing it, else the deepest folder below it.
std::optional<std::string> choose_dirty_workspace(const nlohmann::json& document,
                                                  std::string_view root);

// Sorts into change order: timed newest first, then untimed, ties by path.
void sort_changes(std::vector<LocalChange>& changes);

}  // namespace qx::tools
