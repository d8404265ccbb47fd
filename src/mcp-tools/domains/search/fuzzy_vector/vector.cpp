/*
 * Splits a query such as `lang:Go retry` into typed filters and leftover words, runs a provider
 * search with the caller's embedding under those filters, and renders the hits as text and JSON.
 * Parsing starts only once a provider and a workspace are known. The leftover words are not sent
 * to the provider: they are echoed in the reply, and the search itself rests on query_vector.
 * Except for a missing workspace, each outcome is a finished reply, a provider failure included.
 */
#include "mcp-tools/domains/search/fuzzy_vector/vector.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "mcp-client/records/search_response.hpp"
#include "mcp-tools/domains/search/budget/guided_result.hpp"
#include "mcp-tools/domains/search/fuzzy_vector/result_value.hpp"
#include "mcp-tools/product_layer.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace {

// Seconds of the first and last instants an RFC 3339 text can hold.
constexpr std::int64_t kEarliestSeconds = -62135596800;  // 0001-01-01T00:00:00Z
constexpr std::int64_t kLatestSeconds = 253402300799;    // 9999-12-31T23:59:59Z

// Strips every quote of either kind from both ends, paired or not, so `"main'` gives main. A value
// made only of quotes becomes empty, which the parser treats as no filter.
std::string_view strip_vector_value_quotes(std::string_view value) {
  const auto is_quote = [](char c) { return c == '\'' || c == '"'; };
  while (!value.empty() && is_quote(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_quote(value.back())) value.remove_suffix(1);
  return value;
}

// "7d", "-1h", "+30m": the instant that far before `now` (after it for a
// negative number). None for any other form, and for a span the timestamp
// range cannot hold.
std::optional<types::Timestamp> recent_cutoff(std::string_view value, types::Timestamp now) {
  // Two characters are the least a number and a unit need; this also keeps number.front() below
  // from reading an empty view.
  if (value.size() < 2) return std::nullopt;
  std::int64_t unit = 0;
  switch (value.back()) {
    case 'd':
    case 'D':
      unit = 86400;
      break;
    case 'h':
    case 'H':
      unit = 3600;
      break;
    case 'm':
    case 'M':
      unit = 60;
      break;
    default:
      return std::nullopt;
  }
  std::string_view number = value.substr(0, value.size() - 1);
  bool negative = false;
  if (number.front() == '+' || number.front() == '-') {
    negative = number.front() == '-';
    number.remove_prefix(1);
  }
  // A bare sign such as "-d" gets this far; without this check it would pass as a span of zero.
  if (number.empty()) return std::nullopt;
  // Accumulated as a negative count so that the most negative value fits.
  std::int64_t count = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::int64_t digit = c - '0';
    // Tests the next step before taking it, because signed overflow is undefined. The division
    // rounds toward zero, so at count -922337203685477580 a digit 8 still fits and lands exactly
    // on the minimum, while a 9 is refused.
    if (count < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return std::nullopt;
    count = count * 10 - digit;
  }
  // The count is negative at this point whatever the sign in the text, so "7d" flips -7 to 7 and
  // "-1h" stays at -1. The minimum has no positive counterpart in 64 bits and is refused.
  if (!negative) {
    if (count == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    count = -count;
  }
  std::int64_t span = 0;
  // "7d" gives a span of 604800 seconds, taken off `now`. "-1h" gives -3600, and subtracting that
  // lands an hour later.
  if (__builtin_mul_overflow(count, unit, &span)) return std::nullopt;
  std::int64_t seconds = 0;
  if (__builtin_sub_overflow(now.seconds, span, &seconds)) return std::nullopt;
  if (seconds < kEarliestSeconds || seconds > kLatestSeconds) return std::nullopt;
  // Keeps the sub-second part of `now`, so the cutoff is an exact number of seconds away from it.
  return types::Timestamp{seconds, now.nanos};
}

constexpr std::string_view kVectorStage = "vector_filtered";
// Limits the lines in the text; the JSON holds all the hits.
constexpr std::size_t kListedVectorHits = 10;

constexpr std::string_view kDisabledLayerText =
    "[VECTOR] this deployment does not include filtered vector search; only available on "
    "hosted/remote deployments. For primary semantic search use mode=\"semantic\" — the "
    "canonical semantic pipeline works on every binary.";
constexpr std::string_view kEnabledLayerText =
    "[VECTOR] filtered vector search unavailable for this deployment. For primary semantic "
    "search use mode=\"semantic\" (Quorvelantrix's canonical semantic pipeline). Filtered "
    "vector search is gap-coverage only (archived transcripts and warm-tier-only data).";

// `content` is not filled for a vector hit; the snippet in the metadata carries its text.
client::SearchResult vector_hit_result(const VectorSearchHit& hit) {
  client::SearchResult result{};
  result.id = hit.id;
  result.title = hit.title;
  result.score = hit.score;
  result.location = hit.location;
  result.origin = std::string(kVectorStage);
  nlohmann::json metadata = nlohmann::json::object();
  metadata["collection"] = std::string(search_collection_name(hit.collection));
  metadata["snippet"] = hit.snippet;
  // Anything but an object is replaced by an empty one, so readers can look up keys without
  // testing the type first.
  metadata["filter_metadata"] =
      hit.filter_metadata.get().is_object() ? hit.filter_metadata.get() : nlohmann::json::object();
  result.metadata = types::JsonValue(std::move(metadata));
  return result;
}

std::string vector_hit_line(std::size_t position, const VectorSearchHit& hit) {
  return fmt::format("  {}. [{}] {} (score {:.3f})", position, search_collection_name(hit.collection),
                     hit.title ? std::string_view(*hit.title) : std::string_view("(untitled)"),
                     hit.score);
}

std::int64_t vector_elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (elapsed.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

}  // namespace

// Each token either sets a filter or stays in the residual text exactly as typed, so a bad value
// is no error. When a key repeats, the last valid value wins. For `lang:Go recent:7d fix
// std::move` the language is "go", updated_after is seven days before `now`, and the residual is
// "fix std::move", since "std" is no known key.
ParsedVectorQuery parse_vector_query(std::string_view query, types::Timestamp now) {
  ParsedVectorQuery parsed;
  std::vector<std::string_view> residual;
  for (std::string_view token : types::split_white_space(query)) {
    const std::size_t colon = token.find(':');
    if (colon == std::string_view::npos) {
      residual.push_back(token);
      continue;
    }
    const std::string key = types::ascii_lowercase(token.substr(0, colon));
    // Only the first colon separates key from value, so `path:C:/src` keeps `C:/src` whole.
    const std::string_view value = strip_vector_value_quotes(token.substr(colon + 1));
    bool used = !value.empty();
    if (used) {
      if (key == "project" || key == "decision") {
        auto id = types::Uuid::parse(value);
        // An id that does not parse sends the token back to the residual words, and *id is read
        // only after this test.
        used = id.ok();
        if (used && key == "project") parsed.project_filter = *id;
        if (used && key == "decision") parsed.filter.decision_id = *id;
      } else if (key == "lang" || key == "language") {
        parsed.filter.language = types::ascii_lowercase(value);
      } else if (key == "path") {
        parsed.filter.path_prefix = std::string(value);
      } else if (key == "branch") {
        parsed.filter.branch = std::string(value);
      } else if (key == "recent") {
        auto cutoff = recent_cutoff(value, now);
        used = cutoff.has_value();
        if (used) parsed.filter.updated_after = *cutoff;
      } else {
        used = false;
      }
    }
    if (!used) residual.push_back(token);
  }
  // Joined with single spaces, so runs of blanks in the query collapse. The pieces are views into
  // `query`; the joined string is a copy that outlives it.
  for (std::string_view word : residual) {
    if (!parsed.residual.empty()) parsed.residual += ' ';
    parsed.residual += word;
  }
  return parsed;
}

// With no default case, compilers can warn when a new kind lacks a text; the empty string after
// the switch covers values outside the enumerators.
std::string vector_search_error_text(const VectorSearchError& error) {
  switch (error.kind) {
    case VectorSearchError::Kind::NotConfigured:
      return "vector search is not configured for this deployment";
    case VectorSearchError::Kind::ConnectionFailed:
      return "vector search connection failed: " + error.message;
    case VectorSearchError::Kind::QueryFailed:
      return "vector search query failed: " + error.message;
    case VectorSearchError::Kind::TimedOut:
      return "vector search timed out: " + error.message;
    case VectorSearchError::Kind::MissingVector:
      return "query_vector is required but missing";
  }
  return {};
}

Result<types::ToolResult, types::ClientError> run_filtered_vector_search(
    const ProductLayer& layer, std::string_view query,
    const std::optional<std::vector<float>>& query_vector, std::uint32_t limit,
    std::optional<types::Uuid> workspace_id, std::optional<types::Uuid> project_id) {
  // Holding a shared_ptr of its own keeps the provider alive until the search is over.
  const std::shared_ptr<VectorProvider> provider = layer.vector_provider();
  if (!provider) {
    nlohmann::json structured = {{"stages_used", {kVectorStage}},
                                 {"available", false},
                                 {"results", nlohmann::json::array()},
                                 {"primary_path", "mode=semantic"}};
    // is_enabled() changes only the wording; the JSON is the same in both cases.
    return finish_search_result(
        std::string(layer.is_enabled() ? kEnabledLayerText : kDisabledLayerText),
        std::move(structured));
  }
  if (!workspace_id) {
    return qx::err(types::ClientError(
        types::ClientError::Validation{"vector search requires a resolved workspace_id"}));
  }
  ParsedVectorQuery parsed = parse_vector_query(query, types::Timestamp::now());
  // An explicit project_id wins over a `project:` token in the query.
  VectorSearchRequest request{parsed.filter, *workspace_id,
                              project_id ? project_id : parsed.project_filter, std::nullopt};
  // Copies the winning project into the filter. This has to come before the next lines, so that
  // the text, the JSON and the request name the same project.
  request.filter.project_id = request.project_id;
  const std::string display = describe_vector_filter(request.filter);
  const std::string residual(types::trim_white_space(parsed.residual));
  nlohmann::json parsed_filter = vector_filter_to_value(request.filter);

  // An empty vector counts as absent. The provider is not called, but the reply shows the parsed
  // filter and the residual, so the caller sees how the query was read.
  if (!query_vector || query_vector->empty()) {
    nlohmann::json structured = {{"stages_used", {kVectorStage}},    {"available", true},
                                 {"requires", "query_vector"}, {"parsed_filter", parsed_filter},
                                 {"residual_query", residual}, {"results", nlohmann::json::array()}};
    return finish_guided_search_result(
        fmt::format("[VECTOR] query_vector is required for this call (text → embedding "
                    "integration is pending a follow-on task). Parsed filters: {} Residual "
                    "intent: `{}`",
                    display, residual),
        std::move(structured));
  }

  const std::vector<float> vector = *query_vector;
  const auto started = std::chrono::steady_clock::now();
  auto hits = provider->search(vector, request, limit);
  // Reported as a successful reply with an `error` key, and logged, so the caller gets a readable
  // answer instead of a failed call.
  if (!hits) {
    const std::string error = vector_search_error_text(hits.error());
    spdlog::warn("vexal-vector: provider call failed error={}", error);
    nlohmann::json structured = {
        {"stages_used", {kVectorStage}}, {"error", error}, {"results", nlohmann::json::array()}};
    return finish_guided_search_result("[VECTOR] error: " + error, std::move(structured));
  }
  // Taken before the hits are converted, so it measures the provider call alone.
  const std::int64_t elapsed = vector_elapsed_ms(started);
  std::vector<client::SearchResult> results;
  results.reserve(hits->size());
  for (const auto& hit : *hits) results.push_back(vector_hit_result(hit));

  std::string text;
  if (hits->empty()) {
    text = fmt::format(
        "[VECTOR] 0 hits for `{}` with filter {} ({}ms; index may be empty pending warm-tier "
        "embeddings)",
        residual, display, elapsed);
  } else {
    std::string lines;
    for (std::size_t i = 0; i < hits->size() && i < kListedVectorHits; ++i) {
      // The break goes between lines only, so the finished text has no trailing newline.
      if (i > 0) lines += '\n';
      lines += vector_hit_line(i + 1, (*hits)[i]);
    }
    text = fmt::format("[VECTOR] {} hit(s) for `{}` with filter {} ({}ms)\n{}", hits->size(),
                       residual, display, elapsed, lines);
  }
  // `query` is the text as received and `residual_query` what the filters left of it.
  // parsed_filter is moved from here, so it must not be read afterwards.
  nlohmann::json structured = {{"stages_used", {kVectorStage}},
                               {"available", true},
                               {"query", std::string(query)},
                               {"residual_query", residual},
                               {"parsed_filter", std::move(parsed_filter)},
                               {"elapsed_ms", elapsed},
                               {"result_count", hits->size()},
                               {"results", search_results_to_value(results)}};
  return finish_guided_search_result(std::move(text), std::move(structured));
}

}  // namespace qx::tools
