/*
 * Holds the static tables that tie this module's records and word enumerations to their JSON form,
 * and looks up single words and member names in those same tables. Each describe overload ignores
 * its pointer argument, which only selects the overload by type, and returns a reference to a
 * constexpr static, so the result stays valid for the whole program. A word passes through
 * identify_word and comes back as an enumerator or an error. A member name passes through
 * identify_member_of and comes back as a field's main name or nullopt.
 */
#include "mcp-client/records/context_side.hpp"

#include "mcp-client/records/common.hpp"

namespace qx::client {

namespace json = types::json;

namespace {

// The position of the matching word is cast straight to the enumerator, so a table must list its
// words in the order of the enumerators' values. For example, "loaded" is at index 2 and gives
// ReadinessStage::Loaded.
template <class E>
Decoded<E> identify_word(std::string_view word) {
  const json::Enumeration& e = describe(static_cast<const E*>(nullptr));
  for (std::size_t i = 0; i < e.words.size(); ++i) {
    if (e.words[i] == word) return static_cast<E>(i);
  }
  // Reached when no entry equals the word byte for byte: "Loaded" fails where the table holds
  // "loaded".
  return qx::err(types::DecodeError{json::unknown_variant(word, e)});
}


}  // namespace

// ---- enumerations ----

const json::Enumeration& describe(const ReadinessStage*) {
  // Order is part of the meaning: without "taught", "loaded" would move to index 1 and decode as
  // Taught.
  static constexpr std::string_view words[] = {"configured", "taught",   "loaded",
                                               "connected",  "grounded", "practicing"};
  static constexpr json::Enumeration e{words};
  return e;
}

const json::Enumeration& describe(const ReadinessSource*) {
  // Follows the declaration order of ReadinessSource; "init_tool" is at index 4, the value of
  // InitTool.
  static constexpr std::string_view words[] = {
      "managed_mcp_config", "managed_rules", "instructions_loaded_hook", "mcp_protocol_request",
      "init_tool",          "context_tool",  "compliance_check",         "runtime_behavior",
  };
  static constexpr json::Enumeration e{words};
  return e;
}

const json::Enumeration& describe(const ReadinessStatus*) {
  static constexpr std::string_view words[] = {"verified",       "inferred", "pending",
                                               "not_observable", "stale",    "failed"};
  static constexpr json::Enumeration e{words};
  return e;
}

const json::Enumeration& describe(const AccountContextSource*) {
  // "unknown" is an ordinary word here. A word outside the table is an error and does not fall
  // back to Unknown.
  static constexpr std::string_view words[] = {"unknown", "api", "auth_me", "heuristic"};
  static constexpr json::Enumeration e{words};
  return e;
}

Decoded<ClientKind> identify_client_kind(std::string_view word) {
  return identify_word<ClientKind>(word);
}
Decoded<ReadinessStage> identify_readiness_stage(std::string_view word) {
  return identify_word<ReadinessStage>(word);
}
Decoded<ReadinessSource> identify_readiness_source(std::string_view word) {
  return identify_word<ReadinessSource>(word);
}
Decoded<ReadinessStatus> identify_readiness_status(std::string_view word) {
  return identify_word<ReadinessStatus>(word);
}
Decoded<AccountContextSource> identify_account_context_source(std::string_view word) {
  return identify_word<AccountContextSource>(word);
}

// ---- side records ----

const json::Record& describe(const ContextManifest*) {
  using R = ContextManifest;
  // A member left out keeps the struct's initial zero or empty list. Only the list is marked to be
  // dropped from the output when empty; the four numbers have no such mark.
  static constexpr json::Field fields[] = {
      json::defaulted<&R::budget>("budget"),
      json::defaulted<&R::used>("used"),
      json::defaulted<&R::included_count>("included_count"),
      json::defaulted<&R::dropped_count>("dropped_count"),
      json::defaulted<&R::degraded_subsystems>("degraded_subsystems").omitted_when_empty(),
  };
  // The third argument makes this record open: members of other names are collected in the extra
  // map. The two team records below pass none and are closed.
  static constexpr json::Record record{"ContextManifest", fields, json::extra<&R::extra>()};
  return record;
}

const json::Record& describe(const TeamContextSurface*) {
  using R = TeamContextSurface;
  // The mark on confidence gives a 32-bit 0.1 as 0.1 in text, not as the digits of its widened
  // 64-bit value. Of these members only project_id can be held as absent.
  static constexpr json::Field fields[] = {
      json::field<&R::mode>("mode"),
      json::field<&R::workspace_id>("workspace_id"),
      json::field<&R::workspace_name>("workspace_name"),
      json::field<&R::project_id>("project_id"),
      json::field<&R::confidence>("confidence").written_shortest(),
      json::field<&R::reason>("reason"),
  };
  static constexpr json::Record record{"TeamContextSurface", fields};
  return record;
}

const json::Record& describe(const TeamGovernanceCue*) {
  using R = TeamGovernanceCue;
  static constexpr json::Field fields[] = {
      json::field<&R::kind>("kind"),
      json::field<&R::id>("id"),
      json::field<&R::scope>("scope"),
      json::field<&R::visibility>("visibility"),
      json::field<&R::workspace_id>("workspace_id"),
      json::field<&R::project_id>("project_id"),
      json::field<&R::owner_user_id>("owner_user_id"),
  };
  static constexpr json::Record record{"TeamGovernanceCue", fields};
  return record;
}

// ---- member-name matchers ----

std::optional<std::string_view> identify_context_manifest_field(std::string_view name) {
  // The lookup uses the record's own table, so a field added there is recognised here without a
  // second list.
  return identify_member_of<ContextManifest>(name);
}
std::optional<std::string_view> identify_team_context_surface_field(std::string_view name) {
  return identify_member_of<TeamContextSurface>(name);
}
std::optional<std::string_view> identify_team_governance_cue_field(std::string_view name) {
  return identify_member_of<TeamGovernanceCue>(name);
}

}  // namespace qx::client
