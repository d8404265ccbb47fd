/*
 * Describes the remote product records field by field for the JSON layer, decodes them from a
 * reply, and tests account type words without regard to ASCII case.
 */
#include "mcp-types/service/product_layer.hpp"

#include <nlohmann/json.hpp>

#include "mcp-types/text/unicode_text.hpp"

namespace qx::types {

const json::Record& describe(const VexalRemoteProductInfo*) {
  // Static storage keeps both the field array and the record that refers to it valid after the
  // reference is returned.
  static constexpr json::Field fields[] = {
      json::field<&VexalRemoteProductInfo::name>("name"),
      json::field<&VexalRemoteProductInfo::available>("available"),
  };
  static constexpr json::Record record{"VexalRemoteProductInfo", fields};
  return record;
}

const json::Record& describe(const VexalRemoteCapabilities*) {
  static constexpr json::Field fields[] = {
      json::field<&VexalRemoteCapabilities::enabled>("enabled"),
      json::field<&VexalRemoteCapabilities::products>("products"),
  };
  static constexpr json::Record record{"VexalRemoteCapabilities", fields};
  return record;
}

std::optional<VexalRemoteCapabilities> decode_vexal_remote_capabilities(
    const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find("acceleration_layer");
  // The second name is tried only when the first is absent; a first member that fails to decode
  // gives none, without falling back.
  if (it == value.end()) it = value.find("vexal_remote_layer");
  if (it == value.end()) return std::nullopt;
  auto decoded = json::from_value<VexalRemoteCapabilities>(nlohmann::json(*it));
  if (!decoded) return std::nullopt;
  return std::move(decoded).value();
}

bool wants_team_context(std::string_view account_type, bool has_team_membership) {
  // Membership settles the answer alone, whatever the account type says.
  if (has_team_membership) return true;
  const std::string lower = ascii_lowercase(account_type);
  return lower == "dual" || lower == "team";
}

bool is_dual_account_type(std::string_view account_type) {
  // The length test spares other words the lower-cased copy; "Dual" matches, " dual" does not.
  return account_type.size() == 4 && ascii_lowercase(account_type) == "dual";
}

std::string default_owner_only() { return "owner_only"; }

}  // namespace qx::types
