/*
 * Turns what one search learned about its index, scope and repair into keys of the reply's
 * structured JSON. The SearchRun overload serialises the served response, fills a TrustFields from
 * the run's reply, checkout, session and preflight state, and hands both to the overload that
 * writes the keys. TrustFields borrows the response, verdicts and local identity by pointer, so
 * those must outlive the call. Missing values take two forms here: some keys are left out and
 * others are written as null, so a change from one form to the other alters what readers of the
 * JSON see.
 */
#include "mcp-tools/domains/search/reply/structured_trust.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "mcp-tools/domains/search/run_state/search_run.hpp"
#include "mcp-types/json/json_or_null.hpp"

namespace qx::tools {
namespace {

// An unverifiable verdict adds no key, which lets a reader tell "could not be checked" apart from
// a check that failed. Of the remaining verdicts, Match gives true and anything else gives false.
void put_trust_check(nlohmann::json& checks, const char* key, Verdict verdict) {
  if (verdict != Verdict::Unverifiable) {
    checks[key] = verdict == Verdict::Match;
  }
}

nlohmann::json index_trust_value(const client::SearchIndexTrustEnvelope& envelope,
                                 const std::optional<ProvenanceVerdicts>& verdicts,
                                 const std::optional<LocalCheckoutIdentity>& local) {
  auto out = nlohmann::json::object();
  out["project_id"] = envelope.project_id.to_string();
  out["committed_generation"] = envelope.committed_generation;
  // Generic because the envelope's optional fields differ in type. An absent field leaves its key
  // out instead of writing null.
  auto put = [&](const char* key, const auto& field) {
    if (field.has_value()) out[key] = *field;
  };
  put("repository", envelope.repository);
  put("indexed_at", envelope.indexed_at);
  put("source_machine", envelope.source_machine);
  put("source_branch", envelope.source_branch);
  put("source_commit_sha", envelope.source_commit_sha);
  put("result_generation_coverage_complete", envelope.result_generation_coverage_complete);
  put("result_generation_consistent", envelope.result_generation_consistent);
  // "local" appears whenever a local identity exists, even if none of its fields is set and the
  // object stays empty. The project id is handled apart from put_local because it must first be
  // turned into text.
  if (local.has_value()) {
    auto local_value = nlohmann::json::object();
    if (local->project_id.has_value()) local_value["project_id"] = local->project_id->to_string();
    auto put_local = [&](const char* key, const auto& field) {
      if (field.has_value()) local_value[key] = *field;
    };
    put_local("repository", local->repository);
    put_local("branch", local->branch);
    put_local("commit_sha", local->commit_sha);
    put_local("worktree_dirty", local->worktree_dirty);
    put_local("drift", local->drift);
    out["local"] = std::move(local_value);
  }
  // "checks" is written in every case: without verdicts, or with all of them unverifiable, it is
  // an empty object.
  auto checks = nlohmann::json::object();
  if (verdicts.has_value()) {
    put_trust_check(checks, "resolved_project_match", verdicts->resolved_project);
    put_trust_check(checks, "local_project_match", verdicts->local_project);
    put_trust_check(checks, "repository_match", verdicts->repository);
    put_trust_check(checks, "branch_match", verdicts->branch);
    put_trust_check(checks, "commit_match", verdicts->commit);
    put_trust_check(checks, "generation_consistent", verdicts->generation);
  }
  out["checks"] = std::move(checks);
  return out;
}

// Feeds both scope_reliability.repair and the start of active_index_repair, so a key added or
// renamed here changes both places.
nlohmann::json trust_repair_value(const RepairReport& repair) {
  return {{"attempted", repair.attempted},
          {"succeeded", repair.succeeded},
          {"complete", repair.complete},
          {"reason", types::json_or_null(repair.reason)}};
}

}  // namespace

void add_trust_fields(nlohmann::json& object, const TrustFields& f) {
  // In nlohmann::json a string subscript turns a null value into an object and fails on arrays and
  // scalars, so anything but an object is left untouched.
  if (!object.is_object() || f.response == nullptr) {
    return;
  }
  if (f.response->index_trust.has_value()) {
    // A null pointer and a pointer to an empty optional mean the same here: both reach
    // index_trust_value as an absent value.
    object["index_trust"] = index_trust_value(
        *f.response->index_trust,
        f.verdicts != nullptr ? *f.verdicts : std::optional<ProvenanceVerdicts>{},
        f.local_identity != nullptr ? *f.local_identity : std::optional<LocalCheckoutIdentity>{});
  }
  if (f.routing_warning.has_value()) object["project_routing_warning"] = *f.routing_warning;
  if (f.checkout_note.has_value()) object["index_origin_warning"] = *f.checkout_note;
  if (f.output_budget_note.has_value()) object["output_budget"] = *f.output_budget_note;
  // These three keys appear together, and only when the caller named a project. Optionals are
  // compared as a whole, so a request for A counts as autocorrected both when B took effect and
  // when no explicit project remained.
  if (f.requested_explicit_project.has_value()) {
    object["requested_explicit_project_id"] = f.requested_explicit_project->to_string();
    object["effective_explicit_project_id"] = types::json_or_null(f.effective_explicit_project);
    object["explicit_project_autocorrected"] =
        f.effective_explicit_project != f.requested_explicit_project;
  }
  // Two absent projects compare equal and add no key. If the original is absent but a project was
  // resolved, the key is written as null.
  if (f.original_project != f.resolved_project) {
    object["original_project_id"] = types::json_or_null(f.original_project);
  }
  object["resolved_project_id"] = types::json_or_null(f.resolved_project);
  object["resolution_rank"] = f.resolution_rank;
  if (f.index_health.has_value()) {
    const auto& h = *f.index_health;
    object["index_health"] = {{"freshness", h.freshness},
                              {"confidence", h.confidence},
                              {"age_hours", types::json_or_null(h.age_hours)},
                              {"scope_match", h.scope_match},
                              {"drift_detected", h.drift_detected},
                              {"changed_file_count", h.changed_file_count},
                              {"indexed_at", types::json_or_null(h.indexed_at)},
                              {"recommendation", types::json_or_null(h.recommendation)}};
  }
  const bool scope_invalid = f.response->scope_valid == false;
  // Without a health report the scope counts as matching, so missing health alone cannot produce a
  // mismatch reason.
  const bool scope_match = !f.index_health.has_value() || f.index_health->scope_match;
  // The order of the tests sets the priority: an invalid scope hides a mismatch, and a mismatch
  // hides drift. For example, a valid scope with scope_match false and drift_detected true reports
  // "scope_mismatch_reindexing", not "drift".
  std::string reason = "ok";
  if (scope_invalid) {
    reason = "scope_invalid";
  } else if (!scope_match) {
    reason = "scope_mismatch_reindexing";
  } else if (f.index_health.has_value() && f.index_health->drift_detected) {
    reason = "drift";
  }
  // "usable" follows scope validity alone. With a mismatch or drift it stays true, and the reason
  // carries the caveat.
  object["scope_reliability"] = {{"usable", !scope_invalid},
                                 {"scope_match", scope_match},
                                 {"scope_invalid", scope_invalid},
                                 {"reason", reason},
                                 {"repair", trust_repair_value(f.repair)}};
  auto active = trust_repair_value(f.repair);
  active["age_secs_before"] = types::json_or_null(f.repair.age_secs_before);
  active["changed_file_count"] = f.repair.changed_file_count;
  active["files_indexed"] = types::json_or_null(f.repair.files_indexed);
  active["elapsed_ms"] = types::json_or_null(f.repair.elapsed_ms);
  active["timed_out"] = f.repair.timed_out;
  active["error"] = types::json_or_null(f.repair.error);
  active["post_search_background_reingest"] = types::json_or_null(f.background_reindex_note);
  object["active_index_repair"] = std::move(active);
  if (f.response->recovered_via_rewrite == true) {
    object["rewrite_recovery"] = {
        {"recovered_via_rewrite", true},
        {"rewritten_queries", f.response->rewritten_queries.has_value()
                                  ? nlohmann::json(*f.response->rewritten_queries)
                                  : nlohmann::json(nullptr)}};
  }
}

// Local trust replaces the merged health completely; the two are not blended field by field. With
// neither present the result is empty, and add_trust_fields then leaves out "index_health".
std::optional<IndexHealthReport> index_health_report(const std::optional<IndexHealth>& health,
                                                     const std::optional<LocalIndexTrust>& trust) {
  if (!health.has_value() && !trust.has_value()) {
    return std::nullopt;
  }
  IndexHealthReport report;
  if (trust.has_value()) {
    report.freshness = trust->freshness;
    report.confidence = trust->trust;
    // An unknown age stays absent and ends up as null in the JSON, so age_hours is not reported as
    // if it had been measured.
    if (trust->age_known) report.age_hours = trust->age_hours;
    report.scope_match = trust->scope_matches;
    report.drift_detected = trust->drift;
    report.changed_file_count = trust->changed_file_count;
    report.indexed_at = trust->indexed_at;
    report.recommendation = trust->note;
    return report;
  }
  // This branch sets neither scope_match nor changed_file_count, so they keep their defaults of
  // true and 0. A report built from health alone therefore never leads to the scope mismatch
  // reason.
  report.freshness = health->freshness;
  report.confidence = health->confidence;
  if (health->age_known) report.age_hours = health->age_hours;
  report.drift_detected = health->drift_detected;
  report.indexed_at = health->ingested_at;
  // The note on local edits wins over the stale note; if both are absent, the recommendation is
  // absent too.
  report.recommendation =
      health->local_edits_note.has_value() ? health->local_edits_note : health->stale_note;
  return report;
}

}  // namespace qx::tools

namespace qx::tools {

void add_trust_fields(SearchRun& run) {
  auto& state = run.reply;
  if (!state.served.has_value()) {
    return;
  }
  const auto& served = *state.served;
  // This assignment replaces any structured content already in the state, so keys that must
  // survive have to be added after this function has run.
  state.structured = types::JsonValue(client::search_response_to_value(served.response));
  TrustFields f;
  f.response = &served.response;
  f.verdicts = &state.verdicts;
  f.local_identity = &state.local_identity;
  f.routing_warning = state.project_routing_warning;
  f.checkout_note = state.index_checkout_note;
  f.output_budget_note = state.output_budget_note;
  f.requested_explicit_project = types::Uuid::parse_optional(run.input.project_id);
  f.effective_explicit_project = run.checkout.explicit_project;
  // An explicit project that took effect outranks the session's project. The original_project_id
  // key then appears only if the search was finally served from a different one.
  f.original_project = f.effective_explicit_project.has_value()
                           ? f.effective_explicit_project
                           : types::Uuid::parse_optional(run.session.project_text);
  f.resolved_project = served.project;
  f.resolution_rank = served.index;
  f.index_health = index_health_report(state.index_health, state.local_trust);
  const auto& p = run.preflight;
  f.repair.attempted = p.attempted;
  f.repair.succeeded = p.exact_ok;
  f.repair.complete = p.complete;
  f.repair.timed_out = p.timed_out;
  // An empty class leaves the reason absent, so the JSON shows null and not an empty string.
  if (!p.freshness_class.empty()) f.repair.reason = p.freshness_class;
  f.repair.age_secs_before = p.last_index_age_secs;
  // The clamp must come before the cast: -1 cast directly to uint64 would become
  // 18446744073709551615, while here it becomes 0.
  f.repair.changed_file_count =
      static_cast<std::uint64_t>(std::max<std::int64_t>(p.changed_files, 0));
  f.repair.files_indexed = p.committed_files;
  // A negative duration is dropped and shows as null, unlike the file count above, which falls
  // back to 0.
  if (p.elapsed_ms.has_value() && *p.elapsed_ms >= 0) {
    f.repair.elapsed_ms = static_cast<std::uint64_t>(*p.elapsed_ms);
  }
  f.repair.error = p.error;
  f.background_reindex_note = state.background_reindex_note;
  // The first dereference opens the optional, the second reaches the JSON inside JsonValue, so the
  // keys land directly in the stored reply.
  add_trust_fields(**state.structured, f);
}

}  // namespace qx::tools
