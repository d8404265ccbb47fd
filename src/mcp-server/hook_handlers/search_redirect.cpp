/*
 * Answers a tool call that searches or reads broadly with advice to use the project index instead,
 * and records how the call fared. `search_first_redirection` is the entry: it refreshes the
 * folder's state through `env`, lets `choose_redirect` match the tool name and its input, then may
 * swap the text for stale-index guidance and add a grounding nudge. Suggested calls come from
 * `advise_search_mode`, which picks a search mode from the wording of the query; shell commands
 * are first taken apart by `parse_shell_search_command`. The observations are made last because
 * they describe the final verdict.
 */
#include "mcp-server/hook_handlers/search_redirect.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <vector>

#include "mcp-server/hook_handlers/own_tool_hints.hpp"
#include "mcp-server/hook_handlers/pre_tool_index.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::hooks {

namespace {

bool redirect_contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Guesses from punctuation alone whether a query is a glob or regex; nothing is compiled. The
// blank checks keep ordinary sentences with brackets, plus signs or question marks out of the
// pattern group.
bool looks_like_pattern(std::string_view q) {
  if (redirect_contains(q, "*")) return true;
  // A question mark at the very end reads as a question, not as a wildcard: "fil?.txt" is a
  // pattern, "login flow?" is not.
  if (redirect_contains(q, "?") && !q.ends_with('?')) return true;
  for (std::string_view token : {"\\b", "\\s", "\\d", "\\w", "\\(", "\\)", "(?:", "(?=", "(?!",
                                 "(?<=", "(?<!", ".*", ".+"}) {
    if (redirect_contains(q, token)) return true;
  }
  if (q.starts_with('^') || q.ends_with('$')) return true;
  // Alternation is written without blanks, so "foo|bar" is a pattern while "foo | bar" is not.
  if (redirect_contains(q, "|") && !redirect_contains(q, " | ")) return true;
  const bool blank = types::has_white_space(q);
  const auto count = [q](char c) { return std::count(q.begin(), q.end(), c); };
  if (count('[') >= 1 && count('[') == count(']') && !blank) return true;
  if (redirect_contains(q, "{") && redirect_contains(q, "}") && types::has_ascii_digit(q))
    return true;
  // Balanced brackets in a short query without blanks count as a pattern, so "main()" is settled
  // here and never reaches the identifier check in `advise_search_mode`.
  if ((redirect_contains(q, "(") || redirect_contains(q, ")")) && !blank && q.size() < 65 &&
      count('(') == count(')')) {
    return true;
  }
  if (redirect_contains(q, "+") && !blank && types::has_ascii_letter(q)) return true;
  // Matters only for queries that end in a question mark but hold an earlier one, as the others
  // were settled above: in "foo?.bar?" the first is at 3, and 3 + 1 is below the size 9.
  const auto question = q.find('?');
  return !blank && question != std::string_view::npos && question + 1 < q.size();
}

struct ShellProgramWord {
  std::string_view word;
  std::string_view tool;
};
// Maps each accepted program word to the name that the parser's rules test and the advice prints,
// so "egrep" is handled as "grep". The match is on the whole first word; "/usr/bin/grep" is not
// found.
constexpr std::array<ShellProgramWord, 9> kProgramWords = {{
    {"grep", "grep"},
    {"egrep", "grep"},
    {"fgrep", "grep"},
    {"find", "find"},
    {"rg", "rg"},
    {"ripgrep", "rg"},
    {"ag", "ag"},
    {"fd", "fd"},
    {"fdfind", "fd"},
}};

// Accepts a cluster of short flags made of letters only: "-rn" and "-Ri" pass, "-n" has no r, and
// "-r5" fails on the digit. Among long flags only the exact "--recursive" counts.
bool is_recursive_flag(std::string_view word) {
  if (word == "--recursive") return true;
  if (word.size() < 2 || word[0] != '-' || word[1] == '-') return false;
  bool has_r = false;
  for (char c : word.substr(1)) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    has_r = has_r || c == 'r' || c == 'R';
  }
  return has_r;
}

// Strips quotes from each end independently, without needing a pair. Words are split at blanks, so
// a quoted phrase arrives as pieces such as `'foo` and `bar'`.
std::string_view strip_shell_quotes(std::string_view word) {
  const auto quote = [](char c) { return c == '\'' || c == '"'; };
  while (!word.empty() && quote(word.front())) word.remove_prefix(1);
  while (!word.empty() && quote(word.back())) word.remove_suffix(1);
  return word;
}

// A word that reads a log or text file: such commands are never redirected.
bool names_log_or_text_file(std::string_view word) {
  // Lowercased first, so "APP.LOG" counts too.
  const std::string lower = types::ascii_lowercase(word);
  return lower.ends_with(".log") || lower.ends_with(".txt") || lower.starts_with("/var/log");
}

// An argument of a non-recursive grep that names one file (a dot inside its
// last path segment).
bool names_single_file(std::string_view word) {
  if (word.empty() || word.ends_with('/')) return false;
  // Glob, regex and shell expansion characters mean the word does not name one fixed file; "*.cpp"
  // stops here.
  if (word.find_first_of("$()*?[\\]^|") != std::string_view::npos) return false;
  const auto slash = word.rfind('/');
  const std::string_view segment = slash == std::string_view::npos ? word : word.substr(slash + 1);
  const auto dot = segment.find('.');
  // For "src/main.cpp" the segment is "main.cpp" with its dot at 4, so it is a file. ".gitignore"
  // has the dot at 0 and "foo." at the last place, and neither counts.
  return dot != std::string_view::npos && dot != 0 && dot != segment.size() - 1;
}

}  // namespace

// The first matching rule wins, so the order is part of the result: stated intent comes before
// quotes, quotes before syntax, and syntax before identifiers and plain language. "find all foo.*"
// is therefore Exhaustive, not Pattern.
SearchModeAdvice advise_search_mode(std::string_view query) {
  const std::string_view q = types::trim_white_space(query);
  // Besides giving the default, this return protects the `front()` and `back()` calls below, which
  // are undefined on an empty view.
  if (q.empty()) return {SearchModeHint::Hybrid, "Use hybrid for broad discovery."};
  // Only the phrase and question-word tests use the lowercased copy. The identifier test gets `q`,
  // because letter case is part of what makes a name like "loadUser" recognisable.
  const std::string lq = types::unicode_lowercase(q);
  for (std::string_view phrase : {"team-wide", "teamwide", "cross-project", "cross project",
                                  "across projects", "all workspaces", "all projects"}) {
    if (redirect_contains(lq, phrase))
      return {SearchModeHint::Team, "Cross-project intent detected."};
  }
  for (std::string_view phrase : {"all occurrences", "all matches", "find all", "every usage",
                                  "every occurrence", "all usages"}) {
    if (redirect_contains(lq, phrase)) {
      return {SearchModeHint::Exhaustive,
              "All-occurrences intent detected. Exhaustive mode is most complete."};
    }
  }
  if ((q.front() == '\'' && q.back() == '\'') || (q.front() == '"' && q.back() == '"')) {
    return {SearchModeHint::Keyword, "Quoted exact-match query detected."};
  }
  if (looks_like_pattern(q)) return {SearchModeHint::Pattern, "Pattern or regex syntax detected."};
  if (types::looks_like_code_identifier(q)) {
    return {SearchModeHint::Refactor,
            "Identifier-style query detected. Refactor mode finds symbol usages precisely."};
  }
  // More than two words is enough by itself: "load user config" becomes Semantic even without a
  // question word or question mark.
  if (types::starts_with_any_word(lq, types::question_words()) ||
      types::split_white_space(q).size() > 2 || q.ends_with('?')) {
    return {SearchModeHint::Semantic,
            "Natural-language query detected. Semantic mode is a better fit."};
  }
  return {SearchModeHint::Hybrid, "Hybrid mode provides the best general coverage."};
}

std::string search_call_suggestion(EditorHookDialect dialect, SearchModeHint mode,
                                   std::string_view query) {
  // The builder takes a flag rather than the dialect: false for claude, true for every other
  // dialect.
  return types::build_search_call_suggestion(dialect != EditorHookDialect::claude, mode, query);
}

std::optional<std::string> first_quoted_literal(std::string_view command, char quote) {
  const auto open = command.find(quote);
  if (open == std::string_view::npos) return std::nullopt;
  // The closing quote is looked for from two places past the opening one, so a returned literal
  // has at least one character. In `rg 'x'` the opening quote is at 3, the search starts at 5 and
  // finds the closing one there.
  const auto close = command.find(quote, open + 2);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(command.substr(open + 1, close - open - 1));
}

// Returns a command only when it looks like a search over code; every doubt ends in none, which
// leaves the shell call without a redirect.
std::optional<ShellSearchCommand> parse_shell_search_command(std::string_view command) {
  std::string_view c = types::trim_white_space(command);
  if (c.empty()) return std::nullopt;
  // Peels off leading folder changes one at a time: "cd a && cd b && rg foo" becomes "rg foo".
  // Without a separator the loop stops with "cd" still in front, and the program lookup below then
  // rejects the command.
  for (;;) {
    const std::string_view rest = types::trim_white_space_start(c);
    if (!rest.starts_with("cd ")) break;
    const std::string_view after = rest.substr(3);
    auto cut = after.find("&&");
    std::size_t skip = 2;
    if (cut == std::string_view::npos) {
      cut = after.find(';');
      skip = 1;
    }
    if (cut == std::string_view::npos) break;
    c = types::trim_white_space_start(after.substr(cut + skip));
  }
  // Any pipe character rules the command out, even one inside a quoted pattern, as the text is not
  // parsed as shell syntax.
  if (redirect_contains(c, "|")) return std::nullopt;

  const std::vector<std::string_view> words = types::split_white_space(c);
  if (words.empty()) return std::nullopt;
  const auto program = std::find_if(kProgramWords.begin(), kProgramWords.end(),
                                    [&](const ShellProgramWord& p) { return p.word == words[0]; });
  if (program == kProgramWords.end()) return std::nullopt;
  const std::string_view tool = program->tool;
  // A find counts as a search only with a name, path or regex test; "find . -type f" is left
  // alone. The trailing blank in each test means that something must follow it, since `c` has no
  // blanks at its end.
  if (tool == "find") {
    bool tested = false;
    for (std::string_view test :
         {" -name ", " -iname ", " -path ", " -ipath ", " -regex ", " -iregex "}) {
      tested = tested || redirect_contains(c, test);
    }
    if (!tested) return std::nullopt;
  }

  const bool recursive = std::any_of(words.begin(), words.end(), is_recursive_flag);
  // A recursive flag switches the single-file test off, and find and fd never use it. The log and
  // text file test below applies to every tool.
  const bool checks_files = !recursive && (tool == "grep" || tool == "rg" || tool == "ag");
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i].starts_with('-')) continue;
    const std::string_view bare = strip_shell_quotes(words[i]);
    if (!bare.empty() && names_log_or_text_file(bare)) return std::nullopt;
    if (checks_files && names_single_file(bare)) return std::nullopt;
  }

  // Single quotes are tried over the whole command before double ones, so a single-quoted part
  // wins even if it comes later.
  std::optional<std::string> pattern = first_quoted_literal(c, '\'');
  if (!pattern) pattern = first_quoted_literal(c, '"');
  if (!pattern) {
    // Without quotes the words are read from the end, skipping flags and words with a slash: "rg
    // foo src/" passes over "src/" and yields "foo".
    for (auto it = words.rbegin(); it != words.rend(); ++it) {
      if (!it->starts_with('-') && !redirect_contains(*it, "/")) {
        pattern = std::string(*it);
        break;
      }
    }
  }
  return ShellSearchCommand{tool, pattern.value_or(std::string{})};
}

namespace {

// These texts are formatted through `fmt::runtime`, so placeholders are not checked when
// compiling. The first `{}` takes the suggested call, except in `kT7`, which takes the plan
// capture call; the rest must match the order of arguments in `choose_redirect`. A placeholder
// without an argument throws `fmt::format_error`.
constexpr std::string_view kT1 =
    "This project index is usable. Use {} instead of Glob for faster, richer code results.";
constexpr std::string_view kT2 = "Project index is usable. Use {} instead of broad glob \"{}\". {}";
constexpr std::string_view kT3 =
    "Project index is usable. Use {} instead of broad Grep on the repo. {}";
constexpr std::string_view kT4 =
    "Use {} instead of shell `{}` for code discovery \u2014 the project index already has the "
    "answer, ranked. Local shell search is still available for non-code uses (process lists, "
    "log filtering, etc.).";
constexpr std::string_view kT5 =
    "Project index is usable. Use {} before broad reads over project roots.";
constexpr std::string_view kT6 =
    "Avoid file-by-file reads in Explore. Use {} with include_content=true first, then read "
    "only targeted file ranges.";
constexpr std::string_view kT7 = "After your plan is ready, save it: {}";
constexpr std::string_view kT8 =
    "Prefer {} instead of launching Explore for broad code discovery. If Explore is still "
    "used, keep it narrow and avoid file-by-file scans; the SubagentStart hook will enforce "
    "search-first guidance.";
constexpr std::string_view kT9 =
    "Project index is usable. Use {} instead of {} for broad discovery. {}";
constexpr std::string_view kT10 =
    "This project index is usable. Use {} instead of {} for faster, richer code results.";
constexpr std::string_view kT11 = "Project index is usable. Use {} instead of broad {}. {}";
constexpr std::string_view kT12 = "Project index is usable. Use {} instead of SemanticSearch.";
constexpr std::string_view kT13 =
    "Project index is usable. Use {} instead of SemanticSearch. Quorvelantrix search is faster "
    "and returns richer results for indexed projects. {}";

// The trimmed first string of `keys`; empty when none holds one.
std::string redirect_input_text(const nlohmann::json& input,
                                std::initializer_list<std::string_view> keys) {
  const auto found = first_string_field(input, keys);
  return found ? std::string(types::trim_white_space(*found)) : std::string{};
}

// A suggested call for `query` (none: the default call) with its reason.
struct SearchSuggestion {
  std::string call;
  std::string_view note;
};
// Mode and note come from the same advice, so the reason shown fits the suggested call. An empty
// query gives the Hybrid default.
SearchSuggestion suggest_search(EditorHookDialect dialect, std::string_view query) {
  const SearchModeAdvice advice = advise_search_mode(query);
  return {search_call_suggestion(dialect, advice.mode, query), advice.reason};
}

// The chosen text, and whether an old index replaces it by the stale
// guidance.
struct RedirectChoice {
  std::string text;
  // Kept apart from `text` so that the stale guidance can be built around the same call.
  std::string search_call;
  bool replaceable = true;
};

// Matches on the lowercased tool name, while the texts show the name as the caller wrote it. A
// tool with no branch here, or a call narrow enough to be useful, gives none.
std::optional<RedirectChoice> choose_redirect(const PreToolUseCall& call, bool inside_explore) {
  const nlohmann::json& input = call.tool_input.get();
  const std::string_view name = call.lower_name;
  const EditorHookDialect dialect = call.dialect;
  // Caller text such as a glob is passed as an argument, never as the format, so braces in
  // "*.{ts,tsx}" are printed and not read as placeholders.
  const auto redirect = [](std::string_view format, const SearchSuggestion& s, auto&&... rest) {
    return RedirectChoice{fmt::format(fmt::runtime(format), s.call, rest...), s.call};
  };

  if (name == "glob") {
    const std::string pattern = redirect_input_text(input, {"pattern", "path"});
    // A root glob says nothing about what is wanted, so it becomes an empty query. Passed on as it
    // stands, its asterisk would select Pattern mode.
    const SearchSuggestion s =
        suggest_search(dialect, is_root_glob(pattern) ? std::string{} : pattern);
    // Inside an Explore agent every glob is redirected, narrow ones included; elsewhere only broad
    // ones are.
    if (inside_explore) return redirect(kT1, s);
    if (is_broad_glob(pattern)) return redirect(kT2, s, pattern, s.note);
    return std::nullopt;
  }
  if (name == "grep") {
    const std::string pattern = redirect_input_text(input, {"pattern", "query", "regex"});
    const std::string path = redirect_input_text(input, {"path", "file_path"});
    // No path means the whole project, so it counts as broad. A grep limited to a narrower path
    // goes through without advice.
    if (pattern.empty() || !(path.empty() || is_broad_path(path))) return std::nullopt;
    const SearchSuggestion s = suggest_search(dialect, pattern);
    return redirect(kT3, s, s.note);
  }
  if (name == "bash") {
    const auto parsed = parse_shell_search_command(redirect_input_text(input, {"command"}));
    if (!parsed) return std::nullopt;
    return redirect(kT4, suggest_search(dialect, parsed->pattern), parsed->tool);
  }
  if (name == "read" || name == "read_file") {
    const std::string path =
        redirect_input_text(input, {"file_path", "path", "file", "target_file"});
    // Broad paths are tested first, so they get the same advice in and out of Explore. A read of a
    // narrower path draws advice only inside Explore, and that text survives a stale index.
    if (is_broad_path(path)) return redirect(kT5, suggest_search(dialect, {}));
    if (!inside_explore) return std::nullopt;
    RedirectChoice r = redirect(kT6, suggest_search(dialect, {}));
    r.replaceable = false;
    return r;
  }
  if (name == "task") {
    const std::string type =
        types::ascii_lowercase(redirect_input_text(input, {"subagent_type", "agent", "type"}));
    // Saving a plan does not depend on the index, so this choice carries no search call and is not
    // replaceable.
    if (type == "plan") {
      return RedirectChoice{
          fmt::format(fmt::runtime(kT7), capture_plan_call_text(dialect)), {}, false};
    }
    if (type == "explore") {
      RedirectChoice r = redirect(kT8, suggest_search(dialect, {}));
      r.replaceable = false;
      return r;
    }
    return std::nullopt;
  }
  if (name == "list_files" || name == "find_files" || name == "search_files" ||
      name == "find_by_name" || name == "search_files_content") {
    const std::string value =
        redirect_input_text(input, {"path", "regex", "pattern", "query", "text", "directory"});
    if (!(value.empty() || is_broad_glob(value) || is_broad_path(value))) return std::nullopt;
    // The value may be a path or a query, depending on which field was filled. A broad path or
    // root glob still triggers the advice but is no use as search text, so the query is left
    // empty.
    const bool no_query = value.empty() || is_broad_path(value) || is_root_glob(value);
    const SearchSuggestion s = suggest_search(dialect, no_query ? std::string{} : value);
    return redirect(kT9, s, call.tool_name, s.note);
  }
  if (name == "search" || name == "grep_search" || name == "code_search") {
    const std::string pattern = redirect_input_text(input, {"pattern", "query", "regex", "text"});
    const std::string path = redirect_input_text(input, {"path", "file_path"});
    if (pattern.empty() || !(path.empty() || is_broad_path(path))) return std::nullopt;
    const SearchSuggestion s = suggest_search(dialect, pattern);
    if (inside_explore) return redirect(kT10, s, call.tool_name);
    return redirect(kT11, s, call.tool_name, s.note);
  }
  if (name == "semanticsearch" || name == "codebase_search") {
    const std::string query = redirect_input_text(input, {"query"});
    // This tool is redirected whatever its input is; without a query only the default call is
    // offered and the reason is dropped.
    if (query.empty()) return redirect(kT12, suggest_search(dialect, {}));
    const SearchSuggestion s = suggest_search(dialect, query);
    return redirect(kT13, s, s.note);
  }
  return std::nullopt;
}

// Passing `nullptr` as `details` makes a null JSON value, which leaves `metadata` untouched.
ComplianceObservation search_first_observation(std::string_view practice, std::int16_t severity,
                                               bool pass, nlohmann::json details) {
  ComplianceObservation observation;
  observation.rule_key = practice;
  observation.severity = severity;
  observation.check_type = CheckType::heuristic;
  observation.result = pass ? CheckResult::pass : CheckResult::fail;
  observation.rule_class = RuleClass::procedural;
  if (!details.is_null()) observation.metadata = types::JsonValue(std::move(details));
  return observation;
}

}  // namespace

// Runs in a fixed order: refresh state, choose the advice, add the grounding nudge, then record.
// Each later step reads the verdict left by the one before it.
SteeringOutcome search_first_redirection(const PreToolUseCall& call, bool stale,
                                         const SteeringEnvironment& env) {
  env.clear_index_wait(call.folder);
  // Pruning comes before the lookup so that an outdated agent record does not decide
  // `inside_explore`.
  env.prune_stale_subagents();
  const auto agent = env.subagent_type(call.folder);
  const bool inside_explore = agent && types::ascii_lowercase(*agent) == "explore";

  SteeringOutcome outcome;
  if (auto chosen = choose_redirect(call, inside_explore)) {
    // With an old index the usual text would claim that the index is usable, so it is replaced.
    // Choices marked as not replaceable keep their own wording.
    if (stale && chosen->replaceable) {
      chosen->text = stale_index_guidance_text(call.dialect, chosen->search_call, call.tool_name);
    }
    outcome.verdict = HookVerdict::context(std::move(chosen->text));
  }

  const nlohmann::json& input = call.tool_input.get();
  if (is_search_like_tool(call.lower_name, input)) {
    const SteeringEnvironment::Grounding grounding = env.grounding(call.folder);
    // The verdict is moved in and assigned back, so it must not be read in between. The pointer
    // refers into the local `grounding`, which lives until the end of this block.
    outcome.verdict = add_grounding_nudge(std::move(outcome.verdict),
                                          grounding.pending ? &*grounding.pending : nullptr,
                                          own_tool_name(call.dialect, "session"));
    // `found` is tested separately from `pending`: the nudge is counted and an observation added
    // whenever it is set, whichever verdict came out.
    if (grounding.found) {
      env.count_grounding_nudge(call.folder);
      const auto& verdict = outcome.verdict;
      if (verdict.kind == HookVerdict::Kind::Deny) {
        outcome.observations.push_back(search_first_observation(
            "grounding_first", 2, true,
            {{"blocked_tool", call.tool_name}, {"kind", "grounding_nudge_skipped"}}));
      } else if (verdict.kind == HookVerdict::Kind::Context) {
        // The marker in the text is the only sign that the nudge was really added; without it the
        // context is recorded as the earlier advice alone. A change to the marker's spelling has
        // to be made here too.
        const bool nudged = redirect_contains(verdict.text, "[GROUNDING_AVAILABLE]");
        outcome.observations.push_back(search_first_observation(
            "grounding_first", 2, true,
            {{"nudged_tool", call.tool_name},
             {"kind", nudged ? "grounding_nudge" : "grounding_nudge_skipped_existing_context"}}));
      } else {
        outcome.observations.push_back(search_first_observation(
            "grounding_first", 1, true, {{"note", "grounding_unexpected_allow"}}));
      }
    }
  }

  // Uses the verdict after the grounding step, so a call without redirect advice is still recorded
  // as nudged if grounding turned it into a context. Only a denial is a failed check; severity
  // falls from 3 for a denial to 2 for a nudge and 1 for a plain allow.
  if (is_discovery_tool(call.lower_name, input)) {
    switch (outcome.verdict.kind) {
      case HookVerdict::Kind::Deny:
        outcome.observations.push_back(
            search_first_observation("search_first", 3, false, {{"blocked_tool", call.tool_name}}));
        break;
      case HookVerdict::Kind::Context:
        outcome.observations.push_back(
            search_first_observation("search_first", 2, true, {{"nudged_tool", call.tool_name}}));
        break;
      case HookVerdict::Kind::Allow:
        outcome.observations.push_back(search_first_observation("search_first", 1, true, nullptr));
        break;
    }
  }
  return outcome;
}

}  // namespace qx::server::hooks
