// A directory walk that honours Git's ignore files and never leaves its root:
// links are reported, never followed, and every folder is opened relative to
// its already opened parent. The checkout scan and the local search share it
// with different options.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/result.hpp"

struct stat;

namespace qx::types {

enum class WalkEntryKind { File, Directory, Symlink, Other };

struct WalkEntry {
  std::string path;      // the root as given, "/", the relative path
  std::string relative;  // below the root, "/"-separated, raw bytes
  std::string_view name() const;
  WalkEntryKind kind = WalkEntryKind::Other;
  std::uint64_t size = 0;   // regular files only
  bool over_cap = false;    // a regular file larger than the size cap
  // False for a file the listing names as regular whose metadata could not
  // be read (also reported as an issue): its size is unknown, never over cap.
  bool size_known = true;
  // The entry's own metadata (links not followed) when the walk took it; it
  // lives only as long as the visit.
  const struct stat* status = nullptr;
};

// The keep predicate sees every entry below the root before the ignore rules;
// a dropped folder is not descended into.
using WalkKeep = std::function<bool(const WalkEntry&)>;
// Asked of every folder below the root once it is opened and before it is
// listed, with the opened folder's own status: false leaves it out.
using WalkEnter = std::function<bool(const struct stat& folder)>;

struct WalkOptions {
  bool walk_hidden = true;
  // Read in every folder after ".gitignore" and ".ignore", each beating the
  // ones before it.
  std::vector<std::string> extra_ignore_names;
  // ".gitignore" and the global excludes file also apply outside a repository.
  bool git_rules_outside_repo = true;
  // Every folder's entries in byte order of their names, so the walk runs in
  // the component-wise order of relative paths.
  bool sorted = true;
  WalkKeep keep;
  // Unset: no folder's status is taken for it.
  WalkEnter enter;
  std::optional<std::uint64_t> size_cap;
  // Threads sharing the stats of a large folder; the walk itself and every
  // visit stay on the calling thread, in order.
  std::size_t stat_threads = 1;
  // False: a file the listing names as regular is visited without a look at
  // its metadata (no status, size unknown, never over cap, no issue), for a
  // caller that takes those looks itself, off the walk's thread. Entries of
  // an unknown type are still looked at.
  bool stat_listed_files = true;
};

inline constexpr std::uint64_t kCheckoutScanSizeCap = 5'242'880;
inline constexpr std::uint64_t kLocalSearchSizeCap = 1'048'576;
inline constexpr std::string_view kContextIgnoreName = ".contextignore";

// Hidden entries walked, ".contextignore", Git rules everywhere, sorted, 5 MiB,
// stats on up to four threads.
WalkOptions checkout_scan_walk_options();
// Hidden entries skipped, no extra names, Git rules only in a repository,
// directory order, 1 MiB.
WalkOptions local_search_walk_options();

struct WalkIssue {
  std::string path;
  std::string message;
};

enum class WalkStep { Continue, Stop };

struct WalkVisitor {
  std::function<WalkStep(const WalkEntry&)> entry;
  std::function<void(const WalkIssue&)> issue;  // unreadable folders and entries
};

struct WalkSummary {
  bool complete = true;  // false when the visitor stopped the walk
  bool in_repository = false;
};

struct WalkRootError {
  std::string path;
  std::string message;
};

// Walks depth-first below `root` (links to a root folder are followed, none
// below it). The ignore files of the folders above the root count as well;
// their ".gitignore" only up to a repository's top, as Git reads them. Fails
// only when the root cannot be opened as a folder.
Result<WalkSummary, WalkRootError> walk_tree(const std::string& root, const WalkOptions& options,
                                             const WalkVisitor& visitor);

// The canonical form of `candidate` when it lies strictly inside
// `canonical_root`, links resolved.
std::optional<std::string> canonical_within_root(const std::string& canonical_root, const std::string& candidate);

// Orders relative paths as the sorted walk yields them: component by
// component, bytes within a component ("c/d" before "c-e").
bool walk_order_less(std::string_view a, std::string_view b);

}  // namespace qx::types
