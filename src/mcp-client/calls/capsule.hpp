// The capsule endpoints: one capsule as its record, its context document or
// its NDJSON stream (named by a capsule id, a share token or a URL), the
// capsule list, one chunk, shares (mint, list, revoke) and audit events.
// The document and the stream are fetched as text in a single attempt. The
// records themselves are in capsule_records.hpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/calls/capsule_records.hpp"
#include "mcp-client/client.hpp"
#include "mcp-client/records/common.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace qx::client {

// ---- locators and paths ----

// "cap_..." trimmed, or the "cap_" segment after "/api/v1/capsules/".
std::optional<std::string> parse_capsule_id_ref(std::string_view text);
// A share id: a "zelth_..." or "capsule_..." token trimmed, or the segment
// after "/api/v1/zelth/shares/", "/api/v1/capsules/shares/" or "/c/" (the
// first marker that yields one); every trailing ".md", then every trailing
// ".txt", removed.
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
    const OutgoingBody* body, std::optional<std::string_view> accept,
    std::optional<std::chrono::milliseconds> time_limit = std::nullopt);
Result<std::string, types::ClientError> client_get_text(const McpClient& client,
                                                        std::string_view path,
                                                        std::string_view accept);

// "Fetched Sablecrate stream with {} line(s) and {} chunk record(s).": lines
// split at "\n" (a final one starts no line), chunk records the lines that
// hold `"kind":"chunk"` byte for byte; the lines are not parsed.
std::string summarize_capsule_stream(std::string_view text);

// ---- operations ----

Result<SablecrateResponse, types::ClientError> open_capsule(
    const McpClient& client, const CapsuleLocator& locator,
    const std::optional<std::string>& format, std::optional<bool> hydrate);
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
// The locator's path, then "/chunks/" and the chunk id as one encoded segment.
Result<std::string, types::ClientError> capsule_chunk_path(const CapsuleLocator& locator,
                                                           std::string_view chunk_id);
// With a JSON reply, a top-level `data` is unwrapped only when no other
// member of the chunk stands beside it (then it is the chunk's own data).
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
