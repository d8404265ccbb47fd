/*
 * Runs a guided search under one deadline and turns the outcome into a tool reply. The intent is
 * checked first, then the hosted call runs if at least a millisecond is left. On success the
 * session is updated and the reply is rendered, fitted to the byte limit and possibly stored. On
 * failure the remaining time goes to a hybrid search, whose evidence is rendered with a degraded
 * notice. Both paths end in the finalisation worker. The steps share one plan, and the fallback
 * moves its base request out of it.
 */
#include "mcp-tools/domains/search/guided/guided_search.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "mcp-client/call_bounds.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/search/budget/wire_budget.hpp"
#include "mcp-tools/domains/search/guided/guided_reasons.hpp"
#include "mcp-tools/domains/search/guided/guided_reply.hpp"
#include "mcp-tools/domains/search/request/attempt.hpp"
#include "mcp-types/metrics/metrics.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace {

constexpr std::size_t kGuidedIntentMaxChars = 2000;

// Starts with a blank line because it is appended straight to the rendered text.
constexpr std::string_view kGuidedUnconfirmedOverlay =
    "\n\n[CHECKOUT_SCOPE] Guided search served canonical project evidence, but the hosted service "
    "did not confirm the active checkout overlay.";

using GuidedCallResult = Result<client::GuidedSearchApiResponse, types::ClientError>;

// At least one second is reported: 0 ms and 1500 ms both give 1, and 2500 ms gives 2.
types::ClientError guided_deadline_error(std::chrono::milliseconds remaining) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(remaining).count();
  return types::ClientError::Timeout{static_cast<std::uint64_t>(std::max<std::int64_t>(secs, 1))};
}

// Rounds toward zero, so less than a millisecond counts as no time left and the callers skip their
// request.
std::chrono::milliseconds guided_remaining_ms(const types::Deadline& deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline.remaining());
}

// Whether the service confirmed the checkout overlay the request named.
bool guided_overlay_confirmed(const client::GuidedSearchRequest& request,
                              const client::GuidedSearchApiResponse& response) {
  // The request must carry a checkout locator, since it is dereferenced below without a test;
  // guided_success checks it before calling. An installation id or locator absent from the
  // response counts as not confirmed.
  if (!response.checkout_scope) return false;
  const auto& scope = *response.checkout_scope;
  return scope.matched && scope.installation_id && request.installation_id &&
         *scope.installation_id == *request.installation_id && scope.checkout_locator &&
         *scope.checkout_locator == *request.checkout_locator;
}

// Runs the guided session state update on the blocking pool until the
// deadline; a late update is left to finish on its own.
void guided_session_update_within(const std::function<void(const GuidedSessionFacts&)>& update,
                                  GuidedSessionFacts facts, const types::Deadline& deadline,
                                  const std::stop_token& stop, std::chrono::milliseconds budget) {
  if (!update) return;
  // With no time left the update is not started at all, rather than started and abandoned.
  if (deadline.remaining() == types::Deadline::Clock::duration::zero()) return;
  // Owns its copies: a late update runs on after the search has answered.
  const auto bounded = [update, facts = std::move(facts), deadline, stop] {
    // The bounds are set inside the lambda, so they surround the update whether it runs on the
    // pool or inline.
    client::with_call_bounds(client::CallBounds{deadline, stop}, [&] { update(facts); });
  };
  types::Runtime* runtime = types::Runtime::current();
  // Without a current runtime there is no pool to use, so the update runs on the calling thread
  // and the reply waits until it returns.
  if (runtime == nullptr) {
    bounded();
    if (deadline.expired()) {
      spdlog::warn("guided session state update skipped at absolute deadline timeout_ms={}",
                   budget.count());
    }
    return;
  }
  auto task = runtime->spawn_blocking(bounded);
  bool done = false;
  try {
    done = task.join_for(deadline);
  } catch (...) {
    done = true;  // a failed update changes nothing for the reply
  }
  if (!done) {
    task.detach();
    spdlog::warn("guided session state update skipped at absolute deadline timeout_ms={}",
                 budget.count());
  }
}

// Takes the response by value and normalises its reasons before anything else, because the
// renderer and the metrics below read the same fields.
types::ToolResult guided_success(const client::McpClient& /*client*/, GuidedSearchPlan& plan,
                                 const std::optional<std::string>& intent,
                                 client::GuidedSearchApiResponse response,
                                 const GuidedSearchHooks& hooks) {
  // The query is printed in the first line of the reply text, so an empty one is replaced by the
  // query that was sent.
  if (response.query.empty()) response.query = plan.request.query;
  if (response.degraded) {
    const std::optional<std::string_view> raw =
        response.degradation_reason ? std::optional<std::string_view>(*response.degradation_reason)
                                    : std::nullopt;
    response.degradation_reason = std::string(canonical_degradation_reason(raw));
  }
  // A recovery reason without a canonical form is dropped, which also means the recovered counter
  // below is not raised for it.
  if (auto recovery = canonical_guidance_recovery_reason(response.guidance_recovery_reason)) {
    response.guidance_recovery_reason = std::string(*recovery);
  } else {
    response.guidance_recovery_reason.reset();
  }

  // The ids come from the request and the grounding handle from the response, so the update can
  // check that its scope is still the one searched. This step may use up time, but the wait for a
  // pooled update ends at the deadline.
  guided_session_update_within(
      hooks.update_session,
      GuidedSessionFacts{plan.request.workspace_id, plan.request.project_id,
                         response.grounding_handle},
      plan.deadline, plan.stop, plan.budget);

  GuidedReply rendered =
      render_guided_search_reply(response, intent, plan.output_level, std::nullopt);
  nlohmann::json structured = rendered.structured.take();
  // The notice is added before the fit, so its bytes count toward the wire limit.
  if (plan.request.checkout_locator && !guided_overlay_confirmed(plan.request, response)) {
    rendered.text += kGuidedUnconfirmedOverlay;
    if (structured.is_object()) structured["checkout_scope_unconfirmed"] = true;
  }
  ComposedReply composed = compose_search_reply_within_bytes(rendered.text, std::move(structured),
                                                             search_max_wire_bytes());
  std::string text = std::move(composed.text);
  structured = composed.structured.take();

  // Storing comes after the fit, so the cache receives the fitted text and object. A degraded
  // reply is held back so that later calls are not answered from it.
  if (hooks.store_reply && !response.degraded) hooks.store_reply(text, structured);

  types::increment_counter("mcp_search_calls_total",
                           {{"requested_mode", "guided"},
                            {"executed_mode", "guided"},
                            {"outcome", response.degraded ? "degraded" : "hits"}});
  if (response.degraded) {
    types::increment_counter("mcp_guided_search_degraded_total",
                             {{"reason", degraded_metric_reason(response.degradation_reason)}});
  }
  if (response.guidance_recovery_reason) {
    types::increment_counter("mcp_guided_search_recovered_total",
                             {{"reason", *response.guidance_recovery_reason}});
  }
  return tool_result_from_text_and_json(std::move(text), std::move(structured));
}

// Builds the reply for a failed guided call. It neither updates the session nor stores anything,
// and it passes its own message to the renderer, so the reply carries the degraded notice.
types::ToolResult guided_fallback(const client::McpClient& client, GuidedSearchPlan& plan,
                                  const std::optional<std::string>& intent,
                                  const types::ClientError& error) {
  spdlog::warn("guided search unavailable; falling back to hybrid evidence error={} timeout_ms={}",
               types::to_string(error), plan.budget.count());
  // The base request is moved out of the plan, so it must not be used again after this.
  client::SearchRequest request = std::move(plan.fallback_base);
  // These settings replace the input's own result options, because the rows are meant to serve as
  // raw evidence with content.
  request.output_format = std::string("full");
  request.include_content = true;
  // A given 20 becomes 50 and 50000 becomes 10000; an absent value gives 700.
  request.content_max_chars = static_cast<std::uint64_t>(
      plan.content_max_chars ? std::clamp<std::int64_t>(*plan.content_max_chars, 50, 10000) : 700);

  std::string_view outcome;
  // Stays default-constructed unless the hybrid search succeeds; the reply record is built from it
  // in either case.
  client::SearchResponse evidence;
  if (guided_remaining_ms(plan.deadline).count() == 0) {
    outcome = GUIDED_DEADLINE_EXHAUSTED;
  } else {
    DirectSearchAttempt hybrid = client::with_call_bounds(
        client::CallBounds{plan.deadline, plan.stop},
        [&] { return attempt_direct_api_search(client, std::move(request), SearchMode::hybrid); });
    if (hybrid.reply.ok()) {
      outcome = GUIDED_HYBRID_EVIDENCE;
      evidence = std::move(hybrid.reply).value();
    } else {
      // The deadline is read after the failure: a failed attempt is labelled a timeout if the
      // deadline has passed by now, and an error otherwise.
      outcome = plan.deadline.expired() ? GUIDED_HYBRID_TIMEOUT : GUIDED_HYBRID_ERROR;
    }
  }
  client::GuidedSearchApiResponse record = guided_reply_from_hybrid(
      std::move(evidence), plan.request.query, plan.request.workspace_id, plan.request.project_id);
  GuidedReply rendered = render_guided_search_reply(record, intent, plan.output_level,
                                                    std::string(guided_fallback_line(outcome)));
  nlohmann::json structured = rendered.structured.take();
  if (structured.is_object()) {
    structured["fallback_used"] = true;
    structured["fallback_reason"] = std::string(outcome);
  }
  types::increment_counter("mcp_guided_search_transport_fallback_total", {{"outcome", outcome}});
  return tool_result_from_text_and_json(std::move(rendered.text), std::move(structured));
}

}  // namespace

std::function<void(const GuidedSessionFacts&)> guided_session_update(
    ScopeServices services, std::optional<std::string> workspace_text,
    std::optional<std::string> project_text) {
  // An empty function tells guided_session_update_within that there is nothing to do. The test has
  // to precede the move of services into the lambda.
  if (!services.sessions) return {};
  return [services = std::move(services), workspace_text = std::move(workspace_text),
          project_text = std::move(project_text)](const GuidedSessionFacts& facts) {
    auto scope = resolve_tool_scope(services, workspace_text, project_text);
    if (!scope) return;
    // If the texts now resolve to another workspace or project than the one searched, neither the
    // scope nor the handle is recorded, so a handle is not tied to the wrong scope.
    if (scope->workspace_id != facts.workspace_id || scope->project_id != facts.project_id) return;
    services.sessions->update_scope(std::nullopt, facts.workspace_id, facts.project_id);
    if (facts.grounding_handle) services.sessions->set_grounding_handle(*facts.grounding_handle);
  };
}

std::uint32_t guided_limit(std::optional<std::int64_t> limit) {
  if (!limit) return 12;
  // Clamping happens while the value is still signed, so -5 becomes 1 instead of wrapping to a
  // huge unsigned number.
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(*limit, 1, 30));
}

Result<std::optional<std::string>, types::ClientError> check_guided_intent(
    const std::optional<std::string>& intent) {
  if (!intent) return std::optional<std::string>();
  // Surrounding blanks do not count toward the limit. The count is in Unicode scalar values, not
  // bytes: 2000 two-byte letters pass although they take 4000 bytes.
  const std::string_view trimmed = types::trim_white_space(*intent);
  if (types::count_scalar_values(trimmed) > kGuidedIntentMaxChars) {
    return qx::err(types::ClientError(types::ClientError::Validation{
        "intent must be at most 2000 characters for guided search"}));
  }
  if (trimmed.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(trimmed));
}

std::string_view guided_fallback_line(std::string_view outcome) {
  if (outcome == GUIDED_DEADLINE_EXHAUSTED) {
    return "Guided Search exhausted the single MCP deadline before hybrid fallback could run; "
           "retry the same guided search.";
  }
  if (outcome == GUIDED_HYBRID_EVIDENCE) {
    return "Guided Search was unavailable; served hybrid raw evidence instead.";
  }
  if (outcome == GUIDED_HYBRID_TIMEOUT) {
    return "Guided Search and its bounded hybrid fallback exhausted the single MCP deadline; "
           "retry the same guided search.";
  }
  // Serves GUIDED_HYBRID_ERROR and also any label not matched above.
  return "Guided Search and its bounded hybrid fallback were unavailable; retry the same guided "
         "search.";
}

Result<types::ToolResult, types::ClientError> run_guided_search(const client::McpClient& client,
                                                                GuidedSearchPlan plan,
                                                                const GuidedSearchHooks& hooks) {
  // An over-long intent is refused here, before any request is sent or metric counted.
  auto intent = check_guided_intent(plan.intent);
  if (!intent) return qx::err(std::move(intent).error());

  // Starts out as a timeout error, so when no time is left the call is skipped and guided_fallback
  // receives that error without a separate branch.
  GuidedCallResult guided = qx::err(guided_deadline_error(std::chrono::milliseconds(0)));
  if (const auto left = guided_remaining_ms(plan.deadline); left.count() > 0) {
    const client::RequestOptions options =
        client::guided_search_request_options(left, plan.request.workspace_id);
    guided = client::with_call_bounds(client::CallBounds{plan.deadline, plan.stop}, [&] {
      return client::client_guided_search(client, plan.request, options);
    });
  }

  types::ToolResult reply =
      guided.ok() ? guided_success(client, plan, *intent, std::move(guided).value(), hooks)
                  : guided_fallback(client, plan, *intent, guided.error());
  // Applied after either path, so a fallback reply is marked too. It must come before the copy
  // below, or the two candidates would differ.
  if (plan.checkout_locator_missing) reply = mark_checkout_scope_unconfirmed(std::move(reply));
  // The fallback is the same reply, fitted on this task when the worker
  // cannot finish in time; the two fits never share data.
  types::ToolResult inline_copy = reply;
  return guided_search_finalization_worker(std::move(reply), std::move(inline_copy), hooks.fit,
                                           plan.deadline, plan.budget);
}

}  // namespace qx::tools
