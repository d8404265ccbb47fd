// The tokenizer a search caller counts with, and the bytes digest the
// canary draw takes from the caller-scope hash. The hash itself and the
// o200k name test live with the wire tokens (hash_search_caller_scope,
// is_non_o200k_tokenizer).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-types/client_error.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

inline constexpr std::string_view kTokenizerTooLong = "tokenizer must be at most 64 characters";

// Trimmed and ASCII lower-cased; absent or blank gives absent; more than 64
// characters fails with the Validation error above.
Result<std::optional<std::string>, types::ClientError> normalize_requested_tokenizer(
    const std::optional<std::string>& tokenizer);

// The requested tokenizer as it is; else "o200k_base" for a model entry of
// the GPT provider family; else none.
std::optional<std::string> resolve_search_tokenizer(const std::optional<std::string>& requested,
                                                    const std::optional<std::string>& model);

std::array<unsigned char, 32> sha256_bytes(std::string_view bytes);

}  // namespace qx::tools
