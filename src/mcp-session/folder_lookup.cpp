#include "mcp-session/folder_lookup.hpp"

#include "mcp-types/files/folder_cover.hpp"

namespace qx::session {

FolderKeyRanker::FolderKeyRanker(std::string_view folder, FolderReach reach) : reach_(reach) {
  const types::FolderComponents parts = types::folder_components(folder);
  absolute_ = parts.absolute;
  folder_.assign(parts.parts.begin(), parts.parts.end());
}

FolderKeyRanker::Relation FolderKeyRanker::relate(std::string_view key) const {
  const types::FolderComponents parts = types::folder_components(key);
  if (parts.absolute != absolute_) return {};
  std::size_t matched = 0;
  std::size_t extra = 0;
  for (const std::string_view part : parts.parts) {
    if (matched < folder_.size() && extra == 0) {
      if (part != folder_[matched]) return {};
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
