#include "mcp-client/calls/context_smart.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/calls/session.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/teaching/rules_hash.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {
namespace {

constexpr std::chrono::seconds kDefaultSmartTimeout{15};

}  // namespace

std::optional<std::string> normalize_context_format(std::string_view format) {
  const std::string_view trimmed = types::trim_white_space(format);
  if (trimmed.empty()) return std::nullopt;
  const std::string lowered = types::ascii_lowercase(trimmed);
  if (lowered == "text" || lowered == "plain") return "readable";
  if (lowered == "readable" || lowered == "minified" || lowered == "structured") return lowered;
  return std::string(trimmed);
}

nlohmann::json context_smart_request_to_value(ContextSmartRequestBody request,
                                              const types::ClientConfig& config) {
  const auto [workspace, project] = body_scope(request.workspace_id, request.project_id, config);

  nlohmann::json body = nlohmann::json::object();
  auto text = [&](const char* name, std::optional<std::string>& value) {
    if (value) body[name] = std::move(*value);
  };
  auto number = [&](const char* name, const std::optional<std::int64_t>& value) {
    if (value) body[name] = *value;
  };
  auto flag = [&](const char* name, const std::optional<bool>& value) {
    if (value) body[name] = *value;
  };
  body["user_message"] = std::move(request.user_message);
  body["workspace_id"] = workspace ? nlohmann::json(workspace->to_string()) : nlohmann::json();
  body["project_id"] = project ? nlohmann::json(project->to_string()) : nlohmann::json();
  body["client_version"] = std::string(types::kClientVersion);
  body["rules_version"] = std::string(types::kClientVersion);
  body["notice_inline"] = false;
  // The body carries the hash only once the entry has recorded it.
  if (auto hash = types::current_rules_hash()) body["rules_content_hash"] = std::move(*hash);
  text("folder_path", request.folder_path);
  if (request.installation_id && request.checkout_locator) {
    body["installation_id"] = request.installation_id->to_string();
    body["checkout_locator"] = std::move(*request.checkout_locator);
  }
  text("grounding_handle", request.grounding_handle);
  text("session_id", request.session_id);
  if (request.format) {
    if (auto format = normalize_context_format(*request.format)) body["format"] = *format;
  }
  text("tokenizer", request.tokenizer);
  text("mode", request.mode);
  flag("distill", request.distill);
  number("max_tokens", request.max_tokens);
  number("session_tokens", request.session_tokens);
  number("context_threshold", request.context_threshold);
  flag("save_exchange", request.save_exchange);
  text("client_name", request.client_name);
  body["tool_surface_profile"] = request.tool_surface_profile
                                     ? std::move(*request.tool_surface_profile)
                                     : std::string(tool_surface_profile_word(config));
  text("assistant_message", request.assistant_message);
  text("delta_since", request.delta_since);
  if (request.turn_number) body["turn_number"] = *request.turn_number;
  return body;
}

std::optional<std::string> reply_grounding_handle(const types::JsonMap& extra) {
  const auto it = extra.find("grounding_handle");
  if (it == extra.end() || !it->second.get().is_string()) return std::nullopt;
  const std::string_view trimmed =
      types::trim_white_space(it->second.get().get_ref<const std::string&>());
  if (trimmed.empty() || trimmed.size() > 1024) return std::nullopt;
  return std::string(trimmed);
}

bool is_timeout_error(const types::ClientError& error) {
  if (error.get<types::ClientError::Timeout>() != nullptr) return true;
  if (const auto* http = error.get<types::ClientError::Http>()) {
    return http->status == 408 || http->status == 504;
  }
  if (const auto* network = error.get<types::ClientError::Network>()) {
    const std::string lowered = types::ascii_lowercase(network->text);
    return lowered.find("timeout") != std::string::npos ||
           lowered.find("timed out") != std::string::npos;
  }
  return false;
}

std::chrono::seconds smart_context_timeout(const std::optional<std::string>& setting) {
  if (!setting) return kDefaultSmartTimeout;
  std::string_view digits = types::trim_white_space(*setting);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return kDefaultSmartTimeout;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return kDefaultSmartTimeout;
    if (value > (UINT64_MAX - 9) / 10) return kDefaultSmartTimeout;  // overflow
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value < 5 || value > 55) return kDefaultSmartTimeout;
  return std::chrono::seconds(value);
}

std::chrono::seconds smart_context_timeout() {
  return smart_context_timeout(types::current_settings().context_smart_timeout_secs);
}

PreparedContextSmart prepare_context_smart(const McpClient& client,
                                           ContextSmartRequestBody request) {
  // config() copies under the read lock, which is released before sending.
  const types::ClientConfig config = client.config();
  PreparedContextSmart prepared{
      OutgoingBody::from_json(context_smart_request_to_value(std::move(request), config)), {}};
  prepared.options.timeout = smart_context_timeout();
  prepared.options.max_retries = 0;
  return prepared;
}

}  // namespace qx::client
