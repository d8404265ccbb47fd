// The parts of the text reply's hit list: one numbered line per hit with an
// optional snippet, the split into code and memory hits, the output-format
// words, the paths-only form of a reply, and the orderings of hit lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx::client {
struct SearchResult;
struct SearchResponse;
}  // namespace qx::client

namespace qx::tools {

// "{number}. {label}{location}{ language}{ score%}\n", then the snippet
// lines (first 300 characters, four lines, indented by three blanks) when
// `with_snippet` and the hit has content.
std::string render_search_result_line(std::size_t number, const client::SearchResult& hit,
                                      bool with_snippet);

// Memory hits have a breadcrumb beginning "memory_event" or "knowledge_node";
// every other hit is a code hit. Both keep the input order.
struct SplitSearchResults {
  std::vector<const client::SearchResult*> code;
  std::vector<const client::SearchResult*> memory;
};
SplitSearchResults split_memory_results(std::span<const client::SearchResult> hits);

// "minimal", "count", "paths" / "full", ASCII case ignored; none without a
// word.
std::optional<bool> is_compact_output_format(std::optional<std::string_view> format);
std::optional<bool> is_full_output_format(std::optional<std::string_view> format);

// Each text between two double quotes, unescaped.
std::vector<std::string> quote_each(std::span<const std::string> texts);

// One hit per distinct path (by result path key) of the hits and `paths`;
// unchanged when there is none.
void to_paths_only_response(client::SearchResponse& response);

// Score descending; no score counts as 0 (and so does NaN). Stable.
void sort_results_by_score(std::vector<client::SearchResult>& hits);

// A hit with its list position and two scores: first score descending, then
// the second, then position ascending.
struct ScoredResult {
  const client::SearchResult* hit = nullptr;
  std::size_t position = 0;
  double primary = 0.0;
  double secondary = 0.0;
};
bool scored_result_before(const ScoredResult& a, const ScoredResult& b);

// A hit with its position, a flag and a small rank: flagged first, then
// rank ascending, then position ascending.
struct RankedResult {
  const client::SearchResult* hit = nullptr;
  std::size_t position = 0;
  bool preferred = false;
  std::uint8_t rank = 0;
};
bool ranked_result_before(const RankedResult& a, const RankedResult& b);

}  // namespace qx::tools
