/*
 * Answers a search from one provider and returns at once with a finished tool reply, made of a
 * short text listing and a JSON object. The fuzzy path checks for a provider, then a workspace,
 * then a provider failure; of these only the missing workspace comes back as an error. The vector
 * path leaves the search to run_filtered_vector_search and adds only the fit. The caller's fit
 * hook is the last step of both paths, and no state is kept between calls.
 */
#include "mcp-tools/domains/search/fuzzy_vector/fuzzy_vector_modes.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <utility>

#include "mcp-client/records/search_response.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/memory/providers.hpp"
#include "mcp-tools/domains/search/fuzzy_vector/result_value.hpp"
#include "mcp-tools/domains/search/fuzzy_vector/vector.hpp"

namespace qx::tools {

namespace {

constexpr std::string_view kFuzzyStage = "fuzzy_search";
// Caps the text listing only. With 25 hits the header line says 25, the text lists 1 to 10 and the
// JSON carries all 25.
constexpr std::size_t kListedFuzzyHits = 10;

constexpr std::string_view kFuzzyDisabledHosted =
    "[FUZZY] disabled (fuzzy search provider not available for this deployment)";
constexpr std::string_view kFuzzyDisabledLocal =
    "[FUZZY] disabled (this deployment does not include fuzzy search; only available on "
    "hosted/remote deployments). Falling back to keyword search is recommended via "
    "mode=\"keyword\".";

client::SearchResult result_of_fuzzy_hit(const FuzzySearchHit& hit) {
  client::SearchResult result{};
  result.id = hit.id;
  result.title = hit.title;
  result.content = hit.content;
  result.location = hit.url;
  result.score = hit.score;
  result.origin = std::string(kFuzzyStage);
  // Each inner pair starts with a string, so nlohmann builds an object here and not an array of
  // arrays.
  result.metadata = types::JsonValue(nlohmann::json{
      {"collection", search_collection_name(hit.collection)}, {"snippet", hit.snippet}});
  return result;
}

// Whole milliseconds, rounded down: 1.9 ms reads as 1. A negative span would be reported as 0.
std::int64_t fuzzy_elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (elapsed.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

types::ToolResult fit_provider_reply(std::string text, nlohmann::json structured,
                         const SearchResultFitter& fit) {
  types::ToolResult result = tool_result_from_text_and_json(std::move(text), std::move(structured));
  // An empty hook is allowed and leaves the reply as built; calling it untested would throw
  // std::bad_function_call.
  return fit ? fit(std::move(result)) : result;
}

}  // namespace

std::uint32_t provider_search_limit(std::optional<std::int64_t> limit) {
  if (!limit) return 20;
  // The clamp has to come before the narrowing cast: -1 becomes 1 here, while a bare cast would
  // turn it into 4294967295.
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(*limit, 1, 50));
}

Result<types::ToolResult, types::ClientError> run_fuzzy_search_mode(
    const std::shared_ptr<FuzzySearchProvider>& provider, bool hosted,
    const ProviderModeRequest& request, const SearchResultFitter& fit) {
  // Tested before the workspace, so a deployment without a provider answers with its note even
  // when no workspace was resolved.
  if (!provider) {
    spdlog::debug("vexal-fuzzy: provider unavailable; returning empty result with note hosted={}",
                  hosted);
    nlohmann::json structured = {{"stages_used", {kFuzzyStage}},
                                 {"available", false},
                                 {"results", nlohmann::json::array()}};
    return fit_provider_reply(std::string(hosted ? kFuzzyDisabledHosted : kFuzzyDisabledLocal),
                  std::move(structured), fit);
  }
  // The request below dereferences workspace_id, so this check must stay ahead of it.
  if (!request.workspace_id) {
    return qx::err(types::ClientError(
        types::ClientError::Validation{"fuzzy search requires a resolved workspace_id"}));
  }
  // Filled by position: a change to the member order of FuzzySearchRequest has to be mirrored
  // here.
  FuzzySearchRequest search{{}, request.user_scope, *request.workspace_id, request.project_id,
                            std::nullopt};
  const auto started = std::chrono::steady_clock::now();
  auto hits = provider->search(request.query, search, request.limit);
  // A failure is still returned as a successful Result. Readers recognise it by the `error` key,
  // since `available` and `result_count` are not set here.
  if (!hits) {
    const std::string error = fuzzy_search_error_text(hits.error());
    spdlog::warn("vexal-fuzzy: provider call failed error={}", error);
    nlohmann::json structured = {
        {"stages_used", {kFuzzyStage}}, {"error", error}, {"results", nlohmann::json::array()}};
    return fit_provider_reply("[FUZZY] error: " + error, std::move(structured), fit);
  }
  const std::int64_t elapsed = fuzzy_elapsed_ms(started);
  const std::size_t n = hits->size();
  std::vector<client::SearchResult> results;
  results.reserve(n);
  // Rows keep the provider's order; nothing is sorted or dropped by score.
  for (const auto& hit : *hits) results.push_back(result_of_fuzzy_hit(hit));

  std::string text;
  if (n == 0) {
    text = fmt::format("[FUZZY] 0 fuzzy hits for `{}` ({}ms; index empty or no matches)",
                       request.query, elapsed);
  } else {
    text = fmt::format("[FUZZY] {} fuzzy hit(s) for `{}` ({}ms)", n, request.query, elapsed);
    // Numbered from 1 with three decimals, so an untitled hit scoring 0.5 ends in "(untitled)
    // (score 0.500)".
    for (std::size_t i = 0; i < n && i < kListedFuzzyHits; ++i) {
      const FuzzySearchHit& hit = (*hits)[i];
      text += fmt::format("\n  {}. [{}] {} (score {:.3f})", i + 1,
                          search_collection_name(hit.collection),
                          hit.title ? std::string_view(*hit.title) : "(untitled)", hit.score);
    }
  }
  // `result_count` is the number of hits the provider returned, taken before the fit hook sees the
  // reply.
  nlohmann::json structured = {{"stages_used", {kFuzzyStage}},
                               {"available", true},
                               {"query", request.query},
                               {"elapsed_ms", elapsed},
                               {"result_count", n},
                               {"results", search_results_to_value(results)}};
  return fit_provider_reply(std::move(text), std::move(structured), fit);
}

Result<types::ToolResult, types::ClientError> run_vector_search_mode(
    const ProductLayer& layer, const ProviderModeRequest& request,
    const std::optional<std::vector<float>>& query_vector, const SearchResultFitter& fit) {
  auto reply = run_filtered_vector_search(layer, request.query, query_vector, request.limit,
                                          request.workspace_id, request.project_id);
  // An error passes through unchanged, so the fit hook only ever receives a real reply.
  if (!reply) return reply;
  return fit ? fit(std::move(reply).value()) : std::move(reply).value();
}

}  // namespace qx::tools
