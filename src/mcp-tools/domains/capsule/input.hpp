// The `capsule` tool's input record: 48 members declared once; the decoder,
// the positional form and the published schema all come from this
// declaration.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/client_error.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

// Declaration order is the order of the positional form ("struct
// CapsuleInput with 48 elements"). Values are kept as the agent sent them:
// nothing is trimmed, lower-cased or checked against the declared words;
// each action decides what a text means where it reads it.
struct CapsuleInput {
  std::string action;
  std::optional<std::string> capsule_id;
  std::optional<std::string> share_token;
  std::optional<std::string> share_id;
  std::optional<std::string> url;
  std::optional<std::string> format;
  std::optional<bool> hydrate;
  std::optional<std::string> chunk_id;
  std::optional<std::string> cursor_chunk_id;
  std::optional<std::string> audience;
  std::optional<std::int64_t> expires_in_days;
  std::optional<bool> multi_use;
  std::optional<bool> include_personal;
  std::optional<std::string> include_code;
  std::optional<std::string> redaction_level;
  std::optional<std::string> permissions;
  std::optional<std::string> scope;
  std::optional<std::string> workspace_id;
  std::optional<std::string> project_id;
  std::optional<std::string> session_id;
  std::optional<std::string> transcript_id;
  std::optional<std::string> purpose;
  std::optional<std::string> name;
  std::optional<std::string> mode;
  std::optional<std::vector<std::string>> sections;
  std::optional<std::string> event_kind;
  std::optional<std::string> access_scope;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
  std::optional<std::string> graph;
  std::optional<std::int32_t> max_uses;
  std::optional<std::uint32_t> max_inline_tokens;
  std::optional<bool> refresh_if_stale;
  std::optional<std::string> folder_path;
  std::optional<std::string> project_name;
  std::optional<bool> allow_risky_policy;
  std::optional<std::vector<std::string>> sections_read;
  std::optional<std::string> notes;
  std::optional<std::vector<types::JsonValue>> pin_items;
  std::optional<std::vector<types::JsonValue>> external_refs;
  std::optional<std::string> from_capsule_id;
  std::optional<std::string> to_capsule_id;
  std::optional<std::string> cron;
  std::optional<bool> auto_install_skill;
  std::optional<std::string> schedule_id;
  std::optional<bool> refresh_shares;
  std::optional<bool> require_unlock_key;
  std::optional<std::vector<std::string>> unlock_destinations;
};
const types::json::Record& describe(const CapsuleInput*);

inline constexpr std::size_t CAPSULE_INPUT_FIELD_COUNT = 48;

// The 21 action names in the order the tool lists them (the schema's
// "enum" and the unknown-action message).
inline constexpr std::array<std::string_view, 21> CAPSULE_ACTIONS = {
    "open",         "get",        "delete",      "list",          "create",
    "share",        "chunk",      "stream",      "context_doc",   "bootstrap_prompt",
    "graph",        "audit",      "list_shares", "revoke_share",  "ack",
    "primer",       "diff",       "schedule",    "schedule_list", "schedule_delete",
    "explain",
};

// The record's name in decode errors: "struct CapsuleInput".
std::string capsule_input_expecting();

// The arguments (used up) decoded; a failure is the Validation error
// carrying the decoder's text.
Result<CapsuleInput, types::ClientError> capsule_input_from_value(nlohmann::json&& arguments);

}  // namespace qx::tools
