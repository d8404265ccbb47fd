/*
 * Turns an inbox reply into text lines for the agent. The payload is found first, under "data" or
 * in the reply itself; then each notice up to the limit becomes one line with a label, optional
 * marks and the call that acks it. A last line tells how many notices were left out. Members of
 * the wrong type are passed over, so odd replies still render.
 */
#include "mcp-tools/domains/coordination/coordination_notices.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

// Returns a reference into the argument, so the reply has to outlive the payload and must not be
// moved from while it is in use.
const nlohmann::json& coordination_reply_payload(const nlohmann::json& reply) {
  if (const nlohmann::json* data = types::json_member(reply, "data")) return *data;
  return reply;
}

namespace {

using nlohmann::json;

// A blank reason counts as none and gives way to the title. The reason is trimmed, the title is
// returned as it stands.
std::string notice_label(const json& notice) {
  if (const std::string* reason = types::json_string_member(notice, "reason")) {
    const std::string_view trimmed = types::trim_white_space(*reason);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  if (const std::string* title = types::json_string_member(notice, "title")) return *title;
  return "shared context";
}

// Only the first of the three members that holds a string decides; a text
// that is no UUID never marks the notice.
bool from_other_project(const json& notice, const std::optional<types::Uuid>& current) {
  if (!current) return false;
  for (const char* name : {"from_project_id", "project_id", "source_project_id"}) {
    const std::string* text = types::json_string_member(notice, name);
    if (text == nullptr) continue;
    auto parsed = types::Uuid::parse(*text);
    return parsed.ok() && *parsed != *current;
  }
  return false;
}

bool is_normal_urgency(std::string_view urgency) {
  return types::ascii_lowercase(urgency) == "normal";
}

// The service's own total comes first: total_pending 12 with 5 shown gives 7. If it is unusable or
// not above `shown`, the array's length decides, so 8 notices give 3. A bare `truncated` flag
// carries no number and yields 1.
std::uint64_t notices_not_shown(const json& payload, std::size_t count, std::size_t shown) {
  if (const json* total = types::json_member(payload, "total_pending");
      total && total->is_number_integer() &&
      (total->is_number_unsigned() || total->get<std::int64_t>() >= 0)) {
    // The sign was tested above, because a negative total would convert to a huge unsigned one.
    const auto pending = total->get<std::uint64_t>();
    if (pending > shown) return pending - shown;
  }
  if (count > kCoordinationNoticesShown) return count - kCoordinationNoticesShown;
  if (const json* truncated = types::json_member(payload, "truncated");
      truncated && truncated->is_boolean() && truncated->get<bool>()) {
    return 1;
  }
  return 0;
}

}  // namespace

std::string render_coordination_notices(const json& reply,
                                        const std::optional<types::Uuid>& current_project) {
  const json& payload = coordination_reply_payload(reply);
  const json* notices = types::json_member(payload, "notices");
  if (notices == nullptr || !notices->is_array() || notices->empty()) return {};

  std::string text;
  const std::size_t count = notices->size();
  const std::size_t shown = count < kCoordinationNoticesShown ? count : kCoordinationNoticesShown;
  for (std::size_t i = 0; i < shown; ++i) {
    const json& notice = (*notices)[i];
    text += "[COORDINATION] ";
    if (from_other_project(notice, current_project)) text += "[other project] ";
    text += notice_label(notice);
    if (const std::string* urgency = types::json_string_member(notice, "urgency")) {
      const std::string_view trimmed = types::trim_white_space(*urgency);
      // "Normal" in any letter case adds nothing to the line; another value, such as "High", is
      // printed in its own spelling as " (urgency=High)".
      if (!trimmed.empty() && !is_normal_urgency(trimmed)) {
        text += " (urgency=";
        text += trimmed;
        text += ')';
      }
    }
    const std::string* id = types::json_string_member(notice, "id");
    text += " \u2014 ack via coordination(action=\"ack\", notice_id=\"";
    if (id != nullptr) text += *id;
    text += "\")\n";
  }
  if (const std::uint64_t more = notices_not_shown(payload, count, shown); more != 0) {
    text += "[COORDINATION] \u2026 " + std::to_string(more) +
            " more \u2014 coordination(action=\"inbox\") lists them; ack each one explicitly.\n";
  }
  return text;
}

}  // namespace qx::tools
