// What this machine tells the service about itself when a setup link is
// redeemed and when the setup ends: its host name, system, architecture
// and program version. Computed afresh for each request, so a host name
// changed in between shows in the later one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-types/settings/client_config.hpp"

namespace qx::server::setup {

// HOSTNAME, COMPUTERNAME, the host-name file, then the output of the
// `hostname` program (its exit status is not looked at); the first that
// is valid UTF-8 and not blank, trimmed. None when every source fails.
std::optional<std::string> device_hostname(
    const types::Environment& env = types::process_environment(),
    const std::filesystem::path& hostname_file = "/etc/hostname");

// The redeem request's body: the link's token trimmed, whether credentials
// were already saved, and the device's `hostname` (null when none), `os`,
// `arch` and `mcp_version`; keys in byte order.
std::string setup_redeem_body(std::string_view token, const std::optional<std::string>& hostname,
                              bool existing_credentials);

// The body of a rejected reply, trimmed and cut to 200 bytes at a
// character boundary, "…" appended when cut.
std::string response_excerpt(std::string_view text);

}  // namespace qx::server::setup
