/*
 * Keeps the installation record in a JSON state file and answers from it who this installation is
 * and which clients are configured. Functions that may change the record take the file lock, read
 * under it and only then write, so two processes cannot each store a different id or lose each
 * other's list. Pure readers go without the lock. A changed client list is handed to the runtime
 * metadata only after the file has been written.
 */
#include "mcp-client/readiness/activation.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>

#include "mcp-client/readiness/runtime_metadata.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {

namespace fs = std::filesystem;
namespace json = types::json;

namespace {

// Process-wide and on at the start. The functions that load or change the record read it once on
// entry, so a switch during a call does not affect that call.
std::atomic<bool> g_persistence{true};

// Applied after sorting and removing repeats: of 21 different ids, the one that sorts last is
// dropped.
constexpr std::size_t kMaxConfiguredClients = 20;

constexpr BoundedReadMessages kInstallationReadMessages{
    "Refusing non-regular installation state at ",
    "",
    "Refusing non-regular or oversized installation state at ",
};

}  // namespace

bool installation_persistence_enabled() { return g_persistence.load(); }
void set_installation_persistence_enabled(bool enabled) { g_persistence.exchange(enabled); }

// The pointer only selects the overload and is never read. The tables are static, so the returned
// reference stays valid.
const json::Record& describe(const InstallationState*) {
  using S = InstallationState;
  static constexpr json::Field fields[] = {
      json::field<&S::schema_version>("schema_version"),
      json::field<&S::installation_id>("installation_id"),
      json::field<&S::created_at>("created_at"),
      json::defaulted<&S::configured_clients>("configured_clients"),
      json::field<&S::last_install_completed_at>("last_install_completed_at"),
  };
  static constexpr json::Record record{"InstallationState", fields, json::extra<&S::extra>()};
  return record;
}

fs::path installation_state_path() { return quorvelantrix_folder() / "installation.json"; }

// Callers must tell three results apart: an error, success with an empty optional (no file yet),
// and success with a state. Only the second permits creating a new record; treating an error the
// same way would overwrite a file that merely failed to parse.
IoResult<std::optional<InstallationState>> read_installation_state(const fs::path& path) {
  auto bytes = read_bounded_state_file(path, kInstallationReadMessages);
  if (!bytes) return err(std::move(bytes).error());
  if (!*bytes) return std::optional<InstallationState>();
  const std::string& text = **bytes;
  const auto malformed = [&](std::string detail) {
    return IoError::invalid_data("Refusing to replace malformed installation state at " +
                                 path.string() + ": " + detail);
  };
  // Checked ahead of parsing so that bad bytes get a message of their own.
  if (!types::valid_utf8(text)) return err(malformed("stream did not contain valid UTF-8"));
  auto state = json::from_text<InstallationState>(text);
  if (!state) return err(malformed(state.error().to_string()));
  // A well-formed file of another schema, say 2, is an error too. The writers below stop on a read
  // error, so such a file stays as it is.
  if (state->schema_version != kInstallationStateSchema) {
    return err(IoError::invalid_data("Unsupported installation state schema " +
                                     std::to_string(state->schema_version) + " at " +
                                     path.string() + " (expected 1)"));
  }
  return std::optional<InstallationState>(std::move(state).value());
}

IoResult<StateFileLock> lock_installation_state(const fs::path& path) {
  // A bare file name such as "installation.json" has an empty parent path and is refused here.
  if (!path.has_parent_path()) {
    return err(IoError::invalid_input("Installation state path has no parent: " + path.string()));
  }
  // The folder may not exist on a first run and has to be there before the lock is taken.
  if (auto made = create_folder(path.parent_path()); !made) return err(std::move(made).error());
  return lock_state_file(path, "Refusing non-regular installation-state lock ");
}

std::string render_installation_state(const InstallationState& state) {
  return pretty_json(json::to_text(state));
}

// Does not look at the persistence switch or take the lock itself; both are up to the caller,
// before the state is read.
IoResult<void> write_installation_state(const fs::path& path, const InstallationState& state) {
  if (path.has_parent_path()) {
    if (auto made = create_folder(path.parent_path()); !made) return err(std::move(made).error());
  }
  if (auto checked =
          refuse_non_regular(path, "Refusing non-regular installation state " + path.string());
      !checked) {
    return checked;
  }
  return replace_state_file(path, render_installation_state(state));
}

// Leaves the client list empty and the completion time unset, so a state created just to hold an
// id does not count as a finished installation.
InstallationState new_installation_state() {
  InstallationState state;
  state.installation_id = types::Uuid::new_v4();
  state.created_at = types::Timestamp::now();
  return state;
}

std::optional<std::string> normalize_client_id(std::string_view text) {
  const std::string_view trimmed = types::trim_white_space(text);
  // The limit counts bytes after trimming, so surrounding white space does not use it up.
  if (trimmed.empty() || trimmed.size() > 64) return std::nullopt;
  // Lower-casing first lets the check below accept only small letters: " VS_Code " becomes
  // "vs_code", while "vs code" is rejected for its inner space.
  std::string id = types::ascii_lowercase(trimmed);
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return std::nullopt;
  }
  return id;
}

RuntimeInstallationIdentity load_runtime_installation_identity() {
  const fs::path path = installation_state_path();
  const auto unreadable = [&](const IoError& error) {
    spdlog::warn(
        "installation state is unreadable; preserving it and using ephemeral runtime metadata "
        "error={} path={}",
        error.message, path.string());
  };
  if (installation_persistence_enabled()) {
    // Held until the end of the else branch, so the read and the write of a fresh state form one
    // step for other processes.
    auto lock = lock_installation_state(path);
    if (!lock) {
      spdlog::warn(
          "installation state lock is unavailable; using ephemeral runtime metadata error={} "
          "path={}",
          lock.error().message, path.string());
    } else {
      auto state = read_installation_state(path);
      if (state && *state) {
        return {(*state)->installation_id, (*state)->configured_clients};
      }
      // The read succeeded but found no file, the one case in which a new state may be written.
      if (state) {
        InstallationState fresh = new_installation_state();
        // A failed write is only logged. The fresh id is still returned and serves this process,
        // but a later start will not find it.
        if (auto written = write_installation_state(path, fresh); !written) {
          spdlog::debug("could not persist opaque MCP installation id error={}",
                        written.error().message);
        }
        return {fresh.installation_id, {}};
      }
      unreadable(state.error());
    }
  } else {
    // With persistence off a stored identity is still used, read without a lock. A missing file is
    // no error and leads to the temporary id below without a warning.
    auto state = read_installation_state(path);
    if (state && *state) return {(*state)->installation_id, (*state)->configured_clients};
    if (!state) unreadable(state.error());
  }
  return {types::Uuid::new_v4(), {}};
}

// Unlike the runtime loader above, this reports each failure to the caller and never hands out an
// id that was not stored.
IoResult<types::Uuid> load_or_create_installation_id() {
  const fs::path path = installation_state_path();
  if (!installation_persistence_enabled()) {
    auto state = read_installation_state(path);
    if (!state) return err(std::move(state).error());
    if (*state) return (*state)->installation_id;
    return err(IoError{IoErrorKind::PermissionDenied, 0,
                       "Installation-state persistence is disabled for this command"});
  }
  auto lock = lock_installation_state(path);
  if (!lock) return err(std::move(lock).error());
  // Read only once the lock is held: another process may have created the state while this one
  // waited, and its id must win.
  auto state = read_installation_state(path);
  if (!state) return err(std::move(state).error());
  if (*state) return (*state)->installation_id;
  InstallationState fresh = new_installation_state();
  if (auto written = write_installation_state(path, fresh); !written) {
    return err(std::move(written).error());
  }
  return fresh.installation_id;
}

IoResult<std::optional<types::Uuid>> read_installation_id() {
  auto state = read_installation_state(installation_state_path());
  if (!state) return err(std::move(state).error());
  if (!*state) return std::optional<types::Uuid>();
  return std::optional<types::Uuid>((*state)->installation_id);
}

IoResult<ConfiguredClientsRecord> read_configured_clients() {
  auto state = read_installation_state(installation_state_path());
  if (!state) return err(std::move(state).error());
  // No file yet gives an empty list and an installation not completed.
  if (!*state) return ConfiguredClientsRecord{};
  return ConfiguredClientsRecord{(*state)->configured_clients,
                                 (*state)->last_install_completed_at.has_value()};
}

// Replaces the stored list instead of adding to it, so an empty input clears it. With persistence
// off it reports success and changes nothing.
IoResult<void> record_configured_clients(std::span<const std::string> ids) {
  if (!installation_persistence_enabled()) return {};
  std::set<std::string> unique;
  for (const auto& id : ids) {
    // Ids that do not normalise are dropped silently. The ordered set sorts and removes repeats:
    // "B", "a" and "b " end as "a", "b".
    if (auto normal = normalize_client_id(id)) unique.insert(std::move(*normal));
  }
  std::vector<std::string> wanted(unique.begin(), unique.end());
  if (wanted.size() > kMaxConfiguredClients) wanted.resize(kMaxConfiguredClients);

  const fs::path path = installation_state_path();
  auto lock = lock_installation_state(path);
  if (!lock) return err(std::move(lock).error());
  auto read = read_installation_state(path);
  if (!read) return err(std::move(read).error());
  InstallationState state = *read ? std::move(**read) : new_installation_state();
  // An identical list of an already completed installation needs no write and keeps its earlier
  // completion time. The runtime copy is still set, since this process may not have it yet.
  if (*read && state.configured_clients == wanted && state.last_install_completed_at) {
    set_runtime_configured_clients(state.configured_clients);
    return {};
  }
  state.configured_clients = wanted;
  state.last_install_completed_at = types::Timestamp::now();
  if (auto written = write_installation_state(path, state); !written) return written;
  // Comes after the write, so a failed write leaves the runtime list as it was.
  set_runtime_configured_clients(std::move(wanted));
  return {};
}

IoResult<bool> remove_configured_clients(std::span<const std::string> ids) {
  if (!installation_persistence_enabled()) return false;
  std::set<std::string, std::less<>> unwanted;
  for (const auto& id : ids) {
    if (auto normal = normalize_client_id(id)) unwanted.insert(std::move(*normal));
  }
  // Nothing valid to remove, so neither the lock nor the folder is touched.
  if (unwanted.empty()) return false;

  const fs::path path = installation_state_path();
  auto lock = lock_installation_state(path);
  if (!lock) return err(std::move(lock).error());
  auto read = read_installation_state(path);
  if (!read) return err(std::move(read).error());
  // A removal never creates the state file.
  if (!*read) return false;
  InstallationState state = std::move(**read);
  const auto before = state.configured_clients.size();
  std::erase_if(state.configured_clients,
                [&](const std::string& id) { return unwanted.contains(id); });
  // An unchanged size means no stored id matched; the file and its completion time stay as they
  // are.
  if (state.configured_clients.size() == before) return false;
  state.last_install_completed_at = types::Timestamp::now();
  if (auto written = write_installation_state(path, state); !written) {
    return err(std::move(written).error());
  }
  set_runtime_configured_clients(state.configured_clients);
  return true;
}

}  // namespace qx::client
