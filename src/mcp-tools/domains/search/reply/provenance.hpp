// Two warnings at the top of a reply: the local scan failed where it would
// have mattered, and the index that answered is not this checkout's.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-tools/domains/search/local_search/local_search.hpp"
#include "mcp-tools/domains/search/run_state/reply_state.hpp"
#include "mcp-types/digest/uuid.hpp"

namespace qx::tools {

struct SearchRun;

struct EnrichmentWarningInputs {
  std::string_view query;
  const std::vector<client::SearchResult>* results = nullptr;
  bool local_view = false;
  // The folder of the re-bind hint when the scan root is gone.
  std::optional<std::string> checkout_folder;
};
// Also adds the "local_enrichment_unavailable" stage when a warning results.
std::optional<std::string> local_enrichment_warning(const LocalEnrichmentFailure& failure,
                                                    const EnrichmentWarningInputs& inputs,
                                                    StageList& stages);

struct CheckoutProvenance {
  std::optional<types::Uuid> resolved_project;
  std::optional<types::Uuid> local_project;
  std::optional<std::string> repository;
  std::optional<std::string> branch;
  std::optional<std::string> commit;
};
ProvenanceVerdicts provenance_verdicts(const client::SearchResponse& response,
                                       const client::SearchIndexTrustEnvelope& envelope,
                                       const CheckoutProvenance& checkout);
std::optional<std::string> index_trust_line(const ProvenanceVerdicts& verdicts);

struct IdentityInputs {
  std::optional<bool> worktree_dirty;
  bool health_drift = false;
  bool registry_indexed_at_known = false;
};
std::optional<LocalCheckoutIdentity> local_checkout_identity(
    const CheckoutProvenance& checkout, const ProvenanceVerdicts& verdicts,
    const client::SearchIndexTrustEnvelope& envelope, const IdentityInputs& inputs);

void check_provenance(SearchRun& run);

}  // namespace qx::tools
