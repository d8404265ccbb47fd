// What bytes say a file is: the key formats as their tools write them, the
// same keys where files and source hold them (indented in YAML, in a raw
// string, in a JSON string with its "\n" escapes, deep in a large file),
// the key stores by their format marks; and the texts that only name a
// header (a comment, a test string, a placeholder, a public key) or carry
// a mark away from the file's start, which are no secret. Then every other
// form a key is kept in, the texts that leave with each key's place marked,
// and the marks repeated with no key behind them.
#include "mcp-types/key_check/secret_content.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/key_material.hpp"

namespace qx::types {
namespace {

using namespace qx::testing;

std::string indented(const std::string& text, const std::string& by) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    out += by + text.substr(at, end - at + 1);
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

TEST(SecretContent, KeysAndKeyStoresByTheirFormat) {
  struct Case {
    const char* label;
    std::string bytes;
    std::optional<SecretContentKind> kind;  // none: no secret
    std::string what = "";
    bool from_start = true;
  };
  const std::string rsa = rsa_private_key();
  const std::string ssh2 = "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----\nComment: \"rsa-key\"\n" +
                           wrapped_base64(made_up_bytes(600), 70) +
                           "---- END SSH2 ENCRYPTED PRIVATE KEY ----\n";
  const auto key = SecretContentKind::PrivateKey;
  const auto store = SecretContentKind::KeyStore;
  const std::vector<Case> cases = {
      {"ssh-keygen's key", openssh_private_key(), key, "an OpenSSH private key"},
      {"openssl's RSA key", rsa, key, "an RSA private key"},
      {"an EC key", pem_block("EC PRIVATE KEY", 119), key, "an EC private key"},
      {"the smallest PKCS #8 key", pem_block("PRIVATE KEY", 46), key, "a PKCS #8 private key"},
      {"an encrypted PKCS #8 key", pem_block("ENCRYPTED PRIVATE KEY"), key,
       "an encrypted PKCS #8 private key"},
      {"a legacy encrypted key with its headers",
       pem_block(
           "RSA PRIVATE KEY", 1190,
           "Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,0F1E2D3C4B5A69788796A5B4C3D2E1F0\n\n"),
       key, "an RSA private key"},
      {"a DSA key with CRLF lines", pem_block("DSA PRIVATE KEY", 440, "", "\r\n"), key,
       "a DSA private key"},
      {"a label of another tool", pem_block("SM2 PRIVATE KEY", 120), key, "a PEM private key"},
      {"an armored PGP key", pgp_private_key_block(), key, "a PGP private key block"},
      {"an armored PGP key with headers",
       "-----BEGIN PGP PRIVATE KEY BLOCK-----\nVersion: GnuPG v2\nComment: ci\n\n" +
           wrapped_base64(made_up_bytes(700)) + "=Zq8X\n-----END PGP PRIVATE KEY BLOCK-----\n",
       key, "a PGP private key block"},
      {"PuTTY's key", putty_private_key(), key, "a PuTTY private key"},
      {"an SSH2 key", ssh2, key, "an SSH2 private key"},
      {"a key indented in YAML", "deploy:\n  key: |\n" + indented(openssh_private_key(), "    "),
       key, "an OpenSSH private key"},
      {"a key in a raw string", "package ci\n\nvar deployKey = `" + rsa + "`\n", key,
       "an RSA private key"},
      {"a key in a JSON string",
       R"({"type":"service_account","private_key":")" + pem_block("PRIVATE KEY", 1200, "", "\\n") +
           R"(","client_email":"x@y"})",
       key, "a PKCS #8 private key"},
      {"a key behind '-- ' in SQL", "-- the deploy key\n" + behind_marks(rsa, "-- "), key,
       "an RSA private key"},
      {"a key deep in a large file", std::string(1 << 20, 'x') + "\n" + rsa, key,
       "an RSA private key"},
      // The key text between the marks decides, whatever stands beside it.
      {"a line of code after the BEGIN line",
       "-----BEGIN OPENSSH PRIVATE KEY-----\nconst body = read(file);\n" +
           wrapped_base64(made_up_bytes(600)) + "-----END OPENSSH PRIVATE KEY-----\n",
       key, "an OpenSSH private key"},
      {"prose between the marks",
       "-----BEGIN OPENSSH PRIVATE KEY-----\nPaste the lines ssh-keygen wrote here, as they "
       "are, with no blank line before the end.\n-----END OPENSSH PRIVATE KEY-----\n",
       std::nullopt},
      {"KeePass's database", keepass_database(), store, "a KeePass password database"},
      {"KeePass 1's database",
       std::string("\x03\xd9\xa2\x9a\x65\xfb\x4b\xb5", 8) + made_up_bytes(500), store,
       "a KeePass password database"},
      {"a Java KeyStore", java_keystore(), store, "a Java KeyStore"},
      {"a JCEKS store", java_keystore(true), store, "a Java JCEKS key store"},
      {"a PKCS #12 store", pkcs12_store(), store, "a PKCS #12 key store"},
      {"a Password Safe database", "PWS3" + made_up_bytes(400), store, "a Password Safe database"},
      // A store's letters alone are no store: a Password Safe database's
      // header of random bytes follows them.
      {"a note that begins with a store's letters",
       "PWS3 is the tag the export writes first; the salt and the rounds follow.\n" +
           std::string(200, '='),
       std::nullopt},
      {"a store's letters before a header cut short", "PWS3" + made_up_bytes(100), std::nullopt},

      {"a comment naming the header",
       "// The key file begins with -----BEGIN RSA PRIVATE KEY-----\nint main() { return 0; }\n",
       std::nullopt},
      {"a test string of a header",
       "TEST(Keys, Header) {\n  EXPECT_TRUE(looks_like_key(\"-----BEGIN RSA PRIVATE "
       "KEY-----\\nabc\\n-----END RSA PRIVATE KEY-----\"));\n}\n",
       std::nullopt},
      {"a placeholder body",
       "-----BEGIN RSA PRIVATE KEY-----\nMIIEpAIBAAKCAQEA...\n-----END RSA PRIVATE KEY-----\n",
       std::nullopt},
      {"a short made-up body", pem_block("RSA PRIVATE KEY", 20), std::nullopt},
      {"a public key", pem_block("PUBLIC KEY", 290), std::nullopt},
      {"a certificate", pem_block("CERTIFICATE", 900), std::nullopt},
      {"a PGP public key",
       "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\n" + wrapped_base64(made_up_bytes(700)) +
           "-----END PGP PUBLIC KEY BLOCK-----\n",
       std::nullopt},
      {"an END of another label",
       "-----BEGIN RSA PRIVATE KEY-----\n" + wrapped_base64(made_up_bytes(600)) +
           "-----END EC PRIVATE KEY-----\n",
       std::nullopt},
      {"a key cut short", rsa.substr(0, rsa.size() - 40), std::nullopt},

      {"a README naming the formats",
       "Paste the key (it begins `-----BEGIN OPENSSH PRIVATE KEY-----`) or a PuTTY key\n"
       "(PuTTY-User-Key-File-3: ssh-rsa) into the form.\n",
       std::nullopt},
      {"PuTTY's header without its private lines",
       "PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\nPublic-Lines: 1\n" +
           wrapped_base64(made_up_bytes(40)),
       std::nullopt},
      {"a project's build settings",
       "org.gradle.jvmargs=-Xmx2g\nsigning.keyId=24875D73\nsigning.password=hunter2\n"
       "signing.secretKeyRingFile=/home/ann/.gnupg/secring.gpg\n",
       std::nullopt},
      {"a package manager's settings",
       "npmScopes:\n  acme:\n    npmAuthToken: \"${NPM_TOKEN}\"\n    npmRegistryServer: "
       "\"https://npm.acme.dev\"\n",
       std::nullopt},
      {"a store's mark away from the start", keepass_database(), std::nullopt, "", false},
      {"a store's mark after other bytes", "\n" + java_keystore(), std::nullopt},
      {"a Java magic with no version of its", std::string("\xfe\xed\xfe\xed\x00\x00\x00\x07", 8),
       std::nullopt},
      {"a DER certificate",
       std::string("\x30\x82\x03\x0d\x30\x82\x01\xf5\xa0\x03\x02\x01\x02", 13) + made_up_bytes(700),
       std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto found = secret_content_of(c.bytes, c.from_start);
    ASSERT_EQ(found.has_value(), c.kind.has_value());
    if (!found) continue;
    EXPECT_EQ(found->kind, *c.kind);
    EXPECT_EQ(found->what, c.what);
  }
}

TEST(SecretContent, EveryFormAKeyIsKeptInAndTheirLookAlikes) {
  for (const KeyForm& form : private_key_forms()) {
    SCOPED_TRACE(form.name);
    const auto found = secret_content_of(form.bytes);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->kind, form.kind);
    EXPECT_EQ(found->what, form.what);
  }
  for (const KeyForm& control : key_form_controls()) {
    SCOPED_TRACE(control.name);
    EXPECT_EQ(secret_content_of(control.bytes), std::nullopt);
  }
}

// The binary encodings count at a file's start only, where their tools
// write them; the same bytes later in a file are some other format's.
TEST(SecretContent, BinaryKeysAreJudgedAtTheStart) {
  for (const std::string& der : {pkcs8_private_key_der(), openpgp_rsa_key(true)}) {
    EXPECT_TRUE(secret_content_of(der).has_value());
    EXPECT_EQ(secret_content_of(der, false), std::nullopt);
    EXPECT_EQ(secret_content_of("GIF89a" + der), std::nullopt);
  }
}

// Each shape's mark over and over holds no key, and a key after such a
// flood is still found. (What each costs is the benchmark's: the same per
// byte at every size.)
TEST(SecretContent, MarksRepeatedHoldNoKeyAndHideNone) {
  const std::string key = openssh_private_key();
  for (const KeyForm& flood : key_mark_floods(256 << 10)) {
    SCOPED_TRACE(flood.name);
    EXPECT_EQ(secret_content_of(flood.bytes), std::nullopt);
    const auto found = secret_content_of(flood.bytes + "\n" + key);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->what, "an OpenSSH private key");
  }
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A text on its way out (a hook's message inside a JSON body) keeps every
// byte but the key's, whose place holds the mark; what it held is gone in
// every form, and the text still parses as it did.
TEST(SecretContent, ATextLeavesWithEachKeyMarked) {
  for (const KeyForm& form : private_key_forms()) {
    if (form.bytes.find('\0') != std::string::npos) continue;  // binary: files only
    SCOPED_TRACE(form.name);
    const std::string before = R"({"session_id":"s-1","last_assistant_message":)";
    const std::string text = "Here is the file:\n" + form.bytes + "\nDone.";
    const std::string body = before + json_string(text) + R"(,"stop_hook_active":false})";
    const auto without = without_private_keys(body);
    ASSERT_TRUE(without.has_value());
    EXPECT_TRUE(without->starts_with(before + "\"Here is the file:\\n")) << *without;
    EXPECT_TRUE(without->ends_with(R"(\nDone.","stop_hook_active":false})")) << *without;
    EXPECT_NE(without->find(private_key_mark(form.what)), std::string::npos) << *without;
    EXPECT_TRUE(private_keys_in(*without).empty());
    // The text itself, unescaped, is judged alike.
    const auto plain = without_private_keys(text);
    ASSERT_TRUE(plain.has_value());
    EXPECT_TRUE(private_keys_in(*plain).empty());
    EXPECT_EQ(secret_content_of(*plain), std::nullopt);
  }
  for (const KeyForm& control : key_form_controls()) {
    if (control.bytes.find('\0') != std::string::npos) continue;
    SCOPED_TRACE(control.name);
    EXPECT_EQ(without_private_keys(json_string(control.bytes)), std::nullopt);
  }
}

TEST(SecretContent, TextMarksEveryKeyAndKeepsWhatLiesBetween) {
  const std::string rsa = rsa_private_key(21);
  const std::string age = age_secret_key_file(22);
  const std::string text = "first " + rsa + " then " + age + " last";
  const auto spans = private_keys_in(text).spans;
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].what, "an RSA private key");
  EXPECT_EQ(spans[1].what, "an age secret key");
  // Each span is its key, BEGIN to END or the identity's line, and no more.
  EXPECT_EQ(text.substr(spans[0].begin, spans[0].end - spans[0].begin),
            rsa.substr(0, rsa.size() - 1));
  const std::size_t identity = age.find("AGE-SECRET-KEY-1");
  EXPECT_EQ(text.substr(spans[1].begin, spans[1].end - spans[1].begin),
            age.substr(identity, age.find('\n', identity) - identity));
  EXPECT_EQ(without_private_keys(text),
            "first " + private_key_mark("an RSA private key") + "\n then " +
                age.substr(0, identity) + private_key_mark("an age secret key") + "\n last");
  // A key whose lines are a JSON array's strings leaves one string holding
  // the mark, so the array still parses.
  std::string lines = "[";
  for (std::size_t at = 0; at < rsa.size();) {
    const std::size_t end = rsa.find('\n', at);
    lines += (at == 0 ? "\"" : ",\"") + rsa.substr(at, end - at) + "\"";
    at = end + 1;
  }
  lines += "]";
  EXPECT_EQ(without_private_keys(lines), "[\"" + private_key_mark("an RSA private key") + "\"]");
}

// A text cut off inside a key (a transcript's tail, a digest) loses what
// it holds of the key; a file's bytes cut so hold no key, as before.
TEST(SecretContent, AKeyCutOffAtATextsEndIsMarkedToo) {
  const std::string rsa = rsa_private_key(31);
  const std::string cut = "tail: " + rsa.substr(0, rsa.size() / 2);
  const auto without = without_private_keys(cut);
  ASSERT_TRUE(without.has_value());
  EXPECT_TRUE(without->starts_with("tail: " + private_key_mark("an RSA private key"))) << *without;
  EXPECT_LT(without->size(), std::string("tail: ").size() + 200);
  EXPECT_EQ(secret_content_of(cut), std::nullopt);
}

// A window of a file cut inside a one-line base64 value holds the value's
// characters from any phase of its four: where the window is said to be
// cut, each phase is read and the PEM file the value encodes is found at
// every cut; a window not said to be cut is read from its first byte, as
// a text is.
TEST(SecretContent, AWindowCutInsideABase64ValueIsReadAtEachPhase) {
  const std::string inner = made_up_bytes(3000, 5) + pem_of("PRIVATE KEY", pkcs8_private_key_der(9)) + made_up_bytes(900, 6);
  const std::string value = qx::types::base64_standard(inner);
  std::size_t found_uncut = 0;
  for (std::size_t cut = 1000; cut < 1008; ++cut) {
    SCOPED_TRACE(cut);
    const std::string window = value.substr(cut) + "\"}\n";
    const auto judged = secret_content_of(window, false, true);
    ASSERT_TRUE(judged.has_value());
    EXPECT_EQ(judged->kind, SecretContentKind::PrivateKey);
    found_uncut += secret_content_of(window, false, false).has_value();
  }
  // Read from its first byte, a window is in phase at one cut in four.
  EXPECT_EQ(found_uncut, 2u);
}

}  // namespace
}  // namespace qx::types
