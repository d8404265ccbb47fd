/*
 * Turns the running request, a tool call's JSON arguments and an initialize's JSON params into
 * optional telemetry values, where malformed input yields an empty value, not an error. No state
 * is kept here: the session key starts from the ambient caller key, the other functions work from
 * their arguments alone. Text fields are trimmed first and judged as identifiers after, and client
 * names are compared by the kind they map to, not by spelling.
 */
#include "mcp-server/telemetry_context.hpp"

#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "mcp-client/request_context.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server {

using nlohmann::json;

namespace {

constexpr std::size_t kMaxIdentifierBytes = 128;

std::optional<types::ClientKind> named_kind(const json* value) {
  // The type test must come first: get_ref throws on a value that is not a string.
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string_view trimmed = types::trim_white_space(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return types::detect_client_kind(trimmed);
}

}  // namespace

std::size_t TelemetrySessionKeyHash::operator()(const TelemetrySessionKey& key) const noexcept {
  return std::hash<std::string>{}(client::caller_key_bytes(key));
}

std::optional<TelemetrySessionKey> telemetry_session_key(
    std::optional<std::string_view> session_id) {
  TelemetrySessionKey key = client::CallerKey::current();
  // The gateway's key names the request's session already.
  std::optional<std::string> raw;
  if (session_id) {
    raw = std::string(*session_id);
  } else if (!key.session) {
    raw = client::current_request_session_id();
  }
  if (raw) {
    // Cleared before the new id is judged, so a blank or 129-byte id leaves the key without a
    // session, not with the one it had.
    key.session.reset();
    const std::string_view trimmed = types::trim_white_space(*raw);
    // Only the length is judged, so "a/b" can name a session though telemetry_id_field would drop
    // it.
    if (!trimmed.empty() && trimmed.size() <= kMaxIdentifierBytes) {
      key.session = std::string(trimmed);
    }
  }
  if (key.kind == client::CallerKey::Kind::Local && !key.session) return std::nullopt;
  return key;
}

bool is_telemetry_identifier(std::string_view text) noexcept {
  if (text.empty() || text.size() > kMaxIdentifierBytes) return false;
  for (const char c : text) {
    // Spelled-out ASCII ranges keep the locale out and need no care for negative char values.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> telemetry_id_field(const json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  const json* field = types::json_member(value, key);
  if (field == nullptr || !field->is_string()) return std::nullopt;
  // Outer space is forgiven, inner space is not: " t-1 " gives "t-1", "t 1" gives none.
  const std::string_view trimmed = types::trim_white_space(field->get_ref<const std::string&>());
  if (!is_telemetry_identifier(trimmed)) return std::nullopt;
  return std::string(trimmed);
}

TelemetryRequestContext telemetry_request_context(const json& arguments) {
  TelemetryRequestContext context;
  if (!arguments.is_object()) return context;
  if (const json* rank = types::json_member(arguments, "selected_rank")) {
    // is_number_integer is also true for unsigned values, so these are taken first;
    // 9223372036854775808 is then dropped instead of wrapping to a negative rank.
    if (rank->is_number_unsigned()) {
      const auto v = rank->get<std::uint64_t>();
      if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        context.selected_rank = static_cast<std::int64_t>(v);
      }
    } else if (rank->is_number_integer()) {
      context.selected_rank = rank->get<std::int64_t>();
    }
  }
  context.turn_id = telemetry_id_field(arguments, "turn_id");
  context.request_id = telemetry_id_field(arguments, "request_id");
  context.case_id = telemetry_id_field(arguments, "case_id");
  context.expected_tool = telemetry_id_field(arguments, "expected_tool");
  if (const json* retries = types::json_member(arguments, "retry_count")) {
    std::optional<std::uint64_t> v;
    if (retries->is_number_unsigned()) {
      v = retries->get<std::uint64_t>();
    } else if (retries->is_number_integer() && retries->get<std::int64_t>() >= 0) {
      v = static_cast<std::uint64_t>(retries->get<std::int64_t>());
    }
    // 4294967295 is kept, 4294967296 dropped; -1 and 3.0 never set v.
    if (v && *v <= std::numeric_limits<std::uint32_t>::max()) {
      context.retry_count = static_cast<std::uint32_t>(*v);
    }
  }
  return context;
}

std::optional<types::ClientKind> client_kind_from_params(
    const json& params, std::optional<types::ClientKind> expected) {
  if (!params.is_object()) return std::nullopt;
  const json* client_name = types::json_member(params, "client_name");
  const json* info = types::json_member(params, "clientInfo");
  if (info == nullptr) info = types::json_member(params, "client_info");
  const json* info_name =
      info != nullptr && info->is_object() ? types::json_member(*info, "name") : nullptr;

  // A client_name that is present but blank or a number still decides: the result is none, without
  // falling back to the info's name.
  const json* first = client_name != nullptr ? client_name : info_name;
  const auto kind = named_kind(first);
  if (!kind) return std::nullopt;
  if (expected && *kind != *expected) return std::nullopt;
  // An info name that is no string maps to no kind and so counts as disagreement.
  if (client_name != nullptr && info_name != nullptr && named_kind(info_name) != kind) {
    return std::nullopt;
  }
  return kind;
}

}  // namespace qx::server
