/*
 * Replaces the snippets of search hits with text read from the working tree, and starts and joins
 * local searches that run off the calling thread. A refresh takes each hit through path
 * resolution, a guarded read, the choice of a centre line and the cutting of a snippet; a hit that
 * drops out on the way keeps what it had. Both starters go through start_blocking, which hands
 * back a LocalSearchTask for join_local_search to wait on and release. The remaining functions
 * build path and extension sets, compare folders with an indexed root and word parts of the reply.
 * The one piece of mutable state kept here is the set behind warn_once_index_scope, guarded by its
 * own mutex.
 */
#include "mcp-tools/domains/search/local_search/overlay.hpp"

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_set>
#include <utility>

#include "mcp-client/records/search_response.hpp"
#include "mcp-tools/domains/scope/path_keys.hpp"
#include "mcp-tools/domains/search/query/path_query.hpp"
#include "mcp-tools/domains/search/query/query_terms.hpp"
#include "mcp-tools/domains/search/query/quotes.hpp"
#include "mcp-tools/domains/warm_cache/warm_cache.hpp"
#include "mcp-types/files/guarded_read.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using PathSet = std::set<std::string, std::less<>>;

// The text of a regular file of at most 1 MiB that reads as UTF-8; the
// last component is never followed as a link.
std::optional<std::string> read_small_utf8(const std::string& canonical) {
  // Any failure, be it a missing file, one over the limit, a link or bad UTF-8, gives the same
  // empty answer, so the caller cannot tell them apart and just keeps the hit as it was.
  auto text = types::read_guarded(
      canonical,
      {.limit = static_cast<std::size_t>(kLocalSearchMaxFileBytes), .follow_links = false});
  if (!text || !types::valid_utf8(*text)) return std::nullopt;
  return std::move(text).value();
}

// Gives the 0-based index of the first line holding any of the tokens: line order decides, not
// token order. Only the line is lower-cased here, so a token with an ASCII capital never matches.
// For the text "a\nFoo" and the token "foo" the answer is 1.
std::optional<std::size_t> first_line_with_token(std::string_view text, const std::vector<std::string>& tokens) {
  std::size_t index = 0;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const std::string lower = types::ascii_lowercase(line);
    for (const auto& token : tokens) {
      if (lower.find(token) != std::string::npos) return index;
    }
    // Tested after the search, so a last line without a newline is still looked at.
    if (end == std::string_view::npos) return std::nullopt;
    start = end + 1;
    ++index;
  }
}

template <class F>
LocalSearchTask start_blocking(F work) {
  // With a runtime the work goes to a blocking thread and this returns at once. Without one the
  // caller waits here for the whole search and gets a task that is already finished.
  if (types::Runtime* runtime = types::Runtime::current()) return runtime->spawn_blocking(std::move(work));
  // No runtime (a command-line process before start-up): the work runs here.
  auto state = std::make_shared<types::detail::TaskState<LocalSearchOutcome>>();
  try {
    state->value.emplace(work());
  } catch (...) {
    // The exception is kept in the task instead of leaving this function, so a caller sees a
    // failure when it joins, not when it starts the search.
    state->failure = std::current_exception();
  }
  state->done = true;
  return LocalSearchTask(std::move(state));
}

}  // namespace

std::size_t refresh_snippets_from_working_tree(std::vector<SearchResult>& results, const std::string& root,
                                               std::string_view query, std::optional<std::size_t> context_lines,
                                               std::size_t snippet_max_chars) {
  const std::vector<std::string> tokens = query_path_tokens(query);
  const std::size_t context = context_lines.value_or(0);
  std::size_t refreshed = 0;
  for (SearchResult& result : results) {
    // Memory hits and hits without a path name no file in the checkout to read.
    if (is_memory_result(result) || !result.file_path) continue;
    if (classify_artifact_path(*result.file_path)) continue;
    // Links inside the checkout may point anywhere: only a file whose
    // canonical path lies inside the checkout is read.
    auto inside = resolve_result_path_for_read(root, *result.file_path);
    if (!inside) continue;
    auto text = read_small_utf8(inside->string());
    if (!text) continue;

    std::optional<std::size_t> line;
    if (!tokens.empty()) line = first_line_with_token(*text, tokens);
    // `line` is a 0-based index while start_line counts from 1, so a start_line of 12 becomes 11.
    // A missing, zero or negative start_line falls back to the top of the file; the test for >= 1
    // also keeps the cast to an unsigned type from wrapping.
    if (!line) line = result.start_line && *result.start_line >= 1 ? static_cast<std::size_t>(*result.start_line - 1) : 0;

    std::string snippet = snippet_around_line(*text, *line, context, snippet_max_chars);
    // Leaves before anything is written, so a hit without a usable snippet keeps its content,
    // origin and metadata together.
    if (snippet.empty()) continue;
    // The count covers changed content alone. A hit whose text already equals the file's is still
    // marked below as coming from the working tree.
    if (!result.content || *result.content != snippet) {
      result.content = std::move(snippet);
      ++refreshed;
    }
    // Back to counting from 1: index 4 is stored as 5. A start line that the hit already carries
    // is left alone.
    if (!result.start_line) result.start_line = static_cast<std::int64_t>(*line) + 1;
    result.origin = std::string(kOverlayOrigin);
    nlohmann::json metadata = nlohmann::json::object();
    // Works on a copy, so other keys of an existing object survive and just the two below are
    // overwritten. Metadata that is not an object is replaced.
    if (result.metadata && result.metadata->get().is_object()) metadata = result.metadata->get();
    metadata["snippet_source"] = kOverlayOrigin;
    metadata["source"] = kOverlaySource;
    result.metadata = std::move(metadata);
  }
  return refreshed;
}

PathSet result_file_path_set(const std::vector<SearchResult>& results) {
  PathSet paths;
  for (const auto& r : results) {
    if (r.file_path) paths.insert(*r.file_path);
  }
  return paths;
}

// " .TS " becomes "ts" and ".tar.gz" becomes "tar.gz", as inner dots stay. Entries that differ
// only in case or leading dots collapse into one.
std::optional<PathSet> file_extension_set(const std::optional<std::vector<std::string>>& file_types) {
  if (!file_types || file_types->empty()) return std::nullopt;
  PathSet set;
  for (const auto& entry : *file_types) {
    std::string_view t = types::trim_white_space(entry);
    while (!t.empty() && t.front() == '.') t.remove_prefix(1);
    if (!t.empty()) set.insert(types::unicode_lowercase(t));
  }
  // A list such as ["", "."] leaves nothing, which counts as no filter at all, just like an absent
  // list.
  if (set.empty()) return std::nullopt;
  return set;
}

LocalSearchTask start_early_local_search(std::string root, std::string query, std::optional<PathSet> file_extensions,
                                         std::size_t context_lines, std::size_t snippet_max_chars) {
  // The closure owns its strings and set, because the search can outlive the caller when a join
  // times out.
  return start_blocking([root = std::move(root), query = std::move(query), ext = std::move(file_extensions),
                         context_lines, snippet_max_chars] {
    return search_local_files(root, query, PathSet{}, ext, context_lines, snippet_max_chars, false);
  });
}

LocalSearchTask start_local_search_task(LocalSearchRequest request) {
  // `mutable` lets the closure move the request out, so it can run just once.
  return start_blocking([request = std::move(request)]() mutable { return run_local_search_task(std::move(request)); });
}

std::optional<LocalSearchOutcome> join_local_search(LocalSearchTask& task, std::chrono::milliseconds wait) {
  if (!task.valid()) return std::nullopt;
  std::optional<LocalSearchOutcome> outcome;
  try {
    outcome = task.join_for(types::Deadline::after(wait));
  } catch (...) {
    outcome.reset();  // the task failed: nothing to merge
  }
  // Reached on success, time-out and failure alike, so the handle is given up in each case.
  task.detach();
  return outcome;
}

// Decides in order of strength: no resolved project means no match, then an equal project id is
// enough, then the path keys are compared, and last the project name. Ids that are absent or
// differ do not reject; they leave the decision to the names.
bool local_folder_matches_indexed_root(std::string_view indexed_root, std::string_view local_folder,
                                       std::optional<std::string_view> project_name, bool resolved_project,
                                       const std::optional<types::Uuid>& resolved_project_id,
                                       const std::optional<types::Uuid>& local_project_id,
                                       const std::optional<types::Uuid>& other_local_project_id) {
  if (!resolved_project) return false;
  if (resolved_project_id) {
    if (local_project_id && *local_project_id == *resolved_project_id) return true;
    if (other_local_project_id && *other_local_project_id == *resolved_project_id) return true;
  }
  auto local_key = path_tail_key(local_folder);
  if (!local_key) return false;
  if (auto root_key = path_tail_key(indexed_root); root_key && *root_key == *local_key) return true;
  if (project_name) {
    // The name is held against the local folder's key, so a checkout whose indexed root ends
    // differently can still match through its project name.
    if (auto name_key = alphanumeric_lower_key(*project_name)) return *name_key == *local_key;
  }
  return false;
}

bool warn_once_index_scope(const std::optional<types::Uuid>& project_id, std::string_view indexed_root,
                           std::string_view local_folder) {
  static std::mutex mu;
  static std::unordered_set<std::string> seen;
  // A missing project id adds an empty first part, so it counts as a combination of its own. The
  // key is built before the lock is taken, which keeps the locked part to the insert.
  std::string key = (project_id ? project_id->to_string() : std::string()) + "|" + std::string(indexed_root) + "|" +
                    std::string(local_folder);
  std::lock_guard lock(mu);
  return seen.insert(std::move(key)).second;
}

std::optional<std::string> project_name_suffix(const std::optional<std::string>& project_name) {
  if (!project_name) return std::nullopt;
  // The leading space lets the result be appended straight to a sentence: "demo" gives " (project
  // `demo`)".
  return " (project `" + *project_name + "`)";
}

std::string unquoted_query(std::string_view query) {
  if (auto phrase = quoted_phrase(query)) return std::string(*phrase);
  return std::string(types::trim_white_space(strip_matching_quotes(query)));
}

void store_search_reply_locally(std::string key, CachedReply reply) {
  // The partition is worked out at the moment of storing and is not handed in by the caller.
  auto partition = user_scope_key_or_default();
  if (!partition) return;
  local_result_cache_put(search_result_cache(), std::move(*partition), std::move(key), std::move(reply),
                         local_cache::SEARCH_RESULT.partition_limit);
}

}  // namespace qx::tools
