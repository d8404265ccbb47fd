// The shared handle of the cloud API and its one operation, `request`: the
// address under /api/v1, the headers in their fixed order, retries with
// back-off, one session refresh on 403, then body decoding or error mapping.
//
// A call blocks its thread (tasks are plain threads here); waits between
// attempts end early when the runtime is stopping.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/decode.hpp"
#include "mcp-client/http.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-client/response_cache.hpp"
#include "mcp-client/retry.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace qx::client {

// The per-request identity the request core reads.
using CallContext = RequestContext;

// Where the request core learns about the request being served. Each member
// may be left empty, which reads as "nothing in scope". By default it reads
// the task-local request values; tests may install their own.
struct RequestScopeReader {
  // "X-Quorvelantrix-Model".
  std::function<std::optional<std::string>()> model;
  // Used when the call passes no context of its own.
  std::function<std::optional<CallContext>()> context;
  // Applied to the copied configuration before anything else reads it.
  std::function<std::optional<types::ClientConfigOverrides>()> config_overrides;
  // The runtime-metadata headers, in sending order, for a request made for
  // the caller with this context (the call's own or the one in scope).
  std::function<HttpHeaders(const std::optional<CallContext>& caller)> runtime_metadata_headers;
};

void set_request_scope_reader(RequestScopeReader reader);
RequestScopeReader request_scope_reader();

struct RequestOptions {
  // Added last; also drop runtime-metadata headers of the same name.
  std::optional<HttpHeaders> extra_headers;
  // Used instead of the running request's context.
  std::optional<CallContext> context;
  std::optional<std::uint32_t> max_retries;
  std::optional<std::chrono::milliseconds> timeout;  // 30 s by default
  std::optional<types::Uuid> workspace;
  // Off for the session refresh's own requests, so a 403 there cannot
  // start another refresh.
  bool allow_refresh = true;
  // Off for bodies that carry file contents: the debug line then gives only
  // the body's size.
  bool log_body = true;
  // HttpRequest::body_holds_read_files.
  bool body_holds_read_files = false;
  // HttpRequest::body_judged.
  bool body_judged = false;
  // The reply's lists keep what it lets them as they are read; it must
  // outlive the call.
  types::ListBound* list_bound = nullptr;
  // A stop that comes once the whole request went out waits for its
  // answer (HttpRequest::answered_once_sent).
  bool answered_once_sent = false;
};

// How a record's body is written out.
enum class BodyText : std::uint8_t {
  // The record's own text: fields in declaration order.
  declared,
  // The text of the record's parsed value, as from_json writes it: members
  // in byte order of their names, numbers in that writer's forms ("1e-05"),
  // broken UTF-8 replaced. Bodies the service has always been sent in that
  // form keep their bytes whatever order their fields are declared in.
  by_name,
};

// A request body: the text that is sent and the parsed value that gives the
// workspace candidate and the debug line.
struct OutgoingBody {
  std::string text;
  types::JsonValue value;

  static OutgoingBody from_json(const nlohmann::json& value);
  template <class T>
  requires types::json::Described<T>
  static OutgoingBody from_record(const T& record, BodyText form = BodyText::declared) {
    OutgoingBody body;
    types::json::to_value(record, body.value.get());
    body.text = form == BodyText::declared ? types::json::to_text(record) : parsed_text(body.value);
    return body;
  }
  static OutgoingBody with_text(std::string text);
  // "{}", for the calls whose body holds nothing.
  static OutgoingBody empty_object();

 private:
  static std::string parsed_text(const types::JsonValue& value);
};

// Run at most once per call when the service answers 403; true when the
// session was re-initialised and the call may be sent again.
using SessionRefreshHook = std::function<bool()>;

// Waits out a retry delay; the default returns early when the runtime stops.
using RetrySleeper = std::function<void(std::chrono::milliseconds)>;

struct McpClientOptions {
  RetryPolicy retry_policy;
  HttpClientOptions http;
  // Used instead of building a libcurl client.
  std::shared_ptr<HttpClient> http_client;
  RetrySleeper sleeper;
  // The response cache's clock; tests move it by hand.
  std::function<ResponseCache::Clock::time_point()> cache_clock;
};

class McpClient {
 public:
  // Cheap copies: every clone shares the configuration, the connection
  // pool, the cache and the refresh slot, and keeps its own retry policy.
  McpClient(const McpClient&) = default;
  McpClient& operator=(const McpClient&) = default;

  const RetryPolicy& retry_policy() const { return retry_policy_; }
  void set_retry_policy(const RetryPolicy& policy) { retry_policy_ = policy; }

  // A copy taken under the read lock, as the running request's caller may
  // read it (caller_client_config): a remote caller's holds no defaults.
  types::ClientConfig config() const;
  // The copy with the running request's overrides applied.
  types::ClientConfig effective_config() const;
  // For a login or a key change; calls in flight keep their copy.
  void replace_config(types::ClientConfig config);
  // Changes the shared configuration in place under its write lock, so
  // that concurrent edits of different members do not undo each other.
  void edit_config(const std::function<void(types::ClientConfig&)>& edit) const;

  void set_session_refresh_hook(std::optional<SessionRefreshHook> hook);
  std::optional<SessionRefreshHook> session_refresh_hook() const;

  ResponseCache& cache() const;

  // Sends and retries; yields the final success response (status 200 to
  // 299) or the mapped error.
  Result<HttpResponse, types::ClientError> send(std::string_view method, std::string_view path,
                                                const OutgoingBody* body = nullptr,
                                                const RequestOptions& options = {}) const;

  // The same, the body's text moved into the request instead of copied
  // for it: an upload's body is most of what it sends.
  Result<HttpResponse, types::ClientError> send(std::string_view method, std::string_view path,
                                                OutgoingBody&& body,
                                                const RequestOptions& options = {}) const;

  template <class T>
  Result<T, types::ClientError> request(std::string_view method, std::string_view path,
                                        const OutgoingBody* body = nullptr,
                                        const RequestOptions& options = {}) const {
    return decoded<T>(send(method, path, body, options), options);
  }
  template <class T>
  Result<T, types::ClientError> request(std::string_view method, std::string_view path,
                                        OutgoingBody&& body,
                                        const RequestOptions& options = {}) const {
    return decoded<T>(send(method, path, std::move(body), options), options);
  }

  template <class T>
  Result<T, types::ClientError> get(std::string_view path) const {
    return request<T>("GET", path);
  }
  template <class T>
  Result<T, types::ClientError> post(std::string_view path, const OutgoingBody& body) const {
    return request<T>("POST", path, &body);
  }

 private:
  struct Shared;
  friend Result<McpClient, std::string> new_mcp_client(types::ClientConfig config,
                                                       McpClientOptions options);
  // `taken`: the body's text when it may be moved into the request.
  Result<HttpResponse, types::ClientError> send_body(std::string_view method, std::string_view path,
                                                     const OutgoingBody* body, std::string* taken,
                                                     const RequestOptions& options) const;
  template <class T>
  static Result<T, types::ClientError> decoded(Result<HttpResponse, types::ClientError> response,
                                               const RequestOptions& options) {
    if (!response) return qx::err(std::move(response).error());
    return decode_json_response<T>(std::move(response).value(), options.list_bound);
  }
  McpClient(RetryPolicy policy, std::shared_ptr<Shared> shared)
      : retry_policy_(policy), shared_(std::move(shared)) {}

  RetryPolicy retry_policy_;
  std::shared_ptr<Shared> shared_;
};

// libcurl is loaded by the first request; when it cannot be, every request
// fails with the Config error "Failed to create HTTP client: {cause}".
Result<McpClient, std::string> new_mcp_client(types::ClientConfig config,
                                              McpClientOptions options = {});

// "/api/v1{path}" unless the path already begins with "/api/".
std::string api_path(std::string_view path);
// The base address without trailing "/" followed by the path.
std::string api_url(std::string_view base_url, std::string_view final_path);

// The workspace a path names: the first "workspace_id=" query value that is
// a UUID, else a "/workspace/" or "/workspaces/" segment holding a
// lower-case hyphenated UUID.
std::optional<types::Uuid> workspace_id_from_path(std::string_view path);

// "200 OK"; "<unknown status code>" after a code without a known phrase.
std::string status_line(std::uint16_t status);
// "2s", "1.8s", "950ms", ...
std::string format_delay(std::chrono::milliseconds delay);

// What a debug line may show of a request body: credential-bearing members
// masked, private keys marked, the text cut to a bounded length.
std::string loggable_body(const nlohmann::json& value);

}  // namespace qx::client
