// Memory events of the service: the stored-event record of the create
// request, the operations on one existing event, the workspace listing and
// the capture of an event under the service's vocabulary of event types.
//
// Writes sweep the caller's "memory_search:" and then "session_recall:"
// answers once they succeeded; a failed write leaves every cache alone.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcp-client/calls/memory_nodes.hpp"
#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

// What POST /memory/events answers. Other members are dropped; null counts
// as absent for the optional ones; `created_at` is kept byte for byte.
struct MemoryEvent {
  types::Uuid id;
  std::string event_type;
  std::string title;
  std::optional<std::string> content;
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  std::string created_at;
  std::optional<types::JsonValue> metadata;
};
const types::json::Record& describe(const MemoryEvent*);

// An event another call posts to /memory/events with metadata of its own;
// the workspace and project are null when unknown.
template <class Metadata>
struct PostedEventBody {
  std::string content;
  std::string event_type;
  Metadata metadata;
  std::optional<types::Uuid> project_id;
  std::string title;
  std::optional<types::Uuid> workspace_id;
};

template <class Metadata>
const types::json::Record& describe(const PostedEventBody<Metadata>*) {
  using R = PostedEventBody<Metadata>;
  static constexpr types::json::Field fields[] = {
      types::json::field<&R::content>("content"),
      types::json::field<&R::event_type>("event_type"),
      types::json::field<&R::metadata>("metadata"),
      types::json::field<&R::project_id>("project_id").written_as_null(),
      types::json::field<&R::title>("title"),
      types::json::field<&R::workspace_id>("workspace_id").written_as_null(),
  };
  static constexpr types::json::Record record{"PostedEventBody", fields};
  return record;
}

// An object of the event's members, the absent optional ones left out;
// {"id": ...} alone should the conversion fail.
nlohmann::json memory_event_to_value(const MemoryEvent& event);

// GET /memory/events/{id}.
Result<types::JsonValue, types::ClientError> client_get_event(const McpClient& client,
                                                              const types::Uuid& event_id);
// PUT /memory/events/{id} with the node endpoints' update body: only the
// fields given, "{}" when none is.
Result<types::JsonValue, types::ClientError> client_update_event(const McpClient& client,
                                                                 const types::Uuid& event_id,
                                                                 const MemoryItemUpdate& update);
// DELETE /memory/events/{id}; a 204 answer reads as {}.
Result<types::JsonValue, types::ClientError> client_delete_event(const McpClient& client,
                                                                 const types::Uuid& event_id);
// POST /memory/events/{id}/distill with the body "{}".
Result<types::JsonValue, types::ClientError> client_distill_event(const McpClient& client,
                                                                  const types::Uuid& event_id);

// One request whose answer must be a stored event (the create-event write);
// an answer that is not one fails as Serialization although the service may
// have stored it. Sweeps nothing: the caller does after a success.
// `options.body_judged` for a body whose texts were judged as they were
// put in it (key_marks.hpp).
Result<MemoryEvent, types::ClientError> api_request_memory_event(
    const McpClient& client, std::string_view method, std::string_view path,
    const OutgoingBody& body, const RequestOptions& options = {});

// GET /memory/events/workspace/{ws}?project_id=&event_type=&limit=, each only
// when present (a blank event type still goes out). A missing workspace is
// the configured default and then, only then, a missing project the
// configured default project; with no workspace at all: Validation
// "workspace_id is required for listing memory events", nothing sent.
Result<types::JsonValue, types::ClientError> list_memory_events(
    const McpClient& client, std::optional<std::int64_t> limit,
    const std::optional<std::string>& event_type, std::optional<types::Uuid> workspace_id,
    std::optional<types::Uuid> project_id);

struct CaptureEventRequest {
  std::string title;
  std::string content;
  std::optional<std::string> event_type;
  std::optional<std::string> importance;  // "medium" when absent
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> session_id;
  std::optional<std::vector<types::JsonValue>> code_refs;
  std::optional<types::JsonValue> provenance;
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
};

// The caller's word for an event, trimmed, ASCII-lower-cased, "-" and " "
// turned into "_", then folded ("note", "general", ... into
// "uncategorized"): the `original_type` kept in the metadata.
std::string fold_capture_event_word(const std::optional<std::string>& event_type);
// The one of the service's 19 event types that an `original_type` maps to.
std::string_view service_event_type(std::string_view original_type);

// POST /memory/events with the folded type and {"importance", "original_type",
// "source": "mcp_auto_capture"} as metadata. Without a workspace from the
// request or the configuration: Config "workspace_id is required for session
// capture but was not set. Run init first.", nothing sent.
Result<types::JsonValue, types::ClientError> capture_memory_event(const McpClient& client,
                                                                  CaptureEventRequest request);

}  // namespace qx::client
