// The lookups of a folder among keys that name folders (the index registry,
// the folder mappings, the session-start index status): a key answers for
// the folder when it is the folder itself or one of its ancestors. Paths
// are compared by whole components, so /home/ann never covers /home/anna;
// repeated and trailing separators and "." components do not count. A key
// below the folder never answers for it. Each lookup has its own rule for
// keys that cover the folder equally well; the rules are here beside the
// walk, so that every lookup picks the way its readers expect.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx::types {

// A path's components; "/" at the start makes it absolute. Views into the
// text.
struct FolderComponents {
  bool absolute = false;
  std::vector<std::string_view> parts;

  friend bool operator==(const FolderComponents&, const FolderComponents&) = default;
};
FolderComponents folder_components(std::string_view path);

// One key that covers the folder: its place among the keys walked and its
// number of components.
struct FolderCover {
  std::size_t index = 0;
  std::size_t depth = 0;

  friend bool operator==(const FolderCover&, const FolderCover&) = default;
};

class CoveringWalk {
 public:
  explicit CoveringWalk(std::string_view folder);

  // The key's number of components when it is the folder or an ancestor of
  // it. An absolute key and a relative folder (or the reverse) never meet;
  // a relative key without components covers nothing, while "/" covers
  // every absolute folder.
  std::optional<std::size_t> depth_of(std::string_view key) const;
  // Whether a cover of this depth is the folder itself.
  bool exact(const FolderCover& cover) const { return cover.depth == parts_.size(); }
  // The keys that cover the folder, in the order given.
  std::vector<FolderCover> covers(std::span<const std::string_view> keys) const;

 private:
  bool absolute_ = false;
  std::vector<std::string> parts_;
};

// ---- the rules for equally good keys ----

enum class EqualLongest : unsigned char {
  First,  // the first of them in the walk's order (for keys in byte order: the least)
  None,   // none: the lookup refuses to guess
};
// The cover whose key text (`texts[cover.index]`) is longest in bytes.
std::optional<FolderCover> longest_cover(std::span<const FolderCover> covers,
                                         std::span<const std::string_view> texts,
                                         EqualLongest equal);

// Deepest first; equally deep covers keep the walk's order.
std::vector<FolderCover> deepest_first(std::vector<FolderCover> covers);

// Whether `holds` is true for every one of the deepest covers: the answer
// of the deepest key, and of equally deep keys together only when all of
// them agree. None without a cover.
std::optional<bool> all_deepest_hold(std::span<const FolderCover> covers,
                                     const std::function<bool(const FolderCover&)>& holds);

}  // namespace qx::types
