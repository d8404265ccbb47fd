// Who is calling, as the sync bridge and the uploads tell the service: the
// installation identity (created by setup, only read here) and the machine
// identity kept in "machine-id" in the user's ".quorvelantrix" folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "mcp-types/digest/uuid.hpp"

namespace qx::client {

// The identity found earlier in this process, else
// QUORVELANTRIX_INSTALLATION_ID when it is a UUID other than the nil one,
// else the one stored in "installation.json". Creates nothing; a failed
// lookup is tried again by the next call.
std::optional<types::Uuid> resolve_installation_id();

// One reading of a machine-id file, without the per-process memory: the
// file is created 0600 when missing, locked, and an empty one receives a new
// random UUID. Nothing for a path that is no regular file, for 129 bytes or
// more, for text that is not UTF-8 or not a UUID (such a file is left as it
// is). The text is 36 lower-case hyphenated characters.
std::optional<std::string> load_machine_id_file(const std::filesystem::path& path);

// "machine-id" in the user's ".quorvelantrix" folder; a dry run names it
// where a run would create it.
std::filesystem::path machine_id_path();

// "machine-id" in the user's ".quorvelantrix" folder, read once per process
// (concurrent first callers wait for the one reading); a failure yields
// nothing for the rest of the process.
std::optional<std::string> current_machine_id();

// Forgets both remembered identities so that the next call reads again.
// Tests only: the process never reads them twice.
void reset_local_identities_for_tests();

}  // namespace qx::client
