/*
 * Runs one call of the context tool from its input to a reply fitted to the wire. begin_turn
 * checks the input and settles scope, tokenizer and folder, and derive_turn_values then computes
 * what the route and the request need; both fill one ContextTurnState, and their order matters
 * because later values are built from earlier ones. The turn may end early with a fast or locally
 * repeated answer. Otherwise side tasks start, the context comes from the shared cache or the
 * service, the tasks are joined, and the pack is rendered.
 */
#include "mcp-tools/domains/context/context_turn.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/calls/context_smart.hpp"
#include "mcp-client/records/context_response.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/context/context_delta.hpp"
#include "mcp-tools/domains/context/context_distributed_cache.hpp"
#include "mcp-tools/domains/context/context_keys.hpp"
#include "mcp-tools/domains/context/context_pack.hpp"
#include "mcp-tools/domains/context/context_route.hpp"
#include "mcp-tools/domains/context/context_subtasks.hpp"
#include "mcp-tools/domains/context/context_team.hpp"
#include "mcp-tools/domains/context/context_wire_fit.hpp"
#include "mcp-tools/domains/init/init_input.hpp"
#include "mcp-tools/local_path_guard.hpp"
#include "mcp-types/agents/model_profiles.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

// Used to estimate the session's size when the input does not give it: 10 counted calls stand for
// 8000 tokens.
constexpr std::int64_t kTokensPerContextCall = 800;
constexpr std::int64_t kLargeWindowThreshold = 650000;
constexpr std::int64_t kDefaultWindowThreshold = 70000;
// Applies to the user message and to the assistant message separately. A longer one of either
// keeps the turn out of the shared cache.
constexpr std::size_t kMaxCachedMessageBytes = 16384;

constexpr std::string_view kLargeContextModels[] = {"gpt-5.6-sol", "gpt-5.6-luna", "gpt-5.6-terra",
                                                    "claude-fable-5", "claude-opus-4.8"};

// The session's own id when the input carries one that is not blank.
std::optional<std::string> normalize_session_id(const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  const std::string_view trimmed = types::trim_white_space(*id);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// A model matches by its own id or by the id of its base model. One without a profile counts as
// not large.
bool is_large_context_model(std::string_view model) {
  const auto profile = types::lookup_model_profile(model);
  if (!profile) return false;
  for (std::string_view id : kLargeContextModels) {
    if (profile->model_id == id || profile->base_model_id == id) return true;
  }
  return false;
}

// A blank handle, or one of more than 1024 bytes after trimming, counts as not given, so the turn
// falls back to the session's handle.
std::optional<std::string> trimmed_handle(const std::optional<std::string>& handle) {
  if (!handle) return std::nullopt;
  const std::string_view trimmed = types::trim_white_space(*handle);
  if (trimmed.empty() || trimmed.size() > 1024) return std::nullopt;
  return std::string(trimmed);
}

// A blank is written only when another character follows, so leading and trailing white space
// vanish: " fix \n the  bug " becomes "fix the bug". Only ASCII white space is recognised.
std::string collapse_white_space(std::string_view text) {
  std::string out;
  bool blank = false;
  for (const char c : text) {
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    if (space) {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// The part of the identity that leaves out the messages and the call count. The grounding handle
// is a parameter because the identity is made a second time with the handle the reply brings.
// Session tokens, threshold, checkout locator and wire plan must be settled before the first call.
std::string base_identity_of(const ContextTurnState& turn,
                             const std::optional<std::string>& grounding_handle) {
  WarmContextKeyInputs k;
  k.grounding_handle = grounding_handle;
  k.format = turn.input.format;
  k.mode = turn.input.mode;
  k.distill = turn.input.distill.value_or(false);
  k.max_tokens = turn.input.max_tokens;
  k.session_tokens = turn.session_tokens;
  k.context_threshold = turn.window_threshold;
  k.client_name = turn.input.client_name;
  k.account_mode = turn.input.account_mode;
  k.session_id = turn.session_id;
  k.folder_path = turn.scope.folder;
  if (turn.checkout_locator) k.checkout_locator = turn.checkout_locator->checkout_locator;
  k.tokenizer = turn.wire_tokenizer;
  k.tokenizer_cache_namespace = turn.wire_identity;
  return warm_context_cache_key(k);
}

// The call count comes from the snapshot taken at the start, so making the identity again later in
// the same turn uses the same number.
std::string turn_identity_of(const ContextTurnState& turn, std::string_view base) {
  std::optional<std::string_view> assistant;
  if (turn.input.assistant_message) assistant = *turn.input.assistant_message;
  return context_turn_identity(base, turn.input.user_message, assistant,
                               static_cast<std::uint32_t>(turn.scope.snapshot.context_calls));
}

client::ContextSmartRequestBody smart_request(const ContextTurnState& turn) {
  client::ContextSmartRequestBody r;
  r.user_message = turn.input.user_message;
  r.workspace_id = turn.scope.workspace_id;
  r.project_id = turn.scope.project_id;
  r.folder_path = turn.scope.folder;
  client::put_checkout_scope(r, turn.checkout_locator);
  r.grounding_handle = turn.grounding_handle;
  r.session_id = turn.session_id;
  r.format = turn.input.format;
  r.tokenizer = turn.wire_tokenizer;
  // The mode is left out once a fast attempt was made, while the base identity still carries the
  // requested mode.
  if (!turn.fast_attempted) r.mode = turn.input.mode;
  r.distill = turn.input.distill;
  r.max_tokens = turn.input.max_tokens;
  r.session_tokens = turn.session_tokens;
  r.context_threshold = turn.window_threshold;
  r.save_exchange = turn.transcript_enabled;
  r.client_name = turn.input.client_name;
  r.assistant_message = turn.input.assistant_message;
  r.turn_number = static_cast<std::uint32_t>(turn.scope.snapshot.context_calls);
  return r;
}

// Without a folder there is nothing to confirm, so the answer is true. With a folder, a missing
// locator or a reply without checkout status gives false, and both the installation id and the
// locator must agree with what was sent.
bool checkout_confirmed_by(const ContextTurnState& turn, const client::ContextResponse& response) {
  if (!turn.checkout_requested) return true;
  if (!turn.checkout_locator || !response.checkout_scope) return false;
  const auto& status = *response.checkout_scope;
  return status.matched && status.installation_id == turn.checkout_locator->installation_id &&
         status.checkout_locator == turn.checkout_locator->checkout_locator;
}

// The result may be null; the turn then runs without side tasks.
types::Runtime* runtime_of(types::Runtime* given) {
  return given != nullptr ? given : types::Runtime::current();
}

// The steps before the route: input checks, snapshot, scope, tokenizer,
// folder and the binding. A reply or an error ends the turn there.
std::optional<ToolOutcome> begin_turn(const ContextHandles& h, ContextTurnState& turn,
                                      const ContextInput& input) {
  // The input's refusals before anything runs, then the background
  // refreshes every turn starts.
  turn.input = input;
  turn.concise_text = concise_tool_text_enabled();
  // Set before the first reply that can end the turn, because fit_context_reply reads it.
  turn.reply_budget = context_reply_budget(input.max_tokens);
  if (auto refused = check_user_message(input.user_message)) return ToolOutcome(err(*refused));
  if (auto checked = validate_wire_tokenizer(input.tokenizer); !checked) {
    return ToolOutcome(err(std::move(checked).error()));
  }
  h.services->spawn_index_refresh_tasks();
  h.services->maybe_start_update_check();
  const auto input_workspace = types::Uuid::parse_optional(input.workspace_id);
  const auto input_project = types::Uuid::parse_optional(input.project_id);
  const RequestScope request_scope = request_context_scope();

  // The session's state, the configuration and the session id.
  TurnScope& scope = turn.scope;
  // Taken once. The turn works from this copy, so what it changes in the session later does not
  // show in `scope.snapshot`.
  scope.snapshot = h.sessions->snapshot_state();
  turn.caller_identity = caller_identity_text();
  const types::ClientConfig config = h.client.effective_config();
  turn.session_id = normalize_session_id(input.session_id);
  if (!turn.session_id) turn.session_id = client::current_request_session_id();

  // Workspace and project: the input's, else the session's, the request's,
  // the configured default.
  const auto first_of = [](std::initializer_list<std::optional<types::Uuid>> ids) {
    for (const auto& id : ids) {
      if (id) return id;
    }
    return std::optional<types::Uuid>();
  };
  // The first id present wins. With none in the input, one in the session and another in the
  // configuration, the session's is used. The explicit flags below look at the input alone, so
  // they stay false in that case.
  scope.workspace_id =
      first_of({input_workspace, scope.snapshot.workspace_id, request_scope.workspace_id,
                types::Uuid::parse_optional(config.default_workspace_id)});
  scope.project_id = first_of({input_project, scope.snapshot.project_id, request_scope.project_id,
                               types::Uuid::parse_optional(config.default_project_id)});
  scope.workspace_explicit = input_workspace.has_value();
  scope.project_explicit = input_project.has_value();

  // The tokenizer, the wire plan and the folder the turn reads.
  std::optional<std::string> model;
  // The session's model matters only when the input names no tokenizer, so the lookup is skipped
  // otherwise.
  if (!input.tokenizer && turn.session_id && !turn.session_id->empty()) {
    model = h.services->cached_session_model(*turn.session_id);
  }
  auto tokenizer = resolve_wire_tokenizer(input.tokenizer, model);
  if (!tokenizer) return ToolOutcome(err(std::move(tokenizer).error()));
  turn.wire_tokenizer = std::move(*tokenizer);
  const auto workspace_text = opt_uuid_to_opt_string(scope.workspace_id);
  const auto project_text = opt_uuid_to_opt_string(scope.project_id);
  turn.caller_scope_hash = hash_search_caller_scope(
      turn.caller_identity, workspace_text, project_text, turn.session_id, input.user_message);
  const WireContext wire = current_wire_context();
  turn.wire_plan = decide_wire_tokenizer(turn.wire_tokenizer, turn.caller_scope_hash, wire);
  // The plan is kept in the turn too, where the identities and the final fitting read it.
  wire.decision->store(turn.wire_plan);
  turn.wire_identity = wire_tokenizer_identity(turn.wire_plan);
  if (!local_folders_serve_caller()) {
    // Not this machine's folder: neither it nor this process's own folder
    // is read for such a caller.
    scope.remote_folder_name = input.folder_path;
  } else if (input.folder_path) {
    scope.folder = input.folder_path;
    scope.folder_from_input = true;
  } else if (scope.snapshot.folder_path && !scope.snapshot.folder_path->empty()) {
    scope.folder = scope.snapshot.folder_path;
  } else if (!(scope.workspace_id && scope.project_id)) {
    // The process's own directory is the last resort, tried only when the workspace or the project
    // is still unknown. With both known and no folder from the input or the session, the folder
    // stays empty and no checkout is requested.
    scope.folder = h.services->current_directory();
  }

  // The folder's binding; a reply of its own ends the turn.
  if (auto setup = run_context_preflight(h, input, scope)) {
    return ToolOutcome(fit_context_reply(turn, std::move(*setup)));
  }
  return std::nullopt;
}

// The values the route and the fetch are made from.
void derive_turn_values(const ContextHandles& h, ContextTurnState& turn) {
  const ContextInput& input = turn.input;
  const session::SessionSnapshot& snap = turn.scope.snapshot;

  // Whether the exchange is saved; the input's choice becomes the session's.
  if (input.save_exchange) h.sessions->set_save_exchange_preference(*input.save_exchange);
  // The input's choice comes first, then the one stored in the session, then the configured
  // default. Because the input's choice was stored just above, later turns that say nothing follow
  // it.
  if (input.save_exchange) {
    turn.transcript_enabled = *input.save_exchange;
  } else if (auto stored = h.sessions->save_exchange_preference()) {
    turn.transcript_enabled = *stored;
  } else {
    turn.transcript_enabled = h.client.effective_config().transcripts_enabled;
  }

  // The session's tokens (estimated from its calls when not given), and
  // whether it has just been compacted.
  turn.session_tokens = input.session_tokens.value_or(
      static_cast<std::int64_t>(snap.context_calls) * kTokensPerContextCall);
  // Only a token count given by the caller is checked for a drop; the estimate from the calls is
  // never used for that.
  if (input.session_tokens) turn.token_drop = h.sessions->token_drop_detected(*input.session_tokens);
  turn.post_compaction = turn.token_drop || is_post_compaction_message(input.user_message);

  // The grounding handle, and the window threshold: larger for the models
  // with a large window.
  turn.grounding_handle = trimmed_handle(input.grounding_handle);
  if (!turn.grounding_handle) turn.grounding_handle = snap.grounding_handle;
  // A threshold in the input overrides the model's. Without a session id or a known model the
  // default of 70000 stays.
  if (input.context_threshold) {
    turn.window_threshold = *input.context_threshold;
  } else {
    turn.window_threshold = kDefaultWindowThreshold;
    if (turn.session_id && !turn.session_id->empty()) {
      if (auto model = h.services->cached_session_model(*turn.session_id);
          model && is_large_context_model(*model)) {
        turn.window_threshold = kLargeWindowThreshold;
      }
    }
  }

  // The checkout locator, and the identities of the request and the turn.
  if (turn.scope.folder) {
    // The locator may come back empty. The request flag is set all the same, so such a turn counts
    // as unconfirmed and is kept out of the shared cache.
    turn.checkout_locator = h.services->checkout_locator(*turn.scope.folder);
    turn.checkout_requested = true;
  }
  // Comes after the values above because the base identity is built from them, and the turn
  // identity from the base.
  turn.base_request_identity = base_identity_of(turn, turn.grounding_handle);
  turn.turn_identity = turn_identity_of(turn, turn.base_request_identity);
  turn.client_kind = client_kind_of(input.client_name);

  // Whether the answer may come from the shared cache and go into it.
  turn.cache_eligible =
      turn.caller_identity.has_value() && !grounding_rollout_configured() &&
      !(turn.scope.folder && !turn.checkout_locator) && !turn.transcript_enabled &&
      (!input.assistant_message || input.assistant_message->size() <= kMaxCachedMessageBytes) &&
      input.user_message.size() <= kMaxCachedMessageBytes;
}

}  // namespace

// The names are compared exactly, including their case.
ClientKind client_kind_of(const std::optional<std::string>& client_name) {
  if (!client_name) return ClientKind::Other;
  if (*client_name == "windsurf") return ClientKind::Windsurf;
  if (*client_name == "opencode" || *client_name == "codex") return ClientKind::CodexLike;
  return ClientKind::Other;
}

// Consumes the reply. The turn must already have its reply budget and wire plan, both set in
// begin_turn.
types::ToolResult fit_context_reply(const ContextTurnState& turn, ContextReply reply) {
  return fit_context_reply_to_wire_budget(std::move(reply.text), std::move(reply.structured.get()),
                                          static_cast<std::uint64_t>(turn.reply_budget),
                                          reply.is_error, current_wire_context(), turn.wire_plan);
}

// The exits before the side tasks start need no clean-up. From there on, each way out has to
// release the tasks first.
ToolOutcome run_context_turn(const ContextHandles& h, const ContextToolLayers& layers,
                             const ContextInput& input) {
  const std::shared_ptr<ProductLayer>& warm_cache = layers.product;
  ContextTurnState turn;
  // Holds either a refusal or a finished reply; an empty result means the turn goes on.
  if (auto ended = begin_turn(h, turn, input)) return std::move(*ended);
  derive_turn_values(h, turn);

  // The fast route, or a repeat the local cache answers.
  if (auto reason = choose_fast_route(turn)) {
    // When the fast route gives no reply, the turn continues below with the full fetch. The local
    // repeat is not tried then, because it belongs to turns without a fast reason.
    if (auto reply = run_fast_route(h, turn, *reason)) return fit_context_reply(turn, std::move(*reply));
  } else if (auto reply = try_warm_local_repeat(h, turn)) {
    return fit_context_reply(turn, std::move(*reply));
  }

  // The side tasks that run while the context is fetched.
  types::Runtime* rt = runtime_of(layers.runtime);
  const TurnScope& scope = turn.scope;
  ContextSubtaskStart start;
  start.context_calls = static_cast<std::int64_t>(scope.snapshot.context_calls);
  start.concise_text = turn.concise_text;
  start.folder = scope.folder;
  start.post_compaction = turn.post_compaction;
  start.token_drop = turn.token_drop;
  start.workspace_id = scope.workspace_id;
  start.project_id = scope.project_id;
  start.session_id = turn.session_id;
  start.user_message = turn.input.user_message;
  start.user_scope_key = turn.caller_identity;
  // Outside a process runtime (a bare command) the turn goes without them.
  ContextSubtasks tasks;
  if (rt != nullptr) tasks = start_context_subtasks(*rt, h.client, warm_cache, start);
  // Needs a session id and a workspace; the project is passed on even when it is absent.
  if (turn.session_id && !turn.session_id->empty() && scope.workspace_id) {
    h.services->start_turn_session_task(*scope.workspace_id, scope.project_id, *turn.session_id,
                                        collapse_white_space(turn.input.user_message));
  }

  // The context: from the shared cache, else from the service.
  PackInputs pack;
  std::optional<client::ContextResponse> response;
  // cache_eligible says nothing about the workspace or about whether a cache exists, so both are
  // tested here. The values tested are dereferenced in the lookup.
  if (turn.cache_eligible && scope.workspace_id && turn.caller_identity && warm_cache) {
    if (auto hit = lookup_distributed_context(warm_cache, *turn.caller_identity,
                                              *scope.workspace_id, scope.project_id,
                                              turn.turn_identity)) {
      response = std::move(hit->response);
      pack.cache_age_ms = hit->age_ms;
      // Also shortens the path below: a reply from the cache is not written back, and the wait for
      // the side tasks is chosen by this flag.
      pack.served_from_cache = true;
    }
  }
  if (!response) {
    auto fetched = client::context_smart<client::ContextResponse>(h.client, smart_request(turn));
    // The tasks are released before either exit, since the joins further down are not reached from
    // here.
    if (!fetched) {
      // A time-out heals itself; any other failure ends the turn.
      release_context_subtasks(tasks);
      if (client::is_timeout_error(fetched.error())) {
        return fit_context_reply(turn, context_self_heal(h, turn.input, turn.scope, fetched.error()));
      }
      return err(std::move(fetched).error());
    }
    response = std::move(*fetched);
  }

  // Whether the service confirmed the checkout the turn named.
  pack.checkout_confirmed = checkout_confirmed_by(turn, *response);
  // The flag cannot end up in the shared cache, because the write below requires a confirmed
  // checkout. A cached reply goes through this check as well.
  if (!pack.checkout_confirmed) {
    response->extra["checkout_scope_unconfirmed"] = types::JsonValue(nlohmann::json(true));
  }

  // The reply's grounding handle, the identities made again from it, and
  // the write into the shared cache.
  const auto reply_handle = client::reply_grounding_handle(response->extra);
  if (reply_handle) h.sessions->set_grounding_handle(*reply_handle);
  // Saved before a new handle replaces the turn's identities, so the pack still knows the one the
  // request was made with.
  pack.first_base_identity = turn.base_request_identity;
  const std::string first_turn_identity = turn.turn_identity;
  // The handle is an input of the base identity, so a new one makes both identities stale. The
  // turn identity must follow the base, from which it is built.
  if (reply_handle) {
    turn.base_request_identity = base_identity_of(turn, reply_handle);
    turn.turn_identity = turn_identity_of(turn, turn.base_request_identity);
  }
  // Replies that came from the cache, whose checkout is unconfirmed, or that carry a routing
  // notice are not stored.
  if (turn.cache_eligible && !pack.served_from_cache && pack.checkout_confirmed &&
      !reply_has_routing_notice(*response) && turn.caller_identity && scope.workspace_id &&
      warm_cache) {
    std::optional<std::string_view> recomputed;
    // The second identity is passed only when it differs from the first. If the reply brought no
    // handle, the two are equal and just the first is given.
    if (turn.turn_identity != first_turn_identity) recomputed = turn.turn_identity;
    write_distributed_context(warm_cache, *turn.caller_identity, *scope.workspace_id,
                              scope.project_id, first_turn_identity, recomputed, *response);
  }

  // The side tasks joined, each within the wait.
  pack.subtask_wait = context_subtask_wait(pack.served_from_cache);
  // Each join tolerates tasks that were never started, as happens without a runtime, where `tasks`
  // is still in its default state.
  pack.grounding = join_grounding_task(tasks, pack.subtask_wait);
  auto coordination = join_coordination_inbox_task(tasks, pack.subtask_wait, scope.project_id);
  pack.coordination_reply = std::move(coordination.reply);
  pack.coordination_notices = std::move(coordination.notices);
  pack.restore = join_post_compaction_restore_task(tasks, *h.sessions);

  // A new token baseline under high pressure, and the call counted.
  if (response->pressure && is_high_pressure_level(response->pressure->level)) {
    // Prefers the service's own token count and falls back to the turn's, which may be the
    // estimate. It runs after the drop check in derive_turn_values, so this turn was still
    // compared with the earlier baseline.
    h.sessions->record_token_baseline(response->pressure->tokens.value_or(turn.session_tokens));
  }
  // Reached only with a context in hand: a failed or timed-out fetch has already returned and is
  // not counted at this point.
  h.sessions->count_context_call();

  // The reply packed and fitted to the wire.
  pack.response = std::move(*response);
  // The response was moved into the pack only now, after the cache write and the pressure check
  // had read it. Rendering still receives the tasks, so they are released after it and not before.
  ContextReply reply = render_context_pack(h, turn, std::move(pack), tasks);
  release_context_subtasks(tasks);
  return fit_context_reply(turn, std::move(reply));
}

}  // namespace qx::tools
