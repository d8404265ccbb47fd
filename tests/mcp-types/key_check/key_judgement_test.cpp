// How far the key check judges: an armor's key known by what its lines
// decode to whatever stands between them (markup, columns, log lines of
// any length), a key's tail marked without what stood before it, and a
// text whose encodings pass the budget refused or marked from there on
// rather than let through, while ordinary large texts spend none of it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mcp-types/key_check/secret_content.hpp"
#include "support/compressed_files.hpp"
#include "support/key_material.hpp"
#include "support/key_text_leaks.hpp"
#include "support/text_encodings.hpp"

namespace qx::types {
namespace {

using namespace qx::testing;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// Words of prose `bytes` long, none a run of key text.
std::string filler(std::size_t bytes) {
  static constexpr std::string_view kWords[] = {"the", "deploy", "step", "reads", "this",
                                                "value", "from", "vault", "at", "start"};
  std::string out;
  for (std::size_t i = 0; out.size() < bytes; ++i) {
    out += kWords[i % std::size(kWords)];
    out += ' ';
  }
  return out;
}

// What a tool writes around each of an armor's lines, `pad` bytes more of
// it the longer the row.
struct Between {
  const char* name;
  std::string (*wrap)(const std::vector<std::string>& lines, std::size_t pad);
};

std::string code_view(const std::vector<std::string>& lines, std::size_t pad) {
  std::string out = "<table class=\"highlight tab-size js-file-line-container\">\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    out += "<tr><td id=\"L" + n + "\" class=\"blob-num js-line-number\" data-line-number=\"" + n +
           "\"></td><td id=\"LC" + n + "\" class=\"blob-code blob-code-inner js-file-line\" title=\"" +
           filler(pad) + "\">" + lines[i] + "</td></tr>\n";
  }
  return out + "</table>\n";
}

std::string rtf(const std::vector<std::string>& lines, std::size_t pad) {
  std::string out = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fmodern Courier New;}}\n";
  for (const std::string& line : lines) {
    out += "{\\pard\\plain\\sa0\\sl240\\slmult1\\f0\\fs18 {\\*\\bkmkstart " + filler(pad) +
           "}" + line + "\\par}\n";
  }
  return out + "}\n";
}

std::string word_xml(const std::vector<std::string>& lines, std::size_t pad) {
  std::string out = "<w:body>";
  for (const std::string& line : lines) {
    out += "<w:p w:rsidR=\"00A1B2C3\" w:rsidRDefault=\"00A1B2C3\"><w:pPr><w:spacing w:after=\"0\"/>"
           "<w:rPr><w:rFonts w:ascii=\"Courier New\" w:hAnsi=\"Courier New\"/><w:sz w:val=\"18\"/>"
           "</w:rPr><!-- " + filler(pad) + " --></w:pPr><w:r><w:t>" + line + "</w:t></w:r></w:p>";
  }
  return out + "</w:body>";
}

std::string csv(const std::vector<std::string>& lines, std::size_t pad) {
  std::string out = "row,value,sha1,note\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += std::to_string(i) + "," + lines[i] + ",3f786850e387550fdab836ed7e6dc881de23001b,\"" +
           filler(pad) + "\"\n";
  }
  return out;
}

std::string markdown_table(const std::vector<std::string>& lines, std::size_t pad) {
  std::string out = "| # | line | comment |\n|---|---|---|\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += "| " + std::to_string(i + 1) + " | " + lines[i] + " | " + filler(pad) + " |\n";
  }
  return out;
}

std::string interleaved_log(const std::vector<std::string>& lines, std::size_t pad) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += lines[i] + "\n";
    out += "2027-01-02T04:33:" + std::to_string(10 + i % 50) +
           ".123Z INFO worker-3 request_id=Zm9vYmFyYmF6cXV4cXV1eA span=" + std::to_string(i) +
           " " + filler(pad) + "\n";
  }
  return out;
}

constexpr Between kBetween[] = {
    {"a code view's markup", code_view}, {"RTF paragraphs", rtf},
    {"Word XML runs", word_xml},         {"CSV with long columns", csv},
    {"a Markdown table", markdown_table}, {"interleaved log lines", interleaved_log},
};

// An OpenSSH key's body with the fields ssh-keygen writes (no cipher, one
// Ed25519 key), over made-up bytes, so that its size is what its fields say.
std::string openssh_ed25519_body(std::uint32_t seed) {
  const auto u32 = [](std::size_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  const auto string = [&](std::string_view bytes) { return u32(bytes.size()) + std::string(bytes); };
  const std::string public_key =
      string("ssh-ed25519") + string(made_up_bytes(32, seed));
  const std::string secret = u32(seed) + u32(seed) + public_key +
                             string(made_up_bytes(64, seed + 1)) + string("deploy@ci") +
                             "\x01\x02\x03\x04\x05";
  return std::string("openssh-key-v1\0", 15) + string("none") + string("none") + string("") +
         u32(1) + string(public_key) + string(secret);
}

struct KeyKind {
  const char* name;
  std::string pem;
  std::string what;
};

std::vector<KeyKind> key_kinds() {
  return {
      {"PKCS #1", pem_of("RSA PRIVATE KEY", pkcs1_rsa_private_key_der(81001)), "an RSA private key"},
      {"PKCS #8", pem_of("PRIVATE KEY", pkcs8_private_key_der(81011)), "a PKCS #8 private key"},
      {"SEC1", pem_of("EC PRIVATE KEY", sec1_ec_private_key_der(81021)), "an EC private key"},
      {"OpenSSH", "-----BEGIN OPENSSH PRIVATE KEY-----\n" +
                      wrapped_base64(openssh_ed25519_body(81031), 70) +
                      "-----END OPENSSH PRIVATE KEY-----\n",
       "an OpenSSH private key"},
  };
}

// Between a private BEGIN and the END of its label, the lines are judged by
// what they decode to, however much stands between them; the same wrapping
// of a public key or of prose holds none.
TEST(KeyBetweenLines, AKeyIsKnownByWhatItsLinesDecodeToWhateverStandsBetweenThem) {
  for (const KeyKind& kind : key_kinds()) {
    const std::vector<std::string> telltales = telltales_of(kind.pem);
    ASSERT_FALSE(telltales.empty());
    for (const Between& between : kBetween) {
      for (const std::size_t pad : {40, 300, 600, 2000}) {
        SCOPED_TRACE(std::string(kind.name) + " in " + between.name + " with " +
                     std::to_string(pad) + " bytes between lines");
        const std::string text = between.wrap(lines_of(kind.pem), pad);
        const auto found = secret_content_of(text);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->kind, SecretContentKind::PrivateKey);
        EXPECT_EQ(found->what, kind.what);
        const auto marked = without_private_keys("before\n" + text + "after");
        ASSERT_TRUE(marked.has_value());
        EXPECT_TRUE(marked->starts_with("before\n") && marked->ends_with("after"));
        for (const std::string& telltale : telltales) {
          EXPECT_EQ(marked->find(telltale), std::string::npos) << telltale;
        }
      }
    }
  }
  const std::vector<std::pair<const char*, std::string>> look_alikes = {
      {"a public key", pem_of("PUBLIC KEY", rsa_public_key_der(81041))},
      {"a certificate", pem_of("CERTIFICATE", certificate_der(81051))},
      {"prose between private marks",
       "-----BEGIN RSA PRIVATE KEY-----\n" + filler(300) + "\n" + filler(200) +
           "\n-----END RSA PRIVATE KEY-----\n"},
  };
  for (const auto& [name, pem] : look_alikes) {
    for (const Between& between : kBetween) {
      SCOPED_TRACE(std::string(name) + " in " + between.name);
      const std::string text = between.wrap(lines_of(pem), 300);
      EXPECT_EQ(secret_content_of(text), std::nullopt);
      EXPECT_EQ(without_private_keys(text), std::nullopt);
    }
  }
}

// A document that shows a key's first line and an ellipsis between its
// marks shows a key cut off: a text loses it, a file (which holds whole
// keys only) is no key store. The same marks around the whole key are.
TEST(KeyBetweenLines, AKeysFirstLineAndAnEllipsisIsAKeyCutOff) {
  for (const KeyKind& kind : key_kinds()) {
    SCOPED_TRACE(kind.name);
    const std::vector<std::string> lines = lines_of(kind.pem);
    ASSERT_GE(lines.size(), 4u);
    const std::string doc = "Your key file looks like this:\n\n" + lines[0] + "\n" + lines[1] +
                            "\n...\n" + lines.back() + "\n\nKeep it out of the repository.\n";
    EXPECT_EQ(secret_content_of(doc), std::nullopt);
    const auto marked = without_private_keys(doc);
    ASSERT_TRUE(marked.has_value());
    EXPECT_EQ(marked->find(lines[1]), std::string::npos);
    EXPECT_TRUE(marked->ends_with("Keep it out of the repository.\n"));
    ASSERT_TRUE(secret_content_of(kind.pem).has_value());
  }
}

// A key's tail is marked from its first line of key text: a digest, an id
// or the padded end of other base64 close before it stays, byte for byte.
TEST(KeyBetweenLines, AKeysTailTakesNothingThatStoodBeforeIt) {
  const std::string rsa = pem_of("RSA PRIVATE KEY", pkcs1_rsa_private_key_der(81061));
  const std::size_t middle = rsa.find('\n', rsa.size() / 2) + 1;
  const std::string tail = rsa.substr(middle);
  const std::string mark = private_key_mark("an RSA private key");
  const std::string sha256_hex = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  const std::string sha256_base64 = "n4bQgYhMfWWaL+qgxVrQFaO/TxsrC4Is0V1sFbDwCgg=";
  const std::vector<std::pair<const char*, std::string>> befores = {
      {"a hex digest on the line before", "sha256 " + sha256_hex + "\n"},
      {"a hex digest glued to the tail", sha256_hex + "\n"},
      {"a base64 digest", "digest: " + sha256_base64 + "\n"},
      {"an id of another width", "request Zm9vYmFyYmF6cXV4cXV1eA\n"},
  };
  for (const auto& [name, before] : befores) {
    SCOPED_TRACE(name);
    const std::string text = "log:\n" + before + tail + "done";
    const auto marked = without_private_keys(text);
    ASSERT_TRUE(marked.has_value());
    EXPECT_EQ(*marked, "log:\n" + before + mark + "\ndone");
  }
}

// Decoys that spend what the check decodes before a key leave the key
// judged nonetheless: a file is refused (as holding the key, or as not
// judged) and a text is marked from where judging stopped.
TEST(KeyBudget, WhatThePassedBudgetLeavesUnjudgedIsRefusedOrMarked) {
  const std::string pem = pem_of("PRIVATE KEY", pkcs8_private_key_der(81071));
  const std::string telltale = telltales_of(pem).front();
  const auto every_byte_escaped = [](std::string_view text) {
    std::string out;
    for (const char c : text) {
      out += '%';
      out += "0123456789ABCDEF"[static_cast<unsigned char>(c) >> 4];
      out += "0123456789ABCDEF"[static_cast<unsigned char>(c) & 15];
    }
    return out;
  };
  // Runs of key-like base64, each with a quote escaped six deep: each layer
  // of escapes is decoded near key-like text.
  for (const std::size_t decoys : {std::size_t{512} << 10, std::size_t{1} << 20}) {
    SCOPED_TRACE(std::to_string(decoys) + " bytes of decoys");
    std::string decoy;
    for (std::uint32_t i = 0; decoy.size() < decoys; ++i) {
      decoy += qx::types::base64_standard(made_up_bytes(48, 81081 + i)) + std::string(63, '\\') +
               "\" ";
    }
    const std::string text = decoy + "\n" + filler(20000) + "\n" + every_byte_escaped(pem) + "\n";
    const auto found = secret_content_of(text);
    ASSERT_TRUE(found.has_value());
    EXPECT_NE(found->kind, SecretContentKind::KeyStore);
    const auto marked = without_private_keys(text);
    ASSERT_TRUE(marked.has_value());
    EXPECT_EQ(percent_unescaped(*marked).find(telltale), std::string::npos);
  }
}

// Compressed bytes a text carries encoded are judged by what they inflate
// to; a stream cut short (a decoder's misreading, a clipped paste) is
// judged as far as it inflates, and holds no refusal by itself.
TEST(KeyBudget, CompressedBytesInATextAreJudgedAsFarAsTheyInflate) {
  const std::string key = pem_of("RSA PRIVATE KEY", pkcs1_rsa_private_key_der(81091));
  const std::string prose = filler(20000);
  const auto carried = [](const std::string& bytes) {
    return "payload: " + qx::types::base64_standard(bytes) + "\nend of payload\n";
  };
  const std::string zipped_prose = gzip_of(prose);
  // Bytes that do not shrink after the key, so that a cut at three
  // quarters of the stream falls well after the key's end.
  const std::string zipped_key =
      gzip_of(key + qx::types::base64_standard(made_up_bytes(15000, 81093)), 1);
  const struct {
    const char* name;
    std::string text;
    bool key;
  } cases[] = {
      {"a gzipped key", carried(gzip_of(key)), true},
      {"a gzipped key cut short after it", carried(zipped_key.substr(0, zipped_key.size() * 3 / 4)),
       true},
      {"gzipped prose", carried(zipped_prose), false},
      {"gzipped prose cut short", carried(zipped_prose.substr(0, zipped_prose.size() / 2)), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = secret_content_of(c.text);
    const auto marked = without_private_keys(c.text);
    if (c.key) {
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(found->kind, SecretContentKind::PrivateKey);
      ASSERT_TRUE(marked.has_value());
      EXPECT_TRUE(marked->starts_with("payload: [private key removed: ")) << *marked;
    } else {
      EXPECT_EQ(found, std::nullopt);
      EXPECT_EQ(marked, std::nullopt);
    }
  }
}

}  // namespace
}  // namespace qx::types
