// The guided pipeline of a search: the hosted guided call under the tool
// call's single deadline, a bounded hybrid fallback for raw evidence when it
// fails or runs out of time, the reply, its metrics and the last fitting.
// Each wait ends at the deadline or the caller's stop; a transfer still
// running then is aborted.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "mcp-client/calls/search.hpp"
#include "mcp-client/client.hpp"
#include "mcp-client/records/guided_search.hpp"
#include "mcp-tools/domains/scope/scope_resolution.hpp"
#include "mcp-tools/domains/search/guided/guided_finalize.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/protocol/tool.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::tools {

// 12 when absent; else clamped to 1..30.
std::uint32_t guided_limit(std::optional<std::int64_t> limit);

// The trimmed intent (none when blank), or Validation "intent must be at
// most 2000 characters for guided search".
Result<std::optional<std::string>, types::ClientError> check_guided_intent(
    const std::optional<std::string>& intent);

// The labels of the fallback outcomes and their reply lines.
inline constexpr std::string_view GUIDED_DEADLINE_EXHAUSTED = "deadline_exhausted";
inline constexpr std::string_view GUIDED_HYBRID_EVIDENCE = "hybrid_evidence";
inline constexpr std::string_view GUIDED_HYBRID_ERROR = "hybrid_error";
inline constexpr std::string_view GUIDED_HYBRID_TIMEOUT = "hybrid_timeout";
std::string_view guided_fallback_line(std::string_view outcome);

struct GuidedSearchPlan {
  // Query, intent, guided limit, scope, checkout identity and grounding
  // handle, as the flow prepared them.
  client::GuidedSearchRequest request;
  // The same query and scope with the input's result options; the fallback
  // asks for full output with content.
  client::SearchRequest fallback_base;
  std::optional<std::int64_t> content_max_chars;        // the input's
  std::optional<std::string> intent;                    // as the input gives it
  std::string output_level;                             // "full", "minimal" or the input's format
  types::Deadline deadline = types::Deadline::never();  // the tool call's single deadline
  std::chrono::milliseconds budget{5000};               // reported as timeout_ms
  // A local folder is known but no exact checkout locator could be derived.
  bool checkout_locator_missing = false;
  // Set when the tool call stops waiting (its timer fired): every transfer
  // of the pipeline is aborted at once.
  std::stop_token stop{};
};

// What the session step of a successful guided call learns.
struct GuidedSessionFacts {
  std::optional<types::Uuid> workspace_id;  // searched by the guided request
  std::optional<types::Uuid> project_id;
  std::optional<std::string> grounding_handle;  // of the reply
};

struct GuidedSearchHooks {
  // The guided session state update, run under the deadline; may be empty.
  std::function<void(const GuidedSessionFacts&)> update_session;
  // Stores a reply that is not degraded in the search result cache; empty
  // when the call may not use the cache.
  std::function<void(const std::string& text, const nlohmann::json& structured)> store_reply;
  // The wire-budget fit run by the finalisation worker.
  SearchResultFitter fit;
};

// The guided session state update: the call's scope is resolved again
// (from the caller's workspace and project texts) and, when it is the scope
// the guided request searched, that scope and the reply's grounding handle
// are recorded for the session. Nothing without a session.
std::function<void(const GuidedSessionFacts&)> guided_session_update(
    ScopeServices services, std::optional<std::string> workspace_text,
    std::optional<std::string> project_text);

// Fails only for an over-long intent; every other failure becomes the
// fallback reply.
Result<types::ToolResult, types::ClientError> run_guided_search(const client::McpClient& client,
                                                                GuidedSearchPlan plan,
                                                                const GuidedSearchHooks& hooks);

}  // namespace qx::tools
