// The `qa` tool's input record: 22 members declared once; the decoder, the
// positional form and the published schema all come from this declaration.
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

// Declaration order is the order of the positional form ("struct QaInput
// with 22 elements"). Identifiers and kinds stay the agent's texts: each
// action decides whether they must be UUIDs or known kinds, with its own
// message.
struct QaInput {
  std::string action;
  std::optional<std::string> question;
  std::optional<std::uint32_t> max_tokens;
  std::optional<float> temperature;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> scope_summary;
  std::optional<std::string> workspace_id;
  std::optional<std::string> project_id;
  std::optional<std::string> session_id;
  std::optional<std::string> query;
  std::optional<std::string> asked_by_user_id;
  std::optional<std::string> tag;
  std::optional<std::int32_t> page;
  std::optional<std::int32_t> per_page;
  std::optional<std::string> id;
  std::optional<std::string> title;
  std::optional<std::string> content;
  std::optional<std::string> kind;
  std::optional<types::JsonValue> metadata;
  std::optional<std::string> created_by;
  std::optional<std::string> answer_id;
  std::optional<std::int16_t> score;
};
const types::json::Record& describe(const QaInput*);

inline constexpr std::size_t QA_INPUT_FIELD_COUNT = 22;

// The nine action names in the order the tool lists them (the schema's
// "enum" and the unknown-action message).
inline constexpr std::array<std::string_view, 9> QA_ACTIONS = {
    "ask", "search", "save_kb", "list_kb", "get_kb", "update_kb", "delete_kb", "feedback", "explain",
};

// The knowledge-base item kinds, in the order the "Valid:" lists give them.
inline constexpr std::array<std::string_view, 5> KB_KINDS = {"guidance", "guardrail", "faq",
                                                             "runbook", "caveat"};

// The arguments (used up) decoded; a failure is the Validation error
// carrying the decoder's text.
Result<QaInput, types::ClientError> qa_input_from_value(nlohmann::json&& arguments);

}  // namespace qx::tools
