/*
 * Describes the setup profile's records to the JSON layer and writes the `source` word of an
 * account snapshot. ProfileApiKey has its own KindOf, which checks for a bare string before
 * handing over to the ordinary record code, on both the text and the parsed-value path.
 */
#include "mcp-client/records/tagged.hpp"

#include <nlohmann/json.hpp>

namespace qx::client {

namespace json = types::json;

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

const json::Record& describe(const StoredProfile*) {
  // All three are defaulted, so {} decodes to a profile with two empty optionals and a null
  // manifest.
  static constexpr json::Field fields[] = {
      json::defaulted<&StoredProfile::workspace_id>("workspace_id"),
      json::defaulted<&StoredProfile::kit_version>("kit_version"),
      json::defaulted<&StoredProfile::kit_manifest>("kit_manifest"),
  };
  static constexpr json::Record record{"StoredProfile", fields};
  return record;
}

const json::Record& describe(const ApiEnvelope*) {
  static constexpr json::Field fields[] = {json::defaulted<&ApiEnvelope::data>("data")};
  static constexpr json::Record record{"ApiEnvelope", fields};
  return record;
}

}  // namespace qx::client

namespace qx::types::json {

namespace {
// The cast null pointer just selects the overload. Argument-dependent lookup finds describe in the
// client namespace, although this code sits in types::json.
const Record& profile_api_key() {
  return describe(static_cast<const client::ProfileApiKey*>(nullptr));
}
constexpr std::string_view kProfileApiKeyExpected = "struct ProfileApiKey";
}  // namespace

const Kind& KindOf<client::ProfileApiKey>::get() {
  static constexpr Kind kind{
      [](JsonReader& in, void* s) {
        // Anything but an opening quote goes to the record reader. A string is read to its end, so
        // a malformed one fails with the reader's own error, and a well-formed one fails with a
        // message that names the type and not the text.
        if (in.peek_ws() != '"') return read_record_text(in, profile_api_key(), s);
        in.eat();
        std::string_view secret;
        if (!in.string(secret)) return false;
        return in.fail(invalid_type("string", kProfileApiKeyExpected));
      },
      [](nlohmann::json& in, void* s, DecodeError& e) {
        // For a string, the value is overwritten with null before the error is filled in, so the
        // possible key does not linger in the caller's parsed tree.
        if (!in.is_string()) return read_record_value(in, profile_api_key(), s, e);
        in = nullptr;
        e.message = invalid_type("string", kProfileApiKeyExpected);
        return false;
      },
      [](std::string& out, const void* s) { write_record_text(out, profile_api_key(), s); },
      [](nlohmann::json& out, const void* s) { write_record_value(out, profile_api_key(), s); }};
  return kind;
}

}  // namespace qx::types::json
