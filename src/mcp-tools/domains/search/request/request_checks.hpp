// The first steps of a search: refusals before any network call, the
// session facts of the call and the tokenizer policy it runs under.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-tools/domains/search/query/search_mode.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

inline constexpr std::size_t SEARCH_TOKENIZER_MAX_CHARS = 64;
inline constexpr std::size_t SEARCH_CURSOR_MAX_BYTES = 5654;

// Trimmed; blank is none; more than 64 characters is refused; ASCII
// letters lower-cased.
Result<std::optional<std::string>, types::ClientError> normalize_search_tokenizer(
    const std::optional<std::string>& tokenizer);

// The normalised input tokenizer; else "o200k_base" when the session's
// model is of the o200k family; else none.
std::optional<std::string> resolve_requested_tokenizer(const std::optional<std::string>& tokenizer,
                                                       const std::optional<std::string>& model);

// "query is required" for a query that is blank once trimmed.
std::optional<types::ClientError> refuse_blank_query(std::string_view query);

// The refusal of a cursor whose transport form is broken (`reason` from the
// cursor check).
types::ClientError cursor_protocol_violation(std::string_view reason, std::size_t cursor_bytes);

// A cursor with any mode but refactor.
std::optional<types::ClientError> refuse_cursor_for_mode(const std::optional<std::string>& cursor,
                                                         SearchMode mode);

// Neither an API key nor a token, and no other credential marked present.
bool search_lacks_credentials(const std::optional<std::string>& api_key,
                              const std::optional<std::string>& token, bool credentials_marked);

// The request's session id when it is not blank after trimming.
std::optional<std::string> current_search_session_id();

// The caller-scope hash of a call: the request's user scope key (or the
// process default), the workspace and project texts, the session id, the
// query as the anonymous fallback.
std::string search_caller_scope_hash(const std::optional<std::string>& workspace_text,
                                     const std::optional<std::string>& project_text,
                                     const std::optional<std::string>& session_id,
                                     std::string_view query);

// The exact form while the policy enforces counting and the o200k tokenizer
// is loaded, else the proxy form.
std::string search_tokenizer_cache_namespace(bool enforced, bool tokenizer_loaded);

}  // namespace qx::tools
