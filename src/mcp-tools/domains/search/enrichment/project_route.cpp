/*
 * Picks one route, a title with start paths and suggested queries, from a project's agent map by
 * scoring the query's terms against the words of the candidates. The skip rules run before the map
 * is fetched, so a search that cannot use a route costs no request. The map's own hint is tried
 * first and wins if it reaches the threshold; otherwise the best entry of its "search_routes" list
 * is taken. The joined step starts the graph lookups, works out the route on the calling thread
 * and then collects the graph, whose budget runs on meanwhile.
 */
#include "mcp-tools/domains/search/enrichment/project_route.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "mcp-client/calls/agent_map.hpp"
#include "mcp-client/records/search_response.hpp"
#include "mcp-tools/domains/scope/path_keys.hpp"
#include "mcp-tools/domains/search/query/query_terms.hpp"
#include "mcp-tools/domains/search/query/query_words.hpp"
#include "mcp-types/text/code_identifier.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using WordSet = std::set<std::string, std::less<>>;

// Applied when a route is built from the index and again when a route is printed. The map's own
// hint keeps all its usable paths but prints at most six.
constexpr std::size_t kRoutePathLimit = 6;
constexpr std::size_t kRouteQueryLimit = 3;
constexpr std::string_view kDefaultRouteTitle = "Project route";

// The word list of a text: its words lower-cased first, sorted, each once.
void add_words(WordSet& set, std::string_view text) {
  for (const auto& word : query_word_set(types::unicode_lowercase(text))) set.insert(word);
}

// The terms of a text worth matching against a route: its path tokens
// without the short ones and the stop words.
std::vector<std::string> query_terms(std::string_view text) { return path_hint_tokens(text); }

// A term with an underscore, a slash or at least five bytes counts 2 and the rest count 1: "cache"
// gives 2, "api" gives 1, "a_b" gives 2.
std::uint64_t term_weight(std::string_view term) {
  return term.find('_') != std::string_view::npos || term.find('/') != std::string_view::npos || term.size() >= 5 ? 2
                                                                                                                   : 1;
}

// A term must equal a word of the set to count; a part of a word adds nothing.
std::uint64_t word_score(const std::vector<std::string>& terms, const WordSet& words) {
  std::uint64_t score = 0;
  for (const auto& term : terms) {
    if (words.contains(term)) score += term_weight(term);
  }
  return score;
}

// A missing key, a value that is not an array and items that are not strings read as absent, so an
// odd index entry scores lower instead of failing.
std::vector<std::string> texts_of(const nlohmann::json& element, std::string_view key) {
  std::vector<std::string> out;
  auto it = element.find(key);
  if (it == element.end() || !it->is_array()) return out;
  for (const auto& item : *it) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

// A keyword counts only when all its terms are in the query. With the query terms deploy, staging
// and server, a keyword of staging and deploy counts, one of deploy and rollback does not. Each
// match gives 3 points, the higher of the two thresholds, so a single one qualifies a route.
std::uint64_t keyword_score(const std::vector<std::string>& terms, const std::vector<std::string>& keywords) {
  const WordSet query_set(terms.begin(), terms.end());
  std::uint64_t matched = 0;
  for (const auto& keyword : keywords) {
    auto keyword_terms = query_terms(keyword);
    // all_of holds for an empty range, so without this test a keyword that yields no terms would
    // match whatever the query is.
    if (keyword_terms.empty()) continue;
    if (std::all_of(keyword_terms.begin(), keyword_terms.end(),
                    [&](const std::string& t) { return query_set.contains(t); })) {
      ++matched;
    }
  }
  return 3 * matched;
}

std::vector<std::string> usable_paths(std::vector<std::string> paths, bool artifact) {
  if (!artifact) std::erase_if(paths, [](const std::string& p) { return classify_artifact_path(p); });
  return paths;
}

std::string joined_backticked(const std::vector<std::string>& paths, std::size_t limit) {
  std::string out;
  for (std::size_t i = 0; i < paths.size() && i < limit; ++i) {
    if (i > 0) out += ", ";
    out += "`" + paths[i] + "`";
  }
  return out;
}

}  // namespace

bool project_route_skipped(std::string_view query, std::string_view output_format,
                           const std::vector<SearchResult>& results, bool has_project) {
  if (types::ascii_lowercase(output_format) == "count") return true;
  if (results.empty()) return true;
  if (types::looks_like_code_identifier(query) || is_identifier_style_query(query)) return true;
  if (query_terms(query).size() < 2) return true;
  return !has_project;
}

std::optional<client::ProjectAgentMapRouteHint> choose_project_route(
    std::string_view query, const client::ProjectAgentMapResponse& map) {
  if (map.status == "failed" || map.status == "building" || map.status == "unavailable") return std::nullopt;
  const std::size_t words = types::split_white_space(query).size();
  // Words are split at white space, so short and stop words count here though they give no terms:
  // "where is auth" needs 3 points, "auth middleware" needs 1.
  const std::uint64_t threshold = words >= 3 ? 3 : 1;
  const bool artifact = query_mentions_build_artifacts(query);
  const std::vector<std::string> terms = query_terms(query);

  if (map.route_hint) {
    client::ProjectAgentMapRouteHint hint = *map.route_hint;
    hint.paths = usable_paths(std::move(hint.paths), artifact);
    if (!hint.paths.empty()) {
      WordSet set;
      add_words(set, hint.title);
      add_words(set, hint.reason);
      // The paths were filtered above, so build output cannot lift the hint over the threshold
      // unless the query mentions it.
      for (const auto& p : hint.paths) add_words(set, p);
      for (const auto& q : hint.suggested_queries) add_words(set, q);
      if (word_score(terms, set) >= threshold) return hint;
    }
  }

  // A hint that is missing, has no usable path or scores too low leads on to the index instead of
  // ending the choice.
  const nlohmann::json& structured = map.structured_json.get();
  if (!structured.is_object()) return std::nullopt;
  auto routes = structured.find("search_routes");
  if (routes == structured.end() || !routes->is_array()) return std::nullopt;
  const nlohmann::json* best = nullptr;
  std::uint64_t best_total = 0;
  for (const auto& element : *routes) {
    if (!element.is_object()) continue;
    WordSet set;
    if (auto t = element.find("title"); t != element.end() && t->is_string()) add_words(set, t->get_ref<const std::string&>());
    // Index entries are scored on all their paths; build output is taken out later, for the winner
    // alone.
    for (const auto& p : texts_of(element, "paths")) add_words(set, p);
    for (const auto& q : texts_of(element, "suggested_queries")) add_words(set, q);
    const std::uint64_t total = keyword_score(terms, texts_of(element, "keywords")) + word_score(terms, set);
    // The strict comparison keeps the earlier entry on a tie: totals of 4, 6 and 6 with a
    // threshold of 3 pick the second entry.
    if (total >= threshold && (best == nullptr || total > best_total)) {
      best = &element;
      best_total = total;
    }
  }
  if (best == nullptr) return std::nullopt;

  client::ProjectAgentMapRouteHint route;
  auto title = best->find("title");
  route.title = title != best->end() && title->is_string() ? title->get<std::string>() : std::string(kDefaultRouteTitle);
  route.reason = std::string(kRouteIndexReason);
  route.paths = usable_paths(texts_of(*best, "paths"), artifact);
  if (route.paths.size() > kRoutePathLimit) route.paths.resize(kRoutePathLimit);
  // The next best entry is not tried when the winner has no usable path left.
  if (route.paths.empty()) return std::nullopt;
  route.suggested_queries = texts_of(*best, "suggested_queries");
  if (route.suggested_queries.size() > kRouteQueryLimit) route.suggested_queries.resize(kRouteQueryLimit);
  route.generated_at = map.generated_at;
  // A stale map is still used; the mark goes along with the route and is shown only in debug
  // output.
  route.stale = map.stale;
  return route;
}

std::string project_route_lines(const client::ProjectAgentMapRouteHint& route, bool debug) {
  std::string out = "[PROJECT_MAP_ROUTE] " + route.title + (route.stale && debug ? " (stale)" : "") + ".\n";
  if (!route.paths.empty()) out += "Start with: " + joined_backticked(route.paths, kRoutePathLimit) + ".\n";
  // Prints the first suggestion only, though an index route may keep three.
  if (!route.suggested_queries.empty()) out += "Suggested query: `" + route.suggested_queries.front() + "`.\n";
  return out;
}

std::optional<client::ProjectAgentMapRouteHint> run_project_route(
    std::string_view query, std::string_view output_format,
    const std::vector<SearchResult>& results,
    const std::optional<types::Uuid>& requested_project_id,
    const std::optional<types::Uuid>& resolved_project_id, const client::McpClient& client) {
  const bool has_project = requested_project_id.has_value() || resolved_project_id.has_value();
  if (project_route_skipped(query, output_format, results, has_project)) return std::nullopt;
  // The skip rules above return for a search without a project, so one of the two ids is set here.
  const types::Uuid& project = requested_project_id ? *requested_project_id : *resolved_project_id;
  auto map = client::get_project_agent_map<client::ProjectAgentMapResponse>(client, project);
  if (!map) return std::nullopt;
  return choose_project_route(query, *map);
}

GraphAndRoute run_graph_and_project_route(std::string_view query, std::string_view output_format,
                                          const std::vector<SearchResult>& results,
                                          const std::optional<types::Uuid>& requested_project_id,
                                          const std::optional<types::Uuid>& resolved_project_id,
                                          const client::McpClient& client) {
  // The graph is asked about the resolved project alone, while the route prefers the requested
  // one.
  auto graph = start_graph_enrichment(query, output_format, results, resolved_project_id, client);
  GraphAndRoute both;
  both.project_map_route =
      run_project_route(query, output_format, results, requested_project_id, resolved_project_id, client);
  // Waits for no more than what the map fetch has left of the graph budget.
  both.graph_context = finish_graph_enrichment(graph);
  return both;
}

}  // namespace qx::tools
