#include "mcp-session/folder_lookup.hpp"

#include <optional>

namespace qx::session {

namespace {

// The components of a folder path, one at a time.
class PathComponents {
 public:
  explicit PathComponents(std::string_view path)
      : path_(path), absolute_(!path.empty() && path.front() == '/') {}

  bool absolute() const { return absolute_; }
  std::optional<std::string_view> next() {
    while (pos_ < path_.size()) {
      std::size_t end = path_.find('/', pos_);
      if (end == std::string_view::npos) end = path_.size();
      const std::string_view part = path_.substr(pos_, end - pos_);
      pos_ = end + 1;
      if (!part.empty() && part != ".") return part;
    }
    return std::nullopt;
  }

 private:
  std::string_view path_;
  bool absolute_;
  std::size_t pos_ = 0;
};

}  // namespace

FolderKeyRanker::FolderKeyRanker(std::string_view folder, FolderReach reach) : reach_(reach) {
  PathComponents parts(folder);
  absolute_ = parts.absolute();
  while (auto part = parts.next()) folder_.emplace_back(*part);
}

FolderKeyRanker::Relation FolderKeyRanker::relate(std::string_view key) const {
  PathComponents parts(key);
  if (parts.absolute() != absolute_) return {};
  std::size_t matched = 0;
  std::size_t extra = 0;
  while (auto part = parts.next()) {
    if (matched < folder_.size() && extra == 0) {
      if (*part != folder_[matched]) return {};
      ++matched;
    } else {
      ++extra;
    }
  }
  if (extra > 0) return {Relation::Descendant, extra};
  if (matched == folder_.size()) return {Relation::Same, 0};
  return {Relation::Ancestor, matched};
}

bool FolderKeyRanker::better(const Relation& a, std::string_view key_a, const Relation& b,
                             std::string_view key_b) {
  if (a.kind != b.kind) return a.kind < b.kind;
  if (a.kind == Relation::Ancestor && a.depth != b.depth) return a.depth > b.depth;
  if (a.kind == Relation::Descendant && a.depth != b.depth) return a.depth < b.depth;
  return key_a < key_b;
}

bool FolderKeyRanker::offer(std::string_view key) {
  const Relation relation = relate(key);
  if (relation.kind == Relation::Unrelated) return false;
  if (relation.kind == Relation::Descendant && reach_ == FolderReach::AncestorsOnly) return false;
  if (best_.kind != Relation::Unrelated && !better(relation, key, best_, best_key_)) return false;
  best_ = relation;
  best_key_ = std::string(key);
  return true;
}

}  // namespace qx::session
