// The one operation behind the `search` tool: checks, session, scope and
// mode, checkout facts and preflight, options, cache, the road by mode and
// the reply.
#pragma once

#include <optional>
#include <stop_token>

#include "mcp-tools/domains/search/guided/deadlines.hpp"
#include "mcp-tools/domains/search/request/input.hpp"
#include "mcp-tools/domains/search/run_state/search_run.hpp"
#include "mcp-tools/tool.hpp"

namespace qx::tools {

// The finished reply, already fitted to the wire budget, or the call's
// error. `stop` is set when the caller stops waiting (the guided timer):
// pending transfers end, detached work runs on.
ToolOutcome execute_search(SearchInput input, SearchClock::time_point started_at,
                           std::optional<GuidedDeadlines> deadlines,
                           const SearchToolContext& context, std::stop_token stop = {});

}  // namespace qx::tools
