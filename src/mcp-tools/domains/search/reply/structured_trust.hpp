// Structured content keys about where results came from and how far they
// can be trusted: index provenance, scope resolution, index health and the
// index repair of this call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mcp-tools/domains/search/run_state/reply_state.hpp"
#include "mcp-types/digest/uuid.hpp"

namespace qx::tools {

struct SearchRun;

// The repair the preflight made, as the structured content reports it.
struct RepairReport {
  bool attempted = false;
  bool succeeded = false;
  bool complete = false;
  bool timed_out = false;
  std::optional<std::string> reason;
  std::optional<std::int64_t> age_secs_before;
  std::uint64_t changed_file_count = 0;
  std::optional<std::int64_t> files_indexed;
  std::optional<std::uint64_t> elapsed_ms;
  std::optional<std::string> error;
};

// The index health as the structured content shows it.
struct IndexHealthReport {
  std::string freshness;
  std::string confidence;
  std::optional<std::int64_t> age_hours;
  bool scope_match = true;
  bool drift_detected = false;
  std::uint64_t changed_file_count = 0;
  std::optional<std::string> indexed_at;
  std::optional<std::string> recommendation;
};

struct TrustFields {
  const client::SearchResponse* response = nullptr;
  const std::optional<ProvenanceVerdicts>* verdicts = nullptr;
  const std::optional<LocalCheckoutIdentity>* local_identity = nullptr;
  std::optional<std::string> routing_warning;
  std::optional<std::string> checkout_note;
  std::optional<std::string> output_budget_note;
  std::optional<types::Uuid> requested_explicit_project;
  std::optional<types::Uuid> effective_explicit_project;
  std::optional<types::Uuid> original_project;
  std::optional<types::Uuid> resolved_project;
  std::size_t resolution_rank = 0;
  std::optional<IndexHealthReport> index_health;
  RepairReport repair;
  std::optional<std::string> background_reindex_note;
};
// Inserts the keys into `object` when it is a JSON object.
void add_trust_fields(nlohmann::json& object, const TrustFields& fields);

// The health of the call in its structured form, from the merged health and
// the local trust record.
std::optional<IndexHealthReport> index_health_report(const std::optional<IndexHealth>& health,
                                                     const std::optional<LocalIndexTrust>& trust);

void add_trust_fields(SearchRun& run);

}  // namespace qx::tools
