/*
 * Reports two kinds of activation event to the service, a first successful tool action and a
 * failed connection, each at most once per key in this process. A record call takes a snapshot of
 * the runtime metadata, claims its key, fills the event and hands it to a detached background task
 * that posts it. The key is claimed before delivery, so an event that is skipped or fails to
 * arrive is not tried again under that key. Delivery problems end in a debug log and never reach
 * the tool call.
 */
#include "mcp-client/readiness/activation_events.hpp"

#include <spdlog/spdlog.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "mcp-client/readiness/activation.hpp"
#include "mcp-client/readiness/runtime_metadata.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-client/retry.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {

namespace json = types::json;

// Maps each member to its name in the JSON body. A member added to the event is not sent until it
// is listed here as well.
const json::Record& describe(const ActivationEvent*) {
  using A = ActivationEvent;
  static constexpr json::Field fields[] = {
      json::field<&A::event_id>("event_id"),
      json::field<&A::event_schema_version>("event_schema_version"),
      json::field<&A::event_name>("event_name"),
      json::field<&A::occurred_at>("occurred_at"),
      json::field<&A::workspace_id>("workspace_id"),
      json::field<&A::project_id>("project_id"),
      json::field<&A::client_name>("client_name"),
      json::field<&A::client_version>("client_version"),
      json::field<&A::os_family>("os_family"),
      json::field<&A::os_version>("os_version"),
      json::field<&A::architecture>("architecture"),
      json::field<&A::onboarding_version>("onboarding_version"),
      json::field<&A::installation_id>("installation_id"),
      json::field<&A::session_id>("session_id"),
      json::field<&A::properties>("properties"),
      json::field<&A::error_stage>("error_stage"),
      json::field<&A::error_code>("error_code"),
      json::field<&A::retryable>("retryable"),
      json::field<&A::http_status>("http_status"),
      json::field<&A::result_is_error>("result_is_error"),
  };
  static constexpr json::Record record{"ActivationEvent", fields};
  return record;
}

namespace {

// Keys of what this process already recorded; never emptied.
class RecordedKeys {
 public:
  // True when the key is new.
  bool add(std::string key) {
    std::lock_guard lock(mu_);
    // Lookup and insertion are one step under the lock, so of two threads that bring the same key
    // only one gets true.
    return keys_.insert(std::move(key)).second;
  }

 private:
  // Guards keys_, as tool calls may record from several threads.
  std::mutex mu_;
  std::unordered_set<std::string> keys_;
};

// Leaked: delivery tasks may still run while the process exits.
RecordedKeys& first_action_keys() {
  static auto* keys = new RecordedKeys();
  return *keys;
}
RecordedKeys& connection_failure_keys() {
  static auto* keys = new RecordedKeys();
  return *keys;
}

// The installation an event recorded for the current caller names, as its
// key of what was recorded holds it.
struct EventInstallation {
  // Absent when the current caller has no installation to name; the key then reads "none", so all
  // such callers share one key part.
  std::optional<types::Uuid> id;
  std::string key;
};
// Has to run within the caller's request, because the answer depends on the current request
// context.
EventInstallation event_installation(const RuntimeMetadata& m) {
  EventInstallation named{runtime_installation_for_caller(m, current_request_context()), "none"};
  if (named.id) named.key = named.id->to_string();
  return named;
}

// Fills what both kinds of event share. Properties, error fields and the result flag are left to
// the record functions.
ActivationEvent event_from(const RuntimeMetadata& m, const EventInstallation& installation,
                           types::Uuid event_id, std::string_view name,
                           std::optional<types::Uuid> workspace_id,
                           std::optional<types::Uuid> project_id,
                           std::optional<std::string> session_id) {
  ActivationEvent e;
  e.event_id = event_id;
  e.event_name = std::string(name);
  e.occurred_at = types::Timestamp::now();
  e.workspace_id = workspace_id;
  e.project_id = project_id;
  e.client_name = m.client;
  e.client_version = m.mcp_version;
  e.os_family = m.os_family;
  e.os_version = m.os_version;
  e.architecture = m.arch;
  e.onboarding_version = m.onboarding_version;
  e.installation_id = installation.id;
  e.session_id = std::move(session_id);
  return e;
}

// Outside the caller's request scope: the delivery goes out as a request
// made outside any tool call, with the credential the caller's own requests
// carry (see caller_delivery), or is not sent. On the blocking pool, as
// every network delivery, so that it never waits for a worker.
void start_delivery(const McpClient& client, ActivationEvent event) {
  // Without a runtime there is nowhere to run the task, and posting here would make the caller
  // wait for the network.
  types::Runtime* runtime = types::Runtime::current();
  if (runtime == nullptr) {
    spdlog::debug("activation telemetry delivery skipped error=no runtime is installed");
    return;
  }
  // Worked out on the calling side, because the task below starts from an empty context and could
  // no longer find the caller.
  CallerDelivery delivery = caller_delivery();
  if (!delivery.send) {
    spdlog::debug(
        "activation telemetry delivery skipped error=the caller has no credential of its own");
    return;
  }
  // The task owns all it uses, a copy of the client and the moved event and context, since it may
  // outlive the call that started it.
  runtime
      ->spawn_blocking([client, event = std::move(event), caller = std::move(delivery.context)] {
        // Clears the context first; the caller's delivery context, if there is one, is then put on
        // top for the post alone.
        types::WithContext scope(types::Context::empty());
        if (caller) {
          with_request_context(*caller, [&] { post_activation_event(client, event); });
        } else {
          post_activation_event(client, event);
        }
      })
      .detach();
}

}  // namespace

// Reduces a client error to what an event may carry: a lower-cased code, whether a retry makes
// sense, and an HTTP status for HTTP errors only. The error's message text is not taken over.
ConnectionErrorClass classify_connection_error(const types::ClientError& error) {
  using K = types::ClientErrorKind;
  ConnectionErrorClass c;
  c.code = types::ascii_lowercase(types::wire_code(error));
  switch (error.kind()) {
    case K::Http: {
      // The pointer is used unchecked because the kind has just been matched as Http.
      const auto status = error.get<types::ClientError::Http>()->status;
      c.http_status = status;
      c.retryable = is_retryable_status(status);
      break;
    }
    case K::Network:
    case K::RateLimited:
    case K::Timeout:
      c.retryable = true;
      break;
    // Any other kind counts as final, so a newly added error kind is not retryable until it is
    // listed above.
    default:
      c.retryable = false;
  }
  return c;
}

// Safe to call after each successful action: only the first per installation and session gets past
// the key check.
void record_first_mcp_action_succeeded(const McpClient& client,
                                       std::optional<types::Uuid> workspace_id,
                                       std::optional<types::Uuid> project_id,
                                       std::optional<std::string> session_id,
                                       std::string_view tool_name,
                                       std::string_view operation_category) {
  if (activation_reporting_disabled()) return;
  const RuntimeMetadata metadata = runtime_metadata_snapshot();
  const EventInstallation installation = event_installation(metadata);
  // Without a session the whole process counts as one: with no installation either, the key is
  // "none:process". Copies the session id, which is moved into the event further down.
  std::string key = installation.key + ":" + session_id.value_or(std::string("process"));
  const types::Uuid event_id = types::Uuid::new_v4();
  // Claimed only after the disabled check, so calls made while reporting is off do not use up the
  // key.
  if (!first_action_keys().add(std::move(key))) return;
  ActivationEvent event = event_from(metadata, installation, event_id, kFirstActionEvent,
                                     workspace_id, project_id, std::move(session_id));
  nlohmann::json properties = nlohmann::json::object();
  properties["operation_category"] = std::string(operation_category);
  properties["tool_name"] = std::string(tool_name);
  event.properties = std::move(properties);
  event.result_is_error = false;
  start_delivery(client, std::move(event));
}

// Stage and code are part of the key, so one session can report several different failures, but a
// reconnect loop that keeps failing the same way reports once.
void record_mcp_connection_failed(const McpClient& client, std::optional<types::Uuid> workspace_id,
                                  std::optional<types::Uuid> project_id,
                                  std::optional<std::string> session_id,
                                  std::string_view error_stage, const types::ClientError& error) {
  ConnectionErrorClass c = classify_connection_error(error);
  if (activation_reporting_disabled()) return;
  const RuntimeMetadata metadata = runtime_metadata_snapshot();
  const EventInstallation installation = event_installation(metadata);
  // Takes a copy of c.code, so it must be built before the code is moved into the event. A stage
  // "connect" with code "timeout" and no session or installation gives
  // "none:process:connect:timeout".
  std::string key = installation.key + ":" + session_id.value_or(std::string("process")) + ":" +
                    std::string(error_stage) + ":" + c.code;
  const types::Uuid event_id = types::Uuid::new_v4();
  if (!connection_failure_keys().add(std::move(key))) return;
  ActivationEvent event = event_from(metadata, installation, event_id, kConnectionFailedEvent,
                                     workspace_id, project_id, std::move(session_id));
  nlohmann::json properties = nlohmann::json::object();
  properties["connection_transport"] = "stdio";
  event.properties = std::move(properties);
  event.error_stage = std::string(error_stage);
  event.error_code = std::move(c.code);
  event.retryable = c.retryable;
  event.http_status = c.http_status;
  event.result_is_error = true;
  start_delivery(client, std::move(event));
}

// Waits for the reply, so it belongs on the blocking pool, where start_delivery runs it.
void post_activation_event(const McpClient& client, const ActivationEvent& event) {
  const OutgoingBody body = OutgoingBody::from_record(event);
  // The delivery runs outside the caller's request, where the installation
  // a remote caller announced is no longer in scope: the header names the
  // event's own, or none.
  RequestOptions options;
  // Sets an empty list instead of leaving the option unset, so that the event alone decides
  // whether an installation header is added.
  options.extra_headers = HttpHeaders{};
  if (event.installation_id) {
    options.extra_headers->push_back(
        {"X-Quorvelantrix-Installation-Id", event.installation_id->to_string()});
  }
  // The reply's content is not used; only a failure is noted, and it is not passed on.
  auto reply = client.request<types::JsonValue>("POST", kActivationEventsPath, &body, options);
  if (!reply) {
    spdlog::debug("activation telemetry delivery skipped error={}",
                  types::to_string(reply.error()));
  }
}

}  // namespace qx::client
