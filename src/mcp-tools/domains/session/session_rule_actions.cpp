/*
 * Fetches suggested rules, sends the user's decision on one, and reports their statistics, each as
 * a text with the JSON behind it. A failed request does not become an error here: the action
 * builds a JSON value of its own with a message, and the same render function handles it like a
 * real reply. Only a bad rule id or rule action is returned as an error, before anything is sent.
 * The render functions read from the `data` object when the reply has one, else from the reply
 * itself.
 */
#include "mcp-tools/domains/session/session_rule_actions.hpp"

#include <charconv>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

#include "mcp-session/manager.hpp"
#include "mcp-tools/degraded_notes.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;
namespace j = types::json;

struct SuggestedRuleActionBody {
  std::string action;
  // Sent as null when absent, so the key is in every body.
  std::optional<std::string> modified_instruction;
};

const j::Record& describe(const SuggestedRuleActionBody*) {
  static constexpr j::Field fields[] = {
      j::field<&SuggestedRuleActionBody::action>("action"),
      j::field<&SuggestedRuleActionBody::modified_instruction>("modified_instruction")
          .written_as_null(),
  };
  static constexpr j::Record record{"SuggestedRuleActionBody", fields};
  return record;
}

constexpr std::string_view kRulesUnavailable = "Suggested rules feature not available";
constexpr std::string_view kRuleStatsUnavailable = "Suggested rules stats not available";
constexpr std::string_view kRulesHeader =
    "[SUGGESTED_RULES] Quorvelantrix detected patterns and suggests new rules. Present these to "
    "the user and let them accept/reject via session(action=\"suggested_rule_action\", "
    "rule_id=\"...\", rule_action=\"accept|reject\").";

// Returns a reference into reply, not a copy, so reply must outlive the result. {"data": {"rules":
// []}} gives the inner object; when `data` is a list, the whole reply is used.
const json& rules_container(const json& reply) {
  const json* data = types::json_member(reply, "data");
  return data != nullptr && data->is_object() ? *data : reply;
}

// The container's `message` when it has one, else the top level's; only a
// text that is not blank, trimmed.
std::optional<std::string> rules_message(const json& reply) {
  const json* message = types::json_member(rules_container(reply), "message");
  // The top level is asked only when the container has no such member. A container message of the
  // wrong type ends in no message, without a second try.
  if (message == nullptr) message = types::json_member(reply, "message");
  if (message == nullptr || !message->is_string()) return std::nullopt;
  const std::string_view trimmed = types::trim_white_space(message->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::int64_t> rules_int(const json* value) {
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  // The JSON library keeps large positive integers as unsigned. 9223372036854775808 is one more
  // than std::int64_t can hold and is rejected here, as the conversion below could not represent
  // it.
  if (value->is_number_unsigned() &&
      value->get<std::uint64_t>() >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return value->get<std::int64_t>();
}

// "n/a" keeps an absent or unusable count apart from a real 0.
std::string rules_int_text(const json* value) {
  const auto number = rules_int(value);
  return number ? std::to_string(*number) : "n/a";
}

std::string rules_text_or(const json& object, const char* key, std::string_view fallback) {
  const std::string* text = types::json_string_member(object, key);
  return text != nullptr ? *text : std::string(fallback);
}

// A share is shown as a whole percentage: 0.5 gives "50%". The value is not clamped, so 1.5 gives
// "150%". snprintf cuts off what does not fit and still ends the text, so an extreme number cannot
// overrun the buffer.
std::string rule_confidence(const json& rule) {
  const json* value = types::json_member(rule, "confidence");
  if (value == nullptr || !value->is_number()) return "n/a";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.0f%%", value->get<double>() * 100.0);
  return buffer;
}

// Builds one line, newline included, and puts a fixed word wherever a field is missing. The `rule`
// key is read only when `instruction` is absent; a value that is no text shows as "(no
// instruction)".
std::string rule_line(const json& rule) {
  const json* instruction = types::json_member(rule, "instruction");
  if (instruction == nullptr) instruction = types::json_member(rule, "rule");
  const bool has_instruction = instruction != nullptr && instruction->is_string();
  std::string sources;
  if (const json* ids = types::json_member(rule, "source_lesson_ids"); ids && ids->is_array()) {
    for (const json& id : *ids) {
      // Entries that are not text are skipped before the comma is added: ["a", 7, "b"] gives
      // "a,b". If none remain, the line says "none".
      if (!id.is_string()) continue;
      if (!sources.empty()) sources += ',';
      sources += id.get_ref<const std::string&>();
    }
  }
  return "[SUGGESTED_RULES] [" + rules_text_or(rule, "category", "general") + "] " +
         (has_instruction ? instruction->get<std::string>() : "(no instruction)") +
         " (confidence: " + rule_confidence(rule) + ", seen " +
         rules_int_text(types::json_member(rule, "occurrence_count")) +
         "x) id=" + rules_text_or(rule, "id", "unknown") +
         " source_lesson_ids=" + (sources.empty() ? "none" : sources) + "\n";
}

// The container's rule list: the first of the keys present decides.
std::vector<json> rules_of(const json& container) {
  for (const char* key : {"rules", "items", "suggested_rules"}) {
    const json* list = types::json_member(container, key);
    if (list == nullptr) continue;
    // Unlike the search for recaps, a value of the wrong type ends the search: {"rules": {},
    // "items": [1]} gives no rules.
    return list->is_array() ? list->get<std::vector<json>>() : std::vector<json>{};
  }
  return {};
}

std::string trimmed_end(std::string_view text) {
  return std::string(types::trim_white_space_end(text));
}

// std::to_chars writes the shortest digits that read back as the same double and ignores the
// locale, so 0.7 becomes "0.7" with a point. The buffer is larger than any such text, so the error
// code needs no check.
std::string shortest_number(double value) {
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, written.ptr);
}

ToolOutcome rules_reply(std::string text, json reply) {
  return tool_result_from_text_and_json(std::move(text), std::move(reply));
}

}  // namespace

// Has two forms. Without rules the text carries the reply's message and the degraded notes; with
// rules it lists them, then the native guidance if there is a snippet, then the degraded notes.
std::string render_suggested_rules(const json& reply) {
  const json& container = rules_container(reply);
  const std::vector<json> rules = rules_of(container);
  if (rules.empty()) {
    std::string text = "[SUGGESTED_RULES] No pending rule suggestions.";
    // Takes the reply, not the container, because rules_message looks in both places. This is also
    // how the message of a failed request becomes visible.
    if (const auto message = rules_message(reply)) text += "\n[PARTIAL] suggested rules: " + *message;
    const std::string degraded = render_degraded_notes(reply);
    if (!degraded.empty()) text += "\n" + trimmed_end(degraded);
    return text;
  }
  std::string text = std::string(kRulesHeader) + "\n";
  for (const json& rule : rules) text += rule_line(rule);
  const json* guidance = types::json_member(container, "native_guidance");
  if (guidance != nullptr && guidance->is_object()) {
    const std::string* snippet = types::json_string_member(*guidance, "agents_md_snippet");
    // A blank snippet drops the whole guidance part, so no heading appears with nothing to paste.
    if (snippet != nullptr && !types::trim_white_space(*snippet).empty()) {
      text += "[SUGGESTED_RULES] native_guidance heading=\"" +
              rules_text_or(*guidance, "heading", "Quorvelantrix rules") +
              "\" \u2014 paste into the rules file:\n" + trimmed_end(*snippet) + "\n";
    }
  }
  text += render_degraded_notes(reply);
  // Each part ends in its own newline; only the last one is removed.
  return trimmed_end(text);
}

std::string render_rule_action_result(const json& reply, std::string_view action,
                                      const types::Uuid& rule_id) {
  const json& container = rules_container(reply);
  // Three states are needed: true, false, and no flag in the reply, which prints as "unknown".
  std::optional<bool> success;
  for (const char* key : {"success", "applied"}) {
    const json* flag = types::json_member(container, key);
    // A flag that is no boolean is passed over: {"success": "yes", "applied": true} counts as
    // success.
    if (flag != nullptr && flag->is_boolean()) {
      success = flag->get<bool>();
      break;
    }
  }
  std::string text = "[SUGGESTED_RULES] action=" + std::string(action) +
                     " rule_id=" + rule_id.to_string() +
                     " success=" + (success ? (*success ? "true" : "false") : "unknown");
  if (const std::string* status = types::json_string_member(container, "status")) {
    text += " status=" + *status;
  }
  if (const auto message = rules_message(reply)) {
    // The comparison holds only for a flag that is present and false, so an unknown result gets
    // the dash and not the partial mark.
    text += (success == false ? "\n[PARTIAL] " : " \u2014 ") + *message;
  }
  return text;
}

std::string render_suggested_rule_stats(const json& reply) {
  const json& container = rules_container(reply);
  std::string text =
      "[SUGGESTED_RULES] stats total=" + rules_int_text(types::json_member(container, "total_suggested")) +
      " accepted=" + rules_int_text(types::json_member(container, "accepted")) +
      " rejected=" + rules_int_text(types::json_member(container, "rejected")) +
      " pending=" + rules_int_text(types::json_member(container, "pending"));
  // The message is looked up only in an object; for any other reply the line has just its counts.
  if (reply.is_object()) {
    if (const auto message = rules_message(reply)) text += "\n[PARTIAL] suggested rules: " + *message;
  }
  return text;
}

ToolOutcome session_list_suggested_rules_action(const SessionToolHandles& handles,
                                                const SessionInput& input) {
  auto workspace = types::Uuid::parse_optional(input.workspace_id);
  auto project = types::Uuid::parse_optional(input.project_id);
  // The session may be null. Each id is filled in on its own, and an id from the call wins. One
  // snapshot serves both, so they come from the same state.
  if (handles.sessions) {
    const auto state = handles.sessions->snapshot_state();
    if (!workspace) workspace = state.workspace_id;
    if (!project) project = state.project_id;
  }
  // Each optional parameter ends in "&" and the fixed format parameter closes the query, so no
  // separator is left over. With just a workspace W the result is
  // "/suggested-rules?workspace_id=W&format=envelope".
  std::string path = "/suggested-rules?";
  if (workspace) path += "workspace_id=" + workspace->to_string() + "&";
  if (project) path += "project_id=" + project->to_string() + "&";
  if (input.min_confidence) path += "min_confidence=" + shortest_number(*input.min_confidence) + "&";
  path += "format=envelope";
  auto reply = handles.client.get<types::JsonValue>(path);
  // On failure the empty list leads the renderer to its text for no suggestions, and the message
  // adds why.
  json value = reply ? std::move(reply->get())
                     : json{{"message", std::string(kRulesUnavailable)}, {"rules", json::array()}};
  // The text must be made first, because the next line moves value into the reply.
  std::string text = render_suggested_rules(value);
  return rules_reply(std::move(text), std::move(value));
}

ToolOutcome session_suggested_rule_action(const SessionToolHandles& handles,
                                          const SessionInput& input) {
  auto rule_id = require_rule_id(input.rule_id);
  if (!rule_id) return err(std::move(rule_id).error());
  auto action = require_rule_action(input.rule_action);
  if (!action) return err(std::move(action).error());
  // Built only after both checks have passed, so the path and body carry a parsed id and an
  // accepted action.
  const SuggestedRuleActionBody request{*action, input.modified_instruction};
  auto reply = handles.client.post<types::JsonValue>(
      "/suggested-rules/" + rule_id->to_string() + "/action",
      client::OutgoingBody::from_record(request, client::BodyText::by_name));
  // The false flag makes the renderer print success=false and put the partial mark before the
  // message.
  json value = reply ? std::move(reply->get())
                     : json{{"message", std::string(kRulesUnavailable)}, {"success", false}};
  std::string text = render_rule_action_result(value, *action, *rule_id);
  return rules_reply(std::move(text), std::move(value));
}

ToolOutcome session_suggested_rules_stats_action(const SessionToolHandles& handles,
                                                 const SessionInput& input) {
  // Only the call's own workspace narrows the statistics; the session is not consulted, unlike in
  // the listing.
  const auto workspace = types::Uuid::parse_optional(input.workspace_id);
  std::string path = "/suggested-rules/stats";
  if (workspace) path += "?workspace_id=" + workspace->to_string();
  auto reply = handles.client.get<types::JsonValue>(path);
  // After a failure the counts read 0 and not "n/a", so the message is what tells them from real
  // zeros.
  json value = reply ? std::move(reply->get())
                     : json{{"accepted", 0},
                            {"message", std::string(kRuleStatsUnavailable)},
                            {"pending", 0},
                            {"rejected", 0},
                            {"total_suggested", 0}};
  std::string text = render_suggested_rule_stats(value);
  return rules_reply(std::move(text), std::move(value));
}

}  // namespace qx::tools
