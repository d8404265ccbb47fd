/*
 * Builds the API client for a hook from its checkout-bound configuration and holds its requests to
 * the caller's cut. The client is given a transport that checks the cut, then forwards a copy of
 * each request to the process's shared HTTP client. That shared client is fetched inside `send`,
 * so constructing the API client does not build it.
 */
#include "mcp-server/hook_handlers/hook_client.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "mcp-server/hook_handlers/hook_config.hpp"

namespace qx::server::hooks {

namespace {

// The hook process's shared HTTP client, reached on the first request and
// never past the caller's cut.
class CutHttpClient final : public client::HttpClient {
 public:
  explicit CutHttpClient(HookRequestCut cut) : cut_(std::move(cut)) {}

  client::HttpResult send(const client::HttpRequest& request) override {
    // Stop is tested before the deadline, so when both have come the error is `Cancelled`, not
    // `Timeout`. Both tests precede the fetch below, which may have to build the client.
    if (cut_.stop.stop_requested()) {
      return qx::err(client::HttpError{client::HttpErrorKind::Cancelled, true, "cancelled"});
    }
    if (cut_.deadline.expired()) {
      return qx::err(client::HttpError{client::HttpErrorKind::Timeout, true,
                                       "the hook's deadline has passed"});
    }
    auto http = hook_http_client();
    if (!http) {
      return qx::err(client::HttpError{client::HttpErrorKind::Connect, true,
                                       "no HTTP client could be built"});
    }
    client::HttpRequest cut_request = request;
    // The earlier deadline wins, so a request can shorten the caller's time but not extend it.
    cut_request.deadline = request.deadline.min(cut_.deadline);
    if (!cut_request.stop.stop_possible()) cut_request.stop = cut_.stop;
    return http->send(cut_request);
  }

 private:
  HookRequestCut cut_;
};

}  // namespace

types::ClientConfig hook_client_config(const HookConfig& config, const types::Environment& env) {
  types::ClientConfig out = types::load_client_config(env);
  // Set after loading, so the binding's values replace those from the environment.
  out.base_url = config.api_url;
  out.api_key = config.api_key;
  out.default_workspace_id = config.workspace_id.to_string();
  out.default_project_id = config.project_id.to_string();
  return out;
}

std::optional<client::McpClient> client_from_hook_config(const HookConfig& config,
                                                         const HookRequestCut& cut) {
  client::McpClientOptions options;
  options.http_client = std::make_shared<CutHttpClient>(cut);
  // A hook answers its agent soon; a failed request is simply not done.
  options.retry_policy.max_retries = 0;
  // A retry's wait ends with the caller's time too.
  options.sleeper = [cut](std::chrono::milliseconds delay) {
    auto wait = std::chrono::duration_cast<types::Deadline::Clock::duration>(delay);
    if (wait > cut.deadline.remaining()) wait = cut.deadline.remaining();
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    std::stop_token stop = cut.stop;
    // Nobody notifies this local variable and the predicate is always false, so only a stop or the
    // end of `wait` returns: a 500 ms delay with 200 ms left lasts 200 ms.
    cv.wait_for(lock, stop, wait, [] { return false; });
  };
  auto built = client::new_mcp_client(hook_client_config(config), std::move(options));
  if (!built) return std::nullopt;
  return std::move(built).value();
}

}  // namespace qx::server::hooks
