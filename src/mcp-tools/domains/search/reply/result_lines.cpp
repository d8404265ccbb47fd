/*
 * Turns search hits into numbered text lines and provides the splitting, path reduction and
 * ordering of hit lists. A line is put together from small helpers that prefer a hit's own fields
 * and fall back to its JSON metadata where a field is missing. The split lists hold pointers into
 * the caller's hits, while the path reduction rewrites a response in place. The comparison
 * functions treat NaN as 0 so that sorting keeps a consistent order.
 */
#include "mcp-tools/domains/search/reply/result_lines.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "mcp-client/records/search_response.hpp"
#include "mcp-tools/domains/scope/path_keys.hpp"
#include "mcp-tools/domains/search/query/path_query.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace {

constexpr std::size_t kSnippetChars = 300;
constexpr std::size_t kSnippetLines = 4;

// Null when the metadata is absent or is not a JSON object, so callers can look up keys without
// checking the type. The pointer refers into `hit` and lives no longer than it.
const nlohmann::json* metadata_object(const client::SearchResult& hit) {
  if (!hit.metadata || !(*hit.metadata)->is_object()) return nullptr;
  return &hit.metadata->get();
}

const nlohmann::json* metadata_member(const client::SearchResult& hit, const char* key) {
  const nlohmann::json* metadata = metadata_object(hit);
  if (metadata == nullptr) return nullptr;
  const auto it = metadata->find(key);
  return it == metadata->end() ? nullptr : &*it;
}

// The first key present decides, even if its value is not a string or is an unlisted word. A hit
// with point_type "code" and content_type "image" therefore gets no label.
std::string_view hit_label(const client::SearchResult& hit) {
  for (const char* key : {"point_type", "content_type", "chunk_type"}) {
    const nlohmann::json* value = metadata_member(hit, key);
    if (value == nullptr) continue;
    if (!value->is_string()) return {};
    const auto& word = value->get_ref<const std::string&>();
    if (word == "image" || word == "video" || word == "audio") return "[media] ";
    if (word == "document") return "[doc] ";
    if (word == "memory_event") return "[memory] ";
    if (word == "knowledge_node") return "[node] ";
    return {};
  }
  return {};
}

// Tries the file path, then the location, breadcrumb and title, and ends with a fixed word so that
// a row is never without a name. An empty file path counts as missing.
std::string hit_location(const client::SearchResult& hit) {
  if (hit.file_path && !hit.file_path->empty()) {
    std::string out = *hit.file_path;
    std::optional<std::int64_t> line = hit.start_line;
    if (!line) {
      const nlohmann::json* value = metadata_member(hit, "start_line");
      if (value != nullptr && value->is_number_integer()) {
        // nlohmann reports unsigned numbers as integers too. Values above the signed maximum are
        // clamped before the cast, as they would otherwise turn negative.
        line = value->is_number_unsigned()
                   ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                         value->get<std::uint64_t>(),
                         static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
                   : value->get<std::int64_t>();
      }
    }
    if (line) {
      out += ':';
      out += std::to_string(*line);
    }
    return out;
  }
  // A location such as ":42" has a line but no path, so it is passed over like a blank one.
  if (hit.location && !hit.location->starts_with(':') &&
      !types::trim_white_space(*hit.location).empty()) {
    return *hit.location;
  }
  if (hit.breadcrumb) return *hit.breadcrumb;
  if (hit.title) return *hit.title;
  return "Result";
}

std::string language_part(const client::SearchResult& hit) {
  if (hit.language) return " [" + *hit.language + "]";
  const nlohmann::json* value = metadata_member(hit, "language");
  if (value != nullptr && value->is_string()) {
    return " [" + value->get_ref<const std::string&>() + "]";
  }
  return {};
}

// Rounds to a whole percent, so 0.876 gives 88. NaN and values outside the integer range are
// handled before the cast, because converting them would be undefined behaviour.
std::int64_t score_percent(double score) {
  const double percent = std::round(score * 100.0);
  if (std::isnan(percent)) return 0;
  // 2^63 is the first double past the range.
  if (percent >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (percent <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(percent);
}

// Blank content and content that starts with "File: " add nothing. The character limit applies
// before the line limit, so a long first line can use up the whole snippet.
void append_snippet(std::string& out, std::string_view content) {
  const std::string_view trimmed = types::trim_white_space(content);
  if (trimmed.empty() || trimmed.starts_with("File: ")) return;
  const std::string head = types::take_first_chars(trimmed, kSnippetChars);
  // `rest` is a view into `head`, which must stay alive and unchanged through the loop.
  std::string_view rest = head;
  out += "   ";
  for (std::size_t line = 0; line < kSnippetLines; ++line) {
    const std::size_t feed = rest.find('\n');
    if (line > 0) out += "\n   ";
    out += rest.substr(0, feed);
    // The last line has no line feed; stopping here keeps a two-line snippet from being padded to
    // four lines.
    if (feed == std::string_view::npos) break;
    rest.remove_prefix(feed + 1);
  }
  out += '\n';
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && types::ascii_lowercase(a) == types::ascii_lowercase(b);
}

// NaN compares false with everything, which would break the strict weak ordering std::stable_sort
// requires.
double score_key(const std::optional<double>& score) {
  return score && !std::isnan(*score) ? *score : 0.0;
}

double ordered(double value) { return std::isnan(value) ? 0.0 : value; }

}  // namespace

std::string render_search_result_line(std::size_t number, const client::SearchResult& hit,
                                      bool with_snippet) {
  std::string out = std::to_string(number);
  out += ". ";
  out += hit_label(hit);
  out += hit_location(hit);
  out += language_part(hit);
  if (hit.score) {
    out += ' ';
    out += std::to_string(score_percent(*hit.score));
    out += '%';
  }
  out += '\n';
  if (with_snippet && hit.content) append_snippet(out, *hit.content);
  return out;
}

SplitSearchResults split_memory_results(std::span<const client::SearchResult> hits) {
  SplitSearchResults split;
  // The loop variable must stay a reference, because its address is stored. The caller's hits must
  // outlive the split and must not be reallocated while it is in use.
  for (const client::SearchResult& hit : hits) {
    (is_memory_result(hit) ? split.memory : split.code).push_back(&hit);
  }
  return split;
}

// An empty optional means no format was given, which callers can tell apart from false for a word
// that is not compact.
std::optional<bool> is_compact_output_format(std::optional<std::string_view> format) {
  if (!format) return std::nullopt;
  return equals_ignoring_ascii_case(*format, "minimal") ||
         equals_ignoring_ascii_case(*format, "count") ||
         equals_ignoring_ascii_case(*format, "paths");
}

std::optional<bool> is_full_output_format(std::optional<std::string_view> format) {
  if (!format) return std::nullopt;
  return equals_ignoring_ascii_case(*format, "full");
}

std::vector<std::string> quote_each(std::span<const std::string> texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const std::string& text : texts) out.push_back('"' + text + '"');
  return out;
}

// Results with a.cpp and b.cpp plus paths b.cpp and c.cpp become three bare hits, with total and
// count both 3. Scores, snippets and other details of the earlier hits are dropped.
void to_paths_only_response(client::SearchResponse& response) {
  std::vector<std::string> collected;
  std::set<std::string, std::less<>> seen;
  auto collect = [&](std::string_view text) {
    const std::string_view trimmed = types::trim_white_space(text);
    if (trimmed.empty()) return;
    // The normalized key is used for comparison alone; the trimmed spelling seen first is what the
    // response keeps.
    if (seen.insert(normalize_result_path_key(trimmed)).second) collected.emplace_back(trimmed);
  };
  for (const client::SearchResult& hit : response.results) {
    if (hit.file_path) collect(*hit.file_path);
  }
  for (const std::string& path : response.paths) collect(path);
  if (collected.empty()) return;

  std::vector<client::SearchResult> hits;
  hits.reserve(collected.size());
  for (const std::string& path : collected) {
    client::SearchResult hit;
    hit.id = path;
    hit.file_path = path;
    hit.location = path;
    hits.push_back(std::move(hit));
  }
  // Read before `collected` is moved into the response, after which its size could no longer be
  // relied on.
  const auto n = static_cast<std::int64_t>(collected.size());
  response.results = std::move(hits);
  response.paths = std::move(collected);
  response.total = n;
  response.count = n;
}

void sort_results_by_score(std::vector<client::SearchResult>& hits) {
  std::stable_sort(hits.begin(), hits.end(),
                   [](const client::SearchResult& a, const client::SearchResult& b) {
                     return score_key(a.score) > score_key(b.score);
                   });
}

// The position settles ties, so hits with equal scores keep their list order even under an
// unstable sort.
bool scored_result_before(const ScoredResult& a, const ScoredResult& b) {
  if (ordered(a.primary) != ordered(b.primary)) return ordered(a.primary) > ordered(b.primary);
  if (ordered(a.secondary) != ordered(b.secondary)) {
    return ordered(a.secondary) > ordered(b.secondary);
  }
  return a.position < b.position;
}

// The flag outweighs the rank: a preferred hit of rank 5 comes before an unflagged one of rank 0.
bool ranked_result_before(const RankedResult& a, const RankedResult& b) {
  if (a.preferred != b.preferred) return a.preferred;
  if (a.rank != b.rank) return a.rank < b.rank;
  return a.position < b.position;
}

}  // namespace qx::tools
