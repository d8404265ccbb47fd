#include "mcp-tools/domains/search/query/path_query.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include "mcp-tools/domains/scope/path_keys.hpp"
#include "mcp-tools/domains/search/query/quotes.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace {

constexpr std::array<std::string_view, 19> kSourceExtensions = {
    ".rs",    ".ts",  ".tsx",  ".js", ".jsx",  ".py",   ".go",  ".java", ".kt", ".swift",
    ".c",     ".h",   ".cpp",  ".hpp", ".json", ".yaml", ".yml", ".toml", ".md"};

bool quoted_whole(std::string_view trimmed) {
  if (trimmed.size() < 2) return false;
  const char first = trimmed.front();
  return (first == '`' || first == '\'' || first == '"') && trimmed.back() == first;
}

}  // namespace

std::string normalize_path_query(std::string_view query) {
  std::string text(types::trim_white_space(strip_matching_quotes(query)));
  std::replace(text.begin(), text.end(), '\\', '/');
  std::string_view view = strip_line_suffix(text);
  while (view.size() >= 2 && view.starts_with("./")) view.remove_prefix(2);
  return std::string(view);
}

std::optional<PathLikeQuery> parse_path_like_query(std::string_view query) {
  const std::string_view trimmed = types::trim_white_space(query);
  std::string normalized = normalize_path_query(trimmed);
  if (normalized.empty() || normalized.find('\n') != std::string::npos) return std::nullopt;
  if (types::split_white_space(normalized).size() >= 2 && !quoted_whole(trimmed)) {
    return std::nullopt;
  }
  if (normalized.find('/') == std::string::npos) {
    const std::string lower = types::unicode_lowercase(normalized);
    const bool source_file =
        std::any_of(kSourceExtensions.begin(), kSourceExtensions.end(),
                    [&](std::string_view ext) { return std::string_view(lower).ends_with(ext); });
    if (!source_file) return std::nullopt;
  }
  const std::size_t slash = normalized.rfind('/');
  std::string basename =
      slash == std::string::npos || slash + 1 == normalized.size() ? normalized
                                                                   : normalized.substr(slash + 1);
  return PathLikeQuery{std::move(normalized), std::move(basename)};
}

void push_path_retry_candidate(PathRetryCandidates& queue, SearchMode mode, std::string query,
                               std::string_view note) {
  if (types::trim_white_space(query).empty()) return;
  std::string key = mode == SearchMode::pattern ? "pattern::" : "keyword::";
  key += query;
  if (!queue.keys.insert(std::move(key)).second) return;
  client::SearchRequest request = *queue.base;
  request.query = std::move(query);
  queue.candidates.push_back({std::move(request), mode, note});
}

bool keep_if_local_file_exists(const std::filesystem::path& root, MissingPathSet& missing,
                               const client::SearchResult& hit) {
  if (is_memory_result(hit)) return true;
  if (!hit.file_path) return true;
  if (classify_artifact_path(*hit.file_path)) return true;
  const auto resolved = resolve_result_path_in_root(root, *hit.file_path);
  if (!resolved) return true;
  std::error_code ec;
  const auto status = std::filesystem::status(*resolved, ec);
  if (!ec && status.type() != std::filesystem::file_type::not_found) return true;
  missing.insert(*hit.file_path);
  return false;
}

bool is_artifact_result(const client::SearchResult& hit) {
  auto artifact = [](std::string_view text) {
    const std::string_view trimmed = types::trim_white_space(text);
    return !trimmed.empty() && classify_artifact_path(trimmed);
  };
  for (const auto* field : {&hit.file_path, &hit.location, &hit.breadcrumb, &hit.title}) {
    if (*field && artifact(**field)) return true;
  }
  return artifact(hit.id);
}

std::optional<std::string> path_tail_key(std::string_view path) {
  std::string text(types::trim_white_space(path));
  std::replace(text.begin(), text.end(), '\\', '/');
  std::string_view rest = text;
  while (rest.starts_with('/')) rest.remove_prefix(1);
  while (rest.ends_with('/')) rest.remove_suffix(1);
  while (true) {
    const std::size_t slash = rest.rfind('/');
    const std::string_view segment =
        slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    if (!types::trim_white_space(segment).empty()) return alphanumeric_lower_key(segment);
    if (slash == std::string_view::npos) return std::nullopt;
    rest = rest.substr(0, slash);
  }
}

std::optional<std::string> alphanumeric_lower_key(std::string_view text) {
  std::string key;
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') {
      key += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      key += c;
    }
  }
  if (key.empty()) return std::nullopt;
  return key;
}

bool optional_text_equals(const std::optional<std::string>& text,
                          const std::optional<std::string>& key) {
  if (!key) return !text;
  return text && *text == *key;
}

bool is_memory_result(const client::SearchResult& hit) {
  return hit.breadcrumb &&
         (hit.breadcrumb->starts_with("memory_event") || hit.breadcrumb->starts_with("knowledge_node"));
}

void drop_memory_results(std::vector<client::SearchResult>& results) {
  std::erase_if(results, [](const client::SearchResult& hit) { return is_memory_result(hit); });
}

void drop_artifact_results(std::vector<client::SearchResult>& results) {
  std::erase_if(results, [](const client::SearchResult& hit) { return is_artifact_result(hit); });
}

}  // namespace qx::tools
