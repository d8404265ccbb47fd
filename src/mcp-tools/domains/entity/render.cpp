/*
 * Formats records as one-line Markdown summaries for the list and get replies.
 * render_entity_record first unwraps the record from its reply and drops the parts it lacks, while
 * render_entity_list_line takes a bare item and keeps a fixed numbered shape. Both take the title
 * from entity_title and the badge from entity_badge, and both end in entity_render_details, which
 * adds relations for tickets.
 */
#include "mcp-tools/domains/entity/render.hpp"

#include <limits>
#include <nlohmann/json.hpp>

#include "mcp-client/calls/entity_relations.hpp"
#include "mcp-tools/domains/entity/lookup.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

// The order is the precedence: a record with kind "bug" and priority "high" shows [bug], and a
// blank kind lets severity be tried.
constexpr std::string_view kEntityBadgeMembers[] = {"kind",     "severity", "impact",
                                                    "bucket",   "doc_type", "priority"};
constexpr std::string_view kEntityStatusSeparator = " — ";
constexpr std::string_view kEntityRecordMembers[] = {"data", "entity", "item", "result"};

// The member named after the kind wins over the general wrappers, and just one level is unwrapped.
// Without an object inside, the reply itself is taken as the record. The returned reference points
// into the reply.
const nlohmann::json& entity_render_record_of(std::string_view kind, const nlohmann::json& reply) {
  if (!reply.is_object()) return reply;
  const nlohmann::json* own = types::json_member(reply, kind);
  if (own && own->is_object()) return *own;
  for (std::string_view member : kEntityRecordMembers) {
    const nlohmann::json* found = types::json_member(reply, member);
    if (found && found->is_object()) return *found;
  }
  return reply;
}

std::optional<std::string> entity_render_id(const nlohmann::json& record) {
  const nlohmann::json* id = types::json_member(record, "id");
  if (id == nullptr) return std::nullopt;
  if (id->is_string()) return id->get<std::string>();
  if (id->is_number_integer()) {
    // An unsigned value above the signed 64-bit maximum would not survive the conversion below, so
    // it counts as no id. Testing for unsigned first keeps a negative id from being turned into a
    // huge number.
    if (id->is_number_unsigned() &&
        id->get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return std::to_string(id->get<std::int64_t>());
  }
  return std::nullopt;
}

std::string entity_render_details(std::string_view kind, std::string line,
                                  const nlohmann::json& record) {
  // Other kinds keep their line unchanged.
  if (kind != "ticket") return line;
  return client::summarize_entity_relations(line, record);
}

}  // namespace

std::optional<std::string> entity_badge(const nlohmann::json& record) {
  for (std::string_view member : kEntityBadgeMembers) {
    const std::string* text = types::json_string_member(record, member);
    if (text == nullptr) continue;
    const std::string_view trimmed = types::trim_white_space(*text);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

std::string render_entity_record(std::string_view kind, const nlohmann::json& reply) {
  const nlohmann::json& record = entity_render_record_of(kind, reply);
  const std::optional<std::string> id = entity_render_id(record);
  const std::string title = entity_title(record);
  std::string line;
  // This text must match the fallback in entity_title, which signals a missing title. {"id": 7,
  // "kind": "bug", "status": "open"} then starts as "id: 7 [bug] — open", with no empty bold
  // title.
  if (title == "(no title)") {
    if (id) line = "id: " + *id;
  } else {
    line = "**" + title + "**";
    if (id) line += " (id: " + *id + ")";
  }
  if (auto badge = entity_badge(record)) {
    // Separators are added only after existing text, so a line never begins with one.
    if (!line.empty()) line.push_back(' ');
    line += "[" + *badge + "]";
  }
  if (const std::string* status = types::json_string_member(record, "status")) {
    if (!line.empty()) line += kEntityStatusSeparator;
    line += *status;
  }
  return entity_render_details(kind, std::move(line), record);
}

std::string render_entity_list_line(std::string_view kind, std::size_t number,
                                    const nlohmann::json& item) {
  // Only a text id is shown here; a missing or numeric one appears as a dash. A full line looks
  // like "1. **Fix login** (id: abc) [bug] — open".
  const std::string* id = types::json_string_member(item, "id");
  std::string line = std::to_string(number) + ". **" + entity_title(item) +
                     "** (id: " + (id ? *id : std::string("—")) + ")";
  if (auto badge = entity_badge(item)) line += " [" + *badge + "]";
  if (const std::string* status = types::json_string_member(item, "status")) {
    line += kEntityStatusSeparator;
    line += *status;
  }
  return entity_render_details(kind, std::move(line), item);
}

}  // namespace qx::tools
