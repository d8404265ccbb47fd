/*
 * Re-asks the hosted search for a path-like query in narrower forms and keeps a response only if
 * it holds a result that names the wanted file. The parsed path and basename feed a queue of
 * candidates, each with its own request, mode and note. The queue is walked in push order, so the
 * exact quoted path is tried before the looser forms, and the first accepted response ends the
 * walk.
 */
#include "mcp-tools/domains/search/ladder/path_retry.hpp"

#include <utility>

#include "mcp-tools/domains/scope/path_keys.hpp"
#include "mcp-tools/domains/search/query/path_query.hpp"
#include "mcp-tools/domains/search/request/attempt.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace {

// Neither '/' nor '-' is listed, so separators and dashes stay bare: "src/a-b.cpp" is escaped to
// "src/a-b\.cpp".
bool is_regex_special_char(char c) {
  switch (c) {
    case '$':
    case '(':
    case ')':
    case '*':
    case '+':
    case '.':
    case '?':
    case '[':
    case ']':
    case '\\':
    case '^':
    case '{':
    case '}':
    case '|':
      return true;
    default:
      return false;
  }
}

// The compared form of one path text of a result.
std::string path_retry_compared_text(std::string_view text) {
  std::string slashed(text);
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  // The line suffix goes first, then the outer white space. Only ASCII letters are folded, so
  // other letters must match byte for byte.
  return types::ascii_lowercase(types::trim_white_space(strip_line_suffix(slashed)));
}

}  // namespace

std::string escape_path_for_pattern(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 8);
  for (char c : path) {
    if (is_regex_special_char(c)) out += '\\';
    out += c;
  }
  return out;
}

bool result_names_requested_file(const client::SearchResult& result,
                                 std::string_view normalized_path, std::string_view basename) {
  const std::string wanted_path = types::ascii_lowercase(normalized_path);
  const std::string wanted_base = types::ascii_lowercase(basename);
  // The slash ties the basename to a whole path component: for "foo.cpp", "src/foo.cpp" matches
  // and "src/myfoo.cpp" does not.
  const std::string slash_base = "/" + wanted_base;
  for (const auto* text : {&result.file_path, &result.location, &result.breadcrumb}) {
    if (!*text) continue;
    const std::string compared = path_retry_compared_text(**text);
    // The path may sit anywhere inside the text, so a result with extra leading folders still
    // counts. An empty wanted path would be found in every text.
    if (compared == wanted_path || compared.find(wanted_path) != std::string::npos ||
        compared == wanted_base || compared.ends_with(slash_base)) {
      return true;
    }
  }
  return false;
}

std::optional<PathRetryOutcome> run_path_aware_retry(const client::SearchRequest& request,
                                                     const client::McpClient& client,
                                                     std::string_view query) {
  const auto parsed = parse_path_like_query(query);
  if (!parsed) return std::nullopt;
  const std::string& path = parsed->normalized_path;
  const std::string& basename = parsed->basename;

  PathRetryCandidates queue(request);
  push_path_retry_candidate(queue, SearchMode::keyword, "\"" + path + "\"",
                            "Path-aware fallback: retried keyword search with an exact quoted path.");
  push_path_retry_candidate(queue, SearchMode::keyword, path,
                            "Path-aware fallback: retried keyword search using normalized file "
                            "path.");
  push_path_retry_candidate(queue, SearchMode::pattern, escape_path_for_pattern(path),
                            "Path-aware fallback: retried literal pattern search on normalized "
                            "file path.");
  // For a bare file name both strings are equal, and this candidate would repeat the unquoted
  // keyword search above.
  if (basename != path) {
    push_path_retry_candidate(queue, SearchMode::keyword, basename,
                              "Path-aware fallback: retried keyword search using file basename.");
  }

  for (PathRetryCandidate& candidate : queue.candidates) {
    // The request is moved out, so each candidate can be sent once; its mode and note stay
    // readable for the outcome.
    DirectSearchAttempt done =
        attempt_direct_api_search(client, std::move(candidate.request), candidate.mode);
    if (!done.reply.ok()) continue;
    client::SearchResponse& response = done.reply.value();
    bool matched = false;
    for (const auto& result : response.results) {
      if (result_names_requested_file(result, path, basename)) {
        matched = true;
        break;
      }
    }
    // Results that all name other files count as a miss, just like an empty response.
    if (!matched) continue;
    return PathRetryOutcome{std::move(response), candidate.mode, std::string(candidate.note),
                            done.learning_request_id};
  }
  return std::nullopt;
}

}  // namespace qx::tools
