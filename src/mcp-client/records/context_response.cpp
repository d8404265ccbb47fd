/*
 * Reads, writes, copies and measures the smart-context reply. The table in describe drives
 * decoding, encoding, the list of member names and name lookup, so a new member starts there.
 * Decoding reports failure through the Decoded result. The text floor is computed from the struct
 * directly, without encoding the reply.
 */
#include "mcp-client/records/context_response.hpp"

#include <array>
#include <nlohmann/json.hpp>

namespace qx::client {

namespace json = types::json;

const json::Record& describe(const ContextResponse*) {
  using R = ContextResponse;
  static constexpr json::Field fields[] = {
      json::field<&R::context>("context"),
      json::field<&R::summary>("summary"),
      json::field<&R::lessons>("lessons"),
      json::field<&R::remember_items>("remember_items"),
      json::field<&R::rules_notice>("rules_notice"),
      json::field<&R::version_notice>("version_notice"),
      json::field<&R::semantic_intent>("semantic_intent"),
      json::field<&R::pressure>("pressure"),
      json::field<&R::instructions>("instructions"),
      json::defaulted<&R::suggested_rules>("suggested_rules").omitted_when_empty(),
      json::defaulted<&R::matched_skills>("matched_skills").omitted_when_empty(),
      json::defaulted<&R::recent_decisions>("recent_decisions").omitted_when_empty(),
      json::defaulted<&R::memory_nodes>("memory_nodes").omitted_when_empty(),
      json::defaulted<&R::flash_suggestions>("flash_suggestions").omitted_when_empty(),
      json::field<&R::vcs_context>("vcs_context"),
      json::field<&R::project_routing>("project_routing"),
      json::field<&R::checkout_scope>("checkout_scope"),
      json::defaulted<&R::items>("items").omitted_when_empty(),
      json::field<&R::manifest>("manifest"),
      json::defaulted<&R::matched_skills_typed>("matched_skills_typed").omitted_when_empty(),
      json::field<&R::team_context>("team_context"),
      json::defaulted<&R::team_recommendations>("team_recommendations").omitted_when_empty(),
      json::defaulted<&R::team_governance>("team_governance").omitted_when_empty(),
      json::defaulted<&R::team_priority_signals>("team_priority_signals").omitted_when_empty(),
      json::defaulted<&R::snapshot_insights>("snapshot_insights").omitted_when_empty(),
      json::defaulted<&R::conversation_audit>("conversation_audit").omitted_when_empty(),
      json::field<&R::action_required>("action_required"),
  };
  // extra is attached to the record and not to the field table, so the names it holds do not
  // appear in context_response_member_names.
  static constexpr json::Record record{"ContextResponse", fields, json::extra<&R::extra>()};
  return record;
}

std::span<const std::string_view> context_response_member_names() {
  // Built once, on the first call, and kept static because the returned span points into it.
  static const auto names = [] {
    // The size has to match the 27 table entries by hand. With a 28th entry the loop would stop at
    // 27 and leave the new name out; with 26, the last slot would stay an empty view.
    std::array<std::string_view, 27> out{};
    const auto& fields = describe(static_cast<const ContextResponse*>(nullptr)).fields;
    for (std::size_t i = 0; i < out.size() && i < fields.size(); ++i) out[i] = fields[i].name;
    return out;
  }();
  return names;
}

std::optional<std::string_view> identify_context_response_field(std::string_view name) {
  return identify_member_of<ContextResponse>(name);
}

Decoded<ContextResponse> read_context_response(std::string_view body) {
  return json::from_text<ContextResponse>(body);
}

// Takes the parsed value as an rvalue and moves it on, so the caller must not count on its content
// afterwards.
Decoded<ContextResponse> context_response_from_value(nlohmann::json&& value) {
  return json::from_value<ContextResponse>(std::move(value));
}

std::string write_context_response(const ContextResponse& reply) {
  std::string out;
  // Only a starting capacity; longer replies grow the string.
  out.reserve(128);
  json::to_text(out, reply);
  return out;
}

nlohmann::json context_response_to_value(const ContextResponse& reply) {
  nlohmann::json out;
  json::to_value(reply, out);
  return out;
}

ContextResponse clone_context_response(const ContextResponse& reply) { return reply; }

namespace {

// Escapes and quotes only add to what a string's text takes.
std::size_t raw_text_bytes(const nlohmann::json& value) {
  if (value.is_string()) return value.get_ref<const std::string&>().size();
  // Numbers, booleans and null count as zero, which keeps the sum a lower bound. For
  // {"a":["bc",5]} the name gives 1, "bc" gives 2 and 5 gives 0, so the result is 3.
  std::size_t n = 0;
  if (value.is_object()) {
    for (const auto& [name, member] : value.items()) n += name.size() + raw_text_bytes(member);
  } else if (value.is_array()) {
    for (const nlohmann::json& element : value) n += raw_text_bytes(element);
  }
  return n;
}

}  // namespace

// Adds up text the encoded reply must contain, as a cheap lower bound on its size. Lessons,
// notices, team records and the names of declared members are not counted, so the real text can be
// much longer. A reply with context "abc" and one item of typ "VC", value "x" and no item_type
// gives 3 + 2 + 1 = 6.
std::size_t context_response_text_floor(const ContextResponse& reply) {
  std::size_t n = 0;
  // Looping over pointers avoids copying the texts; an absent one adds nothing.
  for (const auto* text : {&reply.context, &reply.summary, &reply.instructions}) {
    if (*text) n += (*text)->size();
  }
  for (const SmartContextItem& item : reply.items) {
    n += item.typ.size() + item.value.size() + (item.item_type ? item.item_type->size() : 0);
  }
  for (const auto* list :
       {&reply.matched_skills, &reply.recent_decisions, &reply.memory_nodes,
        &reply.flash_suggestions, &reply.snapshot_insights, &reply.conversation_audit}) {
    for (const types::JsonValue& value : *list) n += raw_text_bytes(*value);
  }
  // The names count here because they come from the reply itself and are written along with their
  // values.
  for (const auto& [name, value] : reply.extra) n += name.size() + raw_text_bytes(*value);
  return n;
}

}  // namespace qx::client
