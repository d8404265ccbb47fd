/*
 * Settles which tokenizer a search caller counts with: an explicit name is normalised, and
 * otherwise the model may imply one.
 */
#include "mcp-tools/domains/search/request/caller_scope.hpp"

#include "mcp-types/agents/model_profiles.hpp"
#include "mcp-types/digest/digest.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

Result<std::optional<std::string>, types::ClientError> normalize_requested_tokenizer(
    const std::optional<std::string>& tokenizer) {
  if (!tokenizer) return std::optional<std::string>();
  const std::string_view trimmed = types::trim_white_space(*tokenizer);
  if (trimmed.empty()) return std::optional<std::string>();
  // Length is measured after trimming and in Unicode scalar values, so outer blanks are free and a
  // multi-byte character counts once.
  if (types::count_scalar_values(trimmed) > 64) {
    return err(types::ClientError(types::ClientError::Validation{std::string(kTokenizerTooLong)}));
  }
  return std::optional<std::string>(types::ascii_lowercase(trimmed));
}

std::optional<std::string> resolve_search_tokenizer(const std::optional<std::string>& requested,
                                                    const std::optional<std::string>& model) {
  if (requested) return requested;
  if (!model) return std::nullopt;
  const auto profile = types::lookup_model_profile(*model);
  // Source profiles are excluded even when the vendor matches, so such a model yields no tokenizer
  // and the caller must handle the empty result.
  if (profile && profile->vendor == types::ModelVendor::OpenAI &&
      profile->kind != types::ModelProfileKind::Source) {
    return std::string("o200k_base");
  }
  return std::nullopt;
}

std::array<unsigned char, 32> sha256_bytes(std::string_view bytes) { return types::sha256(bytes); }

}  // namespace qx::tools
