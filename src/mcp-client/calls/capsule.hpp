// The capsule endpoints: one capsule as its record, its context document or
// its NDJSON stream (named by a capsule id, a share token or a URL), the
// capsule list, one chunk, shares (mint, list, revoke) and audit events.
// The document and the stream are fetched as text in a single attempt.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-client/records/common.hpp"
#include "mcp-types/client_config.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/json_record.hpp"
#include "mcp-types/json_value.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/uuid.hpp"

namespace qx::client {

// ---- records ----
// The capsule, share and audit records are handed on whole to the capsule
// tool: each keeps every member of its object as received and writes it
// back unchanged.

struct SablecrateResponse {
  types::JsonMap members{};
  friend bool operator==(const SablecrateResponse&, const SablecrateResponse&) = default;
};
const types::json::Record& describe(const SablecrateResponse*);

struct SablecrateShareResponse {
  types::JsonMap members{};
  friend bool operator==(const SablecrateShareResponse&, const SablecrateShareResponse&) = default;
};
const types::json::Record& describe(const SablecrateShareResponse*);

struct SablecrateAuditEventResponse {
  types::JsonMap members{};
  friend bool operator==(const SablecrateAuditEventResponse&,
                         const SablecrateAuditEventResponse&) = default;
};
const types::json::Record& describe(const SablecrateAuditEventResponse*);

// Every member has a default; other members are skipped.
struct SablecrateChunkResponse {
  std::string capsule_id{};
  std::string chunk_id{};
  std::string section_id{};
  std::optional<std::string> section_title{};
  std::optional<std::string> content_type{};
  std::optional<std::string> fingerprint{};
  std::optional<std::int64_t> item_count{};
  std::optional<types::JsonValue> data{};
  std::optional<types::JsonValue> redaction_summary{};

  friend bool operator==(const SablecrateChunkResponse&, const SablecrateChunkResponse&) = default;
};
const types::json::Record& describe(const SablecrateChunkResponse*);

// The share call's body: the first nine members always (null when
// absent), the last five only when present.
struct SablecrateShareRequest {
  std::optional<std::string> name{};
  std::optional<std::string> audience{};
  std::optional<bool> include_personal{};
  std::optional<std::string> include_code{};
  std::optional<std::string> redaction_level{};
  std::optional<std::string> permissions{};
  std::optional<std::int64_t> expires_in_days{};
  std::optional<std::string> expires_at{};
  std::optional<bool> multi_use{};
  std::optional<std::int32_t> max_uses{};
  std::optional<bool> allow_risky_policy{};
  std::optional<bool> auto_install_skill{};
  std::optional<bool> require_unlock_key{};
  std::optional<std::vector<std::string>> unlock_destinations{};
};
std::string write_capsule_share_request(const SablecrateShareRequest& request);
nlohmann::json capsule_share_request_to_value(const SablecrateShareRequest& request);

// ---- locators and paths ----

// "cap_..." trimmed, or the "cap_" segment after "/api/v1/capsules/".
std::optional<std::string> parse_capsule_id_ref(std::string_view text);
// A share id: "capsule_..." trimmed, or the segment after
// "/api/v1/capsules/shares/" or "/c/", a trailing ".md" then ".txt" removed.
std::optional<std::string> parse_share_reference(std::string_view text);

struct CapsuleLocator {
  std::optional<std::string> capsule_id{};
  std::optional<std::string> share_token{};
  std::optional<std::string> url{};
};

// "/capsules/{id}{suffix}" or "/capsules/shares/{id}{suffix}", the id one
// percent-encoded segment; the first present field decides.
Result<std::string, types::ClientError> capsule_locator(const CapsuleLocator& locator,
                                                        std::string_view suffix);

Result<std::string, types::ClientError> capsule_share_list_path(
    const std::optional<std::string>& capsule_id, const std::optional<types::Uuid>& project_id,
    const std::optional<types::Uuid>& workspace_id, const types::ClientConfig& config);

struct CapsuleAuditQuery {
  std::optional<std::string> capsule_id{};
  std::optional<types::Uuid> project_id{};
  std::optional<types::Uuid> workspace_id{};
  std::optional<std::string> event_kind{};
  std::optional<std::string> access_scope{};
  std::optional<std::int64_t> limit{};
  std::optional<std::int64_t> offset{};
};
Result<std::string, types::ClientError> capsule_audit_path(const CapsuleAuditQuery& query,
                                                           const types::ClientConfig& config);

Result<std::string, types::ClientError> capsule_list_path(
    const std::optional<std::int64_t>& limit, const std::optional<types::Uuid>& workspace_id,
    const std::optional<types::Uuid>& project_id, const types::ClientConfig& config);

// "/capsules/{id}/shares" or the scope path, from the client's
// configuration copied under its read lock.
Result<std::string, types::ClientError> capsule_share_list_path_for(
    const McpClient& client, const std::optional<std::string>& capsule_id,
    const std::optional<types::Uuid>& project_id, const std::optional<types::Uuid>& workspace_id);

// ---- single-attempt text requests ----

// One send with the given Accept: no retry, no session refresh; the body
// as UTF-8 text (invalid sequences replaced). 30 s unless a limit is given.
Result<std::string, types::ClientError> request_text(
    const McpClient& client, std::string_view method, std::string_view path,
    const nlohmann::json* body, std::optional<std::string_view> accept,
    std::optional<std::chrono::milliseconds> time_limit = std::nullopt);
Result<std::string, types::ClientError> client_get_text(const McpClient& client,
                                                        std::string_view path,
                                                        std::string_view accept);

// ---- operations ----

Result<SablecrateResponse, types::ClientError> open_capsule(const McpClient& client,
                                                           const CapsuleLocator& locator,
                                                           const std::optional<std::string>& format,
                                                           std::optional<bool> hydrate);
Result<std::string, types::ClientError> capsule_context_doc(
    const McpClient& client, const CapsuleLocator& locator,
    const std::optional<std::string>& format);
Result<std::string, types::ClientError> capsule_stream(
    const McpClient& client, const CapsuleLocator& locator,
    const std::optional<std::string>& cursor_chunk_id);

Result<SablecrateResponse, types::ClientError> client_get_capsule(const McpClient& client,
                                                                 std::string_view path);
Result<std::vector<SablecrateResponse>, types::ClientError> client_list_capsules(
    const McpClient& client, std::string_view path);
Result<SablecrateChunkResponse, types::ClientError> client_get_capsule_chunk(
    const McpClient& client, std::string_view path);
Result<SablecrateShareResponse, types::ClientError> client_create_capsule_share(
    const McpClient& client, std::string_view capsule_id, const SablecrateShareRequest& request);

Result<std::vector<SablecrateShareResponse>, types::ClientError> client_list_capsule_shares(
    const McpClient& client, std::string_view path);
Result<std::vector<SablecrateAuditEventResponse>, types::ClientError>
client_list_capsule_audit_events(const McpClient& client, std::string_view path);
Result<SablecrateShareResponse, types::ClientError> client_revoke_capsule_share(
    const McpClient& client, const types::Uuid& share_id);

// The request core's decoding of a 2xx reply into the record.
Result<SablecrateResponse, types::ClientError> decode_capsule_response(HttpResponse&& response);
Result<SablecrateShareResponse, types::ClientError> decode_capsule_share_response(
    HttpResponse&& response);

}  // namespace qx::client
