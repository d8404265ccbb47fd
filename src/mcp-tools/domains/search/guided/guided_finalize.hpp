// Around the guided reply: a guided record built from hybrid evidence when
// the guided transport is unavailable, the two reason labels kept to fixed
// sets, the unconfirmed-checkout mark, and the last fitting of the reply on
// a blocking worker that never outlasts the tool call's deadline.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/records/guided_search.hpp"
#include "mcp-client/records/search_response.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/protocol/tool.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::tools {

// A degraded guided record ("transport_fallback") whose raw rows are the
// hybrid results that name a path.
client::GuidedSearchApiResponse guided_reply_from_hybrid(
    client::SearchResponse hybrid, std::string_view query,
    std::optional<types::Uuid> workspace_id, std::optional<types::Uuid> project_id);

// Trimmed; one of the four kept codes, "api_unknown" for any other text,
// none for no text.
std::optional<std::string_view> canonical_guidance_recovery_reason(
    const std::optional<std::string>& reason);

// Exact; one of the ten kept codes, "api_unspecified" for none,
// "api_unknown" for anything else. The `reason` label of
// mcp_guided_search_degraded_total.
std::string_view degraded_metric_reason(const std::optional<std::string>& reason);

// Appends the unconfirmed-checkout note to the first text item (or as a new
// text item) and marks an object structured content.
types::ToolResult mark_checkout_scope_unconfirmed(types::ToolResult result);

// Fits a finished tool result to the wire budget.
using SearchResultFitter = std::function<types::ToolResult(types::ToolResult)>;

// Fits `primary` on a blocking worker and waits for it until `deadline`;
// when no time is left, the worker fails or the time runs out, `fallback`
// is fitted here instead. `handler_budget` is what the warning reports.
types::ToolResult guided_search_finalization_worker(types::ToolResult primary,
                                                    types::ToolResult fallback,
                                                    const SearchResultFitter& fit,
                                                    types::Deadline deadline,
                                                    std::chrono::milliseconds handler_budget);

}  // namespace qx::tools
