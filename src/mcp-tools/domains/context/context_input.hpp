// The `context` tool's input record and what a turn derives from it before
// any other work: the useful-context budget, the checked tokenizer and the
// request's own scope.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

// Declaration order is the order of the array form (17 elements).
struct ContextInput {
  std::string user_message;
  std::optional<std::string> grounding_handle;
  std::optional<std::string> workspace_id;  // parsed by the turn; not a UUID counts as absent
  std::optional<std::string> project_id;
  std::optional<std::string> folder_path;
  std::optional<std::string> session_id;
  std::optional<std::string> format;
  std::optional<std::string> tokenizer;  // also read from "encoding"
  std::optional<std::string> mode;
  std::optional<bool> distill;
  std::optional<std::int64_t> max_tokens;
  std::optional<std::int64_t> session_tokens;
  std::optional<std::int64_t> context_threshold;
  std::optional<bool> save_exchange;
  std::optional<std::string> client_name;
  std::optional<std::string> assistant_message;
  std::optional<std::string> account_mode;
};
const types::json::Record& describe(const ContextInput*);

inline constexpr std::int64_t kDefaultReplyBudget = 2000;
inline constexpr std::int64_t kMinReplyBudget = 50;
inline constexpr std::int64_t kMaxReplyBudget = 4000;

// 2000 when absent, else clamped into 50..4000.
std::int64_t context_reply_budget(const std::optional<std::int64_t>& max_tokens);

inline constexpr std::string_view USER_MESSAGE_REQUIRED = "user_message is required";

// None when the message trims to something, else the Validation error.
std::optional<types::ClientError> check_user_message(std::string_view message);

// Trimmed, non-empty, at most 64 bytes; absent stays absent.
Result<std::optional<std::string>, types::ClientError> validate_wire_tokenizer(
    const std::optional<std::string>& tokenizer);

// The input's tokenizer when it names one (checked as above); else
// "o200k_base" for a known GPT-family model entry; else none.
Result<std::optional<std::string>, types::ClientError> resolve_wire_tokenizer(
    const std::optional<std::string>& tokenizer, const std::optional<std::string>& model);

// The workspace and project the running request context carries.
struct RequestScope {
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
};
RequestScope request_context_scope();

// The request's user-scope key, else the process's own key; none when
// neither exists.
std::optional<std::string> caller_identity_text();

// Lower-case hyphenated text.
std::optional<std::string> opt_uuid_to_opt_string(const std::optional<types::Uuid>& id);

}  // namespace qx::tools
