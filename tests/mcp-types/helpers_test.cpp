/*
 * Exercises small free helpers for JSON arrays, hashing, item codes, search replies and Unicode
 * text, each against fixed expected values. The selection and reply helpers are called with record
 * types declared here, so they work from member names such as typ, score, results and paths, and
 * renaming a member here breaks the build. Each test builds its own data, so the tests can run in
 * any order.
 */
#include "mcp-types/helpers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "mcp-types/unicode_text.hpp"

namespace qx::types {
namespace {

TEST(Helpers, JsonArrayOfStrings) {
  const std::vector<std::string> texts = {"a", "", "\u00e9"};
  EXPECT_EQ(json_array_of_strings(texts).dump(), R"(["a","","é"])");
  EXPECT_EQ(json_array_of_strings({}).dump(), "[]");
}

TEST(Helpers, Sha256PublishedVectors) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // These 56 bytes leave no room in a 64-byte block for the padding byte and the 8-byte length, so
  // the padding spills into a second block.
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  const std::string million(1'000'000, 'a');
  const auto h = sha256_hex(million);
  EXPECT_EQ(h, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_TRUE(std::none_of(h.begin(), h.end(), [](char c) { return c >= 'A' && c <= 'Z'; }));
  // The explicit length 2 keeps the leading NUL. Built from the bare literal, the string would end
  // at that byte and be empty.
  EXPECT_EQ(sha256_hex(std::string("\0x", 2)).size(), 64u);
}

// Expected values from an independent SipHash-1-3 (CPython's bytes hash with
// its secret set to the key), over the bytes 0, 1, ..., n - 1: the lengths
// cover a tail only, whole words only, and both.
TEST(Helpers, SipHash13ReferenceValues) {
  // Read as little-endian words, the key is the bytes 0 to 15 in order, so swapped halves or a
  // wrong byte order would change every expected value.
  const SipHashKey key = {0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
  const std::vector<std::pair<std::size_t, std::uint64_t>> cases = {
      {1, 0xc9f49bf37d57ca93ULL},  {7, 0xd3927d989bb11140ULL},  {8, 0x369095118d299a8eULL},
      {9, 0x25a48eb36c063de4ULL},  {15, 0xd320d86d2a519956ULL}, {16, 0xcc4fdd1a7d908b66ULL},
      {63, 0x9d199062b7bbb3a8ULL},
  };
  for (const auto& [length, expected] : cases) {
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i) bytes.push_back(static_cast<char>(i));
    EXPECT_EQ(siphash13(key, bytes), expected) << "length " << length;
  }
  EXPECT_EQ(siphash13({0, 0}, "abc"), 0xc03bc3a0042630f2ULL);
}

TEST(Helpers, RandomSipHashKeysDiffer) {
  const SipHashKey a = random_siphash_key();
  const SipHashKey b = random_siphash_key();
  EXPECT_NE(a, b);
  EXPECT_NE(siphash13(a, "same text"), siphash13(b, "same text"));
}

TEST(Helpers, ClassifyItemCode) {
  // Codes match whole and by case: "SK" gives 16, while "sk" and "SKX" fall to 18, as does the
  // empty string. Two pairs share a kind, P with W and M with T.
  const std::pair<const char*, int> cases[] = {
      {"P", 0},   {"W", 0},   {"L", 1},   {"D", 2},    {"M", 3},   {"T", 3},   {"N", 4},
      {"C", 5},   {"F", 6},   {"G", 7},   {"I", 8},    {"TS", 9},  {"WN", 10}, {"SY", 11},
      {"PK", 12}, {"SR", 13}, {"VC", 14}, {"PR", 15},  {"SK", 16}, {"TN", 17}, {"p", 18},
      {"LX", 18}, {"", 18},   {"sk", 18}, {"SKX", 18}, {"Z", 18},
  };
  for (const auto& [code, kind] : cases) EXPECT_EQ(classify_item_code(code), kind) << code;
}

// The tag identifies an item after selection, when its position in the input is no longer visible.
struct Item {
  std::string typ;
  float score;
  int tag;
};

// The picked entries refer to the caller's items rather than holding copies, so the source vector
// must still be alive here.
std::vector<int> tags(const std::vector<std::reference_wrapper<const Item>>& picked) {
  std::vector<int> out;
  for (const Item& i : picked) out.push_back(i.tag);
  return out;
}

TEST(Helpers, SelectMemoryKindTakesUnknownCodes) {
  const std::vector<Item> items = {
      {"M", 0.2f, 1}, {"L", 0.9f, 2}, {"zz", 0.5f, 3}, {"T", 0.7f, 4}, {"", 0.1f, 5},
  };
  // Memory takes M and T and also the codes no kind claims, here "zz" and the empty one. By
  // falling score, 0.7, 0.5, 0.2, 0.1, that gives tags 4, 3, 1, 5.
  EXPECT_EQ(tags(select_items_of_kind<Item>(items, ITEM_KIND_MEMORY)),
            (std::vector<int>{4, 3, 1, 5}));
  EXPECT_EQ(tags(select_items_of_kind<Item>(items, ITEM_KIND_LESSON)), (std::vector<int>{2}));
  // Asking for the unknown kind gives nothing, although two items have unrecognised codes, because
  // those are handed out as memory.
  EXPECT_TRUE(select_items_of_kind<Item>(items, ITEM_KIND_UNKNOWN).empty());
  EXPECT_TRUE(select_items_of_kind<Item>(items, ITEM_KIND_SKILL).empty());
}

TEST(Helpers, SelectSortsStablyByScore) {
  std::vector<Item> items;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(0.0f, 1.0f);
  for (int i = 0; i < 25; ++i) items.push_back({"SK", dist(rng), i});
  // Two equal scores are planted far apart, so a sort that is not stable could put tag 17 before
  // tag 4. The fixed seed keeps the other scores the same on every run.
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

TEST(Helpers, SelectNeverMovesNaNAhead) {
  // NaN compares false with every number, so a plain comparison gives the sort no consistent
  // order. All four items must still come out.
  const float nan = std::nanf("");
  const std::vector<Item> items = {{"L", nan, 1}, {"L", 0.3f, 2}, {"L", nan, 3}, {"L", 0.8f, 4}};
  const auto t = tags(select_items_of_kind<Item>(items, ITEM_KIND_LESSON));
  ASSERT_EQ(t.size(), 4u);
  // The NaN items keep their relative order and never precede a greater score
  // that came before them.
  EXPECT_LT(std::find(t.begin(), t.end(), 1), std::find(t.begin(), t.end(), 3));
}

struct Hit {
  std::string id;
  std::optional<std::string> file_path;
  std::optional<std::string> location;
  std::optional<double> score;
  std::optional<std::string> title;
};

struct Reply {
  std::vector<Hit> results;
  std::vector<std::string> paths;
  std::optional<std::uint64_t> total;
  std::optional<std::uint64_t> count;
};

TEST(Helpers, NormalizeSearchResponse) {
  // With no results, each path becomes a hit whose id, file_path and location are all that path,
  // while score and title stay empty.
  Reply only_paths{{}, {"src/a.rs", "src/b.rs"}, std::nullopt, std::nullopt};
  normalize_search_response(only_paths);
  ASSERT_EQ(only_paths.results.size(), 2u);
  EXPECT_EQ(only_paths.results[1].id, "src/b.rs");
  EXPECT_EQ(only_paths.results[1].file_path, "src/b.rs");
  EXPECT_EQ(only_paths.results[1].location, "src/b.rs");
  EXPECT_FALSE(only_paths.results[1].score || only_paths.results[1].title);
  EXPECT_EQ(only_paths.total, 2u);

  // A given count wins over the number of paths: total becomes 7, not 2.
  Reply with_count{{}, {"a", "b"}, std::nullopt, 7};
  normalize_search_response(with_count);
  EXPECT_EQ(with_count.total, 7u);

  Reply empty{};
  normalize_search_response(empty);
  EXPECT_EQ(empty.total, 0u);

  // Existing results are kept and the paths are not added to them, yet total follows the three
  // paths rather than the single result.
  Reply both{{Hit{"h1", {}, {}, 0.4, {}}}, {"x", "y", "z"}, std::nullopt, std::nullopt};
  normalize_search_response(both);
  ASSERT_EQ(both.results.size(), 1u);
  EXPECT_EQ(both.results[0].id, "h1");
  EXPECT_EQ(both.total, 3u);

  Reply results_only{{Hit{"h1", {}, {}, {}, {}}, Hit{"h2", {}, {}, {}, {}}}, {}, {}, {}};
  normalize_search_response(results_only);
  EXPECT_EQ(results_only.total, 2u);

  // A total already set is left at 99 despite the count of 1, and the path is still turned into a
  // result.
  Reply kept{{}, {"a"}, 99, 1};
  normalize_search_response(kept);
  EXPECT_EQ(kept.total, 99u);
  EXPECT_EQ(kept.results.size(), 1u);
}

TEST(UnicodeText, TrimAndFold) {
  EXPECT_EQ(trim_white_space("\u3000\t a b \u2028\u00a0"), "a b");
  EXPECT_EQ(trim_white_space_end("  a  "), "  a");
  EXPECT_EQ(trim_white_space("\u200b x"), "\u200b x");  // zero-width space is not White_Space
  // These two bytes begin the encoding of U+2028, which is trimmed when complete, so the trimmer
  // must not act on a partial match.
  EXPECT_EQ(trim_white_space("\xe2\x80"), "\xe2\x80");  // truncated UTF-8 stays
  EXPECT_EQ(ascii_lowercase("AbC\u00c9"), "abc\u00c9");
  // One, three and four bytes of UTF-8 count as three scalar values, not eight.
  EXPECT_EQ(count_scalar_values("a\u2014\U0001F600"), 3u);
}

}  // namespace
}  // namespace qx::types
