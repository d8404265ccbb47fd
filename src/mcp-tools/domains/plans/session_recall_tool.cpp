/*
 * Answers a recall query by combining the service's recall with decision and document searches
 * and, when those give too little support, matches from the indexed project. A call first resolves
 * scope and checkout, then derives a cache key from them; a hit ends the call there. Otherwise the
 * material is gathered, merged into the recall JSON, passed through grounding selection, rendered
 * and offered to the cache. The recall value is moved from step to step, so what is read from it
 * has to be read before the renderer takes it over.
 */
#include "mcp-tools/domains/plans/session_recall_tool.hpp"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "mcp-client/calls/session_recall.hpp"
#include "mcp-client/decode.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/grounding/grounding.hpp"
#include "mcp-tools/domains/grounding/grounding_workers.hpp"
#include "mcp-tools/domains/plans/recall_augmentation.hpp"
#include "mcp-tools/domains/plans/recall_rendering.hpp"
#include "mcp-tools/domains/warm_cache/warm_cache.hpp"
#include "mcp-tools/local_path_guard.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

constexpr std::string_view kRecallBundle[] = {"session"};
// Part of the hashed key, so changing it puts entries stored under the old text out of reach.
constexpr std::string_view kRecallCacheVersion = "recall-local:v3";
constexpr std::uint64_t kRecallSupplementLimit = 5;
// Documents kept once the recall has items of its own; a recall with none keeps what the search
// returned.
constexpr std::size_t kRecallDocsWithResults = 3;
constexpr std::uint64_t kRecallWarmBaselineMs = 1000;
// Put in front of the text on a hit and not stored with the entry, so repeated hits do not pile up
// copies of it.
constexpr std::string_view kRecallCachedHead =
    "[RECALL_CACHED] Same recall query as the previous identical call (<30s ago); returning "
    "cached result. Change the query/toggles to refresh.\n\n";

// Unset stays unset and is not turned into a default, so a call that omits a flag and one that
// passes true get different cache keys even where both are handled alike.
std::optional<std::string> recall_flag_text(const std::optional<bool>& flag) {
  if (!flag) return std::nullopt;
  return *flag ? "true" : "false";
}

// The view points into `text`, which must outlive it; a temporary passed here would leave it
// dangling.
std::optional<std::string_view> recall_key_view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

std::optional<std::string> recall_uuid_text(const std::optional<types::Uuid>& id) {
  if (!id) return std::nullopt;
  return id->to_string();
}

LocalResultCache& recall_cache_of(const SessionRecallHandles& handles) {
  return handles.cache != nullptr ? *handles.cache : recall_cache();
}

bool recall_has_member(const json& value, std::string_view key) {
  return value.is_object() && value.contains(key);
}

// The service's recall: the warm cache first when the scope has a
// workspace, else (and on any miss) the request itself.
Result<json, types::ClientError> recall_from_cache_or_service(
    const client::McpClient& client, const std::shared_ptr<ProductLayer>& product,
    const RecallContext& context, types::ListBound* bound) {
  const ResolvedScope& scope = context.scope;
  if (scope.workspace_id) {
    const WarmCacheRequest warm{
        recall_provenance_key(*scope.workspace_id, context.caller_identity, scope.project_id,
                              context.input.query),
        context.caller_identity, *scope.workspace_id, scope.project_id};
    if (auto hit = regional_lookup(product, WarmCacheKind::Recall, warm, kRecallWarmBaselineMs)) {
      // This path does not touch `bound`, so no items are offered past the limit and the later
      // count is just the size of the list.
      return hit->value.take();
    }
  }
  client::SessionRecallRequest request;
  request.query = context.input.query;
  request.workspace_id = scope.workspace_id;
  request.project_id = scope.project_id;
  request.include_related = context.input.include_related;
  request.include_decisions = context.input.include_decisions;
  // While reading the reply, `bound` caps the kept items and hands the others to its callback.
  return client::client_session_recall(client, request, bound);
}

}  // namespace

const ToolDeclaration SESSION_RECALL_TOOL{
    .name = "session_recall",
    .title = "Recall Session State",
    .description = "Recall previous session state and context.",
    .category = ToolCategory::Session,
    .annotations = READ_ONLY,
    .facts = {.surfaces = {.toolset = types::Toolset::Light, .bundles = kRecallBundle}},
    .input = &types::json::record_of<SessionRecallInput>,
    .schema_description = "Recall session state",
};

std::string recall_cache_key(const RecallContext& context, const std::string& caller_identity) {
  // These named locals own the text that the views in the key parts point to, so they have to live
  // until the digest is made.
  const std::optional<std::string> workspace = recall_uuid_text(context.scope.workspace_id);
  const std::optional<std::string> project = recall_uuid_text(context.scope.project_id);
  const std::optional<std::string> locator =
      context.checkout ? std::optional(context.checkout->checkout_locator) : std::nullopt;
  const std::optional<std::string> related = recall_flag_text(context.input.include_related);
  const std::optional<std::string> decisions = recall_flag_text(context.input.include_decisions);
  return local_cache_key(local_cache::RECALL.key_prefix,
                         {{"version", kRecallCacheVersion},
                          {"caller_identity", std::string_view(caller_identity)},
                          {"workspace_id", recall_key_view(workspace)},
                          {"project_id", recall_key_view(project)},
                          {"checkout_locator", recall_key_view(locator)},
                          {"query", std::string_view(context.input.query)},
                          {"include_related", recall_key_view(related)},
                          {"include_decisions", recall_key_view(decisions)}});
}

// Needs the scope and checkout already filled in, as both go into the key. With the key left
// empty, both the lookup and the store are skipped.
void derive_recall_cache_key(RecallContext& context) {
  context.caller_identity = user_scope_key_or_default();
  context.cache_key.reset();
  // An unconfirmed checkout has no locator, so its key would equal that of a call with no bound
  // folder, and the two would share entries.
  if (context.checkout_scope_unconfirmed || !context.caller_identity) return;
  context.cache_key = recall_cache_key(context, *context.caller_identity);
}

std::optional<CachedReply> lookup_recall_cache(const LocalResultCache& cache,
                                               const std::string& key) {
  std::optional<CachedReply> entry = local_result_cache_get(cache, key);
  if (!entry) return std::nullopt;
  const json& structured = entry->structured.get();
  // A reply that carried evidence is fetched again: the evidence may move.
  if (!structured.is_object() || structured.contains("supplemental_results") ||
      structured.contains("doc_matches") || structured.contains("decision_matches")) {
    return std::nullopt;
  }
  return entry;
}

types::ToolResult build_cached_recall_reply(CachedReply entry) {
  std::string text(kRecallCachedHead);
  text.append(entry.text);
  return tool_result_from_text_and_json(std::move(text), entry.structured.take());
}

void store_recall_cache(LocalResultCache& cache, const RecallContext& context,
                        const std::string& text, const json& structured) {
  if (!context.cache_key || !context.caller_identity) return;
  if (recall_has_member(structured, "supplemental_results")) return;
  // Tested before the text and JSON are copied into an entry, so an oversized reply costs no copy.
  if (!local_cache_entry_fits(text.size(), structured)) {
    spdlog::debug("{}", local_cache::RECALL.oversize_message);
    return;
  }
  // The entry takes copies because the caller still returns both values as its own reply.
  local_result_cache_put(cache, *context.caller_identity, *context.cache_key,
                         CachedReply{text, types::JsonValue(structured)},
                         local_cache::RECALL.partition_limit);
}

Result<RecallGathering, types::ClientError> gather_recall(
    const RecallContext& context, const client::McpClient& client,
    const std::shared_ptr<ProductLayer>& product) {
  // An unset flag also differs from false, so decisions are searched unless the caller turns them
  // off.
  const bool decisions_wanted = context.input.include_decisions != false;
  const std::optional<types::Uuid> workspace = context.scope.workspace_id;
  const std::optional<types::Uuid> project = context.scope.project_id;
  // A recall of far more items than the reply lists is not held whole: the
  // listing needs only their number and whether one was an event.
  auto past = std::make_shared<RecallPastItems>(client::REPLY_LIST_KEEP);
  auto bound = std::make_shared<types::ListBound>();
  bound->keep = client::REPLY_LIST_KEEP;
  // The callback shares ownership of `past`, and the recall work shares `bound`, so both outlive
  // this function if the branch does. The counts are written while the recall is read and looked
  // at only after that branch is joined.
  bound->past = [past](const void* list, std::size_t index, json&& item) {
    past->offer(list, index, std::move(item));
  };
  auto recall_work = [client, product, context, bound] {
    return recall_from_cache_or_service(client, product, context, bound.get());
  };
  auto decisions_work = [client, workspace, project, query = context.input.query,
                         decisions_wanted]() -> SupplementList {
    // An empty list counts as success, so switching decisions off cannot fail the recall.
    if (!decisions_wanted) return std::vector<json>{};
    return search_decision_supplements(query, kRecallSupplementLimit, client, workspace, project);
  };
  auto docs_work = [client, workspace, project, query = context.input.query] {
    return search_doc_supplements(query, kRecallSupplementLimit, client, workspace, project);
  };

  std::optional<Result<json, types::ClientError>> recall;
  std::optional<SupplementList> decisions;
  std::optional<SupplementList> docs;
  // With a runtime the three requests overlap; without one they run in turn, and an early failure
  // then spares the later requests.
  if (types::Runtime* runtime = types::Runtime::current()) {
    // Each branch owns copies: a branch left behind by an early failure
    // finishes on its own.
    auto recall_task = runtime->spawn_blocking(std::move(recall_work));
    auto decisions_task = runtime->spawn_blocking(std::move(decisions_work));
    auto docs_task = runtime->spawn_blocking(std::move(docs_work));
    recall = recall_task.join();
    // The recall is joined first, so its error wins even when the decisions search failed sooner.
    if (!recall->ok()) return err(std::move(*recall).error());
    decisions = decisions_task.join();
    if (!decisions->ok()) return err(std::move(*decisions).error());
    // Not checked for failure here: the document result travels on as it is, and the next step
    // turns an error into a mark on the recall instead of failing the call.
    docs = docs_task.join();
  } else {
    recall = recall_work();
    if (!recall->ok()) return err(std::move(*recall).error());
    decisions = decisions_work();
    if (!decisions->ok()) return err(std::move(*decisions).error());
    docs = docs_work();
  }
  return RecallGathering{std::move(*recall).value(), std::move(*decisions).value(),
                         std::move(*docs), std::move(past)};
}

// Builds up the recall in place. The order matters: items are normalised and counted first, the
// count decides how many documents stay, and the split comes last because it reads the supplements
// out of the finished recall.
RecallMaterial apply_recall_supplements(const RecallContext& context, RecallGathering gathering,
                                        const client::McpClient& client) {
  RecallMaterial material;
  material.recall = std::move(gathering.recall);
  const bool docs_failed = !gathering.docs.ok();
  std::vector<json> docs;
  if (docs_failed) {
    spdlog::debug("session recall doc augmentation failed: {}",
                  types::to_string(gathering.docs.error()));
  } else {
    docs = std::move(gathering.docs).value();
  }
  if (material.recall.is_object()) {
    const auto results = material.recall.find("results");
    if (results != material.recall.end() && results->is_array()) {
      for (json& entry : *results) normalize_search_result(entry);
      // Looked up by the list's identity, under which the reader filed the items it did not keep;
      // the recall has reached this point by moves, not copies.
      if (gathering.past) material.results_past = gathering.past->of(types::list_key(*results));
      // Kept and past items together: 50 kept and 30 past give 80. A recall that is no object, or
      // has no `results` array, leaves the count at zero.
      material.recall_count = results->size() + material.results_past.count;
    }
  }
  // Five documents become the first three when anything was recalled; with a count of zero all
  // five go on.
  if (material.recall_count != 0 && docs.size() > kRecallDocsWithResults) {
    docs.resize(kRecallDocsWithResults);
  }
  fetch_recall_evidence_supplements(context.input.query, gathering.decisions, docs, client,
                                    material.recall, context.scope.workspace_id,
                                    context.scope.project_id);
  if (docs_failed) mark_supplements_unavailable(material.recall);
  // The matches are copies of the metadata, so they stay valid when the recall itself is moved
  // into the renderer.
  SupplementalMatches matches = split_supplemental_matches(material.recall);
  material.decision_matches = std::move(matches.decisions);
  material.doc_matches = std::move(matches.docs);
  return material;
}

ToolOutcome run_session_recall(const SessionRecallInput& input,
                               const SessionRecallHandles& handles) {
  RecallContext context;
  context.input = input;
  // A scope that cannot be resolved ends the call before the cache is consulted or anything is
  // fetched.
  auto resolved = resolve_tool_scope(ScopeServices{handles.client, handles.sessions},
                                     input.workspace_id, input.project_id);
  if (!resolved) return err(std::move(resolved).error());
  context.scope = std::move(resolved).value();
  if (handles.sessions) {
    context.bound_folder = folder_on_this_disk(handles.sessions->snapshot_state().folder_path);
  }
  if (context.bound_folder) {
    context.checkout = client::checkout_locator_for_path(*context.bound_folder);
    // Set only when a folder is bound but gives no locator. With no folder at all it stays false,
    // and both caching and the project search remain possible.
    context.checkout_scope_unconfirmed = !context.checkout;
  }
  derive_recall_cache_key(context);

  LocalResultCache& cache = recall_cache_of(handles);
  if (context.cache_key) {
    if (auto hit = lookup_recall_cache(cache, *context.cache_key)) {
      spdlog::debug("recall cache hit: key={}", *context.cache_key);
      // Done on a hit as well as after a full recall; a call that ends in an error leaves the
      // unread state alone.
      clear_session_grounding_unread(handles.sessions);
      return build_cached_recall_reply(std::move(*hit));
    }
  }

  auto gathered = gather_recall(context, handles.client, handles.product);
  if (!gathered) return err(std::move(gathered).error());
  RecallMaterial material =
      apply_recall_supplements(context, std::move(gathered).value(), handles.client);

  std::vector<json> project_matches;
  // Support takes both recalled items and at least one decision or document match. Four items with
  // no match, or two matches with no items, still lead to the project search.
  const bool recall_supported = material.recall_count != 0 &&
                                (!material.decision_matches.empty() ||
                                 !material.doc_matches.empty());
  // An unset `include_related` counts as wanted; only an explicit false turns the search off.
  if (!context.checkout_scope_unconfirmed && input.include_related != false && !recall_supported) {
    project_matches = augment_with_project_matches(
        RecallSearchScope{input.query, context.scope.workspace_id, context.scope.project_id,
                          context.checkout},
        handles.client);
  }

  std::optional<std::string> session_id;
  if (handles.sessions) session_id = handles.sessions->snapshot_state().session_id;
  // The rollout is asked only while both grounding settings have their default values; changing
  // either one keeps the call in shadow mode, where the usual listing is printed.
  std::string mode = "shadow";
  if (grounding_max_hits() == GROUNDING_DEFAULT_MAX_HITS &&
      grounding_min_score() == GROUNDING_DEFAULT_MIN_SCORE) {
    mode = evaluate_grounding_rollout(context.caller_identity,
                                      recall_uuid_text(context.scope.workspace_id),
                                      recall_uuid_text(context.scope.project_id));
  }
  // Has to run while `material.recall` still holds the recall, and the result must outlive the
  // rendering, which takes it by pointer.
  const GroundingSelection grounding =
      select_grounding_evidence(material.recall, session_id, mode);

  // `.recall` is null because this overload receives the recall as its second argument. The match
  // spans point into `material` and `project_matches`, which stay in place until the text is made.
  RenderedRecall rendered = render_recall_reply(
      RecallReplyParts{
          .query = input.query,
          .recall = nullptr,
          .results_past = material.results_past,
          .decision_matches = material.decision_matches,
          .doc_matches = material.doc_matches,
          .project_matches = project_matches,
          .grounding = &grounding,
          .checkout_scope_unconfirmed = context.checkout_scope_unconfirmed,
      },
      std::move(material.recall));
  // Stored before the scope note is added and before the text and JSON are moved into the result,
  // so the entry holds the reply without the note.
  store_recall_cache(cache, context, rendered.text, rendered.structured);

  std::string text = std::move(rendered.text);
  if (context.scope.note) text = *context.scope.note + "\n" + text;
  types::ToolResult result =
      tool_result_from_text_and_json(std::move(text), std::move(rendered.structured));
  clear_session_grounding_unread(handles.sessions);
  return result;
}

std::shared_ptr<BoundTool> make_session_recall_tool(SessionRecallHandles handles) {
  return bind_tool<SessionRecallInput>(SESSION_RECALL_TOOL, SessionRecallTool{std::move(handles)});
}

}  // namespace qx::tools
