/*
 * Brings the assignees and linked_items of a record into one form, copies them into a reply that
 * lacks them, and renders them as a line of text. Normalizing trims texts, settles kinds on one
 * spelling and drops duplicates, and the first bad element fails the whole value with a Validation
 * error that names its index. The summaries make no such demands: they skip elements that are not
 * objects and fall back on "unknown", so they also take records that were never normalized.
 */
#include "mcp-client/calls/entity_relations.hpp"

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {

using types::ClientError;

namespace {

// normalize_assignees compares with these two entries by index, so a third type would need a
// change there as well as here.
constexpr std::string_view kAssigneeTypes[] = {"human", "agent"};

struct LinkedKindForms {
  std::string_view kind;
  std::initializer_list<std::string_view> forms;
};

// Forms are lower case because the lookup is exact and the caller lower-cases first. A row here
// only makes a word known; whether its kind may be used is up to the allowed_kinds of
// normalize_linked_items.
const LinkedKindForms kLinkedKindForms[] = {
    {"doc", {"doc", "docs", "document", "documents"}},
    {"diagram", {"diagram", "diagrams"}},
    {"plan", {"plan", "plans"}},
    {"task", {"task", "tasks"}},
    {"todo", {"todo", "todos"}},
    {"handoff", {"handoff", "handoffs"}},
    {"runbook", {"runbook", "runbooks"}},
    {"capsule", {"capsule", "capsules"}},
};

ClientError relation_error(std::string text) { return ClientError::Validation{std::move(text)}; }

std::string join_relation_words(std::span<const std::string_view> words) {
  std::string out;
  for (std::string_view word : words) {
    if (!out.empty()) out += ", ";
    out += word;
  }
  return out;
}

// The member trimmed when it is a string that is not blank.
std::optional<std::string> relation_trimmed_text(const nlohmann::json& object, std::string_view name) {
  const std::string* text = types::json_string_member(object, name);
  if (text == nullptr) return std::nullopt;
  const std::string_view trimmed = types::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Writes the trimmed text back, or drops a member that is blank or no string.
void keep_trimmed_or_drop(nlohmann::json& object, const char* name) {
  if (auto text = relation_trimmed_text(object, name)) {
    object[name] = std::move(*text);
  } else {
    object.erase(name);
  }
}

// null: none; an object: a list of it; an array: itself; else no list.
std::optional<nlohmann::json> relation_list(nlohmann::json value) {
  if (value.is_null()) return nlohmann::json::array();
  if (value.is_object()) return nlohmann::json::array({std::move(value)});
  if (value.is_array()) return value;
  return std::nullopt;
}

// Returns the table's view and not the argument's, so the result stays valid after a temporary
// lower-cased string is gone.
std::optional<std::string_view> canonical_linked_kind(std::string_view form) {
  for (const auto& row : kLinkedKindForms) {
    for (std::string_view accepted : row.forms) {
      if (accepted == form) return row.kind;
    }
  }
  return std::nullopt;
}

Result<nlohmann::json, ClientError> normalize_assignees(const nlohmann::json& value) {
  auto list = relation_list(value);
  if (!list) return qx::err(relation_error("assignees must be an array of objects"));
  nlohmann::json out = nlohmann::json::array();
  std::set<std::string> seen;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const nlohmann::json& sent = (*list)[i];
    const std::string at = "assignees[" + std::to_string(i) + "]";
    if (!sent.is_object()) return qx::err(relation_error(at + " must be an object"));
    const auto user_id = relation_trimmed_text(sent, "user_id");
    const auto email = relation_trimmed_text(sent, "email");
    const auto handle = relation_trimmed_text(sent, "handle");
    if (!user_id && !email && !handle) {
      return qx::err(relation_error(at + " requires at least one of user_id, email, or handle"));
    }
    // kind is looked at only when entity_type is absent. A type that is blank or no string leaves
    // "human", "Agent" becomes "agent", and another word such as "bot" is refused.
    const nlohmann::json* type_member = types::json_member(sent, "entity_type");
    if (type_member == nullptr) type_member = types::json_member(sent, "kind");
    std::string type = "human";
    if (type_member != nullptr && type_member->is_string()) {
      const std::string_view trimmed =
          types::trim_white_space(type_member->get_ref<const std::string&>());
      if (!trimmed.empty()) {
        type = types::ascii_lowercase(trimmed);
        if (type != kAssigneeTypes[0] && type != kAssigneeTypes[1]) {
          return qx::err(relation_error(at + ".entity_type must be one of: " +
                                        join_relation_words(kAssigneeTypes)));
        }
      }
    }
    const std::string identity = user_id ? *user_id : email ? *email : *handle;
    // The first of two equal keys is kept. {"user_id": "u1"} and {"user_id": " u1 ", "kind":
    // "Human"} both give "u1|human", so the second goes; {"handle": "h"} gives "h|human" and
    // stays, even if the u1 entry has that handle too.
    if (!seen.insert(identity + "|" + type).second) continue;

    // Starts from a copy so that members unknown here survive; kind is erased because entity_type
    // now holds the type.
    nlohmann::json assignee = sent;
    assignee.erase("kind");
    assignee["entity_type"] = type;
    for (const char* name : {"user_id", "email", "handle", "role"}) {
      keep_trimmed_or_drop(assignee, name);
    }
    out.push_back(std::move(assignee));
  }
  return out;
}

bool has_object_relation(const nlohmann::json* list) {
  if (list == nullptr || !list->is_array()) return false;
  for (const auto& element : *list) {
    if (element.is_object()) return true;
  }
  return false;
}

// Absent, null and [] count as nothing; other values, {} and a string included, count as
// something.
bool empty_relation(const nlohmann::json* value) {
  return value == nullptr || value->is_null() || (value->is_array() && value->empty());
}

}  // namespace

Result<nlohmann::json, ClientError> normalize_linked_items(
    const nlohmann::json& value, std::span<const std::string_view> allowed_kinds) {
  auto list = relation_list(value);
  if (!list) return qx::err(relation_error("linked_items must be an array of objects"));
  nlohmann::json out = nlohmann::json::array();
  std::set<std::string> seen;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const nlohmann::json& sent = (*list)[i];
    const std::string at = "linked_items[" + std::to_string(i) + "]";
    if (!sent.is_object()) return qx::err(relation_error(at + " must be an object"));
    const auto kind_sent = relation_trimmed_text(sent, "kind");
    if (!kind_sent) return qx::err(relation_error(at + ".kind is required"));
    // Empty for an unknown word, which is why the check below tests kind before comparing; past
    // that check it is set and may be dereferenced.
    const auto kind = canonical_linked_kind(types::ascii_lowercase(*kind_sent));
    bool allowed = false;
    for (std::string_view k : allowed_kinds) allowed = allowed || (kind && *kind == k);
    if (!allowed) {
      return qx::err(relation_error(at + ".kind '" + *kind_sent + "' is invalid; use one of: " +
                                    join_relation_words(allowed_kinds)));
    }
    // A numeric id counts as missing: 7 is refused, "7" passes.
    const auto id = relation_trimmed_text(sent, "id");
    if (!id) return qx::err(relation_error(at + ".id is required"));
    // The key uses the canonical kind: with doc allowed, {"kind": "Docs", "id": "7"} and {"kind":
    // "document", "id": "7"} both give "doc:7" and the first is kept. The same id under another
    // kind is a different item.
    if (!seen.insert(std::string(*kind) + ":" + *id).second) continue;

    nlohmann::json item = sent;
    item["kind"] = *kind;
    item["id"] = *id;
    for (const char* name : {"title_snapshot", "status_snapshot", "updated_at"}) {
      keep_trimmed_or_drop(item, name);
    }
    out.push_back(std::move(item));
  }
  return out;
}

Result<void, ClientError> normalize_entity_relations(nlohmann::json& value) {
  if (!value.is_object()) return {};
  // Both results wait here until both lists have passed, so an error leaves the value as it was. A
  // member that is absent stays absent, while one sent as null becomes [].
  std::optional<nlohmann::json> assignees;
  std::optional<nlohmann::json> linked;
  if (auto it = value.find("assignees"); it != value.end()) {
    auto normalized = normalize_assignees(*it);
    if (!normalized) return qx::err(std::move(normalized).error());
    assignees = std::move(normalized).value();
  }
  if (auto it = value.find("linked_items"); it != value.end()) {
    auto normalized = normalize_linked_items(*it, TICKET_LINKED_KINDS);
    if (!normalized) return qx::err(std::move(normalized).error());
    linked = std::move(normalized).value();
  }
  if (assignees) value["assignees"] = std::move(*assignees);
  if (linked) value["linked_items"] = std::move(*linked);
  return {};
}

void backfill_entity_relations(const nlohmann::json& body, nlohmann::json& reply) {
  if (!body.is_object() || !reply.is_object()) return;
  nlohmann::json* record = &reply;
  // The first of these names that holds an object is taken as the record, and the pointer makes
  // the writes below land inside the reply. A reply with none of them is filled at its top level.
  for (const char* name : {"ticket", "data", "entity", "item", "result"}) {
    if (auto it = reply.find(name); it != reply.end() && it->is_object()) {
      record = &*it;
      break;
    }
  }
  for (const char* name : {"assignees", "linked_items"}) {
    const nlohmann::json* sent = types::json_member(body, name);
    if (empty_relation(sent)) continue;
    // A list with elements in the reply wins, even when it differs from the one sent.
    if (empty_relation(types::json_member(*record, name))) (*record)[name] = *sent;
  }
}

// An object with handle "h1", role "lead" and entity_type "agent" gives "h1 (lead) [agent]". Email
// comes before handle and user_id here, unlike the duplicate key in normalize_assignees, which
// takes user_id first.
std::string assignee_label(const nlohmann::json& assignee) {
  std::string label = "unknown";
  for (std::string_view name : {"email", "handle", "user_id"}) {
    if (const auto* member = types::json_member(assignee, name)) {
      if (member->is_string()) label = member->get<std::string>();
      break;
    }
  }
  if (const auto* role = types::json_string_member(assignee, "role"); role && !role->empty()) {
    label += " (" + *role + ")";
  }
  const nlohmann::json* type = types::json_member(assignee, "entity_type");
  if (type == nullptr) type = types::json_member(assignee, "kind");
  if (type != nullptr && type->is_string() && type->get_ref<const std::string&>() == "agent") {
    label += " [agent]";
  }
  return label;
}

std::optional<std::string> summarize_linked_items(const nlohmann::json& record) {
  const nlohmann::json* items = types::json_member(record, "linked_items");
  if (!has_object_relation(items)) return std::nullopt;
  std::map<std::string, std::size_t> per_kind;
  std::size_t count = 0;
  std::size_t stale = 0;
  for (const auto& item : *items) {
    if (!item.is_object()) continue;
    ++count;
    const std::string* kind = types::json_string_member(item, "kind");
    ++per_kind[kind != nullptr ? *kind : std::string("unknown")];
    // Stale means that the title or the time is missing or blank; the age of updated_at is not
    // checked.
    if (!relation_trimmed_text(item, "title_snapshot") || !relation_trimmed_text(item, "updated_at")) ++stale;
  }
  std::string text = "linked: " + std::to_string(count) + " (";
  bool first = true;
  // The map sorts by kind, so the order of the items does not matter: two docs and a task give
  // "linked: 3 (doc=2, task=1)".
  for (const auto& [kind, n] : per_kind) {
    if (!first) text += ", ";
    first = false;
    text += kind + "=" + std::to_string(n);
  }
  text += ")";
  if (stale > 0) {
    text += "; " + std::to_string(stale) +
            " snapshot(s) may be stale \u2014 refresh title_snapshot/updated_at";
  }
  return text;
}

std::string summarize_entity_relations(std::string_view base, const nlohmann::json& record) {
  std::vector<std::string> segments;
  segments.emplace_back(base);
  const nlohmann::json* assignees = types::json_member(record, "assignees");
  if (has_object_relation(assignees)) {
    std::string labels;
    bool first = true;
    for (const auto& assignee : *assignees) {
      if (!assignee.is_object()) continue;
      if (!first) labels += ", ";
      first = false;
      labels += assignee_label(assignee);
    }
    segments.push_back("assignees: " + labels);
  }
  if (auto linked = summarize_linked_items(record)) segments.push_back(std::move(*linked));
  std::string out;
  for (const auto& segment : segments) {
    // An empty base is left out, so the line never opens with a separator. Base "T1" with assignee
    // "h1" and one linked doc, its snapshots filled in, gives "T1 | assignees: h1 | linked: 1
    // (doc=1)".
    if (segment.empty()) continue;
    if (!out.empty()) out += " | ";
    out += segment;
  }
  return out;
}

}  // namespace qx::client
