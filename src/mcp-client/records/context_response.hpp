// The smart-context reply of one turn (POST /context/smart), its decoders
// from text and from a parsed value, its writers and its copy.
//
// Every member may be left out, so {} is a complete reply. Optional members
// take null as none; the defaulted lists refuse null ("a sequence"). Members
// of other names are kept in `extra` and written back after the named ones.
// Key classifiers of this and the nested records: identify_member_of<T>
// (records/common.hpp).
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/records/common.hpp"
#include "mcp-client/records/context_nested.hpp"
#include "mcp-client/records/context_side.hpp"
#include "mcp-client/records/routing.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"

namespace qx::client {

struct ContextResponse {
  std::optional<std::string> context;  // the context text of the turn
  std::optional<std::string> summary;
  // None and empty differ: an empty array is an empty list.
  std::optional<std::vector<Lesson>> lessons;
  std::optional<std::vector<RememberItem>> remember_items;
  std::optional<RulesNotice> rules_notice;
  std::optional<VersionNotice> version_notice;
  std::optional<SemanticIntent> semantic_intent;
  std::optional<ContextPressure> pressure;
  std::optional<std::string> instructions;
  std::vector<SuggestedRule> suggested_rules;
  std::vector<types::JsonValue> matched_skills;  // untyped, beside matched_skills_typed
  std::vector<types::JsonValue> recent_decisions;
  std::vector<types::JsonValue> memory_nodes;
  std::vector<types::JsonValue> flash_suggestions;
  std::optional<VcsContext> vcs_context;
  std::optional<ProjectRoutingContext> project_routing;
  std::optional<CheckoutScopeStatus> checkout_scope;
  std::vector<SmartContextItem> items;
  std::optional<ContextManifest> manifest;
  std::vector<MatchedSkillSummary> matched_skills_typed;
  std::optional<TeamContextSurface> team_context;
  std::vector<TeamRecommendation> team_recommendations;
  std::vector<TeamGovernanceCue> team_governance;
  std::vector<TeamPrioritySignal> team_priority_signals;
  std::vector<types::JsonValue> snapshot_insights;
  std::vector<types::JsonValue> conversation_audit;
  // Any value but null is present: false, 0, "" and {} included.
  std::optional<types::JsonValue> action_required;
  types::JsonMap extra;  // members of other names, by name

  friend bool operator==(const ContextResponse&, const ContextResponse&) = default;
};
const types::json::Record& describe(const ContextResponse*);

// The 27 member names in declaration order, and the one a key fills
// (nullopt: kept in `extra`).
std::span<const std::string_view> context_response_member_names();
std::optional<std::string_view> identify_context_response_field(std::string_view name);

// One JSON object, white space around it allowed; errors carry
// " at line L column C". The members are read straight from the text.
Decoded<ContextResponse> read_context_response(std::string_view body);
// The same decoder under the name the client's smart-context call uses.
inline Decoded<ContextResponse> context_response_from_text(std::string_view body) {
  return read_context_response(body);
}
// Takes the value over (texts and lists are moved out of it); errors carry
// no position. The first failing member in key order decides the error.
Decoded<ContextResponse> context_response_from_value(nlohmann::json&& value);

// Compact text in member order, extra members last; absent members and
// empty non-optional lists are left out, so an empty reply gives "{}".
// 32-bit floats as their own shortest form ("0.1"), non-finite numbers null.
std::string write_context_response(const ContextResponse& reply);
// The same members as an object value (members in byte order); 32-bit
// floats widened to 64 bits, non-finite numbers null.
nlohmann::json context_response_to_value(const ContextResponse& reply);
// A length neither written form can be under: the bytes of the reply's
// texts, counted without writing it, so that a cache with a size limit can
// turn a far larger reply away before making a copy of it.
std::size_t context_response_text_floor(const ContextResponse& reply);
// A deep copy: nothing is shared with `reply`.
ContextResponse clone_context_response(const ContextResponse& reply);

}  // namespace qx::client
