// A key's text in UTF-32, as Python's encode('utf-32') and some Windows and
// Java tools write it: every real tool's key in each byte order, with and
// without the mark, as a file and after other text, found by both judges
// alike and marked at its own bytes; cut, it is judged as its text is; and
// UTF-32 prose and binary files full of zeros hold none.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/key_check/reference_judge.hpp"
#include "mcp-types/key_check/secret_content.hpp"
#include "support/generated_key_cases.hpp"
#include "support/key_material.hpp"
#include "support/real_keys.hpp"
#include "support/temp_folder.hpp"
#include "support/text_encodings.hpp"
#include "support/tool_forms.hpp"

namespace qx::types::utf32_test {
namespace {

using qx::testing::judged_alike;
using qx::testing::utf32_of;

struct Order {
  std::string name;
  bool little;
  bool mark;
};

const std::vector<Order>& orders() {
  static const std::vector<Order> all = {
      {"UTF-32LE with a mark", true, true},
      {"UTF-32BE with a mark", false, true},
      {"UTF-32LE", true, false},
      {"UTF-32BE", false, false},
  };
  return all;
}

struct KeyText {
  std::string name;
  std::string armored;
};

// The real tools' keys, and JWKs of made-up bytes.
std::vector<KeyText> key_texts() {
  std::vector<KeyText> out;
  for (const auto& key : qx::testing::real_keys().keys) out.push_back({key.name, key.armored});
  out.push_back({"a private EC JWK",
                 qx::testing::jwk_text(qx::testing::jwk_members("EC", true), true) + "\n"});
  out.push_back({"a private RSA JWK on one line",
                 qx::testing::jwk_text(qx::testing::jwk_members("RSA", true), false)});
  return out;
}

TEST(Utf32, EveryRealKeyIsFoundAsAFileAndAfterOtherTextInEachOrder) {
  if (qx::testing::real_keys().keys.empty()) GTEST_SKIP() << "no key tool is installed";
  for (const KeyText& key : key_texts()) {
    for (const Order& order : orders()) {
      SCOPED_TRACE(key.name + ", " + order.name);
      const std::string bytes = utf32_of(key.armored, order.little, order.mark);
      const auto file = secret_content_of(bytes);
      ASSERT_TRUE(file.has_value());
      EXPECT_EQ(file->kind, SecretContentKind::PrivateKey);
      EXPECT_EQ(reference_secret_content_of(bytes).has_value(), true);
      // A JWK's private members are marked each; a PEM is one mark.
      const std::size_t marks = judged_alike(bytes).spans.size();
      EXPECT_GE(marks, 1u);
      // After other text, in ASCII or in UTF-32 itself: the key's mark
      // begins at its first dash's own byte and takes its last.
      for (const std::string& before :
           {std::string("The key, as the tool saved it:\n"),
            utf32_of("Notes for the deploy: the key is below.\n", order.little, order.mark)}) {
        const std::string text = before + utf32_of(key.armored, order.little, false);
        const TextJudgement found = judged_alike(text);
        ASSERT_EQ(found.spans.size(), marks);
        if (key.armored.starts_with("-----")) {
          ASSERT_EQ(marks, 1u);
          const std::size_t first = before.size() + (order.little ? 0 : 3);
          EXPECT_LE(found.spans[0].begin, first);
          EXPECT_GE(found.spans[0].begin + 4, first);
          const std::string trailer = utf32_of("-----", order.little, false);
          EXPECT_GE(found.spans[0].end + 4, text.rfind(trailer) + trailer.size());
        }
        ASSERT_TRUE(secret_content_of(text).has_value());
      }
    }
  }
}

// A UTF-32 text is its text: cut where a key is cut off, it is judged as
// the cut text is, in a file and in a text.
TEST(Utf32, ACutKeyIsJudgedAsItsTextIs) {
  const auto& real = qx::testing::real_keys();
  if (real.keys.empty()) GTEST_SKIP() << "no key tool is installed";
  for (const auto& key : real.keys) {
    for (const std::size_t cut :
         {key.armored.size() / 2, key.armored.find('\n') + 1, key.armored.size() - 10}) {
      const std::string text = key.armored.substr(0, cut);
      const bool as_text = !private_keys_in(text).spans.empty();
      const bool as_file = secret_content_of(text).has_value();
      for (const Order& order : orders()) {
        SCOPED_TRACE(key.name + ", " + order.name + ", cut at " + std::to_string(cut));
        const std::string bytes = utf32_of(text, order.little, order.mark);
        // A text loses a key cut off, where a file goes up: the two may
        // differ, the judges may not.
        const TextJudgement found = private_keys_in(bytes);
        EXPECT_EQ(found, reference_private_keys_in(bytes));
        EXPECT_EQ(!found.spans.empty(), as_text);
        EXPECT_EQ(secret_content_of(bytes).has_value(), as_file);
        EXPECT_EQ(reference_secret_content_of(bytes).has_value(), as_file);
      }
    }
  }
}

TEST(Utf32, ProsePublicKeysAndBinaryFilesFullOfZerosHoldNoKey) {
  std::vector<std::pair<std::string, std::string>> looks;
  const std::string prose =
      "Release notes. The deploy reads its settings from the environment; a key is never kept "
      "in the repository. Ask the operator for access to the signing host.\n";
  for (const Order& order : orders()) {
    looks.push_back({"prose in " + order.name, utf32_of(prose, order.little, order.mark)});
    looks.push_back(
        {"Cyrillic in " + order.name,
         utf32_of("Ключ хранится на сервере, не в репозитории.\n", order.little, order.mark)});
    looks.push_back({"a public JWK in " + order.name,
                     utf32_of(qx::testing::jwk_text(qx::testing::jwk_members("EC", false), true),
                              order.little, order.mark)});
    for (const auto& look : qx::testing::real_keys().look_alikes) {
      looks.push_back(
          {look.name + " in " + order.name, utf32_of(look.text, order.little, order.mark)});
    }
  }
  // A sparse file's zeros, with a little text at its end.
  looks.push_back({"zeros", std::string(1 << 20, '\0') + "the end\n"});
  // A bitmap of 32-bit pixels whose blue is a letter and the rest zero:
  // every pixel reads as a character of UTF-32.
  std::string bitmap = "BM";
  bitmap += std::string(52, '\0');
  for (std::size_t i = 0; i < 64 * 64; ++i) {
    bitmap += static_cast<char>('A' + i % 26);
    bitmap += std::string(3, '\0');
  }
  looks.push_back({"a bitmap", bitmap});
  for (const char* elf : {"/bin/ls", "/usr/bin/env"}) {
    if (!std::filesystem::exists(elf)) continue;
    looks.push_back({elf, qx::testing::read_file(elf)});
  }
  for (const auto& [name, bytes] : looks) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(bytes.empty());
    EXPECT_TRUE(judged_alike(bytes).spans.empty());
    EXPECT_FALSE(secret_content_of(bytes).has_value());
  }
}

// The generated table's UTF-32 rows, which every road's suite drives, hold
// their keys.
TEST(Utf32, TheGeneratedTablesRowsHoldTheirKeys) {
  if (qx::testing::real_keys().keys.empty()) GTEST_SKIP() << "no key tool is installed";
  std::size_t rows = 0;
  for (const auto& c : qx::testing::generated_cases()) {
    if (c.name.find("UTF-32") == std::string::npos) continue;
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.holds, qx::testing::Holds::Key);
    EXPECT_FALSE(judged_alike(c.text).spans.empty());
    ++rows;
  }
  EXPECT_EQ(rows, 2 * qx::testing::real_keys().keys.size());
}

}  // namespace
}  // namespace qx::types::utf32_test
