// The capsule API's records: a capsule with its policy, sections, links,
// resolved scope and readiness; a share with its latest acknowledgement;
// the share-creation body; one chunk; one audit event. Each is declared
// once for the record layer, which gives the decoders from reply text and
// from a parsed value, the positional (array) form and the writer. Members
// keep the service's names; whatever the service sends besides them is
// dropped, and free-form blocks are carried as JSON values untouched.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

// ---- policy and sections ----

struct SablecratePolicy {
  std::optional<std::string> audience{};
  std::optional<std::string> permissions{};
  bool include_personal = false;
  std::optional<std::string> include_code{};
  std::optional<std::string> redaction_level{};
  std::vector<std::string> allowed_sections{};
  std::vector<std::string> denied_sections{};
  std::optional<std::uint32_t> max_inline_tokens{};

  friend bool operator==(const SablecratePolicy&, const SablecratePolicy&) = default;
};
const types::json::Record& describe(const SablecratePolicy*);

struct SablecrateSection {
  std::string id{};
  std::string title{};
  std::string summary{};
  std::optional<std::string> content_type{};
  std::optional<std::uint64_t> item_count{};
  std::optional<std::uint32_t> inline_tokens{};
  std::optional<std::string> fingerprint{};
  std::vector<std::string> chunk_ids{};
  std::optional<types::JsonValue> data{};
  std::optional<std::string> last_verified_at{};
  std::uint64_t stale_count = 0;

  friend bool operator==(const SablecrateSection&, const SablecrateSection&) = default;
};
const types::json::Record& describe(const SablecrateSection*);

struct SablecrateThinSection {
  std::string id{};
  std::uint64_t items = 0;
  std::uint64_t threshold = 0;

  friend bool operator==(const SablecrateThinSection&, const SablecrateThinSection&) = default;
};
const types::json::Record& describe(const SablecrateThinSection*);

// ---- links and resolved scope ----

// Opaque link texts; an empty text is kept apart from an absent one.
struct SablecrateLinks {
  std::optional<std::string> prompt_markdown{};
  std::optional<std::string> self{};
  std::optional<std::string> context_markdown{};
  std::optional<std::string> context_text{};
  std::optional<std::string> chunks{};
  std::optional<std::string> stream{};
  std::optional<std::string> share_url{};
  std::optional<std::string> project_explorer_url{};
  std::optional<std::string> knowledge_graph_url{};
  std::optional<std::string> code_graph_url{};

  friend bool operator==(const SablecrateLinks&, const SablecrateLinks&) = default;
};
const types::json::Record& describe(const SablecrateLinks*);

struct SablecrateResolvedScope {
  std::string resolution_method{};
  float confidence = 0.0F;
  std::optional<types::Uuid> workspace_id{};
  std::optional<std::string> workspace_name{};
  std::optional<types::Uuid> project_id{};
  std::optional<std::string> project_name{};
  std::optional<std::string> resolved_from{};

  friend bool operator==(const SablecrateResolvedScope&, const SablecrateResolvedScope&) = default;
};
const types::json::Record& describe(const SablecrateResolvedScope*);

// ---- readiness ----

struct SablecrateReadinessCheck {
  std::string id{};
  std::string label{};
  bool passed = false;
  float weight = 0.0F;

  friend bool operator==(const SablecrateReadinessCheck&,
                         const SablecrateReadinessCheck&) = default;
};
const types::json::Record& describe(const SablecrateReadinessCheck*);

// The service's own judgement; nothing here is range-checked.
struct SablecrateReadiness {
  float score = 0.0F;
  std::string label{};
  std::vector<std::string> missing_sections{};
  std::vector<SablecrateThinSection> thin_sections{};
  std::vector<std::string> suggestions{};
  std::vector<SablecrateReadinessCheck> checks{};

  friend bool operator==(const SablecrateReadiness&, const SablecrateReadiness&) = default;
};
const types::json::Record& describe(const SablecrateReadiness*);

// ---- the capsule ----

struct SablecrateResponse {
  std::string schema_version{};
  std::string capsule_id{};
  std::optional<types::JsonValue> source{};
  std::optional<std::string> name{};
  std::optional<std::string> purpose{};
  std::optional<std::string> mode{};
  std::optional<types::JsonValue> scope{};
  std::optional<std::string> created_at{};
  std::optional<std::string> generated_at{};
  std::optional<std::string> expires_at{};
  std::optional<std::string> fingerprint{};
  std::optional<types::JsonValue> freshness{};
  SablecratePolicy policy{};
  std::optional<types::JsonValue> bootstrap{};
  std::vector<SablecrateSection> sections{};
  SablecrateLinks links{};
  std::optional<types::JsonValue> status{};
  std::optional<types::JsonValue> redaction_summary{};
  std::optional<SablecrateResolvedScope> resolved_scope{};
  std::optional<SablecrateReadiness> readiness{};

  friend bool operator==(const SablecrateResponse&, const SablecrateResponse&) = default;
};
const types::json::Record& describe(const SablecrateResponse*);

Result<SablecrateResponse, types::DecodeError> sablecrate_response_from_text(std::string_view text);
Result<SablecrateResponse, types::DecodeError> sablecrate_response_from_value(
    nlohmann::json&& value);
// Members in byte order of their names; no member is written as null.
nlohmann::json sablecrate_response_to_value(const SablecrateResponse& capsule);
nlohmann::json sablecrate_response_list_to_value(std::span<const SablecrateResponse> capsules);

// ---- shares ----

struct SablecrateAckSummary {
  std::string acked_at{};
  std::vector<std::string> sections_read{};
  std::optional<std::string> notes{};
  std::optional<types::Uuid> user_id{};

  friend bool operator==(const SablecrateAckSummary&, const SablecrateAckSummary&) = default;
};
const types::json::Record& describe(const SablecrateAckSummary*);

struct SablecrateShareResponse {
  types::Uuid id{};
  std::optional<std::string> capsule_id{};
  std::optional<std::string> name{};
  std::optional<std::string> audience{};
  std::optional<std::string> permissions{};
  std::string token_prefix{};
  std::optional<std::string> share_url{};
  std::optional<std::string> api_url{};
  std::optional<std::string> agent_url{};
  std::optional<std::string> expires_at{};
  std::optional<std::string> revoked_at{};
  std::optional<std::string> last_accessed_at{};
  std::optional<std::string> created_at{};
  std::vector<std::string> warnings{};
  bool single_use = false;
  std::optional<std::int32_t> max_uses{};
  std::int32_t use_count = 0;
  std::optional<std::string> consumed_at{};
  std::optional<SablecrateAckSummary> latest_ack{};
  // Only the reply that mints a keyed share carries it.
  std::optional<std::string> unlock_key{};
  std::optional<std::vector<std::string>> unlock_destinations{};
  bool unlock_key_active = false;

  friend bool operator==(const SablecrateShareResponse&, const SablecrateShareResponse&) = default;
};
const types::json::Record& describe(const SablecrateShareResponse*);

Result<SablecrateShareResponse, types::DecodeError> sablecrate_share_from_text(
    std::string_view text);
Result<SablecrateShareResponse, types::DecodeError> sablecrate_share_from_value(
    nlohmann::json&& value);
Result<std::vector<SablecrateShareResponse>, types::DecodeError> sablecrate_share_list_from_value(
    nlohmann::json&& value);
nlohmann::json sablecrate_share_to_value(const SablecrateShareResponse& share);
// A share's `latest_ack`: null gives none.
Result<std::optional<SablecrateAckSummary>, types::DecodeError> sablecrate_ack_summary_from_text(
    std::string_view text);
Result<std::optional<SablecrateAckSummary>, types::DecodeError> sablecrate_ack_summary_from_value(
    nlohmann::json&& value);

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

  friend bool operator==(const SablecrateShareRequest&, const SablecrateShareRequest&) = default;
};
const types::json::Record& describe(const SablecrateShareRequest*);

nlohmann::json sablecrate_share_request_to_value(const SablecrateShareRequest& request);
// The body text as sent: compact, members in byte order of their names.
std::string write_capsule_share_request(const SablecrateShareRequest& request);

// ---- chunk ----

struct SablecrateChunkResponse {
  std::string capsule_id{};
  std::string chunk_id{};
  std::string section_id{};
  std::optional<std::string> section_title{};
  std::optional<std::string> content_type{};
  std::optional<std::uint64_t> item_count{};
  std::optional<std::string> fingerprint{};
  std::optional<types::JsonValue> data{};
  std::optional<types::JsonValue> redaction_summary{};

  friend bool operator==(const SablecrateChunkResponse&, const SablecrateChunkResponse&) = default;
};
const types::json::Record& describe(const SablecrateChunkResponse*);

Result<SablecrateChunkResponse, types::DecodeError> sablecrate_chunk_from_value(
    nlohmann::json&& value);
nlohmann::json sablecrate_chunk_to_value(const SablecrateChunkResponse& chunk);
// "Fetched chunk {} from section {} ({} item(s)).", the ids as they are.
std::string render_chunk_fetched(const SablecrateChunkResponse& chunk);

// ---- audit events ----

struct SablecrateAuditEventResponse {
  types::Uuid id{};
  // Not parsed: the service names capsules by text ids.
  std::optional<std::string> capsule_id{};
  std::optional<types::Uuid> export_id{};
  std::optional<types::Uuid> share_id{};
  std::optional<types::Uuid> workspace_id{};
  std::optional<types::Uuid> project_id{};
  std::optional<types::Uuid> user_id{};
  std::string event_kind{};
  std::string access_scope{};
  std::optional<std::string> token_prefix{};
  types::JsonValue details{};
  std::optional<std::string> created_at{};

  friend bool operator==(const SablecrateAuditEventResponse&,
                         const SablecrateAuditEventResponse&) = default;
};
const types::json::Record& describe(const SablecrateAuditEventResponse*);

Result<std::vector<SablecrateAuditEventResponse>, types::DecodeError>
sablecrate_audit_events_from_text(std::string_view text);
Result<std::vector<SablecrateAuditEventResponse>, types::DecodeError>
sablecrate_audit_events_from_value(nlohmann::json&& value);
nlohmann::json sablecrate_audit_events_to_value(
    std::span<const SablecrateAuditEventResponse> events);

}  // namespace qx::client
