// What a file's bytes say it is, whatever it is called: private key
// material (a PEM block of a private key of any kind, an OpenSSH or PuTTY
// private key, an armored PGP private key) or a password database or key
// store by its format (KeePass, Java's key stores, PKCS#12). Judged on
// the bytes an upload reads anyway, so no file is read twice.
//
// A key is judged as the secret scanners judge one: its BEGIN line, a body
// of key text (base64 lines, with the armor's headers and checksum where
// its format has them) and the matching END line, so a source file that
// only names the header, in a comment or a test string, holds none.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qx::types {

enum class SecretContentKind : std::uint8_t {
  PrivateKey,  // private key material
  KeyStore,    // a password database or key store
};

struct SecretContent {
  SecretContentKind kind;
  // What it is, as a refusal names it ("an OpenSSH private key", "a
  // KeePass password database").
  std::string_view what;
};

// The first secret the bytes hold. `from_start`: the bytes begin at the
// file's first byte, where a key store's format mark lies.
std::optional<SecretContent> secret_content_of(std::string_view bytes, bool from_start = true);

}  // namespace qx::types
