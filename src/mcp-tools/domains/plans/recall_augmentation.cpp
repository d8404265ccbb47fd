/*
 * Builds one search request per extension list, documentation before code, and pools the results
 * of each reply that confirms the caller's checkout. The pool goes through
 * project_matches_from_results in one pass, so filtering, deduplication and the cap apply across
 * both searches, and documentation results take the places first. With three usable documentation
 * results and five usable code results, the output is those three and the first two code results.
 * A failed search empties the whole answer, while an unconfirmed reply only leaves its own results
 * out.
 */
#include "mcp-tools/domains/plans/recall_augmentation.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_set>

#include "mcp-client/calls/search.hpp"
#include "mcp-types/json/json_or_null.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

constexpr std::uint64_t kRecallSearchContentChars = 240;
// Has to stay below kRecallSearchContentChars, so that a blob cut to 240 characters is still long
// enough to be judged. A trimmed text of 160 bytes passes whatever it holds.
constexpr std::size_t kEncodedContentMinBytes = 161;

constexpr std::string_view kRecallDocExtensions[] = {"md", "mdx", "txt", "rst", "adoc"};
constexpr std::string_view kRecallCodeExtensions[] = {
    "ts",  "tsx", "js",   "jsx", "mjs", "cjs", "json", "yml", "yaml", "toml", "xml",
    "html", "css", "scss", "less", "sql", "sh",  "bash", "zsh", "rs",   "py",   "java",
    "kt",  "kts", "go",   "rb",  "php", "c",   "cc",   "cpp", "h",    "hpp"};
constexpr std::string_view kRecallExcludedExtensions[] = {
    "gz",  "so",  "png", "jpg", "gif", "ico", "bmp",  "pdf",  "mp4",  "mov",  "avi",
    "mp3", "wav", "ogg", "zip", "tar", "jar", "dll",  "exe",  "bin",  "ttf",  "otf",
    "jpeg", "webp", "tiff", "svgz", "woff", "woff2"};
constexpr std::string_view kRecallDocLanguages[] = {"md",   "mdx",      "rst",
                                                    "text", "markdown", "asciidoc"};

template <std::size_t N>
bool listed_in(const std::string_view (&list)[N], std::string_view word) {
  return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

// The text after the last dot of the file name, unless that dot starts it.
std::optional<std::string> file_extension(std::string_view path) {
  // The directory part goes first, so a dot in it does not count: `v1.2/README` has no extension,
  // `a.tar.gz` gives `gz` and `.gitignore` gives nothing.
  const std::size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return types::ascii_lowercase(name.substr(dot + 1));
}

// Long base64-like text with no space: an encoded blob, not readable code.
bool looks_encoded(std::string_view content) {
  // Trimmed first, as a trailing line feed would otherwise fail the character test below. White
  // space inside the text still makes it count as readable.
  const std::string_view text = types::trim_white_space(content);
  if (text.size() < kEncodedContentMinBytes) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    // std::isalnum is undefined for a negative char, which a byte of non-ASCII text can be.
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) != 0 || c == '+' || c == '-' || c == '/' || c == '=' || c == '_';
  });
}

json project_match(const client::SearchResult& result, const std::optional<std::string>& ext) {
  // Either sign is enough. The language is compared as sent, so `Markdown` is not in the list and
  // the extension, already lower-cased, decides.
  const bool doc = (result.language && listed_in(kRecallDocLanguages, *result.language)) ||
                   (ext && listed_in(kRecallDocExtensions, *ext));
  std::string title = result.title ? *result.title : result.file_path.value_or("Untitled");
  // JSON has no NaN or infinity, so such a score becomes null, like an absent one.
  return json{{"kind", doc ? "project_doc" : "code_context"},
              {"title", std::move(title)},
              {"file_path", types::json_or_null(result.file_path)},
              {"location", types::json_or_null(result.location)},
              {"content", types::json_or_null(result.content)},
              {"score", result.score && std::isfinite(*result.score) ? json(*result.score)
                                                                     : json(nullptr)}};
}

template <std::size_t N>
client::SearchRequest recall_search_request(const RecallSearchScope& scope,
                                            const std::string_view (&extensions)[N]) {
  client::SearchRequest request;
  request.query = std::string(types::trim_white_space(scope.query));
  request.limit = RECALL_PROJECT_MATCH_LIMIT;
  request.file_types = std::vector<std::string>(std::begin(extensions), std::end(extensions));
  request.content_max_chars = kRecallSearchContentChars;
  request.include_content = true;
  request.include_memory = false;
  client::put_checkout_scope(request, scope.checkout);
  request.workspace_id = scope.workspace_id;
  request.project_id = scope.project_id;
  return request;
}

}  // namespace

bool search_reply_confirms_checkout(const client::SearchResponse& reply,
                                    const std::optional<client::RequestCheckoutScope>& checkout) {
  if (!checkout) return true;
  // The reply is judged as a whole: without a `checkout_scope`, or with one that differs in either
  // identifier, none of its results are taken.
  const auto& scope = reply.checkout_scope;
  return scope && scope->matched && scope->installation_id == checkout->installation_id &&
         scope->checkout_locator == checkout->checkout_locator;
}

std::vector<json> project_matches_from_results(std::span<const client::SearchResult> results) {
  std::vector<json> matches;
  std::unordered_set<std::string> seen;
  for (const client::SearchResult& result : results) {
    // Counts accepted matches, so skipped and repeated results use up no place.
    if (matches.size() >= RECALL_PROJECT_MATCH_LIMIT) break;
    std::optional<std::string> ext;
    if (result.file_path) {
      ext = file_extension(*result.file_path);
      if (ext && listed_in(kRecallExcludedExtensions, *ext)) continue;
    }
    if (result.content && looks_encoded(*result.content)) continue;
    std::string dedupe = result.file_path.value_or("") + ":" +
                         std::to_string(result.start_line.value_or(0)) + ":" +
                         result.title.value_or("");
    if (!seen.insert(std::move(dedupe)).second) continue;
    matches.push_back(project_match(result, ext));
  }
  return matches;
}

std::vector<json> augment_with_project_matches(const RecallSearchScope& scope,
                                               const client::McpClient& client) {
  std::vector<client::SearchResult> collected;
  auto docs = client::explore_search(client, recall_search_request(scope, kRecallDocExtensions));
  if (!docs) {
    spdlog::debug("session recall project/code augmentation failed: {}",
                  types::to_string(docs.error()));
    return {};
  }
  if (search_reply_confirms_checkout(*docs, scope.checkout)) {
    collected = std::move(docs->results);
  } else {
    spdlog::debug(
        "session recall skipped project-doc augmentation because active checkout scope was "
        "unconfirmed");
  }
  // Raw results are counted here, before any filter: five documentation results skip the code
  // search even when some of them are dropped later.
  if (collected.size() < RECALL_PROJECT_MATCH_LIMIT) {
    auto code =
        client::explore_search(client, recall_search_request(scope, kRecallCodeExtensions));
    if (!code) {
      spdlog::debug("session recall project/code augmentation failed: {}",
                    types::to_string(code.error()));
      // Documentation results already collected are given up too.
      return {};
    }
    if (search_reply_confirms_checkout(*code, scope.checkout)) {
      collected.insert(collected.end(), std::make_move_iterator(code->results.begin()),
                       std::make_move_iterator(code->results.end()));
    } else {
      spdlog::debug(
          "session recall skipped project-code augmentation because active checkout scope was "
          "unconfirmed");
    }
  }
  return project_matches_from_results(collected);
}

}  // namespace qx::tools
