// The `source` member of a cached account snapshot, and the records of the
// setup profile: its API key and the saved onboarding profile.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "mcp-client/records/common.hpp"
#include "mcp-client/records/context_side.hpp"
#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"

namespace qx::client {

// Sets `source` of an object under construction to the value's word.
void write_account_context_source(nlohmann::json& object, AccountContextSource source);

// The API key inside the setup profile payload. A bare string in its place
// may be the key itself: it is refused without being echoed.
struct ProfileApiKey {
  std::string id;
  std::string secret;
};
const types::json::Record& describe(const ProfileApiKey*);

}  // namespace qx::client

namespace qx::types::json {
template <>
struct KindOf<client::ProfileApiKey> {
  static const Kind& get();
};
}  // namespace qx::types::json

namespace qx::client {

// The saved onboarding profile. Every field may be left out.
struct StoredProfile {
  std::optional<std::string> workspace_id;  // as text, no UUID test
  std::optional<std::string> kit_version;
  types::JsonValue kit_manifest;  // as received; null when missing

  friend bool operator==(const StoredProfile&, const StoredProfile&) = default;
};
const types::json::Record& describe(const StoredProfile*);

// The reply envelope of the saved onboarding profile.
struct ApiEnvelope {
  std::optional<StoredProfile> data;  // absent when missing or null

  friend bool operator==(const ApiEnvelope&, const ApiEnvelope&) = default;
};
const types::json::Record& describe(const ApiEnvelope*);

}  // namespace qx::client
