// Small stateless helpers used across the components: JSON text arrays, hex
// SHA-256 for cache keys, the keyed hash of in-memory tables, smart-context
// item codes and their selection by kind, and the normalisation of search
// replies that list only paths.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx::types {

// One visitor of a std::variant out of several lambdas.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// One JSON string per element, in order.
nlohmann::json json_array_of_strings(std::span<const std::string> texts);

// SHA-256 of the bytes as 64 lower-case hex digits.
// Lower-case hex digits of raw bytes.
std::string hex_lower(const unsigned char* bytes, std::size_t n);
std::string sha256_hex(std::string_view bytes);

using SipHashKey = std::array<std::uint64_t, 2>;

// Drawn from the system's random source per table, so that callers who pick
// the hashed texts cannot aim them all at one shard or bucket.
SipHashKey random_siphash_key();

// SipHash-1-3: a keyed hash, fast on short keys.
std::uint64_t siphash13(const SipHashKey& key, std::string_view bytes) noexcept;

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

// Fills `results` from `paths` when the reply carries only paths, and sets a
// missing `total` from `count`, the paths or the results, in that order.
// Works on any reply record with `results` (hits with `id`, `file_path` and
// `location`), `paths`, and optional `total` and `count`.
template <class Response>
void normalize_search_response(Response& reply) {
  if (reply.results.empty() && !reply.paths.empty()) {
    reply.results.reserve(reply.paths.size());
    for (const auto& path : reply.paths) {
      typename decltype(reply.results)::value_type hit{};
      hit.id = path;
      hit.file_path = path;
      hit.location = path;
      reply.results.push_back(std::move(hit));
    }
  }
  if (!reply.total.has_value()) {
    if (reply.count.has_value()) {
      reply.total = reply.count;
    } else if (!reply.paths.empty()) {
      reply.total = reply.paths.size();
    } else {
      reply.total = reply.results.size();
    }
  }
}

}  // namespace qx::types
