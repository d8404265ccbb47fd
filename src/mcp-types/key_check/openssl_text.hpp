// openssl's text form of a private key, as `openssl pkey -text -noout`
// (and rsa, ec and dsa's -text) prints it: a "Private-Key:" line, then each
// of the key's numbers under its name, in lines of colon hex. It is the
// whole key in numbers, as a JWK is; a public key's form ("Public-Key:")
// and a certificate's hold no private number and are no key.
#pragma once

#include <cstddef>
#include <string_view>

#include "mcp-types/key_check/key_shapes.hpp"

namespace qx::types::key_shapes {

// The form whose "Private-Key" stands at `mark`, where a private number
// (RSA's exponent or a prime, "priv:") of 16 bytes or more is in it: the
// key spans the form from its first line through its last.
Found openssl_text_at(std::string_view text, std::size_t mark);

}  // namespace qx::types::key_shapes
