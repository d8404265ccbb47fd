// The key formats the content check knows by their own structure, apart
// from the scan that finds them (secret_content.cpp): the binary encodings
// a key or key store begins with, and the text shapes that are not armor
// (PuTTY's file, an age identity, WireGuard's setting, a JWK's private
// members). Each judge reads from a mark the scan found and says where the
// scan may go on, so that no byte is read again for the same mark.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "mcp-types/key_check/secret_content.hpp"

namespace qx::types::key_shapes {

inline bool is_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}
inline bool is_base64(unsigned char c) { return is_alnum(c) || c == '+' || c == '/'; }
inline bool is_base64url(unsigned char c) { return is_alnum(c) || c == '-' || c == '_'; }
inline char at(std::string_view text, std::size_t i) { return i < text.size() ? text[i] : '\0'; }

// The binary body of an OpenSSH private key ("openssh-key-v1\0" and its
// cipher's name).
bool is_openssh_key_body(std::string_view bytes);

// A key or key store by the format its bytes begin with: DER as openssl
// writes keys, an OpenPGP secret key packet, the release tools' secret
// keys (minisign's, signify's, a Tor onion service's), the key stores'
// marks.
std::optional<SecretContent> binary_secret_of(std::string_view bytes);

// What the first bytes of an armor's body (`head`, its key text decoded)
// say of it, given `held`, the bytes all its key text could hold: a key's
// structure that all of it fits in, one of which only the first part is
// there (a document's first line and an ellipsis), a structure known to
// hold no private key that all of it fits in (a certificate, a request, a
// public key), or no structure known.
enum class KeyBody : unsigned char { Unknown, Whole, CutOff, NoKey };
KeyBody key_body_of(std::string_view head, std::size_t held);

// Whether `at` opens a line: only blanks after a line break (in any of its
// spellings), a string's opening quote, a byte-order mark or the start.
bool opens_line(std::string_view text, std::size_t at);

// What judging a shape at its mark found, and where its scan may go on.
struct Found {
  std::optional<PrivateKeySpan> key;
  std::size_t resume = 0;
};

Found putty_at(std::string_view text, std::size_t mark, std::string_view what);
Found age_at(std::string_view text, std::size_t mark, std::string_view what);
Found wireguard_at(std::string_view text, std::size_t mark, std::string_view what);
// A JWK's first private member; its other private members are added to
// `more`. `floor`: where the last object the scan read ended.
Found jwk_at(std::string_view text, std::size_t mark, std::size_t floor, std::string_view what,
             std::vector<PrivateKeySpan>& more);

}  // namespace qx::types::key_shapes
