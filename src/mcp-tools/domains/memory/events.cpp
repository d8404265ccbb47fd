#include "mcp-tools/domains/memory/events.hpp"

#include <nlohmann/json.hpp>
#include <utility>

#include "mcp-client/calls/memory_decisions.hpp"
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

Result<MemoryEvent, ClientError> memory_create_event_action(const client::McpClient& client,
                                                            const CreateEventRequest& request) {
  const EventWriteScope scope =
      event_write_scope(client, request.workspace_id, request.project_id);
  nlohmann::json body = nlohmann::json::object();
  body["event_type"] = request.event_type;
  body["title"] = request.title;
  body["content"] = request.content ? nlohmann::json(*request.content) : nlohmann::json(nullptr);
  body["workspace_id"] = types::uuid_or_null(scope.workspace);
  body["project_id"] = types::uuid_or_null(scope.project);
  body["metadata"] = request.metadata ? request.metadata->get() : nlohmann::json(nullptr);
  body["is_personal"] =
      request.is_personal ? nlohmann::json(*request.is_personal) : nlohmann::json(nullptr);
  auto event = client::api_request_memory_event(client, "POST", "/memory/events", body);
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
