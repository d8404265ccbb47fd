/*
 * Runs one memory action on a diagram, document or roadmap and answers with text plus JSON.
 * run_memory_doc_action compares the action key with the known names and calls one handler, which
 * checks its input, calls the client and returns the first error it meets. Creates go through
 * run_with_validated_scope and share created_reply; diagram reads, updates and deletes first turn
 * a loose reference into an id and put the resolver's note in front of the reply. Handlers keep no
 * state between calls: what they share is the client, the sessions and the effective scope carried
 * by MemoryCall.
 */
#include "mcp-tools/domains/memory/doc_actions.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/calls/memory_diagrams.hpp"
#include "mcp-client/calls/memory_docs.hpp"
#include "mcp-tools/domains/display/access_drift.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/memory/action_support.hpp"
#include "mcp-tools/domains/memory/diagrams.hpp"
#include "mcp-tools/domains/memory/dispatch.hpp"
#include "mcp-tools/domains/memory/doc_match.hpp"
#include "mcp-tools/domains/memory/docs.hpp"
#include "mcp-tools/domains/memory/listing.hpp"
#include "mcp-tools/domains/memory/lookup.hpp"
#include "mcp-tools/domains/memory/reply.hpp"
#include "mcp-tools/domains/memory/scoped_write.hpp"
#include "mcp-tools/domains/warm_cache/warm_cache.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace {

using Json = nlohmann::json;
using ActionResult = Result<types::ToolResult, types::ClientError>;

types::ClientError doc_refusal(std::string message) {
  return types::ClientError::Validation{std::move(message)};
}

// Falls back to "unknown" when the reply is no object, has no id or has one that is not a string.
// The create has succeeded by then, so an odd reply must still yield a confirmation and not an
// error.
std::string reply_id_or_unknown(const Json& reply) {
  if (reply.is_object()) {
    if (auto it = reply.find("id"); it != reply.end() && it->is_string()) {
      return it->get<std::string>();
    }
  }
  return "unknown";
}

// The separator appears only together with a note, so text without one comes back unchanged. A
// note "N" with separator "\n" and text "Doc deleted successfully." gives two lines, the note
// first.
std::string with_note(const std::optional<std::string>& note, std::string_view separator,
                      std::string text) {
  if (!note) return text;
  return *note + std::string(separator) + text;
}

ScopeServices scope_services(const MemoryCall& call) { return {call.client, call.sessions}; }

// Sessions may be null, and then nothing is recorded. Callers reach this only after their fetch or
// search has succeeded, so a failed read is not acknowledged.
void acknowledge_doc_read(const MemoryCall& call) {
  if (call.sessions) acknowledge_memory_read(*call.sessions);
}

// A create's reply: recovery facts, markers, the confirmation line and the
// scope note in front.
ActionResult created_reply(std::string_view kind, const std::string& title,
                           ScopedWrite<types::JsonValue> written, std::string_view action) {
  // The JSON leaves written.value here while written.scope stays behind, because its recovery
  // facts and its note are still needed below.
  Json reply = written.value.take();
  annotate_result_with_scope_recovery(reply, written.scope);
  const std::string id = reply_id_or_unknown(reply);
  add_completion_markers(reply, action);
  std::string text = std::string(kind) + " created: " + title + " (ID: " + id +
                     ").\nProgress: completed.";
  // The reply is moved only now, after its id has been copied into the text.
  return tool_result_from_text_and_json(with_note(written.scope.note, "\n", std::move(text)),
                                        std::move(reply));
}

// ---- diagrams ----

Result<ResolvedReference, types::ClientError> lookup_diagram(const MemoryCall& call,
                                                             const std::string& raw_id) {
  // Turns what the caller typed into a diagram id by matching it against one listing of the
  // effective scope. The listing is fetched before the text is looked at, so a listing error ends
  // get_diagram, update_diagram and delete_diagram before they touch a diagram.
  const std::string text(types::trim_white_space(raw_id));
  client::DiagramListFilter filter;
  filter.workspace_id = call.effective_workspace;
  filter.project_id = call.effective_project;
  filter.is_personal = call.is_personal;
  // A fixed page, independent of the caller's limit: that limit sizes what list_diagrams shows and
  // must not shrink the set a title is searched in.
  filter.limit = 100;
  filter.diagram_type = call.input.diagram_type;
  auto listing = client::client_list_diagrams(call.client, filter);
  if (!listing) return qx::err(std::move(listing).error());
  return resolve_item_reference("diagrams", text, listing->get(), DIAGRAM_TITLE_MEMBERS);
}

ActionResult create_diagram(const MemoryCall& call, const ScopeRecoveryOps& ops) {
  auto title = require_title(call.input.title);
  if (!title) return qx::err(std::move(title).error());
  auto content = require_mermaid_content(call.input.content);
  if (!content) return qx::err(std::move(content).error());
  CreateDiagramRequest request;
  // Copied and not moved, since created_reply names the title again after the request has been
  // sent. The content has no later use and can be moved.
  request.title = *title;
  request.content = std::move(*content);
  request.diagram_type = call.input.diagram_type;
  request.metadata = call.input.metadata;
  request.is_personal = call.is_personal;
  // The caller's own workspace and project ids travel as separate arguments, and the request's
  // scope is left unset here. run_with_validated_scope is given both, together with the create to
  // run and the recovery operations.
  auto written = run_with_validated_scope(request, scope_services(call), call.input.workspace_id,
                                          call.input.project_id, memory_create_diagram_action, ops);
  if (!written) return qx::err(std::move(written).error());
  return created_reply("Diagram", *title, std::move(written).value(), "create_diagram");
}

ActionResult get_diagram(const MemoryCall& call) {
  auto raw = require_diagram_id(call.input.diagram_id);
  if (!raw) return qx::err(std::move(raw).error());
  auto ref = lookup_diagram(call, *raw);
  if (!ref) return qx::err(std::move(ref).error());
  auto diagram = client::client_get_diagram(call.client, ref->id);
  if (!diagram) return qx::err(std::move(diagram).error());
  return tool_result_from_text_and_json(with_note(ref->note, "\n\n", "Diagram retrieved."),
                                        diagram->take());
}

ActionResult update_diagram(const MemoryCall& call) {
  auto raw = require_diagram_id(call.input.diagram_id);
  if (!raw) return qx::err(std::move(raw).error());
  auto ref = lookup_diagram(call, *raw);
  if (!ref) return qx::err(std::move(ref).error());
  client::UpdateDiagramRequest update;
  // The optional inputs are copied as they are, so a field the caller left out is still absent in
  // the update and is not confused with an empty value.
  update.title = call.input.title;
  update.content = call.input.content;
  update.diagram_type = call.input.diagram_type;
  update.metadata = call.input.metadata;
  auto reply = client::client_update_diagram(call.client, ref->id, update);
  if (!reply) return qx::err(std::move(reply).error());
  Json value = reply->take();
  add_completion_markers(value, "update_diagram");
  const std::string text = "Diagram updated: " + ref->id.to_string() + ".\nProgress: completed.";
  return tool_result_from_text_and_json(with_note(ref->note, "\n", text), std::move(value));
}

ActionResult delete_diagram(const MemoryCall& call) {
  auto raw = require_diagram_id(call.input.diagram_id);
  if (!raw) return qx::err(std::move(raw).error());
  // Nothing is deleted unless the reference resolves to one id; a lookup error returns before the
  // delete request.
  auto ref = lookup_diagram(call, *raw);
  if (!ref) return qx::err(std::move(ref).error());
  auto reply = client::client_delete_diagram(call.client, ref->id);
  if (!reply) return qx::err(std::move(reply).error());
  return tool_result_from_text_and_json(with_note(ref->note, "\n", "Diagram deleted successfully."),
                                        reply->take());
}

ActionResult list_diagrams(const MemoryCall& call) {
  client::DiagramListFilter filter;
  filter.workspace_id = call.effective_workspace;
  filter.project_id = call.effective_project;
  filter.is_personal = call.is_personal;
  filter.limit = call.input.limit;
  filter.diagram_type = call.input.diagram_type;
  auto listing = client::client_list_diagrams(call.client, filter);
  if (!listing) return qx::err(std::move(listing).error());
  // Rendered in its own statement because C++ leaves the evaluation order of arguments open:
  // inside the call below, take() could run before the listing is read.
  std::string text = render_diagram_listing(listing->get());
  return tool_result_from_text_and_json(std::move(text), listing->take());
}

// ---- documents ----

DocSearchRequest doc_search_of(const MemoryCall& call, std::string query) {
  // The common start of every search by words: effective scope, type, personal flag and the
  // caller's limit. The limit goes in raw, and search_memory_docs derives its page and result
  // sizes from it.
  DocSearchRequest request;
  request.limit = call.input.limit;
  request.query = std::move(query);
  request.doc_type = call.input.doc_type;
  request.workspace_id = call.effective_workspace;
  request.project_id = call.effective_project;
  request.is_personal = call.is_personal;
  return request;
}

ActionResult create_doc(const MemoryCall& call, const ScopeRecoveryOps& ops) {
  auto title = require_title(call.input.title);
  if (!title) return qx::err(std::move(title).error());
  // Only presence is checked, so an empty string passes and creates a document with empty content.
  if (!call.input.content) return qx::err(doc_refusal("content is required"));
  CreateDocRequest request;
  request.title = *title;
  request.content = *call.input.content;
  request.doc_type = call.input.doc_type;
  request.metadata = call.input.metadata;
  request.is_personal = call.is_personal;
  auto written = run_with_validated_scope(request, scope_services(call), call.input.workspace_id,
                                          call.input.project_id, memory_create_doc_action, ops);
  if (!written) return qx::err(std::move(written).error());
  return created_reply("Doc", *title, std::move(written).value(), "create_doc");
}

ActionResult get_doc_by_id(const MemoryCall& call, const types::Uuid& doc_id) {
  // Reads one document through the warm cache. The key combines workspace, user scope, project and
  // document id, so readers in different scopes do not share an entry.
  MemoryWarmRead read;
  read.product = call.product;
  read.kind = WarmCacheKind::DocHot;
  read.user_scope = user_scope_key_or_default();
  read.workspace_id = call.effective_workspace;
  read.project_id = call.effective_project;
  read.baseline_ms = 300;
  // The key needs a workspace; without one cache_key keeps its initial value.
  if (call.effective_workspace) {
    // The canonical form, so that every spelling of one id shares the entry.
    read.cache_key = doc_warm_cache_key(*call.effective_workspace, read.user_scope,
                                        call.effective_project, doc_id.to_string());
  }
  auto doc = memory_warm_cache_read_through(
      read, [&]() -> Result<Json, types::ClientError> {
        // The loader hands a client error back unchanged, and it then becomes the error of the
        // whole read.
        auto loaded = memory_get_doc_action(call.client, doc_id);
        if (!loaded) return qx::err(std::move(loaded).error());
        return loaded->take();
      });
  if (!doc) return qx::err(std::move(doc).error());
  // Reached whether or not the loader had to run, so a document served from the cache counts as
  // read too.
  acknowledge_doc_read(call);
  // Rendered before the JSON is moved into the result on the next line.
  std::string text = render_doc(*doc);
  return tool_result_from_text_and_json(std::move(text), std::move(doc).value());
}

// A null pick, a missing id and an id that is no UUID all give the same empty answer, and get_doc
// then lists the candidates instead of failing. The id is returned by value, so it does not depend
// on the match list the pointer leads into.
std::optional<types::Uuid> picked_doc_id(const Json* pick) {
  if (!pick) return std::nullopt;
  const std::string* id = types::json_string_member(*pick, "id");
  if (!id) return std::nullopt;
  auto parsed = types::Uuid::parse(*id);
  if (!parsed) return std::nullopt;
  return *parsed;
}

// Ends in one of three ways: a UUID is read directly, words that name one document confidently
// fetch that document, and other words return a numbered candidate list for the caller to choose
// from. Only an empty match list or a failed call is an error.
ActionResult get_doc(const MemoryCall& call) {
  auto raw = require_doc_id(call.input.doc_id);
  if (!raw) return qx::err(std::move(raw).error());
  if (auto id = types::Uuid::parse(*raw)) return get_doc_by_id(call, *id);
  const std::string text(types::trim_white_space(*raw));
  if (text.empty()) return qx::err(doc_refusal("doc_id is required"));

  DocSearchRequest request = doc_search_of(call, text);
  // Type and personal flag are dropped for a read, so a title is found whatever type was passed
  // along with it. Workspace and project still bound the search.
  request.doc_type.reset();
  request.is_personal.reset();
  auto matches = search_memory_docs(call.client, request);
  if (!matches) return qx::err(std::move(matches).error());
  if (matches->empty()) {
    return qx::err(doc_refusal("No doc found matching \"" + text +
                               "\". Use list_docs to browse available docs."));
  }
  if (auto picked = picked_doc_id(pick_confident_doc(*matches, text))) {
    // The match is a listing entry used for ranking; the document itself is fetched by id. This
    // path asks the client directly and does not pass through the warm cache.
    auto doc = client::client_get_doc(call.client, *picked);
    if (!doc) return qx::err(std::move(doc).error());
    acknowledge_doc_read(call);
    std::string out = "Resolved doc query \"" + text + "\" to doc ID " + picked->to_string() +
                      ".\n\n" + render_doc(doc->get());
    return tool_result_from_text_and_json(std::move(out), doc->take());
  }
  // A candidate list counts as a read as well, although no single document was opened.
  acknowledge_doc_read(call);
  std::string out = render_doc_candidates(text, *matches);
  // The matches are moved into the JSON last, once the text has been rendered from them.
  Json structured{{"query", text}, {"matches", Json(std::move(matches).value())}};
  return tool_result_from_text_and_json(std::move(out), std::move(structured));
}

// Shared by update_doc and delete_doc. A UUID is accepted without any request; other text must
// lead to a single document, or the error returns before anything is changed.
Result<ResolvedDoc, types::ClientError> resolve_doc_argument(const MemoryCall& call) {
  auto raw = require_doc_id(call.input.doc_id);
  if (!raw) return qx::err(std::move(raw).error());
  const std::string text(types::trim_white_space(*raw));
  return resolve_doc_by_title(call.client, text, doc_search_of(call, text));
}

ActionResult update_doc(const MemoryCall& call) {
  auto doc = resolve_doc_argument(call);
  if (!doc) return qx::err(std::move(doc).error());
  client::UpdateDocRequest update;
  update.title = call.input.title;
  update.content = call.input.content;
  update.doc_type = call.input.doc_type;
  auto reply = client::client_update_doc(call.client, doc->id, update);
  if (!reply) return qx::err(std::move(reply).error());
  Json value = reply->take();
  add_completion_markers(value, "update_doc");
  const std::string text = "Doc updated: " + doc->id.to_string() + ".\nProgress: completed.";
  return tool_result_from_text_and_json(with_note(doc->note, "\n", text), std::move(value));
}

ActionResult delete_doc(const MemoryCall& call) {
  auto doc = resolve_doc_argument(call);
  if (!doc) return qx::err(std::move(doc).error());
  auto reply = client::client_delete_doc(call.client, doc->id);
  if (!reply) return qx::err(std::move(reply).error());
  return tool_result_from_text_and_json(with_note(doc->note, "\n", "Doc deleted successfully."),
                                        reply->take());
}

ActionResult list_docs(const MemoryCall& call) {
  // A missing query and one of blanks only both become the empty string, which selects the plain
  // listing further down.
  const std::string query(
      call.input.query ? types::trim_white_space(*call.input.query) : std::string_view());
  // With a query the answer is ranked matches, and finding none is still a successful reply with
  // an empty "matches" array. get_doc treats the same situation as an error.
  if (!query.empty()) {
    auto matches = search_memory_docs(call.client, doc_search_of(call, query));
    if (!matches) return qx::err(std::move(matches).error());
    std::string text =
        matches->empty()
            ? "No docs found matching \"" + query + "\". Use list_docs without query to browse all."
            : render_doc_candidates(query, *matches);
    Json structured{{"query", query}, {"matches", Json(std::move(matches).value())}};
    return tool_result_from_text_and_json(std::move(text), std::move(structured));
  }
  client::DocListFilter filter;
  filter.workspace_id = call.effective_workspace;
  filter.project_id = call.effective_project;
  filter.doc_type = call.input.doc_type;
  filter.is_personal = call.is_personal;
  filter.limit = call.input.limit;
  auto listing = client::client_list_docs(call.client, filter);
  if (!listing) {
    // An access drift error on the plain listing is answered with an empty result and a notice
    // naming the effective workspace; other errors are passed on.
    if (is_access_drift_error(listing.error())) {
      return empty_result_with_access_drift_notice("docs", call.effective_workspace);
    }
    return qx::err(std::move(listing).error());
  }
  std::string text = render_item_listing("docs", listing->get());
  return tool_result_from_text_and_json(std::move(text), listing->take());
}

ActionResult create_roadmap(const MemoryCall& call, const ScopeRecoveryOps& ops) {
  auto title = require_title(call.input.title);
  if (!title) return qx::err(std::move(title).error());
  CreateRoadmapRequest request;
  request.title = *title;
  // Entries that cannot be read as milestones are skipped during conversion, so one of them does
  // not stop the roadmap from being created.
  request.milestones = milestones_from_values(call.input.milestones.items);
  request.is_personal = call.is_personal;
  auto written = run_with_validated_scope(request, scope_services(call), call.input.workspace_id,
                                          call.input.project_id, memory_create_roadmap_action, ops);
  if (!written) return qx::err(std::move(written).error());
  return created_reply("Roadmap", *title, std::move(written).value(), "create_roadmap");
}

}  // namespace

// Uses the default recovery operations; the other overload lets the caller supply them, and only
// the three creates receive them.
ActionResult run_memory_doc_action(const MemoryCall& call) {
  return run_memory_doc_action(call, default_scope_recovery_ops());
}

ActionResult run_memory_doc_action(const MemoryCall& call, const ScopeRecoveryOps& ops) {
  // The comparison is exact and case-sensitive, so action_key must already hold the spelling used
  // below. The final error quotes input.action, the text the caller gave.
  const std::string_view action = call.action_key;
  if (action == "create_diagram") return create_diagram(call, ops);
  if (action == "get_diagram") return get_diagram(call);
  if (action == "update_diagram") return update_diagram(call);
  if (action == "delete_diagram") return delete_diagram(call);
  if (action == "list_diagrams") return list_diagrams(call);
  if (action == "create_doc") return create_doc(call, ops);
  if (action == "get_doc") return get_doc(call);
  if (action == "update_doc") return update_doc(call);
  if (action == "delete_doc") return delete_doc(call);
  if (action == "list_docs") return list_docs(call);
  if (action == "create_roadmap") return create_roadmap(call, ops);
  return qx::err(doc_refusal(unknown_memory_action_message(call.input.action)));
}

}  // namespace qx::tools
