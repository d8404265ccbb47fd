/*
 * Turns tool calls into compliance events. An initialize stores a session entry; each recorder
 * then hands its call to observe_agentic_tool_call, which updates the session's current turn under
 * state.mutex and returns a copy of the figures, or nothing when the session or its client kind is
 * unknown, and then no event is sent. From that record the recorder builds metadata,
 * emit_agentic_event filters it through an allow list, and the deliver callback receives the event
 * with the mutex already released. Idle entries are pruned whenever one of these functions enters
 * the tables.
 */
#include "mcp-server/agentic_telemetry.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <span>

#include "mcp-client/calls/compliance.hpp"
#include "mcp-client/client.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-tools/session_telemetry.hpp"
#include "mcp-types/agents/model_profiles.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server {

using nlohmann::json;
using std::chrono::nanoseconds;

namespace {

constexpr std::string_view kRulesVersion = "1.0.5";
constexpr std::size_t kMaxOperationNames = 32;

// Metadata keys whose values must be text that passes is_telemetry_identifier.
// sanitize_agentic_metadata drops keys it does not know, so a new field reaches an event only once
// it is listed here, in kNumberKeys, or handled there by name.
constexpr std::array<std::string_view, 10> kTextKeys = {
    "case_id",
    "turn_id",
    "tool_name",
    "request_id",
    "runtime_id",
    "actual_tool",
    "expected_tool",
    "operation_name",
    "tool_surface_profile",
    "hidden_tool_requested",
};
constexpr std::array<std::string_view, 7> kNumberKeys = {
    "latency_ms",    "batch_count",     "retry_count",      "result_count",
    "selected_rank", "candidate_count", "tool_yield_count",
};

bool listed(std::span<const std::string_view> keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Trims before checking, so " search " gives "search" when the identifier check accepts that word.
// Text that fails is dropped whole, not cut down to a part that would pass.
std::optional<std::string> allowed_text(const json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string_view trimmed = types::trim_white_space(value.get_ref<const std::string&>());
  if (!is_telemetry_identifier(trimmed)) return std::nullopt;
  return std::string(trimmed);
}

// Time since `then`; an instant after `now` counts as none elapsed.
TelemetryClock::duration elapsed(TelemetryClock::time_point now, TelemetryClock::time_point then) {
  // Also keeps a time stamped just before another thread's later stamp from giving a negative age
  // in the idle checks.
  return now > then ? now - then : TelemetryClock::duration::zero();
}

void add_optional_context(json& metadata, const TelemetryRequestContext& context) {
  if (context.case_id) metadata["case_id"] = *context.case_id;
  if (context.expected_tool) metadata["expected_tool"] = *context.expected_tool;
}

bool blank(std::string_view text) { return types::trim_white_space(text).empty(); }

// Names the first missing field only, in the order checked. A missing project_id does not stop an
// event.
std::optional<std::string> validation_failure(const client::ComplianceEvent& event) {
  if (!event.workspace_id) return "workspace_id required for compliance event";
  if (blank(event.model_id)) return "model_id required for compliance event";
  if (blank(event.harness_id)) return "harness_id required for compliance event";
  if (blank(event.rule_key)) return "rule_key required for compliance event";
  return std::nullopt;
}

}  // namespace

std::size_t TurnKeyHash::operator()(const TurnKey& key) const noexcept {
  const std::size_t h = TelemetrySessionKeyHash{}(key.session);
  // Mixes the session hash into the turn hash, because many sessions can share one turn text, such
  // as "stateless", and should still spread over the buckets.
  return h ^ (std::hash<std::string>{}(key.turn) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
}

// Builds the shared state. Without a client, `deliver` stays empty: calls are still observed and
// counted, but emit_agentic_event sends nothing.
std::shared_ptr<AgenticTelemetry> new_agentic_telemetry(
    std::shared_ptr<client::McpClient> client, std::shared_ptr<session::SessionManager> sessions,
    AgenticTelemetry::SessionModelLookup session_model,
    std::optional<std::string> local_session_id) {
  auto state = std::make_shared<AgenticTelemetry>();
  state->client = std::move(client);
  state->sessions = std::move(sessions);
  state->session_model = std::move(session_model);
  state->local_session_id = std::move(local_session_id);
  if (state->client) {
    // Captures the client pointer and not `state`: a callback stored in the state that also owned
    // the state would keep it alive for good. The event is moved into the task, which may outlive
    // the recorder's call.
    state->deliver = [c = state->client](client::ComplianceEvent event) {
      client::spawn_in_request_scope(
          [c, event = std::move(event)] { deliver_compliance_event(*c, event); });
    };
  }
  return state;
}

// Only requests authenticated as the local process map to the local session id. Any other request
// gets nothing, so the functions that look up a session through this one return early for it.
std::optional<std::string> own_session_id(const AgenticTelemetry& state) {
  const auto auth = client::current_request_auth();
  if (auth && auth->is_local_process()) return state.local_session_id;
  return std::nullopt;
}

// Drops idle turns and sessions, then enforces the session cap. The caller must hold the state's
// mutex, since all three tables change together.
void prune_agentic_telemetry(AgenticTelemetryTables& tables, TelemetryClock::time_point now) {
  std::erase_if(tables.turns, [&](const auto& entry) {
    return elapsed(now, entry.second.last_activity) > kTurnIdleLimit;
  });
  std::erase_if(tables.sessions, [&](const auto& entry) {
    return elapsed(now, entry.second.last_seen) > kSessionIdleLimit;
  });
  // Runs after the sessions are pruned, as a counter lives exactly as long as its session. A turn
  // that goes idle keeps its session's counter, so the next turn gets a new number rather than
  // repeating the old one.
  std::erase_if(tables.turn_counters,
                [&](const auto& entry) { return !tables.sessions.contains(entry.first); });
  // Evicts the least recently seen session, one per pass, until the cap holds. Its counter and
  // turns go with it, so that no turn outlives an evicted session.
  while (tables.sessions.size() > kTelemetrySessionCap) {
    auto oldest = tables.sessions.begin();
    for (auto it = tables.sessions.begin(); it != tables.sessions.end(); ++it) {
      if (it->second.last_seen < oldest->second.last_seen) oldest = it;
    }
    // Copied, because the erase below destroys the entry the key lives in while the later removals
    // still need it.
    const TelemetrySessionKey key = oldest->first;
    tables.sessions.erase(oldest);
    remove_turn_counter(tables, key);
    std::erase_if(tables.turns, [&](const auto& entry) { return entry.first.session == key; });
  }
}

void remove_turn_counter(AgenticTelemetryTables& tables, const TelemetrySessionKey& key) {
  tables.turn_counters.erase(key);
}

// Registers or resets the session that later tool calls are matched against. Without a usable
// session id nothing is stored, and observe_agentic_tool_call then finds no entry to record under.
void record_http_initialize_session(AgenticTelemetry& state, const json& params,
                                    std::optional<std::string_view> session_id,
                                    const std::optional<HttpClientHeaders>& headers) {
  const auto key = telemetry_session_key(session_id);
  if (!key) return;
  const auto kind =
      client_kind_from_params(params, headers ? std::optional(headers->client_kind) : std::nullopt);
  std::optional<std::string> model;
  if (params.is_object()) {
    if (auto it = params.find("model"); it != params.end() && it->is_string()) {
      const std::string_view text = types::trim_white_space(it->get_ref<const std::string&>());
      if (!text.empty()) {
        // Stores the profile's own model_id rather than the client's spelling. A name without a
        // profile leaves the model empty, to be looked up at the time of each call.
        if (auto profile = types::lookup_model_profile(text))
          model = std::string(profile->model_id);
      }
    }
  }

  const auto now = state.now();
  std::lock_guard lock(state.mutex);
  auto& tables = state.tables;
  prune_agentic_telemetry(tables, now);
  // A new initialize starts the session's turns afresh.
  std::erase_if(tables.turns, [&](const auto& entry) { return entry.first.session == *key; });
  remove_turn_counter(tables, *key);
  // Reuses the entry when the session initializes again, which is why every field below is
  // assigned, first_uses included. Otherwise values of the earlier handshake would carry over.
  TelemetrySession& entry = tables.sessions[*key];
  // The headers are kept only together with a recognized client kind; an unrecognized client
  // leaves both empty.
  entry.client_identity = kind ? headers : std::nullopt;
  entry.client_kind = kind;
  entry.model_id = std::move(model);
  entry.last_seen = now;
  entry.first_uses = {};
}

// Renews the session's last_seen and returns its client kind. Nothing comes back when there is no
// local session id, no entry, or an entry whose client was not recognized.
std::optional<types::ClientKind> touch_session_harness(AgenticTelemetry& state) {
  const auto key = telemetry_session_key(own_session_id(state));
  if (!key) return std::nullopt;
  const auto now = state.now();
  std::lock_guard lock(state.mutex);
  prune_agentic_telemetry(state.tables, now);
  auto session = state.tables.sessions.find(*key);
  if (session == state.tables.sessions.end()) return std::nullopt;
  session->second.last_seen = now;
  return session->second.client_kind;
}

// Counts one call in its turn and returns a copy of the turn's figures, so that callers need no
// lock afterwards. `tool_key` decides which calls count as repeats of each other, while
// `tool_name` is only remembered as the turn's first tool.
std::optional<TurnRecord> observe_agentic_tool_call(AgenticTelemetry& state,
                                                    const TelemetryRequestContext& context,
                                                    std::string_view tool_key,
                                                    std::string_view tool_name) {
  const auto key = telemetry_session_key(own_session_id(state));
  if (!key) return std::nullopt;
  // Read before the mutex is taken, so this call does not run under the lock.
  const tools::SessionBinding snapshot = tools::snapshot_session_binding(state.sessions);
  // The turn key is the caller's turn id, else the bound session id when it is a valid identifier,
  // else "stateless". Calls without a turn id therefore share one turn until it goes idle.
  std::string turn_text = "stateless";
  if (context.turn_id) {
    turn_text = *context.turn_id;
  } else if (snapshot.session_id) {
    const std::string_view trimmed = types::trim_white_space(*snapshot.session_id);
    if (is_telemetry_identifier(trimmed)) turn_text = std::string(trimmed);
  }
  // Text that is not a UUID is ignored, as if the caller had sent none.
  std::optional<types::Uuid> request_id;
  if (context.request_id) {
    if (auto parsed = types::Uuid::parse(*context.request_id)) request_id = *parsed;
  }
  const auto now = state.now();

  std::lock_guard lock(state.mutex);
  auto& tables = state.tables;
  prune_agentic_telemetry(tables, now);
  auto session = tables.sessions.find(*key);
  if (session == tables.sessions.end()) return std::nullopt;
  // Renewed before the client kind is checked, so an unrecognized client's session stays alive
  // while it makes calls, though none of them is recorded.
  session->second.last_seen = now;
  if (!session->second.client_kind) return std::nullopt;

  std::optional<std::string> model = session->second.model_id;
  if (!model && snapshot.session_id && state.session_model) {
    // Runs with state.mutex held, so the lookup must not call back into functions here that lock
    // it. The result is used for this record and not stored in the session.
    model = state.session_model(*snapshot.session_id);
  }

  TurnKey turn_key{*key, std::move(turn_text)};
  auto turn = tables.turns.find(turn_key);
  if (turn == tables.turns.end() || elapsed(now, turn->second.last_activity) > kTurnIdleLimit) {
    // The counter advances for named turns too. If the first turn is named "a" and the next has no
    // name, their ids are "a" and "turn-2".
    const std::uint64_t n = ++tables.turn_counters[*key];
    TurnState fresh;
    fresh.turn_id = context.turn_id ? *context.turn_id : "turn-" + std::to_string(n);
    fresh.last_activity = now;
    fresh.request_id = request_id ? *request_id : types::Uuid::new_v4();
    turn = tables.turns.insert_or_assign(turn_key, std::move(fresh)).first;
  }
  TurnState& t = turn->second;
  t.last_activity = now;
  // A valid id sent with a later call replaces the turn's id, and calls that send none keep
  // reporting the latest one.
  if (request_id) t.request_id = *request_id;
  ++t.tool_yield_count;
  // The first use of a key is no retry; every further use adds one to the turn's total. Keys a, b,
  // a, a leave retry_count at 2.
  if (++t.tool_counts[std::string(tool_key)] >= 2) ++t.retry_count;
  // Reports the larger of the own count and the caller's claim, and flags an increase only above
  // the highest value reported so far. With own counts 1, 2, 3 and a claim of 5 on the second, the
  // reports are 1, 5, 3: the first two are increases, the last is not.
  const std::uint32_t reported = std::max(t.retry_count, context.retry_count.value_or(0));
  const bool increased = reported > t.max_retry_count;
  if (increased) t.max_retry_count = reported;
  if (!t.first_tool) t.first_tool = std::string(tool_name);

  return TurnRecord{
      .turn_id = t.turn_id,
      .model_id = model.value_or("unknown"),
      .first_tool = t.first_tool,
      .request_id = t.request_id,
      .tool_yield_count = t.tool_yield_count,
      .retry_count = reported,
      .workspace_id = snapshot.workspace_id,
      .project_id = snapshot.project_id,
      .retry_increased = increased,
      .client_kind = session->second.client_kind,
  };
}

json agentic_base_fields(const TurnRecord& record, bool adaptive_surface) {
  return json{
      {"tool_surface_profile",
       adaptive_surface ? "adaptive_openai_surface" : "broad_default_surface"},
      {"retry_count", record.retry_count},
      {"tool_yield_count", record.tool_yield_count},
      {"request_id", record.request_id.to_string()},
      {"turn_id", record.turn_id},
      {"runtime_id", kRuntimeId},
  };
}

// Builds a new object from the allowed keys, each with its expected type. Other keys and values of
// the wrong type vanish silently, and input that is not an object yields runtime_id alone.
json sanitize_agentic_metadata(const json& metadata) {
  json out = json::object();
  if (metadata.is_object()) {
    for (const auto& [key, value] : metadata.items()) {
      if (listed(kTextKeys, key)) {
        if (auto text = allowed_text(value)) out[key] = *text;
      } else if (listed(kNumberKeys, key)) {
        if (value.is_number()) out[key] = value;
      } else if (key == "first_tool_correct") {
        if (value.is_boolean()) out[key] = value;
      } else if (key == "operation_names" && value.is_array()) {
        json names = json::array();
        // The limit bounds the entries looked at, not those kept: of 40 names the last 8 are never
        // examined, even when some of the first 32 are rejected.
        const std::size_t examined = std::min(value.size(), kMaxOperationNames);
        for (std::size_t i = 0; i < examined; ++i) {
          if (auto text = allowed_text(value[i])) names.push_back(*text);
        }
        if (!names.empty()) out[key] = std::move(names);
      }
    }
  }
  // Set last, so that a runtime_id in the input cannot replace the constant.
  out["runtime_id"] = kRuntimeId;
  return out;
}

// Copies the metadata as given; emit_agentic_event is what sanitizes it first. A workspace missing
// from the record stays empty here and may be filled in by deliver_compliance_event.
client::ComplianceEvent build_agentic_compliance_event(const TurnRecord& record,
                                                       std::string_view event_name,
                                                       std::string_view outcome,
                                                       std::int16_t severity,
                                                       const json& metadata) {
  client::ComplianceEvent event;
  event.workspace_id = record.workspace_id;
  event.project_id = record.project_id;
  event.tenant_id = "default";
  event.request_id = record.request_id;
  event.turn_id = record.turn_id;
  event.model_id = record.model_id;
  event.harness_id =
      record.client_kind ? std::string(types::client_kind_id(*record.client_kind)) : std::string();
  event.rules_version = std::string(kRulesVersion);
  event.rule_key = std::string(event_name);
  event.rule_class = "procedural";
  event.check_type = "deterministic";
  event.result = std::string(outcome);
  event.is_enforceable = true;
  // Other outcomes leave failure_source unset.
  if (outcome == "fail") event.failure_source = "harness";
  event.confidence = 1.0f;
  event.severity = severity;
  event.metadata = types::JsonValue(metadata);
  return event;
}

void emit_agentic_event(AgenticTelemetry& state, const TurnRecord& record,
                        std::string_view event_name, std::string_view outcome,
                        std::int16_t severity, json metadata) {
  // Must come before sanitizing, which trims expected_tool and would make a padded name match. The
  // comparison uses the turn's first tool, not this call's: after "search" then "read", an
  // expected "read" gives false.
  if (metadata.is_object()) {
    if (auto it = metadata.find("expected_tool"); it != metadata.end() && it->is_string()) {
      // Compared untrimmed: " search" is not the tool the agent picked.
      metadata["first_tool_correct"] =
          record.first_tool && *record.first_tool == it->get_ref<const std::string&>();
    }
  }
  auto event = build_agentic_compliance_event(record, event_name, outcome, severity,
                                              sanitize_agentic_metadata(metadata));
  if (state.deliver) state.deliver(std::move(event));
}

void emit_agentic_retry_event(nanoseconds latency, AgenticTelemetry& state,
                              const TurnRecord& record, std::string_view tool_name,
                              const TelemetryRequestContext& context, bool adaptive_surface) {
  // Only a call that raised the turn's highest reported count sends this event, so one retry level
  // is not announced twice within a turn.
  if (!record.retry_increased || record.retry_count == 0) return;
  const std::uint64_t ms = whole_millis(latency);
  json metadata = agentic_base_fields(record, adaptive_surface);
  metadata["actual_tool"] = tool_name;
  metadata["latency_ms"] = ms;
  add_optional_context(metadata, context);
  emit_agentic_event(state, record, "agentic_tool_retry", "fail", 4, std::move(metadata));
  spdlog::debug(
      "agentic retry telemetry emitted retry_count={} turn_id={} request_id={} "
      "elapsed_ms={} expected_tool={}",
      record.retry_count, record.turn_id, record.request_id.to_string(), ms,
      context.expected_tool.value_or(""));
}

// Fills a missing workspace and project from the configuration, then checks and sends the event.
// Failures end in a debug log line and are not returned, so telemetry does not affect the tool
// call it describes.
void deliver_compliance_event(const client::McpClient& client, client::ComplianceEvent event) {
  const types::ClientConfig config = client.config();
  if (!event.workspace_id)
    event.workspace_id = types::Uuid::parse_optional(config.default_workspace_id);
  if (!event.project_id) event.project_id = types::Uuid::parse_optional(config.default_project_id);
  // Comes after the defaults are applied, so a configured default workspace satisfies the check.
  if (auto failure = validation_failure(event)) {
    spdlog::debug("agentic telemetry emit skipped: {}", *failure);
    return;
  }
  auto recorded = client::api_request_compliance_event(client, event);
  if (!recorded) {
    spdlog::debug("agentic telemetry emit skipped: {}", types::to_string(recorded.error()));
  }
}

// Prefers what the structured content says over the number of content items: a non-negative
// integer "count", then the length of "results" or "items", then 1 for a lone "result". {"count":
// 3, "items": [1, 2]} gives 3; with a count of -1 it gives 2.
std::uint64_t tool_result_count(const types::ToolResult* result) {
  if (result == nullptr) return 0;
  const std::uint64_t items = result->content.size();
  if (!result->structured_content || !(*result->structured_content)->is_object()) return items;
  const json& structured = **result->structured_content;
  if (auto it = structured.find("count"); it != structured.end()) {
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    // The JSON library stores integers as signed or unsigned, so a valid count built from a signed
    // value needs this second check.
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
      return static_cast<std::uint64_t>(it->get<std::int64_t>());
    }
  }
  for (const char* list : {"results", "items"}) {
    if (auto it = structured.find(list); it != structured.end() && it->is_array()) {
      return it->size();
    }
  }
  if (structured.contains("result")) return 1;
  return items;
}

// Rounds down: 1,999,999 ns gives 1. Zero and negative durations give 0, which also keeps the
// unsigned cast from wrapping.
std::uint64_t whole_millis(nanoseconds d) {
  if (d <= nanoseconds::zero()) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

void record_stdio_tool_call(AgenticTelemetry& state, const TelemetryRequestContext& context,
                            std::string_view tool_name, nanoseconds latency, bool is_error) {
  // Every tool shares the key "tool_call", so retry_count rises from the turn's second call on,
  // whichever tools are used. No separate retry event is sent on this path.
  const auto record = observe_agentic_tool_call(state, context, "tool_call", tool_name);
  if (!record) return;
  json metadata = {
      {"tool_name", tool_name},
      {"latency_ms", whole_millis(latency)},
      {"retry_count", record->retry_count},
      {"tool_yield_count", record->tool_yield_count},
  };
  emit_agentic_event(state, *record, "agentic_tool_call", is_error ? "fail" : "pass", 1,
                     std::move(metadata));
}

void record_tool_search_used(AgenticTelemetry& state, const TelemetryRequestContext& context,
                             nanoseconds latency, std::size_t match_count, bool adaptive_surface,
                             std::string_view tool_name) {
  // Observed under the fixed name "tool_search", which also becomes the turn's first tool when
  // nothing came before. The caller's `tool_name` goes into the metadata only.
  const auto record = observe_agentic_tool_call(state, context, "tool_search", "tool_search");
  if (!record) return;
  json metadata = agentic_base_fields(*record, adaptive_surface);
  metadata["tool_name"] = tool_name;
  metadata["actual_tool"] = "tool_search";
  metadata["candidate_count"] = match_count;
  metadata["result_count"] = match_count;
  metadata["latency_ms"] = whole_millis(latency);
  if (context.selected_rank) metadata["selected_rank"] = *context.selected_rank;
  add_optional_context(metadata, context);
  emit_agentic_event(state, *record, "agentic_tool_search_used", "pass", 2, std::move(metadata));
  emit_agentic_retry_event(latency, state, *record, "tool_search", context, adaptive_surface);
}

void record_execute_operation_used(const TelemetryRequestContext& context, nanoseconds latency,
                                   AgenticTelemetry& state, std::string_view operation_name,
                                   const types::ToolResult* result, bool adaptive_surface) {
  // The operation is part of the key, so running two different operations is no retry, while
  // running the same one twice in a turn is.
  const auto record = observe_agentic_tool_call(
      state, context, "execute_operation:" + std::string(operation_name), operation_name);
  if (!record) return;
  json metadata = agentic_base_fields(*record, adaptive_surface);
  metadata["operation_name"] = operation_name;
  metadata["actual_tool"] = operation_name;
  metadata["latency_ms"] = whole_millis(latency);
  metadata["result_count"] = tool_result_count(result);
  if (context.selected_rank) metadata["selected_rank"] = *context.selected_rank;
  add_optional_context(metadata, context);
  emit_agentic_event(state, *record, "agentic_execute_operation_used", "pass", 2,
                     std::move(metadata));
  emit_agentic_retry_event(latency, state, *record, operation_name, context, adaptive_surface);
}

void record_batch_operations_used(const TelemetryRequestContext& context, nanoseconds latency,
                                  AgenticTelemetry& state,
                                  const std::vector<std::string>& operation_names,
                                  std::size_t result_count, bool adaptive_surface) {
  // All batches share one key, so a second batch in the turn counts as a retry even when its
  // operations differ.
  const auto record =
      observe_agentic_tool_call(state, context, "batch_operations", "batch_operations");
  if (!record) return;
  json metadata = agentic_base_fields(*record, adaptive_surface);
  metadata["operation_name"] = "batch_operations";
  metadata["actual_tool"] = "batch_operations";
  // The full size, while the sanitizer shortens operation_names: a batch of 40 reports 40 here
  // with at most 32 names.
  metadata["batch_count"] = operation_names.size();
  metadata["latency_ms"] = whole_millis(latency);
  metadata["result_count"] = result_count;
  if (!operation_names.empty()) metadata["operation_names"] = operation_names;
  add_optional_context(metadata, context);
  emit_agentic_event(state, *record, "agentic_batch_operations_used", "pass", 2,
                     std::move(metadata));
  emit_agentic_retry_event(latency, state, *record, "batch_operations", context, adaptive_surface);
}

void record_hidden_direct_call_blocked(const TelemetryRequestContext& context,
                                       AgenticTelemetry& state, std::string_view tool_name,
                                       bool adaptive_surface) {
  // The prefix keeps blocked attempts apart from executed operations of the same name, so a
  // blocked call followed by a proper execution is not counted as a retry.
  const auto record = observe_agentic_tool_call(
      state, context, "hidden_direct:" + std::string(tool_name), tool_name);
  if (!record) return;
  json metadata = agentic_base_fields(*record, adaptive_surface);
  metadata["hidden_tool_requested"] = tool_name;
  metadata["actual_tool"] = tool_name;
  add_optional_context(metadata, context);
  // No retry event: the observation alone counts repeated attempts.
  emit_agentic_event(state, *record, "agentic_hidden_direct_call_blocked", "fail", 6,
                     std::move(metadata));
}

}  // namespace qx::server
