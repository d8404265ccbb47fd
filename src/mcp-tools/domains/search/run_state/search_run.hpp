// The search tool's shared state and the in-flight record of one call,
// filled step by step in the order of `execute_search`.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/scope/scope_resolution.hpp"
#include "mcp-tools/domains/search/budget/wire_budget.hpp"
#include "mcp-tools/domains/search/checkout/checkout_state.hpp"
#include "mcp-tools/domains/search/enrichment/enrichment_state.hpp"
#include "mcp-tools/domains/search/guided/deadlines.hpp"
#include "mcp-tools/domains/search/index_repair/checkout_facts.hpp"
#include "mcp-tools/domains/search/query/search_mode.hpp"
#include "mcp-tools/domains/search/request/input.hpp"
#include "mcp-tools/domains/search/request/request_options.hpp"
#include "mcp-tools/domains/search/run_state/reply_state.hpp"
#include "mcp-tools/wire_tokens.hpp"

namespace qx::session {
class SessionManager;
}

namespace qx::tools {

class ProductLayer;
struct SharedToolState;
struct IndexKeeperHandle;

// Built once per tool and shared by reference among its calls. The legacy
// tools build one per call with the disabled product layer.
struct SearchToolContext {
  client::McpClient client;
  std::shared_ptr<session::SessionManager> sessions;  // null: no session binding
  // The state the session family and the search tools share.
  std::shared_ptr<SharedToolState> shared_state;
  // The deployment's hosted providers (the fuzzy provider among them).
  std::shared_ptr<ProductLayer> providers;
  // Starts the index keeper's throttled refresh tasks; waits for none.
  // Empty: nothing to start.
  std::function<void()> spawn_index_refresh_tasks;
  // The checkout readers and repairs; null: the process's own.
  std::shared_ptr<const CheckoutFactsServices> checkout_services;
  // The index keeper's gates and refresh tasks, shared by the server's search
  // tools; null: no background re-index starts.
  std::shared_ptr<IndexKeeperHandle> index_keeper = nullptr;
};

// Session facts of the call.
struct SearchSessionFacts {
  std::optional<std::string> session_id;
  std::optional<std::string> requested_tokenizer;
  std::optional<std::string> user_scope_key;
  std::optional<std::string> workspace_text;
  std::optional<std::string> project_text;
  std::string caller_scope_hash;
  std::string tokenizer_cache_namespace;
  WireContext wire_context;
  SearchWirePolicy wire_policy;
  // What the session snapshot bound.
  std::optional<std::string> session_folder;
  std::optional<types::Uuid> session_workspace;
  std::optional<types::Uuid> session_project;
  std::optional<std::string> default_search_mode;
};

// The keys of the search result cache.
struct SearchCacheKeys {
  std::optional<std::string> guided_grounding_handle;  // mode guided only
  std::optional<std::string> checkout_identity;
  std::string search_key;  // "search:v5:..."
  std::string caller_key;  // "search-caller:v2:...", empty without a user scope
};

struct SearchRun {
  SearchRun(SearchInput in, SearchClock::time_point start, std::optional<GuidedDeadlines> d,
            const SearchToolContext& ctx)
      : input(std::move(in)), started_at(start), deadlines(d), context(&ctx) {}

  SearchInput input;
  SearchClock::time_point started_at;
  std::optional<GuidedDeadlines> deadlines;
  const SearchToolContext* context;
  // Set when the caller gave up on the call: transfers of its own steps end.
  std::stop_token stop;

  SearchSessionFacts session;
  ResolvedScope scope;
  SearchMode mode = SearchMode::hybrid;
  bool mode_auto_selected = false;
  std::string mode_reason;

  SearchCheckoutFacts checkout;
  PreflightOutcome preflight;
  MemoryInclusionDecision memory;
  SearchRequestOptions options;
  SearchCacheKeys cache;

  SearchReplyState reply;
  SearchEnrichmentState enrichment;
};

}  // namespace qx::tools
