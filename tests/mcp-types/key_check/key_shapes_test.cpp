// What the key check names a file or a text by: the structure its bytes
// have. Test vectors and a key's bare numbers are no OpenPGP key however
// their hex decodes, a certificate between PRIVATE KEY marks is no PKCS #8
// key, and the release tools' secret keys (minisign, signify, a Tor onion
// service's) are keys as files, in texts and base64'd, while their public
// halves are not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "mcp-types/key_check/secret_content.hpp"
#include "support/key_encodings.hpp"
#include "support/key_material.hpp"
#include "support/keys_in_texts.hpp"
#include "support/real_keys.hpp"
#include "support/temp_folder.hpp"

namespace qx::types {
namespace {

using namespace qx::testing;

std::string random_hex(std::mt19937& random, std::size_t bytes, bool upper = false) {
  static constexpr std::string_view kUpper = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < bytes * 2; ++i) {
    out += (upper ? kUpper : kLowerHex)[random() % 16];
  }
  return out;
}

// A block cipher's test-vector file as the validation suites write it
// (gcmDecrypt128.rsp and its kin): sections of counted records, each a
// key, an IV and the texts and tag in hex, `records` of them.
std::string test_vector_file(std::uint32_t seed, std::size_t records) {
  std::mt19937 random(seed);
  const bool upper = seed % 2 == 0;
  std::string out = "# CAVS 14.0\n# GCM Decrypt with keysize 128 test information\n";
  for (std::size_t r = 0; r < records; ++r) {
    if (r % 15 == 0) {
      const std::size_t pt = random() % 5 * 64;
      out += "\n[Keylen = 128]\n[IVlen = 96]\n[PTlen = " + std::to_string(pt) +
             "]\n[AADlen = 128]\n[Taglen = 128]\n\n";
    }
    const std::size_t text = random() % 48;
    out += "Count = " + std::to_string(r % 15) + "\n";
    out += "Key = " + random_hex(random, 16, upper) + "\n";
    out += "IV = " + random_hex(random, 12, upper) + "\n";
    out += "CT = " + random_hex(random, text, upper) + "\n";
    out += "AAD = " + random_hex(random, 16 + random() % 48, upper) + "\n";
    out += "Tag = " + random_hex(random, 16, upper) + "\n";
    out += random() % 4 == 0 ? "FAIL\n\n" : "PT = " + random_hex(random, text, upper) + "\n\n";
  }
  return out;
}

// Hex test vectors are AES keys, IVs and texts: no private key, whatever
// bytes their runs decode to. (A run that opens with compress's two-byte
// magic, 1f9d, is a stream nobody can judge, which the compressed check
// refuses as such: that is no private key's name.)
TEST(KeyShapes, TestVectorFilesOfRandomHexAreNoKey) {
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::string file = test_vector_file(seed, 3000);
    const auto found = secret_content_of(file);
    EXPECT_TRUE(!found || found->not_judged) << found->what;
    const auto marked = without_private_keys(file);
    EXPECT_TRUE(!marked || marked->find("[private key removed") == std::string::npos);
  }
}

// Bytes that begin as an OpenPGP Secret-Key packet's would (a tag of 5 or
// 7, a length, a version, a time and an algorithm the format knows) and go
// on at random, as a hex run may decode to: none is a key, as a file or as
// hex in a text.
TEST(KeyShapes, BytesThatOnlyBeginAsASecretKeyPacketAreNoKey) {
  std::mt19937 random(77);
  const std::vector<std::string> heads = {
      std::string("\x95\x01\xd8\x04", 4), std::string("\xc5\x58\x04", 3),
      std::string("\x94\x40\x04", 3),     std::string("\x9d\x03\x9e\x05", 4),
      std::string("\xc7\xc1\x9e\x03", 4), std::string("\x95\x00\x30\x06", 4),
  };
  for (std::size_t i = 0; i < 6000; ++i) {
    const std::string& head = heads[i % heads.size()];
    std::string bytes = head;
    const std::size_t size = 12 + random() % 200;
    while (bytes.size() < size) bytes += static_cast<char>(random());
    // A time, then an algorithm the format knows.
    static constexpr unsigned char kAlgorithms[] = {1, 16, 17, 18, 19, 22, 25, 27};
    const std::size_t algorithm_at = head.size() + (head.back() == '\x03' ? 6 : 4);
    if (algorithm_at < bytes.size()) {
      bytes[algorithm_at] = static_cast<char>(kAlgorithms[random() % std::size(kAlgorithms)]);
    }
    const auto found = secret_content_of(bytes);
    ASSERT_EQ(found, std::nullopt) << i << ": " << hex_of(bytes);
    ASSERT_EQ(secret_content_of("Key = " + hex_of(bytes) + "\n"), std::nullopt) << hex_of(bytes);
  }
}

// An RSA key's numbers by name, as big-endian bytes.
struct RsaNumbers {
  std::string name;
  std::vector<std::pair<std::string, std::string>> numbers;  // n, e, d, p, q, dp, dq, qinv
};

// openssl's -text listing of a private key: each number's name, then its
// bytes in hex parted by colons over the lines after it.
std::vector<std::pair<std::string, std::string>> numbers_of_listing(std::string_view listing) {
  static const std::vector<std::pair<std::string_view, std::string>> kNames = {
      {"modulus:", "n"},    {"publicExponent:", "e"}, {"privateExponent:", "d"},
      {"prime1:", "p"},     {"prime2:", "q"},         {"exponent1:", "dp"},
      {"exponent2:", "dq"}, {"coefficient:", "qinv"}};
  std::vector<std::pair<std::string, std::string>> out;
  std::string* into = nullptr;
  for (const std::string& line : [&] {
         std::vector<std::string> lines;
         std::size_t at = 0;
         while (at < listing.size()) {
           std::size_t end = listing.find('\n', at);
           if (end == std::string_view::npos) end = listing.size();
           lines.emplace_back(listing.substr(at, end - at));
           at = end + 1;
         }
         return lines;
       }()) {
    into = line.starts_with(' ') ? into : nullptr;
    for (const auto& [label, name] : kNames) {
      if (line.starts_with(label)) {
        out.emplace_back(name, "");
        into = &out.back().second;
        // "publicExponent: 65537 (0x10001)" holds its number on its line.
        if (const std::size_t hex = line.find("(0x"); hex != std::string::npos) {
          std::string digits = line.substr(hex + 3, line.find(')') - hex - 3);
          if (digits.size() % 2 == 1) digits = "0" + digits;
          *into = hex_runs_decoded(digits);
          into = nullptr;
        }
      }
    }
    if (into != nullptr && line.starts_with(' ')) {
      std::string digits;
      for (const char c : line) {
        if (c != ' ' && c != ':') digits += c;
      }
      *into += hex_runs_decoded(digits);
    }
  }
  return out;
}

std::vector<RsaNumbers> rsa_numbers() {
  std::vector<RsaNumbers> out;
  for (const std::uint32_t seed : {401u, 402u, 403u, 404u, 405u, 406u}) {
    const std::size_t half = seed % 2 == 0 ? 64 : 128;
    out.push_back({"made-up numbers " + std::to_string(seed),
                   {{"n", made_up_number(half * 2, seed)},
                    {"e", std::string("\x01\x00\x01", 3)},
                    {"d", made_up_number(half * 2, seed + 1, false)},
                    {"p", made_up_number(half, seed + 2)},
                    {"q", made_up_number(half, seed + 3)},
                    {"dp", made_up_number(half, seed + 4, false)},
                    {"dq", made_up_number(half, seed + 5, false)},
                    {"qinv", made_up_number(half, seed + 6, false)}}});
  }
  if (have_tool("openssl")) {
    for (const char* bits : {"1024", "2048", "3072"}) {
      const std::string listing =
          tool_output("openssl genrsa " + std::string(bits) + " | openssl rsa -text -noout");
      auto numbers = numbers_of_listing(listing);
      if (numbers.size() == 8)
        out.push_back({std::string("openssl's ") + bits + "-bit key", numbers});
    }
  }
  return out;
}

// The bytes in hex, two digits a byte parted by spaces, 16 bytes a line.
std::string spaced_hex_lines(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out += hex_of(bytes.substr(i, 1));
    out += i % 16 == 15 || i + 1 == bytes.size() ? "\n" : " ";
  }
  return out;
}

// A key's bare numbers in hex, as the RSA test-vector files hold them
// (oaep-sha384-sha1.txt's "n = ..." lines, pkcs-1v2-1-vec's "# Modulus:"
// blocks), are numbers and not a key's structure: neither a file nor a
// text holding them is judged a key, and none is an OpenPGP key.
TEST(KeyShapes, AKeysBareNumbersInHexAreNoKey) {
  std::mt19937 random(91);
  const std::vector<RsaNumbers> keys = rsa_numbers();
  if (have_tool("openssl")) EXPECT_EQ(keys.size(), 9u) << "openssl's listings were not read";
  for (const RsaNumbers& key : keys) {
    SCOPED_TRACE(key.name);
    std::string lines = "# RSA-OAEP test vectors: SHA-384, MGF1 with SHA-1\n\n";
    std::string blocks =
        "# ===================================\n# Example 1: an RSA key pair\n"
        "# ===================================\n\n# Private key\n";
    static const std::map<std::string, std::string> kTitles = {
        {"n", "Modulus"},           {"e", "Public exponent"}, {"d", "Exponent"},
        {"p", "Prime 1"},           {"q", "Prime 2"},         {"dp", "Prime exponent 1"},
        {"dq", "Prime exponent 2"}, {"qinv", "Coefficient"}};
    for (const auto& [name, bytes] : key.numbers) {
      lines += name + " = " + hex_of(bytes) + "\n";
      blocks += "# " + kTitles.at(name) + ":\n" + spaced_hex_lines(bytes) + "\n";
    }
    for (std::size_t i = 0; i < 6; ++i) {
      lines += "msg = " + random_hex(random, 1 + random() % 40) +
               "\nseed = " + random_hex(random, 20) +
               "\nct = " + random_hex(random, key.numbers[0].second.size()) + "\n";
      blocks +=
          "# Message to be encrypted:\n" +
          spaced_hex_lines(hex_runs_decoded(random_hex(random, 20))) + "\n# Encryption:\n" +
          spaced_hex_lines(hex_runs_decoded(random_hex(random, key.numbers[0].second.size()))) +
          "\n";
    }
    for (const std::string* file : {&lines, &blocks}) {
      const auto found = secret_content_of(*file);
      EXPECT_EQ(found, std::nullopt) << found->what << " in:\n" << *file;
      EXPECT_EQ(without_private_keys(*file), std::nullopt);
    }
  }
}

// Keys gpg makes in a home of the test's own: each algorithm it offers,
// kept plain and under a passphrase, and an export of the subkeys alone
// (its primary key a stub). Empty, with the reason, where gpg is missing.
struct GpgKeys {
  std::vector<std::pair<std::string, std::string>> secret;  // name, binary export
  std::vector<std::pair<std::string, std::string>> armored;
  std::vector<std::pair<std::string, std::string>> public_keys;
  std::string skipped;
};

const GpgKeys& gpg_keys() {
  static const GpgKeys keys = [] {
    GpgKeys out;
    if (!have_tool("gpg")) {
      out.skipped = "gpg is not installed";
      return out;
    }
    static const TempFolder folder("qx-gpg-shapes");
    const std::filesystem::path home = folder.path() / "gnupg";
    std::filesystem::create_directories(home);
    std::filesystem::permissions(home, std::filesystem::perms::owner_all);
    const std::string gpg =
        "gpg --batch --homedir '" + home.string() + "' --pinentry-mode loopback";
    const struct {
      const char* algorithm;
      const char* passphrase;
    } kinds[] = {{"rsa2048", ""},  {"ed25519", ""},  {"nistp256", ""}, {"dsa2048", ""},
                 {"rsa2048", "x"}, {"ed25519", "x"}, {"default", ""}};
    int n = 0;
    for (const auto& kind : kinds) {
      const std::string uid = "k" + std::to_string(++n) + "@example.invalid";
      const std::string with = gpg + " --passphrase '" + kind.passphrase + "'";
      tool_output(with + " --quick-gen-key '" + uid + "' " + kind.algorithm + " default never");
      if (std::string(kind.algorithm) == "ed25519") {
        tool_output(with + " --quick-add-key $(" + gpg + " --list-keys --with-colons " + uid +
                    " | awk -F: '/^fpr/ {print $10; exit}') cv25519 encr never");
      }
      const std::string name =
          std::string(kind.algorithm) + (*kind.passphrase != '\0' ? " under a passphrase" : "");
      const std::string secret = tool_output(with + " --export-secret-keys " + uid);
      if (secret.empty()) continue;
      out.secret.emplace_back(name, secret);
      out.armored.emplace_back(name, tool_output(with + " --export-secret-keys --armor " + uid));
      out.public_keys.emplace_back(name, tool_output(gpg + " --export " + uid));
      if (n == 1) {
        out.secret.emplace_back(name + ", its subkeys alone",
                                tool_output(with + " --export-secret-subkeys " + uid));
      }
    }
    tool_output("gpgconf --homedir '" + home.string() + "' --kill gpg-agent");
    if (out.secret.empty()) out.skipped = "gpg made no key";
    return out;
  }();
  return keys;
}

// Real gpg secret keys of every algorithm stay OpenPGP keys as files,
// armored, base64'd and hex'd; their public exports are no key.
TEST(KeyShapes, RealOpenPgpSecretKeysAreKnownInEveryForm) {
  const GpgKeys& keys = gpg_keys();
  if (!keys.skipped.empty()) GTEST_SKIP() << keys.skipped;
  EXPECT_EQ(keys.secret.size(), 8u) << "gpg made fewer keys than asked";
  for (const auto& [name, binary] : keys.secret) {
    SCOPED_TRACE(name);
    const std::vector<std::pair<std::string, std::string>> forms = {
        {"the file", binary},
        {"base64'd", "key: " + qx::types::base64_standard(binary) + "\n"},
        {"base64'd in lines", wrapped_base64(binary, 76)},
        {"hex'd", "key = " + hex_of(binary) + "\n"},
    };
    for (const auto& [form, bytes] : forms) {
      const auto found = secret_content_of(bytes);
      ASSERT_TRUE(found.has_value()) << form;
      EXPECT_EQ(found->what, "an OpenPGP secret key") << form;
    }
  }
  for (const auto& [name, armored] : keys.armored) {
    SCOPED_TRACE(name);
    const auto found = secret_content_of(armored);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->what, "a PGP private key block");
  }
  for (const auto& [name, binary] : keys.public_keys) {
    SCOPED_TRACE(name + "'s public export");
    EXPECT_EQ(secret_content_of(binary), std::nullopt);
    EXPECT_EQ(secret_content_of("key = " + hex_of(binary) + "\n"), std::nullopt);
  }
}

// The DER openssl writes for each algorithm's key (genpkey's PKCS #8),
// and for the documents and public keys that share its armor's base64:
// a certificate, a request, a public key (SPKI and PKCS #1's). Made once,
// in a folder of the test's own; empty, with the reason, without openssl.
struct OpensslDer {
  std::vector<std::pair<std::string, std::string>> keys;
  std::vector<std::pair<std::string, std::string>> no_keys;
  std::string skipped;
};

const OpensslDer& openssl_der() {
  static const OpensslDer made = [] {
    OpensslDer out;
    if (!have_tool("openssl")) {
      out.skipped = "openssl is not installed";
      return out;
    }
    static const TempFolder folder("qx-openssl-shapes");
    const std::string dir = "'" + folder.path().string() + "/";
    const auto der_of = [&](const std::string& pem_file) {
      return tool_output("openssl pkcs8 -topk8 -nocrypt -in " + dir + pem_file + "' -outform DER");
    };
    const struct {
      const char* name;
      std::string command;
    } kinds[] = {
        {"RSA", "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048"},
        {"RSA-PSS", "openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:2048"},
        {"EC P-256", "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256"},
        {"EC P-384", "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384"},
        {"Ed25519", "openssl genpkey -algorithm ED25519"},
        {"Ed448", "openssl genpkey -algorithm ED448"},
        {"X25519", "openssl genpkey -algorithm X25519"},
        {"X448", "openssl genpkey -algorithm X448"},
        {"DSA", "openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -out " +
                    dir + "dsa.params' && openssl genpkey -paramfile " + dir + "dsa.params'"},
        {"DH", "openssl genpkey -algorithm DH -pkeyopt group:ffdhe2048"},
    };
    int n = 0;
    for (const auto& kind : kinds) {
      const std::string file = "key" + std::to_string(++n) + ".pem";
      tool_output(kind.command + " -out " + dir + file + "'");
      std::string der = der_of(file);
      if (der.empty()) continue;
      out.keys.emplace_back(kind.name, der);
    }
    tool_output("openssl genpkey -algorithm RSA -out " + dir + "signer.pem'");
    const std::string signer = dir + "signer.pem'";
    out.no_keys.emplace_back("a certificate",
                             tool_output("openssl req -x509 -new -key " + signer +
                                         " -subj /CN=ci.example.invalid -days 1 -outform DER"));
    out.no_keys.emplace_back("a certificate of an EC key",
                             tool_output("openssl genpkey -algorithm EC -pkeyopt "
                                         "ec_paramgen_curve:P-256 -out " +
                                         dir +
                                         "ec.pem' && "
                                         "openssl req -x509 -new -key " +
                                         dir +
                                         "ec.pem' "
                                         "-subj /CN=x -days 1 -outform DER"));
    out.no_keys.emplace_back("a certificate request",
                             tool_output("openssl req -new -key " + signer +
                                         " -subj /CN=ci.example.invalid -outform DER"));
    out.no_keys.emplace_back("a public key (SPKI)",
                             tool_output("openssl pkey -in " + signer + " -pubout -outform DER"));
    out.no_keys.emplace_back(
        "an RSA public key (PKCS #1)",
        tool_output("openssl rsa -in " + signer + " -RSAPublicKey_out -outform DER"));
    out.no_keys.emplace_back("an Ed25519 public key",
                             tool_output("openssl genpkey -algorithm ED25519 | openssl pkey "
                                         "-pubout -outform DER"));
    std::erase_if(out.no_keys, [](const auto& named) { return named.second.empty(); });
    if (out.keys.empty()) out.skipped = "openssl made no key";
    return out;
  }();
  return made;
}

// Between PRIVATE KEY marks, what the key text decodes to decides: every
// key openssl makes is a PKCS #8 key there, as a file, in a text and
// base64'd; a certificate, a request or a public key is no key under any
// private label, however its lines are laid out.
TEST(KeyShapes, BetweenPrivateMarksACertificateOrPublicKeyIsNoKey) {
  const OpensslDer& der = openssl_der();
  if (!der.skipped.empty()) GTEST_SKIP() << der.skipped;
  EXPECT_GE(der.keys.size(), 9u) << "openssl made fewer keys than asked";
  EXPECT_EQ(der.no_keys.size(), 6u) << "openssl made fewer look-alikes than asked";
  for (const auto& [name, bytes] : der.keys) {
    SCOPED_TRACE(name);
    const std::string pem = pem_of("PRIVATE KEY", bytes);
    for (const std::string& file : {pem, bytes, wrapped_base64(pem, 76), behind_marks(pem, "# ")}) {
      const auto found = secret_content_of(file);
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(found->what, "a PKCS #8 private key");
    }
    const auto marked = without_private_keys("key:\n" + pem + "done\n");
    ASSERT_TRUE(marked.has_value());
    EXPECT_EQ(*marked, "key:\n" + private_key_mark("a PKCS #8 private key") + "\ndone\n");
  }
  for (const auto& [name, bytes] : der.no_keys) {
    for (const char* label :
         {"PRIVATE KEY", "RSA PRIVATE KEY", "EC PRIVATE KEY", "ENCRYPTED PRIVATE KEY"}) {
      SCOPED_TRACE(name + " under " + label);
      const std::string pem = pem_of(label, bytes);
      const std::string cut = pem.substr(0, pem.find("-----END"));
      for (const std::string& text :
           {pem, one_line(pem), behind_marks(pem, "// "), wrapped_base64(pem, 64), cut}) {
        const auto found = secret_content_of(text);
        EXPECT_EQ(found, std::nullopt) << found->what << " in:\n" << text;
        EXPECT_EQ(without_private_keys(text), std::nullopt);
      }
    }
  }
}

// A release tool's secret key, the name a refusal gives it, and the
// line of its file that holds the key (the whole file where it is binary).
struct ReleaseKey {
  std::string name;
  std::string file;
  std::string_view what;
  std::string key_line;
};

std::string last_line(const std::string& file) {
  const std::size_t end = file.size() - 1;
  return file.substr(file.rfind('\n', end - 1) + 1, end - file.rfind('\n', end - 1) - 1);
}

std::vector<ReleaseKey> release_keys() {
  std::vector<ReleaseKey> out;
  for (const std::uint32_t seed : {501u, 502u, 503u}) {
    const std::string s = std::to_string(seed);
    for (const bool encrypted : {true, false}) {
      const std::string file = minisign_secret_key(seed, encrypted);
      out.push_back({"minisign, " + std::string(encrypted ? "encrypted" : "plain") + ", " + s, file,
                     "a minisign secret key", last_line(file)});
    }
    const std::string renamed = minisign_secret_key(seed, true, "rsign encrypted secret key");
    out.push_back({"rsign's comment, " + s, renamed, "a minisign secret key", last_line(renamed)});
    for (const char* comment : {"signify secret key", "release 7.4 secret key"}) {
      const std::string file = signify_secret_key(seed, comment);
      out.push_back({std::string("signify, \"") + comment + "\", " + s, file,
                     "a signify secret key", last_line(file)});
    }
    out.push_back({"a Tor onion service's key, " + s, tor_onion_secret_key(seed),
                   "a Tor onion service's secret key", ""});
  }
  return out;
}

// The release tools' secret keys are refused as files and base64'd, and
// in a text their key's line is marked and nothing else: the comment line,
// the prose and the line ends around it stay byte for byte.
TEST(KeyShapes, TheReleaseToolsSecretKeysAreKnownAsFilesAndInTexts) {
  for (const ReleaseKey& key : release_keys()) {
    SCOPED_TRACE(key.name);
    const std::vector<std::pair<std::string, std::string>> files = {
        {"the file", key.file},
        {"the file base64'd", qx::types::base64_standard(key.file) + "\n"},
        {"the file base64'd in lines", wrapped_base64(key.file, 76)},
        {"the file in UTF-16", key.key_line.empty() ? "" : utf16_text(key.file, true)},
    };
    for (const auto& [form, bytes] : files) {
      if (bytes.empty()) continue;
      const auto found = secret_content_of(bytes);
      ASSERT_TRUE(found.has_value()) << form;
      EXPECT_EQ(found->what, key.what) << form;
    }
    const std::string mark = private_key_mark(key.what);
    if (key.key_line.empty()) {
      // Binary, it goes into a text base64'd.
      const std::string encoded = qx::types::base64_standard(key.file);
      for (const std::string& before : {std::string("hs_ed25519_secret_key: "),
                                        std::string("    \"key\": \""), std::string("")}) {
        const std::string text = "The service's key:\n" + before + encoded + "\nKeep it safe.\n";
        EXPECT_EQ(without_private_keys(text),
                  "The service's key:\n" + before + mark + "\nKeep it safe.\n");
      }
      continue;
    }
    const std::string comment = key.file.substr(0, key.file.find('\n') + 1);
    for (const std::string eol : {"\n", "\r\n"}) {
      for (const std::string indent : {"", "    ", "> "}) {
        const std::string text = "Here is the key file:\n" + indent + with_line_ends(comment, eol) +
                                 indent + key.key_line + eol + "That's all.\n";
        const std::string kept = "Here is the key file:\n" + indent + with_line_ends(comment, eol) +
                                 indent + mark + eol + "That's all.\n";
        EXPECT_EQ(without_private_keys(text), kept) << text;
        EXPECT_TRUE(secret_content_of(text).has_value()) << text;
      }
    }
    // A JSON string of the file, as a tool's result repeats it.
    const std::string json = "{\"content\":" + json_string_of(key.file) + "}";
    const auto marked = without_private_keys(json);
    ASSERT_TRUE(marked.has_value());
    EXPECT_EQ(marked->find(key.key_line.substr(8, 40)), std::string::npos) << *marked;
  }
}

// What is no secret key of theirs goes unmarked byte for byte: the public
// keys, the comment line alone, a key line of another size or other
// marks, the Tor service's public key file.
TEST(KeyShapes, TheReleaseToolsLookAlikesAreNoKey) {
  std::vector<std::pair<std::string, std::string>> look_alikes;
  for (const std::uint32_t seed : {601u, 602u, 603u}) {
    const std::string s = ", " + std::to_string(seed);
    look_alikes.emplace_back("a minisign public key" + s, minisign_public_key(seed));
    look_alikes.emplace_back("a signify public key" + s, signify_public_key(seed));
    look_alikes.emplace_back("a Tor public key file" + s, tor_onion_public_key(seed));
    look_alikes.emplace_back(
        "a Tor public key base64'd" + s,
        "hs_ed25519_public_key: " + qx::types::base64_standard(tor_onion_public_key(seed)) + "\n");
    const std::string minisign = minisign_secret_key_bytes(seed);
    const std::string signify = signify_secret_key_bytes(seed);
    for (const int delta : {-3, -1, 1, 3}) {
      const auto resized = [&](const std::string& bytes) {
        return delta < 0 ? bytes.substr(0, bytes.size() + delta)
                         : bytes + made_up_bytes(static_cast<std::size_t>(delta), seed);
      };
      look_alikes.emplace_back("a minisign key line " + std::to_string(delta) + " bytes long" + s,
                               "untrusted comment: minisign encrypted secret key\n" +
                                   qx::types::base64_standard(resized(minisign)) + "\n");
      look_alikes.emplace_back("a signify key line " + std::to_string(delta) + " bytes long" + s,
                               "untrusted comment: signify secret key\n" +
                                   qx::types::base64_standard(resized(signify)) + "\n");
    }
    for (const std::size_t at : {0u, 1u, 2u, 3u, 4u, 5u}) {
      std::string changed = minisign;
      changed[at] = 'X';
      look_alikes.emplace_back(
          "a minisign key line with byte " + std::to_string(at) + " changed" + s,
          "untrusted comment: minisign encrypted secret key\n" +
              qx::types::base64_standard(changed) + "\n");
      if (at < 4) {
        std::string other = signify;
        other[at] = 'X';
        look_alikes.emplace_back(
            "a signify key line with byte " + std::to_string(at) + " changed" + s,
            "untrusted comment: signify secret key\n" + qx::types::base64_standard(other) + "\n");
      }
    }
    std::string tor = tor_onion_secret_key(seed);
    tor.replace(15, 6, "public");
    look_alikes.emplace_back("a Tor secret key's bytes under the public header" + s, tor);
  }
  look_alikes.emplace_back("the comment lines alone",
                           "untrusted comment: minisign encrypted secret key\n"
                           "untrusted comment: signify secret key\n");
  for (const auto& [name, text] : look_alikes) {
    SCOPED_TRACE(name);
    EXPECT_EQ(secret_content_of(text), std::nullopt);
    EXPECT_EQ(without_private_keys(text), std::nullopt);
    EXPECT_EQ(without_private_keys("notes:\n" + text + "end\n"), std::nullopt);
  }
}

// The lines of an armored text, their line ends cut.
std::vector<std::string> text_lines(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(at, end - at));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    at = end + 1;
  }
  return out;
}

// What a scanner's report or a pager writes before each line it shows.
struct Gutter {
  const char* name;
  std::string (*before)(std::size_t number);
};
constexpr Gutter kGutters[] = {
    {"\"12 | \"", [](std::size_t n) { return std::to_string(n) + " | "; }},
    {"\"12 | +\"", [](std::size_t n) { return std::to_string(n) + " | +"; }},
    {"\"  12: \"", [](std::size_t n) { return "  " + std::to_string(n) + ": "; }},
    {"\"> \"", [](std::size_t) { return std::string("> "); }},
};

// A clipped view of an armored file: its BEGIN line cut after `cut`
// characters and an ellipsis, the `shown` lines after it, and its END line
// where `with_end`; each line behind the gutter, numbered from 12.
std::string clipped_view(const std::vector<std::string>& lines, std::size_t cut,
                         std::string_view ellipsis, std::size_t shown, bool with_end,
                         const Gutter& gutter) {
  std::string out = gutter.before(12) + lines[0].substr(0, cut) + std::string(ellipsis) + "\n";
  for (std::size_t i = 1; i <= shown; ++i) out += gutter.before(12 + i) + lines[i] + "\n";
  if (with_end) out += gutter.before(13 + shown) + lines.back() + "\n";
  return out;
}

// Where a BEGIN line may be cut: after "-----BEGIN", inside its label and
// inside its closing dashes.
std::vector<std::size_t> cut_points(std::string_view begin_line) {
  const std::size_t label = std::string_view("-----BEGIN ").size();
  const std::size_t label_end = begin_line.size() - 5;
  std::vector<std::size_t> out = {label - 1,     label + 3, label + (label_end - label) / 2,
                                  label_end - 2, label_end, label_end + 2};
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// The lines of key text a text must not keep once marked: the shown ones.
::testing::AssertionResult keeps_none(std::string_view marked,
                                      const std::vector<std::string>& lines, std::size_t shown) {
  for (std::size_t i = 1; i <= shown; ++i) {
    if (lines[i].size() >= 16 && marked.find(lines[i]) != std::string_view::npos) {
      return ::testing::AssertionFailure() << "line " << i << " kept in:\n" << marked;
    }
  }
  return ::testing::AssertionSuccess();
}

// A scanner's report or a pager's view of a key file: its BEGIN line cut by
// an ellipsis or whole, its lines behind gutters, its END there or not.
// More than a line of key text that decodes as the start of the key's
// structure is a key, refused as a file and marked in a text from its
// BEGIN on; a line alone is a file of no whole key, as before. Each tool's
// key, at each cut, gutter, ellipsis and count of lines.
TEST(KeyShapes, AClippedViewOfAKeyFileIsAKeyFromMoreThanALineOn) {
  std::vector<std::pair<std::string, RealKey>> keys;
  for (const RealKey& key : real_keys().keys) keys.emplace_back(key.name, key);
  if (have_tool("openssl")) {
    // Four lines of a 512-bit key hold most of it.
    const std::string small = tool_output("openssl genrsa -traditional 512");
    if (!small.empty())
      keys.emplace_back("a 512-bit RSA key", RealKey{"", small, "an RSA private key", "", ""});
  }
  for (const std::string& skipped : real_keys().skipped)
    std::cout << "[ skipped ] " << skipped << "\n";
  ASSERT_FALSE(keys.empty()) << "no tool made a key";
  for (const auto& [name, key] : keys) {
    const std::vector<std::string> all = text_lines(key.armored);
    std::vector<std::string> lines;
    for (const std::string& line : all) {
      if (!line.empty()) lines.push_back(line);
    }
    const std::size_t body = lines.size() - 2;
    // Each cut with each ellipsis, and the BEGIN line whole.
    std::vector<std::pair<std::size_t, std::string_view>> cuts = {{lines[0].size(), ""}};
    for (const std::size_t cut : cut_points(lines[0])) {
      for (const std::string_view ellipsis : {"\xe2\x80\xa6", "..."})
        cuts.emplace_back(cut, ellipsis);
    }
    for (const auto& [cut, ellipsis] : cuts) {
      {
        for (const Gutter& gutter : kGutters) {
          for (std::size_t shown = 1; shown <= std::min<std::size_t>(6, body); ++shown) {
            for (const bool with_end : {false, true}) {
              SCOPED_TRACE(name + ", cut to \"" + lines[0].substr(0, cut) + "\", " +
                           std::string(ellipsis) + ", gutter " + gutter.name + ", " +
                           std::to_string(shown) + " lines" + (with_end ? ", its END" : ""));
              const std::string view = clipped_view(lines, cut, ellipsis, shown, with_end, gutter);
              const auto found = secret_content_of(view);
              const std::string text = "From the report:\n" + view + "-- end of report --\n";
              const auto marked = without_private_keys(text);
              // A PGP block's header lines are no key text.
              const bool headers = lines[1].find(':') != std::string::npos;
              // One line is no whole key but where it is all of a key's
              // text (an Ed25519 key's 64 characters), which is judged as
              // any base64 is.
              if (shown < 2 + (headers ? 1 : 0)) {
                if (shown < body) EXPECT_EQ(found, std::nullopt) << found->what;
                continue;
              }
              if (!found || !marked) {
                ADD_FAILURE() << (found ? "not marked" : "not refused") << ":\n" << view;
                continue;
              }
              EXPECT_EQ(found->kind, SecretContentKind::PrivateKey);
              if (cut >= 19) EXPECT_EQ(found->what, key.what);
              EXPECT_TRUE(marked->starts_with("From the report:\n" + gutter.before(12)));
              EXPECT_TRUE(marked->ends_with("\n-- end of report --\n")) << *marked;
              EXPECT_TRUE(keeps_none(*marked, lines, shown));
            }
          }
        }
      }
    }
  }
}

// The same views of what holds no key stay byte for byte: a certificate's
// or a public key's lines under its own cut BEGIN line or under a private
// one, made-up key text under a private one, and prose that names the cut
// line.
TEST(KeyShapes, AClippedViewOfNoKeyIsNoKey) {
  std::vector<std::pair<std::string, std::string>> armored;
  for (const RealLookAlike& look_alike : real_keys().look_alikes) {
    if (look_alike.text.starts_with("-----BEGIN"))
      armored.emplace_back(look_alike.name, look_alike.text);
  }
  armored.emplace_back("a made-up certificate", pem_of("CERTIFICATE", certificate_der(701)));
  armored.emplace_back("a made-up public key", pem_of("PUBLIC KEY", rsa_public_key_der(702)));
  armored.emplace_back("made-up key text", rsa_private_key(703));
  for (const auto& [name, pem] : armored) {
    std::vector<std::string> lines;
    for (const std::string& line : text_lines(pem)) {
      if (!line.empty()) lines.push_back(line);
    }
    const std::string label = lines[0].substr(11, lines[0].size() - 16);
    std::vector<std::string> begins = {lines[0], "-----BEGIN RSA PRIVATE KEY-----",
                                       "-----BEGIN PRIVATE KEY-----"};
    for (const std::string& begin : begins) {
      std::vector<std::string> relabeled = lines;
      relabeled[0] = begin;
      for (const std::size_t cut : cut_points(begin)) {
        for (const Gutter& gutter : kGutters) {
          for (const std::size_t shown : {2u, 4u, 6u}) {
            if (shown + 2 > lines.size()) continue;
            for (const bool with_end : {false, true}) {
              SCOPED_TRACE(name + " cut to \"" + begin.substr(0, cut) + "…\", gutter " +
                           gutter.name + ", " + std::to_string(shown) + " lines" +
                           (with_end ? ", its END" : ""));
              const std::string view =
                  clipped_view(relabeled, cut, "\xe2\x80\xa6", shown, with_end, gutter);
              const auto found = secret_content_of(view);
              EXPECT_EQ(found, std::nullopt) << found->what << " in:\n" << view;
              // A private END after its lines is a key's tail in a text,
              // as it was: only the views without one are looked at here.
              if (!with_end || lines.back().find("PRIVATE") == std::string::npos) {
                EXPECT_EQ(without_private_keys(view), std::nullopt) << view;
              }
            }
          }
        }
      }
    }
  }
  const std::string prose =
      "A key file's first line reads \"-----BEGIN RSA PRIV…\" in the report,\n"
      "cut by the column's width; the rest of the line is the key's label.\n";
  EXPECT_EQ(without_private_keys(prose), std::nullopt);
}


// A Java key store's entries as the store writes them: a trusted
// certificate's (tag 2) or a private key's (tag 1), then the store's digest.
std::string java_store(bool jceks, const std::vector<int>& tags, std::uint32_t seed) {
  const auto u16 = [](std::size_t n) {
    return std::string{static_cast<char>(n >> 8 & 0xff), static_cast<char>(n & 0xff)};
  };
  const auto u32 = [&](std::size_t n) { return u16(n >> 16) + u16(n & 0xffff); };
  std::string out = std::string(jceks ? "\xce\xce\xce\xce" : "\xfe\xed\xfe\xed", 4) + u32(2) +
                    u32(tags.size());
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const std::string alias = "entry" + std::to_string(i);
    const std::string cert = made_up_bytes(700 + i, seed + static_cast<std::uint32_t>(i));
    out += u32(static_cast<std::size_t>(tags[i])) + u16(alias.size()) + alias + std::string(8, '\x01');
    if (tags[i] == 1) out += u32(1200) + made_up_bytes(1200, seed) + u32(1);
    out += u16(5) + "X.509" + u32(cert.size()) + cert;
  }
  return out + made_up_bytes(20, seed);
}

// A store that holds only trusted certificates (a JDK's cacerts, a
// truststore) keeps no secret and is no key store; one with a key's entry
// is, and so is one whose bytes do not read as a store's to its digest.
// Stores keytool writes where it is installed, and the JDK's own cacerts.
TEST(KeyShapes, AJavaStoreOfTrustedCertificatesOnlyIsNoKeyStore) {
  const auto judged = [](std::string_view bytes) -> std::string {
    const auto found = secret_content_of(bytes);
    return found ? std::string(found->what) : "";
  };
  for (const bool jceks : {false, true}) {
    const std::string name = jceks ? "a Java JCEKS key store" : "a Java KeyStore";
    SCOPED_TRACE(name);
    const std::string certificates = java_store(jceks, {2, 2, 2}, 3);
    EXPECT_EQ(judged(certificates), "");
    EXPECT_EQ(judged(java_store(jceks, {2}, 4)), "");
    EXPECT_EQ(judged(java_store(jceks, {2, 1, 2}, 5)), name);
    EXPECT_EQ(judged(java_store(jceks, {1}, 6)), name);
    EXPECT_EQ(judged(java_store(jceks, {3}, 6)), name);
    EXPECT_EQ(judged(certificates.substr(0, certificates.size() - 1)), name);
    EXPECT_EQ(judged(certificates + "x"), name);
    EXPECT_EQ(judged(java_keystore(jceks)), name);
  }
  if (!have_tool("keytool")) {
    GTEST_SKIP() << "keytool is not installed: only made stores were judged";
  }
  const TempFolder dir("qx-java-stores");
  const auto path = [&](const char* name) { return (dir.path() / name).string(); };
  for (const std::string type : {"JKS", "JCEKS"}) {
    SCOPED_TRACE(type);
    std::filesystem::remove(path("keys"));
    std::filesystem::remove(path("trust"));
    std::filesystem::remove(path("cert"));
    bool ok = false;
    tool_output("keytool -genkeypair -keyalg EC -alias me -dname CN=me -storetype " + type +
                    " -keystore " + path("keys") + " -storepass secret12 -keypass secret12",
                "", &ok);
    ASSERT_TRUE(ok);
    tool_output("keytool -exportcert -alias me -keystore " + path("keys") + " -storetype " + type +
                    " -storepass secret12 -file " + path("cert"),
                "", &ok);
    ASSERT_TRUE(ok);
    tool_output("keytool -importcert -noprompt -alias ca -file " + path("cert") +
                    " -storetype " + type + " -keystore " + path("trust") + " -storepass secret12",
                "", &ok);
    ASSERT_TRUE(ok);
    const std::string name = type == "JKS" ? "a Java KeyStore" : "a Java JCEKS key store";
    EXPECT_EQ(judged(read_file(path("keys"))), name);
    EXPECT_EQ(judged(read_file(path("trust"))), "");
  }
  for (const char* cacerts : {"/etc/ssl/certs/java/cacerts"}) {
    const std::string bytes = std::filesystem::exists(cacerts) ? read_file(cacerts) : "";
    if (bytes.starts_with("\xfe\xed\xfe\xed")) EXPECT_EQ(judged(bytes), "") << cacerts;
  }
}

}  // namespace
}  // namespace qx::types
