// A key's DER as `openssl asn1parse` prints it: a line for each element,
// its offset, depth and lengths, then its type, and a number's or a byte
// string's value in hex after a ':'. For a PKCS #1, SEC1 or DSA key the
// lines hold every number of the key, which is the whole key as openssl's
// text form of it is (openssl_text.hpp); a public key's, a certificate's
// and a signature's hold no private number and are no key.
#pragma once

#include <cstddef>
#include <string_view>

#include "mcp-types/key_check/key_shapes.hpp"

namespace qx::types::key_shapes {

// The form around the value that begins at `value` (a run of hex digits
// right after a line's ':'), where the SEQUENCE the value's line stands in
// is a private key's: for RSA a version of 0 and integers, the private
// exponent or a prime 16 bytes or more; for DSA six integers, the last
// the private one; for EC a version of 1 and the private scalar's byte
// string; for PKCS #8 a version, a key algorithm's name and the inner key's
// bytes. The key spans the form from its first line through its last
// value; the scan goes on past the lines read.
Found asn1parse_at(std::string_view text, std::size_t value);

// The hex digits of the shortest private number a key's form is read at.
inline constexpr std::size_t kLeastAsn1parseDigits = 32;

// Whether the bytes at `value` may begin a value a key's form holds:
// kLeastAsn1parseDigits hex digits or more right after an asn1parse line's
// ':'. What the scan asks at each run of hex digits before it reads the
// lines around it.
bool asn1parse_value_at(std::string_view text, std::size_t value);

}  // namespace qx::types::key_shapes
