#include "mcp-tools/o200k.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace qx::tools {
namespace {

const O200kEncoder& encoder() {
  static const auto enc = [] {
    auto built = O200kEncoder::from_embedded();
    if (!built) {
      ADD_FAILURE() << built.error();
      std::abort();
    }
    return std::move(built).value();
  }();
  return *enc;
}

struct Vector {
  std::string src;
  std::string text;
  std::vector<std::uint32_t> tokens;
};

std::vector<Vector> load_vectors(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << "cannot open " << path;
  std::vector<Vector> out;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    const auto j = nlohmann::json::parse(line);
    out.push_back({j.value("src", ""), j.at("text").get<std::string>(),
                   j.at("tokens").get<std::vector<std::uint32_t>>()});
  }
  return out;
}

std::string describe(const std::vector<std::uint32_t>& ids) {
  std::ostringstream os;
  for (auto id : ids) os << id << ' ';
  return os.str();
}

void expect_vectors(const std::vector<Vector>& vectors) {
  int failures = 0;
  for (const auto& v : vectors) {
    const auto ids = encoder().encode(v.text);
    if (ids != v.tokens && ++failures <= 20) {
      ADD_FAILURE() << "[" << v.src << "] " << nlohmann::json(v.text).dump().substr(0, 200)
                    << "\n  got:  " << describe(ids) << "\n  want: " << describe(v.tokens);
    }
    EXPECT_EQ(encoder().count(v.text), v.tokens.size()) << v.src;
  }
  EXPECT_EQ(failures, 0);
}

// The published test cases of the reference encoders, Unicode 16 characters
// included: ids and counts must match exactly.
TEST(O200kEncoder, MatchesEveryReferenceVector) {
  const auto vectors =
      load_vectors(std::string(QX_SOURCE_DIR) + "/tests/mcp-tools/data/o200k_vectors.jsonl");
  ASSERT_EQ(vectors.size(), 1245u);
  expect_vectors(vectors);
}

// Chunks long enough to take the heap merge, and random text from every
// plane, with ids from an independent encoder
// (scripts/gen-o200k-test-fixture.mjs).
TEST(O200kEncoder, MatchesLongChunksAndRandomText) {
  const auto vectors =
      load_vectors(std::string(QX_SOURCE_DIR) + "/tests/mcp-tools/data/o200k_extra_vectors.jsonl");
  ASSERT_GE(vectors.size(), 10u);
  expect_vectors(vectors);
}

TEST(O200kEncoder, EncodesSpecialLookingTextAsOrdinaryText) {
  constexpr std::uint32_t kEndOfText = 199999;
  constexpr std::uint32_t kEndOfPrompt = 200018;
  for (const std::string text : {"<|endoftext|>", "a<|endofprompt|>b"}) {
    const auto ids = encoder().encode(text);
    EXPECT_GT(ids.size(), 1u) << text;
    for (auto id : ids) {
      EXPECT_NE(id, kEndOfText);
      EXPECT_NE(id, kEndOfPrompt);
    }
  }
}

TEST(O200kEncoder, EmbeddedVocabularyIsComplete) {
  EXPECT_EQ(encoder().vocabulary_size(), 199998u);
  EXPECT_EQ(encoder().rank_of("!"), 0u);
  EXPECT_EQ(encoder().rank_of(" cocos"), 199997u);
  EXPECT_EQ(encoder().rank_of("<|endoftext|>"), std::nullopt);
  EXPECT_EQ(encoder().count(""), 0u);
}

// The image embedded at build time and the text vocabulary give the same
// encoder; a damaged image is refused.
TEST(O200kEncoder, TableImageRoundTripsTheTextVocabulary) {
  std::ifstream in(std::string(QX_SOURCE_DIR) + "/data/o200k_base.tiktoken", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto from_text = O200kEncoder::from_tiktoken(text);
  ASSERT_TRUE(from_text) << from_text.error();
  const std::string image = (*from_text)->table_image();
  EXPECT_EQ(image, o200k_embedded_table_image());
  const std::string sample = "Hello, w\xC3\xB6rld! <|endoftext|> \xE4\xB8\x96\xE7\x95\x8C 12345";
  EXPECT_EQ((*from_text)->encode(sample), encoder().encode(sample));

  EXPECT_FALSE(O200kEncoder::from_table_image(image.substr(0, image.size() - 1)));
  std::string wrong_magic = image;
  wrong_magic[0] = 'X';
  EXPECT_FALSE(O200kEncoder::from_table_image(wrong_magic));
  EXPECT_FALSE(O200kEncoder::from_table_image(""));
}

// Ranks straight from the text vocabulary, apart from the encoder's tables.
const std::unordered_map<std::string, std::uint32_t>& vocabulary_ranks() {
  static const auto ranks = [] {
    std::unordered_map<std::string, std::uint32_t> out;
    std::ifstream in(std::string(QX_SOURCE_DIR) + "/data/o200k_base.tiktoken");
    const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string field;
    std::uint32_t rank = 0;
    while (in >> field >> rank) {
      std::string bytes;
      std::uint32_t bits = 0;
      int held = 0;
      for (char c : field) {
        if (c == '=') break;
        bits = (bits << 6) | static_cast<std::uint32_t>(alphabet.find(c));
        held += 6;
        if (held >= 8) {
          held -= 8;
          bytes += static_cast<char>((bits >> held) & 0xFF);
        }
      }
      out.emplace(std::move(bytes), rank);
    }
    return out;
  }();
  return ranks;
}

// Byte-pair merging written as plainly as it can be: join the adjacent pair
// of lowest rank, the leftmost on ties, until none joins; a chunk that is a
// token as a whole is that token.
std::vector<std::uint32_t> plain_encode(std::string_view text) {
  const auto& ranks = vocabulary_ranks();
  auto rank_or_none = [&](std::string_view token) {
    const auto it = ranks.find(std::string(token));
    return it == ranks.end() ? std::optional<std::uint32_t>() : it->second;
  };
  std::vector<std::uint32_t> out;
  for (const std::string_view chunk : o200k_split(text)) {
    if (const auto whole = rank_or_none(chunk)) {
      out.push_back(*whole);
      continue;
    }
    std::vector<std::string_view> parts;
    for (std::size_t i = 0; i < chunk.size(); ++i) parts.push_back(chunk.substr(i, 1));
    for (;;) {
      std::optional<std::uint32_t> best;
      std::size_t at = 0;
      for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
        const auto r = rank_or_none({parts[k].data(), parts[k].size() + parts[k + 1].size()});
        if (r && (!best || *r < *best)) {
          best = r;
          at = k;
        }
      }
      if (!best) break;
      parts[at] = {parts[at].data(), parts[at].size() + parts[at + 1].size()};
      parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(at) + 1);
    }
    for (const auto part : parts) out.push_back(*rank_or_none(part));
  }
  return out;
}

// Text shapes whose chunks run long or merge in unusual orders: runs of one
// character and mixed punctuation across the length where the merge changes
// method, blank runs, long words, digits, multi-byte characters.
std::vector<std::string> merge_shapes() {
  std::mt19937 rng(20261217);
  auto pick = [&](std::string_view from) { return from[rng() % from.size()]; };
  const std::vector<std::string> wide = {"\xC3\xA9", "\xC3\x9F", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80",
                                         "\xCC\x81", "\xE0\xB8\xAA", "\xD0\xB4"};
  std::vector<std::string> out;
  for (const std::size_t n : {2u, 3u, 39u, 40u, 41u, 127u, 128u, 129u, 130u, 257u, 600u}) {
    for (const char c : {'=', '-', ' ', '!', '\n', '/', 'a', '7'}) out.push_back(std::string(n, c));
  }
  for (const std::size_t n : {40u, 129u, 300u, 700u}) {
    std::string marks, word, digits, blanks, multi;
    for (std::size_t i = 0; i < n; ++i) {
      marks += pick("!#$%&()*+,-./:;<=>?@[]^_`{|}~\"'");
      word += pick("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
      digits += pick("0123456789");
      blanks += pick(" \t\n\r ");
      multi += wide[rng() % wide.size()];
    }
    out.insert(out.end(), {marks, word, digits, blanks, multi, " " + marks + "\n" + word,
                           word + blanks + multi + marks});
  }
  // East Asian text runs unbroken up to its punctuation: chunks of hundreds
  // of bytes, common characters that are tokens alone or in pairs, rare
  // ones that split into bytes, kana and Latin letters inside one chunk.
  // 的一是不了人我在, rare 龘齉纫, のてすシーテ, 가는한뷁, 𠀋, a combining mark, Latin.
  const auto characters = [](std::string_view utf8) {
    std::vector<std::string> chars;
    for (std::size_t i = 0; i < utf8.size();) {
      const auto lead = static_cast<unsigned char>(utf8[i]);
      const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      chars.emplace_back(utf8.substr(i, len));
      i += len;
    }
    return chars;
  };
  const std::vector<std::string> cjk = characters(
      "\xE7\x9A\x84\xE4\xB8\x80\xE6\x98\xAF\xE4\xB8\x8D\xE4\xBA\x86\xE4\xBA\xBA"
      "\xE6\x88\x91\xE5\x9C\xA8\xE9\xBE\x98\xE9\xBD\x89\xE7\xBA\xAB\xE3\x81\xAE"
      "\xE3\x81\xA6\xE3\x81\x99\xE3\x82\xB7\xE3\x83\xBC\xE3\x83\x86\xEA\xB0\x80"
      "\xEB\x8A\x94\xED\x95\x9C\xEB\xB7\x81\xF0\xA0\x80\x8B\xCC\x81xQ");
  const std::vector<std::string> emoji = {"\xF0\x9F\x98\x80", "\xF0\x9F\x9A\x80", "\xE2\x9C\xA8",
                                          "\xE2\x80\x8D",
                                          "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA9"};
  for (const std::size_t n : {5u, 14u, 43u, 130u, 300u}) {
    std::string han, mixed, pictures;
    for (std::size_t i = 0; i < n; ++i) {
      han += cjk[rng() % 8];
      mixed += cjk[rng() % cjk.size()];
      pictures += emoji[rng() % emoji.size()];
    }
    out.insert(out.end(), {han, mixed, pictures, han + "\xE3\x80\x82" + mixed + "\xEF\xBC\x8C",
                           " " + mixed + " " + pictures + "\n" + han});
  }
  // Long runs of one character, and chunks of a single byte.
  for (const char* one :
       {"\xE4\xB8\xAD", "\xE3\x83\xBC", "\xEA\xB0\x80", "\xF0\x9F\x98\x80", "\xF0\xA0\x80\x8B"}) {
    std::string run;
    for (int i = 0; i < 400; ++i) run += one;
    out.push_back(run);
  }
  out.push_back("a b\n1 ! 2\t?");
  return out;
}

TEST(O200kEncoder, AgreesWithPlainMergingOnLongAndOddChunks) {
  for (const auto& text : merge_shapes()) {
    const auto want = plain_encode(text);
    EXPECT_EQ(encoder().encode(text), want) << nlohmann::json(text).dump().substr(0, 120);
    EXPECT_EQ(encoder().count(text), want.size());
  }
}

// Under a memo every count is what it is without one: long chunks of equal
// length but other bytes, a chunk repeated within one text and across texts,
// an inner memo, and an encoder other than the one the memo serves.
TEST(O200kCountMemo, CountsAsWithoutIt) {
  std::vector<std::string> texts;
  for (const char c : {'=', '-', '!', ' '}) texts.push_back("x" + std::string(200, c) + "y");
  const std::string rule(64, '=');
  texts.push_back(rule + "\n" + rule + " " + rule + "\n" + std::string(63, '=') + "a" + rule);
  texts.push_back(std::string(150, 'a') + " " + std::string(150, 'b') + " " + std::string(150, 'a'));
  std::vector<std::size_t> plain;
  for (const auto& text : texts) plain.push_back(encoder().count(text));

  auto other = O200kEncoder::from_embedded();
  ASSERT_TRUE(other);
  const O200kCountMemo memo;
  for (int round = 0; round < 2; ++round) {
    const O200kCountMemo inner;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      EXPECT_EQ(encoder().count(texts[i]), plain[i]) << i;
      EXPECT_EQ((*other)->count(texts[i]), plain[i]) << i;
    }
  }
}

// A count remembers the chunks it has met, so repeats are cheap: the answer
// must stay the plain one for repeats, near repeats and chunks that differ
// only late, and a later count must not take an earlier one's chunks even
// where the new text sits at the same address.
TEST(O200kEncoder, CountsRepeatedChunksAsPlainMerging) {
  const std::string clause =
      "\xE6\x88\x91\xE4\xBB\xAC\xE7\x9A\x84\xE7\xB3\xBB\xE7\xBB\x9F\xE6\x95\xB0"
      "\xE6\x8D\xAE\xE5\xBE\x88\xE9\x87\x8D\xE8\xA6\x81";  // 我们的系统数据很重要
  std::string text;
  for (int i = 0; i < 50; ++i) {
    text += clause + "\xE3\x80\x82";
    text += clause + (i % 2 ? "x" : "\xE4\xBA\x86") + "\xEF\xBC\x8C";
    text += std::string(20 + i % 3, '=') + "\n";
  }
  EXPECT_EQ(encoder().count(text), plain_encode(text).size());

  std::string buffer(200, 'a');
  const std::size_t first = encoder().count(buffer);
  EXPECT_EQ(first, plain_encode(buffer).size());
  std::fill(buffer.begin(), buffer.end(), '=');
  EXPECT_EQ(encoder().count(buffer), plain_encode(buffer).size());
  EXPECT_NE(encoder().count(buffer), first);
}

// Where the pattern's backtracking decides a boundary.
TEST(O200kSplit, ChunksFollowThePattern) {
  using P = std::vector<std::string_view>;
  const std::vector<std::pair<std::string_view, P>> cases = {
      {"Hello world", {"Hello", " world"}},
      {"HELLOworld helloWORLD", {"HELLOworld", " hello", "WORLD"}},
      {"don't WE'LL i'\xC5\xBF", {"don't", " WE'LL", " i'\xC5\xBF"}},
      {"1234567", {"123", "456", "7"}},
      {"   x", {"  ", " x"}},
      {"a  \n\n  b", {"a", "  \n\n", " ", " b"}},
      {"x\t!", {"x", "\t", "!"}},
      {" !!!\n/x", {" !!!\n/", "x"}},
      {"end   ", {"end", "   "}},
      // A lone mark forms a word; a mark after a caseless letter joins it.
      {"\xCC\x81 a\xE0\xA4\x95\xE0\xA4\xBF", {"\xCC\x81", " a\xE0\xA4\x95\xE0\xA4\xBF"}},
      // U+0085 is white space, U+FEFF is not.
      {"a \xC2\x85"
       "b",
       {"a", " ",
        "\xC2\x85"
        "b"}},
      {"x\xEF\xBB\xBF\xEF\xBB\xBFy", {"x", "\xEF\xBB\xBF\xEF\xBB\xBF", "y"}},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(o200k_split(text), want) << nlohmann::json(std::string(text)).dump();
  }
}

// Bytes that are not UTF-8 are still covered, one by one, never skipped.
TEST(O200kSplit, MalformedUtf8KeepsEveryByte) {
  const std::vector<std::string> texts = {"\xFF\xFE",     "ab\xC3",    "\xE2\x82x",
                                          "\xF0\x9F\x98", "\x80hello", "x\xC0\xAFy"};
  for (const auto& text : texts) {
    std::string joined;
    for (auto chunk : o200k_split(text)) {
      EXPECT_FALSE(chunk.empty());
      joined += chunk;
    }
    EXPECT_EQ(joined, text);
    EXPECT_GE(encoder().count(text), 1u);
  }
}

TEST(O200kEncoder, RefusesMalformedVocabularies) {
  std::string bytes;  // all 256 single bytes, ranks 0..255
  for (int b = 0; b < 256; ++b) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    bytes += std::string{k[b >> 2], k[(b & 3) << 4], '=', '='} + " " + std::to_string(b) + "\n";
  }
  ASSERT_TRUE(O200kEncoder::from_tiktoken(bytes + "YWI= 256\n"));
  const std::vector<std::pair<std::string, std::string>> bad = {
      {bytes + "YWI 256\n", "bad base64"},
      {bytes + "YWI= x\n", "bad rank"},
      {bytes + "YWI=\n", "no rank"},
      {bytes + "YWI= 255\n", "duplicate rank"},
      {bytes + "YQ== 256\n", "duplicate token"},
      {"YWI= 0\n", "lacks the single byte"},
      {"", "empty"},
  };
  for (const auto& [data, why] : bad) {
    auto built = O200kEncoder::from_tiktoken(data);
    ASSERT_FALSE(built) << why;
    EXPECT_NE(built.error().find(why), std::string::npos) << built.error();
  }
}

}  // namespace
}  // namespace qx::tools
