// The stdio MCP server: newline-delimited JSON-RPC on standard input and
// output, one message at a time, diagnostics on standard error only.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "mcp-server/dispatch.hpp"
#include "mcp-server/server/server.hpp"
#include "mcp-types/result.hpp"

namespace qx::server {

// Set by the self-update after it installed a new executable; the loop
// takes it after each handled message.
extern std::atomic<bool> in_session_update_pending;

// Reads lines from a descriptor through its own buffer, so the loop can tell
// whether bytes beyond the current line were already read.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // The next line without its newline; none at end of input. A final line
  // without a newline is still returned. Errors carry the system's text.
  Result<std::optional<std::string>, std::string> next_line();
  bool has_buffered_bytes() const { return begin_ < end_; }

 private:
  int fd_;
  char buffer_[8192];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// The process's agentic telemetry state, keyed by a session id of its own;
// none for a server without a client (limited mode).
std::shared_ptr<AgenticTelemetry> new_stdio_telemetry(const McpServer& server);

// Runs until end of input (success), a read or write error, or a re-exec.
Result<void, CommandError> run_stdio_server();

}  // namespace qx::server
