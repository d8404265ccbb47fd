// The one folder lookup of the state files keyed by folder.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <unordered_map>

#include "mcp-session/folder_lookup.hpp"

namespace qx::session {
namespace {

TEST(FolderLookup, ExactThenDeepestAncestorThenNearestDescendant) {
  const std::map<std::string, int> entries = {
      {"/w", 1},          {"/w/app", 2},       {"/w/app/src/deep", 3}, {"/w/application", 4},
      {"/w/other/a/b", 5}, {"/w/other/z", 6},   {"/w/other/c", 7},      {"rel/dir", 8},
      {"/w/trail/", 9},
  };
  const std::pair<const char*, int> cases[] = {
      {"/w/app", 2},
      {"/w/app/src", 2},           // the deepest ancestor wins over a descendant
      {"/w/app/src/deep/x", 3},
      {"/w/appl", 1},              // components, not byte prefixes
      {"/w/application/x", 4},
      {"/", 1},                    // nearest descendant
      {"/w/other", 1},             // an ancestor before any descendant
      {"/w//app/./", 2},           // repeated separators and "." do not count
      {"/w/trail", 9},
      {"rel", 8},                  // relative keys only meet relative folders
      {"/rel", 0},
      {"/x", 0},
  };
  for (const auto& [folder, expected] : cases) {
    const auto it = find_folder_entry(entries, folder);
    EXPECT_EQ(it == entries.end() ? 0 : it->second, expected) << folder;
  }
}

TEST(FolderLookup, DescendantTiesGoToTheFirstKeyInByteOrderWhateverTheMapOrder) {
  // An unordered map walks its keys in no particular order.
  const std::unordered_map<std::string, int> entries = {
      {"/w/b/x", 1}, {"/w/a/y", 2}, {"/w/c", 3}, {"/w/a/z/deeper", 4}};
  const auto it = find_folder_entry(entries, "/w");
  ASSERT_NE(it, entries.end());
  EXPECT_EQ(it->second, 3);  // fewest extra components first
  const std::unordered_map<std::string, int> tied = {{"/w/b/x", 1}, {"/w/a/y", 2}, {"/w/c/q", 3}};
  EXPECT_EQ(find_folder_entry(tied, "/w")->second, 2);
}

}  // namespace
}  // namespace qx::session
