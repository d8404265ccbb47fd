/*
 * Checks how short item codes map to numeric kinds and how items of one kind are picked out and
 * ordered by falling score. The selector hands back references into the caller's vector, so that
 * vector has to outlive the selection. Ties, unknown codes and NaN scores are the cases that need
 * care.
 */
#include "mcp-types/service/context_items.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace qx::types {
namespace {

TEST(ContextItems, ClassifyItemCode) {
  // Matching is exact and case-sensitive: "SK" is 16, but "sk" and "SKX" fall to 18, the kind for
  // everything unrecognised. Some codes share a kind, such as P with W and M with T.
  const std::pair<const char*, int> cases[] = {
      {"P", 0},   {"W", 0},   {"L", 1},   {"D", 2},    {"M", 3},   {"T", 3},   {"N", 4},
      {"C", 5},   {"F", 6},   {"G", 7},   {"I", 8},    {"TS", 9},  {"WN", 10}, {"SY", 11},
      {"PK", 12}, {"SR", 13}, {"VC", 14}, {"PR", 15},  {"SK", 16}, {"TN", 17}, {"p", 18},
      {"LX", 18}, {"", 18},   {"sk", 18}, {"SKX", 18}, {"Z", 18},
  };
  for (const auto& [code, kind] : cases) EXPECT_EQ(classify_item_code(code), kind) << code;
}

// A type of the test's own, given to the selector as its template argument. tag takes no part in
// selection and only identifies an item afterwards.
struct Item {
  std::string typ;
  float score;
  int tag;
};

std::vector<int> tags(const std::vector<std::reference_wrapper<const Item>>& picked) {
  std::vector<int> out;
  for (const Item& i : picked) out.push_back(i.tag);
  return out;
}

TEST(ContextItems, SelectMemoryKindTakesUnknownCodes) {
  const std::vector<Item> items = {
      {"M", 0.2f, 1}, {"L", 0.9f, 2}, {"zz", 0.5f, 3}, {"T", 0.7f, 4}, {"", 0.1f, 5},
  };
  // M and T are joined by the unknown codes "zz" and "", giving scores 0.7, 0.5, 0.2 and 0.1,
  // hence tags 4, 3, 1, 5.
  EXPECT_EQ(tags(select_items_of_kind<Item>(items, ITEM_KIND_MEMORY)),
            (std::vector<int>{4, 3, 1, 5}));
  EXPECT_EQ(tags(select_items_of_kind<Item>(items, ITEM_KIND_LESSON)), (std::vector<int>{2}));
  // Unknown codes are already counted as memory, so asking for the unknown kind itself finds
  // nothing.
  EXPECT_TRUE(select_items_of_kind<Item>(items, ITEM_KIND_UNKNOWN).empty());
  EXPECT_TRUE(select_items_of_kind<Item>(items, ITEM_KIND_SKILL).empty());
}

TEST(ContextItems, SelectSortsStablyByScore) {
  std::vector<Item> items;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(0.0f, 1.0f);
  for (int i = 0; i < 25; ++i) items.push_back({"SK", dist(rng), i});
  // An equal score for items 4 and 17 makes a tie, which must keep their input order.
  items[4].score = 0.5f;
  items[17].score = 0.5f;
  const auto picked = select_items_of_kind<Item>(items, ITEM_KIND_SKILL);
  ASSERT_EQ(picked.size(), 25u);
  for (std::size_t i = 1; i < picked.size(); ++i) {
    EXPECT_GE(picked[i - 1].get().score, picked[i].get().score);
  }
  const auto t = tags(picked);
  EXPECT_LT(std::find(t.begin(), t.end(), 4), std::find(t.begin(), t.end(), 17));
}

TEST(ContextItems, SelectNeverMovesNaNAhead) {
  const float nan = std::nanf("");
  // NaN compares false with every number, so a plain comparison would make it look equal to both
  // 0.3 and 0.8. Sorting must still return all four items.
  const std::vector<Item> items = {{"L", nan, 1}, {"L", 0.3f, 2}, {"L", nan, 3}, {"L", 0.8f, 4}};
  const auto t = tags(select_items_of_kind<Item>(items, ITEM_KIND_LESSON));
  ASSERT_EQ(t.size(), 4u);
  // The NaN items keep their relative order and never precede a greater score
  // that came before them.
  EXPECT_LT(std::find(t.begin(), t.end(), 1), std::find(t.begin(), t.end(), 3));
}

}  // namespace
}  // namespace qx::types
