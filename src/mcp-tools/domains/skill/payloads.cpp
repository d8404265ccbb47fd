/*
 * Reads loosely shaped skill records and reduces them to an identity key, a governance suffix or
 * name candidates. Members are looked up by key and type-checked before use, so a missing or
 * mistyped one leads to a fallback or a skipped record instead of an exception. The two candidate
 * builders share skill_payload_candidate for the display texts; only the name search adds a rank
 * and sorts.
 */
#include "mcp-tools/domains/skill/payloads.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <tuple>

#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// The pointer refers to the string inside `record`, so it must not outlive it. A find on a JSON
// value that is not an object yields end(), which gives nullptr here.
const std::string* skill_payload_string(const json& record, const char* key) {
  const auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// `id`, or `skill_id` only when the record has no `id` key at all.
const json* skill_payload_id_member(const json& record) {
  if (auto it = record.find("id"); it != record.end()) return &*it;
  if (auto it = record.find("skill_id"); it != record.end()) return &*it;
  return nullptr;
}

// Leaves `rank` unset; collect_skill_name_matches fills it in. A record with neither name nor
// title shows "?" for both.
SkillNameCandidate skill_payload_candidate(const json& record, const types::Uuid& id) {
  SkillNameCandidate c;
  const std::string* name = skill_payload_string(record, "name");
  c.name = name ? *name : "?";
  const std::string* title = skill_payload_string(record, "title");
  c.title = title ? *title : c.name;
  const std::string* scope = skill_payload_string(record, "scope");
  c.scope = scope ? *scope : "?";
  const std::string* status = skill_payload_string(record, "status");
  c.status = status ? *status : "?";
  c.id = id;
  return c;
}

// Both sides of a name comparison go through this, so " Deploy " and "deploy" are equal.
std::string skill_payload_normal(std::string_view text) {
  return types::unicode_lowercase(types::trim_white_space(text));
}

}  // namespace

// An id that is blank or not a string does not end the search: {"id": " ", "name": " build "}
// gives "name:build". The prefixes keep an id and a name with the same text from counting as one
// record.
std::optional<std::string> skill_identity_key(const json& record) {
  if (!record.is_object()) return std::nullopt;
  if (const json* id = skill_payload_id_member(record); id != nullptr && id->is_string()) {
    const std::string_view trimmed = types::trim_white_space(id->get_ref<const std::string&>());
    if (!trimmed.empty()) return "id:" + std::string(trimmed);
  }
  if (const std::string* name = skill_payload_string(record, "name")) {
    const std::string_view trimmed = types::trim_white_space(*name);
    if (!trimmed.empty()) return "name:" + std::string(trimmed);
  }
  return std::nullopt;
}

void append_skill_governance_suffix(std::string& out, const json& record) {
  if (!record.is_object()) return;
  // Written straight onto the line: a listing of a hundred skills built a
  // few temporaries per skill here otherwise.
  const auto& members = record.get_ref<const json::object_t&>();
  // Remembers where the suffix begins, so that the separator can be taken back if no part follows
  // it.
  const std::size_t start = out.size();
  out += " |";
  for (std::string_view key : {"owner_user_id", "created_by", "author_user_id"}) {
    const auto it = members.find(key);
    if (it == members.end()) continue;
    if (it->second.is_string()) out.append(" owner=").append(it->second.get_ref<const std::string&>());
    break;  // the first present key decides, whatever it holds
  }
  if (const std::string* ws = skill_payload_string(record, "workspace_id")) out.append(" workspace=").append(*ws);
  if (const std::string* pj = skill_payload_string(record, "project_id")) out.append(" project=").append(*pj);
  // `sharing` is consulted only when the `visibility` key is absent; a `visibility` that holds
  // null or a number yields no part at all.
  auto visibility = members.find(std::string_view("visibility"));
  if (visibility == members.end()) visibility = members.find(std::string_view("sharing"));
  if (visibility != members.end() && visibility->second.is_string()) {
    out.append(" visibility=").append(visibility->second.get_ref<const std::string&>());
  }
  // Two characters past `start` means only " |" was written, so `out` returns to its former
  // length.
  if (out.size() == start + 2) out.resize(start);
}

std::string skill_governance_suffix(const json& record) {
  std::string suffix;
  append_skill_governance_suffix(suffix, record);
  return suffix;
}

std::vector<SkillNameCandidate> collect_skill_name_matches(std::string_view query,
                                                           const json& reply) {
  std::vector<SkillNameCandidate> out;
  if (!reply.is_object()) return out;
  const auto items = reply.find("items");
  if (items == reply.end() || !items->is_array()) return out;
  const std::string wanted = skill_payload_normal(query);
  // An empty text is contained in every name, so a blank query would otherwise match the whole
  // list.
  if (wanted.empty()) return out;
  for (const json& item : *items) {
    if (!item.is_object()) continue;
    // Only `id` counts here, while skill_candidates_from_items also accepts `skill_id`.
    const std::string* id_text = skill_payload_string(item, "id");
    if (id_text == nullptr) continue;
    auto id = types::Uuid::parse(*id_text);
    if (!id) continue;
    SkillNameCandidate c = skill_payload_candidate(item, *id);
    const std::string name = skill_payload_normal(c.name);
    const std::string title = skill_payload_normal(c.title);
    // The tests run from best to worst because an equal name also contains the query. For
    // "deploy", the name "Deploy" ranks ExactName, a skill merely titled "Deploy" ranks
    // ExactTitle, and the name "deploy-web" ranks NameContains.
    if (name == wanted) {
      c.rank = SkillNameMatch::ExactName;
    } else if (title == wanted) {
      c.rank = SkillNameMatch::ExactTitle;
    } else if (name.find(wanted) != std::string::npos) {
      c.rank = SkillNameMatch::NameContains;
    } else if (title.find(wanted) != std::string::npos) {
      c.rank = SkillNameMatch::TitleContains;
    } else {
      continue;
    }
    out.push_back(std::move(c));
  }
  // The id bytes come last as a tie-breaker, so skills with equal rank, name and title still get a
  // fixed order, which std::sort alone does not promise.
  std::sort(out.begin(), out.end(), [](const SkillNameCandidate& a, const SkillNameCandidate& b) {
    return std::tie(a.rank, a.name, a.title, a.id.bytes) <
           std::tie(b.rank, b.name, b.title, b.id.bytes);
  });
  return out;
}

// Takes the array itself, not the reply object around it. Records without a parsable id are
// dropped, so the result can be shorter than the list.
std::vector<SkillNameCandidate> skill_candidates_from_items(const json& items) {
  std::vector<SkillNameCandidate> out;
  if (!items.is_array()) return out;
  for (const json& item : items) {
    if (!item.is_object()) continue;
    const json* id = skill_payload_id_member(item);
    if (id == nullptr || !id->is_string()) continue;
    if (auto parsed = types::Uuid::parse(id->get_ref<const std::string&>())) {
      out.push_back(skill_payload_candidate(item, *parsed));
    }
  }
  return out;
}

std::string skill_candidate_line(const SkillNameCandidate& c) {
  return "- " + c.name + " (" + c.title + ") [" + c.scope + "|" + c.status +
         "] id=" + c.id.to_string();
}

}  // namespace qx::tools
