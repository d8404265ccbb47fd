// The `search` tool and its three legacy siblings as the registry sees
// them: declarations, the call of `search` (with the guided end-to-end
// timer) and the adapters that force a mode.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "mcp-tools/binder.hpp"
#include "mcp-tools/domains/search/run_state/search_run.hpp"

namespace qx::tools {

extern const ToolDeclaration SEARCH_TOOL;
extern const ToolDeclaration SEARCH_SEMANTIC_TOOL;
extern const ToolDeclaration SEARCH_HYBRID_TOOL;
extern const ToolDeclaration SEARCH_KEYWORD_TOOL;

// Built once, on first use; the same record for the life of the process.
const ToolDefinition& search_tool_definition();

// One `tools/call` of `search`: decodes the arguments and runs the search;
// a guided call runs under the 5 s timer and, when it runs out, answers
// with the degraded guided reply instead.
ToolOutcome run_search_call(nlohmann::json&& arguments, const SearchToolContext& context);

struct SearchTool {
  SearchToolContext context;
  ToolOutcome operator()(const types::JsonValue& arguments, ToolContext& call) const;
};

// A legacy tool: the `search` call with its own mode word forced and the
// disabled product layer in place of the deployment's providers.
struct LegacySearchTool {
  std::string_view forced_mode;
  SearchToolContext shared;  // without providers
  ToolOutcome operator()(const types::JsonValue& arguments, ToolContext& call) const;
};

std::shared_ptr<BoundTool> make_search_tool(SearchToolContext context);
// `declaration` is one of the three legacy declarations, `forced_mode` its
// word ("semantic", "hybrid", "keyword").
std::shared_ptr<BoundTool> make_legacy_search_tool(const ToolDeclaration& declaration,
                                                   std::string_view forced_mode,
                                                   SearchToolContext shared);

}  // namespace qx::tools
