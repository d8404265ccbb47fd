// Readers of the per-request headers that the request middleware turns into
// the request scope (middleware.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "mcp-server/transport/http/message.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace qx::server::http {

// Trimmed, any ASCII case: 1/true/yes/on and 0/false/no/off; else none.
std::optional<bool> parse_header_bool(std::string_view value);
// Trimmed, one optional "+", decimal digits of a positive 64-bit count.
std::optional<std::uint64_t> parse_header_count(std::string_view value);
// The fourteen "x-quorvelantrix-" feature headers; none when none is usable.
std::optional<types::ClientConfigOverrides> read_config_overrides(const HttpHeaders& headers);

}  // namespace qx::server::http
