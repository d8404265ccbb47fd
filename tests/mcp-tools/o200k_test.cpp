#include "mcp-tools/o200k.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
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
