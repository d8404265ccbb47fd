/*
 * Ties the guided search request and reply to their JSON names and converts them to and from text
 * or parsed values. The conversion functions hold no field logic: each hands over to the JSON
 * layer, which works from the describe tables, so a change of the wire format is made in a table.
 * The reply's table leads to those of its guidance, the guidance's targets and the result rows.
 * The request is only written, while the reply can be read from both forms and written back as a
 * value.
 */
#include "mcp-client/records/guided_search.hpp"

#include <nlohmann/json.hpp>

namespace qx::client {

namespace json = types::json;

const json::Record& describe(const GuidedSearchRequest*) {
  using R = GuidedSearchRequest;
  // Table order is the order of the written text. The limit is a plain integer and so has no
  // absent state: with query "auth", limit 5 and nothing else set, the body is
  // {"query":"auth","limit":5}.
  static constexpr json::Field fields[] = {
      json::field<&R::query>("query"),
      json::field<&R::intent>("intent"),
      json::field<&R::workspace_id>("workspace_id"),
      json::field<&R::project_id>("project_id"),
      json::field<&R::installation_id>("installation_id"),
      json::field<&R::checkout_locator>("checkout_locator"),
      json::field<&R::grounding_handle>("grounding_handle"),
      json::field<&R::code_rerank_learning_opt_in>("code_rerank_learning_opt_in"),
      json::field<&R::code_rerank_learning_request_id>("code_rerank_learning_request_id"),
      json::field<&R::limit>("limit"),
  };
  static constexpr json::Record record{"GuidedSearchRequest", fields};
  return record;
}

// Every reply field is declared defaulted (optional ones included), so a
// positional array that ends early leaves the rest at their defaults.
const json::Record& describe(const GuidedSearchTarget*) {
  using R = GuidedSearchTarget;
  // Only path lacks a default. The array ["a.cpp","3-9"] fills path and lines, and leaves symbol
  // absent and why empty.
  static constexpr json::Field fields[] = {
      json::field<&R::path>("path"),
      json::defaulted<&R::lines>("lines"),
      json::defaulted<&R::symbol>("symbol"),
      json::defaulted<&R::why>("why"),
  };
  static constexpr json::Record record{"GuidedSearchTarget", fields};
  return record;
}

const json::Record& describe(const GuidedSearchGuidance*) {
  using R = GuidedSearchGuidance;
  // Targets are decoded through the GuidedSearchTarget table, so the rule that a target needs its
  // path holds inside the guidance too.
  static constexpr json::Field fields[] = {
      json::defaulted<&R::answer>("answer"),
      json::defaulted<&R::targets>("targets"),
      json::defaulted<&R::confidence>("confidence").written_shortest(),
      json::defaulted<&R::followup_queries>("followup_queries"),
  };
  static constexpr json::Record record{"GuidedSearchGuidance", fields};
  return record;
}

const json::Record& describe(const GuidedSearchRawResult*) {
  using R = GuidedSearchRawResult;
  // The line numbers default to 0, so a row that left them out cannot be told from one that sent
  // 0.
  static constexpr json::Field fields[] = {
      json::defaulted<&R::file_path>("file_path"),
      json::defaulted<&R::start_line>("start_line"),
      json::defaulted<&R::end_line>("end_line"),
      json::defaulted<&R::language>("language"),
      json::defaulted<&R::snippet>("snippet"),
      json::defaulted<&R::source_type>("source_type"),
  };
  static constexpr json::Record record{"GuidedSearchRawResult", fields};
  return record;
}

const json::Record& describe(const GuidedSearchApiResponse*) {
  using R = GuidedSearchApiResponse;
  // For the positional form a field's place is its meaning, so a new field put in the middle would
  // shift all those after it. Missing latencies differ by type: guidance_latency_ms becomes 0,
  // whereas total_latency_ms stays absent. The two evidence counts likewise keep absent apart from
  // 0.
  static constexpr json::Field fields[] = {
      json::defaulted<&R::query>("query"),
      json::defaulted<&R::workspace_id>("workspace_id"),
      json::defaulted<&R::project_id>("project_id"),
      json::defaulted<&R::checkout_scope>("checkout_scope"),
      json::defaulted<&R::guidance>("guidance"),
      json::defaulted<&R::degraded>("degraded"),
      json::defaulted<&R::degradation_reason>("degradation_reason"),
      json::defaulted<&R::guidance_recovery_reason>("guidance_recovery_reason"),
      json::defaulted<&R::guidance_latency_ms>("guidance_latency_ms"),
      json::defaulted<&R::retrieval_latency_ms>("retrieval_latency_ms"),
      json::defaulted<&R::navigator_latency_ms>("navigator_latency_ms"),
      json::defaulted<&R::total_latency_ms>("total_latency_ms"),
      json::defaulted<&R::code_evidence_count>("code_evidence_count"),
      json::defaulted<&R::memory_evidence_count>("memory_evidence_count"),
      json::defaulted<&R::grounding_handle>("grounding_handle"),
      json::defaulted<&R::grounding_base_reused>("grounding_base_reused"),
      json::defaulted<&R::results>("results"),
      json::defaulted<&R::knowledge>("knowledge"),
  };
  static constexpr json::Record record{"GuidedSearchApiResponse", fields};
  return record;
}

std::string write_guided_search_request(const GuidedSearchRequest& request) {
  return json::to_text(request);
}

nlohmann::json guided_search_request_to_value(const GuidedSearchRequest& request) {
  // Starts as a null value, which to_value then fills through the reference.
  nlohmann::json out;
  json::to_value(request, out);
  return out;
}

// The decoded members own their texts, so a successful reply does not depend on the buffer behind
// the view.
Decoded<GuidedSearchApiResponse> read_guided_search_response(std::string_view text) {
  return json::from_text<GuidedSearchApiResponse>(text);
}

// Taken by value: a caller that passes a named value keeps its own and pays for a copy, while one
// that moves it in avoids the copy.
Decoded<GuidedSearchApiResponse> guided_search_response_from_value(nlohmann::json value) {
  return json::from_value<GuidedSearchApiResponse>(std::move(value));
}

nlohmann::json guided_search_response_to_value(const GuidedSearchApiResponse& response) {
  nlohmann::json out;
  json::to_value(response, out);
  return out;
}

}  // namespace qx::client
