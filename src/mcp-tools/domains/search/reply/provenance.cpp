/*
 * Compares the index that answered a search with the checkout the caller is working in, and turns
 * the outcome into warnings and an identity record on the reply state. Each comparison has three
 * outcomes, so that missing data is never reported as a disagreement. The verdicts are computed
 * first; the trust line and the drift value of the identity are then both derived from them.
 * Separately, a failed local scan becomes a warning only when the query looks like a code
 * identifier that the results did not match. check_provenance ties these together and needs a
 * served response.
 */
#include "mcp-tools/domains/search/reply/provenance.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "mcp-tools/domains/search/query/query_terms.hpp"
#include "mcp-tools/domains/search/query/query_words.hpp"
#include "mcp-tools/domains/search/reply/reply_helpers.hpp"
#include "mcp-tools/domains/search/run_state/search_run.hpp"
#include "mcp-types/text/code_identifier.hpp"

namespace qx::tools {
namespace {

// A missing side proves nothing, so it gives Unverifiable; only two present and unequal values
// give Mismatch.
template <class T>
Verdict provenance_verdict_of(const std::optional<T>& local, const std::optional<T>& service) {
  if (!local.has_value() || !service.has_value()) {
    return Verdict::Unverifiable;
  }
  return *local == *service ? Verdict::Match : Verdict::Mismatch;
}

// Judges whether the results come from the committed index generation. Nothing is checked unless
// coverage is reported complete; after that each value that is present adds one check, and a
// single failed check is enough for Mismatch. With committed generation 7, a response at
// generation 7 whose results reach up to 9 is a Mismatch, since 9 > 7.
Verdict generation_verdict(const client::SearchResponse& response,
                           const client::SearchIndexTrustEnvelope& envelope) {
  if (envelope.result_generation_coverage_complete != true) {
    return Verdict::Unverifiable;
  }
  bool any = false;
  bool all = true;
  auto check = [&](bool passed) {
    any = true;
    all = all && passed;
  };
  if (response.index_generation.has_value()) {
    check(*response.index_generation == envelope.committed_generation);
  }
  if (envelope.result_generation_consistent.has_value()) {
    check(*envelope.result_generation_consistent);
  }
  if (response.result_generation_max.has_value()) {
    const auto max = *response.result_generation_max;
    const auto& min = response.result_generation_min;
    // A negative minimum or one above the maximum is an impossible range and fails the check,
    // whatever the maximum is. A minimum without a maximum is not looked at.
    const bool inverted = min.has_value() && (*min < 0 || *min > max);
    check(!inverted && max <= envelope.committed_generation);
  }
  // Without this test, `all` would still be true from its initial value and an envelope with
  // nothing to check would pass as a Match.
  if (!any) {
    return Verdict::Unverifiable;
  }
  return all ? Verdict::Match : Verdict::Mismatch;
}

// The error_code overload reports a file system error as false instead of throwing, so an
// unreadable path counts as not existing.
bool provenance_folder_exists(const std::string& folder) {
  std::error_code ec;
  return !folder.empty() && std::filesystem::exists(folder, ec);
}

}  // namespace

// Each early return is a reason to stay silent: the query is not a symbol, it has no terms, a
// result already matches it, or this process cannot see the project. The stage is added only after
// all of them have passed, so the stage list and the returned warning agree.
std::optional<std::string> local_enrichment_warning(const LocalEnrichmentFailure& failure,
                                                    const EnrichmentWarningInputs& in,
                                                    StageList& stages) {
  const std::string symbol = unquoted_query(in.query);
  if (!types::looks_like_code_identifier(symbol) && !is_identifier_style_query(in.query)) {
    return std::nullopt;
  }
  const auto terms = split_query_terms(symbol);
  if (terms.empty()) {
    return std::nullopt;
  }
  if (in.results != nullptr) {
    for (const auto& result : *in.results) {
      if (result_matches_query_terms(result, terms)) {
        return std::nullopt;
      }
    }
  }
  if (!in.local_view) {
    spdlog::debug(
        "suppressing LOCAL_ENRICHMENT_UNAVAILABLE: process has no local view of the project "
        "folder={} kind={}",
        failure.root, failure.code);
    return std::nullopt;
  }
  // The hint names the scan root while it exists. If it is gone the checkout folder takes its
  // place, and with no checkout folder the vanished root is still named.
  const std::string& hint_folder =
      provenance_folder_exists(failure.root) || !in.checkout_folder.has_value()
          ? failure.root
          : *in.checkout_folder;
  std::string warning = fmt::format(
      "[LOCAL_ENRICHMENT_UNAVAILABLE] Optional local filesystem enrichment could not scan `{}` "
      "({}: {}); hosted indexed results are still usable. {}",
      failure.root, failure.code, failure.message, format_reinit_checkout_hint(hint_folder));
  stages.add("local_enrichment_unavailable");
  return warning;
}

ProvenanceVerdicts provenance_verdicts(const client::SearchResponse& response,
                                       const client::SearchIndexTrustEnvelope& envelope,
                                       const CheckoutProvenance& checkout) {
  const std::optional<types::Uuid> served = envelope.project_id;
  ProvenanceVerdicts verdicts;
  verdicts.resolved_project = provenance_verdict_of(checkout.resolved_project, served);
  verdicts.local_project = provenance_verdict_of(checkout.local_project, served);
  verdicts.repository = provenance_verdict_of(checkout.repository, envelope.repository);
  verdicts.branch = provenance_verdict_of(checkout.branch, envelope.source_branch);
  verdicts.commit = provenance_verdict_of(checkout.commit, envelope.source_commit_sha);
  verdicts.generation = generation_verdict(response, envelope);
  return verdicts;
}

// Only a Mismatch is named; Unverifiable stays silent. Both project verdicts share one word, so a
// mismatch in the local project and in the branch reads "(project, branch)".
std::optional<std::string> index_trust_line(const ProvenanceVerdicts& v) {
  std::string names;
  auto add = [&](std::string_view name) {
    if (!names.empty()) {
      names += ", ";
    }
    names += name;
  };
  if (v.resolved_project == Verdict::Mismatch || v.local_project == Verdict::Mismatch) {
    add("project");
  }
  if (v.repository == Verdict::Mismatch) add("repository");
  if (v.branch == Verdict::Mismatch) add("branch");
  if (v.commit == Verdict::Mismatch) add("commit");
  if (v.generation == Verdict::Mismatch) add("generation");
  if (names.empty()) {
    return std::nullopt;
  }
  return fmt::format(
      "[INDEX_TRUST] Search provenance does not match the active checkout ({}) — refresh this "
      "checkout's index before relying on missing or ghost paths.",
      names);
}

// Drift has three states, and the order of the tests decides. Drift reported by index health wins
// over everything else. Next, a mismatch or an unknown worktree state leaves it empty, because the
// index cannot then be compared with this checkout. False is set only past those tests and when
// some index time is known. The generation verdict plays no part here.
std::optional<LocalCheckoutIdentity> local_checkout_identity(
    const CheckoutProvenance& checkout, const ProvenanceVerdicts& v,
    const client::SearchIndexTrustEnvelope& envelope, const IdentityInputs& in) {
  LocalCheckoutIdentity identity;
  identity.project_id = checkout.local_project;
  identity.repository = checkout.repository;
  identity.branch = checkout.branch;
  identity.commit_sha = checkout.commit;
  identity.worktree_dirty = in.worktree_dirty;
  if (in.health_drift) {
    identity.drift = true;
  } else if (v.resolved_project == Verdict::Mismatch || v.local_project == Verdict::Mismatch ||
             v.repository == Verdict::Mismatch || v.branch == Verdict::Mismatch) {
    identity.drift = std::nullopt;
  } else if (!in.worktree_dirty.has_value() || v.commit == Verdict::Mismatch) {
    identity.drift = std::nullopt;
  } else if (envelope.indexed_at.has_value() || in.registry_indexed_at_known) {
    identity.drift = false;
  }
  // These tests ask whether a value is present, not whether it is true: a worktree known to be
  // unchanged, or a drift of false, is enough to keep the identity.
  if (!identity.worktree_dirty && !identity.repository && !identity.branch &&
      !identity.commit_sha && !identity.project_id && !identity.drift) {
    return std::nullopt;
  }
  return identity;
}

}  // namespace qx::tools

namespace qx::tools {

// Must run before open_reply, which copies the warning and the trust line set here into the
// opening text. The local scan warning is handled first because it does not depend on the trust
// envelope; without an envelope the verdicts, trust line and identity are left as they were.
void check_provenance(SearchRun& run) {
  auto& state = run.reply;
  if (!state.served.has_value()) {
    return;
  }
  const auto& response = state.served->response;
  if (run.enrichment.local_enrichment_failure.has_value()) {
    EnrichmentWarningInputs in;
    in.query = run.input.query;
    in.results = &response.results;
    in.local_view =
        run.checkout.folder.has_value() && provenance_folder_exists(*run.checkout.folder);
    in.checkout_folder = run.checkout.folder;
    state.local_enrichment_warning =
        local_enrichment_warning(*run.enrichment.local_enrichment_failure, in, state.stages);
  }
  if (!response.index_trust.has_value()) {
    return;
  }
  CheckoutProvenance checkout;
  checkout.resolved_project = run.checkout.effective_project;
  checkout.local_project = run.checkout.registry_project;
  checkout.repository = run.checkout.repository;
  checkout.branch = run.checkout.branch;
  checkout.commit = run.checkout.commit_sha;
  state.verdicts = provenance_verdicts(response, *response.index_trust, checkout);
  state.index_trust_line = index_trust_line(*state.verdicts);
  IdentityInputs identity;
  switch (run.checkout.scan.git_state) {
    case GitStatusState::Clean:
      identity.worktree_dirty = false;
      break;
    case GitStatusState::Changed:
      identity.worktree_dirty = true;
      break;
    // Leaves the dirty flag empty, which makes drift unknown unless index health reports it.
    case GitStatusState::Unavailable:
      break;
  }
  identity.health_drift = state.index_health.has_value() && state.index_health->drift_detected;
  identity.registry_indexed_at_known = run.checkout.index_time.has_value();
  state.local_identity =
      local_checkout_identity(checkout, *state.verdicts, *response.index_trust, identity);
}

}  // namespace qx::tools
