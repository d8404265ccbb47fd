#include "mcp-tools/domains/memory/events.hpp"

#include <nlohmann/json.hpp>
#include <utility>

#include "mcp-client/calls/memory_decisions.hpp"
#include "mcp-client/key_marks.hpp"
#include "mcp-client/response_cache.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

using types::ClientError;
using types::JsonValue;
using types::Uuid;

namespace {

struct EventWriteScope {
  std::optional<Uuid> workspace;
  std::optional<Uuid> project;
};

// A request with a workspace keeps its own project (none included); without
// one the configured workspace and the request's project, else the
// configured project.
EventWriteScope event_write_scope(const client::McpClient& client,
                                  const std::optional<Uuid>& workspace,
                                  const std::optional<Uuid>& project) {
  if (workspace) return {workspace, project};
  const auto config = client.config();
  return {Uuid::parse_optional(config.default_workspace_id),
          project ? project : Uuid::parse_optional(config.default_project_id)};
}

namespace j = types::json;

// The events are free JSON: the batch is sent as the caller gave it.
struct EventIngestBody {
  std::vector<JsonValue> events;
  std::optional<Uuid> workspace_id;
  std::optional<Uuid> project_id;
};

const j::Record& describe(const EventIngestBody*) {
  static constexpr j::Field fields[] = {
      j::field<&EventIngestBody::events>("events"),
      j::field<&EventIngestBody::workspace_id>("workspace_id").written_as_null(),
      j::field<&EventIngestBody::project_id>("project_id").written_as_null(),
  };
  static constexpr j::Record record{"EventIngestBody", fields};
  return record;
}

// Every member is sent, those not given as null; the metadata is free JSON
// as the caller gave it.
struct EventCreateBody {
  std::string event_type;
  std::string title;
  std::optional<std::string> content;
  std::optional<Uuid> workspace_id;
  std::optional<Uuid> project_id;
  std::optional<JsonValue> metadata;
  std::optional<bool> is_personal;
};

const j::Record& describe(const EventCreateBody*) {
  using R = EventCreateBody;
  static constexpr j::Field fields[] = {
      j::field<&R::event_type>("event_type"),   j::field<&R::title>("title"),
      j::field<&R::content>("content"),         j::field<&R::workspace_id>("workspace_id"),
      j::field<&R::project_id>("project_id"),   j::field<&R::metadata>("metadata"),
      j::field<&R::is_personal>("is_personal"),
  };
  static constexpr j::Record record{
      .name = "EventCreateBody", .fields = fields, .absent_written_as_null = true};
  return record;
}

}  // namespace

bool is_plan_event_type(std::string_view event_type) {
  const std::string_view trimmed = types::trim_white_space(event_type);
  return trimmed.size() == 4 && types::ascii_lowercase(trimmed) == "plan";
}

ClientError plan_event_type_error() {
  return ClientError::Validation{
      "event_type=\"plan\" is reserved for session(action=\"capture_plan\"). Do not save plans "
      "as memory events; use capture_plan with detailed steps and linked tasks."};
}

void judge_event_texts(CreateEventRequest& request) {
  if (request.texts_judged) return;
  request.event_type = client::keys_marked_text(std::move(request.event_type));
  request.title = client::keys_marked_text(std::move(request.title));
  if (request.content) request.content = client::keys_marked_text(std::move(*request.content));
  if (request.metadata) request.metadata = client::keys_marked_json(std::move(*request.metadata));
  request.texts_judged = true;
}

Result<MemoryEvent, ClientError> memory_create_event_action(const client::McpClient& client,
                                                            CreateEventRequest request) {
  const EventWriteScope scope =
      event_write_scope(client, request.workspace_id, request.project_id);
  judge_event_texts(request);
  // The request is this call's own, each attempt's copy moved in: its texts
  // (a caller's content may be megabytes) are moved into the body, and the
  // body's text into the request, rather than copied at each step.
  EventCreateBody body{.event_type = std::move(request.event_type),
                       .title = std::move(request.title),
                       .content = std::move(request.content),
                       .workspace_id = scope.workspace,
                       .project_id = scope.project,
                       .metadata = std::move(request.metadata),
                       .is_personal = request.is_personal};
  auto out = client::OutgoingBody::from_record(body, client::BodyText::by_name);
  client::RequestOptions options;
  options.body_judged = true;
  auto event =
      client.request<client::MemoryEvent>("POST", "/memory/events", std::move(out), options);
  if (event) client::invalidate_memory_write_caches(client);
  return event;
}

Result<JsonValue, ClientError> memory_import_batch_action(const client::McpClient& client,
                                                          const ImportEventsRequest& request) {
  const EventWriteScope scope =
      event_write_scope(client, request.workspace_id, request.project_id);
  const auto out = client::OutgoingBody::from_record(
      EventIngestBody{request.events, scope.workspace, scope.project}, client::BodyText::by_name);
  auto answer = client.request<JsonValue>("POST", "/memory/events/ingest", &out);
  if (answer) client::invalidate_memory_write_caches(client);
  return answer;
}

}  // namespace qx::tools
