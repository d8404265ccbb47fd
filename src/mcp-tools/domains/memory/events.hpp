// The memory tool's event writes: one event (POST /memory/events) and a
// batch import (POST /memory/events/ingest). Both bodies carry every key,
// absent values as null. A request without a workspace takes the
// configured default workspace with its own project, else the configured
// default project; a request with a workspace never takes the default
// project. A success sweeps the caller's "memory_search:" and then
// "session_recall:" answers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/calls/memory_events.hpp"
#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

using client::memory_event_to_value;
using client::MemoryEvent;

// "plan" in any ASCII case once surrounding white space is trimmed; plans
// belong to session(action="capture_plan").
bool is_plan_event_type(std::string_view event_type);
types::ClientError plan_event_type_error();

struct CreateEventRequest {
  std::string event_type;
  std::string title;
  std::optional<std::string> content;
  std::optional<types::JsonValue> metadata;
  std::optional<types::Uuid> workspace_id;  // set by the scoped-write wrapper
  std::optional<types::Uuid> project_id;
  std::optional<bool> is_personal;
  // Each text above already has its keys marked (judge_event_texts), as
  // the caller's turn does once before a write its scope may send again.
  bool texts_judged = false;
};

// The request's texts with their keys marked, each judged as the text it
// is (the metadata as its JSON text), not later escaped inside the body.
void judge_event_texts(CreateEventRequest& request);

// Sends a body none of whose texts is judged again: those of a request not
// yet judged are judged here.
Result<MemoryEvent, types::ClientError> memory_create_event_action(const client::McpClient& client,
                                                                   CreateEventRequest request);

struct ImportEventsRequest {
  std::vector<types::JsonValue> events;  // sent unchanged, in order
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
};

// The service's answer as it came; the events are neither checked nor split.
Result<types::JsonValue, types::ClientError> memory_import_batch_action(
    const client::McpClient& client, const ImportEventsRequest& request);

}  // namespace qx::tools
