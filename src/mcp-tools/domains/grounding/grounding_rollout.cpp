/*
 * Decides whether one caller in one scope gets "shadow", "internal", "canary" or "general". The
 * force switch and the record text come from the current settings; the text is decoded through the
 * field tables below, and the qualification must pass before the phase is looked at. Each phase
 * then adds its own test: a subject list, a hash bucket or canary evidence. Every failed step ends
 * in "shadow", so callers have no error to handle. No decision is stored: the record is decoded
 * and the clock read again on each call that gets that far.
 */
#include "mcp-tools/domains/grounding/grounding_rollout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "mcp-tools/domains/grounding/grounding.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::tools {
namespace {

namespace rj = types::json;

constexpr std::size_t kRolloutMaxBytes = 65'536;
constexpr std::string_view kRolloutEvaluationRevision = "grounding-quality-v2";
constexpr std::string_view kRolloutCohortTag = "grounding-evidence-v2";
// An exact count for both query sets, not a minimum: 61 queries fail just as 59 do.
constexpr std::uint64_t kRolloutQueries = 60;
constexpr double kRolloutMaxFalseGrounding = 0.05;
constexpr double kRolloutMinKnownItemTop1 = 0.95;
constexpr double kRolloutMinNdcg = 0.8;
// The candidate may be up to a tenth slower: against a baseline of 200 ms, 215 ms passes and 225
// ms fails.
constexpr double kRolloutLatencyAllowance = 1.1;
// In seconds: 7 days.
constexpr std::int64_t kRolloutQualificationMaxAge = 604'800;
// In seconds: 2 days.
constexpr std::int64_t kRolloutCanaryMinWindow = 172'800;
constexpr std::uint64_t kRolloutCanaryMinOperations = 1'000;
constexpr std::size_t kRolloutMinSaltBytes = 16;
constexpr std::uint64_t kRolloutBuckets = 10'000;
// 500 of 10,000 buckets, so about 5 percent of scopes fall into the canary.
constexpr std::uint64_t kRolloutCanaryBuckets = 500;
// The 64-bit FNV-1a start value and prime. Changing either one, the tag or the framing moves
// callers to other buckets.
constexpr std::uint64_t kRolloutFnvOffset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kRolloutFnvPrime = 0x100000001b3ULL;

// Exactly 64 hexadecimal digits in either case, the length of a SHA-256 digest. Only the form is
// checked.
bool rollout_digest_form(std::string_view digest) {
  return digest.size() == 64 && std::all_of(digest.begin(), digest.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Inclusive bounds; NaN and the infinities fail.
bool rollout_within(double value, double low, double high) {
  return std::isfinite(value) && value >= low && value <= high;
}

// Both latencies must be above zero, so a measurement left at its default of 0 fails instead of
// passing as very fast.
bool rollout_latency_holds(double baseline, double candidate) {
  return std::isfinite(baseline) && std::isfinite(candidate) && baseline > 0 && candidate > 0 &&
         candidate <= kRolloutLatencyAllowance * baseline;
}

// Returns a minus b, held at the limits of the type. Subtracting a negative b can only overflow
// upwards and any other b only downwards, so the sign of b picks the limit: the largest value
// minus -1 stays the largest value.
std::int64_t rollout_saturating_difference(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

// Feeds the length before the bytes. Without it "ab" followed by "c" would hash the same as "a"
// followed by "bc", and different scopes would share a bucket by construction.
void rollout_fnv_framed(std::uint64_t& hash, std::string_view bytes) {
  const auto feed = [&hash](unsigned char byte) {
    hash ^= byte;
    hash *= kRolloutFnvPrime;
  };
  std::uint64_t length = bytes.size();
  for (int i = 0; i < 8; ++i) {
    // The lowest byte goes first whatever the byte order of the machine, so the bucket is the same
    // on all of them.
    feed(static_cast<unsigned char>(length & 0xFF));
    length >>= 8;
  }
  for (char c : bytes) feed(static_cast<unsigned char>(c));
}

// Whether the force switch holds the candidate in shadow: any value but
// "0", "off" and "false" does; an unset or non-UTF-8 one does not.
bool force_shadow_requested() {
  const auto& value = types::current_settings().grounding_force_shadow;
  if (!value || !types::valid_utf8(*value)) return false;
  const std::string word = types::ascii_lowercase(types::trim_white_space(*value));
  // The test is on the trimmed, lowered word, so " Off " releases the switch, while a value that
  // is set but blank still forces shadow.
  return !(word == "0" || word == "off" || word == "false");
}

bool rollout_text_present(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace

// The pointer only selects the overload and is never read. The tables are static, so the returned
// reference stays valid.
const rj::Record& describe(const GroundingQualification*) {
  using Q = GroundingQualification;
  // The order of the entries matters as well as their names, because the array form is read by
  // position.
  static constexpr rj::Field fields[] = {
      rj::field<&Q::policy_revision>("policy_revision"),
      rj::field<&Q::evaluation_revision>("evaluation_revision"),
      rj::field<&Q::corpus_sha256>("corpus_sha256"),
      rj::field<&Q::candidate_sha256>("candidate_sha256"),
      rj::field<&Q::development_queries>("development_queries"),
      rj::field<&Q::holdout_queries>("holdout_queries"),
      rj::field<&Q::independent_labels>("independent_labels"),
      rj::field<&Q::coding_qualified>("coding_qualified"),
      rj::field<&Q::evaluated_at_unix>("evaluated_at_unix"),
      rj::field<&Q::false_grounding_rate>("false_grounding_rate"),
      rj::field<&Q::known_item_top1>("known_item_top1"),
      rj::field<&Q::precision_at_5>("precision_at_5"),
      rj::field<&Q::ndcg_at_5>("ndcg_at_5"),
      rj::field<&Q::returned_precision_at_5>("returned_precision_at_5"),
      rj::field<&Q::baseline_p95_ms>("baseline_p95_ms"),
      rj::field<&Q::candidate_p95_ms>("candidate_p95_ms"),
      rj::field<&Q::privacy_violations>("privacy_violations"),
      rj::field<&Q::authority_violations>("authority_violations"),
      rj::field<&Q::false_completion_violations>("false_completion_violations"),
  };
  static constexpr rj::Record record{
      .name = "Qualification", .fields = fields, .closed = true,
      .too_long = rj::LongArray::elements_in_sequence};
  return record;
}

const rj::Record& describe(const GroundingCanaryEvidence*) {
  using C = GroundingCanaryEvidence;
  // The candidate digest stands before the corpus digest here, the reverse of the qualification.
  // Both are strings, so a swap would still decode in the array form, and the later digest
  // comparison would then turn "general" into "shadow".
  static constexpr rj::Field fields[] = {
      rj::field<&C::policy_revision>("policy_revision"),
      rj::field<&C::evaluation_revision>("evaluation_revision"),
      rj::field<&C::candidate_sha256>("candidate_sha256"),
      rj::field<&C::corpus_sha256>("corpus_sha256"),
      rj::field<&C::started_at_unix>("started_at_unix"),
      rj::field<&C::observed_until_unix>("observed_until_unix"),
      rj::field<&C::eligible_operations>("eligible_operations"),
      rj::field<&C::privacy_violations>("privacy_violations"),
      rj::field<&C::authority_violations>("authority_violations"),
      rj::field<&C::false_completion_violations>("false_completion_violations"),
      rj::field<&C::baseline_p95_ms>("baseline_p95_ms"),
      rj::field<&C::candidate_p95_ms>("candidate_p95_ms"),
  };
  static constexpr rj::Record record{
      .name = "CanaryEvidence", .fields = fields, .closed = true,
      .too_long = rj::LongArray::elements_in_sequence};
  return record;
}

const rj::Record& describe(const GroundingRollout*) {
  using R = GroundingRollout;
  // Only internal_subjects is marked as defaulted. The canary is an optional member, and without
  // it the "general" phase cannot pass.
  static constexpr rj::Field fields[] = {
      rj::field<&R::phase>("phase"),
      rj::field<&R::candidate_sha256>("candidate_sha256"),
      rj::field<&R::corpus_sha256>("corpus_sha256"),
      rj::field<&R::cohort_salt>("cohort_salt"),
      rj::defaulted<&R::internal_subjects>("internal_subjects"),
      rj::field<&R::qualification>("qualification"),
      rj::field<&R::canary>("canary"),
  };
  static constexpr rj::Record record{
      .name = "Rollout", .fields = fields, .closed = true,
      .too_long = rj::LongArray::elements_in_sequence};
  return record;
}

Result<GroundingRollout, std::string> decode_rollout(std::string_view text) {
  // Tested before parsing, so an oversized text costs no decoding work.
  if (text.size() > kRolloutMaxBytes) return qx::err(std::string("rollout record too large"));
  auto decoded = rj::from_text<GroundingRollout>(text);
  if (!decoded) return qx::err(std::move(decoded).error().message);
  return std::move(decoded).value();
}

// All conditions must hold together. The digest form is checked on the rollout only, since the
// equality that follows carries it over to the qualification. That equality compares text, so the
// same digest written in the other letter case does not match.
bool qualification_passes(const GroundingRollout& rollout, std::int64_t now) {
  const GroundingQualification& q = rollout.qualification;
  return q.policy_revision == GROUNDING_POLICY_REVISION &&
         q.evaluation_revision == kRolloutEvaluationRevision &&
         rollout_digest_form(rollout.candidate_sha256) && rollout_digest_form(rollout.corpus_sha256) &&
         q.candidate_sha256 == rollout.candidate_sha256 && q.corpus_sha256 == rollout.corpus_sha256 &&
         q.development_queries == kRolloutQueries && q.holdout_queries == kRolloutQueries &&
         q.independent_labels && q.coding_qualified &&
         rollout_within(q.false_grounding_rate, 0, kRolloutMaxFalseGrounding) &&
         rollout_within(q.known_item_top1, kRolloutMinKnownItemTop1, 1) &&
         rollout_within(q.precision_at_5, 0, 1) && rollout_within(q.ndcg_at_5, kRolloutMinNdcg, 1) &&
         rollout_within(q.returned_precision_at_5, kRolloutMinNdcg, 1) &&
         rollout_latency_holds(q.baseline_p95_ms, q.candidate_p95_ms) && q.privacy_violations == 0 &&
         q.authority_violations == 0 && q.false_completion_violations == 0 &&
         q.evaluated_at_unix >= 1 && q.evaluated_at_unix <= now &&
         now - q.evaluated_at_unix <= kRolloutQualificationMaxAge;
}

// Does not check the form of the digests; its caller here has already run qualification_passes,
// which does. The end of the window may not lie in the future, but there is no limit on how long
// ago it was.
bool canary_evidence_passes(const GroundingCanaryEvidence& c, std::int64_t now,
                            std::string_view candidate_sha256, std::string_view corpus_sha256) {
  return c.policy_revision == GROUNDING_POLICY_REVISION &&
         c.evaluation_revision == kRolloutEvaluationRevision &&
         c.candidate_sha256 == candidate_sha256 && c.corpus_sha256 == corpus_sha256 &&
         c.started_at_unix >= 1 && c.observed_until_unix <= now &&
         rollout_saturating_difference(c.observed_until_unix, c.started_at_unix) >=
             kRolloutCanaryMinWindow &&
         c.eligible_operations >= kRolloutCanaryMinOperations && c.privacy_violations == 0 &&
         c.authority_violations == 0 && c.false_completion_violations == 0 &&
         rollout_latency_holds(c.baseline_p95_ms, c.candidate_p95_ms);
}

// The same inputs always give the same bucket, so a caller does not drift in and out between
// calls. A new salt redraws the cohort, and one subject can be inside for one project and outside
// for another.
std::uint64_t canary_cohort_bucket(std::string_view cohort_salt, std::string_view subject,
                                   std::string_view workspace_id,
                                   const std::optional<std::string>& project_id) {
  std::uint64_t hash = kRolloutFnvOffset;
  rollout_fnv_framed(hash, kRolloutCohortTag);
  rollout_fnv_framed(hash, cohort_salt);
  rollout_fnv_framed(hash, subject);
  rollout_fnv_framed(hash, workspace_id);
  rollout_fnv_framed(hash, project_id ? std::string_view(*project_id) : std::string_view());
  return hash % kRolloutBuckets;
}

// Compares exactly, letter case included; an empty list admits nobody.
bool is_internal_subject(const std::vector<std::string>& internal_subjects, std::string_view subject) {
  return std::find(internal_subjects.begin(), internal_subjects.end(), subject) != internal_subjects.end();
}

std::string evaluate_grounding_rollout(const std::optional<std::string>& user_scope,
                                       const std::optional<std::string>& workspace_id,
                                       const std::optional<std::string>& project_id) {
  // Comes before the record is even read, so the switch works whatever the record says.
  if (force_shadow_requested()) return "shadow";
  const auto& text = types::current_settings().grounding_rollout;
  if (!text || !types::valid_utf8(*text)) return "shadow";
  auto rollout = decode_rollout(*text);
  if (!rollout) return "shadow";
  const std::int64_t now = types::Timestamp::now().seconds;
  // Applies to every phase, "internal" included: once the evaluation is older than 7 days, all
  // callers go back to shadow.
  if (!qualification_passes(*rollout, now)) return "shadow";
  // An empty user or workspace counts as missing. The project may be absent, and the bucket then
  // treats it as empty text.
  if (!rollout_text_present(user_scope) || !rollout_text_present(workspace_id)) return "shadow";
  const std::string& phase = rollout->phase;
  if (phase == "internal") {
    return is_internal_subject(rollout->internal_subjects, *user_scope) ? "internal" : "shadow";
  }
  if (phase == "canary") {
    // The salt length matters only in this phase; the others do not hash. A short salt stops the
    // whole canary and not just some callers.
    if (rollout->cohort_salt.size() < kRolloutMinSaltBytes) return "shadow";
    // Buckets 0 to 499 are in; 500 is the first one out.
    return canary_cohort_bucket(rollout->cohort_salt, *user_scope, *workspace_id, project_id) <
                   kRolloutCanaryBuckets
               ? "canary"
               : "shadow";
  }
  if (phase == "general") {
    // Opens to every caller with a user and a workspace, so it asks for canary evidence about the
    // very same candidate and corpus.
    return rollout->canary && canary_evidence_passes(*rollout->canary, now, rollout->candidate_sha256,
                                                     rollout->corpus_sha256)
               ? "general"
               : "shadow";
  }
  // Any other phase text ends here, including "General", since the comparison is case-sensitive.
  return "shadow";
}

}  // namespace qx::tools
