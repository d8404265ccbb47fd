#include "mcp-client/calls/help.hpp"

#include "mcp-client/call_bounds.hpp"

namespace qx::client {

ApiGetOutcome api_get_json(const McpClient& client, std::string_view path, std::chrono::milliseconds time_limit) {
  const types::Deadline deadline = types::Deadline::after(time_limit);
  auto reply = with_call_bounds(CallBounds{deadline, {}}, [&] { return client.get<types::JsonValue>(path); });
  if (reply) return std::move(reply).value();
  types::ClientError error = std::move(reply).error();
  // A transfer cut by our own deadline is the limit passing, not a failure
  // of the service.
  const auto kind = error.kind();
  if (deadline.expired() &&
      (kind == types::ClientErrorKind::Timeout || kind == types::ClientErrorKind::Cancelled)) {
    return ApiGetElapsed{};
  }
  return error;
}

Result<types::JsonValue, types::ClientError> get_auth_me_json(const McpClient& client) {
  return client.get<types::JsonValue>("/auth/me");
}

}  // namespace qx::client
