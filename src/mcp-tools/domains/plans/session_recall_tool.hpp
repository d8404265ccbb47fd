// `session_recall`: what the workspace already knows about a query, from the
// service's recall, the decisions and documents that support it, and the
// indexed checkout. Repeats of one caller within 30 s are answered from
// process memory. The `session` tool's `recall` action calls the same tool.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mcp-client/checkout/checkout_locator.hpp"
#include "mcp-client/client.hpp"
#include "mcp-tools/binder.hpp"
#include "mcp-tools/domains/capture/tool_inputs.hpp"
#include "mcp-tools/domains/grounding/recall_supplements.hpp"
#include "mcp-tools/domains/plans/recall_rendering.hpp"
#include "mcp-tools/domains/scope/scope_resolution.hpp"
#include "mcp-tools/local_result_cache.hpp"
#include "mcp-tools/registration.hpp"

namespace qx::tools {

class ProductLayer;

extern const ToolDeclaration SESSION_RECALL_TOOL;

// What the tool holds; `sessions` and `product` may be null. `cache` is the
// process-wide recall cache unless a test hands in its own.
struct SessionRecallHandles {
  client::McpClient client;
  SessionHandle sessions;
  std::shared_ptr<ProductLayer> product;
  LocalResultCache* cache = nullptr;
};

// One call's context, built before anything is fetched.
struct RecallContext {
  SessionRecallInput input;
  ResolvedScope scope;
  std::optional<std::string> bound_folder;
  std::optional<client::RequestCheckoutScope> checkout;
  // A bound folder for which no locator could be derived.
  bool checkout_scope_unconfirmed = false;
  std::optional<std::string> caller_identity;
  std::optional<std::string> cache_key;
};

// "recall-local:v3:" and the digest of the caller, the scope, the checkout,
// the query as given and the two flags (absent apart from false).
std::string recall_cache_key(const RecallContext& context, const std::string& caller_identity);

// Fills the caller identity and, unless the checkout is unconfirmed or
// there is no caller, the cache key.
void derive_recall_cache_key(RecallContext& context);

// A fresh entry whose structured value is an object without supplements or
// matches; anything else is a miss (and stays in the cache).
std::optional<CachedReply> lookup_recall_cache(const LocalResultCache& cache,
                                               const std::string& key);
types::ToolResult build_cached_recall_reply(CachedReply entry);

// Nothing without a key, for a reply with supplemental results, or over the
// entry budget.
void store_recall_cache(LocalResultCache& cache, const RecallContext& context,
                        const std::string& text, const nlohmann::json& structured);

struct RecallGathering {
  nlohmann::json recall;
  std::vector<nlohmann::json> decisions;  // empty when not asked for
  SupplementList docs;
  // What the recall's cut lists held past their kept items; none when
  // nothing was fetched.
  std::shared_ptr<const RecallPastItems> past;
};

// The recall (warm cache first when there is a workspace), the decisions
// and the documents at once. Fails with the recall's error as soon as it
// fails; a decisions failure is reported once the recall has finished.
Result<RecallGathering, types::ClientError> gather_recall(
    const RecallContext& context, const client::McpClient& client,
    const std::shared_ptr<ProductLayer>& product);

struct RecallMaterial {
  nlohmann::json recall;
  std::size_t recall_count = 0;  // the past ones included
  RecallResultsPast results_past;
  std::vector<nlohmann::json> decision_matches;
  std::vector<nlohmann::json> doc_matches;
};

// Normalised results, the documents cut to three when something was
// recalled, the evidence step, and its split into decision and doc matches.
RecallMaterial apply_recall_supplements(const RecallContext& context, RecallGathering gathering,
                                        const client::McpClient& client);

ToolOutcome run_session_recall(const SessionRecallInput& input,
                               const SessionRecallHandles& handles);

struct SessionRecallTool {
  SessionRecallHandles handles;
  ToolOutcome operator()(const SessionRecallInput& input, ToolContext&) const {
    return run_session_recall(input, handles);
  }
};

std::shared_ptr<BoundTool> make_session_recall_tool(SessionRecallHandles handles);

}  // namespace qx::tools
