/*
 * Runs one memory node or decision action per call. The entry point at the end matches the action
 * key against a table and calls that row's handler, which checks its inputs first and returns the
 * first error it meets. Handlers that work on an existing node turn the caller's reference, an id
 * or a title, into an id, in most cases with the help of a listing of the call's scope, and then
 * make the client call. The reply JSON goes back beside a short text, with any note on scope or
 * resolution in front of it. What the handlers share travels in the `MemoryCall`.
 */
#include "mcp-tools/domains/memory/node_actions.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "mcp-client/calls/memory_nodes.hpp"
#include "mcp-tools/domains/display/access_drift.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/memory/action_support.hpp"
#include "mcp-tools/domains/memory/create_node_tool.hpp"
#include "mcp-tools/domains/memory/decisions.hpp"
#include "mcp-tools/domains/memory/decisions_tool.hpp"
#include "mcp-tools/domains/memory/dispatch.hpp"
#include "mcp-tools/domains/memory/listing.hpp"
#include "mcp-tools/domains/memory/lookup.hpp"
#include "mcp-tools/domains/memory/nodes.hpp"
#include "mcp-tools/domains/memory/reply.hpp"
#include "mcp-tools/domains/memory/scoped_write.hpp"
#include "mcp-tools/domains/memory/search.hpp"
#include "mcp-tools/domains/scope/scope_resolution.hpp"
#include "mcp-tools/domains/warm_cache/warm_cache.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

using nlohmann::json;
using types::ClientError;
using types::Uuid;

namespace {

using Outcome = Result<types::ToolResult, ClientError>;

// Bounds how far a title lookup can see: bulk delete and supersede match titles only among the
// nodes this listing returns, so a node beyond the first 100 has to be named by its UUID in
// `run_supersede_node`, which then skips the listing.
constexpr std::int64_t kNodeLookupListing = 100;
constexpr std::uint64_t kNodeListingCostMs = 120;

ClientError node_refusal(std::string text) { return ClientError::Validation{std::move(text)}; }

ScopeServices scope_services_of(const MemoryCall& call) {
  return ScopeServices{call.client, call.sessions};
}

// Puts an optional note in front of a reply text. Without a note the separator is dropped too, so
// the text comes back unchanged; with note "N", separator "\n" and text "T" the result is "N\nT".
std::string prefixed(const std::optional<std::string>& note, std::string_view separator,
                     std::string text) {
  if (!note) return text;
  return *note + std::string(separator) + text;
}

// The first of the members that holds a string; `fallback` otherwise.
std::string node_text(const json& node, std::initializer_list<std::string_view> keys,
                      std::string_view fallback) {
  // Keys are tried in the order given, so a record that holds both `node_type` and `type` as
  // strings shows `node_type`.
  for (const auto key : keys) {
    if (const auto* text = types::json_string_member(node, key)) return *text;
  }
  return std::string(fallback);
}

// At most 100 nodes of the call's scope, filtered by the node type as given.
Result<types::JsonValue, ClientError> list_nodes_for_lookup(const MemoryCall& call) {
  // The effective workspace and project are used here, not the raw input ids. Because the call's
  // `node_type` also filters, a reference by title can miss a node of another type when the caller
  // sends one.
  return client::client_list_nodes(call.client, {.workspace_id = call.effective_workspace,
                                                 .project_id = call.effective_project,
                                                 .node_type = call.input.node_type,
                                                 .limit = kNodeLookupListing});
}

// The listing comes first even for a UUID, so a listing failure fails the
// call whatever the reference.
Result<ResolvedReference, ClientError> resolve_node_reference(const MemoryCall& call,
                                                              std::string_view reference) {
  auto listing = list_nodes_for_lookup(call);
  if (!listing) return qx::err(std::move(listing).error());
  return resolve_item_reference("nodes", reference, listing->get(), NODE_TITLE_MEMBERS);
}

// Checks that a node type and a title are there, then leaves the rest to `run_memory_create_node`.
// Unlike `run_create_node`, it passes the type word on without normalising it here, and it hands
// over the raw workspace and project ids.
Outcome run_create(const MemoryCall& call) {
  auto node_type = require_node_type_for_create(call.input.node_type);
  if (!node_type) return qx::err(std::move(node_type).error());
  auto title = require_title_for_create(call.input.title);
  if (!title) return qx::err(std::move(title).error());
  const CreateMemoryNodeInput input{.node_type = std::move(node_type).value(),
                                    .title = std::move(title).value(),
                                    .content = call.input.content,
                                    .workspace_id = call.input.workspace_id,
                                    .project_id = call.input.project_id,
                                    .metadata = call.input.metadata};
  return run_memory_create_node(input, {call.client, call.sessions}, call.context);
}

// Does the whole creation itself: check the inputs, translate the type word, write through the
// scope runner, then build the reply. The order of the checks decides which error the caller sees:
// with node type "goal" and no title, the missing title is reported, and only with a title does
// "goal" get its own refusal.
Outcome run_create_node(const MemoryCall& call) {
  auto word = require_node_type_for_create_node(call.input.node_type);
  if (!word) return qx::err(std::move(word).error());
  auto title = require_title_for_create_node(call.input.title);
  if (!title) return qx::err(std::move(title).error());
  auto node_type = normalize_node_type(*word);
  if (!node_type) return qx::err(std::move(node_type).error());
  // The trim serves this test only. A title of nothing but spaces is refused, while any other
  // title is sent with its surrounding white space as it stands.
  if (types::trim_white_space(*title).empty()) return qx::err(node_refusal("title is required"));

  // The workspace and project are left out of the request and go to `run_with_validated_scope`
  // separately. The request stays const, and the lambda takes its copy by value, so one attempt
  // cannot alter what a later one starts from.
  const client::CreateNodeRequest request{.node_type = std::move(node_type).value(),
                                          .title = std::move(title).value(),
                                          .content = call.input.content,
                                          .metadata = call.input.metadata};
  auto written = run_with_validated_scope(
      request, scope_services_of(call), call.input.workspace_id, call.input.project_id,
      [](const client::McpClient& client, client::CreateNodeRequest attempt) {
        return memory_create_node_action(client, std::move(attempt));
      });
  if (!written) return qx::err(std::move(written).error());
  // Only the node is taken out of `written`; its `scope` member is still read below, for the
  // annotation and for the note.
  json node = written->value.take();
  // The id is copied into its own string before the node is moved into the result, so the text
  // below does not depend on the order in which the arguments are evaluated.
  const std::string id = node_text(node, {"id"}, "unknown");
  annotate_result_with_scope_recovery(node, written->scope);
  add_completion_markers(node, "create_node");
  return tool_result_from_text_and_json(
      prefixed(written->scope.note, "\n", "Node created (ID: " + id + ").\nProgress: completed."),
      std::move(node));
}

// Resolves the reference first, then fetches the node by the resolved id in a second request, so
// the reply shows the fetched record and not the row of the listing.
Outcome run_get_node(const MemoryCall& call) {
  auto reference = require_node_id(call.input.node_id);
  if (!reference) return qx::err(std::move(reference).error());
  auto resolved = resolve_node_reference(call, types::trim_white_space(*reference));
  if (!resolved) return qx::err(std::move(resolved).error());
  auto node = client::client_get_node(call.client, resolved->id);
  if (!node) return qx::err(std::move(node).error());
  json record = node->take();
  // The text is finished before `record` is moved into the result. A record with type "Fact",
  // title "Build order" and id "a1" reads "[Fact] Build order", then "ID: a1"; one with none of
  // these members reads "[unknown] Untitled", then "ID: unknown".
  std::string text = "[" + node_text(record, {"node_type", "type"}, "unknown") + "] " +
                     node_text(record, {"title", "summary"}, "Untitled") +
                     "\nID: " + node_text(record, {"id"}, "unknown");
  return tool_result_from_text_and_json(prefixed(resolved->note, "\n\n", std::move(text)),
                                        std::move(record));
}

// Resolves the reference, gathers the fields to change and sends them in one update. The
// resolution comes before the check for an empty update, so a reference that cannot be resolved is
// reported even when there is nothing to change.
Outcome run_update_node(const MemoryCall& call) {
  auto reference = require_node_id(call.input.node_id);
  if (!reference) return qx::err(std::move(reference).error());
  auto resolved = resolve_node_reference(call, types::trim_white_space(*reference));
  if (!resolved) return qx::err(std::move(resolved).error());
  client::MemoryItemUpdate update{
      .title = call.input.title,
      .content = call.input.content ? call.input.content : call.input.new_content,
      .metadata = call.input.metadata};
  // An update with no field set stops here and sends no write request.
  if (!update.title && !update.content && !update.metadata) {
    return qx::err(node_refusal(
        "update_node requires at least one of: title, content (or new_content), metadata"));
  }
  auto updated = client::client_update_node(call.client, resolved->id, update);
  if (!updated) return qx::err(std::move(updated).error());
  json value = updated->take();
  add_completion_markers(value, "update_node");
  return tool_result_from_text_and_json(
      prefixed(resolved->note, "\n",
               "Node updated: " + resolved->id.to_string() + ".\nProgress: completed."),
      std::move(value));
}

// Deletes every node of the listing that matches the reference exactly, one request at a time. A
// failed deletion is counted and the loop goes on; earlier deletions are not rolled back. The call
// then returns a result and not an error, so a caller has to read the `errors` count to learn of
// failures.
Outcome run_bulk_delete(const MemoryCall& call, std::string_view reference, const json& listing) {
  const auto matches = exact_lookup_matches(listing, reference, NODE_TITLE_MEMBERS);
  // No match at all is an error, not a result with zero deletions, so a mistyped title does not
  // pass for a finished clean-up.
  if (matches.empty()) {
    return qx::err(node_refusal("No exact node matches for \"" + std::string(reference) +
                                "\" to bulk-delete. Use list_nodes to inspect IDs."));
  }
  std::int64_t deleted = 0;
  std::int64_t errors = 0;
  std::string lines;
  // Each match adds to exactly one counter, so `deleted` plus `errors` equals `matched`. With
  // three matches and one failure the JSON holds deleted 2, errors 1, matched 3, and the text has
  // one line for each node.
  for (const auto& match : matches) {
    const std::string id = match.id.to_string();
    auto done = client::client_delete_node(call.client, match.id);
    if (done) {
      ++deleted;
      lines += "- deleted \"" + match.title + "\" (" + id + ")\n";
    } else {
      ++errors;
      lines +=
          "- FAILED \"" + match.title + "\" (" + id + "): " + types::to_string(done.error()) + "\n";
    }
  }
  std::string text = "Bulk delete for \"" + std::string(reference) +
                     "\": " + std::to_string(deleted) + " node(s) deleted, " +
                     std::to_string(errors) + " error(s).\n" + lines;
  return tool_result_from_text_and_json(
      std::move(text), json{{"deleted", deleted},
                            {"errors", errors},
                            {"matched", static_cast<std::int64_t>(matches.size())}});
}

// Fetches the listing itself instead of calling `resolve_node_reference`, because both paths need
// it: bulk delete searches it for exact matches, and the single delete resolves the reference
// against it.
Outcome run_delete_node(const MemoryCall& call) {
  auto given = require_node_id(call.input.node_id);
  if (!given) return qx::err(std::move(given).error());
  // This is a view into the text held by `given`, so `given` has to stay alive until the last use
  // of `reference`.
  const std::string_view reference = types::trim_white_space(*given);
  auto listing = list_nodes_for_lookup(call);
  if (!listing) return qx::err(std::move(listing).error());
  // An absent `delete_all` counts as false. With true, the single-node resolution below is
  // skipped, and with it any note about which node was picked.
  if (call.input.delete_all.value_or(false))
    return run_bulk_delete(call, reference, listing->get());

  auto resolved = resolve_item_reference("nodes", reference, listing->get(), NODE_TITLE_MEMBERS);
  if (!resolved) return qx::err(std::move(resolved).error());
  auto deleted = client::client_delete_node(call.client, resolved->id);
  if (!deleted) return qx::err(std::move(deleted).error());
  return tool_result_from_text_and_json(
      prefixed(resolved->note, "\n", "Node deleted successfully."), deleted->take());
}

// Lists the nodes of the scope, first trying the warm cache for the two filters it covers. A hit
// is rendered and returned without a listing request; a miss falls through to the client and hands
// the fresh listing to the cache. Both paths render the listing the same way.
Outcome run_list_nodes(const MemoryCall& call) {
  // The normalised filter only decides on the cache and forms its key: " Preference " becomes
  // "preference" and qualifies. The request to the client still carries `node_type` as the caller
  // gave it.
  const std::string filter =
      types::ascii_lowercase(types::trim_white_space(call.input.node_type.value_or("")));
  // The key ignores the limit, so a limited listing is never served from or
  // written to the warm cache; a caller without a user scope has none.
  const auto user_scope = user_scope_key_or_default();
  const bool warm = (filter == "preference" || filter == "constraint") &&
                    call.effective_workspace.has_value() && !call.input.limit &&
                    user_scope.has_value();
  std::optional<WarmCacheRequest> warm_request;
  if (warm) {
    // Dereferencing the workspace is sound here because `warm` already requires it to be set. The
    // same request object serves the lookup and, after a miss, the write-through, so both use one
    // key.
    warm_request =
        WarmCacheRequest{.cache_key = preferences_warm_cache_key(
                             *call.effective_workspace, user_scope, call.effective_project, filter),
                         .user_scope = user_scope,
                         .workspace_id = *call.effective_workspace,
                         .project_id = call.effective_project};
    if (auto hit = acceleration_cache_lookup(call.acceleration, call.product,
                                             WarmCacheKind::PreferencesHot, *warm_request,
                                             kNodeListingCostMs)) {
      json listing = hit->value.take();
      // Rendering reads `listing`, so it has to come before the move into the result; inside a
      // single call the order of the arguments would not be guaranteed.
      std::string text = render_item_listing("memory nodes", listing);
      return tool_result_from_text_and_json(std::move(text), std::move(listing));
    }
  }
  auto listed = client::client_list_nodes(call.client, {.workspace_id = call.effective_workspace,
                                                        .project_id = call.effective_project,
                                                        .node_type = call.input.node_type,
                                                        .limit = call.input.limit});
  if (!listed) return qx::err(std::move(listed).error());
  json listing = listed->take();
  // Reached only after a miss and a successful listing, since a failed one has already returned.
  // The listing is handed over before it is moved into the result below.
  if (warm_request) {
    spawn_acceleration_write_through(call.acceleration, call.product, WarmCacheKind::PreferencesHot,
                                     std::move(*warm_request), listing);
  }
  std::string text = render_item_listing("memory nodes", listing);
  return tool_result_from_text_and_json(std::move(text), std::move(listing));
}

// Replaces a node's content by superseding the node. A UUID is used directly, without a listing,
// unlike in get, update and delete; any other reference is ranked against the listing. Nothing is
// written when there is no candidate or when the choice is ambiguous.
Outcome run_supersede_node(const MemoryCall& call) {
  auto given = require_node_id(call.input.node_id);
  if (!given) return qx::err(std::move(given).error());
  auto new_content = require_new_content(call.input.new_content);
  if (!new_content) return qx::err(std::move(new_content).error());
  const std::string reference(types::trim_white_space(*given));

  std::optional<Uuid> old_id;
  std::optional<std::string> note;
  if (auto parsed = Uuid::parse(reference)) {
    old_id = *parsed;
  } else {
    auto listing = list_nodes_for_lookup(call);
    if (!listing) return qx::err(std::move(listing).error());
    // A reply in which no list can be found is ranked as an empty array, so it leads to the "No
    // nodes match" refusal and not to a null dereference.
    const json* items = unwrap_list_envelope(listing->get());
    const auto candidates =
        rank_lookup_candidates(items != nullptr ? *items : json::array(), reference,
                               NODE_TITLE_MEMBERS, LOOKUP_RESOLVE_LIMIT);
    if (candidates.empty()) {
      return qx::err(node_refusal("No nodes match \"" + reference +
                                  "\". Use memory(action=\"list_nodes\") or "
                                  "memory(action=\"search\", query=\"" +
                                  reference + "\") to find the node id."));
    }
    // An ambiguous reference ends the call with the candidates shown, before the supersede
    // request, so that the caller can choose an id.
    if (lookup_is_ambiguous(candidates)) return render_supersede_candidates(reference, candidates);
    const LookupCandidate& best = candidates.front();
    old_id = best.id;
    // Only an inexact match gets a note. It tells the caller which node was picked, as the title
    // may differ from what was typed.
    if (!best.exact) {
      note = "Resolved node \"" + reference + "\" to **" + best.title +
             "** (id: " + best.id.to_string() + ").";
    }
  }
  // `old_id` is set on both paths that reach this line: from the parsed UUID or from the best
  // candidate.
  auto superseded =
      client::client_supersede_node(call.client, *old_id, *new_content, call.input.reason);
  if (!superseded) return qx::err(std::move(superseded).error());
  json value = superseded->take();
  // The old id is the one resolved above, while the new id is read from the reply and shows as
  // "unknown" if `new_node_id` is not a string there. The text is built before `value` is moved.
  std::string text = "Node superseded: " + old_id->to_string() + " \u2192 " +
                     node_text(value, {"new_node_id"}, "unknown") + ".";
  return tool_result_from_text_and_json(prefixed(note, "\n", std::move(text)), std::move(value));
}

// Copies the decision filters into the input of the decisions tool and runs it. An access drift
// error becomes an empty result with a notice; other errors pass through unchanged.
Outcome run_decisions(const MemoryCall& call) {
  const MemoryInput& in = call.input;
  const MemoryDecisionsInput input{.workspace_id = in.workspace_id,
                                   .project_id = in.project_id,
                                   .query = in.query,
                                   .category = in.category,
                                   .limit = in.limit,
                                   .sort = in.sort,
                                   .status = in.status,
                                   .since = in.since,
                                   .offset = in.offset,
                                   .source = in.source};
  auto listed =
      run_memory_decisions(input, {call.client, call.sessions, call.product}, call.context);
  if (!listed) {
    if (is_access_drift_error(listed.error())) {
      return empty_result_with_access_drift_notice("decisions", call.effective_workspace);
    }
    return listed;
  }
  // Only a successful read is acknowledged: the drift notice and the errors have returned by now.
  // `sessions` may be null, hence the test.
  if (call.sessions) acknowledge_memory_read(*call.sessions);
  return listed;
}

// Only the title is checked here; the other fields are copied as given into the input of
// `memory_create_decision`, which also receives the client and sessions.
Outcome run_create_decision(const MemoryCall& call) {
  const MemoryInput& in = call.input;
  auto title = require_title(in.title);
  if (!title) return qx::err(std::move(title).error());
  CreateDecisionInput input{.confidence = in.confidence,
                            .title = std::move(title).value(),
                            .workspace_id = in.workspace_id,
                            .project_id = in.project_id,
                            .content = in.content,
                            .rationale = in.rationale,
                            .alternatives = in.alternatives.items,
                            .scope = in.scope,
                            .supersedes = in.supersedes,
                            .category = in.category,
                            .tags = in.tags.items,
                            .session_id = in.session_id};
  return memory_create_decision(input, scope_services_of(call));
}

// Checks the reference, for which `decision_id` and `node_id` are both offered, before the action
// word, so a call that lacks all of them hears about the reference first. The raw scope ids go
// along with the input.
Outcome run_decision_action(const MemoryCall& call) {
  const MemoryInput& in = call.input;
  auto reference = require_decision_id(in.decision_id, in.node_id);
  if (!reference) return qx::err(std::move(reference).error());
  auto word = require_decision_action(in.decision_action);
  if (!word) return qx::err(std::move(word).error());
  const DecisionActionInput input{.decision_id = std::move(reference).value(),
                                  .decision_action = std::move(word).value(),
                                  .workspace_id = in.workspace_id,
                                  .project_id = in.project_id,
                                  .successor_id = in.successor_id,
                                  .reason = in.reason,
                                  .title = in.title};
  return memory_apply_decision_action(input, scope_services_of(call));
}

struct NodeRoute {
  std::string_view action;
  Outcome (*run)(const MemoryCall&);
};

// An action is reachable only through a row here, so a new handler needs one. Names are compared
// exactly and the first equal row wins, which means they must stay distinct.
constexpr NodeRoute kNodeRoutes[] = {
    {"create", run_create},
    {"create_node", run_create_node},
    {"get_node", run_get_node},
    {"update_node", run_update_node},
    {"delete_node", run_delete_node},
    {"list_nodes", run_list_nodes},
    {"supersede_node", run_supersede_node},
    {"decisions", run_decisions},
    {"create_decision", run_create_decision},
    {"decision_action", run_decision_action},
};

}  // namespace

// Matches on `action_key`, while the refusal quotes `input.action`, the word the caller sent.
Result<types::ToolResult, types::ClientError> run_memory_node_action(const MemoryCall& call) {
  for (const auto& route : kNodeRoutes) {
    if (route.action == call.action_key) return route.run(call);
  }
  return qx::err(ClientError::Validation{unknown_memory_action_message(call.input.action)});
}

}  // namespace qx::tools
