/*
 * Runs a registered tool and measures it. execute_tool and call_tool look the name up in different
 * views of the registry and meet in run_measured, which classifies the route, times the call and
 * passes the outcome to two recorders. record_tool_execution needs a route and writes metrics
 * before offering an observation to the acceleration layer; report_tool_execution runs with or
 * without one and sends activation events. Neither recorder alters the outcome, which goes back to
 * the caller as the tool produced it.
 */
#include "mcp-tools/execution.hpp"

#include <array>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "mcp-client/request_context.hpp"
#include "mcp-session/model_cache.hpp"
#include "mcp-tools/acceleration_layer.hpp"
#include "mcp-tools/registry.hpp"
#include "mcp-types/metrics/metrics.hpp"
#include "mcp-types/text/echoed_input.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

// The layer reported for a hit when neither the result nor the route names one.
constexpr std::string_view kWarmCacheLayer = "mcp_warm_cache";

constexpr std::array<std::string_view, 5> kCachedPrefixes = {
    "[SEARCH_CACHED]", "[RECALL_CACHED]", "[MEMORY_CACHED]", "[TRANSCRIPTS_CACHED]", "[WARM_CACHE]",
};
// The leading newline ties this marker to the start of a later line, so it is searched for
// anywhere in the text, while the prefixes above count only at the very beginning.
constexpr std::string_view kGuidedReuse =
    "\n[SEARCH_CACHED] Reused the previous identical guided result";

// Null means no structured content, a non-object or a missing key. A key holding JSON null still
// gives a pointer, so callers must check the type before reading. The pointer refers into the
// result and is valid only as long as it.
const nlohmann::json* structured_member(const types::ToolResult& result, std::string_view key) {
  if (!result.structured_content) return nullptr;
  const nlohmann::json& value = **result.structured_content;
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// Folds the names a result may give into one label per layer, so that "l1" and "memory_cache" both
// count as "memory". An unrecognised or non-string value falls back to the route's own layer. The
// returned view never refers to the JSON string.
std::string_view layer_served_from(const nlohmann::json* served_from, const ToolRoute& route) {
  if (served_from != nullptr && served_from->is_string()) {
    const auto& s = served_from->get_ref<const std::string&>();
    if (s == "l1" || s == "memory" || s == "memory_cache") return "memory";
    if (s == "redis" || s == "redis_cache") return "redis";
    if (s == "regional_warm_cache") return "regional_warm_cache";
    if (s == "local_context_cache" || s == "process_context_cache") return "process_context_cache";
    if (s == "distributed_context_cache") return "distributed_context_cache";
    if (s == "primary_server") return route.cache.value_or("regional_warm_cache");
  }
  return route.cache.value_or(kWarmCacheLayer);
}

bool reports_cached_text(const types::ToolResult& result) {
  for (const auto& item : result.content) {
    const auto* text = std::get_if<types::ContentItem::Text>(&item.item);
    if (text == nullptr) continue;
    const std::string_view t = text->text;
    for (std::string_view prefix : kCachedPrefixes) {
      if (t.starts_with(prefix)) return true;
    }
    if (t.find(kGuidedReuse) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

// A failed outcome or an error result is degraded and keeps the cache status Unknown, though the
// route's layer stays filled in. A result that only sets `degraded` to true is degraded too, but
// its cache status is still read.
ExecutionClass classify_tool_execution(const ToolRoute& route, const ToolOutcome& outcome) {
  ExecutionClass c{"ok", CacheStatus::Unknown, route.cache};
  if (!outcome.ok()) {
    c.outcome = "degraded";
    return c;
  }
  const types::ToolResult& result = outcome.value();
  const auto* degraded = structured_member(result, "degraded");
  if (result.is_error || (degraded != nullptr && degraded->is_boolean() && degraded->get<bool>())) {
    c.outcome = "degraded";
  }
  if (result.is_error) return c;

  // The structured flag outranks text markers: `cache_hit` false with a "[WARM_CACHE]" text is a
  // miss. With `cache_hit` true and `served_from` "l1" the result is a hit on "memory". Without
  // either signal, a route that has a cache counts as a miss and one without stays Unknown.
  const auto* cache_hit = structured_member(result, "cache_hit");
  if (cache_hit != nullptr && cache_hit->is_boolean()) {
    c.cache_status = cache_hit->get<bool>() ? CacheStatus::Hit : CacheStatus::Miss;
    c.cache_layer = layer_served_from(structured_member(result, "served_from"), route);
  } else if (reports_cached_text(result)) {
    c.cache_status = CacheStatus::Hit;
    c.cache_layer = route.cache.value_or(kWarmCacheLayer);
  } else if (route.cache) {
    c.cache_status = CacheStatus::Miss;
  }
  return c;
}

std::uint64_t elapsed_millis(std::chrono::steady_clock::duration elapsed) {
  // Returning early keeps a negative count from wrapping to a huge unsigned value. The cast below
  // truncates, so 1999 microseconds become 1.
  if (elapsed <= std::chrono::steady_clock::duration::zero()) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return static_cast<std::uint64_t>(ms);
}

void record_tool_execution(const ToolRegistry& registry, const ToolRoute& route,
                           std::chrono::steady_clock::duration elapsed,
                           const ToolOutcome& outcome) {
  const ExecutionClass c = classify_tool_execution(route, outcome);
  const std::uint64_t ms = elapsed_millis(elapsed);
  const bool known = c.cache_status != CacheStatus::Unknown;

  types::record_histogram("mcp_tool_execution_latency_ms",
                          {{"tool", route.tool}, {"action", route.variant}, {"outcome", c.outcome}},
                          static_cast<double>(ms));
  types::increment_counter(
      "mcp_tool_execution_total",
      {{"tool", route.tool}, {"action", route.variant}, {"outcome", c.outcome}});
  if (known) {
    types::increment_counter("mcp_tool_cache_total",
                             {{"tool", route.tool},
                              {"cache_layer", c.cache_layer.value_or(std::string_view())},
                              {"outcome", c.cache_status == CacheStatus::Hit ? "hit" : "miss"}});
  }

  const auto& layer = registry.acceleration_layer();
  auto sink = layer ? layer->observation_sink() : nullptr;
  // The metrics above are already recorded at this point; only the observation depends on a layer
  // with a sink.
  if (!sink) return;
  ObservationInputs inputs;
  // The names are copied into owned strings because the background task may outlive the route and
  // whatever its views refer to.
  inputs.tool = std::string(route.tool);
  inputs.variant = std::string(route.variant);
  inputs.workspace_id = route.workspace_id;
  inputs.project_id = route.project_id;
  inputs.elapsed_ms = ms;
  // An error result can carry the route's layer with an Unknown status; testing `known` keeps that
  // layer out of the observation.
  if (known && c.cache_layer) inputs.cache_layer = std::string(*c.cache_layer);
  inputs.cache_status = c.cache_status;
  inputs.degraded = c.outcome == "degraded";
  // The lambda is mutable so that it can move its captures on; a const call operator would not
  // allow that.
  client::spawn_in_request_scope([inputs = std::move(inputs), sink = std::move(sink),
                                  sessions = registry.session_manager()]() mutable {
    observe_tool_execution(std::move(inputs), std::move(sink), std::move(sessions));
  });
}

// None stands for a result that arrived but has the error flag or a blocker marker: it counts
// neither as a failed call nor as a first success.
ActivationReport activation_report_for(const ToolOutcome& outcome) {
  if (!outcome.ok()) return ActivationReport::Failure;
  const types::ToolResult& result = outcome.value();
  if (!result.is_error && !classify_tool_error(result.content)) {
    return ActivationReport::FirstActionSucceeded;
  }
  return ActivationReport::None;
}

void report_tool_execution(const ToolRegistry& registry, std::string_view tool_name,
                           std::string_view category, const ToolOutcome& outcome) {
  if (!registry.client() || !registry.session_manager()) return;
  const SessionBinding session = snapshot_session_binding(registry.session_manager());
  // outcome.error() is read in the Failure case only, which is chosen exactly when the outcome
  // holds an error.
  switch (activation_report_for(outcome)) {
    case ActivationReport::Failure:
      send_activation_event(registry.client(), session, "tool_execution", outcome.error());
      break;
    case ActivationReport::FirstActionSucceeded:
      build_activation_event(registry.client(), session, tool_name, category);
      break;
    case ActivationReport::None:
      break;
  }
}

namespace {

// Classification, timing, metrics and telemetry around one registered tool.
ToolOutcome run_measured(const ToolRegistry& registry, const RegisteredTool& entry,
                         std::string_view name, nlohmann::json arguments, const CallHost* host) {
  // The route must be worked out before the call, because the arguments are moved into the tool.
  // Without a route the clock is never read and the start time stays unused.
  const auto route = classify_tool_route(name, arguments);
  const auto started =
      route ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
  ToolContext context{name, &registry, host};
  ToolOutcome outcome = run_tool_call(*entry.tool, std::move(arguments), context);
  if (route) {
    record_tool_execution(registry, *route, std::chrono::steady_clock::now() - started, outcome);
  }
  report_tool_execution(registry, name, category_label(entry.definition.category), outcome);
  return outcome;
}

}  // namespace

// Uses the deferred entry and passes a null host; unlike call_tool, it does not look for a session
// model in the arguments.
ToolOutcome ToolRegistry::execute_tool(std::string_view name, nlohmann::json arguments) const {
  const RegisteredTool* entry = lookup(name).deferred;
  if (entry == nullptr) {
    return err(
        types::ClientError(types::ClientError::Tool{"Unknown operation: " + std::string(name)}));
  }
  return run_measured(*this, *entry, name, std::move(arguments), nullptr);
}

ToolOutcome ToolRegistry::call_tool(std::string_view name, nlohmann::json arguments,
                                    const CallHost* host) const {
  const RegisteredTool* entry = lookup(name).visible;
  if (entry == nullptr) {
    return err(types::ClientError(types::ClientError::Tool{"Unknown tool: " + types::cut_echoed_input(name)}));
  }
  // The hook handler recorded which model runs in the agent's session; the
  // call's API requests name it.
  std::optional<std::string> model;
  // This lookup must finish before the arguments are moved below. A missing, non-string or blank
  // `session_id` leaves the model unset; trimming serves the blank test only, and the id is looked
  // up as sent.
  if (arguments.is_object()) {
    auto it = arguments.find("session_id");
    if (it != arguments.end() && it->is_string() &&
        !types::trim_white_space(it->get_ref<const std::string&>()).empty()) {
      model = session::lookup_cached_session_model(it->get_ref<const std::string&>());
    }
  }
  if (model) {
    // The whole measured run happens inside the callback, so requests made by the tool and those
    // made while reporting both fall within the model's scope. The arguments are moved on one path
    // only, since this branch returns.
    return client::with_request_model(std::move(*model), [&] {
      return run_measured(*this, *entry, name, std::move(arguments), host);
    });
  }
  return run_measured(*this, *entry, name, std::move(arguments), host);
}

}  // namespace qx::tools
