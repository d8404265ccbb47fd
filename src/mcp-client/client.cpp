/*
 * Turns a method, a path and an optional body into an HTTP request to the service, sends it until
 * it succeeds or may not be repeated, and hands back the success response or a mapped error.
 * Handles copied from one client share one state block, whose configuration and refresh hook sit
 * behind separate locks; a call copies what it needs and holds neither lock while it waits, sends
 * or runs the hook. Address, headers, body and stop token are settled once, before the retry loop,
 * so repeated attempts send the same request. What belongs to the request being served, such as
 * model, caller and overrides, comes through a replaceable reader, taken as a snapshot when the
 * call starts. The remaining functions build addresses, find workspace ids and shape text for the
 * debug log.
 */
#include "mcp-client/client.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <stop_token>
#include <thread>

#include "mcp-client/call_bounds.hpp"
#include "mcp-client/errors.hpp"
#include "mcp-client/key_marks.hpp"
#include "mcp-client/readiness/runtime_metadata.hpp"
#include "mcp-client/service_answers.hpp"
#include "mcp-types/key_check/secret_content.hpp"
#include "mcp-types/json/json_writer.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {

// Context slot for a collector of answer statuses. A call looks it up once and notes the status of
// each response it receives, including those it then retries; an attempt that fails without a
// response notes nothing.
const types::Key<std::shared_ptr<ServiceAnswers>> REQUEST_SERVICE_ANSWERS{};

using types::ClientConfig;
using types::ClientError;
using types::Uuid;

// The state behind all copies of one client. `config_mu` guards `config` and `hook_mu` guards
// `hook`; `http` is written in new_mcp_client or under `http_once`. The options and the sleeper
// are set before the first handle exists and only read or used from then on, so they need no lock.
struct McpClient::Shared {
  explicit Shared(std::function<ResponseCache::Clock::time_point()> cache_clock)
      : cache(ResponseCache::kDefaultLifetime, 0, std::move(cache_clock)) {}

  mutable std::shared_mutex config_mu;
  ClientConfig config;
  // Loading libcurl and its libraries takes longer than the rest of a
  // server's start-up, so it waits for the first request.
  std::once_flag http_once;
  HttpClientOptions http_options;
  // Starts as a success holding a null pointer, which means "not built yet". A client passed in
  // through the options replaces the null, and the build is then skipped.
  Result<std::shared_ptr<HttpClient>, std::string> http{std::shared_ptr<HttpClient>()};

  const Result<std::shared_ptr<HttpClient>, std::string>& http_client() {
    // A failed build is stored like a good one: the flag is spent, so later requests get the same
    // error and no second build is tried. An exception would leave the flag unset, and the next
    // request would try again.
    std::call_once(http_once, [this] {
      if (!*http) http = make_curl_http_client(http_options);
    });
    return http;
  }
  ResponseCache cache;
  mutable std::shared_mutex hook_mu;
  std::optional<SessionRefreshHook> hook;
  RetrySleeper sleeper;
};

namespace {

constexpr std::chrono::milliseconds kDefaultTimeout{30'000};
constexpr std::string_view kTrafficClassHeader = "X-Quorvelantrix-Traffic-Class";
constexpr std::size_t kLoggedBodyLimit = 2048;

// Guards reader_slot(). Both are function-local statics, so they are ready on first use even when
// another static initialiser gets here first.
std::mutex& reader_mu() {
  static std::mutex mu;
  return mu;
}
// Held as a shared snapshot: every request reads it, and copying its four
// functions on each one cost more than the rest of the header work.
std::shared_ptr<const RequestScopeReader>& reader_slot() {
  static std::shared_ptr<const RequestScopeReader> reader =
      std::make_shared<const RequestScopeReader>(RequestScopeReader{
          [] { return current_request_model(); },
          [] { return current_request_context(); },
          [] { return current_request_config_overrides(); },
          [](const std::optional<CallContext>& caller) { return runtime_metadata_headers(caller); },
      });
  return reader;
}
// Takes the lock only to copy the pointer. The reader's functions run outside it, and a snapshot
// stays valid after set_request_scope_reader installs another.
std::shared_ptr<const RequestScopeReader> current_reader() {
  std::lock_guard lock(reader_mu());
  return reader_slot();
}

// The members of the configuration a request is built from.
struct RequestConfig {
  std::string base_url;
  std::string user_agent;
  std::optional<std::string> api_key;
  std::optional<std::string> jwt;
  std::optional<std::string> default_workspace_id;
  bool omit_runtime_metadata = false;

  // Copies the members instead of referring to them, because the lock on the source is released
  // before the request is built.
  explicit RequestConfig(const ClientConfig& c)
      : base_url(c.base_url),
        user_agent(c.user_agent),
        api_key(c.api_key),
        jwt(c.jwt),
        default_workspace_id(c.default_workspace_id),
        omit_runtime_metadata(c.omit_runtime_metadata) {}
};

// Forwards a stop request from one source's token to another source.
struct StopRelay {
  // Must outlive the callback that holds this relay.
  std::stop_source* target;
  void operator()() const { target->request_stop(); }
};

// Case counts: "get" is refused.
bool valid_method(std::string_view m) {
  return m == "GET" || m == "PUT" || m == "POST" || m == "PATCH" || m == "DELETE";
}

// Waits for the delay or until the current runtime is told to stop. The predicate is constantly
// false, so a spurious wake-up does not end the wait. Without a runtime the token can never stop
// and the full delay passes.
void sleep_unless_stopping(std::chrono::milliseconds delay) {
  std::stop_token stop;
  if (auto* rt = types::Runtime::current()) stop = rt->stop_token();
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait_for(lock, stop, delay, [] { return false; });
}

// A missing body, a value that is not an object, or a member that is no UUID string gives nothing
// instead of an error, so the next source of a workspace is tried.
std::optional<Uuid> body_workspace(const OutgoingBody* body) {
  if (body == nullptr) return std::nullopt;
  const nlohmann::json& v = body->value.get();
  if (!v.is_object()) return std::nullopt;
  auto it = v.find("workspace_id");
  if (it == v.end() || !it->is_string()) return std::nullopt;
  auto parsed = Uuid::parse(it->get_ref<const std::string&>());
  if (!parsed) return std::nullopt;
  return *parsed;
}

// Members whose values are credentials; matched without regard to case.
bool secret_member(std::string_view name) {
  static constexpr std::array<std::string_view, 16> kNames = {
      "key",           "api_key",  "apikey",        "secret_key",   "secret",
      "client_secret", "jwt",      "token",         "access_token", "refresh_token",
      "id_token",      "password", "authorization", "device_code",  "x-api-key",
      "lease_token"};
  for (auto n : kNames) {
    // Whole names are compared, so "Token" matches while "token_count" stays readable in the log.
    if (ascii_iequals(n, name)) return true;
  }
  return false;
}

void mask_secrets(nlohmann::json& v) {
  if (v.is_object()) {
    for (auto& [name, member] : v.items()) {
      // Replaces the value whatever its type, so an object under a secret name vanishes whole. A
      // null stays null, which lets the log show that no credential was given.
      if (secret_member(name) && !member.is_null()) {
        member = "***";
      } else {
        mask_secrets(member);
      }
    }
  } else if (v.is_array()) {
    for (auto& e : v) mask_secrets(e);
  }
}

// `allowed`: the time the limit that ended the transfer gave it.
ClientError transport_error(const HttpError& e, std::chrono::milliseconds allowed) {
  switch (e.kind) {
    case HttpErrorKind::Timeout:
      // Whole seconds, rounded towards zero: 1500 ms is reported as 1. A negative time is raised
      // to 0 first, since the cast to unsigned would make it huge.
      return ClientError::Timeout{static_cast<std::uint64_t>(std::max<std::int64_t>(
          std::chrono::duration_cast<std::chrono::seconds>(allowed).count(), 0))};
    case HttpErrorKind::Connect:
      return ClientError::Network{"Connection failed: " + e.message};
    case HttpErrorKind::Cancelled:
      return ClientError::Cancelled{};
    case HttpErrorKind::InvalidRequest:
      return ClientError::Config{"Invalid request: " + e.message};
    case HttpErrorKind::Transfer:
    case HttpErrorKind::TooLarge:
      break;
  }
  return ClientError::Network{e.message};
}

}  // namespace

// Calls already running keep the reader they started with.
void set_request_scope_reader(RequestScopeReader reader) {
  auto next = std::make_shared<const RequestScopeReader>(std::move(reader));
  std::lock_guard lock(reader_mu());
  reader_slot() = std::move(next);
}

RequestScopeReader request_scope_reader() { return *current_reader(); }

// Sets only the text. The workspace lookup and the logged body read `value`, which keeps its
// default here.
OutgoingBody OutgoingBody::with_text(std::string text) {
  OutgoingBody body;
  body.text = std::move(text);
  return body;
}

namespace {

// Whether the project's writer gives the bytes nlohmann's dump gives: they
// part only on fractions, on broken UTF-8 (replaced there) and on a
// discarded value.
bool written_alike(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  // One differing value anywhere decides for the whole tree: {"a":[1,2.5]} gives false because of
  // the 2.5, while {"a":[1,2]} gives true.
  switch (value.type()) {
    case T::number_float:
    case T::binary:
    case T::discarded:
      return false;
    case T::string:
      return types::valid_utf8(value.get_ref<const std::string&>());
    case T::array:
      return std::all_of(value.begin(), value.end(), written_alike);
    case T::object:
      for (const auto& [name, member] : value.items()) {
        if (!types::valid_utf8(name) || !written_alike(member)) return false;
      }
      return true;
    default:
      return true;
  }
}

}  // namespace

std::string OutgoingBody::parsed_text(const types::JsonValue& value) {
  // A caller's long text is escaped by the writer's blocks rather than byte
  // by byte, which cost a create_event a tenth of its time beside the key
  // check.
  if (written_alike(*value)) return types::json::dump(*value);
  // Compact, with non-ASCII characters left unescaped. The replace handler matters: by default
  // dump throws on broken UTF-8.
  return value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

OutgoingBody OutgoingBody::empty_object() { return from_json(nlohmann::json::object()); }

// The text is written from the stored copy, so what is sent and what the workspace lookup reads
// agree.
OutgoingBody OutgoingBody::from_json(const nlohmann::json& value) {
  OutgoingBody body;
  body.value = types::JsonValue(value);
  body.text = parsed_text(body.value);
  return body;
}

Result<McpClient, std::string> new_mcp_client(ClientConfig config, McpClientOptions options) {
  // No other handle can see this block yet, so it is filled without taking its locks.
  auto shared = std::make_shared<McpClient::Shared>(std::move(options.cache_clock));
  shared->http = std::move(options.http_client);
  shared->http_options = std::move(options.http);
  shared->config = std::move(config);
  shared->sleeper =
      options.sleeper ? std::move(options.sleeper) : RetrySleeper(&sleep_unless_stopping);
  return McpClient(options.retry_policy, std::move(shared));
}

ClientConfig McpClient::config() const {
  ClientConfig copy;
  {
    // Released before the reader's context function and caller_client_config run, so neither is
    // called with the configuration locked.
    std::shared_lock lock(shared_->config_mu);
    copy = shared_->config;
  }
  const auto reader = current_reader();
  return caller_client_config(std::move(copy), reader->context ? reader->context() : std::nullopt);
}

ClientConfig McpClient::effective_config() const {
  ClientConfig copy = config();
  const auto reader = current_reader();
  if (reader->config_overrides) {
    if (auto overrides = reader->config_overrides()) {
      // Overrides go on top of the caller's view from config(), not on the shared configuration,
      // which stays unchanged.
      copy = types::apply_client_config_overrides(copy, *overrides);
    }
  }
  return copy;
}

void McpClient::replace_config(ClientConfig config) {
  std::unique_lock lock(shared_->config_mu);
  shared_->config = std::move(config);
}

void McpClient::edit_config(const std::function<void(ClientConfig&)>& edit) const {
  // Held while `edit` runs. The callback must not call config(), replace_config(), edit_config()
  // or send() on a client sharing this state, as these lock the same mutex, which is not
  // recursive.
  std::unique_lock lock(shared_->config_mu);
  edit(shared_->config);
}

void McpClient::set_session_refresh_hook(std::optional<SessionRefreshHook> hook) {
  std::unique_lock lock(shared_->hook_mu);
  shared_->hook = std::move(hook);
}

std::optional<SessionRefreshHook> McpClient::session_refresh_hook() const {
  // Returns a copy so that the hook runs unlocked and may itself set another hook or replace the
  // configuration.
  std::shared_lock lock(shared_->hook_mu);
  return shared_->hook;
}

ResponseCache& McpClient::cache() const { return shared_->cache; }

Result<HttpResponse, ClientError> McpClient::send(std::string_view method, std::string_view path,
                                                  const OutgoingBody* body,
                                                  const RequestOptions& options) const {
  return send_body(method, path, body, nullptr, options);
}

Result<HttpResponse, ClientError> McpClient::send(std::string_view method, std::string_view path,
                                                  OutgoingBody&& body,
                                                  const RequestOptions& options) const {
  // Passes the text a second time as a mutable pointer, which marks it as free to be moved. Once
  // the request is prepared the caller's text has been moved from; a refused method returns before
  // that.
  return send_body(method, path, &body, &body.text, options);
}

Result<HttpResponse, ClientError> McpClient::send_body(std::string_view method,
                                                       std::string_view path,
                                                       const OutgoingBody* body, std::string* taken,
                                                       const RequestOptions& options) const {
  const auto reader_snapshot = current_reader();
  const RequestScopeReader& reader = *reader_snapshot;
  // The effective configuration, without copying all of it when no
  // override is in scope.
  std::optional<types::ClientConfigOverrides> overrides;
  if (reader.config_overrides) overrides = reader.config_overrides();
  // With overrides, config() takes the lock itself. The lock below therefore belongs to the other
  // branch alone: holding it across both would lock a shared_mutex twice on one thread, which is
  // undefined.
  const RequestConfig config = [&] {
    if (overrides) {
      return RequestConfig(types::apply_client_config_overrides(this->config(), *overrides));
    }
    std::shared_lock lock(shared_->config_mu);
    return RequestConfig(shared_->config);
  }();
  std::optional<CallContext> context = options.context;
  if (!context && reader.context) context = reader.context();

  const std::string final_path = api_path(path);
  HttpRequest prepared;
  prepared.url = api_url(config.base_url, final_path);
  if (!valid_method(method)) {
    return qx::err(ClientError::Validation{"Invalid HTTP method: " + std::string(method)});
  }
  prepared.method = std::string(method);

  HttpHeaders& h = prepared.headers;
  h.push_back({"Content-Type", "application/json"});
  h.push_back({"User-Agent", config.user_agent});
  // When this is false, the saved key and token are left out, and only credentials from the
  // context can be sent.
  const bool lend_saved = saved_key_may_be_lent(context);
  const std::optional<std::string> no_credential;
  // At most one credential header is added here. A key goes before a token, and within each kind
  // the context's override goes before the saved value.
  const auto& api_key = context && context->api_key_override ? context->api_key_override
                        : lend_saved                         ? config.api_key
                                                             : no_credential;
  if (api_key) {
    h.push_back({"X-API-Key", *api_key});
  } else if (const auto& token = context && context->bearer_token_override
                                     ? context->bearer_token_override
                                 : lend_saved ? config.jwt
                                              : no_credential) {
    h.push_back({"Authorization", "Bearer " + *token});
  }
  // The first source that yields an id wins: context, call options, body, path, then the
  // configured default. A default that is no UUID is passed over without an error.
  std::optional<Uuid> workspace;
  if (context && context->workspace_id) workspace = context->workspace_id;
  if (!workspace) workspace = options.workspace;
  if (!workspace) workspace = body_workspace(body);
  if (!workspace) workspace = workspace_id_from_path(final_path);
  // The operator's default names no workspace to a remote caller, not even
  // in a header.
  if (!workspace && config.default_workspace_id && !caller_is_remote(context)) {
    if (auto parsed = Uuid::parse(*config.default_workspace_id)) workspace = *parsed;
  }
  if (workspace) h.push_back({"X-Workspace-Id", workspace->to_string()});
  if (context && context->synthetic_probe) {
    h.push_back({std::string(kTrafficClassHeader), "synthetic-probe"});
  }
  if (reader.model) {
    if (auto model = reader.model()) h.push_back({"X-Quorvelantrix-Model", *model});
  }
  static const HttpHeaders kNoHeaders;
  const HttpHeaders& extra = options.extra_headers ? *options.extra_headers : kNoHeaders;
  if (reader.runtime_metadata_headers && !config.omit_runtime_metadata) {
    for (auto& meta : reader.runtime_metadata_headers(context)) {
      // A metadata header gives way to an extra header of the same name, so that name is not sent
      // twice.
      if (!find_header(extra, meta.name)) h.push_back(std::move(meta));
    }
  }
  for (const auto& e : extra) {
    // The traffic class follows the context's `synthetic_probe` mark above; an extra header of
    // that name is dropped, whatever its case.
    if (!ascii_iequals(e.name, kTrafficClassHeader)) h.push_back(e);
  }

  // The redacted copies are made only for a log that shows them: the
  // transport takes the keys out of what it sends, not out of this line.
  if (spdlog::should_log(spdlog::level::debug)) {
    const std::string url = url_without_private_keys(prepared.url).value_or(prepared.url);
    if (body == nullptr) {
      spdlog::debug("{} {} (no body)", method, url);
    } else if (options.log_body) {
      spdlog::debug("{} {} body: {}", method, url, loggable_body(body->value.get()));
    } else {
      spdlog::debug("{} {} body: ({} bytes)", method, url, body->text.size());
    }
  }
  // Comes after the debug lines and the workspace lookup, because the move leaves `body->text`
  // without its contents and the logged size would be wrong.
  if (taken != nullptr) {
    prepared.body = std::move(*taken);
  } else if (body != nullptr) {
    prepared.body = body->text;
  }
  prepared.body_holds_read_files = options.body_holds_read_files;
  prepared.body_judged = options.body_judged;

  // Handed to each attempt afresh, whereas a caller's deadline spans all attempts and the waits
  // between them.
  const auto limit = options.timeout.value_or(kDefaultTimeout);
  prepared.timeout = limit;
  prepared.answered_once_sent = options.answered_once_sent;
  std::stop_token runtime_stop;
  if (auto* rt = types::Runtime::current()) runtime_stop = rt->stop_token();
  prepared.stop = runtime_stop;
  // A bounded call ends at its caller's deadline or stop, whichever comes
  // first, and is not retried past them.
  const std::optional<CallBounds> bounds = current_call_bounds();
  // Declared before the two callbacks, so it is destroyed after them. A callback's destructor
  // deregisters it and waits for a run in progress on another thread, so no relay reaches a dead
  // source.
  std::stop_source both_stops;
  std::optional<std::stop_callback<StopRelay>> relay_runtime;
  std::optional<std::stop_callback<StopRelay>> relay_bounds;
  if (bounds) {
    prepared.deadline = bounds->deadline;
    if (bounds->stop.stop_possible()) {
      // If the caller's token has already stopped, the constructor runs the relay at once and the
      // merged token starts out stopped.
      relay_bounds.emplace(bounds->stop, StopRelay{&both_stops});
      if (runtime_stop.stop_possible()) relay_runtime.emplace(runtime_stop, StopRelay{&both_stops});
      prepared.stop = both_stops.get_token();
    }
  }
  // A time-out names the limit that ends the transfer: the request's own,
  // or the caller's deadline when that comes first, by the length it was
  // set for (a bare point in time by what was left of it), so that the
  // figure is the time that passed.
  const auto time_allowed = [&bounds, limit]() -> std::chrono::milliseconds {
    if (!bounds || bounds->deadline.is_never()) return limit;
    const auto left = bounds->deadline.remaining();
    // With a limit of 30 s and a deadline set for 10 s of which 4 s are left, 4 is below 30 and
    // the result is 10 s. With 40 s left the limit ends the transfer first and 30 s is returned.
    if (left >= limit) return limit;
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        bounds->deadline.span().value_or(left));
  };
  const auto retry_within_bounds = [&bounds](std::chrono::milliseconds delay) {
    if (!bounds) return true;
    if (bounds->stop.stop_requested()) return false;
    // The time left must exceed the delay: with 2 s left and a 2 s wait the retry is given up,
    // since nothing would remain for the attempt itself.
    return bounds->deadline.is_never() || bounds->deadline.remaining() > delay;
  };
  // Counts repeats, not sends: a limit of 2 allows three sends, logged as attempts 1 to 3.
  const std::uint32_t attempt_limit = options.max_retries.value_or(retry_policy_.max_retries);
  std::uint32_t attempt = 0;
  std::optional<std::chrono::milliseconds> pending_delay;
  bool refresh_done = false;
  const std::shared_ptr<ServiceAnswers>* answers =
      types::Context::current().get(REQUEST_SERVICE_ANSWERS);

  // Each turn makes one send. A retry sets `pending_delay` and continues, so the wait happens at
  // the top of the next turn; a refresh sets none and sends again at once.
  for (;;) {
    if (pending_delay) {
      spdlog::debug("Retrying request (attempt {}/{}), waiting {}", attempt + 1,
                    std::uint64_t{attempt_limit} + 1, format_delay(*pending_delay));
      shared_->sleeper(*pending_delay);
      pending_delay.reset();
    }

    const auto& http = shared_->http_client();
    if (!http) return qx::err(ClientError(ClientError::Config{http.error()}));
    // Taken before the send, since afterwards the time left is misleading. With a 30 s limit and
    // 40 s to the deadline, a time-out leaves 10 s, which would wrongly name the deadline.
    const std::chrono::milliseconds allowed = time_allowed();
    auto sent = (*http)->send(prepared);
    if (!sent) {
      ClientError error = transport_error(sent.error(), allowed);
      if (attempt < attempt_limit && should_retry_transport(method, sent.error())) {
        pending_delay =
            backoff_delay_with_jitter(retry_policy_, static_cast<std::int32_t>(attempt));
        // The caller gets the failure that has just happened, not a separate deadline error.
        if (!retry_within_bounds(*pending_delay)) return qx::err(std::move(error));
        ++attempt;
        continue;
      }
      return qx::err(std::move(error));
    }

    HttpResponse response = std::move(sent).value();
    // Kept apart because the response is moved into the error mapping while the status is still
    // needed.
    const std::uint16_t status = response.status;
    if (answers != nullptr && *answers) (*answers)->note(status);
    if (spdlog::should_log(spdlog::level::debug)) {
      spdlog::debug("Response: {} (attempt {})", status_line(status), attempt + 1);
    }
    if (status >= 200 && status <= 299) return response;

    ClientError error = map_error_response(std::move(response));
    if (spdlog::should_log(spdlog::level::debug)) {
      spdlog::debug("Error response: {}", types::client_error_debug(error));
    }

    if (is_retryable_status(status)) {
      // A retryable status is not enough: the method must also allow a repeat for that status, and
      // a retry must be left.
      if (attempt >= attempt_limit || !should_retry_status(method, status)) {
        return qx::err(std::move(error));
      }
      std::optional<std::int64_t> retry_after;
      if (const auto* limited = error.get<ClientError::RateLimited>();
          limited != nullptr && limited->retry_after) {
        // The unsigned figure is capped at the largest signed value before the cast, so a huge one
        // cannot turn negative.
        retry_after = static_cast<std::int64_t>(std::min<std::uint64_t>(
            *limited->retry_after, std::numeric_limits<std::int64_t>::max()));
      }
      pending_delay =
          next_retry_delay(retry_policy_, static_cast<std::int32_t>(attempt), retry_after);
      if (!retry_within_bounds(*pending_delay)) return qx::err(std::move(error));
      ++attempt;
      continue;
    }
    // `refresh_done` limits a call to one refresh: a second 403 is returned as the error.
    if (status != 403 || !options.allow_refresh || refresh_done) return qx::err(std::move(error));
    refresh_done = true;
    auto hook = session_refresh_hook();
    if (!hook || !*hook) return qx::err(std::move(error));
    spdlog::warn("Got 403, attempting session refresh before retry");
    if (!(*hook)()) return qx::err(std::move(error));
    spdlog::warn("Session refresh succeeded, retrying request");
    // The limit is not checked here, so even a call with no retries gets this one resend. It still
    // counts as an attempt and leaves one retry fewer for later failures.
    ++attempt;
  }
}

// "/projects" becomes "/api/v1/projects" and "/api/v2/x" stays as it is. "/apis" gets the prefix,
// as the slash after "api" is part of the test. No slash is inserted, so the path must begin with
// one.
std::string api_path(std::string_view path) {
  if (path.size() >= 5 && path.starts_with("/api/")) return std::string(path);
  return "/api/v1" + std::string(path);
}

std::string api_url(std::string_view base_url, std::string_view final_path) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return std::string(base_url) + std::string(final_path);
}

std::optional<Uuid> workspace_id_from_path(std::string_view path) {
  if (auto q = path.find('?'); q != std::string_view::npos) {
    std::string_view query = path.substr(q + 1);
    for (;;) {
      const auto amp = query.find('&');
      const std::string_view param = query.substr(0, amp);
      constexpr std::string_view kKey = "workspace_id=";
      if (param.starts_with(kKey)) {
        // A value that does not parse is skipped and the later parameters are still tried. Values
        // are parsed as written, without percent-decoding.
        if (auto id = Uuid::parse(param.substr(kKey.size()))) return *id;
      }
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }
  // "/workspace/" or "/workspaces/" and a lower-case hyphenated UUID.
  auto lower_uuid_at = [&](std::size_t at) {
    // The subtraction cannot wrap: callers pass `next + 1` after checking that `next` is inside
    // the path, so `at` is at most its size.
    if (path.size() - at < 36) return false;
    for (std::size_t i = 0; i < 36; ++i) {
      const char c = path[at + i];
      // The hyphen places of the 8-4-4-4-12 form.
      const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
  };
  for (auto at = path.find("/workspace"); at != std::string_view::npos;
       at = path.find("/workspace", at + 1)) {
    // 10 is the length of "/workspace". A longer word such as "/workspace_list" fails the slash
    // test below, and the search goes on from the next character.
    std::size_t next = at + 10;
    if (next < path.size() && path[next] == 's') ++next;
    if (next < path.size() && path[next] == '/' && lower_uuid_at(next + 1)) {
      if (auto parsed = Uuid::parse(path.substr(next + 1, 36))) return *parsed;
    }
  }
  return std::nullopt;
}

std::string status_line(std::uint16_t status) {
  static constexpr std::pair<std::uint16_t, std::string_view> kReasons[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {415, "Unsupported Media Type"},
      {418, "I'm a teapot"},
      {422, "Unprocessable Entity"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
  };
  for (const auto& [code, reason] : kReasons) {
    if (code == status) return std::to_string(status) + " " + std::string(reason);
  }
  return std::to_string(status) + " <unknown status code>";
}

std::string format_delay(std::chrono::milliseconds delay) {
  const auto ms = delay.count();
  if (ms <= 0) return "0ns";
  if (ms < 1000) return std::to_string(ms) + "ms";
  std::string out = std::to_string(ms / 1000);
  if (auto frac = ms % 1000; frac != 0) {
    std::string digits = std::to_string(frac);
    // Pads to three digits before the trailing zeros go: 1050 ms leaves 50, padded to "050" and
    // trimmed to "05", giving "1.05s". Unpadded it would read "1.5s". The test for a non-zero
    // fraction keeps the trimming from emptying the string.
    digits.insert(0, 3 - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  return out + "s";
}

std::string loggable_body(const nlohmann::json& value) {
  // Masking edits a copy, so the value used for the request keeps its credentials.
  nlohmann::json masked = value;
  mask_secrets(masked);
  std::string text = masked.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Before the cut, which could leave a key's start without the end that
  // makes it one.
  if (auto marked = types::without_private_keys(text)) text = std::move(*marked);
  if (text.size() <= kLoggedBodyLimit) return text;
  // Moves back over UTF-8 continuation bytes so that no character is split. If a three-byte
  // character starts at 2046, the byte at 2048 is its last, and the cut falls back to 2046.
  std::size_t cut = kLoggedBodyLimit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  // Read before the resize. It is the length of the masked text, which can differ from the size of
  // the body sent.
  const std::size_t total = text.size();
  text.resize(cut);
  return text + "... (" + std::to_string(total) + " bytes)";
}

}  // namespace qx::client
