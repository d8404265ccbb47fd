// The small rules the capsule actions apply to their input before any
// request: required members, identifiers that must be UUIDs, the audiences
// a token share accepts, the defaults a share request receives, and the
// few helpers beside them. Every refusal is a Validation error carrying the
// message alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/calls/capsule.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::tools {

// The Validation error with this message.
types::ClientError capsule_validation(std::string message);

// The text unchanged (untrimmed) when it holds something besides Unicode
// white space; absent otherwise.
std::optional<std::string> non_blank_string(const std::optional<std::string>& text);

// ---- required members ----

// `capsule_id` present and not blank, returned untrimmed; else
// "capsule_id is required".
Result<std::string, types::ClientError> require_capsule_id(
    const std::optional<std::string>& capsule_id);
// `chunk_id` present and not blank, untrimmed; else "chunk_id is required".
Result<std::string, types::ClientError> require_chunk_id(
    const std::optional<std::string>& chunk_id);
// "share_id is required" when absent; "Invalid share_id" when the untrimmed
// text is no UUID.
Result<types::Uuid, types::ClientError> require_share_id(
    const std::optional<std::string>& share_id);
// The kind as the graph action prepared it (trimmed, lower-cased).
Result<std::string, types::ClientError> require_graph_kind(
    const std::optional<std::string>& graph_kind);
// These take the raw member and apply `non_blank_string` first.
Result<std::string, types::ClientError> require_from_capsule_id(
    const std::optional<std::string>& from_capsule_id);
Result<std::string, types::ClientError> require_to_capsule_id(
    const std::optional<std::string>& to_capsule_id);
Result<std::string, types::ClientError> require_schedule_id(
    const std::optional<std::string>& schedule_id);
Result<std::string, types::ClientError> require_cron(const std::optional<std::string>& cron);
// The share token of an acknowledgement / a graph request (`share_token`,
// or `url` when `share_token` is absent — the caller picks).
Result<std::string, types::ClientError> require_ack_share_token(
    const std::optional<std::string>& share_token);
Result<std::string, types::ClientError> require_graph_share_token(
    const std::optional<std::string>& share_token);

// ---- identifiers ----

// Absent for absent; the UUID when the untrimmed text parses in any of its
// standard forms; else "Invalid {field}".
Result<std::optional<types::Uuid>, types::ClientError> parse_optional_uuid_field(
    const std::optional<std::string>& text, std::string_view field);
// The silent parse (absent when the text is absent or no UUID) is
// `types::Uuid::parse_optional`.

// An identifier bound for a request path as exactly one percent-encoded
// segment; "." and ".." (and the empty text) are refused with
// "Invalid {field}" before anything is sent.
Result<std::string, types::ClientError> capsule_path_segment(std::string_view id,
                                                             std::string_view field);

// The locator's path (capsule_id, else share_token, else url) as the
// capsule endpoints build it, refused with "Invalid {field}" when its id is
// empty, "." or ".."; the locator's own refusals pass through.
Result<void, types::ClientError> check_capsule_locator(const client::CapsuleLocator& locator);

// ---- shares ----

// Absent and "team", "support", "public_link", "external_agent",
// "bootstrap_link" (exact bytes) pass; "self" and every other text are
// refused with their messages.
Result<void, types::ClientError> check_token_share_audience(
    const std::optional<std::string>& audience);

// The request completed by the audience's defaults; `now` bounds a given
// `expires_at` of a token-gated share to seven days ahead.
client::SablecrateShareRequest apply_share_defaults(client::SablecrateShareRequest request,
                                                    const types::Timestamp& now);

// ---- small operations ----

// "txt", "text", "plain" or "markdown", exactly: the capsule's text document
// rather than its record.
bool is_text_format(const std::optional<std::string>& format);

// ASCII A-Z lower-cased, every other byte as it is.
std::optional<std::string> ascii_lowercase_copy(const std::optional<std::string>& text);

// "{workspace}:{scope or shared}:capsule:{id trimmed}".
std::string capsule_warm_cache_key(const types::Uuid& workspace,
                                   const std::optional<std::string>& scope_label,
                                   std::string_view capsule_id);

}  // namespace qx::tools
