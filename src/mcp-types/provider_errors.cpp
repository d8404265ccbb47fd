/*
 * Turns each provider error into its display text by table lookup. Every error type has one table
 * of templates, indexed by the numeric value of its kind, and a shared render function appends the
 * chosen row to the caller's string. The public functions only pair an error type with its table.
 */
#include "mcp-types/provider_errors.hpp"

#include <string_view>

namespace qx::types {
namespace {

// A template holds at most one "{}", where the error's text goes.
struct Template {
  // For a fixed text `before` is the whole message and `after` stays empty.
  std::string_view before;
  std::string_view after;
  bool has_text;
};

constexpr Template fixed(std::string_view text) { return {text, {}, false}; }
constexpr Template with_text(std::string_view before, std::string_view after = {}) {
  return {before, after, true};
}

// Appends to `sink` without clearing it. A ChartError of kind ChartNotConfigured (1) with text
// "sales" picks row 1 and gives "chart: `sales` is not configured for this deployment".
template <class E, std::size_t N>
void render(const Template (&templates)[N], const E& e, std::string& sink) {
  const auto index = static_cast<std::size_t>(e.kind);
  // A kind with no row appends nothing, rather than reading past the table.
  if (index >= N) return;
  const Template& t = templates[index];
  sink += t.before;
  // Kinds with a fixed text ignore e.text even when it is set.
  if (t.has_text) {
    sink += e.text;
    sink += t.after;
  }
}

// In this and the tables below, rows follow the order of the error's Kind enum. A kind inserted in
// the middle needs its row at the same place, or later kinds show their neighbour's text.
constexpr Template kChart[] = {
    fixed("workspace charts are not configured for this deployment"),
    with_text("chart: `", "` is not configured for this deployment"),
    with_text("chart: failed to sign embedding token: "),
};
constexpr Template kFuzzy[] = {
    fixed("fuzzy search is not configured for this deployment"),
    with_text("fuzzy search connection failed: "),
    with_text("fuzzy search query failed: "),
    with_text("fuzzy search timed out: "),
};
constexpr Template kVector[] = {
    fixed("vector search is not configured for this deployment"),
    with_text("vector search connection failed: "),
    with_text("vector search query failed: "),
    with_text("vector search timed out: "),
    fixed("query_vector is required but missing"),
};
// With no connection failure kind, the timeout sits at row 2 here, not at row 3 as in the two
// search tables.
constexpr Template kColdArchive[] = {
    fixed("cold archive is not configured for this deployment"),
    with_text("cold archive query failed: "),
    with_text("cold archive timed out: "),
};
constexpr Template kAsyncJob[] = {
    fixed("async jobs are not configured for this deployment"),
    with_text("async job: `", "` not found (may have been GC'd or never existed)"),
    with_text("async job: invalid job spec: "),
    with_text("async job: submission failed: "),
    with_text("async job: query failed: "),
    with_text("async job: timed out: "),
};
// Unlike the tables above, row 0 carries a text, so even the default kind, Unavailable, shows its
// cause.
constexpr Template kJobProvider[] = {
    with_text("job provider is unavailable: "),
    with_text("job request failed: "),
    with_text("job response decode failed: "),
    with_text("job not found: "),
};
constexpr Template kArchiveProvider[] = {
    with_text("archive provider is unavailable: "),
    with_text("archive request failed: "),
    with_text("archive response decode failed: "),
};
constexpr Template kAnalyticsProvider[] = {
    with_text("analytics provider is unavailable: "),
    with_text("analytics request failed: "),
    with_text("analytics response decode failed: "),
};

}  // namespace

// render accepts any error with `kind` and `text`, so the compiler would not notice a wrong table;
// the pairing made in these functions is what counts.
void fmt_chart_error(const ChartError& e, std::string& sink) { render(kChart, e, sink); }
void fmt_fuzzy_search_error(const FuzzySearchError& e, std::string& sink) {
  render(kFuzzy, e, sink);
}
void fmt_vector_search_error(const VectorSearchError& e, std::string& sink) {
  render(kVector, e, sink);
}
void fmt_cold_archive_error(const ColdArchiveError& e, std::string& sink) {
  render(kColdArchive, e, sink);
}
void fmt_async_job_error(const AsyncJobError& e, std::string& sink) { render(kAsyncJob, e, sink); }
void fmt_job_provider_error(const JobProviderError& e, std::string& sink) {
  render(kJobProvider, e, sink);
}
void fmt_archive_provider_error(const ArchiveProviderError& e, std::string& sink) {
  render(kArchiveProvider, e, sink);
}
void fmt_analytics_provider_error(const AnalyticsProviderError& e, std::string& sink) {
  render(kAnalyticsProvider, e, sink);
}

}  // namespace qx::types
