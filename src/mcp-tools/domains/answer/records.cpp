#include "mcp-tools/domains/answer/records.hpp"

#include <array>

namespace qx::tools {

namespace j = types::json;

const j::Enumeration& describe(const AnswerSchemaVersionV1*) {
  static constexpr std::string_view words[] = {"answer.v1"};
  static constexpr j::Enumeration e{words};
  return e;
}

const j::Enumeration& describe(const AnswerSourceClassV1*) {
  static constexpr std::string_view words[] = {
      "assertions",  "documents", "decisions", "events",       "tasks",
      "transcripts", "code",      "entities",  "coordination", "live_state"};
  static constexpr j::Enumeration e{words};
  return e;
}

const j::Enumeration& describe(const AnswerTruthStatusV1*) {
  static constexpr std::string_view words[] = {"current", "stale",      "disputed",
                                               "invalid", "historical", "unknown"};
  static constexpr j::Enumeration e{words};
  return e;
}

const j::Enumeration& describe(const AnswerCoverageStatusV1*) {
  static constexpr std::string_view words[] = {"complete", "partial", "unavailable", "timed_out",
                                               "budget_exceeded"};
  static constexpr j::Enumeration e{words};
  return e;
}

const j::Enumeration& describe(const AnswerDegradationReasonV1*) {
  static constexpr std::string_view words[] = {"source_unavailable", "source_timed_out",
                                               "source_budget_exceeded", "incomplete_horizon",
                                               "output_truncated"};
  static constexpr j::Enumeration e{words};
  return e;
}

const j::Enumeration& describe(const AnswerCacheStatusV1*) {
  static constexpr std::string_view words[] = {"hit", "miss", "bypass"};
  static constexpr j::Enumeration e{words};
  return e;
}

const j::Enumeration& describe(const AnswerTokenizerV1*) {
  static constexpr std::string_view words[] = {"o200k_base"};
  static constexpr j::Enumeration e{words};
  return e;
}

const j::Enumeration& describe(const AnswerIntentV1*) {
  static constexpr std::string_view words[] = {
      "current_truth", "recent_changes",    "decision_trace",    "active_work",
      "status_risk",   "open_coordination", "semantic_retrieval"};
  static constexpr j::Enumeration e{words};
  return e;
}

const j::Enumeration& describe(const AnswerTimeRuleV1*) {
  static constexpr std::string_view words[] = {
      "recently",  "last_hours", "last_days",         "last_weeks",         "today",
      "yesterday", "this_week",  "point_in_time_now", "history_through_now"};
  static constexpr j::Enumeration e{words};
  return e;
}

const j::Enumeration& describe(const AnswerClarificationKindV1*) {
  static constexpr std::string_view words[] = {
      "ambiguous_intent",           "scope_required",
      "conflicting_scope_language", "scope_selection_mismatch",
      "conflicting_time_language",  "unsupported_time_expression"};
  static constexpr j::Enumeration e{words};
  return e;
}

const j::Enumeration& describe(const AnswerFeedbackStatusV1*) {
  static constexpr std::string_view words[] = {"accepted"};
  static constexpr j::Enumeration e{words};
  return e;
}

const j::Enumeration& describe(const AnswerFeedbackEffectV1*) {
  static constexpr std::string_view words[] = {"recorded_only"};
  static constexpr j::Enumeration e{words};
  return e;
}

const j::Record& describe(const AnswerItemV1*) {
  using R = AnswerItemV1;
  static constexpr j::Field fields[] = {
      j::field<&R::item_id>("item_id"),
      j::field<&R::statement>("statement"),
      j::field<&R::truth_status>("truth_status"),
      j::field<&R::source_class>("source_class"),
      j::field<&R::scope_ref>("scope_ref"),
      j::field<&R::occurred_at>("occurred_at"),
      j::field<&R::observed_at>("observed_at"),
      j::field<&R::score_basis_points>("score_basis_points"),
      j::field<&R::citation_ids>("citation_ids"),
  };
  static constexpr j::Record record{.name = "AnswerItemV1",
                                    .fields = fields,
                                    .absent_written_as_null = true,
                                    .closed = true,
                                    .too_long = j::LongArray::elements_in_sequence};
  return record;
}

const j::Record& describe(const AnswerCitationV1*) {
  using R = AnswerCitationV1;
  static constexpr j::Field fields[] = {
      j::field<&R::citation_id>("citation_id"), j::field<&R::source_class>("source_class"),
      j::field<&R::source_ref>("source_ref"),   j::field<&R::label>("label"),
      j::field<&R::observed_at>("observed_at"),
  };
  static constexpr j::Record record{.name = "AnswerCitationV1",
                                    .fields = fields,
                                    .absent_written_as_null = true,
                                    .closed = true,
                                    .too_long = j::LongArray::elements_in_sequence};
  return record;
}

const j::Record& describe(const AnswerConflictV1*) {
  using R = AnswerConflictV1;
  static constexpr j::Field fields[] = {
      j::field<&R::subject>("subject"),
      j::field<&R::competing_item_ids>("competing_item_ids"),
      j::field<&R::resolution>("resolution"),
      j::field<&R::explanation>("explanation"),
  };
  static constexpr j::Record record{.name = "AnswerConflictV1",
                                    .fields = fields,
                                    .absent_written_as_null = true,
                                    .closed = true,
                                    .too_long = j::LongArray::elements_in_sequence};
  return record;
}

const j::Record& describe(const AnswerCoverageV1*) {
  using R = AnswerCoverageV1;
  static constexpr j::Field fields[] = {
      j::field<&R::source_class>("source_class"),
      j::field<&R::scope_ref>("scope_ref"),
      j::field<&R::status>("status"),
      j::field<&R::matched_count>("matched_count"),
      j::field<&R::returned_count>("returned_count"),
      j::field<&R::truncated_count>("truncated_count"),
  };
  static constexpr j::Record record{.name = "AnswerCoverageV1",
                                    .fields = fields,
                                    .absent_written_as_null = true,
                                    .closed = true,
                                    .too_long = j::LongArray::elements_in_sequence};
  return record;
}

const j::Record& describe(const AnswerFreshnessV1*) {
  using R = AnswerFreshnessV1;
  static constexpr j::Field fields[] = {
      j::field<&R::as_of>("as_of"),
      j::field<&R::oldest_observed_at>("oldest_observed_at"),
      j::field<&R::newest_observed_at>("newest_observed_at"),
  };
  static constexpr j::Record record{.name = "AnswerFreshnessV1",
                                    .fields = fields,
                                    .absent_written_as_null = true,
                                    .closed = true,
                                    .too_long = j::LongArray::elements_in_sequence};
  return record;
}

const j::Record& describe(const AnswerWatermarkV1*) {
  using R = AnswerWatermarkV1;
  static constexpr j::Field fields[] = {
      j::field<&R::source_class>("source_class"),
      j::field<&R::scope_ref>("scope_ref"),
      j::field<&R::captured_at>("captured_at"),
      j::field<&R::complete_through>("complete_through"),
      j::field<&R::token>("token"),
  };
  static constexpr j::Record record{.name = "AnswerWatermarkV1",
                                    .fields = fields,
                                    .absent_written_as_null = true,
                                    .closed = true,
                                    .too_long = j::LongArray::elements_in_sequence};
  return record;
}

const j::Record& describe(const AnswerDegradationV1*) {
  using R = AnswerDegradationV1;
  static constexpr j::Field fields[] = {
      j::field<&R::partial>("partial"),
      j::field<&R::reasons>("reasons"),
      j::field<&R::omitted_source_classes>("omitted_source_classes"),
  };
  static constexpr j::Record record{.name = "AnswerDegradationV1",
                                    .fields = fields,
                                    .absent_written_as_null = true,
                                    .closed = true,
                                    .too_long = j::LongArray::elements_in_sequence};
  return record;
}

const j::Record& describe(const AnswerTruncationV1*) {
  using R = AnswerTruncationV1;
  static constexpr j::Field fields[] = {
      j::field<&R::eligible_item_count>("eligible_item_count"),
      j::field<&R::emitted_item_count>("emitted_item_count"),
      j::field<&R::item_truncated_count>("item_truncated_count"),
      j::field<&R::available_citation_count>("available_citation_count"),
      j::field<&R::emitted_citation_count>("emitted_citation_count"),
      j::field<&R::citation_truncated_count>("citation_truncated_count"),
  };
  static constexpr j::Record record{.name = "AnswerTruncationV1",
                                    .fields = fields,
                                    .absent_written_as_null = true,
                                    .closed = true,
                                    .too_long = j::LongArray::elements_in_sequence};
  return record;
}

const j::Record& describe(const AnswerOutputBudgetV1*) {
  using R = AnswerOutputBudgetV1;
  static constexpr j::Field fields[] = {
      j::field<&R::tokenizer>("tokenizer"),
      j::field<&R::max_output_tokens>("max_output_tokens"),
      j::field<&R::exact_output_tokens>("exact_output_tokens"),
      j::field<&R::max_serialized_bytes>("max_serialized_bytes"),
      j::field<&R::serialized_bytes>("serialized_bytes"),
  };
  static constexpr j::Record record{.name = "AnswerOutputBudgetV1",
                                    .fields = fields,
                                    .absent_written_as_null = true,
                                    .closed = true,
                                    .too_long = j::LongArray::elements_in_sequence};
  return record;
}

const j::Record& describe(const AnswerLatencyV1*) {
  using R = AnswerLatencyV1;
  static constexpr j::Field fields[] = {
      j::field<&R::total_ms>("total_ms"),
      j::field<&R::authority_ms>("authority_ms"),
      j::field<&R::retrieval_ms>("retrieval_ms"),
      j::field<&R::synthesis_ms>("synthesis_ms"),
  };
  static constexpr j::Record record{.name = "AnswerLatencyV1",
                                    .fields = fields,
                                    .absent_written_as_null = true,
                                    .closed = true,
                                    .too_long = j::LongArray::elements_in_sequence};
  return record;
}

const j::Record& describe(const AnswerCacheV1*) {
  using R = AnswerCacheV1;
  static constexpr j::Field fields[] = {
      j::field<&R::status>("status"),
      j::field<&R::age_ms>("age_ms"),
  };
  static constexpr j::Record record{.name = "AnswerCacheV1",
                                    .fields = fields,
                                    .absent_written_as_null = true,
                                    .closed = true,
                                    .too_long = j::LongArray::elements_in_sequence};
  return record;
}

const j::Record& describe(const AnswerResolvedScopeV1*) {
  using R = AnswerResolvedScopeV1;
  static constexpr j::Field fields[] = {
      j::field<&R::scope_ref>("scope_ref"),
      j::field<&R::scope>("scope"),
  };
  static constexpr j::Record record{.name = "AnswerResolvedScopeV1",
                                    .fields = fields,
                                    .absent_written_as_null = true,
                                    .closed = true,
                                    .too_long = j::LongArray::elements_in_sequence};
  return record;
}

const j::Record& describe(const AnswerTimeInterpretationV1*) {
  using R = AnswerTimeInterpretationV1;
  static constexpr j::Field fields[] = {
      j::field<&R::since>("since"),
      j::field<&R::until>("until"),
      j::field<&R::anchor>("anchor"),
      j::field<&R::timezone>("timezone"),
      j::field<&R::natural_language>("natural_language"),
      j::field<&R::rule>("rule"),
      j::field<&R::quantity>("quantity"),
      j::field<&R::confidence_basis_points>("confidence_basis_points"),
  };
  static constexpr j::Record record{.name = "AnswerTimeInterpretationV1",
                                    .fields = fields,
                                    .absent_written_as_null = true,
                                    .closed = true,
                                    .too_long = j::LongArray::elements_in_sequence};
  return record;
}

const j::Record& describe(const AnswerPlanInterpretationV1*) {
  using R = AnswerPlanInterpretationV1;
  static constexpr j::Field fields[] = {
      j::field<&R::plan_id>("plan_id"),
      j::field<&R::intent>("intent"),
      j::field<&R::intent_confidence_basis_points>("intent_confidence_basis_points"),
      j::field<&R::requested_scope>("requested_scope"),
      j::field<&R::time>("time"),
      j::field<&R::response_mode>("response_mode"),
      j::field<&R::source_classes>("source_classes"),
      j::field<&R::omitted_source_classes>("omitted_source_classes"),
  };
  static constexpr j::Record record{.name = "AnswerPlanInterpretationV1",
                                    .fields = fields,
                                    .absent_written_as_null = true,
                                    .closed = true,
                                    .too_long = j::LongArray::elements_in_sequence};
  return record;
}

const j::Record& describe(const AnswerClarificationV1*) {
  using R = AnswerClarificationV1;
  static constexpr j::Field fields[] = {
      j::field<&R::clarification_id>("clarification_id"),
      j::field<&R::kind>("kind"),
      j::field<&R::prompt>("prompt"),
      j::field<&R::candidate_scopes>("candidate_scopes"),
      j::field<&R::created_at>("created_at"),
  };
  static constexpr j::Record record{.name = "AnswerClarificationV1",
                                    .fields = fields,
                                    .absent_written_as_null = true,
                                    .closed = true,
                                    .too_long = j::LongArray::elements_in_sequence};
  return record;
}

// The completed reply's fields, once for the record itself and once for the
// tagged record around it, whose fields reach into its `reply`.
template <auto M>
void* completed_in_tagged(void* tagged) {
  return &(*std::get_if<AnswerCompletedV1>(&static_cast<AnswerCompletedTaggedV1*>(tagged)->reply).*M);
}

template <auto M, bool InTagged>
constexpr j::Field completed_field(std::string_view name) {
  j::Field f = j::field<M>(name);
  if constexpr (InTagged) f.slot = &completed_in_tagged<M>;
  return f;
}

template <bool InTagged>
constexpr std::array<j::Field, 20> completed_fields() {
  using R = AnswerCompletedV1;
  return {
      completed_field<&R::schema_version, InTagged>("schema_version"),
      completed_field<&R::request_id, InTagged>("request_id"),
      completed_field<&R::answer_id, InTagged>("answer_id"),
      completed_field<&R::application_id, InTagged>("application_id"),
      completed_field<&R::plan, InTagged>("plan"),
      completed_field<&R::resolved_scopes, InTagged>("resolved_scopes"),
      completed_field<&R::answer, InTagged>("answer"),
      completed_field<&R::items, InTagged>("items"),
      completed_field<&R::citations, InTagged>("citations"),
      completed_field<&R::conflicts, InTagged>("conflicts"),
      completed_field<&R::freshness, InTagged>("freshness"),
      completed_field<&R::watermarks, InTagged>("watermarks"),
      completed_field<&R::coverage, InTagged>("coverage"),
      completed_field<&R::degradation, InTagged>("degradation"),
      completed_field<&R::truncation, InTagged>("truncation"),
      completed_field<&R::output_budget, InTagged>("output_budget"),
      completed_field<&R::latency, InTagged>("latency"),
      completed_field<&R::cache, InTagged>("cache"),
      completed_field<&R::next_cursor, InTagged>("next_cursor"),
      completed_field<&R::generated_at, InTagged>("generated_at"),
  };
}

constexpr std::array<j::Field, 21> completed_tagged_fields() {
  std::array<j::Field, 21> out{};
  const auto fields = completed_fields<true>();
  for (std::size_t i = 0; i < fields.size(); ++i) out[i] = fields[i];
  out[20] = j::field<&AnswerCompletedTaggedV1::status>("status");
  return out;
}

const j::Record& describe(const AnswerCompletedV1*) {
  static constexpr auto fields = completed_fields<false>();
  static constexpr j::Record record{.name = "AnswerCompletedV1",
                                    .fields = fields,
                                    .absent_written_as_null = true,
                                    .closed = true,
                                    .too_long = j::LongArray::elements_in_sequence};
  return record;
}

const j::Enumeration& describe(const AnswerCompletedTagV1*) {
  static constexpr std::string_view words[] = {"completed"};
  static constexpr j::Enumeration e{words};
  return e;
}

const j::Record& describe(const AnswerCompletedTaggedV1*) {
  static constexpr auto fields = completed_tagged_fields();
  static constexpr j::Record record{.name = "AnswerCompletedV1",
                                    .fields = fields,
                                    .absent_written_as_null = true,
                                    .closed = true,
                                    .too_long = j::LongArray::elements_in_sequence};
  return record;
}

const j::Record& describe(const AnswerClarificationRequiredV1*) {
  using R = AnswerClarificationRequiredV1;
  static constexpr j::Field fields[] = {
      j::field<&R::schema_version>("schema_version"),
      j::field<&R::request_id>("request_id"),
      j::field<&R::application_id>("application_id"),
      j::field<&R::clarification>("clarification"),
  };
  static constexpr j::Record record{.name = "AnswerClarificationRequiredV1",
                                    .fields = fields,
                                    .absent_written_as_null = true,
                                    .closed = true,
                                    .too_long = j::LongArray::elements_in_sequence};
  return record;
}

const j::Record& describe(const AnswerFeedbackResponseV1*) {
  using R = AnswerFeedbackResponseV1;
  static constexpr j::Field fields[] = {
      j::field<&R::schema_version>("schema_version"),
      j::field<&R::feedback_id>("feedback_id"),
      j::field<&R::request_id>("request_id"),
      j::field<&R::target>("target"),
      j::field<&R::signal>("signal"),
      j::field<&R::status>("status"),
      j::field<&R::effect>("effect"),
      j::field<&R::recorded_at>("recorded_at"),
  };
  static constexpr j::Record record{.name = "AnswerFeedbackResponseV1",
                                    .fields = fields,
                                    .absent_written_as_null = true,
                                    .closed = true,
                                    .too_long = j::LongArray::elements_in_sequence};
  return record;
}

const j::Tagged& describe(const AnswerResponseV1*) {
  using V = AnswerResponseV1;
  static constexpr j::Alternative alternatives[] = {
      j::alternative<V, AnswerCompletedV1>("completed", "Completed"),
      j::alternative<V, AnswerClarificationRequiredV1>("clarification_required",
                                                       "ClarificationRequired"),
  };
  static constexpr j::Tagged tagged{"AnswerResponseV1", "status", alternatives};
  return tagged;
}

const types::Uuid& answer_request_id(const AnswerResponseV1& reply) {
  return std::visit([](const auto& variant) -> const types::Uuid& { return variant.request_id; },
                    reply);
}

}  // namespace qx::tools
