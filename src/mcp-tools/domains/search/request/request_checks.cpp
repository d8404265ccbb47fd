/*
 * Decides whether a search call can go ahead and derives the identity strings it runs under. The
 * refusals build a Validation error through one helper and hand it back as a value, so the caller
 * must test each result before going on. Tokenizer handling is a chain: the input is normalised
 * first, then resolved against the session's model. The session id and scope hash draw on the
 * current request's context, so they have to be called while that request is being served.
 */
#include "mcp-tools/domains/search/request/request_checks.hpp"

#include "mcp-client/request_context.hpp"
#include "mcp-tools/o200k.hpp"
#include "mcp-tools/wire_tokens.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

constexpr std::string_view kWireTokenizerNamespace = "mcp-wire-tokenizer-v1";

types::ClientError search_validation(std::string message) {
  return types::ClientError(types::ClientError::Validation{std::move(message)});
}

}  // namespace

Result<std::optional<std::string>, types::ClientError> normalize_search_tokenizer(
    const std::optional<std::string>& tokenizer) {
  if (!tokenizer) return std::optional<std::string>();
  const std::string_view trimmed = types::trim_white_space(*tokenizer);
  if (trimmed.empty()) return std::optional<std::string>();
  // Counted after trimming and in Unicode scalar values, not bytes: 64 two-byte letters are 128
  // bytes and still pass.
  if (types::count_scalar_values(trimmed) > SEARCH_TOKENIZER_MAX_CHARS) {
    return err(search_validation("tokenizer must be at most 64 characters"));
  }
  return std::optional<std::string>(types::ascii_lowercase(trimmed));
}

std::optional<std::string> resolve_requested_tokenizer(const std::optional<std::string>& tokenizer,
                                                       const std::optional<std::string>& model) {
  // Returned as it stands, so the caller must pass the output of normalize_search_tokenizer; a
  // blank input has become none there and falls through to the model.
  if (tokenizer) return tokenizer;
  // Without an input tokenizer the model's is taken, as the context tool does.
  return model ? model_wire_tokenizer(*model) : std::nullopt;
}

std::optional<types::ClientError> refuse_blank_query(std::string_view query) {
  if (!types::trim_white_space(query).empty()) return std::nullopt;
  return search_validation("query is required");
}

types::ClientError cursor_protocol_violation(std::string_view reason, std::size_t cursor_bytes) {
  return search_validation("cursor protocol violation (" + std::string(reason) +
                           "): opaque cursor is " + std::to_string(cursor_bytes) +
                           " bytes; maximum valid cursor size is " +
                           std::to_string(SEARCH_CURSOR_MAX_BYTES) +
                           " bytes; request a fresh first page instead of truncating or "
                           "modifying the cursor");
}

std::optional<types::ClientError> refuse_cursor_for_mode(const std::optional<std::string>& cursor,
                                                         SearchMode mode) {
  if (!cursor || mode == SearchMode::refactor) return std::nullopt;
  return search_validation(
      "cursor is only supported for mode=\"refactor\"; repeat the same refactor search and pass "
      "next_cursor back unchanged");
}

bool search_lacks_credentials(const std::optional<std::string>& api_key,
                              const std::optional<std::string>& token, bool credentials_marked) {
  // Presence alone counts: an optional holding an empty string is still taken as a credential
  // here.
  return !api_key && !token && !credentials_marked;
}

std::optional<std::string> current_search_session_id() {
  std::optional<std::string> id = client::current_request_session_id();
  // Trimming serves the blank test alone; an id with surrounding spaces is returned with them.
  if (!id || types::trim_white_space(*id).empty()) return std::nullopt;
  return id;
}

std::string search_caller_scope_hash(const std::optional<std::string>& workspace_text,
                                     const std::optional<std::string>& project_text,
                                     const std::optional<std::string>& session_id,
                                     std::string_view query) {
  // Must stay a named local: the views built below point into it and into the parameters until the
  // hash is computed.
  const std::optional<std::string> scope = client::request_user_scope_key();
  auto view = [](const std::optional<std::string>& v) {
    return v ? std::optional<std::string_view>(*v) : std::nullopt;
  };
  return hash_search_caller_scope(view(scope), view(workspace_text), view(project_text),
                                  view(session_id), query);
}

std::string search_tokenizer_cache_namespace(bool enforced, bool tokenizer_loaded) {
  std::string out(kWireTokenizerNamespace);
  // Both flags are needed for the exact form. It names the implementation and its version, so
  // search_result_key yields a different key once either changes, and replies measured by exact
  // and proxy counting stay apart.
  if (enforced && tokenizer_loaded) {
    out += ":o200k_base:";
    out += kO200kImplementation;
    out += ':';
    out += kO200kImplementationVersion;
    out += ":exact";
  } else {
    out += ":proxy";
  }
  return out;
}

}  // namespace qx::tools
