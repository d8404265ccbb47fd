// The versioned records the answer service replies with: the answer reply
// (a completed answer or a request to clarify), its evidence, freshness,
// budget, scope and interpretation records, and the feedback
// acknowledgement. All are read strictly (a member no record names is
// refused where it is met) and written back whole as structured content,
// an optional member without a value as null.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "mcp-client/calls/answers.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::tools {

using client::AnswerContextScopeV1;
using client::AnswerResponseModeV1;
using client::AnswerUuidSet;
using client::AnswerVisibilityV1;

// A set of enumeration values, held in declared order without repeats.
template <class E>
using AnswerEnumSet = std::set<E>;

// "answer.v1", the one version of the answer records.
enum class AnswerSchemaVersionV1 : std::uint8_t { V1 };
// The pointer parameter selects the overload by its type, so a typed null pointer is enough to
// choose one; a bare `nullptr` would be ambiguous among the overloads declared here.
const types::json::Enumeration& describe(const AnswerSchemaVersionV1*);

// Declaration order matters: `AnswerEnumSet` is a `std::set`, which sorts by enumerator value.
// Inserting `Code` (6) and then `Documents` (1) iterates as `Documents`, `Code`. Moving an
// enumerator therefore changes the order in which such sets are walked.
enum class AnswerSourceClassV1 : std::uint8_t {
  Assertions,
  Documents,
  Decisions,
  Events,
  Tasks,
  Transcripts,
  Code,
  Entities,
  Coordination,
  LiveState,
};
const types::json::Enumeration& describe(const AnswerSourceClassV1*);

// Shared by two records: an item's own standing and the `resolution` of a conflict between items.
// A value added for one becomes representable in the other.
enum class AnswerTruthStatusV1 : std::uint8_t {
  Current,
  Stale,
  Disputed,
  Invalid,
  Historical,
  Unknown
};
const types::json::Enumeration& describe(const AnswerTruthStatusV1*);

// The text summary counts only `Complete` as covered; the other four add to the total alone. Slots
// of `Complete`, `Partial` and `TimedOut` read as 1/3.
enum class AnswerCoverageStatusV1 : std::uint8_t {
  Complete,
  Partial,
  Unavailable,
  TimedOut,
  BudgetExceeded
};
const types::json::Enumeration& describe(const AnswerCoverageStatusV1*);

// Held in a set by `AnswerDegradationV1`, so a reason appears once however many source slots ran
// into it.
enum class AnswerDegradationReasonV1 : std::uint8_t {
  SourceUnavailable,
  SourceTimedOut,
  SourceBudgetExceeded,
  IncompleteHorizon,
  OutputTruncated,
};
const types::json::Enumeration& describe(const AnswerDegradationReasonV1*);

enum class AnswerCacheStatusV1 : std::uint8_t { Hit, Miss, Bypass };
const types::json::Enumeration& describe(const AnswerCacheStatusV1*);

enum class AnswerTokenizerV1 : std::uint8_t { O200kBase };
const types::json::Enumeration& describe(const AnswerTokenizerV1*);

enum class AnswerIntentV1 : std::uint8_t {
  CurrentTruth,
  RecentChanges,
  DecisionTrace,
  ActiveWork,
  StatusRisk,
  OpenCoordination,
  SemanticRetrieval,
};
const types::json::Enumeration& describe(const AnswerIntentV1*);

enum class AnswerTimeRuleV1 : std::uint8_t {
  Recently,
  LastHours,
  LastDays,
  LastWeeks,
  Today,
  Yesterday,
  ThisWeek,
  PointInTimeNow,
  HistoryThroughNow,
};
const types::json::Enumeration& describe(const AnswerTimeRuleV1*);

enum class AnswerClarificationKindV1 : std::uint8_t {
  AmbiguousIntent,
  ScopeRequired,
  ConflictingScopeLanguage,
  ScopeSelectionMismatch,
  ConflictingTimeLanguage,
  UnsupportedTimeExpression,
};
const types::json::Enumeration& describe(const AnswerClarificationKindV1*);

// ---- evidence ----

struct AnswerItemV1 {
  types::Uuid item_id;
  std::string statement;
  AnswerTruthStatusV1 truth_status = AnswerTruthStatusV1::Current;
  AnswerSourceClassV1 source_class = AnswerSourceClassV1::Assertions;
  // Has the same 16-bit type as `AnswerResolvedScopeV1::scope_ref`, where the number is paired
  // with a whole scope. Zero is the default as well as a usable value, so it can't be taken to
  // mean "no scope".
  std::uint16_t scope_ref = 0;
  types::Timestamp occurred_at;
  types::Timestamp observed_at;
  std::uint16_t score_basis_points = 0;  // 16-bit range only; above 10000 is taken as sent
  // Holds identifiers, not citation records. The details sit in the reply's `citations`, keyed by
  // `citation_id`, and nothing in these declarations guarantees that every identifier has a match
  // there.
  AnswerUuidSet citation_ids;
};
const types::json::Record& describe(const AnswerItemV1*);

struct AnswerCitationV1 {
  types::Uuid citation_id;
  AnswerSourceClassV1 source_class = AnswerSourceClassV1::Assertions;
  std::string source_ref;
  std::string label;
  types::Timestamp observed_at;
};
const types::json::Record& describe(const AnswerCitationV1*);

struct AnswerConflictV1 {
  std::string subject;
  // Refers to items by `item_id`, so items and conflicts must keep the same identifiers if either
  // list is rebuilt.
  AnswerUuidSet competing_item_ids;
  AnswerTruthStatusV1 resolution = AnswerTruthStatusV1::Current;
  std::string explanation;
};
const types::json::Record& describe(const AnswerConflictV1*);

// One source slot: one source class searched within one resolved scope.
struct AnswerCoverageV1 {
  AnswerSourceClassV1 source_class = AnswerSourceClassV1::Assertions;
  std::uint16_t scope_ref = 0;
  AnswerCoverageStatusV1 status = AnswerCoverageStatusV1::Complete;
  // The three counts are independent fields; the struct neither derives one from another nor
  // checks that they add up.
  std::uint32_t matched_count = 0;
  std::uint32_t returned_count = 0;
  std::uint32_t truncated_count = 0;
};
const types::json::Record& describe(const AnswerCoverageV1*);

// ---- freshness, degradation and budgets ----

struct AnswerFreshnessV1 {
  types::Timestamp as_of;
  // Either bound may be absent on its own, so test each before use. `as_of` has no such state and
  // is what the text summary prints.
  std::optional<types::Timestamp> oldest_observed_at;
  std::optional<types::Timestamp> newest_observed_at;
};
const types::json::Record& describe(const AnswerFreshnessV1*);

struct AnswerWatermarkV1 {
  AnswerSourceClassV1 source_class = AnswerSourceClassV1::Assertions;
  std::uint16_t scope_ref = 0;
  types::Timestamp captured_at;
  // An absent value differs from one equal to `captured_at`: the first gives no completeness bound
  // at all, the second gives one.
  std::optional<types::Timestamp> complete_through;
  std::optional<std::string> token;
};
const types::json::Record& describe(const AnswerWatermarkV1*);

struct AnswerDegradationV1 {
  // A flag of its own, not computed from the two sets below. The text summary prints its warning
  // from this flag alone, so filling `reasons` while leaving it false shows no warning there.
  bool partial = false;
  AnswerEnumSet<AnswerDegradationReasonV1> reasons;
  AnswerEnumSet<AnswerSourceClassV1> omitted_source_classes;
};
const types::json::Record& describe(const AnswerDegradationV1*);

struct AnswerTruncationV1 {
  // Totals for the whole reply, where `AnswerCoverageV1` counts per source slot. They are stored
  // as given and not recomputed from the sizes of `items` and `citations`.
  std::uint32_t eligible_item_count = 0;
  std::uint32_t emitted_item_count = 0;
  std::uint32_t item_truncated_count = 0;
  std::uint32_t available_citation_count = 0;
  std::uint32_t emitted_citation_count = 0;
  std::uint32_t citation_truncated_count = 0;
};
const types::json::Record& describe(const AnswerTruncationV1*);

struct AnswerOutputBudgetV1 {
  AnswerTokenizerV1 tokenizer = AnswerTokenizerV1::O200kBase;
  std::uint32_t max_output_tokens = 0;
  std::uint32_t exact_output_tokens = 0;
  std::uint32_t max_serialized_bytes = 0;
  std::uint32_t serialized_bytes = 0;
};
const types::json::Record& describe(const AnswerOutputBudgetV1*);

struct AnswerLatencyV1 {
  // The one latency figure shown in the text summary. It is stored separately from the three stage
  // figures, and nothing here makes it their sum.
  std::uint32_t total_ms = 0;
  std::uint32_t authority_ms = 0;
  std::uint32_t retrieval_ms = 0;
  std::uint32_t synthesis_ms = 0;
};
const types::json::Record& describe(const AnswerLatencyV1*);

struct AnswerCacheV1 {
  // The initialiser is needed: `Hit` is enumerator zero, so a merely zeroed record would claim a
  // cache hit.
  AnswerCacheStatusV1 status = AnswerCacheStatusV1::Miss;
  // Optional so that an unknown age stays distinct from an age of 0 ms.
  std::optional<std::uint32_t> age_ms;
};
const types::json::Record& describe(const AnswerCacheV1*);

// ---- scope, interpretation and clarification ----

struct AnswerResolvedScopeV1 {
  std::uint16_t scope_ref = 0;
  AnswerContextScopeV1 scope;
};
const types::json::Record& describe(const AnswerResolvedScopeV1*);

struct AnswerTimeInterpretationV1 {
  // Either end of the window may be open, so neither can be dereferenced without a test; `anchor`
  // is always present.
  std::optional<types::Timestamp> since;
  std::optional<types::Timestamp> until;
  types::Timestamp anchor;
  std::string timezone;
  std::string natural_language;
  AnswerTimeRuleV1 rule = AnswerTimeRuleV1::Recently;
  // Optional because rules such as `Today` need no number, while `LastHours` has a natural one.
  // The struct doesn't enforce the pairing with `rule`.
  std::optional<std::uint32_t> quantity;
  // Hundredths of a percent: 8750 is 87.5%. The 16-bit type can hold up to 65535, so the type
  // alone doesn't cap it at 10000.
  std::uint16_t confidence_basis_points = 0;
};
const types::json::Record& describe(const AnswerTimeInterpretationV1*);

struct AnswerPlanInterpretationV1 {
  types::Uuid plan_id;
  AnswerIntentV1 intent = AnswerIntentV1::CurrentTruth;
  std::uint16_t intent_confidence_basis_points = 0;
  AnswerContextScopeV1 requested_scope;
  AnswerTimeInterpretationV1 time;
  AnswerResponseModeV1 response_mode = AnswerResponseModeV1::Concise;
  AnswerEnumSet<AnswerSourceClassV1> source_classes;
  // Separate from the set of the same name in `AnswerDegradationV1`; changing one leaves the other
  // as it was.
  AnswerEnumSet<AnswerSourceClassV1> omitted_source_classes;
};
const types::json::Record& describe(const AnswerPlanInterpretationV1*);

struct AnswerClarificationV1 {
  types::Uuid clarification_id;
  AnswerClarificationKindV1 kind = AnswerClarificationKindV1::AmbiguousIntent;
  std::string prompt;
  // A vector, so order is kept and repeats are possible. It may be empty, in which case the text
  // summary reports 0 candidate scopes.
  std::vector<AnswerContextScopeV1> candidate_scopes;
  types::Timestamp created_at;
};
const types::json::Record& describe(const AnswerClarificationV1*);

// ---- the reply ----

struct AnswerCompletedV1 {
  AnswerSchemaVersionV1 schema_version = AnswerSchemaVersionV1::V1;
  types::Uuid request_id;
  types::Uuid answer_id;
  std::optional<types::Uuid> application_id;
  AnswerPlanInterpretationV1 plan;
  std::vector<AnswerResolvedScopeV1> resolved_scopes;
  std::string answer;
  std::vector<AnswerItemV1> items;
  std::vector<AnswerCitationV1> citations;
  std::vector<AnswerConflictV1> conflicts;
  AnswerFreshnessV1 freshness;
  std::vector<AnswerWatermarkV1> watermarks;
  std::vector<AnswerCoverageV1> coverage;
  AnswerDegradationV1 degradation;
  AnswerTruncationV1 truncation;
  AnswerOutputBudgetV1 output_budget;
  AnswerLatencyV1 latency;
  AnswerCacheV1 cache;
  // No value and an empty string are different states here; test `has_value()` rather than
  // comparing with "".
  std::optional<std::string> next_cursor;
  types::Timestamp generated_at;
};
const types::json::Record& describe(const AnswerCompletedV1*);

// Carries no answer, evidence or timing fields, so code handling a reply must establish the
// variant before reading any of them. `request_id` is common to both variants.
struct AnswerClarificationRequiredV1 {
  AnswerSchemaVersionV1 schema_version = AnswerSchemaVersionV1::V1;
  types::Uuid request_id;
  std::optional<types::Uuid> application_id;
  AnswerClarificationV1 clarification;
};
const types::json::Record& describe(const AnswerClarificationRequiredV1*);

// Tagged by `status`: "completed" or "clarification_required".
using AnswerResponseV1 = std::variant<AnswerCompletedV1, AnswerClarificationRequiredV1>;
// Neither struct has a `status` member: the tag exists only as the choice of alternative, so
// changing the alternative changes the tag.
const types::json::Tagged& describe(const AnswerResponseV1*);

// A completed reply with its tag, as one closed record: what the client
// tries first, since nearly every reply is a completed one. The fields fill
// the completed alternative `reply` holds from the start.
enum class AnswerCompletedTagV1 : std::uint8_t { Completed };
// A single enumerator leaves a clarification reply no value to take here; that reply has to be
// read as the full `AnswerResponseV1`.
const types::json::Enumeration& describe(const AnswerCompletedTagV1*);
struct AnswerCompletedTaggedV1 {
  // Already of the full reply type, so it can be handed on without conversion. Naming the
  // alternative keeps `std::get<AnswerCompletedV1>` valid from construction, even if the variant's
  // alternatives were reordered.
  AnswerResponseV1 reply{std::in_place_type<AnswerCompletedV1>};
  AnswerCompletedTagV1 status = AnswerCompletedTagV1::Completed;
};
const types::json::Record& describe(const AnswerCompletedTaggedV1*);

// The request identifier of either variant.
const types::Uuid& answer_request_id(const AnswerResponseV1& reply);

// ---- feedback acknowledgement ----

enum class AnswerFeedbackStatusV1 : std::uint8_t { Accepted };
const types::json::Enumeration& describe(const AnswerFeedbackStatusV1*);

enum class AnswerFeedbackEffectV1 : std::uint8_t { RecordedOnly };
const types::json::Enumeration& describe(const AnswerFeedbackEffectV1*);

// Holds two identifiers of the same type, `feedback_id` for the feedback and `request_id` for the
// answer request it concerns; swapping them would still compile.
struct AnswerFeedbackResponseV1 {
  client::AnswerFeedbackSchemaVersionV1 schema_version = client::AnswerFeedbackSchemaVersionV1::V1;
  types::Uuid feedback_id;
  types::Uuid request_id;
  client::AnswerFeedbackTargetV1 target;
  client::AnswerFeedbackSignalV1 signal = client::AnswerFeedbackSignalV1::Relevant;
  AnswerFeedbackStatusV1 status = AnswerFeedbackStatusV1::Accepted;
  AnswerFeedbackEffectV1 effect = AnswerFeedbackEffectV1::RecordedOnly;
  types::Timestamp recorded_at;
};
const types::json::Record& describe(const AnswerFeedbackResponseV1*);

}  // namespace qx::tools

// Selects the completed-first record for this reply type. The specialisation must be declared
// before anything instantiates `AnswerLikelyReply<AnswerResponseV1>`, so it stays in the header
// that defines the variant.
template <>
struct qx::client::AnswerLikelyReply<qx::tools::AnswerResponseV1> {
  using type = qx::tools::AnswerCompletedTaggedV1;
};
