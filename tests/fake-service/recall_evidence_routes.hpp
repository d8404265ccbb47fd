// POST /session/recall/evidence of the fake: answers every requested source
// with primary evidence bound to the request's query (its SHA-256), workspace
// and project, or breaks exactly one requirement of that contract on demand,
// after a settable delay.
//
//   auto evidence = RecallEvidenceRoutes::install(fake);
//   evidence->break_requirement(RecallEvidenceBreak::version_as_float);
//   evidence->set_delay(std::chrono::seconds(2));
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "fake_service.hpp"

namespace qx::testing {

enum class RecallEvidenceBreak : std::uint8_t {
  none,
  contract_name,
  query,
  workspace_id,
  project_id_missing,
  degraded_missing,
  degraded_true,
  errors_listed,
  results_not_array,
  result_id_missing,
  unrequested_source,
  duplicate_result,
  metadata_source_kind,
  metadata_entity_id,
  evidence_source,
  scope_project_missing,
  kind_named_id,
  scopes_differ,
  scope_workspace,
  foreign_project,
  version_as_float,
  query_sha256_upper,
  score_kind,
  calibration,
};

class RecallEvidenceRoutes {
 public:
  static std::shared_ptr<RecallEvidenceRoutes> install(FakeService& fake);

  void break_requirement(RecallEvidenceBreak what);
  void set_delay(std::chrono::milliseconds delay);
  // Answers with no evidence at all ("results": []), the contract kept.
  void answer_empty(bool empty);

  struct State;  // opaque; shared with the route

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qx::testing
