// Shape tests on a search query (regular expression, code punctuation, code
// identifiers, prose, documents lookup, local-search length), the hybrid
// retry threshold derived from them, and the failed-team-search test.
#pragma once

#include <string_view>

namespace qx::types {
class ClientError;
}  // namespace qx::types

namespace qx::tools {

bool has_regex_syntax(std::string_view query);
// "::", "->", "=>" or one of ( ) { } [ ] / " '.
bool has_code_operator(std::string_view query);
// One word (3 bytes or more) whose core is snake-like, camel-like, a chain
// of two or more dots, or holds "::", "->" or "=>".
bool contains_code_identifier(std::string_view query);

// 0.4, 0.48, 0.6 or 0.55: the best hybrid score below which a semantic
// retry is tried.
double hybrid_retry_threshold(std::string_view query);

// Three or more words of plain prose: not quoted, no code shapes, no glob,
// no regular expression.
bool is_natural_language_query(std::string_view query);

// A validation error naming "team", or HTTP 400, 404 or 422.
bool is_team_search_scope_error(const types::ClientError& error);

// The query asks to list or open documents (and names no source file).
bool is_docs_lookup_query(std::string_view query);

// 1 to 160 bytes once trimmed and at most 10 words.
bool is_local_search_query(std::string_view query);

}  // namespace qx::tools
