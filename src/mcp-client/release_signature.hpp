// Checks that a downloaded release file was signed by the release key of
// this build. libcrypto is loaded on first use, as libcurl is: a hook event
// or --version never checks a signature and should not pay for mapping it.
#pragma once

#include <string>
#include <string_view>

#include "mcp-types/result.hpp"

namespace qx::client {

inline constexpr std::size_t kEd25519PublicKeyBytes = 32;
inline constexpr std::size_t kEd25519SignatureBytes = 64;

// The raw key from its 64 hex digits (either case); an error otherwise.
Result<std::string, std::string> decode_ed25519_public_key(std::string_view hex);

// Whether `signature` (64 raw bytes) is a valid Ed25519 signature of
// `message` under `public_key` (32 raw bytes). A signature of another
// length is simply not valid; the error is for a libcrypto that cannot be
// loaded or refuses the key.
Result<bool, std::string> verify_ed25519(std::string_view public_key, std::string_view message,
                                         std::string_view signature);

}  // namespace qx::client
