/*
 * Posts a note to the session memory: the body builder fills missing scope from the client's
 * configuration, the record description turns it into JSON, and a successful post then drops
 * cached answers that the new note could have made stale.
 */
#include "mcp-client/calls/remember.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/calls/memory_decisions.hpp"

namespace qx::client {

const types::json::Record& describe(const RememberRequest*) {
  namespace json = types::json;
  static constexpr json::Field fields[] = {
      json::field<&RememberRequest::content>("content"),
      json::field<&RememberRequest::importance>("importance"),
      json::field<&RememberRequest::workspace_id>("workspace_id"),
      json::field<&RememberRequest::project_id>("project_id"),
      json::field<&RememberRequest::await_indexing>("await_indexing"),
  };
  static constexpr json::Record record{"RememberRequest", fields};
  return record;
}

OutgoingBody session_remember_body(RememberRequest request, const types::ClientConfig& config) {
  if (!request.workspace_id) {
    request.workspace_id = types::Uuid::parse_optional(config.default_workspace_id);
    // Nested under the missing workspace so that a default project is never paired with a
    // workspace the caller chose. Given workspace W and no project, the body carries W alone.
    if (!request.project_id)
      request.project_id = types::Uuid::parse_optional(config.default_project_id);
  }
  return OutgoingBody::from_record(request, BodyText::by_name);
}

Result<types::JsonValue, types::ClientError> post_session_remember(const McpClient& client,
                                                                   const RememberRequest& request) {
  const auto out = session_remember_body(request, client.config());
  auto answer = client.request<types::JsonValue>("POST", "/session/remember", &out);
  // A failed post leaves the cached answers in place.
  if (answer) invalidate_memory_write_caches(client);
  return answer;
}

}  // namespace qx::client
