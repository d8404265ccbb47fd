/*
 * Lists a workspace's Daily Recaps as text and queues a new one on request. Both actions resolve
 * the scope first and refuse to go on without a workspace, then make one request and return a text
 * together with the service's JSON. The listing accepts several reply shapes and fills gaps with
 * fixed words, so an incomplete entry still gets its line. A note from the scope resolution is
 * added at the end of either text.
 */
#include "mcp-tools/domains/session/session_recap_actions.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/scope/scope_resolution.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;
namespace j = types::json;

struct RecapGenerateBody {
  types::Uuid workspace_id;
};

const j::Record& describe(const RecapGenerateBody*) {
  // Static, because the returned record must stay valid after the call.
  static constexpr j::Field fields[] = {
      j::field<&RecapGenerateBody::workspace_id>("workspace_id"),
  };
  static constexpr j::Record record{"RecapGenerateBody", fields};
  return record;
}

constexpr std::string_view kNoRecaps =
    "No completed Daily Recaps found for this workspace. Automatic recaps run around 23:00 in the "
    "user's configured timezone; use session(action=\"trigger_recap\") to queue one now.";
constexpr std::string_view kRecapQueued =
    "Daily Recap generation queued. Automatic recaps also run around 23:00 in the user's "
    "configured timezone; generation is not tied to MCP session boundaries. Use "
    "session(action=\"list_recaps\") to verify the completed recap and its generated_at "
    "timestamp.";

types::ClientError recap_workspace_missing(std::string_view action) {
  return types::ClientError(types::ClientError::Validation{
      "workspace_id is required for " + std::string(action) +
      ". Call init first or pass workspace_id explicitly."});
}

// Passes null through, so the result of a member lookup can be handed in without a check of its
// own.
const json* recap_array(const json* value) {
  return value != nullptr && value->is_array() ? value : nullptr;
}

// The first array among: the reply, `recaps`, `items`, `data`, `data.recaps`.
const json* recap_list(const json& reply) {
  // The returned pointer points into reply and is valid only as long as reply is.
  if (reply.is_array()) return &reply;
  if (!reply.is_object()) return nullptr;
  // A key whose value is no array does not end the search: {"recaps": {}, "items": [1]} gives the
  // items list.
  for (const char* key : {"recaps", "items", "data"}) {
    if (const json* list = recap_array(types::json_member(reply, key))) return list;
  }
  const json* data = types::json_member(reply, "data");
  if (data != nullptr && data->is_object()) return recap_array(types::json_member(*data, "recaps"));
  return nullptr;
}

// The object check comes first, so an entry that is a plain number or text gets the fallback.
std::string recap_text_or(const json& entry, const char* key, std::string_view fallback) {
  const std::string* text = entry.is_object() ? types::json_string_member(entry, key) : nullptr;
  return text != nullptr ? *text : std::string(fallback);
}

std::string with_scope_note(std::string text, const std::optional<std::string>& note) {
  if (note) text += "\n\n" + *note;
  return text;
}

}  // namespace

// A limit of 0 or below becomes 1, and 500 becomes 100.
std::int64_t recap_page_size(std::optional<std::int64_t> limit) {
  return limit ? std::clamp<std::int64_t>(*limit, 1, 100) : 30;
}

// Entries are not sorted here; "newest first" rests on the order of the reply. The count covers
// every entry, also those with missing dates.
std::string render_recap_history(const json& reply) {
  const json* list = recap_list(reply);
  if (list == nullptr || list->empty()) return std::string(kNoRecaps);
  std::string text = "Daily Recaps (" + std::to_string(list->size()) + "), newest first:";
  for (const json& entry : *list) {
    text += "\n- " + recap_text_or(entry, "recap_date", "unknown date") + " \u2014 generated " +
            recap_text_or(entry, "generated_at", "generation timestamp unavailable");
    const std::string* headline =
        entry.is_object() ? types::json_string_member(entry, "headline") : nullptr;
    if (headline != nullptr) {
      const std::string_view trimmed = types::trim_white_space(*headline);
      // A missing or blank headline leaves out the dash as well, so the line does not end in an
      // empty part.
      if (!trimmed.empty()) text.append(" \u2014 ").append(trimmed);
    }
  }
  return text;
}

ToolOutcome session_list_recaps_action(const SessionToolHandles& handles,
                                       const SessionInput& input) {
  auto scope = resolve_tool_scope(ScopeServices{handles.client, handles.sessions},
                                  input.workspace_id, input.project_id);
  if (!scope) return err(std::move(scope).error());
  if (!scope->workspace_id) return err(recap_workspace_missing("list_recaps"));
  // The limit is brought into range before it enters the path, so the service never sees a value
  // outside 1 to 100.
  const std::string path = "/recap/history?workspace_id=" + scope->workspace_id->to_string() +
                           "&limit=" + std::to_string(recap_page_size(input.limit));
  auto reply = handles.client.get<types::JsonValue>(path);
  if (!reply) return err(std::move(reply).error());
  // The text has to be made before the next line moves the reply away.
  std::string text = with_scope_note(render_recap_history(reply->get()), scope->note);
  return tool_result_from_text_and_json(std::move(text), std::move(reply).value().get());
}

// Resolves its scope through resolve_validated_scope, while the listing uses resolve_tool_scope.
// The success text is fixed and promises only that the recap is queued; the reply's content does
// not change it.
ToolOutcome session_trigger_recap_action(const SessionToolHandles& handles,
                                         const SessionInput& input) {
  auto scope = resolve_validated_scope(ScopeServices{handles.client, handles.sessions},
                                       input.workspace_id, input.project_id);
  if (!scope) return err(std::move(scope).error());
  if (!scope->workspace_id) return err(recap_workspace_missing("trigger_recap"));
  const auto body = client::OutgoingBody::from_record(RecapGenerateBody{*scope->workspace_id},
                                                      client::BodyText::by_name);
  auto reply = handles.client.post<types::JsonValue>("/recap/generate", body);
  if (!reply) return err(std::move(reply).error());
  return tool_result_from_text_and_json(with_scope_note(std::string(kRecapQueued), scope->note),
                                        std::move(reply).value().get());
}

}  // namespace qx::tools
