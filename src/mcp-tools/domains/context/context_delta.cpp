#include "mcp-tools/domains/context/context_delta.hpp"

#include <nlohmann/json.hpp>
#include <span>

#include "mcp-client/records/context_response.hpp"
#include "mcp-tools/domains/init/init_matching.hpp"
#include "mcp-tools/domains/init/routing_context.hpp"
#include "mcp-types/service/context_items.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace {

constexpr std::size_t kAnchorChars = 120;

struct DeltaSignals {
  std::size_t lessons = 0;
  std::size_t prefs = 0;
  std::size_t skills = 0;
  std::size_t memory = 0;
  std::size_t decisions = 0;
  std::optional<std::string> anchor;
};

std::size_t count_items_of(const std::vector<client::SmartContextItem>& items, int kind) {
  std::size_t n = 0;
  for (const auto& item : items) n += types::classify_item_code(item.typ) == kind ? 1 : 0;
  return n;
}

std::string_view first_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

DeltaSignals delta_signals(const client::ContextResponse& reply) {
  DeltaSignals s;
  s.memory = reply.memory_nodes.size();
  s.decisions = reply.recent_decisions.size();
  std::optional<std::string_view> anchor;
  if (!reply.items.empty()) {
    s.lessons = count_items_of(reply.items, types::ITEM_KIND_LESSON);
    s.prefs = count_items_of(reply.items, types::ITEM_KIND_PREFERENCE);
    s.skills = count_items_of(reply.items, types::ITEM_KIND_SKILL);
    const auto lessons = types::select_items_of_kind(
        std::span<const client::SmartContextItem>(reply.items), types::ITEM_KIND_LESSON);
    if (!lessons.empty()) anchor = first_line(lessons.front().get().value);
  } else {
    s.lessons = reply.lessons ? reply.lessons->size() : 0;
    s.prefs = reply.remember_items ? reply.remember_items->size() : 0;
    s.skills = reply.matched_skills.size();
    if (reply.lessons && !reply.lessons->empty() && reply.lessons->front().title) {
      anchor = *reply.lessons->front().title;
    }
  }
  if (anchor && !anchor->empty()) s.anchor = types::take_first_chars(*anchor, kAnchorChars);
  return s;
}

bool contains(const std::optional<std::string>& text, std::string_view needle) {
  return text && text->find(needle) != std::string::npos;
}

}  // namespace

void annotate_fast_route(nlohmann::json& answer, bool implicit) {
  if (!answer.is_object()) {
    nlohmann::json wrapped = nlohmann::json::object();
    wrapped["data"] = std::move(answer);
    answer = std::move(wrapped);
  }
  answer["context_route"] = "hook_fast";
  answer["context_route_reason"] = implicit ? "implicit_read_only_lookup" : "explicit_fast_mode";
  answer["context_route_implicit"] = implicit;
  if (!answer.contains("served_from")) answer["served_from"] = "context_hook_fast";
}

std::optional<bool> has_urgent_overlay_marker(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return text->find("[FLASH]") != std::string_view::npos ||
         text->find("[ACTION_REQUIRED]") != std::string_view::npos;
}

std::string render_context_delta_reply(const client::ContextResponse& reply, bool project_confirmed,
                                       const std::string& routing_key) {
  const DeltaSignals s = delta_signals(reply);
  std::string text = "[CTX-DELTA] Unchanged since previous turn (cache warm). Signals: lessons=";
  text += std::to_string(s.lessons);
  text += " prefs=" + std::to_string(s.prefs);
  text += " skills=" + std::to_string(s.skills);
  text += " memory=" + std::to_string(s.memory);
  text += " decisions=" + std::to_string(s.decisions);
  text += ".";
  if (s.anchor) text += " Top lesson anchor: \"" + *s.anchor + "\".";
  text +=
      " Full payload still in conversation above. Call `context(user_message=\"...\", "
      "mode=\"pack\")` to force re-emit.";
  // The delta is one compact paragraph, so its routing line is the one-line form.
  const std::optional<std::string> line =
      project_scope_confirmation(reply.project_routing, true, project_confirmed);
  if (line && remember_routing_notice(routing_key, *line, false)) {
    text += "\n";
    text += *line;
  }
  return text;
}

bool reply_has_routing_notice(const client::ContextResponse& reply) {
  if (reply.project_routing && routing_needs_confirmation(*reply.project_routing)) return true;
  return contains(reply.context, "[PROJECT_ROUTING]") ||
         contains(reply.summary, "[PROJECT_ROUTING]");
}

WarmBundleKeys warm_bundle_keys(const types::Uuid& workspace,
                                const std::optional<types::Uuid>& project,
                                std::string_view caller_identity, std::string_view turn_identity) {
  std::string key = workspace.to_string();
  key += ':';
  key += project ? project->to_string() : std::string("no_project");
  key += ":coding_task:";
  key += turn_identity;
  key += ":user:";
  key += caller_identity;
  WarmBundleKeys keys{WarmBundleLookup{key, std::string(caller_identity), workspace, project},
                      WarmBundleStore{std::string(turn_identity), std::string(caller_identity), key,
                                      workspace, project}};
  return keys;
}

}  // namespace qx::tools
