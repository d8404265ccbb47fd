// Search-first redirection: while an indexed project covers the folder,
// broad local discovery (glob, grep, shell searches, semantic search,
// file-by-file reads) gets a text proposing the own `search` call instead,
// with a mode picked from the query. The call still runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mcp-server/hook_handlers/pre_tool_steering.hpp"
#include "mcp-types/text/code_identifier.hpp"

namespace qx::server::hooks {

using SearchModeHint = types::SuggestedSearchMode;

struct SearchModeAdvice {
  SearchModeHint mode = SearchModeHint::Hybrid;
  std::string_view reason;  // one sentence
};
// The mode that fits a query, by fixed heuristics in order.
SearchModeAdvice advise_search_mode(std::string_view query);

// The suggested call in the dialect's naming.
std::string search_call_suggestion(EditorHookDialect dialect, SearchModeHint mode,
                                   std::string_view query);

struct ShellSearchCommand {
  std::string_view tool;  // "grep", "find", "rg", "ag" or "fd"
  std::string pattern;

  friend bool operator==(const ShellSearchCommand&, const ShellSearchCommand&) = default;
};
// A shell command line that searches code, with its search program and
// pattern; none for pipelines, log or text files and single-file reads.
std::optional<ShellSearchCommand> parse_shell_search_command(std::string_view command);
// The text between the first `quote` and the next one that does not follow
// it directly.
std::optional<std::string> first_quoted_literal(std::string_view command, char quote);

// A tool call in a folder an index covers (`stale`: the index is older
// than a week): the redirection toward the indexed search, merged with the
// grounding nudge, and its observations.
SteeringOutcome search_first_redirection(const PreToolUseCall& call, bool stale,
                                         const SteeringEnvironment& env);

}  // namespace qx::server::hooks
