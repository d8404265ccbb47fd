/*
 * Sends decision writes as plain POST calls and answers decision traces, with a local search over
 * memory events as backup. The describe tables supply the JSON member names of the bodies. A trace
 * settles its scope, limit and query terms first, then posts; only a reply without decisions or a
 * failed call leads on to listing events and filtering them here. The write calls leave cached
 * answers alone, so clearing them through invalidate_memory_write_caches is a separate step for
 * the caller.
 */
#include "mcp-client/calls/memory_decisions.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

#include "mcp-client/calls/memory_events.hpp"
#include "mcp-client/calls/session.hpp"
#include "mcp-client/percent_encoding.hpp"
#include "mcp-client/response_cache.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {

using types::ClientError;
using types::JsonValue;

// The pointer is unnamed and never read; its type alone picks the overload. The tables are static,
// so the returned reference stays valid after the call.
const types::json::Record& describe(const MemoryDecisionBody*) {
  namespace json = types::json;
  using R = MemoryDecisionBody;
  static constexpr json::Field fields[] = {
      json::field<&R::workspace_id>("workspace_id"),
      json::field<&R::project_id>("project_id"),
      json::field<&R::title>("title"),
      json::field<&R::content>("content"),
      json::field<&R::rationale>("rationale"),
      json::field<&R::alternatives>("alternatives"),
      json::field<&R::scope>("scope"),
      json::field<&R::confidence>("confidence"),
      json::field<&R::supersedes>("supersedes"),
      json::field<&R::category>("category"),
      json::field<&R::tags>("tags"),
      json::field<&R::session_id>("session_id"),
  };
  static constexpr json::Record record{
      .name = "MemoryDecisionBody", .fields = fields, .absent_written_as_null = true};
  return record;
}

const types::json::Record& describe(const DecisionActionBody*) {
  namespace json = types::json;
  static constexpr json::Field fields[] = {
      json::field<&DecisionActionBody::action>("action"),
      json::field<&DecisionActionBody::successor_id>("successor_id"),
      json::field<&DecisionActionBody::reason>("reason"),
      json::field<&DecisionActionBody::title>("title"),
  };
  static constexpr json::Record record{
      .name = "DecisionActionBody", .fields = fields, .absent_written_as_null = true};
  return record;
}

const types::json::Record& describe(const DecisionTraceRequest*) {
  namespace json = types::json;
  static constexpr json::Field fields[] = {
      json::field<&DecisionTraceRequest::query>("query"),
      json::field<&DecisionTraceRequest::limit>("limit"),
      json::field<&DecisionTraceRequest::include_impact>("include_impact"),
      json::field<&DecisionTraceRequest::workspace_id>("workspace_id"),
      json::field<&DecisionTraceRequest::project_id>("project_id"),
  };
  static constexpr json::Record record{
      .name = "DecisionTraceRequest", .fields = fields, .absent_written_as_null = true};
  return record;
}

Result<JsonValue, ClientError> post_memory_decision(const McpClient& client,
                                                    const MemoryDecisionBody& body) {
  return client.post<JsonValue>("/memory/decisions",
                                OutgoingBody::from_record(body, BodyText::by_name));
}

Result<JsonValue, ClientError> post_decision_action(const McpClient& client,
                                                    const types::Uuid& decision_id,
                                                    const DecisionActionBody& body) {
  return client.post<JsonValue>(
      "/memory/decisions/" + percent_encode_component(decision_id.to_string()) + "/actions",
      OutgoingBody::from_record(body, BodyText::by_name));
}

void invalidate_memory_write_caches(const McpClient& client) {
  invalidate_user_scope_cache(client.cache(), cache_kind::AFTER_MEMORY_WRITE);
}

}  // namespace qx::client

namespace qx::client {
namespace {

constexpr std::int64_t kDecisionTraceDefaultLimit = 10;

// The decision list a trace reply holds: top-level `decisions` when it is
// an array (an empty one too), else `data.decisions`.
const nlohmann::json* trace_reply_decisions(const nlohmann::json& reply) {
  if (!reply.is_object()) return nullptr;
  // An empty top-level array also ends the search: {"decisions":[],"data":{"decisions":[x]}}
  // yields the empty list, which trace_decisions then treats as no result. The pointer returned
  // refers into `reply` and must not outlive it.
  if (const auto* top = types::json_member(reply, "decisions"); top && top->is_array()) return top;
  const auto* data = types::json_member(reply, "data");
  if (data == nullptr || !data->is_object()) return nullptr;
  const auto* inner = types::json_member(*data, "decisions");
  return inner != nullptr && inner->is_array() ? inner : nullptr;
}

// A member without text reads as "", so callers can compare and join the results without checking
// each one.
std::string decision_member_text(const nlohmann::json& item, std::string_view name) {
  const std::string* text = types::json_string_member(item, name);
  return text != nullptr ? *text : std::string();
}

bool is_decision_event(const nlohmann::json& item) {
  std::string original;
  if (const auto* metadata = types::json_member(item, "metadata")) {
    original = decision_member_text(*metadata, "original_type");
  }
  // Either marker is enough, in any letter case, so an event listed under another `event_type`
  // still counts when its metadata names "decision" as the original type. An event with neither
  // compares "" and is passed over.
  return types::unicode_lowercase(decision_member_text(item, "event_type")) == "decision" ||
         types::unicode_lowercase(original) == "decision";
}

}  // namespace

// `request` is taken by value because its scope is overwritten before it is serialized; the
// caller's request keeps the scope it was given.
OutgoingBody decision_trace_body(DecisionTraceRequest request, const types::ClientConfig& config) {
  const auto [workspace, project] = body_scope(request.workspace_id, request.project_id, config);
  request.workspace_id = workspace;
  request.project_id = project;
  return OutgoingBody::from_record(request, BodyText::by_name);
}

std::vector<std::string> decision_query_terms(std::string_view query) {
  const std::string lowered = types::unicode_lowercase(query);
  std::vector<std::string> terms;
  for (std::string_view word : types::split_white_space(lowered)) {
    // The length is counted in bytes after lower-casing: "Why did we use DB" leaves "why", "did"
    // and "use". A query made only of shorter words gives an empty list, which
    // match_decision_events takes as no text filter at all.
    if (word.size() >= 3) terms.emplace_back(word);
  }
  return terms;
}

std::vector<nlohmann::json> match_decision_events(const McpClient& client,
                                                  const std::optional<types::Uuid>& workspace_id,
                                                  const std::optional<types::Uuid>& project_id,
                                                  std::int64_t wanted,
                                                  const std::vector<std::string>& terms) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Asks for more events than wanted because the filters below discard some: 10 wanted means 50
  // listed. Beyond a fifth of the maximum the count is pinned to the maximum, since the signed
  // multiplication would overflow.
  const std::int64_t listed = wanted > kMax / 5 ? kMax : wanted * 5;
  auto listing = list_memory_events(client, listed, std::nullopt, workspace_id, project_id);
  std::vector<nlohmann::json> matched;
  if (!listing) return matched;
  const auto* items = types::json_member(listing->get(), "items");
  if (items == nullptr || !items->is_array()) return matched;
  for (const auto& item : *items) {
    // Checked before an event is added, so the result never exceeds `wanted`, and a zero or
    // negative `wanted` gives an empty one. The first matches in listing order win.
    if (static_cast<std::int64_t>(matched.size()) >= wanted) break;
    if (!is_decision_event(item)) continue;
    if (!terms.empty()) {
      // The space keeps the end of the title from fusing with the start of the content: "cache"
      // and "dump" would otherwise contain "cached".
      const std::string text = types::unicode_lowercase(decision_member_text(item, "title") + " " +
                                                        decision_member_text(item, "content"));
      // One term is enough, and it matches inside words too: "use" also finds "because".
      const bool mentioned = std::any_of(terms.begin(), terms.end(), [&](const std::string& t) {
        return text.find(t) != std::string::npos;
      });
      if (!mentioned) continue;
    }
    matched.push_back(item);
  }
  return matched;
}

nlohmann::json decision_trace_fallback_reply(std::string_view reason, std::string_view hint,
                                             std::vector<nlohmann::json> decisions) {
  nlohmann::json reply = nlohmann::json::object();
  // Counted before the vector is moved into the reply, as its size can't be relied on afterwards.
  const std::size_t total = decisions.size();
  reply["decisions"] = std::move(decisions);
  reply["fallback_reason"] = reason;
  reply["hint"] = hint;
  reply["total"] = total;
  return reply;
}

JsonValue trace_decisions(const McpClient& client, const DecisionTraceRequest& request) {
  const auto config = client.config();
  // The same scope resolution as in decision_trace_body, so the fallback listing covers the
  // workspace and project that the posted body names.
  const auto [workspace, project] = body_scope(request.workspace_id, request.project_id, config);
  // Applies to the fallback only: a limit of 0 or -3 becomes 1 and an unset one becomes 10, while
  // the posted body still carries the request's own limit, null when unset.
  const std::int64_t wanted =
      request.limit ? std::max<std::int64_t>(*request.limit, 1) : kDecisionTraceDefaultLimit;
  const auto terms = decision_query_terms(request.query);
  const auto body = decision_trace_body(request, config);

  auto answer = client.post<JsonValue>("/memory/search/decisions/trace", body);
  if (answer) {
    const auto* decisions = trace_reply_decisions(answer->get());
    if (decisions != nullptr && !decisions->empty()) return std::move(answer).value();
    auto matched = match_decision_events(client, workspace, project, wanted, terms);
    // With no matching event either, the service's own reply goes back unchanged, without a
    // `fallback_reason`. After a failed call there is no such reply, so the paths below return a
    // fallback even when it holds no decisions and a `total` of 0.
    if (matched.empty()) return std::move(answer).value();
    return JsonValue(decision_trace_fallback_reply(
        "api_empty_result",
        "Decision trace used event listing fallback because the API returned no results.",
        std::move(matched)));
  }
  // Both spellings are needed: the lower-cased one is searched for the timeout wording, and the
  // original is quoted in the "api_error" hint.
  const std::string message = types::to_string(answer.error());
  const std::string lowered = types::unicode_lowercase(message);
  const bool embedding_timeout = lowered.find("timeout") != std::string::npos ||
                                 lowered.find("embedding timed out") != std::string::npos;
  auto matched = match_decision_events(client, workspace, project, wanted, terms);
  if (embedding_timeout) {
    return JsonValue(decision_trace_fallback_reply(
        "embedding_timeout", "Decision trace fell back to event matching due to embedding timeout.",
        std::move(matched)));
  }
  return JsonValue(decision_trace_fallback_reply(
      "api_error", "Decision trace used event fallback after API error: " + message,
      std::move(matched)));
}

}  // namespace qx::client
