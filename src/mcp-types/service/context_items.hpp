// Smart-context item codes and the selection of items by kind.
#pragma once

#include <algorithm>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace qx::types {

// Kinds of smart-context item codes; codes outside the table are unknown.
inline constexpr int ITEM_KIND_LESSON = 1;
inline constexpr int ITEM_KIND_MEMORY = 3;
inline constexpr int ITEM_KIND_PREFERENCE = 15;
inline constexpr int ITEM_KIND_SKILL = 16;
inline constexpr int ITEM_KIND_UNKNOWN = 18;

// Kind 0 to 18 of an item code ("P", "SK", ...); exact, case-sensitive.
int classify_item_code(std::string_view code) noexcept;

// The items whose code is of `kind` (unknown codes count as memory items),
// greatest `score` first; ties and scores that do not compare keep list order.
// Works on any item record with a text `typ` and a numeric `score`.
template <class Item>
std::vector<std::reference_wrapper<const Item>> select_items_of_kind(std::span<const Item> items,
                                                                     int kind) {
  std::vector<std::reference_wrapper<const Item>> picked;
  for (const Item& item : items) {
    int k = classify_item_code(item.typ);
    if (k == ITEM_KIND_UNKNOWN) k = ITEM_KIND_MEMORY;
    if (k == kind) picked.emplace_back(item);
  }
  if (picked.empty()) return picked;
  // `>` is false whenever a NaN is involved, so such an item never jumps
  // ahead and never gets overtaken by one.
  std::stable_sort(picked.begin(), picked.end(),
                   [](const Item& a, const Item& b) { return a.score > b.score; });
  return picked;
}

}  // namespace qx::types
