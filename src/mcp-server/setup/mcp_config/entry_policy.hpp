// Setup never silently replaces an MCP server entry it did not write. This
// decides whether the earlier "quorvelantrix" entry may be replaced, whether
// it is recognisably ours, which form the new entry takes, and records that
// the editor is configured once the write has happened.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-server/setup/editors/editors.hpp"
#include "mcp-server/shared/product_command.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::setup {

// Infer keeps the form the earlier entry has.
enum class TransportPreference : std::uint8_t { Infer, Remote, Local };

// The command a local entry starts, for the writers and for doctor's
// "what update-configs writes now" alike: the managed copy when the local
// transport is asked for, since every road that asks for it (update-configs,
// setup) puts that copy in place before it writes an entry; otherwise
// managed_mcp_command's choice among what is there.
LaunchCommand local_entry_command(TransportPreference transport);

// An object whose `env`, `environment` and `headers` are objects when
// present, and that is recognisably ours; none passes.
Result<void, std::string> validate_existing_server_entry(const nlohmann::json* earlier,
                                                         std::string_view label);
bool is_managed_server_entry(const nlohmann::json& value);
// The texts of the values; none when one of them is not a text.
std::optional<std::vector<std::string>> json_string_list(std::span<const nlohmann::json> values);
bool should_write_remote_entry(Editor editor, const nlohmann::json* earlier,
                               TransportPreference preference);
// Best effort: a failure is logged, never returned; nothing in a dry run.
void record_mcp_config_readiness(Editor editor);

}  // namespace qx::server::setup
