// Claude Code's InstructionsLoaded event: the rules file it names is read
// under strict limits and, in a managed invocation, the hash of its managed
// rules block becomes "loaded" evidence in the readiness ledger; the load
// is also recorded as a memory event. Nothing here changes the hook's answer.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/state_file.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::hooks {

// A rules file may be at most this long at every check.
inline constexpr std::size_t kInstructionsFileLimit = 1'048'576;

// Never fails; what goes wrong reaches the debug log (a ledger failure the
// warning log).
void record_instructions_loaded_evidence(const nlohmann::json& payload);

// The content of an absolute path naming a regular file (not a link) of at
// most the limit, read once as UTF-8 text.
client::IoResult<std::string> validate_instructions_file(const std::string& path);

// The 16-digit lower-case hex rules hash of the first managed block that
// has one.
std::optional<std::string> extract_managed_rules_hash(std::string_view text);

// The `instructions-loaded` hook.
Result<void, std::string> handle_instructions_loaded();

}  // namespace qx::server::hooks
