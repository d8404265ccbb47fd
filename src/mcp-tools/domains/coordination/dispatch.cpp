/*
 * Routes one decoded coordination call to the function that serves its action. The action word is
 * looked up in the list of known words, and the index where it is found selects the function from
 * a parallel table. The two explicit ids are parsed on the way and travel with the call as
 * optionals, and every refusal made here goes through one helper that wraps its message as a
 * Validation error. The kind and uuid-list functions also turn plain input text into checked
 * values, but run_coordination_call does not call them itself.
 */
#include "mcp-tools/domains/coordination/dispatch.hpp"

#include <array>
#include <cstddef>

#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using CoordinationAction = ToolOutcome (*)(const CoordinationCall& call);

// In the order of COORDINATION_ACTIONS: entry i serves the word at index i.
constexpr std::array<CoordinationAction, COORDINATION_ACTIONS.size()> kCoordinationRoutes = {
    &coordination_check_in_action, &coordination_inbox_action,   &coordination_inbox_action,
    &coordination_get_action,      &coordination_share_action,   &coordination_ack_action,
    &coordination_reply_action,    &coordination_dismiss_action, &coordination_settings_action,
};

template <std::size_t N>
std::string coordination_joined(const std::array<std::string_view, N>& words) {
  std::string out;
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) out += ", ";
    out += words[i];
  }
  return out;
}

// Success with an empty optional means the argument was not given, while a present text that does
// not parse is an error, even when it is empty.
Result<std::optional<types::Uuid>, types::ClientError> coordination_optional_uuid(
    const std::optional<std::string>& text, const char* message) {
  if (!text) return std::optional<types::Uuid>();
  auto parsed = types::Uuid::parse(*text);
  if (!parsed) return err(coordination_refusal(message));
  return std::optional<types::Uuid>(*parsed);
}

}  // namespace

types::ClientError coordination_refusal(std::string message) {
  return types::ClientError(types::ClientError::Validation{std::move(message)});
}

std::string unknown_coordination_action_message(std::string_view action_key) {
  std::string message = "Unknown action: ";
  message += action_key;
  message += ". Available: ";
  message += coordination_joined(COORDINATION_ACTIONS);
  return message;
}

Result<std::string, types::ClientError> normalize_coordination_kind(
    const std::optional<std::string>& kind) {
  // An absent kind becomes an empty view, so absent and blank take the same path to the default.
  // For example, " API_Contract " is trimmed, lower-cased and returned as "api_contract".
  const std::string_view trimmed = kind ? types::trim_white_space(*kind) : std::string_view();
  if (trimmed.empty()) return std::string("knowledge");
  std::string lowered = types::ascii_lowercase(trimmed);
  for (const std::string_view known : COORDINATION_KINDS) {
    if (known == lowered) return lowered;
  }
  // The message quotes the trimmed text before lower-casing, so the caller sees the spelling that
  // was sent.
  return err(coordination_refusal("Invalid coordination kind '" + std::string(trimmed) +
                                  "'. Use one of: " + coordination_joined(COORDINATION_KINDS)));
}

Result<std::vector<types::Uuid>, types::ClientError> parse_uuid_list(
    const std::optional<std::vector<std::string>>& texts) {
  std::vector<types::Uuid> ids;
  if (!texts) return ids;
  ids.reserve(texts->size());
  for (const std::string& text : *texts) {
    auto parsed = types::Uuid::parse(text);
    // One bad element refuses the whole list; the ids already parsed are dropped.
    if (!parsed) return err(coordination_refusal("Invalid uuid: " + text));
    ids.push_back(*parsed);
  }
  return ids;
}

ToolOutcome run_coordination_call(const client::McpClient& client, const CoordinationInput& input) {
  const std::string action_key = types::unicode_lowercase(input.action);
  // Ids are checked before the action word, so a call with both a malformed id and an unknown
  // action reports the id.
  auto workspace = coordination_optional_uuid(input.workspace_id, "Invalid workspace_id");
  if (!workspace) return err(std::move(workspace).error());
  auto project = coordination_optional_uuid(input.project_id, "Invalid project_id");
  if (!project) return err(std::move(project).error());
  // Index i is shared by the word list and the route table, so both must change together: "list"
  // is at index 2, which holds the inbox action. A word added without a route would leave a null
  // function pointer at the end of the table.
  for (std::size_t i = 0; i < COORDINATION_ACTIONS.size(); ++i) {
    if (COORDINATION_ACTIONS[i] != action_key) continue;
    return kCoordinationRoutes[i](CoordinationCall{
        .client = client, .input = input, .workspace_id = *workspace, .project_id = *project});
  }
  return err(coordination_refusal(unknown_coordination_action_message(action_key)));
}

}  // namespace qx::tools
