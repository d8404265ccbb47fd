// What bytes say a file is: the key formats as their tools write them, the
// same keys where files and source hold them (indented in YAML, in a raw
// string, in a JSON string with its "\n" escapes, deep in a large file),
// the key stores by their format marks; and the texts that only name a
// header (a comment, a test string, a placeholder, a public key) or carry
// a mark away from the file's start, which are no secret.
#include "mcp-types/files/secret_content.hpp"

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
      {"a key deep in a large file", std::string(1 << 20, 'x') + "\n" + rsa, key,
       "an RSA private key"},
      {"KeePass's database", keepass_database(), store, "a KeePass password database"},
      {"KeePass 1's database",
       std::string("\x03\xd9\xa2\x9a\x65\xfb\x4b\xb5", 8) + made_up_bytes(500), store,
       "a KeePass password database"},
      {"a Java KeyStore", java_keystore(), store, "a Java KeyStore"},
      {"a JCEKS store", java_keystore(true), store, "a Java JCEKS key store"},
      {"a PKCS #12 store", pkcs12_store(), store, "a PKCS #12 key store"},
      {"a Password Safe database", "PWS3" + made_up_bytes(400), store, "a Password Safe database"},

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
      {"code after the BEGIN line",
       "-----BEGIN OPENSSH PRIVATE KEY-----\nconst body = read(file);\n" +
           wrapped_base64(made_up_bytes(600)) + "-----END OPENSSH PRIVATE KEY-----\n",
       std::nullopt},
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

}  // namespace
}  // namespace qx::types
