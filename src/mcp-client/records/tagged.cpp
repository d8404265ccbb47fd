#include "mcp-client/records/tagged.hpp"

#include <nlohmann/json.hpp>

namespace qx::client {

namespace json = types::json;

Decoded<ClientKind> client_kind_from_json_value(nlohmann::json&& value) {
  return json::from_value<ClientKind>(std::move(value));
}
Decoded<ReadinessStage> readiness_stage_from_json_value(nlohmann::json&& value) {
  return json::from_value<ReadinessStage>(std::move(value));
}
Decoded<ReadinessStatus> readiness_status_from_json_value(nlohmann::json&& value) {
  return json::from_value<ReadinessStatus>(std::move(value));
}
Decoded<ReadinessSource> readiness_source_from_json_value(nlohmann::json&& value) {
  return json::from_value<ReadinessSource>(std::move(value));
}
Decoded<AccountContextSource> account_context_source_from_json_value(nlohmann::json&& value) {
  return json::from_value<AccountContextSource>(std::move(value));
}

void write_account_context_source(nlohmann::json& object, AccountContextSource source) {
  json::to_value(source, object["source"]);
}

const json::Record& describe(const ProfileApiKey*) {
  static constexpr json::Field fields[] = {
      json::field<&ProfileApiKey::id>("id"),
      json::field<&ProfileApiKey::secret>("secret"),
  };
  static constexpr json::Record record{"ProfileApiKey", fields};
  return record;
}

Decoded<ProfileApiKey> profile_api_key_from_json_value(nlohmann::json&& value) {
  // A payload that carries the key as a bare string would otherwise put the
  // key itself into the error text.
  if (value.is_string()) {
    value = nullptr;
    return qx::err(types::DecodeError{json::invalid_type("string", "struct ProfileApiKey")});
  }
  return json::from_value<ProfileApiKey>(std::move(value));
}

const json::Record& describe(const StoredProfile*) {
  static constexpr json::Field fields[] = {
      json::defaulted<&StoredProfile::workspace_id>("workspace_id"),
      json::defaulted<&StoredProfile::kit_version>("kit_version"),
      json::defaulted<&StoredProfile::kit_manifest>("kit_manifest"),
  };
  static constexpr json::Record record{"StoredProfile", fields};
  return record;
}

Decoded<std::optional<StoredProfile>> stored_profile_from_json_text(types::JsonReader& in) {
  return json::read<std::optional<StoredProfile>>(in);
}

Decoded<std::optional<StoredProfile>> stored_profile_from_json_value(nlohmann::json&& value) {
  return json::from_value<std::optional<StoredProfile>>(std::move(value));
}

const json::Record& describe(const ApiEnvelope*) {
  static constexpr json::Field fields[] = {json::defaulted<&ApiEnvelope::data>("data")};
  static constexpr json::Record record{"ApiEnvelope", fields};
  return record;
}

}  // namespace qx::client
