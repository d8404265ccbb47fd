/*
 * Lists recent memory events and drops those older than a given time, then replies with the rest
 * and two counts. The service is asked for one limited page and the time filter runs here on what
 * comes back, so a reply can hold fewer items than the limit. A blank time or a failed listing
 * ends the call with an error.
 */
#include <nlohmann/json.hpp>

#include "mcp-client/calls/memory_events.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/plans/plan_tools.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

constexpr std::int64_t kDeltaDefaultLimit = 20;

// An event recorded before `since` is no change since then; an event or a
// `since` whose time does not read as RFC 3339 is kept.
bool delta_event_precedes(const json& event, const std::optional<types::Timestamp>& since) {
  // Without a usable bound no event counts as earlier, so the caller keeps them all.
  if (!since) return false;
  const std::string* created = types::json_string_member(event, "created_at");
  if (created == nullptr) return false;
  auto at = types::Timestamp::parse_rfc3339(*created);
  // Strictly earlier: with a bound of 10:00:00Z an event at 09:59:59Z is dropped and one at
  // 10:00:00Z is kept.
  return at && *at < *since;
}

}  // namespace

const ToolDeclaration SESSION_DELTA_TOOL{
    .name = "session_delta",
    .title = "Get Changes",
    .description = "Get changes since a timestamp.",
    .category = ToolCategory::Session,
    .annotations = READ_ONLY,
    .facts = {.surfaces = {.toolset = types::Toolset::Full}},
    .input = &types::json::record_of<SessionDeltaInput>,
    .schema_description = "Get changes since timestamp",
};

ToolOutcome run_session_delta(const SessionDeltaInput& input, const client::McpClient& client) {
  // A view into `input.since`; the parse below reads this trimmed text, while the reply echoes the
  // input untrimmed.
  const std::string_view since_text = types::trim_white_space(input.since);
  if (since_text.empty()) {
    return err(types::ClientError(types::ClientError::Validation{"since timestamp is required"}));
  }
  // Unparsable ids count as not given; the listing then takes the defaults.
  auto listed = client::list_memory_events(client, input.limit.value_or(kDeltaDefaultLimit),
                                           std::nullopt,
                                           types::Uuid::parse_optional(input.workspace_id),
                                           types::Uuid::parse_optional(input.project_id));
  if (!listed) return err(std::move(listed).error());
  // Text that does not parse is no error: `since` stays empty and the whole page is returned.
  std::optional<types::Timestamp> since;
  if (auto parsed = types::Timestamp::parse_rfc3339(since_text)) since = *parsed;

  json items = json::array();
  std::size_t decisions = 0;
  std::size_t memory = 0;
  // A listing without an `items` array gives a reply of zero changes.
  if (const json* listed_items = types::json_member(listed->get(), "items");
      listed_items != nullptr && listed_items->is_array()) {
    for (const json& event : *listed_items) {
      if (delta_event_precedes(event, since)) continue;
      if (const std::string* type = types::json_string_member(event, "event_type")) {
        // Any type other than "decision" counts as memory. Events without a string type are listed
        // but not counted: a decision, a note and an untyped event give three items, one decision
        // and one memory.
        ++(*type == "decision" ? decisions : memory);
      }
      items.push_back(event);
    }
  }
  // The size is read here because `items` is moved away in the next statement.
  std::string text = std::to_string(items.size()) + " changes since " + input.since;
  return tool_result_from_text_and_json(std::move(text),
                                        json{{"items", std::move(items)},
                                             {"new_decisions", decisions},
                                             {"new_memory", memory},
                                             {"since", input.since}});
}

std::shared_ptr<BoundTool> make_session_delta_tool(client::McpClient client) {
  return bind_tool<SessionDeltaInput>(SESSION_DELTA_TOOL, SessionDeltaTool{std::move(client)});
}

}  // namespace qx::tools
