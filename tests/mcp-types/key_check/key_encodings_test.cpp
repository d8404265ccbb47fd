// Keys the real tools made, in each way code and tools keep bytes (hex
// arrays and dumps, byte escapes, Unicode notations, base32 and base85,
// uuencode, MIME words, base64url, base64 seven deep, gzip under base64,
// UTF-16 without a byte-order mark) and in each markup their lines stand
// in, at growing lengths of what stands between: a file holding one is
// refused as the key it is, a text holding one leaves with the key's place
// marked and nothing of it in any decoding; their look-alikes under the
// same are neither. Each failure names its row: the key's kind, then the
// encoding or the wrapper.
#include "support/key_encodings.hpp"
#include "support/real_keys_test.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "mcp-types/key_check/secret_content.hpp"
#include "support/key_text_leaks.hpp"

namespace qx::types::key_encodings_test {
namespace {

using qx::testing::KeyRow;
using qx::testing::row_text;

std::string excerpt(std::string_view text) {
  if (text.size() <= 400) return std::string(text);
  return std::string(text.substr(0, 240)) + " [...] " + std::string(text.substr(text.size() - 120));
}

using KeyEncodings = qx::testing::RealKeysTest;

// The tools made what their kind is: an armor the body of which decodes,
// so that a row's stretches are the key's own.
TEST_F(KeyEncodings, EachToolMadeAnArmoredKeyWithABody) {
  for (const qx::testing::RealKey& key : qx::testing::real_keys().keys) {
    SCOPED_TRACE(key.name);
    EXPECT_TRUE(key.armored.starts_with("-----BEGIN ")) << excerpt(key.armored);
    EXPECT_GT(key.der.size(), 32u);
  }
  EXPECT_FALSE(qx::testing::real_keys().look_alikes.empty());
}

// The checks below mean something only if the leak check finds each key
// in its row unmarked: a decoder of the test's own that misread its
// encoding would find nothing whatever the scanner did.
TEST_F(KeyEncodings, TheLeakCheckSeesEachRowsKeyUnmarked) {
  for (const KeyRow& row : qx::testing::key_rows()) {
    EXPECT_TRUE(qx::testing::key_row_seen_unmarked(row)) << row.name;
  }
}

// What a refusal names: a PGP key block's armor, or the secret-key packet
// its body decodes to where an encoding's decoder reached the body first.
bool names_the_key(std::string_view what, const KeyRow& row) {
  return what == row.what ||
         (row.what == "a PGP private key block" && what == "an OpenPGP secret key");
}

TEST_F(KeyEncodings, AFileHoldingAnEncodedOrWrappedKeyIsRefused) {
  for (const KeyRow& row : qx::testing::key_rows()) {
    const auto found = secret_content_of(row_text(row) + "\n");
    EXPECT_TRUE(found && found->kind == SecretContentKind::PrivateKey &&
                names_the_key(found->what, row))
        << row.name << ": " << (found ? found->what : "nothing found");
  }
}

// The mark as it is or in a decoding (a UTF-16 text's mark is UTF-16).
bool holds_mark(const KeyRow& row, std::string_view text) {
  for (const std::string_view what : {row.what, std::string_view("an OpenPGP secret key")}) {
    if (!names_the_key(what, row)) continue;
    const std::string mark = private_key_mark(what);
    if (text.find(mark) != std::string_view::npos ||
        qx::testing::without_nuls(text).find(mark) != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST_F(KeyEncodings, ATextHoldingAnEncodedOrWrappedKeyLeavesWithTheKeyMarked) {
  for (const KeyRow& row : qx::testing::key_rows()) {
    const std::string text = row_text(row);
    const auto marked = without_private_keys(text);
    if (!marked) {
      ADD_FAILURE() << row.name << ": nothing was marked";
      continue;
    }
    const bool prose = row.encoding == nullptr || !row.encoding->whole_text;
    if (prose && (!marked->starts_with(qx::testing::kBeforeForm) ||
                  !marked->ends_with(qx::testing::kAfterForm))) {
      ADD_FAILURE() << row.name << ": the sentences around the key changed: " << excerpt(*marked);
    }
    EXPECT_TRUE(holds_mark(row, *marked)) << row.name << ": no mark in " << excerpt(*marked);
    if (const auto leak = qx::testing::key_row_leak(*marked, row)) {
      ADD_FAILURE() << row.name << ": " << *leak << ": " << excerpt(*marked);
    }
  }
}

TEST_F(KeyEncodings, ALookAlikeUnderTheSameIsNeitherRefusedNorMarked) {
  for (const KeyRow& row : qx::testing::look_alike_rows()) {
    const std::string text = row_text(row);
    const auto found = secret_content_of(text);
    EXPECT_FALSE(found.has_value()) << row.name << ": refused as " << found->what;
    const auto marked = without_private_keys(text);
    EXPECT_FALSE(marked.has_value()) << row.name << ": marked: " << excerpt(*marked);
  }
}

// The same texts as a request carries them: a JSON string, and that string
// in another (a hook's event content), its escapes between every unit.
TEST_F(KeyEncodings, ATextInAJsonStringLeavesWithTheKeyMarked) {
  for (const KeyRow& row : qx::testing::key_rows()) {
    if (row.text.find('\0') != std::string::npos) continue;  // no JSON string holds a NUL
    const std::string once = "{\"content\":" + qx::testing::json_quoted(row_text(row)) + "}";
    const std::string twice = "{\"event\":" + qx::testing::json_quoted(once) + "}";
    for (const std::string* body : {&once, &twice}) {
      const auto marked = without_private_keys(*body);
      if (!marked) {
        ADD_FAILURE() << row.name << (body == &once ? " once" : " twice") << ": nothing was marked";
        continue;
      }
      if (const auto leak = qx::testing::key_row_leak(*marked, row)) {
        ADD_FAILURE() << row.name << (body == &once ? " once" : " twice") << ": " << *leak;
      }
    }
  }
}

// A key's first line and an ellipsis between its marks, however encoded
// or wrapped, is a key cut off: no file of whole keys, but a text loses it.
TEST_F(KeyEncodings, AKeyCutOffUnderTheSameGoesAsAFileAndIsMarkedInAText) {
  for (const KeyRow& row : qx::testing::cut_off_rows()) {
    // Compressed bytes are judged as a file's are, for whole keys.
    if (row.name.find("git binary patch") != std::string::npos ||
        row.name.find("gzip") != std::string::npos) {
      continue;
    }
    const std::string text = row_text(row);
    const auto found = secret_content_of(text);
    EXPECT_FALSE(found.has_value()) << row.name << ": refused as " << found->what;
    const auto marked = without_private_keys(text);
    ASSERT_TRUE(marked.has_value()) << row.name;
    EXPECT_EQ(qx::testing::without_nuls(*marked).find("MIIEowIBAAKCAQEA"), std::string::npos)
        << row.name << ": " << excerpt(*marked);
  }
}

}  // namespace
}  // namespace qx::types::key_encodings_test
