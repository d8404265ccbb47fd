#include "mcp-tools/domains/context/context_input.hpp"

#include <algorithm>

#include "mcp-client/request_context.hpp"
#include "mcp-tools/wire_tokens.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

constexpr std::string_view kFormats[] = {"minified", "readable", "structured"};
constexpr std::string_view kModes[] = {"standard", "pack", "fast"};
constexpr std::string_view kAccountModeWords[] = {"team", "personal", "auto"};
constexpr std::size_t kMaxTokenizerBytes = 64;

types::ClientError validation(std::string text) {
  return types::ClientError(types::ClientError::Validation{std::move(text)});
}

}  // namespace

const types::json::Record& describe(const ContextInput*) {
  namespace j = types::json;
  static constexpr j::Field fields[] = {
      j::field<&ContextInput::user_message>("user_message")
          .facts({.description = "The user's message/request. REQUIRED."}),
      j::field<&ContextInput::grounding_handle>("grounding_handle")
          .facts({.description = "Optional server-issued grounding handle; normally reused "
                                 "automatically from init/context session state"}),
      j::field<&ContextInput::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID (UUID). Reuse the current workspace_id returned "
                                 "by init/context when overriding the active session scope.",
                  .format = "uuid"}),
      j::field<&ContextInput::project_id>("project_id")
          .facts({.description = "Project ID (UUID). Reuse the current project_id returned by "
                                 "init/context for project-scoped memory/session/skill writes "
                                 "and lookups.",
                  .format = "uuid"}),
      j::field<&ContextInput::folder_path>("folder_path")
          .facts({.description = "Project folder path"}),
      j::field<&ContextInput::session_id>("session_id")
          .facts({.description = "Session identifier"}),
      j::field<&ContextInput::format>("format").facts(
          {.description = "Context format", .words = kFormats}),
      j::field<&ContextInput::tokenizer>("tokenizer", "encoding")
          .facts({.description = "Optional tokenizer encoding for exact wire-token accounting "
                                 "(for example o200k_base; max 64 bytes). The alias encoding is "
                                 "also accepted."}),
      j::field<&ContextInput::mode>("mode").facts(
          {.description = "Context mode: omit for guarded adaptive routing; standard/pack force "
                          "full grounding; fast explicitly requests the Redis-cached hook",
           .words = kModes}),
      j::field<&ContextInput::distill>("distill")
          .facts({.description = "Use distillation for context pack"}),
      j::field<&ContextInput::max_tokens>("max_tokens")
          .facts({.description = "Useful-context token target (default: 2000); the final MCP "
                                 "text + structured payload is enforced with a fixed 128-token "
                                 "schema/report envelope"}),
      j::field<&ContextInput::session_tokens>("session_tokens")
          .facts({.description = "Cumulative session token count for context pressure"}),
      j::field<&ContextInput::context_threshold>("context_threshold")
          .facts({.description = "Custom context window threshold (defaults to 70k)"}),
      j::field<&ContextInput::save_exchange>("save_exchange")
          .facts({.description = "Transcript toggle for this session: true saves exchanges, "
                                 "false disables saving"}),
      j::field<&ContextInput::client_name>("client_name")
          .facts({.description = "Client name for transcript metadata (e.g., 'claude', "
                                 "'cursor')"}),
      j::field<&ContextInput::assistant_message>("assistant_message")
          .facts({.description = "Previous assistant response to save with user message"}),
      j::field<&ContextInput::account_mode>("account_mode")
          .facts({.description = "Execution mode override: team, personal, or auto",
                  .words = kAccountModeWords}),
  };
  static constexpr j::Record record{"ContextInput", fields};
  return record;
}

std::int64_t context_reply_budget(const std::optional<std::int64_t>& max_tokens) {
  if (!max_tokens) return kDefaultReplyBudget;
  return std::clamp(*max_tokens, kMinReplyBudget, kMaxReplyBudget);
}

std::optional<types::ClientError> check_user_message(std::string_view message) {
  if (!types::trim_white_space(message).empty()) return std::nullopt;
  return validation(std::string(USER_MESSAGE_REQUIRED));
}

Result<std::optional<std::string>, types::ClientError> validate_wire_tokenizer(
    const std::optional<std::string>& tokenizer) {
  if (!tokenizer) return std::optional<std::string>();
  const std::string_view trimmed = types::trim_white_space(*tokenizer);
  if (trimmed.empty()) {
    return err(validation("tokenizer must be a non-empty encoding identifier"));
  }
  if (trimmed.size() > kMaxTokenizerBytes) {
    return err(validation("tokenizer must be at most 64 bytes"));
  }
  return std::optional<std::string>(std::string(trimmed));
}

Result<std::optional<std::string>, types::ClientError> resolve_wire_tokenizer(
    const std::optional<std::string>& tokenizer, const std::optional<std::string>& model) {
  if (tokenizer) return validate_wire_tokenizer(tokenizer);
  if (model) return model_wire_tokenizer(*model);
  return std::optional<std::string>();
}

RequestScope request_context_scope() {
  const auto context = client::current_request_context();
  if (!context) return {};
  return {context->workspace_id, context->project_id};
}

std::optional<std::string> caller_identity_text() { return client::request_user_scope_key(); }

std::optional<std::string> opt_uuid_to_opt_string(const std::optional<types::Uuid>& id) {
  if (!id) return std::nullopt;
  return id->to_string();
}

}  // namespace qx::tools
