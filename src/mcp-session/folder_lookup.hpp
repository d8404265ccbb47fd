// The lookup of a folder's entry in the state files keyed by folder
// (grounding state, prompt state, active subagents): the key itself, else
// the deepest ancestor folder, else the nearest descendant (fewest extra
// components, then the key's byte order). Keys are compared by whole path
// components, so /work/app never answers for /work/application; repeated
// or trailing separators and "." components do not count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qx::session {

// Whether keys below the folder may answer for it.
enum class FolderReach : std::uint8_t { AncestorsAndDescendants, AncestorsOnly };

class FolderKeyRanker {
 public:
  explicit FolderKeyRanker(std::string_view folder,
                           FolderReach reach = FolderReach::AncestorsAndDescendants);

  // Offers one key; true when it relates to the folder and ranks above
  // every key offered before, whatever order they come in.
  bool offer(std::string_view key);

 private:
  struct Relation {
    enum Kind : std::uint8_t { Same, Ancestor, Descendant, Unrelated } kind = Unrelated;
    std::size_t depth = 0;  // ancestor: its components; descendant: extra ones
  };
  Relation relate(std::string_view key) const;
  static bool better(const Relation& a, std::string_view key_a, const Relation& b,
                     std::string_view key_b);

  std::vector<std::string> folder_;
  bool absolute_ = false;
  FolderReach reach_ = FolderReach::AncestorsAndDescendants;
  Relation best_;
  std::string best_key_;
};

// The entry of `entries` (a map keyed by folder text) for `folder`, or end().
template <class Map>
auto find_folder_entry(Map& entries, std::string_view folder) -> decltype(entries.begin()) {
  if (auto exact = entries.find(std::string(folder)); exact != entries.end()) return exact;
  FolderKeyRanker ranker(folder);
  auto best = entries.end();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (ranker.offer(it->first)) best = it;
  }
  return best;
}

}  // namespace qx::session
