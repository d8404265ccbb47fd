/*
 * Turns an event action's name and input into API requests and a reply that pairs text with JSON.
 * run_event_action picks the handler, and run_memory_event_action first packs the call's handles
 * into the EventActionServices that the handlers take. Getting, updating and deleting fetch a
 * listing with list_for_event_lookup and match the caller's text against it, while distilling
 * parses an id directly. Creating and importing write through run_with_validated_scope, whose
 * scope outcome ends up in both the text and the JSON. Listing may be answered from the warm cache
 * and otherwise hands its fresh result to that cache. A failed step normally ends the handler with
 * its error; a missing event on get, a failed item in a bulk delete and access drift on a listing
 * become ordinary replies instead.
 */
#include "mcp-tools/domains/memory/event_actions.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "mcp-client/calls/memory_events.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/display/access_drift.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/memory/action_support.hpp"
#include "mcp-tools/domains/memory/dispatch.hpp"
#include "mcp-tools/domains/memory/events.hpp"
#include "mcp-tools/domains/memory/listing.hpp"
#include "mcp-tools/domains/memory/lookup.hpp"
#include "mcp-tools/domains/memory/records.hpp"
#include "mcp-tools/domains/memory/reply.hpp"
#include "mcp-tools/domains/warm_cache/warm_cache.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace {

using types::ClientError;
using types::JsonValue;
using types::ToolResult;
using types::Uuid;
using EventReply = Result<ToolResult, ClientError>;

// Upper limit of the listing that get, update and delete match against. It also bounds bulk
// deletion: an event that the service leaves out of this page cannot be matched by its title.
constexpr std::int64_t kEventLookupListing = 100;
// What the API listing is expected to cost; only the cache's savings metric
// reads it.
constexpr std::uint64_t kEventListingBaselineMs = 130;

// Refusals raised in this file itself carry the Validation kind, so a caller can tell them from a
// failed request.
ClientError event_refusal(std::string text) { return ClientError::Validation{std::move(text)}; }

// The events the lookup text is resolved against: the scope's workspace
// and project, the type as a filter.
struct EventLookup {
  std::string text;  // the trimmed event_id
  // Owned here so that both resolve_event and the bulk delete can read the same reply without a
  // second request.
  JsonValue listing;
};

// Resolves the scope before listing, so a scope failure costs no listing request. The input's
// event_type narrows the result: with a type set, a title belonging to an event of another type
// finds no match. Surrounding white space is dropped from the lookup text, so "  Fix login " is
// looked up as "Fix login".
Result<EventLookup, ClientError> list_for_event_lookup(const MemoryInput& input,
                                                       const EventActionServices& services,
                                                       const std::string& event_id) {
  auto scope = resolve_memory_scope(services.scope, input.workspace_id, input.project_id);
  if (!scope) return qx::err(std::move(scope).error());
  auto listing = client::list_memory_events(services.scope.client, kEventLookupListing,
                                            input.event_type, scope->workspace_id,
                                            scope->project_id);
  if (!listing) return qx::err(std::move(listing).error());
  return EventLookup{std::string(types::trim_white_space(event_id)), std::move(listing).value()};
}

// Works on the fetched listing and makes no request. The result carries the id for the next call
// and possibly a note, which the handlers put in front of their reply text.
Result<ResolvedReference, ClientError> resolve_event(const EventLookup& lookup) {
  return resolve_item_reference("events", lookup.text, lookup.listing.get(), EVENT_TITLE_MEMBERS);
}

// The session handle may be null; the read then goes unrecorded and the action still succeeds.
void acknowledge_event_read(const EventActionServices& services) {
  if (services.scope.sessions) acknowledge_memory_read(*services.scope.sessions);
}

// get yields null when the error is of another kind, so a refusal or any other non-HTTP failure
// does not count as a missing event and stays an error.
bool is_event_not_found(const ClientError& error) {
  const auto* http = error.get<ClientError::Http>();
  return http && http->code == types::ApiErrorCode::NotFound;
}

// A successful result rather than an error: the JSON says found=false and names follow-up actions
// the agent can take. The event_id reported is the caller's own text as received, not the id it
// was resolved to.
EventReply event_not_found_reply(const std::string& event_id) {
  nlohmann::json record = nlohmann::json::object();
  record["found"] = false;
  record["event_id"] = event_id;
  record["reason"] = EVENT_NOT_FOUND_REASON;
  record["suggested_actions"] = {"session(action=\"recall\", query=\"<keywords>\")",
                                 "memory(action=\"list_events\")"};
  return tool_result_from_text_and_json(
      "Memory event " + event_id +
          " was not found. The ID may be stale or may refer to another recall result type; use "
          "session(action=\"recall\", query=\"...\") or memory(action=\"list_events\") to "
          "locate the current item.",
      std::move(record));
}

// Two requests in a row: the lookup listing, then the full event by its resolved id. The second
// can still report the event as missing, and that is the one failure turned into a reply.
EventReply get_event_action(const MemoryInput& input, const EventActionServices& services) {
  auto event_id = require_event_id(input.event_id);
  if (!event_id) return qx::err(std::move(event_id).error());
  auto lookup = list_for_event_lookup(input, services, *event_id);
  if (!lookup) return qx::err(std::move(lookup).error());
  auto resolved = resolve_event(*lookup);
  if (!resolved) return qx::err(std::move(resolved).error());
  auto event = client::client_get_event(services.scope.client, resolved->id);
  if (!event) {
    if (!is_event_not_found(event.error())) return qx::err(std::move(event).error());
    // A lookup that ends in not-found is acknowledged like a successful read; any other failure
    // has returned above without an acknowledgement.
    acknowledge_event_read(services);
    return event_not_found_reply(*event_id);
  }
  acknowledge_event_read(services);
  // A blank line between the resolution note and the card.
  std::string text = render_memory_event(event->get());
  if (resolved->note) text = *resolved->note + "\n\n" + text;
  // The card has been rendered from the reply by now; take() hands the JSON over, so rendering has
  // to stay ahead of it.
  return tool_result_from_text_and_json(std::move(text), event->take());
}

EventReply update_event_action(const MemoryInput& input, const EventActionServices& services) {
  auto event_id = require_event_id(input.event_id);
  if (!event_id) return qx::err(std::move(event_id).error());
  auto lookup = list_for_event_lookup(input, services, *event_id);
  if (!lookup) return qx::err(std::move(lookup).error());
  auto resolved = resolve_event(*lookup);
  if (!resolved) return qx::err(std::move(resolved).error());
  // Title, content and metadata are passed on as the input holds them. The input's event_type is
  // not part of the change; in an update it serves only as the lookup filter.
  client::MemoryItemUpdate update;
  update.title = input.title;
  update.content = input.content;
  update.metadata = input.metadata;
  auto answer = client::client_update_event(services.scope.client, resolved->id, update);
  if (!answer) return qx::err(std::move(answer).error());
  nlohmann::json value = answer->take();
  // The markers go into the JSON before it is moved into the result; the text states the
  // completion separately.
  add_completion_markers(value, "update_event");
  std::string text = with_leading_note(
      resolved->note, "Event updated: " + resolved->id.to_string() + ".\nProgress: completed.");
  return tool_result_from_text_and_json(std::move(text), std::move(value));
}

// Deletes the events of the already fetched listing whose title matches the text exactly, so
// matches outside that listing remain. With three matches of which the second fails, the JSON
// holds deleted 2, errors 1, matched 3, and the text has one line for each in listing order of the
// matches. The result is a success even when deletions fail, so a caller has to read the errors
// count.
EventReply delete_matching_events_action(const std::string& text, const JsonValue& listing,
                                  const EventActionServices& services) {
  const auto matches = exact_lookup_matches(listing.get(), text, EVENT_TITLE_MEMBERS);
  // No match is refused as an error instead of being reported as zero deletions.
  if (matches.empty()) {
    return qx::err(event_refusal("No exact event matches for \"" + text +
                                 "\" to bulk-delete. Use list_events to inspect IDs."));
  }
  std::string report;
  std::size_t deleted = 0;
  std::size_t failed = 0;
  // One after another, never stopping at a failure: the report tells the
  // agent which ones are gone.
  for (const LookupCandidate& match : matches) {
    auto answer = client::client_delete_event(services.scope.client, match.id);
    if (answer) {
      ++deleted;
      report += "- deleted \"" + match.title + "\" (" + match.id.to_string() + ")\n";
    } else {
      ++failed;
      report += "- FAILED \"" + match.title + "\" (" + match.id.to_string() +
                "): " + types::to_string(answer.error()) + "\n";
    }
  }
  nlohmann::json record = {
      {"deleted", deleted}, {"errors", failed}, {"matched", matches.size()}};
  return tool_result_from_text_and_json("Bulk delete for \"" + text + "\": " +
                                            std::to_string(deleted) + " event(s) deleted, " +
                                            std::to_string(failed) + " error(s).\n" + report,
                                        std::move(record));
}

EventReply delete_event_action(const MemoryInput& input, const EventActionServices& services) {
  auto event_id = require_event_id(input.event_id);
  if (!event_id) return qx::err(std::move(event_id).error());
  auto lookup = list_for_event_lookup(input, services, *event_id);
  if (!lookup) return qx::err(std::move(lookup).error());
  // An absent delete_all means a single delete. The bulk branch leaves before resolve_event, so a
  // title shared by several events is matched as a group and need not resolve to one id.
  if (input.delete_all.value_or(false)) {
    return delete_matching_events_action(lookup->text, lookup->listing, services);
  }
  auto resolved = resolve_event(*lookup);
  if (!resolved) return qx::err(std::move(resolved).error());
  auto answer = client::client_delete_event(services.scope.client, resolved->id);
  if (!answer) return qx::err(std::move(answer).error());
  return tool_result_from_text_and_json(
      with_leading_note(resolved->note, "Event deleted successfully."), answer->take());
}

// Makes a single request and needs neither a scope nor a session.
EventReply distill_event_action(const MemoryInput& input, const EventActionServices& services) {
  auto event_id = require_event_id(input.event_id);
  if (!event_id) return qx::err(std::move(event_id).error());
  // Only an id: a title would need a listing this action never fetches.
  auto id = parse_event_id(*event_id);
  if (!id) return qx::err(std::move(id).error());
  auto answer = client::client_distill_event(services.scope.client, *id);
  if (!answer) return qx::err(std::move(answer).error());
  return tool_result_from_text_and_json("Event distilled successfully.", answer->take());
}

// Returns a reference, so a resolver supplied through services.recovery must stay alive until the
// action has finished.
const ScopeRecoveryOps& event_scope_ops(const EventActionServices& services) {
  return services.recovery ? *services.recovery : default_scope_recovery_ops();
}

// Type, plan type and title are checked in that order, and the first one that fails decides the
// error. Plan types are refused here with an error of their own even though they passed the type
// check.
EventReply create_event_action(const MemoryInput& input, bool is_personal,
                        const EventActionServices& services) {
  auto event_type = require_event_type(input.event_type);
  if (!event_type) return qx::err(std::move(event_type).error());
  if (is_plan_event_type(*event_type)) return qx::err(plan_event_type_error());
  auto title = require_title(input.title);
  if (!title) return qx::err(std::move(title).error());
  CreateEventRequest request;
  request.event_type = *event_type;
  request.title = *title;
  request.content = input.content;
  request.metadata = input.metadata;
  request.is_personal = is_personal;
  // Judged once here: a write its scope refused goes again with the same
  // texts.
  judge_event_texts(request);
  // The workspace and project from the input go to the wrapper and not into the request here. The
  // wrapper receives the write as a function, which is what lets it run the same request again
  // under another scope.
  auto written = run_with_validated_scope(request, services.scope, input.workspace_id,
                                          input.project_id, memory_create_event_action,
                                          event_scope_ops(services));
  if (!written) return qx::err(std::move(written).error());
  nlohmann::json value = memory_event_to_value(written->value);
  // written->scope feeds both halves of the reply: the annotation goes into the JSON, its note in
  // front of the text.
  annotate_result_with_scope_recovery(value, written->scope);
  add_completion_markers(value, "create_event");
  std::string text = with_leading_note(written->scope.note,
                                       "Event created: " + *title +
                                           " (ID: " + written->value.id.to_string() +
                                           ").\nProgress: completed.");
  return tool_result_from_text_and_json(std::move(text), std::move(value));
}

EventReply import_batch_action(const MemoryInput& input, const EventActionServices& services) {
  auto events = require_events_array(input.events);
  if (!events) return qx::err(std::move(events).error());
  // The number sent, whatever the service makes of it.
  const std::size_t count = events->size();
  ImportEventsRequest request;
  // Moves the array out of events, which is why its size had to be read beforehand.
  request.events = std::move(events).value();
  auto written = run_with_validated_scope(request, services.scope, input.workspace_id,
                                          input.project_id, memory_import_batch_action,
                                          event_scope_ops(services));
  if (!written) return qx::err(std::move(written).error());
  nlohmann::json value = written->value.take();
  annotate_result_with_scope_recovery(value, written->scope);
  add_completion_markers(value, "import_batch");
  std::string text = with_leading_note(
      written->scope.note,
      "Imported " + std::to_string(count) + " events.\nProgress: completed.");
  return tool_result_from_text_and_json(std::move(text), std::move(value));
}

// Marks where a listing came from. A reply that is not an object is left as it is, since a string
// key on a JSON array would throw. The age is written only for a hit that knows it.
void add_event_listing_cache_markers(nlohmann::json& listing, bool hit,
                               std::optional<std::uint64_t> age_ms) {
  if (!listing.is_object()) return;
  listing["served_from"] = hit ? "regional_warm_cache" : "primary_server";
  listing["cache_hit"] = hit;
  if (hit && age_ms) listing["cache_age_ms"] = *age_ms;
}

// Tries the warm cache when the request is eligible, then the API. The optional warm doubles as
// the eligibility flag: it decides both whether the cache is read and whether a fresh listing is
// offered to it.
EventReply list_events_action(const MemoryInput& input, const EventActionServices& services) {
  auto scope = resolve_memory_scope(services.scope, input.workspace_id, input.project_id);
  if (!scope) return qx::err(std::move(scope).error());
  // The hot key names neither a type nor a limit, so a narrowed listing
  // stays away from it; without a user scope nothing is shared through it.
  std::optional<WarmCacheRequest> warm;
  const auto user_scope = user_scope_key_or_default();
  // A limit of 20, for example, leaves warm empty: the request goes straight to the API and its
  // shortened listing is not stored under the shared key. The check on workspace_id also guards
  // the dereferences below.
  if (scope->workspace_id && user_scope && !input.event_type && !input.limit) {
    warm = WarmCacheRequest{
        events_hot_cache_key(*scope->workspace_id, user_scope, scope->project_id), user_scope,
        *scope->workspace_id, scope->project_id};
  }
  if (warm) {
    if (auto hit = acceleration_cache_lookup(services.acceleration, services.product,
                                             WarmCacheKind::MemoryEventsHot, *warm,
                                             kEventListingBaselineMs)) {
      nlohmann::json listing = hit->value.take();
      // Rendered before the markers are added, so they appear in the JSON and the text shows the
      // origin through its own prefix.
      std::string rendered = render_item_listing("events", listing);
      add_event_listing_cache_markers(listing, true, hit->age_ms);
      return tool_result_from_text_and_json("[WARM_CACHE] " + rendered + " (age " +
                                                std::to_string(hit->age_ms.value_or(0)) +
                                                "ms)\n",
                                            std::move(listing));
    }
  }
  auto listed = client::list_memory_events(services.scope.client, input.limit, input.event_type,
                                           scope->workspace_id, scope->project_id);
  if (!listed) {
    // Access drift becomes an empty listing with a notice instead of an error. It returns before
    // the write-through, so the empty result does not reach the cache.
    if (is_access_drift_error(listed.error())) {
      return empty_result_with_access_drift_notice("events", scope->workspace_id);
    }
    return qx::err(std::move(listed).error());
  }
  nlohmann::json listing = listed->take();
  if (warm) {
    // Has to come before the markers and the final move: what is handed to the cache is the plain
    // API listing, without a served_from of "primary_server".
    spawn_acceleration_write_through(services.acceleration, services.product,
                                     WarmCacheKind::MemoryEventsHot, *warm, listing);
  }
  std::string text = render_item_listing("events", listing);
  add_event_listing_cache_markers(listing, false, std::nullopt);
  return tool_result_from_text_and_json(std::move(text), std::move(listing));
}

}  // namespace

// Names are compared exactly, so "Create_Event" ends in the refusal at the bottom; lower-casing is
// up to the caller. is_personal reaches create_event alone and has no effect on the other actions.
Result<ToolResult, ClientError> run_event_action(std::string_view action,
                                                 const MemoryInput& input, bool is_personal,
                                                 const EventActionServices& services) {
  if (action == "create_event") return create_event_action(input, is_personal, services);
  if (action == "get_event") return get_event_action(input, services);
  if (action == "update_event") return update_event_action(input, services);
  if (action == "delete_event") return delete_event_action(input, services);
  if (action == "distill_event") return distill_event_action(input, services);
  if (action == "list_events") return list_events_action(input, services);
  if (action == "import_batch") return import_batch_action(input, services);
  return qx::err(event_refusal("Unknown event action: " + std::string(action)));
}

Result<ToolResult, ClientError> run_memory_event_action(const MemoryCall& call) {
  // The recovery member is not set and stays null, so event_scope_ops picks the default resolver
  // for calls arriving this way.
  const EventActionServices services{{call.client, call.sessions}, call.product, call.acceleration};
  return run_event_action(call.action_key, call.input, call.is_personal, services);
}

}  // namespace qx::tools
