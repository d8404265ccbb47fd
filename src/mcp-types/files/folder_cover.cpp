/*
 * Finds which keys name a folder or one of its ancestors, by comparing path components. A walk is
 * built once for a folder, then splits each key the same way and tests it as a prefix of the
 * folder's components. The covers it yields go to the free functions below, which choose by text
 * length or by depth.
 */
#include "mcp-types/files/folder_cover.hpp"

#include <algorithm>

namespace qx::types {

FolderComponents folder_components(std::string_view path) {
  FolderComponents out;
  out.absolute = path.starts_with('/');
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    // "/a//./b/" gives "a" and "b"; ".." is kept as an ordinary part and is not resolved.
    if (!part.empty() && part != ".") out.parts.push_back(part);
    start = end + 1;
  }
  return out;
}

CoveringWalk::CoveringWalk(std::string_view folder) {
  const FolderComponents components = folder_components(folder);
  absolute_ = components.absolute;
  // Copied into strings, since the components are views into the caller's text, which may be gone
  // before the walk is used.
  parts_.assign(components.parts.begin(), components.parts.end());
}

std::optional<std::size_t> CoveringWalk::depth_of(std::string_view key) const {
  const FolderComponents components = folder_components(key);
  if (components.absolute != absolute_ || components.parts.size() > parts_.size()) {
    return std::nullopt;
  }
  if (!components.absolute && components.parts.empty()) return std::nullopt;
  for (std::size_t i = 0; i < components.parts.size(); ++i) {
    if (components.parts[i] != parts_[i]) return std::nullopt;
  }
  return components.parts.size();
}

std::vector<FolderCover> CoveringWalk::covers(std::span<const std::string_view> keys) const {
  std::vector<FolderCover> out;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (auto depth = depth_of(keys[i])) out.push_back({i, *depth});
  }
  return out;
}

std::optional<FolderCover> longest_cover(std::span<const FolderCover> covers,
                                         std::span<const std::string_view> texts,
                                         EqualLongest equal) {
  std::optional<FolderCover> best;
  bool tied = false;
  for (const FolderCover& cover : covers) {
    // The text counts as written: "/a/" with 3 bytes beats "/a" with 2, though both have depth 1.
    const std::size_t length = texts[cover.index].size();
    if (!best || length > texts[best->index].size()) {
      best = cover;
      // A longer key clears a tie among shorter ones: lengths 2, 2, 5 give the third even under
      // None.
      tied = false;
    } else if (length == texts[best->index].size()) {
      tied = true;
    }
  }
  if (tied && equal == EqualLongest::None) return std::nullopt;
  return best;
}

std::vector<FolderCover> deepest_first(std::vector<FolderCover> covers) {
  std::stable_sort(covers.begin(), covers.end(),
                   [](const FolderCover& a, const FolderCover& b) { return a.depth > b.depth; });
  return covers;
}

std::optional<bool> all_deepest_hold(std::span<const FolderCover> covers,
                                     const std::function<bool(const FolderCover&)>& holds) {
  std::optional<std::size_t> deepest;
  for (const FolderCover& cover : covers) {
    if (!deepest || cover.depth > *deepest) deepest = cover.depth;
  }
  if (!deepest) return std::nullopt;
  bool all = true;
  for (const FolderCover& cover : covers) {
    // The call stands before `&&`, so `holds` runs for every deepest cover, even after one has
    // answered false.
    if (cover.depth == *deepest) all = holds(cover) && all;
  }
  return all;
}

}  // namespace qx::types
