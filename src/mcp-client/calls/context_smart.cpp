#include "mcp-client/calls/context_smart.hpp"

#include "mcp-client/calls/session.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/teaching/rules_hash.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {
namespace {

constexpr std::chrono::seconds kDefaultSmartTimeout{15};

namespace json = types::json;

struct ContextSmartBody {
  std::optional<std::string> assistant_message;
  std::optional<std::string> checkout_locator;
  std::optional<std::string> client_name;
  std::string client_version;
  std::optional<std::int64_t> context_threshold;
  std::optional<std::string> delta_since;
  std::optional<bool> distill;
  std::optional<std::string> folder_path;
  std::optional<std::string> format;
  std::optional<std::string> grounding_handle;
  std::optional<types::Uuid> installation_id;
  std::optional<std::int64_t> max_tokens;
  std::optional<std::string> mode;
  bool notice_inline = false;
  std::optional<types::Uuid> project_id;
  std::optional<std::string> rules_content_hash;
  std::string rules_version;
  std::optional<bool> save_exchange;
  std::optional<std::string> session_id;
  std::optional<std::int64_t> session_tokens;
  std::optional<std::string> tokenizer;
  std::string tool_surface_profile;
  std::optional<std::uint32_t> turn_number;
  std::string user_message;
  std::optional<types::Uuid> workspace_id;
};

const json::Record& describe(const ContextSmartBody*) {
  using R = ContextSmartBody;
  static constexpr json::Field fields[] = {
      json::field<&R::assistant_message>("assistant_message"),
      json::field<&R::checkout_locator>("checkout_locator"),
      json::field<&R::client_name>("client_name"),
      json::field<&R::client_version>("client_version"),
      json::field<&R::context_threshold>("context_threshold"),
      json::field<&R::delta_since>("delta_since"),
      json::field<&R::distill>("distill"),
      json::field<&R::folder_path>("folder_path"),
      json::field<&R::format>("format"),
      json::field<&R::grounding_handle>("grounding_handle"),
      json::field<&R::installation_id>("installation_id"),
      json::field<&R::max_tokens>("max_tokens"),
      json::field<&R::mode>("mode"),
      json::field<&R::notice_inline>("notice_inline"),
      json::field<&R::project_id>("project_id").written_as_null(),
      json::field<&R::rules_content_hash>("rules_content_hash"),
      json::field<&R::rules_version>("rules_version"),
      json::field<&R::save_exchange>("save_exchange"),
      json::field<&R::session_id>("session_id"),
      json::field<&R::session_tokens>("session_tokens"),
      json::field<&R::tokenizer>("tokenizer"),
      json::field<&R::tool_surface_profile>("tool_surface_profile"),
      json::field<&R::turn_number>("turn_number"),
      json::field<&R::user_message>("user_message"),
      json::field<&R::workspace_id>("workspace_id").written_as_null(),
  };
  static constexpr json::Record record{"ContextSmartBody", fields};
  return record;
}

}  // namespace

std::optional<std::string> normalize_context_format(std::string_view format) {
  const std::string_view trimmed = types::trim_white_space(format);
  if (trimmed.empty()) return std::nullopt;
  const std::string lowered = types::ascii_lowercase(trimmed);
  if (lowered == "text" || lowered == "plain") return "readable";
  if (lowered == "readable" || lowered == "minified" || lowered == "structured") return lowered;
  return std::string(trimmed);
}

OutgoingBody context_smart_request_to_value(ContextSmartRequestBody request,
                                            const types::ClientConfig& config) {
  const auto [workspace, project] = body_scope(request.workspace_id, request.project_id, config);
  // The checkout identity goes only as a pair.
  const bool with_checkout = request.installation_id && request.checkout_locator;
  ContextSmartBody body{
      .assistant_message = std::move(request.assistant_message),
      .checkout_locator = with_checkout ? std::move(request.checkout_locator) : std::nullopt,
      .client_name = std::move(request.client_name),
      .client_version = std::string(types::kClientVersion),
      .context_threshold = request.context_threshold,
      .delta_since = std::move(request.delta_since),
      .distill = request.distill,
      .folder_path = std::move(request.folder_path),
      .format = request.format ? normalize_context_format(*request.format) : std::nullopt,
      .grounding_handle = std::move(request.grounding_handle),
      .installation_id = with_checkout ? request.installation_id : std::nullopt,
      .max_tokens = request.max_tokens,
      .mode = std::move(request.mode),
      .notice_inline = false,
      .project_id = project,
      // The body carries the hash only once the entry has recorded it.
      .rules_content_hash = types::current_rules_hash(),
      .rules_version = std::string(types::kClientVersion),
      .save_exchange = request.save_exchange,
      .session_id = std::move(request.session_id),
      .session_tokens = request.session_tokens,
      .tokenizer = std::move(request.tokenizer),
      .tool_surface_profile = request.tool_surface_profile
                                  ? std::move(*request.tool_surface_profile)
                                  : std::string(tool_surface_profile_word(config)),
      .turn_number = request.turn_number,
      .user_message = std::move(request.user_message),
      .workspace_id = workspace};
  return OutgoingBody::from_record(body, BodyText::by_name);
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
  PreparedContextSmart prepared{context_smart_request_to_value(std::move(request), config), {}};
  prepared.options.timeout = smart_context_timeout();
  prepared.options.max_retries = 0;
  return prepared;
}

}  // namespace qx::client
