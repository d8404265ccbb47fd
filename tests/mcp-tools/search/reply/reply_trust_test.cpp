/*
 * Checks how a search reply judges whether its index can be relied on, and how that judgement is
 * written as text and as JSON. Index age, local edits, project scope and the origin of the indexed
 * commit are each turned into a health, trust or provenance verdict. The last test feeds
 * provenance verdicts and a health report into `add_trust_fields` to see which keys and reasons
 * they produce. Ages are measured from one fixed moment, so the results do not depend on when the
 * tests run.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "mcp-tools/domains/keeper/index_registry.hpp"
#include "mcp-tools/domains/search/index_health/index_health.hpp"
#include "mcp-tools/domains/search/reply/provenance.hpp"
#include "mcp-tools/domains/search/reply/structured_trust.hpp"

namespace qx::tools {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Noon UTC on a fixed day. Both the timestamps and the `now` input derive from it, so an age of 48
// hours is exact and a case on a limit cannot tip over.
const auto kTrustNow = std::chrono::sys_days{std::chrono::year{2026} / 3 / 10} + 12h;

// Pads the number to the twelve digits of the last UUID group. Small numbers thus give valid ids
// that are equal exactly when the numbers are.
types::Uuid trust_id(int n) {
  return types::Uuid::parse(fmt::format("10000000-0000-4000-8000-{:012d}", n)).value();
}

// Runs the health check with the folder and time fixed, so a case varies only the response and
// whether the checkout is confirmed.
std::optional<IndexHealth> trust_health_of(client::SearchResponse response, bool confirmed = true) {
  ResponseHealthInputs in;
  in.checkout_confirmed = confirmed;
  in.folder = "/w/app";
  in.now = kTrustNow;
  return response_index_health(response, in);
}

// The age passes through the registry's text form, so the code under test has to parse it as it
// would a stored time.
client::SearchResponse ingested_hours_ago(int hours) {
  client::SearchResponse response;
  response.ingested_at_max = registry_time_text(kTrustNow - std::chrono::hours(hours));
  return response;
}

TEST(ReplyTrust, ResponseHealthByAgeAndState) {
  struct Case {
    int hours;
    std::string freshness;
  };
  // An age of exactly 48 hours is still aging and 49 is stale. The loop also shows that the note
  // comes with the stale state alone, while confidence stays high because the age is known.
  for (const auto& c :
       std::vector<Case>{{1, "fresh"}, {12, "recent"}, {48, "aging"}, {49, "stale"}}) {
    const auto health = trust_health_of(ingested_hours_ago(c.hours));
    ASSERT_TRUE(health.has_value());
    EXPECT_EQ(health->freshness, c.freshness) << c.hours;
    EXPECT_EQ(health->confidence, "high");
    EXPECT_EQ(health->stale_note.has_value(), c.freshness == "stale");
  }
  EXPECT_TRUE(
      trust_health_of(ingested_hours_ago(49))
          ->stale_note->starts_with(
              "Search reliability signals indicate stale index coverage. Results remain usable for "
              "existing indexed code; Re-establish the exact checkout with "
              "init(folder_path=\"/w/app\")"));

  client::SearchResponse partial;
  // The state alone, without an ingest time, is enough for an estimate, but it lowers the
  // confidence to medium.
  partial.project_index_state = "Partial";
  EXPECT_EQ(trust_health_of(partial)->freshness, "aging");
  EXPECT_EQ(trust_health_of(partial)->confidence, "medium");
  client::SearchResponse queued;
  // A queued index by itself says nothing about the results, so there is no health at all. Once a
  // result generation is known there is a report, though its freshness stays unknown.
  queued.project_index_state = "queued";
  EXPECT_FALSE(trust_health_of(queued).has_value());
  queued.result_generation_max = 3;
  EXPECT_EQ(trust_health_of(queued)->freshness, "unknown");
  // Even an hour-old ingest yields no health when the checkout is not confirmed.
  EXPECT_FALSE(trust_health_of(ingested_hours_ago(1), false).has_value());
}

TEST(ReplyTrust, LocalEditsNewerThanIngestAreDrift) {
  ResponseHealthInputs in;
  in.folder = "/w/app";
  in.now = kTrustNow;
  // The edit is one hour old and the ingest below is three, so the edit came later and the index
  // cannot contain it.
  in.newest_local_edit = kTrustNow - 1h;
  const auto health = response_index_health(ingested_hours_ago(3), in);
  EXPECT_TRUE(health->drift_detected);
  EXPECT_TRUE(health->local_edits_note->starts_with(
      "Detected local edits newer than indexed state. Results may miss those edits; "));
}

IndexHealth health_labelled(std::string freshness, bool drift = false) {
  IndexHealth health;
  health.freshness = std::move(freshness);
  health.drift_detected = drift;
  return health;
}

// The order of the arguments must not matter for severity: stale wins over fresh from either side.
// At equal freshness the signal with drift wins, and a missing side gives way to the other.
TEST(ReplyTrust, MergeKeepsTheMoreSevereOrDriftingSignal) {
  const IndexHealth fresh = health_labelled("fresh");
  const IndexHealth stale = health_labelled("stale");
  const IndexHealth drifting = health_labelled("fresh", true);
  EXPECT_EQ(merge_index_health(fresh, stale)->freshness, "stale");
  EXPECT_EQ(merge_index_health(stale, fresh)->freshness, "stale");
  EXPECT_TRUE(merge_index_health(fresh, drifting)->drift_detected);
  EXPECT_EQ(merge_index_health(std::nullopt, fresh)->freshness, "fresh");
  EXPECT_FALSE(merge_index_health(std::nullopt, std::nullopt).has_value());
}

TEST(ReplyTrust, LocalIndexTrustScores) {
  TrustInputs in;
  in.target_folder = "/w/app";
  in.served_project = trust_id(1);
  in.now = kTrustNow;
  // The entry names the same project as the one served and is three hours old. Matching scope,
  // recent age and no drift score 82, which is high and needs no note.
  in.entry = RegistryEntryFacts{trust_id(1), kTrustNow - 3h, false};
  auto trust = local_index_trust(in, std::nullopt);
  EXPECT_EQ(trust_score(true, "recent", false), 82);
  EXPECT_EQ(trust->trust, "high");
  EXPECT_FALSE(trust->note.has_value());

  // Two changed files count as drift although the entry itself has not aged. The score falls by
  // 25, from 82 to 57, and trust drops to medium.
  in.changed_file_count = 2;
  trust = local_index_trust(in, std::nullopt);
  EXPECT_EQ(trust_score(true, "recent", true), 57);
  EXPECT_EQ(trust->trust, "medium");
  EXPECT_TRUE(
      trust->note->starts_with("Detected local edits newer than indexed state. Re-establish"));

  in.changed_file_count = 0;
  // This entry is fresher than the first but belongs to another project. Freshness does not make
  // up for that: the score is 45, trust is low, and the note speaks of the scope.
  in.entry = RegistryEntryFacts{trust_id(2), kTrustNow - 1h, false};
  trust = local_index_trust(in, std::nullopt);
  EXPECT_EQ(trust_score(false, "fresh", false), 45);
  EXPECT_EQ(trust->trust, "low");
  EXPECT_FALSE(trust->scope_matches);
  EXPECT_TRUE(trust->note->starts_with("Index metadata points at a different project scope. "));

  // The project matches again, so at 100 hours the note turns to the 48-hour limit.
  in.entry = RegistryEntryFacts{trust_id(1), kTrustNow - 100h, false};
  trust = local_index_trust(in, std::nullopt);
  EXPECT_EQ(trust->freshness, "stale");
  EXPECT_TRUE(trust->note->starts_with("Index metadata is older than 48 hours. "));

  // No entry at all is a state of its own, `missing`, and is not treated as stale.
  in.entry.reset();
  trust = local_index_trust(in, std::nullopt);
  EXPECT_EQ(trust->freshness, "missing");
  EXPECT_EQ(trust->trust, "low");
  EXPECT_TRUE(trust->note->starts_with("No exact-checkout index metadata is available. "));
}

// The baseline for the provenance tests. Its project, repository, branch and commit agree with the
// checkouts built below, so each test changes just the field it is about.
client::SearchIndexTrustEnvelope trust_envelope() {
  client::SearchIndexTrustEnvelope e;
  e.project_id = trust_id(1);
  e.committed_generation = 41;
  e.repository = "github.com/acme/app";
  e.source_branch = "main";
  e.source_commit_sha = "abc";
  return e;
}

// Leaves repository, branch and commit unset. They cannot be compared, which must give no
// mismatch.
CheckoutProvenance project_only(const types::Uuid& resolved) {
  CheckoutProvenance checkout;
  checkout.resolved_project = resolved;
  return checkout;
}

TEST(ReplyTrust, ProvenanceNamesOnlyMismatches) {
  client::SearchResponse response;
  // The second value, the local project, is unset and so cannot be verified. The branch is the one
  // field that differs from the envelope, and the warning names it alone.
  CheckoutProvenance checkout{trust_id(1), std::nullopt, "github.com/acme/app", "feature/x", "abc"};
  auto verdicts = provenance_verdicts(response, trust_envelope(), checkout);
  EXPECT_EQ(verdicts.local_project, Verdict::Unverifiable);
  EXPECT_EQ(index_trust_line(verdicts),
            "[INDEX_TRUST] Search provenance does not match the active checkout (branch) — refresh "
            "this checkout's index before relying on missing or ghost paths.");

  // One match and otherwise unknown fields produce no warning, because missing data is not
  // evidence of a wrong checkout.
  EXPECT_FALSE(
      index_trust_line(provenance_verdicts(response, trust_envelope(), project_only(trust_id(1))))
          .has_value());

  auto env = trust_envelope();
  // Generations are compared only when the coverage is marked complete. A highest result of 42 is
  // then beyond the committed 41 and cannot belong to it, while 40 fits.
  env.result_generation_coverage_complete = true;
  response.result_generation_max = 42;
  checkout.branch = "main";
  verdicts = provenance_verdicts(response, env, checkout);
  EXPECT_EQ(verdicts.generation, Verdict::Mismatch);
  response.result_generation_max = 40;
  EXPECT_EQ(provenance_verdicts(response, env, checkout).generation, Verdict::Match);
  // A minimum of 43 above a maximum of 42 is not a possible range. It counts as a mismatch even
  // though both lie below the committed 50.
  response.result_generation_min = 43;
  response.result_generation_max = 42;
  env.committed_generation = 50;
  EXPECT_EQ(provenance_verdicts(response, env, checkout).generation, Verdict::Mismatch);
  // Without the coverage mark even this impossible range is left undecided.
  env.result_generation_coverage_complete.reset();
  EXPECT_EQ(provenance_verdicts(response, env, checkout).generation, Verdict::Unverifiable);

  // Project and repository now differ, and the generation range is still reversed. The branch was
  // set back to `main` earlier, so it is not listed.
  checkout.resolved_project = trust_id(9);
  checkout.repository = "github.com/acme/other";
  env.result_generation_coverage_complete = true;
  EXPECT_EQ(index_trust_line(provenance_verdicts(response, env, checkout)),
            "[INDEX_TRUST] Search provenance does not match the active checkout (project, "
            "repository, generation) — refresh this checkout's index before relying on missing or "
            "ghost paths.");
}

TEST(ReplyTrust, LocalIdentityDrift) {
  client::SearchResponse response;
  CheckoutProvenance checkout{trust_id(1), trust_id(1), "github.com/acme/app", "main", "abc"};
  auto env = trust_envelope();
  env.indexed_at = "2026-03-10T00:00:00Z";
  const auto verdicts = provenance_verdicts(response, env, checkout);
  // All the fields agree, and the first input is false, so drift can be denied. When that input is
  // unknown on the next call, drift is unknown too and not simply false.
  auto identity = local_checkout_identity(checkout, verdicts, env, IdentityInputs{false});
  EXPECT_EQ(identity->drift, false);
  identity = local_checkout_identity(checkout, verdicts, env, IdentityInputs{std::nullopt});
  EXPECT_FALSE(identity->drift.has_value());

  // A differing branch counts as drift only when the second input is set. Without it the answer
  // stays open, neither true nor false.
  checkout.branch = "feature/x";
  const auto branch_differs = provenance_verdicts(response, env, checkout);
  identity = local_checkout_identity(checkout, branch_differs, env, IdentityInputs{false, true});
  EXPECT_EQ(identity->drift, true);
  identity = local_checkout_identity(checkout, branch_differs, env, IdentityInputs{false});
  EXPECT_FALSE(identity->drift.has_value());

  // An empty checkout has nothing to identify, so there is no identity instead of one full of
  // nulls.
  EXPECT_FALSE(
      local_checkout_identity(CheckoutProvenance{}, ProvenanceVerdicts{}, env, IdentityInputs{})
          .has_value());
}

// The warning needs a local view, a query that looks like an identifier, and results that do not
// already hold the match. The later checks break one condition at a time.
TEST(ReplyTrust, EnrichmentWarningOnlyWhenItMatters) {
  LocalEnrichmentFailure failure{"permission_denied", "/definitely/missing/root", "EACCES"};
  std::vector<client::SearchResult> results(2);
  // Only a document is found for an identifier query, and the second result has no path. The
  // failed local scan could therefore have hidden the real file.
  results[0].file_path = "docs/guide.md";
  EnrichmentWarningInputs in;
  in.query = "parse_config";
  in.results = &results;
  in.local_view = true;
  in.checkout_folder = "/w/app";
  StageList stages;
  stages.add("requested:hybrid");
  const auto warning = local_enrichment_warning(failure, in, stages);
  EXPECT_EQ(warning,
            "[LOCAL_ENRICHMENT_UNAVAILABLE] Optional local filesystem enrichment could not scan "
            "`/definitely/missing/root` (permission_denied: EACCES); hosted indexed results are "
            "still usable. Re-establish the exact checkout with init(folder_path=\"/w/app\"), then "
            "run project(action=\"index\"). If the response says requires_sync_bridge, repair the "
            "bridge while keeping hosted MCP configured.");
  // A repeated call must not add the stage label twice, since the stage list keeps each label
  // once.
  local_enrichment_warning(failure, in, stages);
  EXPECT_EQ(stages.labels(),
            (std::vector<std::string>{"requested:hybrid", "local_enrichment_unavailable"}));

  in.local_view = false;
  EXPECT_FALSE(local_enrichment_warning(failure, in, stages).has_value());
  in.local_view = true;
  in.query = "how does billing work";
  EXPECT_FALSE(local_enrichment_warning(failure, in, stages).has_value());
  // The identifier query is restored first, so that the matching file path added next is the one
  // reason left for silence.
  in.query = "parse_config";
  results[1].file_path = "src/parse_config.rs";
  EXPECT_FALSE(local_enrichment_warning(failure, in, stages).has_value());
}

TEST(ReplyTrust, StructuredTrustKeys) {
  client::SearchResponse response;
  response.index_trust = trust_envelope();
  // Only the project can be compared here. The `checks` object below therefore has a single entry,
  // and checks that could not be made are left out instead of being reported as false.
  const std::optional<ProvenanceVerdicts> verdicts =
      provenance_verdicts(response, *response.index_trust, project_only(trust_id(1)));
  const std::optional<LocalCheckoutIdentity> no_identity;
  TrustFields fields;
  // The fields hold pointers to these locals, so the locals must outlive the calls. It also means
  // that changes made to the response further down reach the next call without setting the field
  // again.
  fields.response = &response;
  fields.verdicts = &verdicts;
  fields.local_identity = &no_identity;
  // Project 1 was asked for but project 2 was resolved, and no effective explicit project remains.
  // That is reported as an automatic correction.
  fields.requested_explicit_project = trust_id(1);
  fields.resolved_project = trust_id(2);
  fields.resolution_rank = 1;
  json object = json::object();
  add_trust_fields(object, fields);
  EXPECT_EQ(object["index_trust"], (json{{"project_id", trust_id(1).to_string()},
                                         {"committed_generation", 41},
                                         {"repository", "github.com/acme/app"},
                                         {"source_branch", "main"},
                                         {"source_commit_sha", "abc"},
                                         {"checks", {{"resolved_project_match", true}}}}));
  EXPECT_EQ(object["explicit_project_autocorrected"], true);
  EXPECT_EQ(object["effective_explicit_project_id"], nullptr);
  EXPECT_EQ(object["original_project_id"], nullptr);
  EXPECT_EQ(object["resolved_project_id"], trust_id(2).to_string());
  EXPECT_EQ(object["resolution_rank"], 1);
  EXPECT_FALSE(object.contains("index_health"));
  EXPECT_EQ(object["scope_reliability"], (json{{"usable", true},
                                               {"scope_match", true},
                                               {"scope_invalid", false},
                                               {"reason", "ok"},
                                               {"repair",
                                                {{"attempted", false},
                                                 {"succeeded", false},
                                                 {"complete", false},
                                                 {"reason", nullptr}}}}));
  EXPECT_EQ(object["active_index_repair"]["post_search_background_reingest"], nullptr);
  EXPECT_FALSE(object.contains("rewrite_recovery"));

  // Requested, effective and resolved project now agree, so there is no correction. The original
  // project equals the resolved one and its key is dropped, whereas above it was present as null.
  fields.effective_explicit_project = trust_id(1);
  fields.original_project = trust_id(1);
  fields.resolved_project = trust_id(1);
  // The report is fresh but has both a scope mismatch and drift. The mismatch is the one named as
  // the reason.
  IndexHealthReport mismatched;
  mismatched.freshness = "fresh";
  mismatched.scope_match = false;
  mismatched.drift_detected = true;
  fields.index_health = mismatched;
  response.recovered_via_rewrite = true;
  // Starts from an empty object, as keys left by the first call would defeat the check that
  // `original_project_id` is missing.
  object = json::object();
  add_trust_fields(object, fields);
  EXPECT_EQ(object["explicit_project_autocorrected"], false);
  EXPECT_FALSE(object.contains("original_project_id"));
  EXPECT_EQ(object["scope_reliability"]["reason"], "scope_mismatch_reindexing");
  EXPECT_EQ(object["rewrite_recovery"],
            (json{{"recovered_via_rewrite", true}, {"rewritten_queries", nullptr}}));
  // The mismatching report is still set, but an invalid scope outranks it and is what makes the
  // results unusable.
  response.scope_valid = false;
  object = json::object();
  add_trust_fields(object, fields);
  EXPECT_EQ(object["scope_reliability"]["reason"], "scope_invalid");
  EXPECT_EQ(object["scope_reliability"]["usable"], false);

  // Keys cannot be added to an array, so it must come back unchanged.
  json not_object = json::array();
  add_trust_fields(not_object, fields);
  EXPECT_EQ(not_object, json::array());
}

}  // namespace
}  // namespace qx::tools
