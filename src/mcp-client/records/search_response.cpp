/*
 * Maps search replies between JSON and records, and judges the index state word. The describe
 * tables drive both directions: the read functions decode text or a parsed value through them and
 * hand back a Decoded result, and the two writers walk the same tables to give a value or compact
 * text. The response table nests the hit, trust and remediation tables here, along with the
 * checkout status and route hint described elsewhere.
 */
#include "mcp-client/records/search_response.hpp"

#include <nlohmann/json.hpp>

#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {

namespace json = types::json;

const json::Record& describe(const SearchResult*) {
  using R = SearchResult;
  // `id` is a plain string with a default, so a hit sent without one still decodes and carries an
  // empty id. The other members are optionals, where absence stays visible.
  static constexpr json::Field fields[] = {
      json::defaulted<&R::id>("id"),
      json::field<&R::title>("title"),
      json::field<&R::content>("content"),
      json::field<&R::file_path>("file_path"),
      json::field<&R::score>("score"),
      json::field<&R::start_line>("start_line"),
      json::field<&R::language>("language"),
      json::field<&R::location>("location"),
      json::field<&R::breadcrumb>("breadcrumb"),
      json::field<&R::metadata>("metadata"),
      json::field<&R::origin>("origin"),
  };
  static constexpr json::Record record{"SearchResult", fields};
  return record;
}

const json::Record& describe(const SearchIndexTrustEnvelope*) {
  using R = SearchIndexTrustEnvelope;
  // A plain field on a non-optional member makes it required. The 0 that `committed_generation`
  // starts with therefore does not stand in for a generation the service left out.
  static constexpr json::Field fields[] = {
      json::field<&R::project_id>("project_id"),
      json::field<&R::repository>("repository"),
      json::field<&R::committed_generation>("committed_generation"),
      json::field<&R::indexed_at>("indexed_at"),
      json::field<&R::source_machine>("source_machine"),
      json::field<&R::source_branch>("source_branch"),
      json::field<&R::source_commit_sha>("source_commit_sha"),
      json::field<&R::result_generation_coverage_complete>("result_generation_coverage_complete"),
      json::field<&R::result_generation_consistent>("result_generation_consistent"),
  };
  static constexpr json::Record record{"SearchIndexTrustEnvelope", fields};
  return record;
}

const json::Record& describe(const SearchScopeRemediation*) {
  using R = SearchScopeRemediation;
  static constexpr json::Field fields[] = {
      json::field<&R::requested_scope>("requested_scope"),
      json::field<&R::resolved_scope>("resolved_scope"),
      json::field<&R::reason>("reason"),
      json::field<&R::requested_project_id>("requested_project_id"),
      json::field<&R::requested_workspace_id>("requested_workspace_id"),
  };
  static constexpr json::Record record{"SearchScopeRemediation", fields};
  return record;
}

const json::Record& describe(const SearchResponse*) {
  using R = SearchResponse;
  // `results` and `paths` fall back to empty lists, and the rest are optionals, so {} decodes to
  // an empty response. `rewritten_queries` is an optional list, which keeps "not sent" apart from
  // "sent but empty". The order of this table is the order of the written text. The record has no
  // `extra`, so unknown members of the reply are lost on a round trip, while those inside
  // `checkout_scope` survive.
  static constexpr json::Field fields[] = {
      json::defaulted<&R::results>("results"),
      json::field<&R::total>("total"),
      json::field<&R::count>("count"),
      json::defaulted<&R::paths>("paths"),
      json::field<&R::query_time_ms>("query_time_ms"),
      json::field<&R::has_more>("has_more"),
      json::field<&R::next_offset>("next_offset"),
      json::field<&R::next_cursor>("next_cursor"),
      json::field<&R::count_is_lower_bound>("count_is_lower_bound"),
      json::field<&R::query>("query"),
      json::field<&R::project_index_state>("project_index_state"),
      json::field<&R::index_generation>("index_generation"),
      json::field<&R::result_generation_min>("result_generation_min"),
      json::field<&R::result_generation_max>("result_generation_max"),
      json::field<&R::ingested_at_max>("ingested_at_max"),
      json::field<&R::index_trust>("index_trust"),
      json::field<&R::checkout_scope>("checkout_scope"),
      json::field<&R::scope_valid>("scope_valid"),
      json::field<&R::scope_reason>("scope_reason"),
      json::field<&R::scope_remediation>("scope_remediation"),
      json::field<&R::fallback_used>("fallback_used"),
      json::field<&R::fallback_reason>("fallback_reason"),
      json::field<&R::recovered_via_rewrite>("recovered_via_rewrite"),
      json::field<&R::rewritten_queries>("rewritten_queries"),
      json::field<&R::project_map_route>("project_map_route"),
  };
  static constexpr json::Record record{"SearchResponse", fields};
  return record;
}

Decoded<SearchResponse> read_search_response(std::string_view text) {
  return json::from_text<SearchResponse>(text);
}

Decoded<std::vector<SearchResult>> read_search_results(std::string_view text) {
  // The root must be the array itself; a whole reply object with a `results` member belongs to
  // read_search_response.
  return json::from_text<std::vector<SearchResult>>(text);
}

Decoded<SearchResponse> search_response_from_value(nlohmann::json value) {
  // The parameter is this function's own, so moving it lets the decoder consume it. A caller that
  // passes an lvalue pays for a copy and keeps its value; one that is done with it should pass
  // std::move.
  return json::from_value<SearchResponse>(std::move(value));
}

nlohmann::json search_response_to_value(const SearchResponse& response) {
  nlohmann::json out;
  json::to_value(response, out);
  return out;
}

std::string write_search_response_json(const SearchResponse& response) {
  // Writing straight to text keeps the table's order, so `results` comes before `count`. Rendering
  // the value from search_response_to_value sorts the keys and puts `count` first.
  return json::to_text(response);
}

bool index_state_still_building(std::string_view state) {
  // Entries must be lowercase, since they are compared with a lowercased word. "indexing" and
  // "committing" belong to this list too, so a state that names work in progress can still give
  // false.
  static constexpr std::string_view kSettled[] = {"ready",   "fresh",   "aging",    "stale",
                                                  "recent",  "partial", "indexing", "committing"};
  // " Ready\n" becomes "ready" and matches the first entry, giving false.
  const std::string word = types::ascii_lowercase(types::trim_white_space(state));
  for (std::string_view settled : kSettled) {
    if (word == settled) return false;
  }
  // Empty text and words not listed end up here, so a state word new to the service counts as
  // building until it is added above.
  return true;
}

}  // namespace qx::client
