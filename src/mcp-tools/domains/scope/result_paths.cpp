/*
 * Turns the paths of a search reply into paths under one checkout root, working on the text alone.
 * Each path goes through one placement step that ends as placed, unplaced or leaving the root; the
 * single-path call reports only a placed one, while the whole-reply call also uses the other two
 * to decide between keeping an entry and removing it. Relative paths are first normalised, then
 * cleared of dot segments, then joined to the root, in that order, so that a ".." is judged
 * against the repository folder and not against a prefix that is about to go. The normalised form
 * also serves as the key that finds repeated hits.
 */
#include "mcp-tools/domains/scope/result_paths.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>

#include "mcp-tools/domains/scope/path_keys.hpp"
#include "mcp-tools/domains/scope/request_log.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

// At most one of these is taken off a path. Each ends in "/", so only whole leading folders match:
// "quorvelantrix-x/a" loses nothing.
constexpr std::array<std::string_view, 3> kResultPathForeignPrefixes = {
    "quorvelantrix-velmorin-export/", "quorvelantrix/", "web/users/"};
constexpr std::string_view kResultPathWorktreePrefix = ".claude/worktrees/";
constexpr std::string_view kResultPathProjectsSegment = "/projects/";

// The "/"-separated segments of a path with "." and empty ones dropped and
// each ".." taking back the segment before it. `escapes` tells that a ".."
// found nothing to take back: for a relative path it leaves its base, for
// an absolute one it stays at "/".
struct ResultPathSegments {
  // Views into the text that was split, which must outlive this struct.
  std::vector<std::string_view> segments;
  bool escapes = false;
  // Set by "." as well as by "..". A path with neither can be handed back as it was written
  // instead of being rebuilt.
  bool had_dots = false;
};

ResultPathSegments result_path_segments(std::string_view path) {
  ResultPathSegments out;
  std::size_t start = 0;
  // "a//b/../c" gives a, an empty segment that is skipped, b, a ".." that takes b back, and c, so
  // [a, c] is left. When no "/" remains, `end` is the path's size and `start` moves one past it,
  // which ends the loop.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "..") {
      out.had_dots = true;
      if (out.segments.empty()) {
        out.escapes = true;
      } else {
        out.segments.pop_back();
      }
    } else if (segment == ".") {
      out.had_dots = true;
    } else if (!segment.empty()) {
      out.segments.push_back(segment);
    }
    start = end + 1;
  }
  return out;
}

std::string result_path_join_segments(const std::vector<std::string_view>& segments) {
  std::string out;
  for (std::string_view segment : segments) {
    // Segments are never empty, so an empty `out` can only mean the first one. The result has no
    // leading "/"; callers with an absolute path add it.
    if (!out.empty()) out += '/';
    out += segment;
  }
  return out;
}

// Needs the letter, the colon and a separator: "C:/x" and "c:\x" count, "C:" and "C:x" do not.
bool result_path_is_drive(std::string_view path) {
  if (path.size() < 3) return false;
  const char letter = path[0];
  const bool ascii_letter = (letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z');
  return ascii_letter && path[1] == ':' && (path[2] == '/' || path[2] == '\\');
}

// A root names a folder with a parent: not empty and not "/" alone.
bool result_path_root_usable(std::string_view root) {
  return std::any_of(root.begin(), root.end(), [](char c) { return c != '/'; });
}

std::string result_path_under_root(std::string_view root, std::string_view relative) {
  std::string out(root);
  // Keeps a root that already ends in "/" from getting a second one: "/w/repo/" and "/w/repo" both
  // give "/w/repo/a.cpp".
  if (!out.ends_with('/')) out += '/';
  out += relative;
  return out;
}

// Unplaced means that no position under the root was found, LeavesRoot that the path is known to
// climb out. The difference matters for absolute paths of a reply: the first are kept as they are,
// the second removed.
enum class ResultPlacement : unsigned char { Placed, Unplaced, LeavesRoot };

struct ResultPathOutcome {
  ResultPlacement placement = ResultPlacement::Unplaced;
  std::string path;
};

// A repository-relative text joined to the root once its dot segments are
// resolved; one that climbs above its start would leave the checkout.
ResultPathOutcome result_path_join_relative(std::string_view root, std::string_view relative) {
  const ResultPathSegments parts = result_path_segments(relative);
  if (parts.escapes) return {ResultPlacement::LeavesRoot, {}};
  // Nothing is left of a text such as "." or "a/..": it would name the root itself, so it stays
  // Unplaced.
  if (parts.segments.empty()) return {};
  return {ResultPlacement::Placed,
          result_path_under_root(root, result_path_join_segments(parts.segments))};
}

// Compares whole segments, so "/w/repo-old/a" is not under "/w/repo", as a plain text prefix test
// would claim. A path equal to the root counts as under it.
bool result_path_starts_with(const std::vector<std::string_view>& path,
                             const std::vector<std::string_view>& root) {
  return root.size() <= path.size() && std::equal(root.begin(), root.end(), path.begin());
}

// The placement of one path; `root` is trimmed and usable.
ResultPathOutcome result_path_place(std::string_view path, std::string_view root) {
  const bool drive = result_path_is_drive(path);
  if (!drive && !path.starts_with('/')) {
    const std::string normalized = normalize_repo_relative_path(path);
    // A text such as "./" or a bare mirror prefix normalises to nothing and names no file.
    if (normalized.empty()) return {};
    return result_path_join_relative(root, normalized);
  }
  // Only a "/" path can be compared with a "/" root. Drive paths, and all absolute paths when the
  // root is of another form, go straight to the suffix lookup at the end.
  if (!drive && root.starts_with('/')) {
    const ResultPathSegments root_parts = result_path_segments(root);
    const ResultPathSegments parts = result_path_segments(path);
    if (result_path_starts_with(parts.segments, root_parts.segments)) {
      // The path already lies under the root. Without dot segments it goes back untouched; with
      // them it is rebuilt, so "/w/repo/src/../a.cpp" becomes "/w/repo/a.cpp".
      if (!parts.had_dots) return {ResultPlacement::Placed, std::string(path)};
      return {ResultPlacement::Placed, "/" + result_path_join_segments(parts.segments)};
    }
    // Written inside the checkout but climbing out of it through "..".
    const std::size_t first_dots = path.find("/..");
    if (first_dots != std::string_view::npos) {
      // With root "/w/repo", the path "/w/repo/src/../../x" resolves to "/w/x", which is outside,
      // but its head "/w/repo/src" is inside. That marks it as leaving the root, and the suffix
      // lookup below must not place it again.
      const ResultPathSegments head = result_path_segments(path.substr(0, first_dots));
      if (result_path_starts_with(head.segments, root_parts.segments)) {
        return {ResultPlacement::LeavesRoot, {}};
      }
    }
  }
  // An absolute path from elsewhere is placed by its project-relative tail when one is found. The
  // tail takes the same dot check as a relative path.
  const std::optional<std::string> tail = project_relative_suffix(path);
  if (!tail) return {};
  return result_path_join_relative(root, *tail);
}

}  // namespace

std::string normalize_repo_relative_path(std::string_view path) {
  std::string text(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  std::string_view view = text;
  while (view.starts_with("./")) view.remove_prefix(2);
  for (std::string_view prefix : kResultPathForeignPrefixes) {
    if (view.starts_with(prefix)) {
      view.remove_prefix(prefix.size());
      break;
    }
  }
  // ".claude/worktrees/w1/src/a.cpp" becomes "src/a.cpp". With no "/" after the worktree name the
  // name itself is left, and with nothing behind that "/" the path stays whole.
  if (view.starts_with(kResultPathWorktreePrefix)) {
    const std::string_view rest = view.substr(kResultPathWorktreePrefix.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
      view = rest;
    } else if (slash + 1 < rest.size()) {
      view = rest.substr(slash + 1);
    }
  }
  // The first "/projects/" counts, wherever it stands: "x/projects/42/src/a.cpp" becomes
  // "src/a.cpp". If nothing follows the component after it, the path is left alone rather than
  // emptied.
  if (const std::size_t at = view.find(kResultPathProjectsSegment); at != std::string_view::npos) {
    const std::string_view rest = view.substr(at + kResultPathProjectsSegment.size());
    const std::size_t slash = rest.find('/');
    if (slash != std::string_view::npos && slash + 1 < rest.size()) view = rest.substr(slash + 1);
  }
  return std::string(view);
}

bool is_rootless_repo_path(std::string_view path) {
  if (!path.starts_with('/')) return false;
  std::size_t start = 0;
  while (start < path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    // The first real component decides alone. Empty and "." segments before it are passed over, so
    // "//./src/a" is judged by "src", and "/" has none and is not rootless.
    if (!segment.empty() && segment != ".") return is_project_folder_name(segment);
    start = end + 1;
  }
  return false;
}

std::optional<std::string> resolve_result_path(std::string_view path, std::string_view root) {
  const std::string_view trimmed_root = types::trim_white_space(root);
  if (!result_path_root_usable(trimmed_root)) return std::nullopt;
  ResultPathOutcome outcome = result_path_place(path, trimmed_root);
  if (outcome.placement != ResultPlacement::Placed) return std::nullopt;
  return std::move(outcome.path);
}

std::vector<std::string> resolve_search_result_paths(client::SearchResponse& response,
                                                     std::string_view root) {
  const std::string_view trimmed_root = types::trim_white_space(root);
  const bool usable = result_path_root_usable(trimmed_root);
  std::vector<std::string> removed;

  // The placed path, or none to keep the text as it is; `drop` set when
  // the entry is to go.
  const auto settle = [&](const std::string& path, bool& drop) -> std::optional<std::string> {
    drop = false;
    const bool absolute = path.starts_with('/');
    // Without a usable root an absolute path cannot be placed, but it may still be right on this
    // machine. It goes only when it looks like a repository path that lost its root.
    if (absolute && !usable) {
      drop = is_rootless_repo_path(path);
      return std::nullopt;
    }
    ResultPathOutcome outcome =
        usable ? result_path_place(path, trimmed_root) : ResultPathOutcome{};
    if (outcome.placement == ResultPlacement::Placed) return std::move(outcome.path);
    // Relative and drive paths that found no place are dropped, since neither starts with "/".
    // That covers every such path when the root is unusable, because the outcome above is then the
    // default Unplaced.
    drop = !absolute || outcome.placement == ResultPlacement::LeavesRoot;
    return std::nullopt;
  };

  std::vector<client::SearchResult> kept;
  kept.reserve(response.results.size());
  for (client::SearchResult& result : response.results) {
    // A result without a path has nothing to resolve and is kept as it is.
    if (!result.file_path) {
      kept.push_back(std::move(result));
      continue;
    }
    bool drop = false;
    std::optional<std::string> placed = settle(*result.file_path, drop);
    if (drop) {
      removed.push_back(std::move(*result.file_path));
      continue;
    }
    if (placed) {
      result.location = result.start_line && *result.start_line > 0
                            ? *placed + ":" + std::to_string(*result.start_line)
                            : *placed;
      result.file_path = std::move(placed);
    }
    kept.push_back(std::move(result));
  }
  response.results = std::move(kept);

  std::vector<std::string> kept_paths;
  kept_paths.reserve(response.paths.size());
  for (std::string& path : response.paths) {
    bool drop = false;
    std::optional<std::string> placed = settle(path, drop);
    if (drop) {
      removed.push_back(std::move(path));
    } else {
      kept_paths.push_back(placed ? std::move(*placed) : std::move(path));
    }
  }
  response.paths = std::move(kept_paths);

  if (!removed.empty()) {
    spdlog::debug("{} Dropped {} unresolvable path(s) from search results", kScopeLogTarget,
                  removed.size());
    response.total = static_cast<std::int64_t>(response.results.size());
  }
  return removed;
}

bool is_first_mirror_location(std::set<std::string, std::less<>>& seen,
                              const client::SearchResult& result) {
  if (!result.file_path) return true;
  std::string key = normalize_repo_relative_path(*result.file_path);
  if (key.empty()) return true;
  key += ':';
  key += std::to_string(result.start_line.value_or(0));
  return seen.insert(std::move(key)).second;
}

}  // namespace qx::tools
