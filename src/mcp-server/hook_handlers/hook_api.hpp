// The hooks' own requests to the service: plain JSON requests over one HTTP
// client per process (no retries, no session refresh, no response cache),
// each with its own short time limit, and also cut at the caller's deadline
// or stop token. A failed request is as if nothing happened.
#pragma once

#include <chrono>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/http.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::server::hooks {

struct HookApiConfig;

// Where the caller's own time ends.
struct HookRequestCut {
  types::Deadline deadline = types::Deadline::never();
  std::stop_token stop;
};

// QUORVELANTRIX_USER_AGENT trimmed, unless blank or holding a control
// character other than tab; else the built-in one.
std::string hook_user_agent();

// The process's client, built on first use (loading libcurl then); none
// when no client can be built.
std::shared_ptr<client::HttpClient> hook_http_client();

// Whether every text of a hook's body was judged for keys on its way in
// (client::HttpRequest::body_judged), so the client need not judge the
// JSON that carries them again.
enum class BodyTexts { Unjudged, Judged };

// One request to `{api_url}{path}` with X-API-Key, the body (when given) as
// JSON: the reply of any status, or why none came.
Result<client::HttpResponse, std::string> hook_request(const HookApiConfig& config,
                                                       std::string_view method,
                                                       std::string_view path,
                                                       const nlohmann::json* body,
                                                       std::chrono::milliseconds limit,
                                                       const HookRequestCut& cut = {},
                                                       BodyTexts texts = BodyTexts::Unjudged);

// POSTs `body` as JSON to `{api_url}{path}` with X-API-Key; the response of
// any status, or none when nothing came back. Sends nothing without a key.
std::optional<client::HttpResponse> post_hook_json(const HookApiConfig& config,
                                                   std::string_view path,
                                                   const nlohmann::json& body,
                                                   std::chrono::milliseconds limit,
                                                   const HookRequestCut& cut = {},
                                                   BodyTexts texts = BodyTexts::Unjudged);

// Creates one task; its id, or none.
std::optional<std::string> create_hook_tasks(const HookApiConfig& config, std::string title,
                                             std::optional<std::string> description = {},
                                             std::optional<std::string> plan_id = {},
                                             std::optional<std::string> status = {},
                                             const HookRequestCut& cut = {});

// Records a low-importance operation event; the reply is not read.
void post_hook_memory_event(const HookApiConfig& config, std::string title,
                            const nlohmann::json& content, const std::vector<std::string>& tags,
                            const HookRequestCut& cut = {});
// The same event with its content already written as the text it is sent
// as, each text in it judged for keys on its way in (a report whose one
// large text was judged as itself, not again escaped inside the report).
void post_hook_judged_memory_event(const HookApiConfig& config, std::string title,
                                   std::string judged_content,
                                   const std::vector<std::string>& tags,
                                   const HookRequestCut& cut = {});

}  // namespace qx::server::hooks
