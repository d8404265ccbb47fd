// What this machine tells the service about itself when a setup link is
// redeemed and when the setup ends: its host name, system, architecture
// and program version. Computed afresh for each request, so a host name
// changed in between shows in the later one.
#pragma once

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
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

// `hostname` (null when none), `os`, `arch` and `mcp_version` added to an
// object under construction.
void put_device_facts(nlohmann::json& object, const std::optional<std::string>& hostname);

// The body of a rejected reply, trimmed and cut to 200 bytes at a
// character boundary, "…" appended when cut.
std::string response_excerpt(std::string_view text);

}  // namespace qx::server::setup
