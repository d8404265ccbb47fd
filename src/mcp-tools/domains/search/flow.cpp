/*
 * Runs one search call from raw input to finished reply. The steps read and fill a single
 * SearchRun, so their order matters: session facts, scope and mode are bound first, then the
 * checkout is read, the options need the checkout, and the cache key needs the options. The mode
 * picks the road: fuzzy and vector searches leave before any checkout work, guided searches run
 * under a hard deadline, and the rest go through the scope chain and a fixed series of checks,
 * repairs, joins, ranking and writing. A refusal while binding or resolving options ends the call
 * with an error, and a cached reply takes the place of the guided or hosted road.
 */
#include "mcp-tools/domains/search/flow.hpp"

#include <spdlog/spdlog.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <utility>

#include "mcp-client/call_bounds.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-session/auto_init.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-session/model_cache.hpp"
#include "mcp-tools/domains/keeper/index_keeper.hpp"
#include "mcp-tools/domains/search/budget/wire_budget.hpp"
#include "mcp-tools/domains/search/checkout/index_keeper_handle.hpp"
#include "mcp-tools/domains/search/completion.hpp"
#include "mcp-tools/domains/search/enrichment/docs_fallback.hpp"
#include "mcp-tools/domains/search/enrichment/project_route.hpp"
#include "mcp-tools/domains/search/enrichment/skill_intent.hpp"
#include "mcp-tools/domains/search/followups/late_joins.hpp"
#include "mcp-tools/domains/search/followups/local_repair.hpp"
#include "mcp-tools/domains/search/fuzzy_vector/fuzzy_vector_modes.hpp"
#include "mcp-tools/domains/search/guided/guided_finalize.hpp"
#include "mcp-tools/domains/search/guided/guided_search.hpp"
#include "mcp-tools/domains/search/index_health/index_freshness.hpp"
#include "mcp-tools/domains/search/index_health/index_health.hpp"
#include "mcp-tools/domains/search/index_repair/checkout_facts.hpp"
#include "mcp-tools/domains/search/index_repair/targeted_repair.hpp"
#include "mcp-tools/domains/search/ladder/ladder.hpp"
#include "mcp-tools/domains/search/query/mode_resolution.hpp"
#include "mcp-tools/domains/search/query/query_shape.hpp"
#include "mcp-tools/domains/search/query/query_words.hpp"
#include "mcp-tools/domains/search/ranking/rerank.hpp"
#include "mcp-tools/domains/search/ranking/result_filter.hpp"
#include "mcp-tools/domains/search/reply/linked_repos.hpp"
#include "mcp-tools/domains/search/reply/provenance.hpp"
#include "mcp-tools/domains/search/reply/reply_opening.hpp"
#include "mcp-tools/domains/search/reply/reply_tail.hpp"
#include "mcp-tools/domains/search/reply/result_header.hpp"
#include "mcp-tools/domains/search/reply/structured_explain.hpp"
#include "mcp-tools/domains/search/reply/structured_trust.hpp"
#include "mcp-tools/domains/search/reply/zero_results.hpp"
#include "mcp-tools/domains/search/request/request_checks.hpp"
#include "mcp-tools/domains/search/request/result_cache.hpp"
#include "mcp-tools/domains/search/scope_chain/scope_chain.hpp"
#include "mcp-tools/domains/search/scope_chain/scope_checks.hpp"
#include "mcp-tools/local_path_guard.hpp"
#include "mcp-tools/product_layer.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::tools {
namespace {

using types::ClientError;

std::optional<std::string> uuid_text(const std::optional<types::Uuid>& id) {
  return id ? std::optional<std::string>(id->to_string()) : std::nullopt;
}

// Blank text counts as not given and falls back to the session's id, while " abc " gives "abc".
// Whether the text is a valid id is not checked here.
std::optional<std::string> trimmed_or(const std::optional<std::string>& given,
                                      const std::optional<types::Uuid>& fallback) {
  if (given) {
    const std::string_view t = types::trim_white_space(*given);
    if (!t.empty()) return std::string(t);
  }
  return uuid_text(fallback);
}

// The memory decision, the options, the cache key and the guided request all take their project
// from here, so they agree on one even when the sources differ.
std::optional<types::Uuid> chosen_project(const SearchCheckoutFacts& facts) {
  if (facts.explicit_project) return facts.explicit_project;
  if (facts.mapped_project) return facts.mapped_project;
  if (facts.registry_project) return facts.registry_project;
  return facts.effective_project;
}

// The workspace resolved for the call goes before the checkout's. The cache key and the guided
// request both use this, so a reply is stored under the workspace it was asked for.
std::optional<types::Uuid> effective_workspace(const SearchRun& run) {
  return run.scope.workspace_id ? run.scope.workspace_id : run.checkout.workspace_id;
}

// The fitter takes its settings and start time by value and holds no reference to the run, so it
// can be handed on to hooks and workers. The start time is set only when the caller passed
// deadlines.
SearchResultFitter search_fitter(const SearchRun& run) {
  const SearchWireSettings settings{run.session.wire_context, run.session.wire_policy};
  std::optional<SearchClock::time_point> started;
  if (run.deadlines) started = run.deadlines->started_at;
  return [settings, started](types::ToolResult result) {
    return fit_search_result_to_wire_budget(std::move(result), settings, started);
  };
}

// Deadlines passed in by the caller win. Otherwise they are counted from the start of the search,
// not from now, so the time already spent on binding and the checkout comes out of the budget.
GuidedDeadlines guided_deadlines_of(const SearchRun& run) {
  return run.deadlines ? *run.deadlines
                       : compute_guided_deadlines(run.started_at, GUIDED_SEARCH_BUDGET);
}

// Refusals, credentials, session facts, scope and mode: what every search
// checks and binds before it runs.
std::optional<ClientError> check_and_bind(SearchRun& run) {
  const SearchToolContext& ctx = *run.context;
  auto tokenizer = normalize_search_tokenizer(run.input.tokenizer);
  if (!tokenizer) return std::move(tokenizer).error();
  // Stands ahead of the remaining checks, so a call refused further down, for a blank query say,
  // has still started the refresh.
  if (ctx.spawn_index_refresh_tasks) ctx.spawn_index_refresh_tasks();
  // The query and the form of the cursor are checked before the credentials, so a malformed call
  // gets its own error even when it has no credentials either.
  if (auto refusal = refuse_blank_query(run.input.query)) return refusal;
  if (run.input.cursor) {
    if (auto reason = validate_continuation_cursor(*run.input.cursor)) {
      return cursor_protocol_violation(*reason, run.input.cursor->size());
    }
  }

  const types::ClientConfig config = ctx.client.effective_config();
  const auto auth = client::current_request_auth();
  // The last argument holds when the configuration allows header auth or when this request already
  // brings its own.
  if (search_lacks_credentials(config.api_key, config.jwt,
                               config.allow_header_auth || auth.has_value())) {
    return ClientError(ClientError::MissingCredentials{});
  }

  // One snapshot feeds all the session facts below, so they fit together even if the session
  // changes meanwhile. Without a session manager an empty snapshot stands in.
  const session::SessionSnapshot snapshot =
      ctx.sessions ? ctx.sessions->snapshot_state() : session::SessionSnapshot{};
  SearchSessionFacts& s = run.session;
  s.session_id = current_search_session_id();
  // The id bound to the current call goes first; the snapshot's id is the fallback, and an empty
  // one counts as none.
  if (!s.session_id && snapshot.session_id && !snapshot.session_id->empty()) {
    s.session_id = snapshot.session_id;
  }
  const std::optional<std::string> model =
      s.session_id ? session::lookup_cached_session_model(*s.session_id) : std::nullopt;
  // From here each value builds on earlier ones: the tokenizer needs the session's model, the
  // caller hash needs both texts and the session id, the wire policy needs the tokenizer, the hash
  // and the wire context, and the cache namespace needs the policy. Moving one up would feed it an
  // unset field.
  s.requested_tokenizer = resolve_requested_tokenizer(tokenizer.value(), model);
  s.user_scope_key = client::request_user_scope_key();
  s.workspace_text = trimmed_or(run.input.workspace_id, snapshot.workspace_id);
  s.project_text = trimmed_or(run.input.project_id, snapshot.project_id);
  s.caller_scope_hash =
      search_caller_scope_hash(s.workspace_text, s.project_text, s.session_id, run.input.query);
  s.wire_context = current_wire_context();
  s.wire_policy = derive_search_wire_policy(s.requested_tokenizer, s.caller_scope_hash,
                                            s.wire_context);
  s.tokenizer_cache_namespace =
      search_tokenizer_cache_namespace(s.wire_policy.exact_arm, wire_tokenizer_warmed());
  s.session_folder = folder_on_this_disk(snapshot.folder_path);
  s.session_workspace = snapshot.workspace_id;
  s.session_project = snapshot.project_id;
  s.default_search_mode = snapshot.default_search_mode;

  auto scope = resolve_tool_scope(ScopeServices{ctx.client, ctx.sessions}, run.input.workspace_id,
                                  run.input.project_id);
  if (!scope) return std::move(scope).error();
  run.scope = std::move(scope).value();

  const auto view = [](const std::optional<std::string>& v) {
    return v ? std::optional<std::string_view>(*v) : std::nullopt;
  };
  const ResolvedSearchMode mode =
      resolve_search_mode(view(run.input.mode), run.input.query, view(s.default_search_mode));
  run.mode = mode.mode;
  run.mode_auto_selected = mode.detected;
  run.mode_reason = std::string(mode.explanation);
  // Whether a cursor is accepted depends on the mode just resolved, so this test cannot join the
  // check of the cursor's form above.
  return refuse_cursor_for_mode(run.input.cursor, run.mode);
}

ProviderModeRequest provider_request(const SearchRun& run) {
  ProviderModeRequest r;
  r.query = run.input.query;
  // The workspace falls back from the call's own id to the resolved scope and then to the session.
  // The project has no such fallback: only one named in the call is passed on.
  r.workspace_id = types::Uuid::parse_optional(run.input.workspace_id);
  if (!r.workspace_id) r.workspace_id = run.scope.workspace_id;
  if (!r.workspace_id) r.workspace_id = run.session.session_workspace;
  r.project_id = types::Uuid::parse_optional(run.input.project_id);
  r.limit = provider_search_limit(run.input.limit);
  r.user_scope = run.session.user_scope_key.value_or("");
  return r;
}

// The fuzzy and vector modes answer without cache, preflight or chain.
ToolOutcome run_provider_mode(const SearchRun& run) {
  // Without injected providers a disabled layer stands in, so both modes below have a layer to
  // work with and need no null check.
  const std::shared_ptr<ProductLayer> layer =
      run.context->providers ? run.context->providers : disabled_vexal_layer();
  const ProviderModeRequest request = provider_request(run);
  if (run.mode == SearchMode::fuzzy) {
    return run_fuzzy_search_mode(layer->fuzzy_search_provider(request.user_scope),
                                 layer->is_enabled(), request, search_fitter(run));
  }
  return run_vector_search_mode(*layer, request, run.input.query_vector, search_fitter(run));
}

// The injected services, else the process's readers with the keeper's
// checkout bindings and full ingest for the repairs.
CheckoutFactsServices checkout_services(const SearchToolContext& ctx) {
  // Injected services replace the whole set; neither the runtime nor the process's keeper is
  // consulted then.
  if (ctx.checkout_services) return *ctx.checkout_services;
  // Null outside a runtime. It is stored in the repair services as it is, and the exact path
  // repair tests for it before starting anything.
  types::Runtime* runtime = types::Runtime::current();
  const KeeperServices keeper = KeeperServices::for_process(runtime);
  RepairServices repair;
  repair.bindings = keeper.bindings;
  repair.full_ingest = keeper.ingest;
  repair.runtime = runtime;
  return CheckoutFactsServices::for_process(ctx.client, std::move(repair),
                                            types::current_settings().active_index_hot_secs,
                                            ctx.index_keeper);
}

// The checkout's facts, the preflight over them, and whether memory joins
// the search.
void gather_checkout(SearchRun& run, const CheckoutFactsServices& services) {
  CheckoutFactsInput in;
  in.session_folder = run.session.session_folder;
  // When the scope step left a note, the project named in the call is not passed on as the
  // caller's choice; the resolved project still is.
  in.input_project = run.scope.note ? std::nullopt : types::Uuid::parse_optional(run.input.project_id);
  in.input_workspace = types::Uuid::parse_optional(run.input.workspace_id);
  in.resolved_project = run.scope.project_id;
  in.resolved_workspace = run.scope.workspace_id;
  in.session_project = run.session.session_project;
  in.session_workspace = run.session.session_workspace;
  run.checkout = read_search_checkout_facts(in, services);
  run.preflight = run_search_preflight(run.checkout, run.context->client, services);
  // Decided after the checkout is read, because it depends on whether a project was found there,
  // as well as on the query's wording and the mode.
  run.memory = decide_memory_inclusion(
      run.input.include_memory,
      {query_requests_memory_context(run.input.query), query_has_code_intent(run.input.query)},
      chosen_project(run.checkout).has_value(), run.mode);
}

}  // namespace

namespace {

// The request's options from the configuration and what is known so far.
std::optional<ClientError> resolve_options(SearchRun& run) {
  // Needs the checkout and the memory decision, which it copies into the facts for the option
  // rules. On a refusal run.options stays as it was.
  const types::ClientConfig config = run.context->client.effective_config();
  RequestOptionFacts facts;
  facts.default_limit = static_cast<std::int64_t>(config.search_limit);
  facts.default_content_chars = static_cast<std::int64_t>(config.search_max_chars);
  facts.memory = run.memory;
  facts.active_paths = run.checkout.active_paths;
  facts.generated_at = types::Timestamp::now().to_rfc3339();
  facts.workspace_known = run.scope.workspace_id.has_value() || run.checkout.workspace_id.has_value();
  facts.project_chosen = chosen_project(run.checkout).has_value();
  // The caller's cache key is later built from this same reading, so the options and the key agree
  // on whether the call has a user scope.
  run.session.user_scope_key = client::request_user_scope_key();
  facts.user_scope_available = run.session.user_scope_key.has_value();
  facts.folder_without_locator = run.checkout.folder_without_locator;
  facts.folder_known = run.checkout.folder.has_value();
  facts.local_changes_newer_than_index = run.checkout.has_local_changes;
  auto options = resolve_search_request_options(run.input, run.mode, facts);
  if (!options) return std::move(options).error();
  run.options = std::move(options).value();
  return std::nullopt;
}

// The keys, and the lookup when the call may use the cache.
std::optional<CachedReply> look_up_cache(SearchRun& run) {
  const SearchToolContext& ctx = *run.context;
  // Read once and kept in the run: the handle goes into the key here and later into the guided
  // request, so a reply is stored under the handle it was made with. Other modes leave it unset.
  if (run.mode == SearchMode::guided && ctx.sessions) {
    run.cache.guided_grounding_handle = ctx.sessions->snapshot_state().grounding_handle;
  }
  const SearchCheckoutFacts& c = run.checkout;
  const auto view = [](const std::optional<std::string>& v) {
    return v ? std::optional<std::string_view>(*v) : std::nullopt;
  };
  run.cache.checkout_identity =
      search_checkout_identity(view(c.folder), view(c.repository), view(c.branch), view(c.commit_sha));
  SearchKeyFacts facts;
  facts.workspace_id = uuid_text(effective_workspace(run));
  facts.project_id = uuid_text(chosen_project(c));
  facts.tokenizer_cache_namespace = run.session.tokenizer_cache_namespace;
  facts.guided_grounding_handle = run.cache.guided_grounding_handle;
  if (c.index_time) {
    // The index time in whole milliseconds: 12 s and 345678901 ns give "12345". A new index time
    // gives a new key, so replies stored for the older index are no longer found.
    facts.index_freshness_ms =
        std::to_string(c.index_time->seconds * 1000 + c.index_time->nanos / 1'000'000);
  }
  // The locator of the checkout scope goes first; the identity made from folder, repository,
  // branch and commit serves when there is no scope.
  facts.checkout_identity =
      c.checkout_scope ? c.checkout_scope->checkout_locator : run.cache.checkout_identity;
  run.cache.search_key = search_result_key(run.input, run.mode, run.options, facts);
  // Without a user scope the caller key stays empty, and the guided road tests for that before it
  // sets up storing a reply.
  run.cache.caller_key = run.session.user_scope_key
                             ? search_caller_cache_key(run.cache.search_key, *run.session.user_scope_key)
                             : std::string();
  // Stands after the keys are built, so later steps find them in the run even when this call may
  // not read the cache.
  if (!run.options.cache_eligible) return std::nullopt;
  auto hit = search_cache_get(run.cache.caller_key);
  if (hit) spdlog::debug("search cache hit: key={}", run.cache.caller_key);
  return hit;
}

ToolOutcome answer_from_cache(SearchRun& run, CachedReply hit) {
  // A stored reply is fitted again, because the wire budget depends on the settings and start time
  // of this call.
  const SearchResultFitter fit = search_fitter(run);
  if (run.mode != SearchMode::guided) {
    return fit(types::text_result_with_structured(cached_search_reply_text(run.mode, hit.text),
                                                  std::move(hit.structured.get())));
  }
  const GuidedDeadlines deadlines = guided_deadlines_of(run);
  types::ToolResult primary = types::text_result_with_structured(
      cached_guided_reply_text(hit.text), std::move(hit.structured.get()));
  // Prepared before the worker starts and handed over along with the cached reply, so the answer
  // for a missed deadline does not have to be built once time has run out.
  types::ToolResult timeout = build_guided_timeout_reply(
      run.input, run.scope.workspace_id, chosen_project(run.checkout), deadlines);
  // Cached guided replies stay under the hard deadline too, since fitting them also takes time.
  return guided_search_finalization_worker(
      std::move(primary), std::move(timeout), fit, types::Deadline::at(deadlines.hard_deadline),
      std::chrono::duration_cast<std::chrono::milliseconds>(deadlines.budget));
}

// The guided search: the single deadline, the bounded hybrid fallback, the
// finalisation worker.
ToolOutcome run_guided_road(SearchRun& run) {
  const GuidedDeadlines deadlines = guided_deadlines_of(run);
  const SearchCheckoutFacts& c = run.checkout;
  client::GuidedSearchRequest request;
  request.query = run.input.query;
  request.intent = run.input.intent;
  request.workspace_id = effective_workspace(run);
  request.project_id = chosen_project(c);
  client::put_checkout_scope(request, c.checkout_scope);
  // The value read for the cache key, not a fresh one from the session, so that key and request
  // match.
  request.grounding_handle = run.cache.guided_grounding_handle;
  // The opt-in and the id go together: without an id the flag is left alone.
  if (run.options.learning_request_id) {
    request.code_rerank_learning_opt_in = true;
    request.code_rerank_learning_request_id = run.options.learning_request_id;
  }
  request.limit = guided_limit(run.input.limit);
  GuidedSearchPlan plan{
      .request = std::move(request),
      .fallback_base = {},
      .content_max_chars = run.input.content_max_chars,
      .intent = run.input.intent,
      .output_level = guided_output_format(run.input),
      .deadline = types::Deadline::at(deadlines.hard_deadline),
      .budget = std::chrono::duration_cast<std::chrono::milliseconds>(deadlines.budget),
      .checkout_locator_missing = c.folder_without_locator,
      .stop = run.stop,
  };
  // The guided road overrides the output format and content options.
  plan.fallback_base = search_request_of(run, plan.request.workspace_id);
  // Makes the bounded fallback search the same project as the guided request. It reads
  // plan.request because the local request has been moved from by now.
  plan.fallback_base.project_id = plan.request.project_id;

  GuidedSearchHooks hooks;
  // The hook is left empty when the call may not use the cache or has no caller key, which keeps
  // such replies from being stored. It holds the key by value and so does not depend on the run.
  if (run.options.cache_eligible && !run.cache.caller_key.empty()) {
    hooks.store_reply = [key = run.cache.caller_key](const std::string& text,
                                                     const nlohmann::json& structured) {
      search_cache_put(key, CachedReply{text, types::JsonValue(structured)});
    };
  }
  hooks.fit = search_fitter(run);
  hooks.update_session =
      guided_session_update(ScopeServices{run.context->client, run.context->sessions},
                            run.input.workspace_id, run.input.project_id);
  return run_guided_search(run.context->client, std::move(plan), hooks);
}

// A search with nothing served does not count as invalid, so the docs lookup below can still run
// for it.
bool served_scope_invalid(const SearchRun& run) {
  return run.reply.served && run.reply.served->response.scope_valid == false;
}

// The memory docs lookup, the skill match, the graph and the project route.
void run_search_enrichments(SearchRun& run) {
  const client::McpClient& client = run.context->client;
  const std::string_view query = run.input.query;
  // Docs are looked up only when the search found nothing, the served scope was not called invalid
  // and the query reads like a docs lookup.
  if (run.reply.no_results && !served_scope_invalid(run) && is_docs_lookup_query(query)) {
    run.enrichment.memory_docs =
        memory_docs_fallback(run.reply.candidates.entries(), effective_workspace(run),
                             types::trim_white_space(query), run.input.limit, client);
  }
  // Runs for each search that gets here, whatever its results; for a query without skill intent it
  // sends no request.
  run.enrichment.skills = run_skill_enrichment(query, effective_workspace(run), client);
  // Gives the reference below something lasting to bind to when nothing was served. The empty list
  // then makes both the graph and the route skip themselves.
  static const std::vector<client::SearchResult> kNoResults;
  const auto& results = run.reply.served ? run.reply.served->response.results : kNoResults;
  // The resolved project passed here is the one whose results were served, if any, so the graph is
  // asked about the files just found even when the chain ended on another project than the
  // scope's.
  GraphAndRoute joined = run_graph_and_project_route(
      query, run.options.output_format.value_or(""), results,
      types::Uuid::parse_optional(run.input.project_id),
      run.reply.served ? run.reply.served->project : run.scope.project_id, client);
  run.enrichment.graph_context = std::move(joined.graph_context);
  run.enrichment.project_map_route = std::move(joined.project_map_route);
}

void append_linked_repositories(SearchRun& run) {
  // The supplement writes into the text and the structured part alike, so an object must exist
  // before the call; one made by an earlier step is kept.
  if (!run.reply.structured) run.reply.structured.emplace(nlohmann::json::object());
  run_linked_repo_supplement(run.options.include_vcs, effective_workspace(run), run.input.query,
                             run.context->client, run.reply.text, run.reply.structured->get());
}

// The one deadline of a search that is not guided, counted from its start.
// It bounds the hosted calls the search waits for, not the repairs and
// refreshes it leaves running.
client::CallBounds search_call_bounds(const SearchRun& run) {
  // Built anew at each use but always from the start of the search, so the ladder attempts, the
  // enrichments and the linked repositories share one deadline instead of getting a fresh one
  // each.
  return client::CallBounds{types::Deadline::at(run.started_at + SEARCH_DEADLINE, SEARCH_DEADLINE),
                            {}};
}

// The per-candidate attempt of the chain: the mode ladder.
AttemptRunner mode_ladder_attempt(const SearchRun& run) {
  // Holds the run by reference, so the runner must not outlive it. The chain and the escalation of
  // an empty search each get their own, with the same deadline behind both.
  return [&run](client::SearchRequest request, SearchMode mode,
                bool prose_query) -> Result<AttemptOutcome, ClientError> {
    auto outcome = client::with_call_bounds(search_call_bounds(run), [&] {
      return run_search_mode_ladder(request, run.context->client, run.input.query, mode,
                                    prose_query, SearchLadderOptions{.stop = run.stop});
    });
    if (!outcome) return err(std::move(outcome).error());
    SearchLadderOutcome& kept = outcome.value();
    // The executed mode and the note travel with the response, so that the steps after the chain
    // can tell which mode answered as well as which one was asked for.
    return AttemptOutcome{std::move(kept.response), kept.executed_mode, std::move(kept.note),
                          kept.learning_request_id};
  };
}

// The repairs the local repair step may start for this checkout.
LocalRepairHooks local_repair_hooks(const SearchRun& run, const CheckoutFactsServices& services) {
  LocalRepairHooks hooks;
  const std::optional<types::Uuid> workspace = effective_workspace(run);
  // Without a keeper the background reindex hook stays unset.
  if (const auto& keeper = run.context->index_keeper) {
    hooks.background_reindex = [&run, keeper, workspace](const types::Uuid& project,
                                                         const std::filesystem::path& folder,
                                                         std::string_view reason) {
      // Read when the hook is called, not when it is built, and empty while the run has no local
      // trust.
      const std::string_view freshness =
          run.reply.local_trust ? std::string_view(run.reply.local_trust->freshness) : "";
      return trigger_background_reindex(*keeper, workspace, project, folder.string(), freshness,
                                        reason == "drift", true);
    };
  }
  hooks.bound_workspace = [](const std::filesystem::path& folder) -> std::optional<types::Uuid> {
    auto binding = session::read_checkout_binding_for_hook(folder, std::nullopt, std::nullopt);
    if (!binding) return std::nullopt;
    return binding->workspace_id;
  };
  // True means a repair was started, not that it has finished. The services, the folder's binding
  // to the project and the file itself are tested in that order, and any failure gives false with
  // nothing started. The run and the services are held by reference, so the hook must be used
  // while both are alive.
  hooks.exact_path_repair = [&run, &services](const types::Uuid& project,
                                              const std::filesystem::path& folder,
                                              const std::filesystem::path& path) {
    const RepairServices& repair = services.repair;
    if (!repair.bindings || !repair.reader || repair.runtime == nullptr) return false;
    // The workspace for the repair comes from the folder's binding, not from the search, so a
    // folder without a binding to this project gets no repair.
    const auto bound = repair.bindings->bound_workspace(folder.string(), project);
    if (!bound) return false;
    // Asks only whether the file can be prepared for ingest; the prepared data is not kept, and
    // the repair is given just the paths.
    if (!repair.reader->prepare_changed_file_for_ingest(folder.string(), path.string())) {
      return false;
    }
    spawn_targeted_search_repair(
        TargetedRepairRequest{folder.string(), path.string(), run.context->client, *bound, project},
        repair);
    return true;
  };
  return hooks;
}

// Every other hosted mode: the scope chain and the served results checked,
// repaired, enriched and ranked, then the reply written.
ToolOutcome run_hosted_road(SearchRun& run, const CheckoutFactsServices& services) {
  if (auto note = preflight_reply_note(run.preflight)) add_search_note(run.reply.notes, *note);
  // A failed chain ends the road here. The steps below work on what it left in the run, which may
  // be a reply with nothing served.
  if (auto chain = run_scope_chain(run, mode_ladder_attempt(run)); !chain) {
    return err(std::move(chain).error());
  }
  check_served_scope(run);
  filter_served_results(run);
  probe_query_path(run);
  assess_index_health(run);
  repair_served_results(run, local_repair_hooks(run, services));
  // Comes after the repair step and before the ranking, so rows merged from the local scan are
  // ranked together with the hosted ones.
  join_local_enrichment(run.reply, run.enrichment, run.input.file_types);
  rerank_served_results(run);
  launch_empty_result_search(run);
  // Directly follows the launch above, so the last-resort rows are in before the escalation looks
  // at the reply.
  join_last_resort_search(run.reply, run.enrichment);
  escalate_empty_search(run.reply, run.mode, mode_ladder_attempt(run));
  // Counted once the joins and the escalation are done and before the reply is written, so that
  // the totals include the rows they brought.
  update_hit_totals(run.reply);
  // The deadline still counts from the start of the search, so time spent in the chain and the
  // escalation is taken from the enrichments.
  client::with_call_bounds(search_call_bounds(run), [&] { run_search_enrichments(run); });
  check_provenance(run);
  // From here the reply is written piece by piece into the run: opening, zero-result text, header,
  // tail. The order of these calls sets the order of the parts.
  open_reply(run);
  append_zero_result_reply(run);
  append_result_header(run);
  append_reply_tail(run);
  add_trust_fields(run);
  add_explain_fields(run);
  // Comes after the other writers because it adds to the text they built and to their structured
  // part, creating that part only if none exists yet.
  client::with_call_bounds(search_call_bounds(run), [&] { append_linked_repositories(run); });
  return complete_search(run);
}

}  // namespace

ToolOutcome execute_search(SearchInput input, SearchClock::time_point started_at,
                           std::optional<GuidedDeadlines> deadlines,
                           const SearchToolContext& context, std::stop_token stop) {
  SearchRun run(std::move(input), started_at, deadlines, context);
  run.stop = std::move(stop);
  if (auto refusal = check_and_bind(run)) return err(std::move(*refusal));
  // Stands before the checkout services are made, so these modes neither build the process's
  // readers nor resolve options.
  if (run.mode == SearchMode::fuzzy || run.mode == SearchMode::vector) {
    return run_provider_mode(run);
  }
  // Must live until the hosted road returns, because its repair hook keeps a reference to these
  // services.
  const CheckoutFactsServices services = checkout_services(context);
  gather_checkout(run, services);
  if (auto refusal = resolve_options(run)) return err(std::move(*refusal));
  // Stands before the split into roads, so guided and hosted searches can both be answered from
  // the cache, and on a miss both find their keys already in the run.
  if (auto hit = look_up_cache(run)) return answer_from_cache(run, std::move(*hit));
  if (run.mode == SearchMode::guided) return run_guided_road(run);
  return run_hosted_road(run, services);
}

}  // namespace qx::tools
