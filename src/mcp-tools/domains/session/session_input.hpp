// The `session` tool's input: one flat record, the union of every action's
// parameters, declared once; its decoder and published schema come from
// that declaration. Also the small argument conversions the dispatch shares
// with the inline actions.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-tools/domains/capture/plan_input.hpp"
#include "mcp-tools/schema.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace qx::tools {

// Declaration order is the order of the array form (56 elements, every one
// present). Every field but `action` may be absent; JSON null counts as
// absent. Texts are kept exactly as sent; no enumeration or UUID is checked
// here. Ten fields are decoded but not published.
struct SessionInput {
  std::string action;
  std::optional<std::string> workspace_id;
  std::optional<std::string> project_id;
  std::optional<std::string> target_project;
  std::optional<std::string> session_id;
  std::optional<std::string> title;
  std::optional<std::string> content;
  std::optional<std::string> event_type;
  std::optional<std::string> importance;
  ListOrJsonString<std::string> tags;
  std::optional<std::string> trigger;
  std::optional<std::string> impact;
  std::optional<std::string> prevention;
  std::optional<std::string> severity;
  std::optional<std::string> category;
  ListOrJsonString<std::string> keywords;
  std::optional<std::string> lesson_id;
  std::optional<std::string> successor_id;
  std::optional<std::string> rationale;
  ListOrJsonString<types::JsonValue> alternatives;
  std::optional<std::string> scope;
  std::optional<double> confidence;
  std::optional<std::string> supersedes;
  std::optional<std::string> query;
  std::optional<std::string> user_message;
  std::optional<std::int64_t> limit;
  std::optional<std::string> plan_id;
  std::optional<bool> include_tasks;
  std::optional<std::string> status;
  ListOrJsonString<std::string> goals;
  PlanStepList steps;
  PlanTaskList tasks;
  ListOrJsonString<types::JsonValue> linked_items;
  std::optional<bool> create_tasks;
  std::optional<std::string> description;
  std::optional<std::string> since;
  std::optional<bool> include_related;
  std::optional<bool> include_decisions;
  std::optional<bool> include_impact;
  std::optional<std::string> transcript_id;
  ListOrJsonString<std::string> transcript_ids;
  std::optional<std::int64_t> max_tokens;
  std::optional<std::string> snapshot_id;
  std::optional<std::int64_t> max_snapshots;
  std::optional<bool> include_durable_context;
  std::optional<types::JsonValue> provenance;
  // Strict lists: an array only, never a string holding one.
  std::optional<std::vector<types::JsonValue>> code_refs;
  std::optional<bool> await_indexing;
  std::optional<std::vector<std::string>> extract_types;
  std::optional<std::string> rule_id;
  std::optional<std::string> rule_action;
  std::optional<std::string> modified_instruction;
  std::optional<std::vector<std::string>> modified_keywords;
  std::optional<double> min_confidence;
  std::optional<bool> is_personal;
  std::optional<std::string> account_mode;
};
const types::json::Record& describe(const SessionInput*);

inline constexpr std::size_t SESSION_INPUT_FIELD_COUNT = 56;

// The action words the schema announces, in its order (27; the alias
// `capture_retroactive` is accepted but not announced).
extern const std::span<const std::string_view> SESSION_SCHEMA_ACTIONS;

// The tool's arguments (used up) decoded: a JSON object by member name, or
// a JSON array of all 56 fields by position; a failure is the decoder's
// text.
Result<SessionInput, std::string> decode_session_input(nlohmann::json&& arguments);

// ---- conversions shared by the dispatch and the inline actions ----

using RequiredSessionText = Result<std::string, types::ClientError>;

// The given event type, else "uncategorized".
std::string default_capture_event_type(const std::optional<std::string>& event_type);
// "plan" after trimming, ignoring ASCII case: such a capture is refused.
bool is_plan_event_type(const std::optional<std::string>& event_type);
// The given event type, else "note".
std::string default_retro_event_type(const std::optional<std::string>& event_type);

RequiredSessionText require_lesson_id(const std::optional<std::string>& lesson_id);
RequiredSessionText require_account_mode(const std::optional<std::string>& account_mode);
// Outer none: nothing given (absent, or blank after trimming); inner none:
// a word that names no mode.
std::optional<std::optional<types::AccountMode>> parse_optional_account_mode(
    const std::optional<std::string>& account_mode);
// `rule_id` present, then a UUID; `rule_action` present; in that order.
Result<types::Uuid, types::ClientError> require_rule_id(const std::optional<std::string>& rule_id);
RequiredSessionText require_rule_action(const std::optional<std::string>& rule_action);
// An optional id as a UUID (none when absent or no UUID) is
// types::Uuid::parse_optional.

}  // namespace qx::tools
