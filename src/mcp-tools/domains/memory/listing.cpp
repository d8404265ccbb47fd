/*
 * Turns a service reply of varying shape into a numbered text listing. render_item_listing first
 * has unwrap_list_envelope find the array inside the reply, then writes one line per item, or a
 * "none found" sentence with a hint. The pointers passed between these functions point into the
 * reply, which must outlive them.
 */
#include "mcp-tools/domains/memory/listing.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "mcp-tools/domains/display/memory_titles.hpp"
#include "mcp-types/json/json_value.hpp"

namespace qx::tools {
namespace {

// Order is priority: if a reply holds arrays under both "items" and "docs", "items" is listed.
constexpr std::array<std::string_view, 9> kEnvelopeNames{
    "items", "results", "todos", "tasks", "events", "nodes", "diagrams", "docs", "transcripts"};

// Also in order of priority, so "priority" is shown only for items with none of the four type
// members.
constexpr std::array<std::string_view, 5> kKindMembers{"doc_type", "node_type", "type",
                                                       "event_type", "priority"};

// Each hint starts with a space because it follows "found." directly. Other labels give an empty
// view and the sentence simply ends there.
std::string_view listing_creation_hint(std::string_view label) {
  if (label == "docs") return " Create one with the create_doc action.";
  if (label == "tasks") return " Create one with the create_task action.";
  if (label == "todos") return " Create one with the create_todo action.";
  if (label == "diagrams") return " Create one with the create_diagram action.";
  if (label == "transcripts") return " Transcripts are created automatically during sessions.";
  return {};
}

// The first kind member the item has decides, whatever its type.
const std::string* listing_item_kind(const nlohmann::json& item) {
  for (std::string_view name : kKindMembers) {
    auto it = item.find(name);
    if (it == item.end()) continue;
    // With {"doc_type": null, "node_type": "fact"} this returns null and no kind is shown.
    return it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  }
  return nullptr;
}

void append_listing_line(std::string& out, std::size_t number, const nlohmann::json& item) {
  out += std::to_string(number);
  out += ". **";
  out += derive_display_title(item);
  out += "** (id: ";
  const std::string* id = types::json_string_member(item, "id");
  // An item without a usable id still gets its line. The string_view casts avoid building a
  // temporary string.
  out += id != nullptr ? std::string_view(*id) : std::string_view("\xE2\x80\x94");
  out += ')';
  if (item.is_object()) {
    if (const std::string* kind = listing_item_kind(item)) {
      out += " [";
      out += *kind;
      out += ']';
    }
    if (const std::string* status = types::json_string_member(item, "status")) {
      out += " \xE2\x80\x94 ";
      out += *status;
    }
  }
  out += '\n';
}

}  // namespace

const nlohmann::json* unwrap_list_envelope(const nlohmann::json& reply) {
  const nlohmann::json* current = &reply;
  for (;;) {
    if (current->is_array()) return current;
    if (!current->is_object() || current->empty()) return nullptr;
    for (std::string_view name : kEnvelopeNames) {
      auto it = current->find(name);
      if (it != current->end() && it->is_array()) return &*it;
    }
    // Tried only after the list names fail, so {"data": {"items": [1, 2]}} takes two turns. Each
    // turn goes one level deeper, so the loop ends.
    auto data = current->find("data");
    if (data == current->end()) return nullptr;
    current = &*data;
  }
}

std::string render_item_listing(std::string_view label, const nlohmann::json& reply) {
  const nlohmann::json* list = unwrap_list_envelope(reply);
  std::uint64_t count = 0;
  if (list != nullptr) {
    count = list->size();
  } else if (reply.is_object()) {
    // A bare count without items still tells the agent how many exist.
    auto total = reply.find("total");
    // Unsigned is tested first to keep totals beyond the signed range; the signed branch demands a
    // positive value, as a cast -3 would become huge.
    if (total != reply.end() && total->is_number_unsigned()) {
      count = total->get<std::uint64_t>();
    } else if (total != reply.end() && total->is_number_integer() &&
               total->get<std::int64_t>() > 0) {
      count = static_cast<std::uint64_t>(total->get<std::int64_t>());
    }
  }
  std::string out;
  if (count == 0) {
    out = "No ";
    out += label;
    out += " found.";
    out += listing_creation_hint(label);
    return out;
  }
  out = "Found ";
  out += std::to_string(count);
  out += ' ';
  out += label;
  out += ":\n\n";
  // Reached with a bare total, such as {"total": 12}; the loop below would dereference null.
  if (list == nullptr) return out;
  out.reserve(out.size() + list->size() * 64);
  std::size_t number = 0;
  for (const auto& item : *list) append_listing_line(out, ++number, item);
  return out;
}

}  // namespace qx::tools
