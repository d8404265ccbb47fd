#include "mcp-types/files/folder_cover.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::types {
namespace {

TEST(CoveringWalk, OnlyTheFolderAndItsAncestorsByWholeComponents) {
  struct Case {
    std::string_view key;
    std::string_view folder;
    std::optional<std::size_t> depth;  // none: the key does not cover the folder
  };
  const Case cases[] = {
      {"/home/ann", "/home/ann", 2},              // exact
      {"/home/ann/", "/home/ann", 2},             // a trailing separator does not count
      {"/home//./ann", "/home/ann", 2},           // nor repeated separators and "."
      {"/home", "/home/ann/src", 1},              // ancestor
      {"/", "/home/ann", 0},                      // the root covers every absolute folder
      {"/home/ann", "/home/anna", std::nullopt},  // no partial component
      {"/home/anna", "/home/ann", std::nullopt},
      {"/home/ann/src", "/home/ann", std::nullopt},  // a descendant never answers
      {"/work", "/home/ann", std::nullopt},
      {"home/ann", "/home/ann", std::nullopt},  // relative and absolute never meet
      {"/home/ann", "home/ann", std::nullopt},
      {"work", "work/app", 1},     // relative keys cover relative folders
      {"", "work", std::nullopt},  // an empty relative key covers nothing
      {".", "work", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " for " + std::string(c.folder));
    const CoveringWalk walk(c.folder);
    EXPECT_EQ(walk.depth_of(c.key), c.depth);
  }
}

TEST(CoveringWalk, CoversKeepTheKeysOrderAndKnowTheExactOne) {
  const std::vector<std::string_view> keys = {"/w/app", "/w/application", "/w", "/w/app/src",
                                              "/w/app/"};
  const CoveringWalk walk("/w/app");
  const auto covers = walk.covers(keys);
  EXPECT_EQ(covers, (std::vector<FolderCover>{{0, 2}, {2, 1}, {4, 2}}));
  EXPECT_TRUE(walk.exact(covers[0]));
  EXPECT_FALSE(walk.exact(covers[1]));
}

// The rule of each lookup for keys that cover the folder equally well.
TEST(CoveringWalk, EachLookupsRuleForEquallyGoodKeys) {
  struct Case {
    const char* label;
    std::vector<std::string_view> keys;
    std::string_view folder;
    std::optional<std::size_t> first_of_longest;  // the index registry
    std::optional<std::size_t> none_on_tie;       // the folder mappings
    std::vector<std::size_t> deepest_first;       // the session-start status
  };
  const Case cases[] = {
      {"nothing covers", {"/x", "/w/app/src"}, "/w/app", std::nullopt, std::nullopt, {}},
      {"the deeper of two", {"/w", "/w/app"}, "/w/app/src", 1, 1, {1, 0}},
      {"the exact key over its ancestor", {"/w/app", "/w"}, "/w/app", 0, 0, {0, 1}},
      {"equally long, equally deep", {"/w/a", "/w/a"}, "/w/a/b", 0, std::nullopt, {0, 1}},
      // The same folder spelled longer: longest by text, yet equally deep.
      {"a trailing separator", {"/w/a", "/w/a/"}, "/w/a/b", 1, 1, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const CoveringWalk walk(c.folder);
    const auto covers = walk.covers(c.keys);
    const auto index = [](const std::optional<FolderCover>& cover) -> std::optional<std::size_t> {
      if (!cover) return std::nullopt;
      return cover->index;
    };
    EXPECT_EQ(index(longest_cover(covers, c.keys, EqualLongest::First)), c.first_of_longest);
    EXPECT_EQ(index(longest_cover(covers, c.keys, EqualLongest::None)), c.none_on_tie);
    std::vector<std::size_t> order;
    for (const FolderCover& cover : deepest_first(covers)) order.push_back(cover.index);
    EXPECT_EQ(order, c.deepest_first);
  }
}

// The staleness rule: the deepest key answers, equally deep ones only
// together.
TEST(CoveringWalk, AllOfTheDeepestMustHold) {
  struct Case {
    const char* label;
    std::vector<std::string_view> keys;
    std::vector<bool> holds;  // per key
    std::optional<bool> answer;
  };
  const Case cases[] = {
      {"no cover", {"/x"}, {true}, std::nullopt},
      {"the deepest decides", {"/w", "/w/app"}, {false, true}, true},
      {"the deepest decides against", {"/w", "/w/app"}, {true, false}, false},
      {"equally deep, all hold", {"/w/app", "/w/app/"}, {true, true}, true},
      {"equally deep, one does not", {"/w/app", "/w/app/", "/w"}, {true, false, true}, false},
  };
  const CoveringWalk walk("/w/app");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto covers = walk.covers(c.keys);
    EXPECT_EQ(
        all_deepest_hold(covers, [&](const FolderCover& cover) { return c.holds[cover.index]; }),
        c.answer);
  }
}

TEST(FolderComponents, SplitsOnSeparatorsAndDropsEmptyAndDotParts) {
  const FolderComponents parts = folder_components("//a/./b//c/");
  EXPECT_TRUE(parts.absolute);
  EXPECT_EQ(parts.parts, (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_EQ(folder_components("a/b"), (FolderComponents{false, {"a", "b"}}));
  EXPECT_EQ(folder_components("/"), (FolderComponents{true, {}}));
  EXPECT_NE(folder_components("/a"), folder_components("a"));
}

}  // namespace
}  // namespace qx::types
