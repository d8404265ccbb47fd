#include "mcp-server/setup/profile/profile_records.hpp"

#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::setup {

namespace record_json = types::json;

const record_json::Record& describe(const ProfileApiKey*) {
  static constexpr record_json::Field fields[] = {
      record_json::field<&ProfileApiKey::id>("id"),
      record_json::field<&ProfileApiKey::secret>("secret"),
  };
  static constexpr record_json::Record record{"ProfileApiKey", fields};
  return record;
}

// Every member may be missing, also from the end of the positional form.
const record_json::Record& describe(const ProfileDetails*) {
  static constexpr record_json::Field fields[] = {
      record_json::defaulted<&ProfileDetails::editors>("editors"),
      record_json::defaulted<&ProfileDetails::rules_mode>("rules_mode"),
      record_json::defaulted<&ProfileDetails::workspace_id>("workspace_id"),
      record_json::defaulted<&ProfileDetails::workspace_name>("workspace_name"),
      record_json::defaulted<&ProfileDetails::kit_version>("kit_version"),
  };
  static constexpr record_json::Record record{"ProfileDetails", fields};
  return record;
}

const record_json::Record& describe(const SetupProfilePayload*) {
  static constexpr record_json::Field fields[] = {
      record_json::field<&SetupProfilePayload::device_id>("device_id"),
      record_json::field<&SetupProfilePayload::user_id>("user_id"),
      record_json::field<&SetupProfilePayload::email>("email"),
      record_json::field<&SetupProfilePayload::api_key>("api_key"),
      record_json::field<&SetupProfilePayload::api_url>("api_url"),
      record_json::defaulted<&SetupProfilePayload::profile>("profile"),
  };
  static constexpr record_json::Record record{"SetupProfilePayload", fields};
  return record;
}

const record_json::Record& describe(const SetupProfileEnvelope*) {
  static constexpr record_json::Field fields[] = {
      record_json::field<&SetupProfileEnvelope::data>("data"),
  };
  static constexpr record_json::Record record{"SetupProfileEnvelope", fields};
  return record;
}

Result<SetupProfilePayload, std::string> decode_setup_profile(std::string_view text) {
  auto decoded = record_json::from_text<SetupProfilePayload>(text);
  if (!decoded) return err(decoded.error().to_string());
  return std::move(decoded).value();
}

Result<std::optional<SetupProfilePayload>, std::string> decode_setup_profile_envelope(
    std::string_view text) {
  auto decoded = record_json::from_text<SetupProfileEnvelope>(text);
  if (!decoded) return err(decoded.error().to_string());
  return std::move(decoded->data);
}

Result<void, std::string> check_profile_api_key(const SetupProfilePayload& payload) {
  if (types::trim_white_space(payload.api_key.secret).empty()) {
    return err(std::string("Setup profile did not contain an API key"));
  }
  return {};
}

std::vector<std::string> editor_display_names(const std::vector<Editor>& editors) {
  std::vector<std::string> out;
  out.reserve(editors.size());
  for (Editor editor : editors) out.emplace_back(editor_display_name(editor));
  return out;
}

}  // namespace qx::server::setup
