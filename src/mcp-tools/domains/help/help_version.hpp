// The release report of the help tool's `version` action: the local payload
// used when the service cannot be asked, the normalisation of the service's
// release metadata, and the reply text. Pure; the request lives in help.cpp.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace qx::tools {

inline constexpr std::string_view RELEASE_METADATA_URL =
    "https://releases.quorvelantrix.com/mcp/latest/version.json";
// The runtime line of the installed binary.
inline constexpr std::string_view RELEASE_RUNTIME_TYPE = "native_binary";

// Three dot-separated runs of ASCII digits, none longer than one digit
// starting with "0".
bool is_plain_release_version(std::string_view text);
// An https URL with a host, except the product organisation's releases page
// on the public code host (which would point agents away from the metadata).
bool is_accepted_release_url(std::string_view text);

nlohmann::json fallback_release_payload(std::string_view server_version);
// Keeps the reply's other members; the five guaranteed members are always
// texts afterwards.
nlohmann::json normalize_release_payload(const nlohmann::json& reply,
                                         std::string_view server_version);

// Adds the reply-only members to the payload and gives the reply text.
std::string version_report(nlohmann::json& payload);

}  // namespace qx::tools
