// The `coordination` tool's input record: 17 members declared once; the
// decoder, the positional form and the published schema all come from this
// declaration.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"

namespace qx::tools {

// Declaration order is the order of the positional form ("struct
// CoordinationInput with 17 elements"). Identifiers and the kind stay the
// agent's texts: the actions parse them, each with its own message.
struct CoordinationInput {
  std::string action;
  std::optional<std::string> workspace_id;
  std::optional<std::string> project_id;
  std::optional<std::string> session_id;
  std::optional<std::string> task_summary;
  std::optional<std::string> id;
  std::optional<std::string> notice_id;
  std::optional<std::string> title;
  std::optional<std::string> summary;
  std::optional<std::string> why_it_matters;
  std::optional<std::string> kind;
  std::optional<std::vector<std::string>> target_workspace_ids;
  std::optional<std::vector<std::string>> target_project_ids;
  std::optional<bool> enabled;
  // Decoded and sent with the inbox, though the schema does not show it.
  std::optional<std::int64_t> limit;
  std::optional<std::string> message;
  std::optional<types::JsonValue> metadata;
};
const types::json::Record& describe(const CoordinationInput*);

inline constexpr std::size_t COORDINATION_INPUT_FIELD_COUNT = 17;

// In the order the schema's "enum" and the unknown-action message list them;
// "list" is the inbox under a second name.
inline constexpr std::array<std::string_view, 9> COORDINATION_ACTIONS = {
    "check_in", "inbox", "list", "get", "share", "ack", "reply", "dismiss", "settings",
};

// The kinds of a shared item, as the service's enum has them.
inline constexpr std::array<std::string_view, 6> COORDINATION_KINDS = {
    "decision", "constraint", "api_contract", "risk", "status", "knowledge",
};

}  // namespace qx::tools
