#include "mcp-tools/domains/search/query/intent.hpp"

#include <algorithm>
#include <array>

#include "mcp-tools/domains/search/query/query_shape.hpp"
#include "mcp-tools/domains/search/query/query_words.hpp"
#include "mcp-types/text/code_identifier.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace {

constexpr std::array<std::string_view, 6> kAllOccurrencesPhrases = {
    "all occurrences", "all matches", "find all", "every usage", "every occurrence", "all usages"};

constexpr std::array<std::string_view, 74> kUiAndCodeTerms = {
    "component", "modal",      "dialog",     "button",      "page",     "view",     "panel",
    "sidebar",   "navigation", "route",      "palette",     "menu",     "dropdown", "tooltip",
    "popover",   "drawer",     "header",     "footer",      "layout",   "widget",   "card",
    "tab",       "form",       "input",      "select",      "checkbox", "toggle",   "switch",
    "search",    "filter",     "table",      "list",        "grid",     "chart",    "dashboard",
    "toolbar",   "breadcrumb", "stepper",    "wizard",      "carousel", "slider",   "progress",
    "spinner",   "skeleton",   "avatar",     "badge",       "chip",     "tag",      "alert",
    "toast",     "snackbar",   "banner",     "hook",        "provider", "context",  "store",
    "reducer",   "action",     "handler",    "controller",  "middleware", "interceptor", "guard",
    "resolver",  "service",    "factory",    "adapter",     "bridge",   "proxy",    "command",
    "shortcut",  "keybinding", "scroll",     "overflow"};

constexpr std::array<std::string_view, 7> kLocationWords = {
    "where", "which file", "what file", "implemented", "defined", "contains", "located"};
constexpr std::array<std::string_view, 13> kLocationCodeWords = {
    "file", "path", "function", "handler", "component", "module", "css",
    "class", "symbol", "rust", "typescript", "tsx", " api"};
constexpr std::array<std::string_view, 6> kBugFixWords = {"bug",   "fix",   "fixed",
                                                          "issue", "regression", "broken"};

constexpr std::string_view kReasonEmpty = "Defaulted to fallback mode for broad discovery.";
constexpr std::string_view kReasonTeam = "Detected team/cross-project intent.";
constexpr std::string_view kReasonAllOccurrences =
    "Detected all-occurrences intent; exhaustive mode is complete.";
constexpr std::string_view kReasonPattern = "Detected glob/regex pattern.";
constexpr std::string_view kReasonCrawl =
    "Workspace default_search_mode is crawl; using deep multi-modal search.";
constexpr std::string_view kReasonQuoted = "Detected quoted exact-match query.";
constexpr std::string_view kReasonSymbolHeavy =
    "Detected symbol-heavy code syntax query; using keyword mode for strict first-pass "
    "matching.";
constexpr std::string_view kReasonIdentifier =
    "Detected identifier-like query; using keyword mode for precise symbol matching.";
constexpr std::string_view kReasonCodeLocation =
    "Detected code-location/bugfix question; hybrid balances semantic + exact code retrieval.";
constexpr std::string_view kReasonQuestionWithCode =
    "Detected natural-language query with code identifiers; hybrid balances semantic + "
    "keyword.";
constexpr std::string_view kReasonQuestion =
    "Detected natural-language query; semantic mode is a better fit.";
constexpr std::string_view kReasonShort =
    "No specific intent detected; used default fallback mode.";
constexpr std::string_view kReasonWordsWithCode =
    "Detected multi-word query with code/UI terms; hybrid balances semantic + keyword.";
constexpr std::string_view kReasonWords =
    "Detected multi-word query; hybrid mode balances semantic understanding with keyword "
    "matching.";

bool is_glob(std::string_view t) {
  if (t.find('*') != std::string_view::npos) return true;
  return t.find('?') != std::string_view::npos && !t.ends_with('?');
}

bool is_quoted_whole(std::string_view t) {
  if (t.empty()) return false;
  return (t.front() == '\'' && t.back() == '\'') || (t.front() == '"' && t.back() == '"');
}

}  // namespace

DetectedIntent detect_search_intent(std::string_view query,
                                    std::optional<std::string_view> workspace_default_mode) {
  const SearchMode fallback =
      workspace_default_mode ? parse_search_mode(*workspace_default_mode) : SearchMode::hybrid;
  const std::string_view t = types::trim_white_space(query);
  if (t.empty()) return {fallback, kReasonEmpty};
  const std::string lower = types::unicode_lowercase(t);

  if (query_mentions_cross_project(lower)) return {SearchMode::team, kReasonTeam};
  if (types::contains_any(lower, kAllOccurrencesPhrases)) {
    return {SearchMode::exhaustive, kReasonAllOccurrences};
  }
  if (is_glob(t) || has_regex_syntax(t)) return {SearchMode::pattern, kReasonPattern};
  if (fallback == SearchMode::crawl) return {SearchMode::crawl, kReasonCrawl};
  if (is_quoted_whole(t)) return {SearchMode::keyword, kReasonQuoted};
  if (is_identifier_style_query(t)) return {SearchMode::keyword, kReasonSymbolHeavy};
  if (types::looks_like_code_identifier(t)) return {SearchMode::keyword, kReasonIdentifier};
  if (is_code_location_question(t)) return {SearchMode::hybrid, kReasonCodeLocation};

  const bool names_code = contains_code_identifier(t) || types::contains_any(lower, kUiAndCodeTerms);
  if (types::starts_with_any_word(lower, types::question_words()) || t.ends_with('?')) {
    return names_code ? DetectedIntent{SearchMode::hybrid, kReasonQuestionWithCode}
                      : DetectedIntent{SearchMode::semantic, kReasonQuestion};
  }
  if (types::split_white_space(t).size() < 4) return {fallback, kReasonShort};
  return {SearchMode::hybrid, names_code ? kReasonWordsWithCode : kReasonWords};
}

bool is_code_location_question(std::string_view query) {
  const std::string q = types::unicode_lowercase(types::trim_white_space(query));
  if (q.empty()) return false;
  const std::string_view v = q;
  const bool question = v.starts_with("where ") || v.starts_with("which ") ||
                        v.starts_with("what ") || v.starts_with("how ") || v.ends_with('?');
  if (!question) return false;
  const bool location = types::contains_any(v, kLocationWords);
  const bool bugfix = types::contains_any(v, kBugFixWords);
  const bool code = types::contains_any(v, kLocationCodeWords);
  return code && (location || bugfix);
}

}  // namespace qx::tools
