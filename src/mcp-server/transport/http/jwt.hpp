// Signed bearer tokens of the gateway: compact JWS with HMAC-SHA-256 only,
// read strictly so that no second reading of the same bytes can disagree
// with ours (padding, foreign alphabets, repeated members, other
// algorithms and critical extensions are all refused).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mcp-types/result.hpp"

namespace qx::server::http {

enum class JwtError : std::uint8_t {
  Malformed,        // not three base64url parts of JSON objects
  Algorithm,        // "alg" is not exactly "HS256", or "crit" is present
  Signature,        // the MAC does not match
  MissingSubject,   // no text "sub", or an empty one
  MissingExpiry,    // no numeric "exp"
  Expired,          // "exp" more than the leeway in the past
  NotYetValid,      // "nbf" more than the leeway in the future, or not a number
  AudiencePresent,  // an "aud" claim, which no configuration expects
};

// Seconds an expired token is still accepted for, and a token not yet
// valid already, against clock skew.
inline constexpr std::int64_t kJwtExpiryLeewaySeconds = 60;

struct JwtClaims {
  std::string sub;
  std::int64_t exp = 0;
};

// Validates `token` against `secret` at `now_unix_seconds`. Claims other
// than sub, exp, nbf and aud are ignored; key-locating header members
// (kid, jku, jwk, x5u) are never followed.
Result<JwtClaims, JwtError> validate_hs256_token(std::string_view token, std::string_view secret,
                                                 std::int64_t now_unix_seconds);
// The same at the system clock's present.
Result<JwtClaims, JwtError> validate_hs256_token(std::string_view token, std::string_view secret);

// Three dot-separated parts whose first is base64url (either alphabet,
// padded or not) of a JSON object: what some reader would take for a
// signed token, however it is signed or not signed at all.
bool is_jws_shaped(std::string_view token);

// Unpadded base64url (RFC 4648 section 5); none for padding, bytes outside
// the alphabet, an impossible length or non-zero trailing bits.
Result<std::string, JwtError> decode_base64url_strict(std::string_view text);

}  // namespace qx::server::http
