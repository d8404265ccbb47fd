#include "mcp-tools/domains/reminder/render.hpp"

#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "mcp-types/json_value.hpp"
#include "mcp-types/unicode_text.hpp"

namespace qx::tools {
namespace {

const std::string* reminder_text_member(const nlohmann::json& reminder, std::string_view key) {
  const std::string* text = types::json_string_member(reminder, key);
  return text != nullptr && !text->empty() ? text : nullptr;
}

const nlohmann::json* reminder_list_of(const nlohmann::json& reply) {
  if (reply.is_array()) return &reply;
  for (const char* key : {"items", "reminders", "data"}) {
    const nlohmann::json* member = types::json_member(reply, key);
    if (member != nullptr && member->is_array()) return member;
  }
  return nullptr;
}

}  // namespace

std::string format_reminder_line(const nlohmann::json& reminder) {
  const std::string* label = reminder_text_member(reminder, "title");
  if (label == nullptr) label = reminder_text_member(reminder, "content");
  std::string line = "**" + (label != nullptr ? *label : std::string("(untitled)")) + "**";

  const std::string* id = reminder_text_member(reminder, "id");
  if (id == nullptr) id = reminder_text_member(reminder, "reminder_id");
  if (id != nullptr) line += " (id: " + *id + ")";

  std::vector<std::string> details;
  if (const std::string* status = reminder_text_member(reminder, "status")) {
    details.push_back(*status);
  }
  if (const std::string* due = reminder_text_member(reminder, "remind_at")) {
    details.push_back("due " + *due);
  }
  if (const std::string* priority = reminder_text_member(reminder, "priority")) {
    details.push_back("[" + *priority + "]");
  }
  for (std::size_t i = 0; i < details.size(); ++i) {
    line += i == 0 ? " \u2014 " : ", ";
    line += details[i];
  }
  return line;
}

std::string render_reminder_list(const nlohmann::json& reply, ReminderListing listing) {
  const bool active = listing == ReminderListing::active;
  const nlohmann::json* list = reminder_list_of(reply);
  if (list == nullptr || list->empty()) {
    return active ? "No active reminders." : "No reminders found.";
  }
  std::string text = "Found " + std::to_string(list->size()) + " " +
                     (active ? "active " : "") + "reminder(s):\n\n";
  std::size_t number = 0;
  for (const nlohmann::json& item : *list) {
    text += std::to_string(++number) + ". " + format_reminder_line(item) + "\n";
  }
  text.resize(types::trim_white_space_end(text).size());
  return text;
}

const nlohmann::json& created_reminder_of(const nlohmann::json& reply) {
  if (const nlohmann::json* reminder = types::json_member(reply, "reminder")) return *reminder;
  if (const nlohmann::json* data = types::json_member(reply, "data")) return *data;
  return reply;
}

}  // namespace qx::tools
