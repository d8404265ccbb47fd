// Private keys that tools write as their numbers, each under its name, in
// a notation of their own rather than in DER: GnuPG's key files (the
// "Key:" of its extended format, a libgcrypt S-expression) and .NET's
// `RSA.ToXmlString(true)` (`<RSAKeyValue>` with `<D>`). Each is the whole
// key, as a JWK is; the public halves of the same notations are no key.
#pragma once

#include <cstddef>
#include <string_view>

#include "mcp-types/key_check/key_shapes.hpp"

namespace qx::types::key_shapes {

// The S-expression after the "Key:" at `mark`, where it is a
// "private-key" holding a secret number of 16 bytes or more (`d`, or
// DSA's and ElGamal's `x`) or a "protected-private-key" (the secret
// encrypted under a passphrase, as an encrypted PEM is a key); a
// "shadowed-private-key" (a stub for a key on a card) holds none.
Found gnupg_key_at(std::string_view text, std::size_t mark);

// The `<RSAKeyValue>` or `<DSAKeyValue>` whose "KeyValue>" stands at
// `mark`, where its private element (`<D>`, DSA's `<X>`) holds 16 bytes or
// more of base64.
Found xml_key_value_at(std::string_view text, std::size_t mark);

}  // namespace qx::types::key_shapes
