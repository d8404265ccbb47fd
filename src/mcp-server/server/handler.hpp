// The per-message handler: answers ping, initialize, tools/list, tools/call
// and server/discover, stays silent for notifications and refuses every
// other method.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "mcp-server/agentic_telemetry.hpp"
#include "mcp-server/server/server.hpp"
#include "mcp-server/transport/stdio_transport.hpp"
#include "mcp-tools/registry.hpp"
#include "mcp-types/json/json_value.hpp"

namespace qx::server {

// The members of a message as the handlers read them; a message that is not
// an object has none of them.
struct RequestFields {
  std::string jsonrpc;                 // empty unless a string
  const nlohmann::json* id = nullptr;  // null when absent
  std::string method;                  // empty unless a string
  types::JsonValue params;             // an empty object when absent
};
RequestFields request_fields(const nlohmann::json& message);

// One reply before it is written: a success reply's result (or the kept
// tools/list result), or an error reply's whole line.
struct Reply {
  const nlohmann::json* id = nullptr;  // the request's; null when absent
  types::JsonValue result{};
  std::optional<std::string> error_line{};
  std::shared_ptr<const tools::RenderedListing> listing{};

  std::string line() const;
};

// The reply's line for the stdio transport: a success reply's result in
// chunks, the others whole.
ReplyLine reply_line(Reply reply);

// What a classic initialize over HTTP brings beyond its params: the session
// id the gateway minted for it, the client's identity headers, and whether
// the params may switch the server's adaptive surface (the named client
// endpoints keep the broad one).
struct HttpInitialize {
  std::optional<std::string> session_id;
  std::optional<HttpClientHeaders> client_headers;
  bool set_surface = true;
};

// The reply to a message, or none for a notification. `http` is given for
// the gateway's classic road, none for stdio.
std::optional<Reply> respond(const nlohmann::json& message, const McpServer& server,
                             bool stateless, const HttpInitialize* http = nullptr);

// The initialize result ("2024-11-05") after the surface choice and the
// telemetry session record.
nlohmann::json answer_initialize(const nlohmann::json& params, const McpServer& server,
                                 const HttpInitialize* http);

// The reply line (without its newline), or none for a notification.
std::optional<std::string> handle_request(const nlohmann::json& message, const McpServer& server,
                                          bool stateless);

// Notifications get no reply: "notifications/initialized" and any method of
// 14 characters or more that begins with "notifications/".
bool is_notification_method(std::string_view method);

}  // namespace qx::server
