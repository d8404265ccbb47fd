/*
 * Turns the text of a failed index run into one line for the user. Known kinds of failure are
 * found by searching the lowercased text and get a fixed message; anything else is cut down word
 * by word, losing addresses and library names. When nothing readable survives that, a generic
 * message takes its place.
 */
#include "mcp-server/setup/indexing/index_failure.hpp"

#include <algorithm>
#include <array>

#include "mcp-server/shared/console.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server {

namespace {

// Changes A to Z only; other bytes, UTF-8 sequences among them, pass through as they are.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_edge_punctuation(char c) {
  return c == '"' || c == '(' || c == ')' || c == ',' || c == ':' || c == ';';
}

// Returns a view into the caller's text, valid only as long as that text is; it is empty when
// every character is dropped.
std::string_view strip_edges(std::string_view text, auto&& drop) {
  while (!text.empty() && drop(text.front())) text.remove_prefix(1);
  while (!text.empty() && drop(text.back())) text.remove_suffix(1);
  return text;
}

// Addresses, URLs and library internals say nothing to the user and may
// leak where the service lives.
bool is_noise_word(std::string_view word) {
  const std::string_view core = strip_edges(word, is_edge_punctuation);
  const std::string lower = ascii_lower(core);
  const std::string_view l = lower;
  if (l.starts_with("http://") || l.starts_with("https://") || l.starts_with("grpc://")) {
    return true;
  }
  if (types::contains_any(l, {"metadatamap", "tonic::", "hyper::", "connecterror"})) return true;
  // A trailing slash would hide a port from the digit test below: `host:8080/` becomes
  // `host:8080`.
  const std::string_view bare = strip_edges(core, [](char c) { return c == '/'; });
  const bool address_chars = std::all_of(bare.begin(), bare.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == ':' || c == '.';
  });
  // Three dots are required, so a version such as `1.2.3` stays. An empty word passes the
  // character test but has no dots, so it stays too.
  if (address_chars && std::count(bare.begin(), bare.end(), '.') >= 3) return true;
  const auto colon = bare.find(':');
  // Drops `host:8080`, and likewise `code:14`. A colon at the very end is excluded because the
  // digit test would accept an empty tail.
  if (colon != std::string_view::npos && colon + 1 < bare.size()) {
    const std::string_view tail = bare.substr(colon + 1);
    if (std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return true;
    }
  }
  return false;
}

// One pass from left to right that does not look again at what it inserted: three spaces with two
// replaced by one become two. `from` must not be empty, or the search would never move on.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  for (auto hit = text.find(from); hit != std::string::npos; hit = text.find(from, at)) {
    out.append(text, at, hit - at);
    out += to;
    at = hit + from.size();
  }
  out.append(text, at);
  return out;
}

constexpr std::string_view kUnreachable =
    "indexing service is temporarily unreachable; keep hosted MCP configured, then retry with "
    "`project(action=\"index\")` and verify the exact checkout with "
    "`project(action=\"index_status\")`";
constexpr std::string_view kGenericFailure =
    "indexing failed; keep hosted MCP configured, retry with `project(action=\"index\")`, then "
    "verify with `project(action=\"index_status\")`";

}  // namespace

std::string summarize_connect_error(std::string_view text) {
  std::string joined;
  for (std::string_view word : types::split_white_space(text)) {
    if (is_noise_word(word)) continue;
    if (!joined.empty()) joined.push_back(' ');
    joined += word;
  }
  // Dropping a word can leave two colons side by side: `error: host:80 : refused` is joined as
  // `error: : refused` and becomes `error: refused`.
  joined = replace_all(std::move(joined), ": :", ":");
  joined = replace_all(std::move(joined), "()", "");
  // Must follow the removal of `()`, which leaves a double space where the pair stood between two
  // words.
  joined = replace_all(std::move(joined), "  ", " ");
  // A dropped last word leaves its lead-in hanging: `failed: host:80` ends as `failed`. The result
  // can be empty, which callers must expect.
  while (!joined.empty() && (joined.back() == ',' || joined.back() == '.' || joined.back() == ' ' ||
                             joined.back() == ':')) {
    joined.pop_back();
  }
  return joined;
}

std::string describe_index_failure(std::string_view error_text) {
  // The tests below run in order and the first match wins, so text with both `timeout` and `(429)`
  // is reported as unreachable. Their search words must be lower case to match.
  const std::string lower = ascii_lower(error_text);
  if (types::contains_any(lower, {"timed out", "timeout", "elapsed", "(504)", "connect error",
                                  "transport error", "connection refused"})) {
    return std::string(kUnreachable);
  }
  if (types::contains_any(lower, {"(429)", "rate limit"})) {
    return "indexing rate-limited; please retry in a moment";
  }
  if (types::contains_any(lower, {"(401)", "unauthorized"})) {
    return "auth expired; re-authenticate with `quorvelantrix-mcp setup`";
  }
  if (types::contains_any(lower, {"(403)"})) {
    return console_text(
        "permission denied for this workspace/project \u2014 check that the resolved scope "
        "matches the project you intend to index");
  }
  // Built from the original text, not the lowercased copy, so the message keeps its capitals.
  std::string summary = summarize_connect_error(error_text);
  if (types::trim_white_space(summary).empty()) return std::string(kGenericFailure);
  return summary;
}

std::string describe_index_failure(const types::ClientError& error) {
  // The choice of message rests on the wording to_string gives the error; a change there can move
  // a failure to another branch.
  return describe_index_failure(types::to_string(error));
}

}  // namespace qx::server
