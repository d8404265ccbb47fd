// The rollout record of the candidate grounding policy, as the deployment
// writes it into QUORVELANTRIX_GROUNDING_ROLLOUT, and the decision it gives
// one caller in one scope.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/json/json_record.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

// The offline evaluation the candidate passed.
struct GroundingQualification {
  std::string policy_revision;
  std::string evaluation_revision;
  std::string corpus_sha256;
  std::string candidate_sha256;
  std::uint64_t development_queries = 0;
  std::uint64_t holdout_queries = 0;
  bool independent_labels = false;
  bool coding_qualified = false;
  std::int64_t evaluated_at_unix = 0;
  double false_grounding_rate = 0;
  double known_item_top1 = 0;
  double precision_at_5 = 0;
  double ndcg_at_5 = 0;
  double returned_precision_at_5 = 0;
  double baseline_p95_ms = 0;
  double candidate_p95_ms = 0;
  std::uint64_t privacy_violations = 0;
  std::uint64_t authority_violations = 0;
  std::uint64_t false_completion_violations = 0;
};
const types::json::Record& describe(const GroundingQualification*);

// What the canary window observed. The digests stand candidate first.
struct GroundingCanaryEvidence {
  std::string policy_revision;
  std::string evaluation_revision;
  std::string candidate_sha256;
  std::string corpus_sha256;
  std::int64_t started_at_unix = 0;
  std::int64_t observed_until_unix = 0;
  std::uint64_t eligible_operations = 0;
  std::uint64_t privacy_violations = 0;
  std::uint64_t authority_violations = 0;
  std::uint64_t false_completion_violations = 0;
  double baseline_p95_ms = 0;
  double candidate_p95_ms = 0;
};
const types::json::Record& describe(const GroundingCanaryEvidence*);

struct GroundingRollout {
  std::string phase;
  std::string candidate_sha256;
  std::string corpus_sha256;
  std::string cohort_salt;
  std::vector<std::string> internal_subjects;  // empty when the key is absent
  GroundingQualification qualification;
  std::optional<GroundingCanaryEvidence> canary;
};
const types::json::Record& describe(const GroundingRollout*);

// The record from the variable's text: at most 65,536 bytes, one closed
// object (or its array form) with white space around it; duplicate and
// unknown keys, fractions for integers and wrong types all refuse it.
Result<GroundingRollout, std::string> decode_rollout(std::string_view text);

bool qualification_passes(const GroundingRollout& rollout, std::int64_t now);
bool canary_evidence_passes(const GroundingCanaryEvidence& canary, std::int64_t now,
                            std::string_view candidate_sha256, std::string_view corpus_sha256);
// FNV-1a over the length-framed tag, salt, subject, workspace and project
// (absent as empty), modulo 10,000.
std::uint64_t canary_cohort_bucket(std::string_view cohort_salt, std::string_view subject,
                                   std::string_view workspace_id,
                                   const std::optional<std::string>& project_id);
bool is_internal_subject(const std::vector<std::string>& internal_subjects, std::string_view subject);

}  // namespace qx::tools
