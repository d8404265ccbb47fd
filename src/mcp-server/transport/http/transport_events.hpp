// The best-effort events the gateway sends after a tool call on the
// streamable endpoint: a tool-call signal to the acceleration layer, or an
// index-stream event to the product layer. Each goes out in a detached task
// that tries once and, on failure, writes one debug line; the agent's reply
// never waits for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-server/server/server.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::tools {
class AccelerationSignalEmitter;
class IndexEventStream;
}  // namespace qx::tools

namespace qx::server::http {

enum class IndexEventKind : std::uint8_t { FileChanged = 0, ToolCall = 1, GraphChanged = 2 };
std::string_view index_event_kind_name(IndexEventKind kind);

// One tool call as the acceleration layer is told of it.
struct ToolCallSignal {
  types::Timestamp observed_at;
  std::uint64_t duration_ms = 0;
  std::string tool_name;
  std::string event = "tools/call";
  std::string source = "mcp_http";
  bool is_error = false;
  types::Uuid workspace_id;
  std::optional<types::Uuid> project_id;
  types::JsonValue metadata;  // the event payload
};

// The signal's payload as the emitter receives it.
nlohmann::json tool_call_signal_payload(const ToolCallSignal& signal);

// The bodies of the two emit tasks, run in place (the spawners below run
// them detached).
void emit_acceleration_signal(tools::AccelerationSignalEmitter& sink,
                              const ToolCallSignal& signal);
void emit_index_stream_event(tools::IndexEventStream& stream, IndexEventKind kind,
                             const types::Uuid& workspace_id,
                             const std::optional<types::Uuid>& project_id,
                             const types::JsonValue& payload);

void spawn_acceleration_signal(std::shared_ptr<tools::AccelerationSignalEmitter> sink,
                               ToolCallSignal signal);
void spawn_index_stream_event(std::shared_ptr<tools::IndexEventStream> stream,
                              IndexEventKind kind, types::Uuid workspace_id,
                              std::optional<types::Uuid> project_id, types::JsonValue payload);

// After a tools/call with a workspace: the server's acceleration signal
// when its layer hands out an emitter; else a count of the disabled layer;
// else, when the product layer has an index stream, a count of the
// fallback and the stream event.
struct ToolCallEvent {
  std::string tool_name;
  bool is_error = false;
  std::chrono::steady_clock::duration duration{};
  types::Uuid workspace_id;
  std::optional<types::Uuid> project_id;
};
void emit_tool_call_event(const McpServer& server, const ToolCallEvent& event);

}  // namespace qx::server::http
