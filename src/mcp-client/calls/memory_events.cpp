/*
 * Builds and sends the requests for memory events: operations on one stored event, the listing of
 * a workspace, and the capture of a new event. Update and delete only supply the event's path and
 * hand over to the helpers shared with memory nodes, which also clear the caches. Capture settles
 * the workspace, folds the caller's event type into a normalized word, maps that word to a type
 * the service knows, posts both and clears the caches on success. The listing and the capture stop
 * with an error before anything is sent when no workspace can be found.
 */
#include "mcp-client/calls/memory_events.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-client/calls/memory_decisions.hpp"
#include "mcp-client/calls/memory_nodes.hpp"
#include "mcp-client/percent_encoding.hpp"
#include "mcp-client/response_cache.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {

namespace json = types::json;
using types::ClientError;
using types::JsonValue;
using types::Uuid;

// The table gives the JSON names for turning an event into a value in memory_event_to_value, so a
// renamed entry changes what that function returns.
const json::Record& describe(const MemoryEvent*) {
  using R = MemoryEvent;
  static constexpr json::Field fields[] = {
      json::field<&R::id>("id"),
      json::field<&R::event_type>("event_type"),
      json::field<&R::title>("title"),
      json::field<&R::content>("content"),
      json::field<&R::workspace_id>("workspace_id"),
      json::field<&R::project_id>("project_id"),
      json::field<&R::created_at>("created_at"),
      json::field<&R::metadata>("metadata"),
  };
  static constexpr json::Record record{"MemoryEvent", fields};
  return record;
}

nlohmann::json memory_event_to_value(const MemoryEvent& event) {
  // The object is built inside the try block, so a conversion that throws halfway leaves no
  // partial members behind; the caller then gets an object holding just the id.
  try {
    nlohmann::json out;
    json::to_value(event, out);
    return out;
  } catch (const std::exception&) {
    return nlohmann::json{{"id", event.id.to_string()}};
  }
}

namespace {

// The common path of the single-event calls; client_distill_event appends "/distill" to it.
std::string memory_event_path(const Uuid& event_id) { return "/memory/events/" + event_id.to_string(); }

// original_type holds the folded word, not the caller's raw text. For "Foo-Bar" it is "foo_bar",
// while the event_type beside it in the body is "uncategorized".
struct CaptureEventMetadata {
  std::string importance;
  std::string original_type;
  std::string source;
};

// Lies in the same namespace as its type so that argument-dependent lookup can find it from the
// JSON code.
const json::Record& describe(const CaptureEventMetadata*) {
  static constexpr json::Field fields[] = {
      json::field<&CaptureEventMetadata::importance>("importance"),
      json::field<&CaptureEventMetadata::original_type>("original_type"),
      json::field<&CaptureEventMetadata::source>("source"),
  };
  static constexpr json::Record record{"CaptureEventMetadata", fields};
  return record;
}

// The project as null when unknown; the other members unset are left out.
struct CaptureEventBody {
  Uuid workspace_id;
  std::optional<Uuid> project_id;
  std::string event_type;
  std::string title;
  std::string content;
  // A nested record, written as an object through its own describe overload.
  CaptureEventMetadata metadata;
  std::optional<std::string> session_id;
  std::optional<JsonValue> provenance;
  std::optional<std::vector<JsonValue>> code_refs;
  std::optional<std::vector<std::string>> tags;
};

const json::Record& describe(const CaptureEventBody*) {
  using R = CaptureEventBody;
  static constexpr json::Field fields[] = {
      json::field<&R::workspace_id>("workspace_id"),
      json::field<&R::project_id>("project_id").written_as_null(),
      json::field<&R::event_type>("event_type"),
      json::field<&R::title>("title"),
      json::field<&R::content>("content"),
      json::field<&R::metadata>("metadata"),
      json::field<&R::session_id>("session_id"),
      json::field<&R::provenance>("provenance"),
      json::field<&R::code_refs>("code_refs"),
      json::field<&R::tags>("tags"),
  };
  static constexpr json::Record record{"CaptureEventBody", fields};
  return record;
}

}  // namespace

Result<JsonValue, ClientError> client_get_event(const McpClient& client, const Uuid& event_id) {
  return client.request<JsonValue>("GET", memory_event_path(event_id));
}

Result<JsonValue, ClientError> client_update_event(const McpClient& client, const Uuid& event_id,
                                                   const MemoryItemUpdate& update) {
  // The helper sweeps the memory caches after a success, so no sweep is needed here.
  return put_memory_item_update(client, memory_event_path(event_id), update);
}

Result<JsonValue, ClientError> client_delete_event(const McpClient& client, const Uuid& event_id) {
  return delete_memory_item(client, memory_event_path(event_id));
}

Result<JsonValue, ClientError> client_distill_event(const McpClient& client,
                                                    const Uuid& event_id) {
  // The body is a named local because the request takes its address, and it must live until the
  // call returns.
  const auto body = OutgoingBody::empty_object();
  return client.request<JsonValue>("POST", memory_event_path(event_id) + "/distill", &body);
}

Result<MemoryEvent, ClientError> api_request_memory_event(const McpClient& client,
                                                          std::string_view method,
                                                          std::string_view path,
                                                          const OutgoingBody& body,
                                                          const RequestOptions& options) {
  return client.request<MemoryEvent>(method, path, &body, options);
}

Result<JsonValue, ClientError> list_memory_events(const McpClient& client,
                                                  std::optional<std::int64_t> limit,
                                                  const std::optional<std::string>& event_type,
                                                  std::optional<Uuid> workspace_id,
                                                  std::optional<Uuid> project_id) {
  // The configured project is considered only when the workspace comes from the configuration as
  // well. A caller who passes workspace W without a project therefore gets a listing of W with no
  // project_id parameter, and a default project is never paired with someone else's workspace.
  if (!workspace_id) {
    const auto config = client.config();
    workspace_id = Uuid::parse_optional(config.default_workspace_id);
    if (!project_id) project_id = Uuid::parse_optional(config.default_project_id);
  }
  // The workspace is a segment of the path, not an optional parameter, so there is no request to
  // send without it. This also catches a configuration that yields no workspace id.
  if (!workspace_id) {
    return qx::err(
        ClientError::Validation{"workspace_id is required for listing memory events"});
  }
  std::vector<std::string> params;
  if (project_id) params.push_back("project_id=" + project_id->to_string());
  // The event type is free text and needs encoding before it goes into the query. It is sent as
  // the caller wrote it, without the folding that capture applies.
  if (event_type) params.push_back("event_type=" + percent_encode_component(*event_type));
  if (limit) params.push_back("limit=" + std::to_string(*limit));
  return client.request<JsonValue>(
      "GET", path_with_query("/memory/events/workspace/" + workspace_id->to_string(), params));
}

// Trimming comes before the replacement, since outer spaces would otherwise turn into underscores.
// " Manual-Note " becomes "manual-note", then "manual_note", and ends as "uncategorized".
std::string fold_capture_event_word(const std::optional<std::string>& event_type) {
  if (!event_type) return "uncategorized";
  std::string word = types::ascii_lowercase(types::trim_white_space(*event_type));
  // Characters are replaced one for one and runs are not collapsed: "a - b" gives "a___b".
  for (char& c : word) {
    if (c == '-' || c == ' ') c = '_';
  }
  // The empty entry covers text that was blank before trimming. The entries are compared after
  // lower-casing and replacement, so a new one must be lower case with underscores to match.
  static constexpr std::array<std::string_view, 8> kUncategorized = {
      "",           "note",        "memory",        "general",
      "manualnote", "manual_note", "uncategorized", "uncatergorized"};
  for (std::string_view w : kUncategorized) {
    if (word == w) return "uncategorized";
  }
  // Lower-casing removes the word boundary of "FileOperation", so the underscore is put back here.
  // Without it service_event_type would not recognize the word and would answer "uncategorized".
  if (word == "fileoperation") return "file_operation";
  if (word == "commandexecution") return "command_execution";
  return word;
}

// Expects a word already folded by fold_capture_event_word, as the comparisons are exact: "task"
// is kept, but "Task" would become "uncategorized". "bug" and "feature" both map to "ticket".
std::string_view service_event_type(std::string_view original_type) {
  if (original_type == "bug" || original_type == "feature" || original_type == "ticket") {
    return "ticket";
  }
  if (original_type == "doc" || original_type == "document") return "doc";
  if (original_type == "conversation" || original_type == "chat") return "chat";
  static constexpr std::array<std::string_view, 16> kKept = {
      "task",          "plan",           "meeting",        "lesson",
      "insight",       "warning",        "decision",       "operation",
      "preference",    "correction",     "frustration",    "uncategorized",
      "implementation", "file_operation", "session_snapshot", "command_execution"};
  for (std::string_view kept : kKept) {
    // Returns the table's literal rather than the argument, so the view stays valid after the
    // caller's string is gone.
    if (original_type == kept) return kept;
  }
  // An unknown word such as "retrospective" lands here; capture still records it as original_type
  // in the metadata.
  return "uncategorized";
}

Result<JsonValue, ClientError> capture_memory_event(const McpClient& client,
                                                    CaptureEventRequest request) {
  std::optional<Uuid> workspace = request.workspace_id;
  std::optional<Uuid> project = request.project_id;
  if (!workspace) {
    const auto config = client.config();
    workspace = Uuid::parse_optional(config.default_workspace_id);
    if (!project) project = Uuid::parse_optional(config.default_project_id);
  }
  // Checked before the request's texts are moved into the body, and before anything is sent.
  if (!workspace) {
    return qx::err(ClientError::Config{
        "workspace_id is required for session capture but was not set. Run init first."});
  }
  // Folded once and used twice, so the mapped event_type and the original_type in the metadata
  // come from the same word.
  const std::string original_type = fold_capture_event_word(request.event_type);
  // The request was taken by value, so its texts and lists can be moved out; it must not be read
  // for them after this. An absent importance becomes "medium".
  const CaptureEventBody body{.workspace_id = *workspace,
                              .project_id = project,
                              .event_type = std::string(service_event_type(original_type)),
                              .title = std::move(request.title),
                              .content = std::move(request.content),
                              .metadata = {.importance = request.importance.value_or("medium"),
                                           .original_type = original_type,
                                           .source = "mcp_auto_capture"},
                              .session_id = std::move(request.session_id),
                              .provenance = std::move(request.provenance),
                              .code_refs = std::move(request.code_refs),
                              .tags = std::move(request.tags)};
  const auto out = OutgoingBody::from_record(body, BodyText::by_name);
  auto answer = client.request<JsonValue>("POST", "/memory/events", &out);
  // A failed post clears nothing, since no new event was confirmed.
  if (answer) invalidate_memory_write_caches(client);
  return answer;
}

}  // namespace qx::client
