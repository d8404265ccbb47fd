/*
 * Finds files in a checkout on disk by content or by path and returns them as search results. A
 * request enters through run_local_search_task, which sends pattern mode to the path search and
 * other modes to the content search. The content search unquotes the query, checks the root, then
 * hands over to ripgrep or to the built-in walk. Both built-in searches work through a visitor
 * callback that filters each entry, appends hits to a local outcome and stops the walk at a result
 * cap. Text is compared lower-cased, while snippets are cut from the original text.
 */
#include "mcp-tools/domains/search/local_search/local_search.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "mcp-client/records/search_response.hpp"
#include "mcp-tools/domains/scope/path_keys.hpp"
#include "mcp-tools/domains/search/local_search/overlay.hpp"
#include "mcp-tools/domains/search/local_search/path_glob.hpp"
#include "mcp-tools/domains/search/local_search/ripgrep.hpp"
#include "mcp-tools/domains/search/query/search_mode.hpp"
#include "mcp-types/files/guarded_read.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "mcp-types/walk/scan_walker.hpp"

namespace qx::tools {
namespace {

using PathSet = std::set<std::string, std::less<>>;

std::string_view file_name_of(std::string_view relative) {
  auto slash = relative.rfind('/');
  return slash == std::string_view::npos ? relative : relative.substr(slash + 1);
}

// The relative path serves as id, file path and location alike; callers add the score, metadata
// and lines that depend on the kind of match.
SearchResult base_result(const std::string& relative) {
  SearchResult result;
  result.id = relative;
  result.file_path = relative;
  result.location = relative;
  result.language = local_result_language(relative);
  return result;
}

nlohmann::json path_match_metadata() {
  return nlohmann::json{{"match_type", "path_substring"}, {"source", "local_filesystem"}};
}

// Reads the whole file into `text` when it is a regular file of at most the
// cap; the last component is never followed as a link.
bool read_small_file(const std::string& path, std::string& text) {
  auto read = types::read_guarded(
      path, {.limit = static_cast<std::size_t>(kLocalSearchMaxFileBytes), .follow_links = false});
  if (!read) return false;
  text = std::move(read).value();
  return true;
}

// Eight bytes at a time: most source files are plain ASCII.
bool is_ascii(std::string_view text) {
  // All bytes are OR-ed into one word and the high bits are tested once at the end. Leftover bytes
  // land in the lowest byte, which the mask covers too.
  const char* p = text.data();
  std::size_t n = text.size();
  std::uint64_t acc = 0;
  while (n >= 8) {
    std::uint64_t word;
    // Copying avoids an unaligned read, as the text may start at any address.
    std::memcpy(&word, p, 8);
    acc |= word;
    p += 8;
    n -= 8;
  }
  while (n > 0) {
    acc |= static_cast<unsigned char>(*p++);
    --n;
  }
  return (acc & 0x8080808080808080ULL) == 0;
}

// Meant for text that passed is_ascii; the output buffer keeps its capacity between calls, which
// spares an allocation for most files of similar size.
void ascii_lower_into(std::string_view text, std::string& out) {
  out.resize(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The unsigned cast makes one comparison test both ends of A to Z: 'G' gives 6 and gains 32 to
    // become 'g', while '0' wraps to a huge number and stays.
    out[i] = static_cast<char>(c + (static_cast<unsigned>(c - 'A') < 26u ? 32 : 0));
  }
}

bool contains_bytes(std::string_view haystack, std::string_view needle) {
  // Lengths are passed explicitly, so a NUL byte inside a file does not end the search.
  return ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

// Lower-cased as the search compares: ASCII text the cheap way (it lowers
// the same), anything else with full Unicode case mapping.
std::string lowered(std::string_view text) {
  return is_ascii(text) ? types::ascii_lowercase(text) : types::unicode_lowercase(text);
}

// The index of the first line (split at '\n', one '\r' before it dropped)
// whose lower-cased form holds `needle`.
std::optional<std::size_t> first_matching_line(std::string_view text, std::string_view needle) {
  // The needle must already be lower-cased. A needle that spans a line break is found in no single
  // line, so the result can be absent although the whole text contains it.
  std::size_t index = 0;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (lowered(line).find(needle) != std::string::npos) return index;
    if (end == std::string_view::npos) return std::nullopt;
    start = end + 1;
    ++index;
  }
}

// Without a filter every file passes; with one, a file that has no extension is refused.
// "src/Main.CPP" is looked up as "cpp", so the set must hold lower-case entries.
bool extension_allowed(std::string_view relative, const std::optional<PathSet>& extensions) {
  if (!extensions) return true;
  auto ext = local_result_language(relative);
  if (!ext) return false;
  return extensions->contains(types::unicode_lowercase(*ext));
}

// The built-in content walk.
LocalSearchOutcome walk_content(const std::string& root, std::string_view search_text, const PathSet& known_paths,
                                const std::optional<PathSet>& file_extensions, std::size_t context_lines,
                                std::size_t snippet_limit, bool include_known_paths) {
  LocalSearchOutcome outcome;
  const std::string needle = types::unicode_lowercase(search_text);
  std::string text;
  std::string lower;  // reused from file to file
  types::WalkVisitor visitor;
  visitor.entry = [&](const types::WalkEntry& entry) {
    // Checked before any work on the entry, so the walk ends at the first entry seen after the cap
    // is reached.
    if (outcome.results.size() >= kLocalContentResultCap) return types::WalkStep::Stop;
    if (entry.kind != types::WalkEntryKind::File) return types::WalkStep::Continue;
    // The size reported by the walk spares opening large files; read_small_file applies the limit
    // again, since a file can grow in between.
    if (entry.size > kLocalSearchMaxFileBytes) return types::WalkStep::Continue;
    const std::string relative = types::utf8_lossy(entry.relative);
    if (classify_artifact_path(relative)) return types::WalkStep::Continue;
    // Files the reply already holds are left out unless the caller asks to keep them, compared by
    // exact relative path.
    if (!known_paths.empty() && !include_known_paths && known_paths.contains(relative)) {
      return types::WalkStep::Continue;
    }
    // Gets the raw name rather than the lossy copy, so a name that is not UTF-8 has no extension
    // and fails any filter.
    if (!extension_allowed(entry.relative, file_extensions)) return types::WalkStep::Continue;

    // A name match wins over content: the file is not opened, and the hit carries no line or
    // snippet.
    if (types::unicode_lowercase(types::utf8_lossy(entry.name())).find(needle) != std::string::npos) {
      SearchResult hit = base_result(relative);
      hit.score = 1.0;
      hit.metadata = nlohmann::json{{"match", "filename"}, {"source", "local_filesystem"}};
      outcome.results.push_back(std::move(hit));
      return types::WalkStep::Continue;
    }
    // An unreadable file is skipped without an error, so one bad file does not end the search.
    if (!read_small_file(entry.path, text)) return types::WalkStep::Continue;
    if (is_ascii(text)) {
      ascii_lower_into(text, lower);
    } else {
      // Text that is neither ASCII nor valid UTF-8, as many binary files are, is not searched.
      if (!types::valid_utf8(text)) return types::WalkStep::Continue;
      lower = types::unicode_lowercase(text);
    }
    if (!contains_bytes(lower, needle)) return types::WalkStep::Continue;
    SearchResult hit = base_result(relative);
    hit.score = 1.0;
    // Without a matching line, as for a needle across a line break, the hit is still reported but
    // has no start line or content. Line indexes count from 0, start_line from 1.
    if (auto line = first_matching_line(text, needle)) {
      hit.start_line = static_cast<std::int64_t>(*line) + 1;
      std::string snippet = snippet_around_line(text, *line, context_lines, snippet_limit);
      if (!snippet.empty()) hit.content = std::move(snippet);
    }
    hit.metadata = nlohmann::json{{"match", "content"}, {"snippet_source", "local"}, {"source", "local_filesystem"}};
    outcome.results.push_back(std::move(hit));
    return types::WalkStep::Continue;
  };
  (void)types::walk_tree(root, types::local_search_walk_options(), visitor);
  return outcome;
}

// A glob when it holds '*', or a '?' that is not its last character.
bool is_glob_query(std::string_view trimmed) {
  // A query ending in '?' reads as plain text even with another '?' inside: "a?b" is a glob,
  // "a?b?" is not, and "*.c?" is one because of the '*'.
  if (trimmed.find('*') != std::string_view::npos) return true;
  return trimmed.find('?') != std::string_view::npos && trimmed.back() != '?';
}

}  // namespace

// Only the last component and its last dot count: "a/b.tar.gz" gives "gz", "dir.d/Makefile" and
// ".gitignore" give nothing, and "name." gives an empty string.
std::optional<std::string> local_result_language(std::string_view relative_path) {
  std::string_view name = file_name_of(relative_path);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  if (!types::valid_utf8(name)) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

std::string relative_to_root(std::string_view path, std::string_view root) {
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  // Trailing slashes are gone by now, except that a root of "/" keeps its one character.
  if (root.empty() || !path.starts_with(root)) return std::string(path);
  std::string_view rest = path.substr(root.size());
  if (rest.empty()) return std::string();
  // With root "/repo", "/repo2/a.cpp" leaves "2/a.cpp" and is returned unchanged. The root "/" is
  // exempt because its own slash was already cut with the prefix.
  if (root != "/" && rest.front() != '/') return std::string(path);  // another folder with a longer name
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return std::string(rest);
}

std::string snippet_around_line(std::string_view text, std::size_t line_index, std::size_t context_lines,
                                std::size_t max_chars) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // Clamped at 0 because the unsigned subtraction would wrap near the top of the file. With 7
  // lines, index 5 and 2 lines of context, the range is 3 up to but excluding 7.
  const std::size_t from = line_index >= context_lines ? line_index - context_lines : 0;
  const std::size_t to = std::min(lines.size(), line_index + context_lines + 1);
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out.push_back('\n');
    out.append(lines[i]);
  }
  // Counts characters rather than bytes, so the cut does not split a UTF-8 sequence. The dots come
  // on top, giving up to max_chars + 3 characters.
  if (types::count_scalar_values(out) > max_chars) {
    out = types::take_first_chars(out, max_chars);
    out += "...";
  }
  return out;
}

// Sorts the system error into three codes; anything other than a missing path or a refused
// permission becomes "unreadable_root". The operation name appears only in the message.
LocalSearchError local_search_io_error(std::string_view root, std::string_view operation, std::error_code error) {
  LocalSearchError e;
  if (error == std::errc::no_such_file_or_directory) {
    e.code = "missing_root";
  } else if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
    e.code = "permission_denied";
  } else {
    e.code = "unreadable_root";
  }
  e.root = std::string(root);
  e.message = std::string(operation) + " failed: " + error.message();
  return e;
}

LocalSearchOutcome search_local_paths(const std::string& root, std::string_view query, const PathSet& known_paths) {
  LocalSearchOutcome outcome;
  const std::string_view trimmed = types::trim_white_space(query);
  // A blank query gives no hits rather than listing the whole tree.
  if (trimmed.empty()) return outcome;
  types::WalkVisitor visitor;
  std::optional<PathGlob> glob;
  const std::string needle = types::unicode_lowercase(trimmed);
  if (is_glob_query(trimmed)) {
    std::string pattern = trimmed.find('/') != std::string_view::npos || trimmed.starts_with("**")
                              ? std::string(trimmed)
                              : "**/" + std::string(trimmed);
    glob = PathGlob::compile(pattern);
    // A pattern that does not compile yields an empty outcome without an error.
    if (!glob) return outcome;
    visitor.entry = [&](const types::WalkEntry& entry) {
      if (outcome.results.size() >= kLocalPathResultCap) return types::WalkStep::Stop;
      if (entry.kind != types::WalkEntryKind::File) return types::WalkStep::Continue;
      const std::string relative = types::utf8_lossy(entry.relative);
      if (classify_artifact_path(relative)) return types::WalkStep::Continue;
      // The full path is tried as well, so a glob written as an absolute path can match.
      if (!glob->matches(relative) && !glob->matches(types::utf8_lossy(entry.path))) {
        return types::WalkStep::Continue;
      }
      if (known_paths.contains(relative)) return types::WalkStep::Continue;
      SearchResult hit = base_result(relative);
      // Glob hits get no score here, unlike the substring hits below.
      hit.metadata = nlohmann::json{{"source", "local_filesystem"}};
      outcome.results.push_back(std::move(hit));
      return types::WalkStep::Continue;
    };
  } else {
    if (needle.empty()) return outcome;
    visitor.entry = [&](const types::WalkEntry& entry) {
      if (outcome.results.size() >= kLocalPathResultCap) return types::WalkStep::Stop;
      if (entry.kind != types::WalkEntryKind::File) return types::WalkStep::Continue;
      const std::string relative = types::utf8_lossy(entry.relative);
      if (classify_artifact_path(relative)) return types::WalkStep::Continue;
      if (known_paths.contains(relative)) return types::WalkStep::Continue;
      double score = 0;
      // Compared with the query as given, so case and surrounding spaces matter: "SRC/a.cpp"
      // reaches src/a.cpp only through the substring test and scores 0.8. Hits stay in walk order,
      // not sorted by score.
      if (relative == query) {
        score = 1.0;
      } else if (types::unicode_lowercase(relative).find(needle) != std::string::npos) {
        score = 0.8;
      } else {
        return types::WalkStep::Continue;
      }
      SearchResult hit = base_result(relative);
      hit.score = score;
      hit.metadata = path_match_metadata();
      outcome.results.push_back(std::move(hit));
      return types::WalkStep::Continue;
    };
  }
  (void)types::walk_tree(root, types::local_search_walk_options(), visitor);
  return outcome;
}

LocalSearchOutcome search_local_files(const std::string& root, std::string_view query, const PathSet& known_paths,
                                      const std::optional<PathSet>& file_extensions, std::size_t context_lines,
                                      std::size_t snippet_max_chars, bool include_known_paths) {
  return search_local_files_using(process_ripgrep_detector(), root, query, known_paths, file_extensions, context_lines,
                                  snippet_max_chars, include_known_paths);
}

LocalSearchOutcome search_local_files_using(RipgrepDetector& ripgrep, const std::string& root, std::string_view query,
                                            const PathSet& known_paths, const std::optional<PathSet>& file_extensions,
                                            std::size_t context_lines, std::size_t snippet_max_chars,
                                            bool include_known_paths) {
  const std::string search_text = unquoted_query(query);
  // Comes before the root checks, so an empty query returns no error even if the root is missing.
  if (search_text.empty()) return {};

  struct stat st{};
  // stat follows links, so a root that is itself a link to a folder is accepted.
  if (::stat(root.c_str(), &st) != 0) {
    return {{}, local_search_io_error(root, "metadata", std::error_code(errno, std::generic_category()))};
  }
  if (!S_ISDIR(st.st_mode)) {
    return {{}, LocalSearchError{"invalid_root", root, "local search root is not a directory"}};
  }
  // stat can succeed on a folder that may not be listed; opening it reveals that now, so the
  // caller gets an error instead of an empty result.
  if (DIR* dir = ::opendir(root.c_str())) {
    ::closedir(dir);
  } else {
    return {{}, local_search_io_error(root, "read_dir", std::error_code(errno, std::generic_category()))};
  }

  const std::size_t snippet_limit = std::max(snippet_max_chars, kMinSnippetChars);
  // Ripgrep's outcome is returned as it is, errors included; the walk runs only when there is no
  // program.
  if (const auto& rg = ripgrep.program()) {
    return ripgrep_search(*rg, root, search_text, known_paths, file_extensions, context_lines, snippet_limit,
                          include_known_paths);
  }
  return walk_content(root, search_text, known_paths, file_extensions, context_lines, snippet_limit,
                      include_known_paths);
}

// Skips the root checks, so a missing root is not reported as an error here. It raises the snippet
// limit itself because it bypasses the function that normally does.
LocalSearchOutcome search_local_files_by_walk(const std::string& root, std::string_view search_text,
                                              const PathSet& known_paths, const std::optional<PathSet>& file_extensions,
                                              std::size_t context_lines, std::size_t snippet_limit,
                                              bool include_known_paths) {
  return walk_content(root, search_text, known_paths, file_extensions, context_lines,
                      std::max(snippet_limit, kMinSnippetChars), include_known_paths);
}

LocalSearchOutcome run_local_search_task(LocalSearchRequest request) {
  // Pattern mode uses only the root, query and known paths; the extension filter, snippet settings
  // and include_known_paths have no effect there.
  if (request.mode == SearchMode::pattern) {
    return search_local_paths(request.root, request.query, request.known_paths);
  }
  return search_local_files(request.root, request.query, request.known_paths, request.file_extensions,
                            request.context_lines, request.snippet_max_chars, request.include_known_paths);
}

}  // namespace qx::tools
