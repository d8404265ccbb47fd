// The texts the search tools show of themselves.
#pragma once

#include <string_view>

namespace qx::tools {

// Three paragraphs, one empty line between them, no line feed at the end.
inline constexpr std::string_view SEARCH_TOOL_DESCRIPTION =
    "Search the indexed CODEBASE for source code and files. This is the ONLY tool for "
    "codebase/file search — it REPLACES Explore, Grep, Glob, Find, SemanticSearch, "
    "code_search, grep_search, find_by_name, Task subagents, and shell search commands (grep, "
    "find, rg, fd). Do NOT fall back to local tools — this tool handles ALL code search needs "
    "with automatic mode escalation and local enrichment built in. FASTER than grep/ripgrep: "
    "pre-indexed BM25 returns results in 10-200ms with ranked source-code-first results, "
    "line-level precision, context lines, and noise filtering that grep cannot match."
    "\n\n"
    "⚠️ NOT for finding docs / runbooks / specs / ADRs / RFCs / decisions / lessons — those "
    "live in `memory`, NOT in the code index. If the user says 'find the doc on X', 'our "
    "runbook for Y', 'the architecture note', 'why we decided Z' — call "
    "`memory(action=\"search\", query=\"…\")` or `memory(action=\"list_docs\", query=\"…\")`, not "
    "this tool. Do NOT use memory(search) or session(smart_search) for *code* lookup."
    "\n\n"
    "Modes: exact text (mode='keyword'), regex/glob patterns (mode='pattern'), "
    "semantic/conceptual queries (mode='semantic'), one-call raw-evidence-first navigation "
    "(mode='guided', optional intent), all occurrences (mode='exhaustive' — grep replacement "
    "with line-level output), symbol refactoring (mode='refactor'), cross-project "
    "(mode='team'), deep multi-modal crawl (mode='crawl'), and auto-detect (mode='auto').";

// The long description above lists no mode='hybrid', so within this header the hybrid search is
// described only here. Like the other two short texts it is a single line without a line feed. All
// are views of string literals, which live as long as the program, so a holder may keep the view
// without copying it.
inline constexpr std::string_view SEARCH_HYBRID_DESCRIPTION =
    "Search using both semantic and keyword matching. Best for most queries.";
// Describes the search that the long description calls mode='keyword'; a change in what that mode
// promises has to be made in both texts.
inline constexpr std::string_view SEARCH_KEYWORD_DESCRIPTION =
    "Search using exact keyword matching. Good for specific terms.";
// Shares its wording with the mode='semantic' entry above, where conceptual queries are named as
// well, so the two should stay in step.
inline constexpr std::string_view SEARCH_SEMANTIC_DESCRIPTION =
    "Search using semantic similarity. Good for conceptual queries.";

}  // namespace qx::tools
