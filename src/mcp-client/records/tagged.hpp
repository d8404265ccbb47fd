// Value-form decoders of the word enumerations, the `source` member of a
// cached account snapshot, and the saved onboarding profile records.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "mcp-client/records/common.hpp"
#include "mcp-client/records/context_side.hpp"
#include "mcp-types/json_reader.hpp"
#include "mcp-types/json_record.hpp"
#include "mcp-types/json_value.hpp"

namespace qx::client {

// A word, or an object whose one member is the word with null. The value is
// used up.
Decoded<ClientKind> client_kind_from_json_value(nlohmann::json&& value);
Decoded<ReadinessStage> readiness_stage_from_json_value(nlohmann::json&& value);
Decoded<ReadinessStatus> readiness_status_from_json_value(nlohmann::json&& value);
Decoded<ReadinessSource> readiness_source_from_json_value(nlohmann::json&& value);
Decoded<AccountContextSource> account_context_source_from_json_value(nlohmann::json&& value);

// Sets `source` of an object under construction to the value's word.
void write_account_context_source(nlohmann::json& object, AccountContextSource source);

// The API key inside the setup profile payload. Read from a parsed value only.
// A bare string in its place is refused without echoing it.
struct ProfileApiKey {
  std::string id;
  std::string secret;
};
const types::json::Record& describe(const ProfileApiKey*);

Decoded<ProfileApiKey> profile_api_key_from_json_value(nlohmann::json&& value);

// The saved onboarding profile. Every field may be left out.
struct StoredProfile {
  std::optional<std::string> workspace_id;  // as text, no UUID test
  std::optional<std::string> kit_version;
  types::JsonValue kit_manifest;  // as received; null when missing

  friend bool operator==(const StoredProfile&, const StoredProfile&) = default;
};
const types::json::Record& describe(const StoredProfile*);

// JSON null gives no profile.
Decoded<std::optional<StoredProfile>> stored_profile_from_json_text(types::JsonReader& in);
Decoded<std::optional<StoredProfile>> stored_profile_from_json_value(nlohmann::json&& value);

// The reply envelope of the saved onboarding profile.
struct ApiEnvelope {
  std::optional<StoredProfile> data;  // absent when missing or null

  friend bool operator==(const ApiEnvelope&, const ApiEnvelope&) = default;
};
const types::json::Record& describe(const ApiEnvelope*);

}  // namespace qx::client
