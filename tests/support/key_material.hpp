// Files shaped as the key tools write them (ssh-keygen, openssl, PuTTY,
// gpg, KeePass, keytool), over made-up bytes: what their format is, not a
// working key, so that no real key lies in the tests. Each maker's `seed`
// picks its made-up bytes, for a test that tells files of one shape apart.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mcp-types/digest/digest.hpp"

namespace qx::testing {

// `count` bytes that look like nothing in particular.
inline std::string made_up_bytes(std::size_t count, std::uint32_t seed = 7) {
  std::string out(count, '\0');
  for (char& c : out) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return out;
}

// Base64 in lines of `width`, each ended by `eol`.
inline std::string wrapped_base64(std::string_view bytes, std::size_t width = 64,
                                  std::string_view eol = "\n") {
  const std::string text = qx::types::base64_standard(bytes);
  std::string out;
  for (std::size_t at = 0; at < text.size(); at += width) {
    out += text.substr(at, width);
    out += eol;
  }
  return out;
}

// "-----BEGIN <label>-----" with `headers` (each a "Name: value\n" line),
// a body of `body_bytes` made-up bytes, and the END line.
inline std::string pem_block(std::string_view label, std::size_t body_bytes = 1190,
                             std::string_view headers = "", std::string_view eol = "\n",
                             std::uint32_t seed = 7) {
  std::string out = "-----BEGIN " + std::string(label) + "-----" + std::string(eol);
  out += headers;
  out += wrapped_base64("0\x82" + made_up_bytes(body_bytes, seed), 64, eol);
  out += "-----END " + std::string(label) + "-----" + std::string(eol);
  return out;
}

inline std::string openssh_private_key(std::uint32_t seed = 7) {
  std::string out = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  out += wrapped_base64(std::string("openssh-key-v1\0", 15) + made_up_bytes(380, seed), 70);
  out += "-----END OPENSSH PRIVATE KEY-----\n";
  return out;
}

inline std::string rsa_private_key(std::uint32_t seed = 7) {
  return pem_block("RSA PRIVATE KEY", 1190, "", "\n", seed);
}

inline std::string pgp_private_key_block(std::uint32_t seed = 7) {
  std::string out = "-----BEGIN PGP PRIVATE KEY BLOCK-----\n\n";
  out += wrapped_base64("\x95\x03\xc6\x04" + made_up_bytes(900, seed), 64);
  out += "=Zq8X\n-----END PGP PRIVATE KEY BLOCK-----\n";
  return out;
}

inline std::string putty_private_key(std::uint32_t seed = 7) {
  return "PuTTY-User-Key-File-3: ssh-ed25519\r\nEncryption: none\r\nComment: deploy@ci\r\n"
         "Public-Lines: 2\r\n" +
         wrapped_base64(made_up_bytes(51, seed), 64, "\r\n") + "Private-Lines: 1\r\n" +
         wrapped_base64(made_up_bytes(36, seed + 2), 64, "\r\n") +
         "Private-MAC: 7f3a9c0d2e1b4a5f6c7d8e9f0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6e7f8a9b\r\n";
}

// A KeePass 2 database's signatures and version, then its encrypted bytes.
inline std::string keepass_database(std::uint32_t seed = 7) {
  return std::string("\x03\xd9\xa2\x9a\x67\xfb\x4b\xb5\x01\x00\x04\x00", 12) +
         made_up_bytes(2000, seed);
}

// A Java KeyStore (magic, version 2, one entry) and a JCEKS one.
inline std::string java_keystore(bool jceks = false, std::uint32_t seed = 7) {
  return std::string(jceks ? "\xce\xce\xce\xce" : "\xfe\xed\xfe\xed", 4) +
         std::string("\x00\x00\x00\x02\x00\x00\x00\x01", 8) + made_up_bytes(1500, seed);
}

// A PKCS #12 file as openssl writes it: PFX, version 3, authSafe of type
// id-data.
inline std::string pkcs12_store(std::uint32_t seed = 7) {
  constexpr char kHead[] =
      "\x30\x82\x0a\x51\x02\x01\x03\x30\x82\x0a\x17\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07"
      "\x01\xa0\x82\x0a\x08";
  return std::string(kHead, sizeof kHead - 1) + made_up_bytes(2600, seed);
}

}  // namespace qx::testing
