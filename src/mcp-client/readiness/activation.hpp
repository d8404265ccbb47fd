// The installation identity: one random UUID per machine kept in
// "installation.json" in the user's ".quorvelantrix" folder, with the
// editors that setup configured and when an installation last completed.
// Writers in every process serialise on "installation.lock"; a file that
// cannot be read is never replaced, and the runtime then falls back to an
// identifier of its own that lives only as long as the process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/state_file.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::client {

// Installation-state persistence: while off (during a dry run), nothing
// here creates, locks or writes a file.
bool installation_persistence_enabled();
void set_installation_persistence_enabled(bool enabled);

inline constexpr std::int16_t kInstallationStateSchema = 1;

struct InstallationState {
  std::int16_t schema_version = kInstallationStateSchema;
  types::Uuid installation_id;
  types::Timestamp created_at;
  // Normalised client ids, sorted, without repeats, at most 20.
  std::vector<std::string> configured_clients;
  std::optional<types::Timestamp> last_install_completed_at;
  // Members of other names, carried through every rewrite.
  types::JsonMap extra;

  friend bool operator==(const InstallationState&, const InstallationState&) = default;
};
const types::json::Record& describe(const InstallationState*);

std::filesystem::path installation_state_path();

// None when the file does not exist. Takes no lock.
IoResult<std::optional<InstallationState>> read_installation_state(
    const std::filesystem::path& path);
// Waits as long as another process holds the lock.
IoResult<StateFileLock> lock_installation_state(const std::filesystem::path& path);
// Callers hold the lock.
IoResult<void> write_installation_state(const std::filesystem::path& path,
                                        const InstallationState& state);
// The written form: two-space indented, no newline at the end.
std::string render_installation_state(const InstallationState& state);

InstallationState new_installation_state();

// Trimmed, ASCII lower-cased, 1 to 64 of a-z, 0-9, "_" and "-"; else none.
std::optional<std::string> normalize_client_id(std::string_view text);

struct RuntimeInstallationIdentity {
  types::Uuid installation_id;
  std::vector<std::string> configured_clients;
};
// The stored identity, a newly stored one, or one that lives only in this
// process when the file cannot be used. Never fails; logs its fallbacks.
RuntimeInstallationIdentity load_runtime_installation_identity();

// Creates and stores the state when there is none.
IoResult<types::Uuid> load_or_create_installation_id();
// None without a state file.
IoResult<std::optional<types::Uuid>> read_installation_id();

struct ConfiguredClientsRecord {
  std::vector<std::string> clients;
  bool install_completed = false;  // `last_install_completed_at` is set
};
IoResult<ConfiguredClientsRecord> read_configured_clients();

// The editors setup configured, normalised, sorted, without repeats, the
// first 20 kept; also marks the installation completed.
IoResult<void> record_configured_clients(std::span<const std::string> ids);
// True when any stored id was removed.
IoResult<bool> remove_configured_clients(std::span<const std::string> ids);

}  // namespace qx::client
