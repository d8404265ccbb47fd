/*
 * Builds the grounding selection for one message from two lookups, the session recall and its
 * supplements. With a runtime they run side by side against one shared deadline; without one they
 * run in turn on the calling thread. The recall branch asks the warm cache before the service and
 * writes a fresh reply back. The supplements are then folded into the recall reply, and the
 * selection is made from that single document. A missing recall or a passed deadline gives the
 * unavailable selection, while failed supplements are only marked on the reply.
 */
#include "mcp-tools/domains/grounding/grounding_workers.hpp"

#include <nlohmann/json.hpp>
#include <utility>

#include "mcp-client/calls/session_recall.hpp"
#include "mcp-tools/domains/grounding/grounding.hpp"
#include "mcp-tools/domains/warm_cache/warm_cache.hpp"
#include "mcp-tools/product_layer.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::tools {
namespace {

constexpr std::uint64_t kGroundingSupplementLimit = 5;
constexpr std::uint64_t kRecallPrimaryCostMs = 1000;

using RecallReply = std::optional<nlohmann::json>;

// What the recall branch needs, held by value because a task can still be running after its caller
// has stopped waiting.
struct GroundingRecallArgs {
  client::McpClient client;
  std::shared_ptr<ProductLayer> product;
  WarmCacheRequest identity;
  std::string message;
  std::optional<types::Uuid> project_id;
};

Result<nlohmann::json, types::ClientError> post_grounding_recall(const GroundingRecallArgs& args) {
  client::SessionRecallRequest request;
  request.query = args.message;
  request.workspace_id = args.identity.workspace_id;
  request.project_id = args.project_id;
  request.include_related = true;
  request.include_decisions = true;
  return client::client_session_recall(args.client, request);
}

// The warm cache, else the service under its own deadline; only a reply
// that arrived in time is written back.
RecallReply grounding_recall_branch(const GroundingRecallArgs& args) {
  if (auto hit = regional_lookup(args.product, WarmCacheKind::Recall, args.identity,
                                 kRecallPrimaryCostMs)) {
    return hit->value.take();
  }
  // Starts after the cache lookup and so later than the caller's deadline, which uses the same
  // timeout. The caller can therefore give up first.
  const types::Deadline own = types::Deadline::after(grounding_wait_timeout());
  std::optional<Result<nlohmann::json, types::ClientError>> reply;
  if (types::Runtime* runtime = types::Runtime::current()) {
    // Captures a copy and not a reference: the join can time out and this function return while
    // the call is still running.
    auto task = runtime->spawn_blocking([args] { return post_grounding_recall(args); });
    reply = task.join_for(own);
  } else {
    // Nothing bounds the wait here, since there is no task to stop waiting for.
    reply = post_grounding_recall(args);
  }
  // A timeout and a service error look the same to the caller, and neither is written to the
  // cache.
  if (!reply || !reply->ok()) return std::nullopt;
  nlohmann::json value = std::move(*reply).value();
  spawn_warm_cache_write_back(args.product, WarmCacheKind::Recall, args.identity, value);
  return value;
}

SupplementResults grounding_supplement_branch(const client::McpClient& client,
                                              const GroundingWorkerInput& input) {
  return fetch_recall_supplements(input.message, kGroundingSupplementLimit,
                                  kGroundingSupplementLimit, client, input.workspace_id,
                                  input.project_id, true, true);
}

}  // namespace

// The scope is part of the key, so a reply cached for one user, workspace or project is not found
// under another. The prefix keeps these entries apart from others in the same scope and has to
// change if the meaning of the cached reply does.
std::string recall_provenance_key(const types::Uuid& workspace_id,
                                  const std::optional<std::string>& user_scope,
                                  const std::optional<types::Uuid>& project_id,
                                  std::string_view message) {
  return scoped_warm_cache_key(workspace_id, user_scope, project_id,
                               "recall-provenance-v1:" + query_hash_or_all(message));
}

GroundingSelection run_context_grounding(client::McpClient client,
                                         std::shared_ptr<ProductLayer> product,
                                         GroundingWorkerInput input) {
  // The workspace is dereferenced without a further test below, so this check has to stay first.
  if (!grounding_enabled() || !input.workspace_id) return grounding_selection_disabled();
  GroundingRecallArgs recall_args{
      client, std::move(product),
      WarmCacheRequest{recall_provenance_key(*input.workspace_id, input.user_scope_key,
                                             input.project_id, input.message),
                       input.user_scope_key, *input.workspace_id, input.project_id},
      input.message, input.project_id};
  // Set before either branch starts and shared by both joins, so the total wait is one timeout and
  // not two.
  const types::Deadline deadline = types::Deadline::after(grounding_wait_timeout());

  RecallReply recall;
  std::optional<SupplementResults> supplements;
  if (types::Runtime* runtime = types::Runtime::current()) {
    auto recall_task =
        runtime->spawn_blocking([recall_args] { return grounding_recall_branch(recall_args); });
    auto supplement_task = runtime->spawn_blocking(
        [client, input] { return grounding_supplement_branch(client, input); });
    auto recalled = recall_task.join_for(deadline);
    supplements = supplement_task.join_for(deadline);
    // A branch still running past the deadline is dropped: the retrieval failed.
    if (!recalled || !supplements) return grounding_selection_unavailable();
    // Two layers of optional: the outer one says the task finished in time, the inner one whether
    // the recall produced a reply. Only the inner one is left to test after this.
    recall = std::move(*recalled);
  } else {
    recall = grounding_recall_branch(recall_args);
    supplements = grounding_supplement_branch(client, input);
  }
  if (!recall) return grounding_selection_unavailable();

  // Both parts must have succeeded before the evidence step reads their values. If either failed,
  // the recall is kept and marked, and the selection still goes ahead.
  if (supplements->decisions.ok() && supplements->docs.ok()) {
    fetch_recall_evidence_supplements(input.message, supplements->decisions.value(),
                                      supplements->docs.value(), client, *recall,
                                      input.workspace_id, input.project_id);
    // The evidence step runs on this thread and is not cut short, so the deadline is tested once
    // it returns. This also covers the path without a runtime, where the branches had no joins to
    // time out.
    if (deadline.expired()) return grounding_selection_unavailable();
  } else {
    mark_supplements_unavailable(*recall);
  }
  return select_grounding_evidence(
      *recall, input.session_id,
      grounding_selection_mode(input.user_scope_key, input.workspace_id, input.project_id));
}

}  // namespace qx::tools
