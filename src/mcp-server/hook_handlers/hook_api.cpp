/*
 * Builds the hooks' HTTP requests and sends them over one client shared by the process. The task
 * and memory-event calls fill a body record, turn it into a JSON value through its `describe`
 * overload, and pass it by way of `post_hook_json` to `hook_request`, which adds the headers, the
 * time limits and the stop token. Results narrow on the way back: an error text becomes a debug
 * log line and an empty result, and the two event calls return nothing at all. An empty API key
 * ends the calls above `hook_request` early; `hook_request` itself does not look at it.
 */
#include "mcp-server/hook_handlers/hook_api.hpp"

#include <spdlog/spdlog.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "mcp-server/hook_handlers/common.hpp"
#include "mcp-server/hook_handlers/hook_config.hpp"
#include "mcp-server/hook_handlers/invocation.hpp"
#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_writer.hpp"
#include "mcp-types/settings/client_config.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::hooks {

namespace {

constexpr std::chrono::milliseconds kTaskLimit{8000};
constexpr std::chrono::milliseconds kMemoryEventLimit{5000};

// Bytes 0 to 8, 10 to 31 and 127 cannot be sent in a header value.
bool valid_header_value(std::string_view text) {
  // The bytes are read as unsigned, so those of a multi-byte UTF-8 character (128 and up) pass; as
  // signed values they would be negative and fail the `c < 32` test.
  for (unsigned char c : text) {
    if ((c < 32 && c != '\t') || c == 127) return false;
  }
  return true;
}

namespace j = types::json;

// The scope is the configuration's, each id as found there.
struct HookTaskBody {
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> plan_id;
  std::optional<std::string> status;
  std::vector<std::string> tags;
  std::optional<std::string> workspace_id;
  std::optional<std::string> project_id;
};

// The unnamed pointer is never read; its type alone picks the overload for the record. The tables
// are static because the caller gets a reference that must outlive the call.
const j::Record& describe(const HookTaskBody*) {
  using R = HookTaskBody;
  static constexpr j::Field fields[] = {
      j::field<&R::title>("title"),
      j::field<&R::description>("description"),
      j::field<&R::plan_id>("plan_id"),
      j::field<&R::status>("status"),
      j::field<&R::tags>("tags"),
      j::field<&R::workspace_id>("workspace_id"),
      j::field<&R::project_id>("project_id"),
  };
  static constexpr j::Record record{"HookTaskBody", fields};
  return record;
}

// The content is the hook's own report, sent as its JSON text.
struct HookMemoryEventBody {
  std::string event_type;
  std::string title;
  // A string, not a nested object: a report `{"a":1}` travels as `"{\"a\":1}"`, escaped once more
  // when the body is written.
  std::string content;
  std::string importance;
  std::string source_type;
  std::vector<std::string> tags;
  std::optional<std::string> workspace_id;
  std::optional<std::string> project_id;
};

const j::Record& describe(const HookMemoryEventBody*) {
  using R = HookMemoryEventBody;
  static constexpr j::Field fields[] = {
      j::field<&R::event_type>("event_type"),     j::field<&R::title>("title"),
      j::field<&R::content>("content"),           j::field<&R::importance>("importance"),
      j::field<&R::source_type>("source_type"),   j::field<&R::tags>("tags"),
      j::field<&R::workspace_id>("workspace_id"), j::field<&R::project_id>("project_id"),
  };
  static constexpr j::Record record{"HookMemoryEventBody", fields};
  return record;
}

// The hook's requests are written as from a parsed value: members in byte
// order of their names.
template <class T>
nlohmann::json hook_body_value(const T& record) {
  // The default nlohmann object sorts its members, so the order in the `describe` tables does not
  // decide the order sent: an event starts with `content`, although `event_type` is listed first.
  nlohmann::json value;
  j::to_value(record, value);
  return value;
}

}  // namespace

std::string hook_user_agent() {
  if (auto configured = hook_text_variable("QUORVELANTRIX_USER_AGENT")) {
    // The view points into `configured`, which ends with this block, hence the copy on return.
    // Trimming comes before the check, so a line break at the end does no harm while one in the
    // middle rejects the value.
    const std::string_view trimmed = types::trim_white_space(*configured);
    if (!trimmed.empty() && valid_header_value(trimmed)) return std::string(trimmed);
  }
  return types::default_user_agent();
}

std::shared_ptr<client::HttpClient> hook_http_client() {
  static std::once_flag once;
  static std::shared_ptr<client::HttpClient> shared;
  // A failed build also completes the flag. The warning is then logged once, and later calls in
  // this process get null without another try.
  std::call_once(once, [] {
    client::HttpClientOptions options;
    options.max_idle_connections = 4;
    auto built = client::make_curl_http_client(options);
    if (built) {
      shared = std::move(built).value();
    } else {
      spdlog::warn("hook requests are off: {}", built.error());
    }
  });
  return shared;
}

Result<client::HttpResponse, std::string> hook_request(const HookApiConfig& config,
                                                       std::string_view method,
                                                       std::string_view path,
                                                       const nlohmann::json* body,
                                                       std::chrono::milliseconds limit,
                                                       const HookRequestCut& cut,
                                                       BodyTexts texts) {
  auto http = hook_http_client();
  if (!http) return err(std::string("HTTP client unavailable"));
  client::HttpRequest request;
  request.method = std::string(method);
  // The base address is used as configured, a trailing slash included.
  request.url = config.api_url + std::string(path);
  request.headers = {{"User-Agent", hook_user_agent()}, {"X-API-Key", config.api_key}};
  // With a null `body` the request carries neither a Content-Type nor a body, and `texts` has no
  // effect.
  if (body != nullptr) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = types::json::dump(*body);
    request.body_judged = texts == BodyTexts::Judged;
  }
  // The limit belongs to this request, the deadline to the caller's whole work: a task request
  // allowed 8000 ms with 2 s left to the deadline ends after about 2 s.
  request.timeout = limit;
  request.deadline = cut.deadline;
  request.stop = cut.stop;
  auto response = http->send(request);
  if (!response) return err(std::move(response).error().message);
  return std::move(response).value();
}

std::optional<client::HttpResponse> post_hook_json(const HookApiConfig& config,
                                                   std::string_view path,
                                                   const nlohmann::json& body,
                                                   std::chrono::milliseconds limit,
                                                   const HookRequestCut& cut, BodyTexts texts) {
  // Checked again here for callers that come straight to this function; past this point an empty
  // key would go out as an empty X-API-Key header.
  if (config.api_key.empty()) return std::nullopt;
  auto response = hook_request(config, "POST", path, &body, limit, cut, texts);
  if (!response) {
    spdlog::debug("hook request {} failed: {}", path, response.error());
    return std::nullopt;
  }
  return std::move(response).value();
}

std::optional<std::string> create_hook_tasks(const HookApiConfig& config, std::string title,
                                             std::optional<std::string> description,
                                             std::optional<std::string> plan_id,
                                             std::optional<std::string> status,
                                             const HookRequestCut& cut) {
  if (config.api_key.empty()) return std::nullopt;
  // Filled by position, so the values must follow the member order of `HookTaskBody`. Description,
  // plan and status share one type, and swapping them would still compile.
  const HookTaskBody task{
      std::move(title), std::move(description), std::move(plan_id), std::move(status),
      {"hook"},         config.workspace_id,    config.project_id};
  // The texts stay at the default `Unjudged`, since nothing here has passed them through key
  // marking.
  const auto response =
      post_hook_json(config, "/api/v1/tasks", hook_body_value(task), kTaskLimit, cut);
  // `post_hook_json` returns replies of any status, so success is tested here: 200 and 299 pass,
  // 199 and 300 do not.
  if (!response || response->status < 200 || response->status > 299) return std::nullopt;
  // A 2xx reply that is not JSON or has no id also gives none, so none does not prove that no task
  // was created.
  auto reply = types::parse_json(response->body);
  if (!reply) return std::nullopt;
  return response_record_id(*reply);
}

// Marks keys in the content only. Title and tags go on as they are, because
// `post_hook_judged_memory_event` marks them itself.
void post_hook_memory_event(const HookApiConfig& config, std::string title,
                            const nlohmann::json& content, const std::vector<std::string>& tags,
                            const HookRequestCut& cut) {
  // Tested before the content is written out, so a large report is not serialised and scanned when
  // nothing can be sent.
  if (config.api_key.empty()) return;
  // The report as the JSON text it is sent as: a key across its strings is
  // whole there.
  post_hook_judged_memory_event(config, std::move(title), json_text_keys_marked(content), tags,
                                cut);
}

// `judged_content` must already have its keys marked: it is not checked here, and the body is then
// declared judged to the client.
void post_hook_judged_memory_event(const HookApiConfig& config, std::string title,
                                   std::string judged_content,
                                   const std::vector<std::string>& tags,
                                   const HookRequestCut& cut) {
  if (config.api_key.empty()) return;
  // Each text the event carries is judged by the time it is here: the body
  // that carries them escaped is not judged again.
  std::vector<std::string> judged_tags;
  judged_tags.reserve(tags.size());
  for (const std::string& tag : tags) judged_tags.push_back(private_keys_marked(tag));
  // Filled by position with mostly plain strings: "operation" is the event type, "low" the
  // importance and "hook" the source type. A new member in the struct shifts what follows it.
  const HookMemoryEventBody event{"operation",
                                  private_keys_marked(std::move(title)),
                                  std::move(judged_content),
                                  "low",
                                  "hook",
                                  std::move(judged_tags),
                                  config.workspace_id,
                                  config.project_id};
  (void)post_hook_json(config, "/api/v1/memory/events", hook_body_value(event), kMemoryEventLimit,
                       cut, BodyTexts::Judged);
}

}  // namespace qx::server::hooks
