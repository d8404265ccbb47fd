/*
 * Renders skill records as text and merges skill listings. The member readers at the top absorb
 * missing or mistyped values, so both renderers can take records straight from a reply.
 * merge_skill_list_items works on the JSON before rendering: it appends the records of a second
 * reply that pass the call's filters and are not yet listed, then applies the limit. It shares the
 * identity key and the governance suffix with the payload readers.
 */
#include "mcp-tools/domains/skill/text.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "mcp-tools/domains/skill/call.hpp"
#include "mcp-tools/domains/skill/payloads.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// The member when it is a string, else "?"; a view into the record.
std::string_view skill_text_view(const json& record, std::string_view key) {
  // The view borrows from `record`, so it must be used while the record lives; the "?" fallback is
  // a literal and stays valid.
  if (record.is_object()) {
    const auto& members = record.get_ref<const json::object_t&>();
    const auto it = members.find(key);
    if (it != members.end() && it->second.is_string()) {
      return it->second.get_ref<const std::string&>();
    }
  }
  return "?";
}

std::string skill_text_string(const json& record, const char* key, std::string_view fallback) {
  if (record.is_object()) {
    const auto it = record.find(key);
    if (it != record.end() && it->is_string()) return it->get<std::string>();
  }
  return std::string(fallback);
}

// A signed 64-bit reading; fractions and unsigned values past the range
// count as missing.
std::optional<std::int64_t> skill_text_integer(const json& value) {
  // The library answers is_number_integer with true for unsigned values as well, so those are left
  // to the range check below.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(u);
    }
  }
  return std::nullopt;
}

// The fallback covers a missing key as well as a value that is no signed 64-bit integer, so a
// priority of "high" or 2.5 shows the default.
std::int64_t skill_text_integer_member(const json& record, const char* key, std::int64_t fallback) {
  if (!record.is_object()) return fallback;
  const auto it = record.find(key);
  if (it == record.end()) return fallback;
  return skill_text_integer(*it).value_or(fallback);
}

// Entries that are not strings are passed over without leaving a comma. An empty result lets the
// caller drop the whole line.
std::string skill_text_joined_strings(const json& record, const char* key) {
  std::string out;
  if (!record.is_object()) return out;
  const auto it = record.find(key);
  if (it == record.end() || !it->is_array()) return out;
  bool first = true;
  for (const json& e : *it) {
    if (!e.is_string()) continue;
    if (!first) out += ", ";
    out += e.get<std::string>();
    first = false;
  }
  return out;
}

std::string skill_text_trimmed(const std::optional<std::string>& text) {
  return text ? std::string(types::trim_white_space(*text)) : std::string();
}

// A boolean is_personal decides alone, even against the scope. Only when it is missing or of
// another type does the scope "personal" count.
bool skill_text_is_personal(const json& record) {
  if (!record.is_object()) return false;
  if (const auto it = record.find("is_personal"); it != record.end() && it->is_boolean()) {
    return it->get<bool>();
  }
  const auto scope = record.find("scope");
  return scope != record.end() && scope->is_string() && *scope == "personal";
}

bool skill_text_string_equals(const json& record, const char* key, const std::string& wanted) {
  if (!record.is_object()) return false;
  const auto it = record.find(key);
  return it != record.end() && it->is_string() && it->get_ref<const std::string&>() == wanted;
}

// The comparison is exact and case-sensitive: "Ops" in the record does not match a wanted "ops".
bool skill_text_has_category(const json& record, const std::string& wanted) {
  if (!record.is_object()) return false;
  const auto it = record.find("categories");
  if (it == record.end() || !it->is_array()) return false;
  return std::any_of(it->begin(), it->end(),
                     [&](const json& e) { return e.is_string() && e == wanted; });
}

}  // namespace

// The first two lines and the instruction body are always written; the lines between them appear
// only when the record has something for them.
std::string render_skill_detail(const json& record) {
  const std::string name = skill_text_string(record, "name", "?");
  const std::string title = skill_text_string(record, "title", name);
  std::string out = "**" + title + "** (" + name + ")\n";
  out += "Scope: " + skill_text_string(record, "scope", "?") +
         " | Status: " + skill_text_string(record, "status", "?") +
         " | Priority: " + std::to_string(skill_text_integer_member(record, "priority", 50)) +
         " | Version: " + std::to_string(skill_text_integer_member(record, "version", 0)) + "\n";
  const std::string suffix = skill_governance_suffix(record);
  // A suffix such as " | owner=u1" loses its " |" and keeps the space after it, so the line reads
  // "Governance: owner=u1". The view points into `suffix`, which must stay alive until the line is
  // built.
  std::string_view governance = suffix;
  while (governance.starts_with(" |")) governance.remove_prefix(2);
  if (!suffix.empty()) out += "Governance:" + std::string(governance) + "\n";
  if (const std::string triggers = skill_text_joined_strings(record, "trigger_patterns");
      !triggers.empty()) {
    out += "Triggers: " + triggers + "\n";
  }
  if (const std::string categories = skill_text_joined_strings(record, "categories");
      !categories.empty()) {
    out += "Categories: " + categories + "\n";
  }
  if (record.is_object()) {
    if (const auto a = record.find("actions"); a != record.end() && a->is_array() && !a->empty()) {
      out += "Actions: " + std::to_string(a->size()) + " step(s)\n";
    }
    if (const auto m = record.find("capability_manifest");
        m != record.end() && m->is_object() && !m->empty()) {
      out += "Capability manifest: present\n";
    }
  }
  out += "\n" + skill_text_string(record, "instruction_body", "") + "\n";
  return out;
}

// The count is the size of the items array, and each entry gets a line, even one that is not an
// object, which shows "?" in each place. A reply without an items array reads as 0 skills.
types::ToolResult render_skill_list(const json& reply) {
  const json* items = nullptr;
  if (reply.is_object()) {
    if (const auto it = reply.find("items"); it != reply.end() && it->is_array()) items = &*it;
  }
  std::string out = "Found " + std::to_string(items ? items->size() : 0) + " skill(s).\n";
  if (items != nullptr) {
    // One allocation up front for a rough line length, 16000 bytes for 100 skills plus the tip;
    // longer lines only make the string grow again.
    out.reserve(out.size() + items->size() * 160 + SKILL_TEAM_SHARING_TIP.size());
    for (const json& item : *items) {
      out += "- ";
      out += skill_text_view(item, "title");
      out += " (";
      out += skill_text_view(item, "name");
      out += ") [";
      out += skill_text_view(item, "scope");
      out += '|';
      out += skill_text_view(item, "status");
      out += "] id=";
      out += skill_text_view(item, "id");
      append_skill_governance_suffix(out, item);
      out += '\n';
    }
  }
  out += SKILL_TEAM_SHARING_TIP;
  return skill_text_result(std::move(out));
}

// Changes `first` in place. Its own records are neither filtered nor deduplicated, since only
// those of `second` are checked against the call; the limit applies to both.
void merge_skill_list_items(json& first, const json& second, const SkillInput& input) {
  json merged = json::array();
  if (first.is_object()) {
    if (const auto it = first.find("items"); it != first.end() && it->is_array()) merged = *it;
  }
  std::set<std::string> seen;
  // Seeds the set with the records already listed. One without an identity key stays in the
  // listing but cannot block a later record.
  for (const json& record : merged) {
    if (auto key = skill_identity_key(record)) seen.insert(std::move(*key));
  }
  const json* incoming = nullptr;
  // Accepts a bare array or an object with an items array; any other shape adds nothing.
  if (second.is_array()) {
    incoming = &second;
  } else if (second.is_object()) {
    if (const auto it = second.find("items"); it != second.end() && it->is_array()) incoming = &*it;
  }
  const std::string scope = skill_text_trimmed(input.scope);
  const std::string status = skill_text_trimmed(input.status);
  const std::string category = skill_text_trimmed(input.category);
  if (incoming != nullptr) {
    for (const json& record : *incoming) {
      // The scope "all" means no filter, like a blank one. The filters are applied again here
      // because the match search in the listing code sends only the text, the workspace and a
      // limit.
      if (!scope.empty() && scope != "all" && !skill_text_string_equals(record, "scope", scope)) {
        continue;
      }
      if (!status.empty() && !skill_text_string_equals(record, "status", status)) continue;
      if (input.is_personal && skill_text_is_personal(record) != *input.is_personal) continue;
      if (!category.empty() && !skill_text_has_category(record, category)) continue;
      auto key = skill_identity_key(record);
      // A record without an identity key is dropped, since it could not be told from one already
      // listed. The insert comes after the filters, so a rejected record does not take the key
      // from a later one that passes. With id 7 listed, incoming ids 7, 9 and 9 add a single 9.
      if (!key || !seen.insert(std::move(*key)).second) continue;
      merged.push_back(record);
    }
  }
  if (input.limit) {
    const auto keep = static_cast<std::size_t>(std::clamp<std::int64_t>(*input.limit, 1, 100));
    // Cuts from the end, so the records of `first` outlast the added ones: 8 listed and 5 added
    // with a limit of 10 keep all 8 and the first 2 added.
    if (merged.size() > keep) merged.erase(merged.begin() + static_cast<std::ptrdiff_t>(keep), merged.end());
  }
  // Indexing by a text key throws on an array or a plain value, so anything but an object is
  // replaced first. The other members of an object reply are kept.
  if (!first.is_object()) first = json::object();
  first["items"] = std::move(merged);
}

}  // namespace qx::tools
