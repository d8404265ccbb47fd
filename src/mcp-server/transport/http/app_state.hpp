// The gateway's shared state, built once by `http` and handed by value to
// every handler and to the request middleware; copies share the objects.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "mcp-server/server/server.hpp"
#include "mcp-server/transport/http/refusal_count.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace qx::types {
class MetricsRegistry;
}
namespace qx::client {
class McpClient;
}
namespace qx::session {
class SessionManager;
}
namespace qx::tools {
struct RenderedListing;
}

namespace qx::server {
struct AgenticTelemetry;
}

namespace qx::server::http {

// Bounds the requests that run a tool or a JSON-RPC method at once, on
// every route. Permits are taken without waiting: a request that finds none
// is refused, never queued.
class ConcurrencyLimiter {
 public:
  // `clock` times the refusals' log lines.
  explicit ConcurrencyLimiter(std::size_t permits, RefusalCount::ClockSource clock = {});
  ~ConcurrencyLimiter();
  ConcurrencyLimiter(const ConcurrencyLimiter&) = delete;
  ConcurrencyLimiter& operator=(const ConcurrencyLimiter&) = delete;

  class Permit {
   public:
    Permit() = default;
    explicit Permit(ConcurrencyLimiter* owner) : owner_(owner) {}
    Permit(Permit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Permit& operator=(Permit&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    ~Permit() { release(); }
    explicit operator bool() const { return owner_ != nullptr; }

   private:
    void release() {
      if (owner_) owner_->available_.fetch_add(1, std::memory_order_release);
      owner_ = nullptr;
    }
    ConcurrencyLimiter* owner_ = nullptr;
  };

  // An empty permit when none is free.
  Permit try_acquire();
  std::size_t permits() const { return permits_; }
  std::size_t available() const { return available_.load(std::memory_order_acquire); }
  // The requests refused for want of a permit, not yet logged.
  RefusalCount& refusals() { return refusals_; }
  // A request refused for want of a permit: counted, and its line written
  // at once when one is due, else once it is due, a request or not.
  void refused();
  // The line for refusals not yet written, due or not: what the gateway
  // says of them before it ends.
  void write_pending_refusals();

 private:
  // Writes a burst's last line once it is due, on a thread started with
  // the first refusal that leaves one unwritten.
  struct DueLineWriter;
  void write_due_lines(std::stop_token stop);

  std::atomic<std::size_t> available_;
  std::size_t permits_;
  RefusalCount refusals_;
  // Last, so that its thread ends before what it writes from goes.
  std::unique_ptr<DueLineWriter> writer_;
};

// What every route that runs a tool or a JSON-RPC method answers, with 503,
// when it finds no permit free.
inline constexpr std::string_view kServerBusyMessage = "Server busy: too many concurrent requests";
// Its JSON-RPC error code, where the route answers in JSON-RPC.
inline constexpr std::int32_t kServerBusyCode = -32000;

// One permit for a request that runs a tool or a method: the one pool every
// such route shares. Empty when none is free. The refusals are logged as a
// count, at most a line a second; a request that gets its permit writes the
// line still due for the refusals before it, and the limiter writes it
// once due when no request comes.
ConcurrencyLimiter::Permit take_request_permit(ConcurrencyLimiter& limiter);

// tools/list results by tool-surface key, for the life of the process.
class ToolsListCache {
 public:
  std::shared_ptr<const tools::RenderedListing> find(std::string_view key) const;
  // Replaces a value inserted meanwhile; the later insert wins.
  void insert(std::string key, std::shared_ptr<const tools::RenderedListing> listing);
  std::size_t size() const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<const tools::RenderedListing>, std::less<>> entries_;
};

struct HttpAppState {
  // QUORVELANTRIX_JWT_SECRET; absent when unset. Never logged.
  std::optional<std::string> jwt_secret;
  // The process's configuration as `http` loaded it.
  types::ClientConfig config;
  std::shared_ptr<client::McpClient> client;
  std::shared_ptr<AgenticTelemetry> agentic_telemetry;
  std::shared_ptr<McpServer> server;
  std::shared_ptr<session::SessionManager> session_manager;
  std::shared_ptr<ToolsListCache> tools_list_cache = std::make_shared<ToolsListCache>();
  std::shared_ptr<ConcurrencyLimiter> concurrency = std::make_shared<ConcurrencyLimiter>(8);
  std::shared_ptr<types::MetricsRegistry> metrics;
  bool require_auth = false;
  // The listener's address is a loopback one (the default host): requests
  // naming any other Host are refused, since only a rebinding DNS name can
  // bring a browser's request for a foreign host here.
  bool loopback_bind = true;
};

// MCP_HTTP_REQUIRE_AUTH: exactly "1" or "true".
bool parse_require_auth(const std::optional<std::string>& value);

}  // namespace qx::server::http
