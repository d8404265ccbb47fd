// openssl's text form of a private key and its bytes in colon hex, made
// by the openssl of the machine at test time: found as keys whole, by both
// judges alike, beside whatever stands around them; the public forms, a
// certificate's text and colon hex that spells no key go as before.
#include "mcp-types/key_check/openssl_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/key_check/reference_judge.hpp"
#include "mcp-types/key_check/secret_content.hpp"
#include "support/generated_key_cases.hpp"
#include "support/real_keys.hpp"
#include "support/temp_folder.hpp"
#include "support/text_encodings.hpp"
#include "support/tool_forms.hpp"

namespace qx::types::openssl_text_test {
namespace {

using qx::testing::Beside;
using qx::testing::have_tool;
using qx::testing::judged_alike;
using qx::testing::TempFolder;
using qx::testing::tool_output;

struct MadeKey {
  std::string name;
  std::string_view what;
  std::string pem;
  // Each -text form openssl prints of it.
  std::vector<std::pair<std::string, std::string>> texts;
  std::string der;
};

// The kinds openssl makes, each with the commands that print its text.
const std::vector<MadeKey>& made_keys() {
  static const std::vector<MadeKey> keys = [] {
    std::vector<MadeKey> out;
    if (!have_tool("openssl")) return out;
    static const TempFolder folder("qx-openssl-text");
    struct Kind {
      std::string name;
      std::string_view what;
      std::string make;
      std::string own_tool;  // rsa, ec, dsa: its own -text form
    };
    const std::vector<Kind> kinds = {
        {"RSA 1024", "an RSA private key",
         "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024", "rsa"},
        {"RSA 2048", "an RSA private key",
         "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048", "rsa"},
        {"EC P-256", "an EC private key",
         "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256", "ec"},
        {"EC P-384", "an EC private key",
         "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384", "ec"},
        {"Ed25519", "an Ed25519 private key", "openssl genpkey -algorithm ED25519", ""},
        {"X25519", "an X25519 private key", "openssl genpkey -algorithm X25519", ""},
        {"DSA 2048", "a DSA private key",
         "openssl genpkey -paramfile <(openssl genpkey -genparam -algorithm DSA -pkeyopt "
         "dsa_paramgen_bits:2048)",
         "dsa"},
    };
    for (const Kind& kind : kinds) {
      const std::string file =
          "'" + (folder.path() / (std::to_string(out.size()) + ".pem")).string() + "'";
      tool_output("bash -c \"" + kind.make + " -out " + file + "\"");
      MadeKey key{kind.name, kind.what, tool_output("cat " + file), {}, {}};
      if (key.pem.empty()) continue;
      key.texts.push_back({"pkey -text", tool_output("openssl pkey -text -noout -in " + file)});
      if (!kind.own_tool.empty()) {
        key.texts.push_back({kind.own_tool + " -text", tool_output("openssl " + kind.own_tool +
                                                                   " -text -noout -in " + file)});
      }
      key.der = tool_output("openssl pkey -outform DER -in " + file);
      out.push_back(std::move(key));
    }
    return out;
  }();
  return keys;
}

// The form without its last line break, as the key's span ends.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string colon_hex(std::string_view bytes, std::size_t per_line, char sep, bool upper) {
  const std::string s(1, sep);
  std::string out = qx::testing::colon_hex(bytes, per_line, s, s + "\n    ");
  if (upper) {
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

std::vector<Beside> besides() {
  return qx::testing::besides({"after key=", [](const std::string& t) { return "key=" + t; }});
}

TEST(OpensslText, EveryKindsTextFormIsFoundWholeBesideWhatStandsAroundIt) {
  if (made_keys().empty()) GTEST_SKIP() << "openssl is not installed";
  // DSA's may be missing where this openssl makes none; the rest are not.
  ASSERT_GE(made_keys().size(), 6u) << "openssl made too few kinds of key";
  for (const MadeKey& key : made_keys()) {
    for (const auto& [tool, form] : key.texts) {
      ASSERT_NE(form.find("Private-Key"), std::string::npos) << key.name << " " << tool;
      for (const Beside& beside : besides()) {
        SCOPED_TRACE(key.name + " by " + tool + ", " + beside.name);
        const std::string text = beside.wrap(form);
        const TextJudgement found = judged_alike(text);
        ASSERT_EQ(found.spans.size(), 1u);
        EXPECT_EQ(found.spans[0].what, key.what);
        if (beside.placed) {
          const std::string whole = trimmed(form);
          EXPECT_EQ(text.substr(found.spans[0].begin, found.spans[0].end - found.spans[0].begin),
                    whole);
        } else {
          // It begins at the first line and takes the last number's digits.
          const std::string first = form.substr(0, form.find('\n'));
          EXPECT_EQ(text.find(first), found.spans[0].begin);
          const std::string last = trimmed(form).substr(trimmed(form).size() - 8);
          const std::size_t last_at = text.rfind(last);
          EXPECT_GE(found.spans[0].end, last_at + last.size());
        }
      }
    }
  }
}

TEST(OpensslText, AFormCutBeforeItsPrivateNumbersIsNoKeyAndCutAfterOneIsOne) {
  if (made_keys().empty()) GTEST_SKIP() << "openssl is not installed";
  for (const MadeKey& key : made_keys()) {
    const std::string& form = key.texts.front().second;
    SCOPED_TRACE(key.name);
    const std::string opener = key.what == "an RSA private key" ? "privateExponent:" : "priv:";
    const std::size_t at = form.find(opener);
    ASSERT_NE(at, std::string::npos);
    // Through the private number's name: what came before is public.
    EXPECT_TRUE(judged_alike(form.substr(0, at + opener.size() + 1)).spans.empty());
    // Through its first two lines: a key.
    std::size_t cut = form.find('\n', at);
    for (int line = 0; line < 2; ++line) cut = form.find('\n', cut + 1);
    const TextJudgement found = judged_alike(form.substr(0, cut + 1));
    ASSERT_EQ(found.spans.size(), 1u);
    EXPECT_EQ(found.spans[0].what, key.what);
    // A private number of a few bytes is no key's.
    const std::string short_number = form.substr(0, form.find('\n', at) + 1) + "    01:02:03\n";
    EXPECT_TRUE(judged_alike(short_number).spans.empty());
  }
}

TEST(OpensslText, TheDerOfEveryKindInColonHexIsAKey) {
  if (made_keys().empty()) GTEST_SKIP() << "openssl is not installed";
  for (const MadeKey& key : made_keys()) {
    ASSERT_FALSE(key.der.empty()) << key.name;
    for (const char sep : {':', '-'}) {
      for (const std::size_t per_line : {std::size_t{15}, std::size_t{16}, std::size_t{1} << 20}) {
        SCOPED_TRACE(key.name + " in lines of " + std::to_string(per_line) + " by " + sep);
        const std::string hex = colon_hex(key.der, per_line, sep, per_line == 16);
        for (const Beside& beside : besides()) {
          SCOPED_TRACE(beside.name);
          const TextJudgement found = judged_alike(beside.wrap(hex));
          ASSERT_EQ(found.spans.size(), 1u);
        }
        const auto file = secret_content_of(hex);
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->kind, SecretContentKind::PrivateKey);
      }
    }
    // The PEM text in colon hex too, as a dump of the file would show it.
    const TextJudgement pem = judged_alike("bytes: " + colon_hex(key.pem, 16, ':', false) + "\n");
    EXPECT_EQ(pem.spans.size(), 1u) << key.name;
  }
}

TEST(OpensslText, PublicFormsCertificatesAndOtherColonHexHoldNoKey) {
  std::vector<std::pair<std::string, std::string>> looks = {
      {"prose naming the form",
       "openssl pkey -text prints a Private-Key: line, then modulus: and privateExponent:\n"},
      {"a man page's example",
       "       Print out the private key components:\n\n"
       "        openssl pkey -in key.pem -text -noout\n\n"
       "       Private-Key: (2048 bit, 2 primes)\n       modulus:\n           00:...\n"},
      {"a MAC address list",
       "eth0 00:1a:2b:3c:4d:5e\neth1 00:1a:2b:3c:4d:5f\nwlan0 a4:5e:60:ef:01:02\n"},
      {"a fingerprint",
       "SHA256 Fingerprint=AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:"
       "89:AB:CD:EF:01:23:45:67:89\n"},
      {"times and ranges", "12:30:45 13:45:01 2024-01-02 10-20-30-40-50-60-70-80-90\n"},
      {"IPv6", "fe80:0000:0000:0000:0202:b3ff:fe1e:8329 2001:0db8:85a3:0000:0000:8a2e:0370:7334\n"},
  };
  // A 32-byte digest, and random bytes of a key's length, in colon hex.
  std::string digest;
  std::string random;
  for (std::size_t i = 0; i < 300; ++i) random += static_cast<char>((i * 193 + 71) % 256);
  for (std::size_t i = 0; i < 32; ++i) digest += static_cast<char>((i * 37 + 11) % 256);
  looks.push_back({"a digest", "sha256: " + colon_hex(digest, 1 << 20, ':', false) + "\n"});
  looks.push_back({"bytes of no key", colon_hex(random, 15, ':', false) + "\n"});
  if (have_tool("openssl")) {
    const std::string pem =
        tool_output("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024");
    looks.push_back({"a public key's text",
                     tool_output("openssl pkey -pubout | openssl pkey -pubin -text -noout", pem)});
    const std::string ec =
        tool_output("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256");
    looks.push_back({"an EC public key's text",
                     tool_output("openssl pkey -pubout | openssl pkey -pubin -text -noout", ec)});
    looks.push_back({"a certificate's text",
                     tool_output("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=x -days 1 "
                                 "-keyout /dev/null | openssl x509 -text -noout")});
    // pub: alone under the private form's first line.
    const std::string ec_text = tool_output("openssl pkey -text -noout", ec);
    const std::size_t priv = ec_text.find("priv:");
    const std::size_t pub = ec_text.find("pub:");
    ASSERT_TRUE(priv != std::string::npos && pub != std::string::npos);
    looks.push_back({"pub: alone", ec_text.substr(0, priv) + ec_text.substr(pub)});
  }
  for (const auto& [name, text] : looks) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(text.empty());
    EXPECT_TRUE(judged_alike(text).spans.empty());
  }
}

// Forms one after another are a key each; the scan reads on from where a
// form's reading stopped, so that a text of many first lines, or of names
// without numbers, is read once and not again from each mark.
TEST(OpensslText, FormsInARowAreKeysEachAndTheirLinesAreReadOnce) {
  if (made_keys().size() < 6) GTEST_SKIP() << "openssl made too few kinds of key";
  std::string text;
  std::vector<std::string_view> whats;
  for (const MadeKey& key : made_keys()) {
    text += key.texts.front().second;
    whats.push_back(key.what);
  }
  const TextJudgement found = judged_alike(text);
  ASSERT_EQ(found.spans.size(), whats.size());
  for (std::size_t i = 0; i < whats.size(); ++i) EXPECT_EQ(found.spans[i].what, whats[i]);

  std::string names;
  for (int i = 0; i < 2000; ++i) names += "ED25519 Private-Key:\npriv:\npub:\n";
  const key_shapes::Found first = key_shapes::openssl_text_at(names, 8);
  EXPECT_FALSE(first.key);
  EXPECT_EQ(first.resume, names.find("ED25519", 8));
  std::string bare = "Private-Key:\n";
  for (int i = 0; i < 2000; ++i) bare += "modulus:\n";
  const key_shapes::Found read = key_shapes::openssl_text_at(bare, 0);
  EXPECT_FALSE(read.key);
  EXPECT_EQ(read.resume, bare.size());
}

// The generated table's rows of these forms, which every road's suite
// drives, hold the keys they spell, and its look-alikes' none.
TEST(OpensslText, TheGeneratedTablesRowsOfTheFormsHoldTheirKeys) {
  if (!have_tool("openssl")) GTEST_SKIP() << "openssl is not installed";
  const auto& real = qx::testing::real_keys();
  std::size_t keys = 0;
  std::size_t looks = 0;
  for (const auto& c : qx::testing::generated_cases()) {
    const bool form = c.name.find("colon hex") != std::string::npos ||
                      c.name.find("dashed hex") != std::string::npos ||
                      c.name.find("openssl's text form") != std::string::npos;
    if (!form) continue;
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.text.empty());
    const std::string owner = c.name.substr(0, c.name.find(" | "));
    const bool key = std::any_of(real.keys.begin(), real.keys.end(),
                                 [&](const auto& k) { return k.name == owner; });
    EXPECT_EQ(!judged_alike(c.text).spans.empty(), key);
    ++(key ? keys : looks);
  }
  EXPECT_GE(keys, 10u);
  EXPECT_GE(looks, 5u);
}

}  // namespace
}  // namespace qx::types::openssl_text_test
