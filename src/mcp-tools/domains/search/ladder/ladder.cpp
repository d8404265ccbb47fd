/*
 * Answers a search by trying its requested mode first and other modes when that fails or finds too
 * little. ModeLadder derives its query traits once, then primary_step fills kept_; the later
 * retries read kept_ to decide whether to run, so they must follow it. A retry replaces the kept
 * reply only when it brings something better, while an error from the primary step ends the run.
 * mode_ stays the requested mode throughout, and executed_ tells which mode produced the kept
 * reply. Notes gathered on the way tell of the switches.
 */
#include "mcp-tools/domains/search/ladder/ladder.hpp"

#include <spdlog/spdlog.h>

#include <utility>
#include <vector>

#include "mcp-client/call_bounds.hpp"
#include "mcp-tools/domains/search/ladder/path_retry.hpp"
#include "mcp-tools/domains/search/query/intent.hpp"
#include "mcp-tools/domains/search/query/query_shape.hpp"
#include "mcp-tools/domains/search/query/query_terms.hpp"
#include "mcp-tools/domains/search/query/query_words.hpp"
#include "mcp-tools/domains/search/query/quotes.hpp"
#include "mcp-tools/domains/search/request/attempt.hpp"
#include "mcp-tools/domains/search/run_state/reply_state.hpp"
#include "mcp-types/text/code_identifier.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace {

constexpr std::string_view kQuotesNormalized =
    "Normalized surrounding quotes before exact keyword search.";
constexpr std::string_view kBoundedIdentifier =
    "Bounded identifier lookup; use exhaustive for complete coverage.";

// A positive total counts as a hit even with no results listed: empty results with total 3 give
// true, with total 0 or unset false.
bool ladder_has_hits(const client::SearchResponse& response) {
  return !response.results.empty() || (response.total && *response.total > 0);
}

bool ladder_positive_total(const client::SearchResponse& response) {
  return response.total && *response.total > 0;
}

// The largest score among scored results, never below 0; NaN never wins.
double ladder_best_score(const client::SearchResponse& response) {
  double best = 0;
  for (const auto& result : response.results) {
    if (result.score && *result.score > best) best = *result.score;
  }
  return best;
}

bool ladder_blocks_semantic_retry(SearchMode mode) {
  return mode == SearchMode::pattern || mode == SearchMode::exhaustive ||
         mode == SearchMode::refactor || mode == SearchMode::team;
}

// One ladder run: the derived values, the kept outcome and its note.
class ModeLadder {
 public:
  ModeLadder(const client::SearchRequest& request, const client::McpClient& client,
             std::string_view query, SearchMode mode, bool allow_auto_fallback,
             const SearchLadderOptions& options)
      : request_(request),
        client_(client),
        query_(query),
        mode_(mode),
        allow_auto_fallback_(allow_auto_fallback),
        options_(options) {
    // Only keyword mode looks for a quoted phrase. Otherwise matching quotes are stripped and the
    // text trimmed just for the traits below, and the request's query is still sent as it came.
    if (mode_ == SearchMode::keyword) exact_quoted_ = quoted_phrase(query_);
    normalized_ = exact_quoted_
                      ? *exact_quoted_
                      : std::string(types::trim_white_space(strip_matching_quotes(query_)));
    // An unset include_memory passes this test like false; only an explicit true fails it. When
    // the flag holds, an empty keyword reply doesn't start keyword_ladder.
    bounded_identifier_ = mode_ == SearchMode::keyword && !exact_quoted_ && !request_.cursor &&
                          request_.include_memory != std::optional<bool>(true) &&
                          types::looks_like_code_identifier(normalized_);
    terms_ = split_query_terms(normalized_);
    identifier_style_ = is_identifier_style_query(normalized_);
    // Gates the semantic and hybrid steps of keyword_ladder; the path-aware retry and the retry
    // from exhaustive or refactor to keyword test allow_auto_fallback_ themselves, identifier or
    // not.
    auto_fallback_applies_ = allow_auto_fallback_ && !identifier_style_;
  }

  Result<SearchLadderOutcome, types::ClientError> run() {
    // Every transfer of this run ends when the caller stops waiting.
    const client::CallBoundsScope bounds(
        client::CallBounds{types::Deadline::never(), options_.stop});
    // Only the primary step can fail the run; an error in a later retry leaves the kept reply in
    // place.
    if (auto failed = primary_step()) return qx::err(std::move(*failed));
    // An abandoned run keeps what it has; its retries would be cancelled,
    // as they would be past the caller's deadline.
    if (!stopped() && !out_of_time()) {
      low_confidence_retry();
      empty_result_retries();
    }
    // Applies to stopped runs too, and comes after the retries because it describes the scope of
    // whichever reply was kept.
    invalid_scope_note();
    return SearchLadderOutcome{std::move(kept_), executed_, std::move(note_), learning_id_};
  }

 private:
  bool stopped() const { return options_.stop.stop_requested(); }
  bool out_of_time() const {
    const auto bounds = client::current_call_bounds();
    return bounds && bounds->deadline.expired();
  }

  DirectSearchAttempt attempt(SearchMode mode,
                              std::optional<std::string> query_override = std::nullopt) const {
    // Each attempt starts from a fresh copy, so an overridden query never leaks into the next one.
    client::SearchRequest copy = clone_search_request(request_);
    if (query_override) copy.query = std::move(*query_override);
    return attempt_direct_api_search(client_, std::move(copy), mode);
  }

  void adopt(DirectSearchAttempt&& done, SearchMode mode, std::optional<std::string_view> note) {
    // Requires an ok reply. Reply, mode and learning id change together so that they describe the
    // same attempt; the note adds to earlier ones.
    kept_ = std::move(done.reply).value();
    executed_ = mode;
    learning_id_ = done.learning_request_id;
    if (note) add_search_note(note_, *note);
  }

  // Adopts a retry only when it has hits; reports whether it did.
  bool adopt_if_hits(DirectSearchAttempt&& done, SearchMode mode, std::string_view note) {
    if (!done.reply.ok() || !ladder_has_hits(done.reply.value())) return false;
    adopt(std::move(done), mode, note);
    return true;
  }

  // Adopts an attempt of the primary step or hands back its error.
  std::optional<types::ClientError> adopt_or_fail(DirectSearchAttempt&& done, SearchMode mode,
                                                  std::optional<std::string_view> note) {
    if (!done.reply.ok()) return std::move(done.reply).error();
    adopt(std::move(done), mode, note);
    return std::nullopt;
  }

  std::optional<types::ClientError> primary_step() {
    switch (mode_) {
      case SearchMode::hybrid:
        return identifier_style_ ? strict_first_pass() : hybrid_fast_fallback();
      case SearchMode::semantic:
        // The reply is hybrid but mode_ remains semantic, so low_confidence_retry leaves it alone.
        if (is_code_location_question(query_)) {
          return adopt_or_fail(attempt(SearchMode::hybrid), SearchMode::hybrid,
                               "Semantic mode query looked like a code-location/bugfix question; "
                               "used hybrid for faster and more precise code retrieval.");
        }
        return adopt_or_fail(attempt(SearchMode::semantic), SearchMode::semantic, std::nullopt);
      case SearchMode::keyword: {
        std::optional<std::string_view> note;
        if (exact_quoted_) {
          note = kQuotesNormalized;
        } else if (bounded_identifier_) {
          note = kBoundedIdentifier;
        }
        return adopt_or_fail(attempt(SearchMode::keyword, exact_quoted_), SearchMode::keyword,
                             note);
      }
      case SearchMode::pattern:
      case SearchMode::exhaustive:
      case SearchMode::refactor:
      case SearchMode::crawl:
        return adopt_or_fail(attempt(mode_), mode_, std::nullopt);
      case SearchMode::team: {
        DirectSearchAttempt team = attempt(SearchMode::team);
        // Only a scope error turns to hybrid; any other failure of team search goes back to the
        // caller.
        if (team.reply.ok() || !is_team_search_scope_error(team.reply.error())) {
          return adopt_or_fail(std::move(team), SearchMode::team, std::nullopt);
        }
        return adopt_or_fail(attempt(SearchMode::hybrid), SearchMode::hybrid,
                             "Team mode is unavailable for this workspace; fell back to hybrid "
                             "search.");
      }
      case SearchMode::guided:
        return adopt_or_fail(attempt(SearchMode::hybrid), SearchMode::hybrid,
                             "Guided Search was unavailable; served hybrid raw evidence instead.");
      // Since mode_ stays fuzzy, an empty keyword reply doesn't enter keyword_ladder, unlike that
      // of a requested keyword search.
      case SearchMode::fuzzy:
        return adopt_or_fail(attempt(SearchMode::keyword), SearchMode::keyword,
                             "fuzzy mode is only available on hosted/remote deployments; fell "
                             "back to keyword search.");
      case SearchMode::vector:
        return adopt_or_fail(attempt(SearchMode::semantic), SearchMode::semantic,
                             "vector mode is only available on hosted/remote deployments; fell "
                             "back to semantic search.");
    }
    return adopt_or_fail(attempt(SearchMode::hybrid), SearchMode::hybrid, std::nullopt);
  }

  // Hybrid requested for a symbol-heavy query: keyword, then refactor, then
  // hybrid.
  std::optional<types::ClientError> strict_first_pass() {
    DirectSearchAttempt keyword = attempt(SearchMode::keyword);
    // A keyword error skips refactor altogether; the hybrid attempt alone decides success from
    // here.
    if (!keyword.reply.ok()) {
      return adopt_or_fail(attempt(SearchMode::hybrid), SearchMode::hybrid,
                           "Hybrid query looked symbol-heavy; strict keyword first-pass failed and "
                           "fell back to hybrid.");
    }
    // Hits alone aren't enough: at least one listed result must match a query term, so a reply
    // with total 5 but no results moves on to refactor, which is accepted on hits alone.
    if (ladder_has_hits(keyword.reply.value()) && any_result_matches_terms(keyword.reply.value())) {
      adopt(std::move(keyword), SearchMode::keyword,
            "Hybrid query looked symbol-heavy; used strict keyword first-pass and kept "
            "anchor-aligned matches.");
      return std::nullopt;
    }
    DirectSearchAttempt refactor = attempt(SearchMode::refactor);
    if (refactor.reply.ok() && ladder_has_hits(refactor.reply.value())) {
      adopt(std::move(refactor), SearchMode::refactor,
            "Hybrid query looked symbol-heavy; keyword first-pass was weak, so refactor search was "
            "used for symbol coverage.");
      return std::nullopt;
    }
    const std::string_view note =
        refactor.reply.ok()
            ? "Hybrid query looked symbol-heavy; strict keyword/refactor pass had no anchor hits, "
              "so hybrid fallback was used."
            : "Hybrid query looked symbol-heavy; strict first-pass fell back to hybrid.";
    return adopt_or_fail(attempt(SearchMode::hybrid), SearchMode::hybrid, note);
  }

  bool any_result_matches_terms(const client::SearchResponse& response) const {
    for (const auto& result : response.results) {
      if (result_matches_query_terms(result, terms_)) return true;
    }
    return false;
  }

  // The hybrid attempt ends at the fast-fallback limit (its transfer is
  // aborted there); semantic search then runs without a limit.
  std::optional<types::ClientError> hybrid_fast_fallback() {
    const types::Deadline limit = types::Deadline::after(options_.hybrid_fast_fallback);
    DirectSearchAttempt hybrid = client::with_call_bounds(
        client::CallBounds{limit, {}}, [&] { return attempt(SearchMode::hybrid); });
    if (hybrid.reply.ok()) {
      adopt(std::move(hybrid), SearchMode::hybrid, std::nullopt);
      return std::nullopt;
    }
    // Cut by the caller's deadline rather than by the limit here: the time
    // a fallback would need is gone too.
    if (stopped() || out_of_time()) return std::move(hybrid.reply).error();
    std::string note;
    // Judged by the clock and not by the error, so a failure of another kind that comes in after
    // the limit is reported as a timeout too.
    if (limit.expired()) {
      // Whole seconds, rounded down: a limit of 2,500 ms is reported as 2s.
      const auto secs =
          std::chrono::duration_cast<std::chrono::seconds>(options_.hybrid_fast_fallback).count();
      spdlog::warn(
          "Hybrid search exceeded fast-fallback budget; falling back to semantic "
          "timeout_secs={}",
          secs);
      note =
          "Hybrid search exceeded " + std::to_string(secs) + "s; semantic results shown instead.";
    } else {
      spdlog::warn("Hybrid search failed; falling back to semantic error={}",
                   types::to_string(hybrid.reply.error()));
      note = "Hybrid search returned an error; semantic results shown instead.";
    }
    // If semantic fails as well, its error is returned in place of the hybrid one. The note string
    // has to live through this call, which holds just a view of it.
    return adopt_or_fail(attempt(SearchMode::semantic), SearchMode::semantic, note);
  }

  void low_confidence_retry() {
    if (mode_ != SearchMode::hybrid) return;
    // The intent detected from the query text can veto the retry although hybrid was requested.
    if (ladder_blocks_semantic_retry(detect_search_intent(query_, std::nullopt).mode)) return;
    if (types::looks_like_code_identifier(query_) || is_identifier_style_query(query_)) return;
    const bool kept_has_results = !kept_.results.empty();
    const double kept_best = ladder_best_score(kept_);
    // With results, the best score must lie below the threshold: if that were 0.30, a best of 0.25
    // retries and 0.30 does not. Unscored results count as 0. Without results, a positive total
    // still prevents the retry.
    const bool trigger = kept_has_results ? hybrid_retry_threshold(query_) > kept_best
                                          : !ladder_positive_total(kept_);
    if (!trigger) return;
    DirectSearchAttempt semantic = attempt(SearchMode::semantic);
    // A positive total doesn't suffice here; the retry must list results.
    if (!semantic.reply.ok() || semantic.reply.value().results.empty()) return;
    if (kept_has_results) {
      // The retry has to win by more than the margin: against a kept best of 0.25, a plain query
      // needs above 0.27 and one containing a code identifier above 0.29. With no kept results to
      // compare, any listed result wins.
      const double margin =
          contains_code_identifier(query_) || is_identifier_style_query(query_) ? 0.04 : 0.02;
      if (!(ladder_best_score(semantic.reply.value()) > kept_best + margin)) return;
    }
    adopt(std::move(semantic), SearchMode::semantic,
          "Hybrid results looked low-confidence for this natural-language query; retried with "
          "semantic and used semantic results.");
  }

  void empty_result_retries() {
    bool exact_retry_done = false;
    if (mode_ == SearchMode::keyword && kept_.results.empty() && !ladder_positive_total(kept_) &&
        exact_quoted_) {
      // Set whatever the outcome, so keyword_ladder doesn't run exhaustive a second time for the
      // same phrase.
      exact_retry_done = true;
      adopt_if_hits(attempt(SearchMode::exhaustive, exact_quoted_), SearchMode::exhaustive,
                    "Exact keyword search returned no results; retried exhaustive search for "
                    "complete literal coverage.");
    }
    if ((mode_ == SearchMode::exhaustive || mode_ == SearchMode::refactor) &&
        !ladder_has_hits(kept_) && allow_auto_fallback_) {
      adopt_if_hits(attempt(SearchMode::keyword), SearchMode::keyword,
                    "Requested mode returned no results; retried keyword search and found "
                    "matches.");
    }
    // Still reached when the exhaustive retry above found nothing; if it did find something, kept_
    // now has hits and the ladder is skipped.
    if (mode_ == SearchMode::keyword && kept_.results.empty() && !ladder_positive_total(kept_) &&
        !bounded_identifier_) {
      keyword_ladder(exact_retry_done);
    }
    // Last resort, whatever mode was requested. The accepted retry names its own mode and note, so
    // the fields are set here instead of through adopt.
    if (allow_auto_fallback_ && !ladder_has_hits(kept_)) {
      if (auto accepted = run_path_aware_retry(request_, client_, query_)) {
        kept_ = std::move(accepted->response);
        executed_ = accepted->mode;
        learning_id_ = accepted->learning_request_id;
        add_search_note(note_, accepted->note);
      }
    }
  }

  // Tries refactor, exhaustive, semantic and hybrid in that order, as far as the query's traits
  // allow. Each step after the first tests kept_ again, so the first hit ends the climb.
  void keyword_ladder(bool exact_retry_done) {
    // A name that passes looks_like_code_identifier gets here only if it was quoted, carried a
    // cursor or asked for memory; otherwise bounded_identifier_ held it back.
    if (types::looks_like_code_identifier(normalized_) || identifier_style_) {
      adopt_if_hits(attempt(SearchMode::refactor), SearchMode::refactor,
                    "Keyword search returned no results; retried refactor search for identifier "
                    "matching.");
      if (!ladder_has_hits(kept_) && !exact_retry_done && !is_natural_language_query(query_)) {
        adopt_if_hits(attempt(SearchMode::exhaustive), SearchMode::exhaustive,
                      "Keyword search returned no results; retried exhaustive search for complete "
                      "identifier coverage.");
      }
    }
    if (!ladder_has_hits(kept_) && auto_fallback_applies_) {
      const SearchMode intent = detect_search_intent(normalized_, std::nullopt).mode;
      // Other intents, pattern for one, skip semantic but still get the hybrid step below.
      if (intent == SearchMode::hybrid || intent == SearchMode::semantic) {
        adopt_if_hits(attempt(SearchMode::semantic), SearchMode::semantic,
                      "Keyword search returned no results; retried semantic search for "
                      "natural-language intent.");
      }
    }
    if (!ladder_has_hits(kept_) && auto_fallback_applies_) {
      adopt_if_hits(attempt(SearchMode::hybrid), SearchMode::hybrid,
                    "Keyword search returned no results; retried hybrid search as a broad "
                    "fallback.");
    }
  }

  void invalid_scope_note() {
    // An unset scope_valid adds no note; only an explicit false does.
    if (kept_.scope_valid != std::optional<bool>(false)) return;
    std::string sentence;
    if (!kept_.scope_remediation) {
      sentence = "Requested scope was invalid (reason: `" +
                 kept_.scope_reason.value_or("invalid_scope") + "`).";
    } else {
      const auto& remediation = *kept_.scope_remediation;
      // Each gap has its own filler: with a remediation whose fields are unset and no
      // scope_reason, the text gives reason unknown_scope, requested none and resolved
      // invalid_scope. A scope_reason, if present, stands in for the missing resolved scope.
      sentence =
          "Requested scope was invalid (reason: `" + remediation.reason.value_or("unknown_scope") +
          "`). Requested `" + remediation.requested_scope.value_or("none") + "`, resolved `" +
          remediation.resolved_scope.value_or(kept_.scope_reason.value_or("invalid_scope")) + "`.";
    }
    add_search_note(note_, sentence);
  }

  // References and a view into the arguments, which must outlive the object;
  // run_search_mode_ladder meets this by using a temporary. query_ steers the decisions, while the
  // attempts send request_.query unless it is overridden.
  const client::SearchRequest& request_;
  const client::McpClient& client_;
  std::string_view query_;
  SearchMode mode_;
  bool allow_auto_fallback_;
  const SearchLadderOptions& options_;

  std::optional<std::string> exact_quoted_;
  std::string normalized_;
  bool bounded_identifier_ = false;
  std::vector<std::string> terms_;
  bool identifier_style_ = false;
  bool auto_fallback_applies_ = false;

  client::SearchResponse kept_;
  SearchMode executed_ = SearchMode::hybrid;
  std::optional<std::string> note_;
  std::optional<types::Uuid> learning_id_;
};

}  // namespace

Result<SearchLadderOutcome, types::ClientError> run_search_mode_ladder(
    const client::SearchRequest& request, const client::McpClient& client, std::string_view query,
    SearchMode mode, bool allow_auto_fallback, const SearchLadderOptions& options) {
  return ModeLadder(request, client, query, mode, allow_auto_fallback, options).run();
}

client::SearchRequest clone_search_request(const client::SearchRequest& request) { return request; }

}  // namespace qx::tools
