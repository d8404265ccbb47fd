// The `instruct` tool's input record, declared once: the decoder, the
// array form and the published schema all come from it. The entries it
// carries are the pushed entries themselves (client::FlashEntryInput).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/calls/flash.hpp"
#include "mcp-types/json/json_record.hpp"

namespace qx::tools {

using client::FlashEntryInput;

// Declaration order is the order of the array form ("struct FlashInput with
// 10 elements"). Values are kept as sent: the action is not lowered, the
// identifiers stay texts and the session id is not trimmed here.
struct FlashInput {
  std::string action;
  std::optional<std::string> workspace_id;
  std::optional<std::string> project_id;
  std::optional<std::string> session_id;
  std::optional<std::int64_t> limit;
  std::optional<std::vector<FlashEntryInput>> entries;
  std::optional<bool> increment_turn;
  std::optional<bool> force_version_bump;
  std::optional<std::vector<std::string>> ids;
  std::optional<std::uint64_t> expected_version;
};
const types::json::Record& describe(const FlashInput*);

// In the order the schema's enum and the unknown-action message list them.
inline constexpr std::string_view INSTRUCT_ACTIONS[] = {
    "bootstrap", "get", "push", "ack", "clear", "stats", "checkpoint", "verify"};

}  // namespace qx::tools
