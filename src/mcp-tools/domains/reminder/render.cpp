/*
 * Turns reminder replies into text. A listing is located inside the reply, then each reminder is
 * appended as a numbered line by the same helper that formats a single reminder, so both look
 * alike. The helpers return pointers or references into the caller's JSON, which must stay alive
 * and unmoved while they are used.
 */
#include "mcp-tools/domains/reminder/render.hpp"

#include <nlohmann/json.hpp>
#include <string_view>

#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

// Treats an empty text like a missing one, which lets callers chain fallbacks with a null test: an
// empty title gives way to content.
const std::string* reminder_text_member(const nlohmann::json& reminder, std::string_view key) {
  const std::string* text = types::json_string_member(reminder, key);
  return text != nullptr && !text->empty() ? text : nullptr;
}

const nlohmann::json* reminder_list_of(const nlohmann::json& reply) {
  if (reply.is_array()) return &reply;
  // A member that exists but is not an array does not end the search: an object under "items"
  // still lets an array under "data" be found.
  for (const char* key : {"items", "reminders", "data"}) {
    const nlohmann::json* member = types::json_member(reply, key);
    if (member != nullptr && member->is_array()) return member;
  }
  return nullptr;
}

// Appends the line to `out`, so a listing of many reminders builds one text.
void append_reminder_line(std::string& out, const nlohmann::json& reminder) {
  const std::string* label = reminder_text_member(reminder, "title");
  if (label == nullptr) label = reminder_text_member(reminder, "content");
  out += "**";
  out += label != nullptr ? std::string_view(*label) : std::string_view("(untitled)");
  out += "**";

  const std::string* id = reminder_text_member(reminder, "id");
  if (id == nullptr) id = reminder_text_member(reminder, "reminder_id");
  if (id != nullptr) {
    out += " (id: ";
    out += *id;
    out += ')';
  }

  // Shared by the detail calls below, so the dash goes before whichever part is present first.
  // With no status, a remind_at of T and priority "high" the line ends " — due T, [high]".
  bool first = true;
  const auto detail = [&](std::string_view before, const std::string* text, std::string_view after) {
    if (text == nullptr) return;
    out += first ? " \u2014 " : ", ";
    first = false;
    out += before;
    out += *text;
    out += after;
  };
  detail("", reminder_text_member(reminder, "status"), "");
  detail("due ", reminder_text_member(reminder, "remind_at"), "");
  detail("[", reminder_text_member(reminder, "priority"), "]");
}

}  // namespace

std::string format_reminder_line(const nlohmann::json& reminder) {
  std::string line;
  append_reminder_line(line, reminder);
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
  // Only a capacity estimate to limit reallocation; longer lines still fit.
  text.reserve(text.size() + list->size() * 96);
  std::size_t number = 0;
  for (const nlohmann::json& item : *list) {
    text += std::to_string(++number);
    text += ". ";
    append_reminder_line(text, item);
    text += '\n';
  }
  // The trimmed view starts where `text` does, so its size is enough to cut the final line break.
  text.resize(types::trim_white_space_end(text).size());
  return text;
}

const nlohmann::json& created_reminder_of(const nlohmann::json& reply) {
  // The result may be `reply` itself or a part of it, so it is valid only as long as the reply.
  if (const nlohmann::json* reminder = types::json_member(reply, "reminder")) return *reminder;
  if (const nlohmann::json* data = types::json_member(reply, "data")) return *data;
  return reply;
}

}  // namespace qx::tools
