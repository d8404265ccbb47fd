/*
 * Turns a decoded search input into the bounded values that a request sends and a cache key
 * hashes. resolve_search_request_options drives the work: it settles the output format first,
 * because count mode is read from it, then clamps the numbers, fills gaps from the configuration
 * facts or the words of the query, and builds the active-paths profile with its identity. The
 * memory decision is made beforehand with decide_memory_inclusion and arrives inside the facts.
 * Apart from the random learning id, results depend on the arguments alone.
 */
#include "mcp-tools/domains/search/request/request_options.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "mcp-tools/domains/search/request/cache_keys.hpp"
#include "mcp-types/agents/client_identity.hpp"
#include "mcp-types/digest/digest.hpp"
#include "mcp-types/text/code_identifier.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

constexpr std::int64_t kSearchLimitMax = 100;
constexpr std::int64_t kGuidedLimitMax = 30;
constexpr std::int64_t kGuidedLimitDefault = 12;
constexpr std::int64_t kContentCharsMin = 50;
constexpr std::int64_t kContentCharsMax = 10000;
constexpr std::int64_t kContextLinesMax = 10;
constexpr double kBoostMin = 1.0;
constexpr double kBoostMax = 10.0;

// The trailing blank makes each prefix end at a word boundary: "count users" matches, while
// "counter reset" and a bare "count" do not.
constexpr std::string_view kCountPrefixes[] = {"how many ", "count ", "count of ", "number of ",
                                               "total "};

constexpr std::string_view kVcsWords[] = {
    "pull request", "merge request", "pr #",     "mr #",   "issue #",    "commit",
    "branch",       "tag",           "diff",     "review", "merge",      "rebase",
    "checkout",     "push",          "remote",   "upstream", "downstream", "fork",
    "clone",        "github",        "gitlab",   "bitbucket",
};

constexpr std::string_view kLearningScopeRefusal =
    "code_rerank_learning_opt_in requires an exact workspace_id and project_id scope";

bool search_option_iequal(std::string_view a, std::string_view b) {
  // The size test has to come first, since std::equal with three iterators would read past the end
  // of a shorter b.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

bool search_mode_lists_paths(SearchMode mode) {
  return mode == SearchMode::exhaustive || mode == SearchMode::refactor;
}

std::optional<std::string> search_heuristic_output_format(std::string_view query, SearchMode mode) {
  // The count test goes before the identifier test and holds in any mode; an identifier query gets
  // a format just for keyword, exhaustive and refactor, and other cases give none.
  if (query_is_count_question(query)) return std::string("count");
  if (types::looks_like_code_identifier(types::trim_white_space(query))) {
    if (mode == SearchMode::keyword) return std::string("full");
    if (search_mode_lists_paths(mode)) return std::string("paths");
  }
  return std::nullopt;
}

std::size_t search_query_word_count(std::string_view text) {
  std::size_t count = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto ch = types::decode_utf8_at(text, i);
    // A decoded length of 0 still advances one byte; without this the loop would not end on such
    // input.
    const std::size_t width = ch.length == 0 ? 1 : ch.length;
    const bool blank = types::trim_white_space(text.substr(i, width)).empty();
    // A word is counted at its first character, so runs of blanks add nothing: "find  the parser"
    // gives 3.
    if (!blank && !in_word) ++count;
    in_word = !blank;
    i += width;
  }
  return count;
}

void push_search_be32(std::string& out, std::uint32_t v) {
  // Most significant byte first, so profile version 2 becomes the bytes 00 00 00 02 on any
  // machine.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

}  // namespace

OutputChoice resolve_output_choice(const std::optional<bool>& include_content,
                                   const std::optional<std::string>& output_format,
                                   SearchMode mode, std::string_view query) {
  const bool format_full = output_format && search_option_iequal(*output_format, "full");
  // An explicit true outranks the format: with output_format "count" the result is still "full"
  // with content, and count mode stays off.
  if (include_content == true) return {std::string("full"), true};
  if (!include_content) {
    // With no flag, modes that do not list paths default to full content. The query heuristic at
    // the end is therefore reached without a format in two cases: the flag is false, or it is
    // absent in exhaustive or refactor mode.
    if ((!output_format || format_full) && !search_mode_lists_paths(mode)) {
      return {std::string("full"), true};
    }
    if (format_full) return {std::string("full"), true};
  }
  // Kept as the caller spelled it, with content off. An explicit false together with "full" also
  // ends here, giving "full" without content.
  if (output_format) return {*output_format, false};
  return {search_heuristic_output_format(query, mode), false};
}

bool query_is_count_question(std::string_view query) {
  const std::string q = types::unicode_lowercase(types::trim_white_space(query));
  for (const std::string_view prefix : kCountPrefixes) {
    if (q.starts_with(prefix)) return true;
  }
  // Catches a count question that starts with other words, such as "so how many tests are there";
  // both phrases must occur, in either order.
  return q.find("how many") != std::string::npos && q.find("are there") != std::string::npos;
}

bool query_mentions_vcs(std::string_view query) {
  const std::string q = types::unicode_lowercase(query);
  return std::any_of(std::begin(kVcsWords), std::end(kVcsWords),
                     [&](std::string_view word) { return q.find(word) != std::string::npos; });
}

std::int64_t resolve_search_limit(const std::optional<std::int64_t>& limit, SearchMode mode,
                                  std::int64_t default_limit) {
  if (mode == SearchMode::guided) {
    // Guided mode ignores the configured default: no limit gives 12, 50 gives 30 and 0 gives 1.
    return limit ? std::clamp<std::int64_t>(*limit, 1, kGuidedLimitMax) : kGuidedLimitDefault;
  }
  // The clamp covers the configured default too, so a default of 500 comes out as 100.
  return std::clamp<std::int64_t>(limit.value_or(default_limit), 1, kSearchLimitMax);
}

std::optional<HotPathsProfile> build_hot_paths_profile(std::span<const std::string> active_paths,
                                                       std::string_view query,
                                                       std::string generated_at) {
  std::vector<HotPathEntry> entries;
  for (const std::string& raw : active_paths) {
    std::string path(types::trim_white_space(raw));
    // Separators are unified before sorting and comparing, so "src\a.cpp" and "src/a.cpp" count as
    // one path.
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.empty()) continue;
    entries.push_back(HotPathEntry{std::move(path)});
  }
  sort_hot_path_records(entries);
  // std::unique drops neighbours alone, so it relies on the sort having put equal paths side by
  // side. Cutting to the maximum comes afterwards, so duplicates do not use up places.
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [](const HotPathEntry& a, const HotPathEntry& b) {
                              return a.path == b.path;
                            }),
                entries.end());
  if (entries.size() > HOT_PATHS_MAX) entries.resize(HOT_PATHS_MAX);
  if (entries.empty()) return std::nullopt;

  double total = 0;
  for (const HotPathEntry& e : entries) total += e.weight;
  const std::string_view trimmed = types::trim_white_space(query);
  // The size is in bytes. Very short queries and those of 15 words or more weaken the profile.
  const double factor =
      trimmed.size() >= 3 && search_query_word_count(trimmed) < 15 ? 1.0 : 0.55;
  HotPathsProfile profile;
  profile.paths = std::move(entries);
  // Dividing by the maximum count, not the actual one, makes strength grow with the number of
  // paths: three at 0.9 give 2.7 / 8 = 0.3375, or about 0.186 with the lower factor.
  profile.strength = factor * std::min(1.0, std::max(0.0, total / double(HOT_PATHS_MAX)));
  profile.generated_at = std::move(generated_at);
  return profile;
}

std::string hot_paths_identity(const HotPathsProfile& profile) {
  // Strength and generated_at are left out on purpose of a stable key: the timestamp would change
  // the identity between otherwise equal searches, and strength follows from the paths and the
  // query, which search_result_key hashes itself. A change to how entries are built or weighted
  // needs a new profile version to show up here.
  std::string buffer;
  std::string version;
  push_search_be32(version, static_cast<std::uint32_t>(profile.profile_version));
  types::push_framed_key_part(buffer, "profile_version", version);
  for (const HotPathEntry& e : profile.paths) {
    types::push_framed_key_part(buffer, "path", e.path);
    types::push_framed_key_part(buffer, "source", e.source);
  }
  return types::sha256_hex(buffer);
}

MemoryInclusionDecision decide_memory_inclusion(const std::optional<bool>& include_memory,
                                                QueryMemorySignals query, bool project_known,
                                                SearchMode mode) {
  if (include_memory) return {*include_memory, "explicit include_memory override"};
  if (query.requests_memory_context) {
    return {true, "query explicitly requests memory/docs/history context"};
  }
  // From here on the answer is false whichever rule applies; the remaining tests pick the reason
  // text. Memory is included just through the explicit flag or a query that asks for it.
  if (project_known) return {false, "project-scoped code search defaults to code-only results"};
  if (mode == SearchMode::keyword || mode == SearchMode::pattern || search_mode_lists_paths(mode)) {
    return {false, "exact/code-oriented search mode defaults to code-only results"};
  }
  if (query.has_code_intent) return {false, "code intent suppresses memory noise"};
  if (mode == SearchMode::hybrid || mode == SearchMode::semantic || mode == SearchMode::team) {
    return {false, "code search defaults to code-only results"};
  }
  return {false, "memory disabled by default for this search mode"};
}

Result<SearchRequestOptions, types::ClientError> resolve_search_request_options(
    const SearchInput& input, SearchMode mode, const RequestOptionFacts& facts) {
  SearchRequestOptions o;
  const OutputChoice output =
      resolve_output_choice(input.include_content, input.output_format, mode, input.query);
  o.output_format = output.output_format;
  o.include_content = output.include_content;
  // Read from the resolved format, not the raw input, so a "count" chosen by the heuristic
  // switches it on as well; "Count" matches too.
  o.count_mode = o.output_format && search_option_iequal(*o.output_format, "count");
  o.limit = resolve_search_limit(input.limit, mode, facts.default_limit);
  // A negative offset becomes 0, while an absent one stays absent.
  o.offset = input.offset ? std::optional<std::int64_t>(std::max<std::int64_t>(*input.offset, 0))
                          : std::nullopt;
  // Configured defaults pass through the same bounds as input: 20 becomes 50 and 20000 becomes
  // 10000.
  o.content_max_chars = std::clamp<std::int64_t>(
      input.content_max_chars.value_or(facts.default_content_chars), kContentCharsMin,
      kContentCharsMax);
  if (input.context_lines) {
    o.context_lines = std::clamp<std::int64_t>(*input.context_lines, 0, kContextLinesMax);
  }
  if (input.exact_match_boost) {
    o.exact_match_boost = std::clamp(*input.exact_match_boost, kBoostMin, kBoostMax);
  }
  o.include_memory = facts.memory.include_memory;
  // The word test is a fallback; an explicit false holds even when the query mentions a commit.
  o.include_vcs = input.include_vcs.value_or(query_mentions_vcs(input.query));
  o.file_types = input.file_types.value_or(std::vector<std::string>{});
  o.hot_paths = build_hot_paths_profile(facts.active_paths, input.query, facts.generated_at);
  if (o.hot_paths) o.hot_paths_identity = hot_paths_identity(*o.hot_paths);

  // Absent and false both mean not opted in. Opting in needs the workspace and the project
  // together, or the whole call fails.
  const bool opted_in = input.code_rerank_learning_opt_in == true;
  if (opted_in) {
    if (!facts.workspace_known || !facts.project_chosen) {
      return err(types::ClientError(types::ClientError::Validation{std::string(kLearningScopeRefusal)}));
    }
    o.learning_request_id = types::Uuid::new_v4();
  }
  // An opted-in search carries a new id each time, so a cached reply would not belong to it. Local
  // changes count against caching just when the folder is known; otherwise that flag is ignored.
  o.cache_eligible = facts.user_scope_available && !facts.folder_without_locator && !opted_in &&
                     (!facts.folder_known || !facts.local_changes_newer_than_index);
  return o;
}

}  // namespace qx::tools
