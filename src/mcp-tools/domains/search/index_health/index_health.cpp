/*
 * Turns the facts a search has gathered into an index health record and a local trust verdict,
 * both stored on the run's reply. assess_index_health drives the rest: it derives health from the
 * served response, asks for the project's index status when the response gives none, and stores
 * the outcome before scoring trust from it and the folder's registry entry. The served response,
 * the checkout confirmation, the target folder and the list of local changes have to be on the run
 * beforehand. A run can also write to the registry, when the folder has no entry yet.
 */
#include "mcp-tools/domains/search/index_health/index_health.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "mcp-client/calls/project_index_status.hpp"
#include "mcp-client/state_file.hpp"
#include "mcp-tools/domains/keeper/index_registry.hpp"
#include "mcp-tools/domains/search/checkout/checkout_lookup.hpp"
#include "mcp-tools/domains/search/checkout/local_twin.hpp"
#include "mcp-tools/domains/search/index_health/index_freshness.hpp"
#include "mcp-tools/domains/search/reply/reply_helpers.hpp"
#include "mcp-tools/domains/search/run_state/search_run.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "mcp-types/time/timestamp_clock.hpp"

namespace qx::tools {
namespace {

std::string health_reinit_hint(const std::filesystem::path& folder) {
  return format_reinit_checkout_hint(folder.string());
}

}  // namespace

// Each bound belongs to the older label: 1 hour is fresh, 2 is recent, 13 is aging and 49 is
// stale. A negative age would count as fresh.
std::string_view freshness_for_age(std::int64_t age_hours) {
  if (age_hours < 2) return "fresh";
  if (age_hours < 13) return "recent";
  if (age_hours < 49) return "aging";
  return "stale";
}

// Gives none when the response holds no sign of an index, which makes assess_index_health turn to
// the index status. A parsed ingest time outranks the state text: with one from 20 hours ago the
// label is aging and the confidence high, even if the state says ready.
std::optional<IndexHealth> response_index_health(const client::SearchResponse& response,
                                                 const ResponseHealthInputs& in) {
  if (!in.checkout_confirmed) {
    return std::nullopt;
  }
  std::optional<std::chrono::system_clock::time_point> ingested;
  // A time that does not parse leaves `ingested` empty, so the label falls back on the state,
  // though the raw text is still copied into the record.
  if (response.ingested_at_max.has_value()) {
    ingested = parse_rfc3339_instant(*response.ingested_at_max);
  }
  const std::string state = types::ascii_lowercase(response.project_index_state.value_or(""));
  // The minimum wins whenever it is present, even at 0; the maximum stands in when there is no
  // minimum.
  const auto generation = response.result_generation_min.has_value()
                              ? response.result_generation_min
                              : response.result_generation_max;
  static constexpr std::array<std::string_view, 5> KNOWN_STATES = {"ready", "stale", "partial",
                                                                   "indexing", "committing"};
  const bool known_state =
      std::find(KNOWN_STATES.begin(), KNOWN_STATES.end(), state) != KNOWN_STATES.end();
  // One sign is enough: a generation of at least 1, a readable ingest time or a listed state.
  // Generation 0 with an empty state and no time counts as no index.
  if (!(generation.value_or(0) >= 1 || ingested.has_value() || known_state)) {
    return std::nullopt;
  }
  IndexHealth health;
  health.folder = in.folder;
  health.ingested_at = response.ingested_at_max;
  if (ingested.has_value()) {
    health.age_known = true;
    health.age_hours = whole_hours_between(*ingested, in.now);
    health.freshness = freshness_for_age(health.age_hours);
    health.confidence = "high";
  } else {
    health.confidence = "medium";
    if (state == "stale") {
      health.freshness = "stale";
    } else if (state == "partial") {
      health.freshness = "aging";
    } else if (state == "ready" || state == "indexing" || state == "committing") {
      health.freshness = "recent";
    } else {
      // Reached when a generation is the sole evidence, for example generation 3 with an empty
      // state.
      health.freshness = "unknown";
    }
  }
  // The advice names a folder, so a stale result without one keeps its label but gets no note.
  if (health.freshness == "stale" && in.folder.has_value()) {
    health.stale_note = fmt::format(
        "Search reliability signals indicate stale index coverage. Results remain usable for "
        "existing indexed code; {}",
        health_reinit_hint(*in.folder));
  }
  // Drift needs an ingest time to compare with; a label taken from the state cannot show that an
  // edit is newer. Equal times are not drift.
  if (ingested.has_value() && in.newest_local_edit.has_value() &&
      *in.newest_local_edit > *ingested) {
    health.local_edits_note = fmt::format(
        "Detected local edits newer than indexed state. Results may miss those edits; {}",
        health_reinit_hint(in.folder.value_or(std::filesystem::path{})));
    health.drift_detected = true;
  }
  return health;
}

// One record is taken whole, so label, age and notes come from the same source. With equal rank
// and equal drift the first argument wins. A drifting status replaces a record without drift even
// when its label is milder.
std::optional<IndexHealth> merge_index_health(std::optional<IndexHealth> health,
                                              std::optional<IndexHealth> status) {
  if (!health.has_value()) {
    return status;
  }
  if (!status.has_value()) {
    return health;
  }
  const bool more_severe = freshness_rank(status->freshness) > freshness_rank(health->freshness);
  const bool newly_drifting = status->drift_detected && !health->drift_detected;
  return more_severe || newly_drifting ? status : health;
}

// A mismatched scope cannot rise above low: its best case is 25 + 20 = 45. With a matching scope,
// fresh gives 90 and recent 82, both high; aging gives 62, medium; stale gives 48, low. Drift
// takes off 25, so fresh drops to 65 and recent to 57, both medium, and aging to 37, low.
int trust_score(bool scope_matches, std::string_view freshness, bool drift) {
  int score = scope_matches ? 70 : 25;
  if (freshness == "fresh") {
    score += 20;
  } else if (freshness == "recent") {
    score += 12;
  } else if (freshness == "aging") {
    score -= 8;
  } else if (freshness == "stale") {
    score -= 22;
  } else {
    // Unknown lands here: with a matching scope and no drift it scores 60, still medium.
    score -= 10;
  }
  return drift ? score - 25 : score;
}

std::string_view trust_label(int score) {
  if (score < 55) return "low";
  if (score < 80) return "medium";
  return "high";
}

std::optional<LocalIndexTrust> local_index_trust(const TrustInputs& in,
                                                 const std::optional<IndexHealth>& merged) {
  LocalIndexTrust trust;
  trust.changed_file_count = in.changed_file_count;
  // Neither source knows the checkout, so the verdict is fixed here without scoring.
  if (!in.entry.has_value() && !merged.has_value()) {
    trust.trust = "low";
    trust.freshness = "missing";
    trust.scope_matches = false;
    trust.note = fmt::format("No exact-checkout index metadata is available. {}",
                             health_reinit_hint(in.target_folder));
    return trust;
  }
  const auto entry_project = in.entry.has_value() ? in.entry->project_id : std::nullopt;
  // With no served project there is nothing to contradict, so the scope counts as matching.
  // Otherwise the entry must name the same project; a missing entry, or one without a project, is
  // a mismatch and holds trust at low.
  trust.scope_matches = !in.served_project.has_value() || entry_project == in.served_project;
  const auto indexed_at = in.entry.has_value() ? in.entry->indexed_at : std::nullopt;
  if (indexed_at.has_value()) {
    trust.age_known = true;
    trust.age_hours = whole_hours_between(*indexed_at, in.now);
    trust.freshness = freshness_for_age(trust.age_hours);
    trust.indexed_at = registry_time_text(*indexed_at);
  } else {
    trust.freshness = "unknown";
  }
  // The more severe label brings its own age along, so the two keep describing the same reading.
  if (merged.has_value() && freshness_rank(merged->freshness) > freshness_rank(trust.freshness)) {
    trust.freshness = merged->freshness;
    trust.age_known = merged->age_known;
    trust.age_hours = merged->age_hours;
  }
  const bool elsewhere = in.entry.has_value() && in.entry->project_elsewhere;
  // One of the three signs is enough. The file count needs no edit times, so a change without a
  // modification time still lowers the score.
  trust.drift =
      (merged.has_value() && merged->drift_detected) || elsewhere || in.changed_file_count > 0;
  trust.trust = trust_label(trust_score(trust.scope_matches, trust.freshness, trust.drift));
  const std::string hint = health_reinit_hint(in.target_folder);
  // One note is shown, by priority: drift, then scope, then staleness. A fresh index with matching
  // scope and no drift gets none.
  if (trust.drift) {
    trust.note = fmt::format("Detected local edits newer than indexed state. {}", hint);
  } else if (!trust.scope_matches) {
    trust.note = fmt::format("Index metadata points at a different project scope. {}", hint);
  } else if (trust.freshness == "stale") {
    // Views the string inside `merged`, which outlives the call below; it stays empty when the
    // health record has no stale note.
    std::optional<std::string_view> stale_text;
    if (merged.has_value() && merged->stale_note.has_value()) {
      stale_text = *merged->stale_note;
    }
    trust.note = stale_index_hint(stale_text, in.target_folder.string());
  }
  return trust;
}

}  // namespace qx::tools

namespace qx::tools {
namespace {

// The status carries a single note, so its flags decide which slot the note fills: local edits
// first, then staleness; otherwise it is dropped. An age of 0 has meaning only while `age_known`
// is set.
IndexHealth health_of_status(const IndexFreshness& status,
                             const std::optional<std::string>& folder) {
  IndexHealth health;
  health.age_known = status.age_hours.has_value();
  health.age_hours = status.age_hours.value_or(0);
  if (status.indexed_at.has_value()) {
    health.ingested_at = status.indexed_at->to_rfc3339();
  }
  health.freshness = status.freshness;
  health.confidence = status.confidence;
  health.drift_detected = status.local_edits_newer;
  if (status.local_edits_newer) {
    health.local_edits_note = status.note;
  } else if (status.freshness == "stale") {
    health.stale_note = status.note;
  }
  if (folder.has_value()) health.folder = *folder;
  return health;
}

// The service's ready project becomes the folder's registry entry.
void record_indexed_project(const std::string& folder, const types::Uuid& project,
                            std::string_view ingested_at) {
  const auto instant = parse_rfc3339_instant(ingested_at);
  // Without a readable time nothing is written, and the folder stays without an entry.
  if (!instant.has_value()) {
    return;
  }
  const RegistryInitIndexState registry([] { return client::user_home_folder(); },
                                        [] { return std::chrono::system_clock::now(); }, {});
  registry.record_indexed_at(folder, project, *instant);
}

}  // namespace

// Does nothing without a served response. Index health is stored even when there is no target
// folder; local trust is not, since it is judged against a folder.
void assess_index_health(SearchRun& run) {
  auto& state = run.reply;
  if (!state.served.has_value()) {
    return;
  }
  auto& response = state.served->response;
  // One clock reading serves both the response age and the registry age, so they can be compared.
  const auto now = std::chrono::system_clock::now();
  // A count reply with no hits loses its generations before health is derived, so they cannot
  // serve as evidence of an index; an ingest time or a listed state still can.
  if (types::ascii_lowercase(run.input.output_format.value_or("")) == "count" &&
      response.results.empty()) {
    response.result_generation_min.reset();
    response.result_generation_max.reset();
    response.index_generation.reset();
  }
  std::optional<std::chrono::system_clock::time_point> newest_edit;
  for (const auto& change : run.checkout.local_changes) {
    if (change.modified_at.has_value()) {
      const auto at = types::system_time_of(*change.modified_at);
      if (!newest_edit.has_value() || at > *newest_edit) newest_edit = at;
    }
  }
  ResponseHealthInputs in;
  in.checkout_confirmed = state.checkout_confirmed;
  in.folder = state.target_folder;
  in.newest_local_edit = newest_edit;
  in.now = now;
  auto health = response_index_health(response, in);

  const std::optional<std::string> target =
      state.target_folder.has_value() ? std::optional(state.target_folder->string()) : std::nullopt;
  std::optional<IndexHealth> status_signal;
  const auto& served_project = state.served->project;
  // The status is asked for when the response gave no health, so at most one of the two records
  // reaches the merge below.
  if (served_project.has_value() && !health.has_value()) {
    auto status = client::project_index_status_cached(run.context->client, *served_project, target,
                                                      client::CheckoutScopeSources::for_process());
    if (status.ok()) {
      const auto* scope = types::json_member(*status.value(), "mcp_checkout_scope");
      // A scope that was requested but not matched rules the status out. A missing `matched`
      // counts as unmatched, while a reply without a scope object is accepted.
      const bool requested_unmatched =
          scope != nullptr && types::json_member(*scope, "requested") != nullptr &&
          (*scope)["requested"] == true && (*scope).value("matched", false) == false;
      if (!requested_unmatched) {
        std::optional<LocalFileState> local;
        if (target.has_value()) {
          local = LocalFileState{*target, std::nullopt};
          if (newest_edit.has_value()) {
            const auto since = newest_edit->time_since_epoch();
            // Splits the instant into whole seconds and the nanoseconds left over: 1.5 s after the
            // epoch becomes 1 and 500,000,000.
            const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
            local->modified_at = types::Timestamp{
                secs.count(),
                static_cast<std::uint32_t>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count())};
          }
        }
        if (auto freshness = classify_index_freshness(*status.value(), target, local)) {
          status_signal = health_of_status(*freshness, target);
        }
      }
    }
  }
  state.index_health = merge_index_health(std::move(health), std::move(status_signal));

  if (!state.target_folder.has_value()) {
    return;
  }
  const auto sources = TwinLookupSources::for_process();
  const auto entry = indexed_project_for_folder(*target, sources);
  // Backfills a folder the registry does not know, once health was found and the state is ready.
  // `entry` is not read again, so the trust step below still works without one in this run.
  if (!entry.has_value() && served_project.has_value() && state.index_health.has_value() &&
      types::ascii_lowercase(response.project_index_state.value_or("")) == "ready") {
    if (response.ingested_at_max.has_value()) {
      record_indexed_project(*target, *served_project, *response.ingested_at_max);
    } else {
      spdlog::debug(
          "Skipping local index cache backfill: API reported ready without an ingest timestamp");
    }
  }
  TrustInputs trust_in;
  trust_in.target_folder = *state.target_folder;
  trust_in.served_project = served_project;
  trust_in.changed_file_count = run.checkout.local_changes.size();
  trust_in.now = now;
  if (entry.has_value()) {
    RegistryEntryFacts facts;
    facts.project_id = entry->project_id;
    if (entry->indexed_at.has_value()) facts.indexed_at = types::system_time_of(*entry->indexed_at);
    if (served_project.has_value()) {
      // The project may be registered under another folder; local_index_trust counts that as drift
      // even when no file has changed.
      const auto elsewhere = find_registered_folder_for_project(
          true, *served_project, CheckoutLookupSources::for_process());
      facts.project_elsewhere = elsewhere.has_value() && *elsewhere != *target;
    }
    trust_in.entry = facts;
  }
  state.local_trust = local_index_trust(trust_in, state.index_health);
}

}  // namespace qx::tools
