/*
 * Reports finished tool calls to whichever event sink the server's registry offers. A call's event
 * becomes a small JSON payload, then goes to one destination at most: the acceleration layer's
 * emitter first, the product layer's event stream if that layer has no emitter and has not
 * disabled signals. The send is handed to the runtime's blocking pool and detached, so the caller
 * does not wait for it when a runtime is current. A send that returns an error is logged at debug
 * level and goes no further.
 */
#include "mcp-server/transport/http/transport_events.hpp"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "mcp-tools/acceleration_layer.hpp"
#include "mcp-tools/product_layer.hpp"
#include "mcp-tools/registry.hpp"
#include "mcp-types/metrics/metrics.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::server::http {

using nlohmann::json;

namespace {

// Nothing is handed back to the caller, so `work` must own what it uses and deal with its own
// errors.
void run_detached(std::function<void()> work) {
  types::Runtime* runtime = types::Runtime::current();
  if (runtime == nullptr) {
    // Outside a runtime (a test) the send happens in place: it is already
    // best-effort and never fails its caller.
    work();
    return;
  }
  runtime->spawn_blocking(std::move(work)).detach();
}

}  // namespace

std::string_view index_event_kind_name(IndexEventKind kind) {
  switch (kind) {
    case IndexEventKind::FileChanged:
      return "file_changed";
    case IndexEventKind::ToolCall:
      return "tool_call";
    case IndexEventKind::GraphChanged:
      return "graph_changed";
  }
  // Reached only by a value outside the enumerators, which is then named as a tool call. With no
  // default in the switch, a compiler can still warn about an enumerator left out.
  return "tool_call";
}

// Workspace and project ids are left out of this object because `emit_acceleration_signal` passes
// them to the sink as separate arguments.
json tool_call_signal_payload(const ToolCallSignal& signal) {
  json out = json::object();
  out["observed_at"] = signal.observed_at.to_rfc3339();
  out["duration_ms"] = signal.duration_ms;
  out["tool_name"] = signal.tool_name;
  out["event"] = signal.event;
  out["source"] = signal.source;
  out["is_error"] = signal.is_error;
  out["metadata"] = *signal.metadata;
  return out;
}

void emit_acceleration_signal(tools::AccelerationSignalEmitter& sink,
                              const ToolCallSignal& signal) {
  auto sent = sink.emit("tool_call", signal.workspace_id, signal.project_id,
                           types::JsonValue(tool_call_signal_payload(signal)));
  if (!sent) {
    spdlog::debug("acceleration-signal: tool_call emit failed (best-effort; ignored) error={}",
                  sent.error());
  }
}

void emit_index_stream_event(tools::IndexEventStream& stream, IndexEventKind kind,
                             const types::Uuid& workspace_id,
                             const std::optional<types::Uuid>& project_id,
                             const types::JsonValue& payload) {
  auto sent = stream.emit(index_event_kind_name(kind), workspace_id, project_id, payload);
  if (!sent) {
    spdlog::debug("vexal-stream: tool_call emit failed (best-effort; ignored) kind={} error={}",
                  index_event_kind_name(kind), sent.error());
  }
}

void spawn_acceleration_signal(std::shared_ptr<tools::AccelerationSignalEmitter> sink,
                               ToolCallSignal signal) {
  // The task owns the signal and a share of the sink, so both live until the send ends, even if
  // the server that started it is gone by then. Captures must stay copyable, since std::function
  // requires it.
  run_detached([sink = std::move(sink), signal = std::move(signal)] {
    emit_acceleration_signal(*sink, signal);
  });
}

void spawn_index_stream_event(std::shared_ptr<tools::IndexEventStream> stream,
                              IndexEventKind kind, types::Uuid workspace_id,
                              std::optional<types::Uuid> project_id, types::JsonValue payload) {
  // The ids and the kind are copied and the payload is moved in, so the task refers to nothing in
  // the caller's frame.
  run_detached([stream = std::move(stream), kind, workspace_id, project_id,
                payload = std::move(payload)] {
    emit_index_stream_event(*stream, kind, workspace_id, project_id, payload);
  });
}

// The order of the tests is the routing rule: an emitter wins, disabled signals end the matter
// with a counter, and only then is the product stream tried. With no acceleration layer the stream
// is tried at once; with no stream either, the event is dropped silently.
void emit_tool_call_event(const McpServer& server, const ToolCallEvent& event) {
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(event.duration).count();
  // A negative duration would wrap to a huge unsigned number, so it becomes 0. The cast to
  // milliseconds truncates: 1.9 ms is reported as 1.
  const std::uint64_t duration_ms = millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
  json payload = {{"tool_name", event.tool_name},
                  {"outcome", event.is_error ? "error" : "ok"},
                  {"duration_ms", duration_ms}};
  const auto& acceleration = server.registry->acceleration_layer();
  if (acceleration) {
    if (auto sink = acceleration->signal_emitter()) {
      // The values are matched by position, so their order must follow the signal's declaration.
      // Moving `payload` here is fine because this branch returns before the stream path could use
      // it.
      ToolCallSignal signal{types::Timestamp::now(), duration_ms, event.tool_name,
                            "tools/call",            "mcp_http",  event.is_error,
                            event.workspace_id,      event.project_id,
                            types::JsonValue(std::move(payload))};
      spawn_acceleration_signal(std::move(sink), std::move(signal));
      return;
    }
    // Disabled signals are counted and stop here, so switching them off does not divert the events
    // to the product stream.
    if (acceleration->signals_disabled()) {
      types::increment_counter("acceleration_signal_disabled_total",
                               {{"source", "http_transport"}, {"signal_type", "tool_call"}});
      return;
    }
  }
  const auto& product = server.registry->product_layer();
  if (!product) return;
  if (auto stream = product->event_stream()) {
    // Counts the attempt to use the stream, before the send is queued, so a send that later fails
    // is included.
    types::increment_counter("acceleration_signal_vexal_fallback_total",
                             {{"source", "http_transport"}, {"signal_type", "tool_call"}});
    spawn_index_stream_event(std::move(stream), IndexEventKind::ToolCall, event.workspace_id,
                             event.project_id, types::JsonValue(std::move(payload)));
  }
}

}  // namespace qx::server::http
