#include "mcp-types/key_check/key_text_runs.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "mcp-types/key_check/decoders/layer_index.hpp"
#include "support/key_material.hpp"
#include "support/temp_folder.hpp"

namespace {

using qx::types::key_text_runs::key_like_run_in;
using qx::types::key_text_runs::key_like_run_in_each;
using qx::types::key_text_runs::KeyRunStarts;

// Each form asked of the same stretches in turn, each carrying its own
// `checked` from one stretch to the next as the scan does: the answers and
// where each leaves `checked` must be the same. The form that reads the
// layer walk's marks is given the marks of the text's own walk.
::testing::AssertionResult agree(const std::string& text,
                                 const std::vector<std::pair<std::size_t, std::size_t>>& stretches,
                                 std::size_t checked_at_first) {
  const qx::types::decoders::LayerIndex index(text);
  qx::types::decoders::ScanMarks marks;
  index.build_with(marks);
  const KeyRunStarts starts(text, marks.base64_bytes, marks.stop);
  std::size_t fast_checked = checked_at_first;
  std::size_t marked_checked = checked_at_first;
  std::size_t plain_checked = checked_at_first;
  for (const auto& [from, to] : stretches) {
    const bool fast = key_like_run_in(text, from, to, fast_checked);
    const bool marked = key_like_run_in(text, from, to, marked_checked, starts);
    const bool plain = key_like_run_in_each(text, from, to, plain_checked);
    if (fast != plain || fast_checked != plain_checked || marked != plain ||
        marked_checked != plain_checked) {
      return ::testing::AssertionFailure()
             << "[" << from << ", " << to << ") of " << text.size() << " (walk stopped at "
             << marks.stop << "): fast " << fast << " at " << fast_checked << ", by the marks "
             << marked << " at " << marked_checked << ", each byte " << plain << " at "
             << plain_checked;
    }
  }
  return ::testing::AssertionSuccess();
}

// Stretches in order, some touching, some apart, some cut inside a run.
std::vector<std::pair<std::size_t, std::size_t>> stretches_of(std::size_t size,
                                                              std::mt19937& draw) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t at = std::uniform_int_distribution<std::size_t>(0, 40)(draw);
  while (at < size) {
    const std::size_t length = std::uniform_int_distribution<std::size_t>(1, 300)(draw);
    const std::size_t to = std::min(size, at + length);
    out.emplace_back(at, to);
    at = to + std::uniform_int_distribution<std::size_t>(0, 30)(draw);
  }
  return out;
}

// Runs of the alphabet at every length about the 20 that tells key text,
// each with or without capitals, small letters or digits, between marks
// and blanks, and now and then a run of hundreds.
TEST(KeyTextRuns, TheFastFormAgreesWithEachByteAsked) {
  std::mt19937 draw(20270103);
  const std::string kinds[] = {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz",
                               "0123456789", "+/"};
  // What stands between runs: marks and blanks, the bytes beside the
  // alphabet's ranges ('@', '`', '{'), and bytes past ASCII, which a
  // compare of signed bytes would take for less.
  const std::string between = " \n\t.,;:-_=()[]{}\"'\\%&#*<>!?@`^|~\x7f\x80\xc1\xe1\xfa";
  std::size_t found = 0;
  std::size_t cases = 0;
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const std::size_t size = std::uniform_int_distribution<std::size_t>(1, 3000)(draw);
    while (text.size() < size) {
      const int shape = std::uniform_int_distribution<int>(0, 9)(draw);
      std::size_t run = std::uniform_int_distribution<std::size_t>(1, 26)(draw);
      if (shape == 0) run = std::uniform_int_distribution<std::size_t>(60, 700)(draw);
      const unsigned mix = std::uniform_int_distribution<unsigned>(1, 15)(draw);
      for (std::size_t k = 0; k < run; ++k) {
        unsigned kind = 0;
        do kind = std::uniform_int_distribution<unsigned>(0, 3)(draw);
        while (!(mix & (1u << kind)));
        const std::string& chars = kinds[kind];
        text += chars[std::uniform_int_distribution<std::size_t>(0, chars.size() - 1)(draw)];
      }
      const std::size_t gap = std::uniform_int_distribution<std::size_t>(1, 3)(draw);
      for (std::size_t k = 0; k < gap; ++k)
        text += between[std::uniform_int_distribution<std::size_t>(0, between.size() - 1)(draw)];
    }
    const auto stretches = stretches_of(text.size(), draw);
    for (const std::size_t checked : {std::size_t{0}, text.size() / 3}) {
      ++cases;
      EXPECT_TRUE(agree(text, stretches, checked)) << "round " << round;
      std::size_t c = checked;
      for (const auto& [from, to] : stretches) found += key_like_run_in_each(text, from, to, c);
    }
  }
  // The table holds stretches of each answer.
  EXPECT_GT(found, cases / 4);
  EXPECT_LT(found, cases * 20);
}

// A run the letters of a string's escape begin ("\x00", "\u00e9", "\n",
// "\101") is the run past them: a byte string's name after its "\x00" is
// no key text for the escape's digits, and one long enough past them
// still is. Where the backslash is itself escaped, its letters are text.
TEST(KeyTextRuns, AStringEscapesLettersAreNoPartOfTheRunTheyBegin) {
  const std::string name = "Africa/KinshasaUT";      // 17, no digit
  const std::string mixed = "Ab3dEf5hIj7lMn9pQr1t";  // 20 of all three kinds
  const struct {
    std::string text;
    bool key_like;
  } cases[] = {
      {"\"\\x00" + name + "\\x09\"", false},
      {"\"\\x1c\\x00" + name, false},
      {"\"\\\\x00" + name + "\"", true},  // an escaped backslash, then text
      {"\\x00" + mixed, true},
      {"\\u00e9" + mixed.substr(0, 16), false},
      {"\\\\u00e9" + mixed.substr(0, 16), true},
      {"\\U0001F600" + mixed.substr(0, 12), false},
      {"\\101\\102" + mixed.substr(0, 18), false},
      {"\\n" + mixed, true},
      {"\\nA" + mixed.substr(0, 18), false},
      {"\\b" + mixed.substr(0, 19), false},
      {"\\f" + mixed.substr(0, 19), false},
      {"x" + mixed.substr(0, 19), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::size_t checked = 0;
    EXPECT_EQ(key_like_run_in_each(c.text, 0, c.text.size(), checked), c.key_like);
    EXPECT_TRUE(agree(c.text, {{0, c.text.size()}}, 0));
  }
}

// Real text: this repository's sources (names, never 20 mixed characters
// but now and then a digest or an id) and the keys the tests make, in
// stretches at every alignment.
TEST(KeyTextRuns, TheFastFormAgreesOnRealFiles) {
  std::mt19937 draw(7);
  std::vector<std::string> texts = {
      qx::testing::openssh_private_key(5),
      qx::testing::pem_of("PRIVATE KEY", qx::testing::pkcs8_private_key_der(6))};
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(
           std::filesystem::path(QX_SOURCE_DIR) / "src")) {
    if (!entry.is_regular_file() || files++ % 7 != 0) continue;
    texts.push_back(qx::testing::read_file(entry.path().string()));
  }
  ASSERT_GT(texts.size(), 20u);
  for (const std::string& text : texts) {
    if (text.empty()) continue;
    EXPECT_TRUE(agree(text, {{0, text.size()}}, 0));
    EXPECT_TRUE(agree(text, stretches_of(text.size(), draw), 0));
  }
}

}  // namespace
