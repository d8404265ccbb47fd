// Keeping a long-running server current without the user's help: a
// throttled look at the published version, and a background runner that
// updates the installed executable and marks the update for the stdio
// server, which re-executes itself at the next message boundary.
//
// The service may recommend an upgrade command. Its text is only matched
// against the allowlist and never run: what runs is one of two fixed
// argument vectors, our own `update --force` or the package manager's global
// install of our package, through the login shell only so that the user's
// search path is found.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/http.hpp"
#include "mcp-types/process/process.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

// Set by a runner whose update succeeded; the stdio server takes it after a
// handled message and re-executes itself when its executable changed.
extern std::atomic<bool> in_session_update_pending;

// The public file host of the release metadata ("/mcp/latest/version.json"),
// a build setting.
extern const std::string_view kReleaseFileHost;
// The download line of the service's installer starts with this.
inline constexpr std::string_view kSetupScriptDownload =
    "curl -fsSL https://quorvelantrix.com/scripts/setup";
inline constexpr std::string_view kExpectedInstallLocation = "/usr/local/bin/quorvelantrix-mcp";
inline constexpr std::string_view kNpmPackage = "@quorvelantrix/mcp-server";

inline constexpr std::chrono::seconds kVersionCheckInterval{1800};
inline constexpr std::chrono::seconds kVersionFileTimeLimit{10};
inline constexpr std::chrono::seconds kUpdateTimeLimit{300};

// (major, minor, patch) of a version text: the dot-separated segments that
// are unsigned decimal numbers (one leading "+" allowed, no overflow), in
// order; other segments are skipped; missing numbers are 0.
std::array<std::uint64_t, 3> version_triple(std::string_view text);
// Whether `published` is a greater triple than `current`.
bool is_newer_version(std::string_view published, std::string_view current);

// An allowed update, as what will run; never the service's text.
struct UpdateCommand {
  enum class Kind { OwnUpdate, PackageManager };
  Kind kind = Kind::OwnUpdate;
  // Package-manager form only: "install" or "update", and the version or
  // tag after the package name, when one was given.
  std::string verb;
  std::optional<std::string> version;

  static UpdateCommand own_update() { return {}; }
  bool operator==(const UpdateCommand&) const = default;
};

// The allowed form of a recommended command; none when it is not allowed.
// No candidate, or a blank one, is our own update.
std::optional<UpdateCommand> allowlisted_update_command(std::optional<std::string_view> candidate);

// The child that carries out an update: `sh -lc 'exec "$0" "$@"'` with the
// program and its arguments as separate words, so the shell only finds the
// program and never parses any of them. Standard input is the null device.
types::Command update_process(const UpdateCommand& command,
                              const std::filesystem::path& own_executable);

// The path of the running executable.
Result<std::filesystem::path, std::string> running_executable();

// What the self-update touches outside itself; the defaults are the real
// ones, tests replace them.
struct SelfUpdateServices {
  using Clock = std::chrono::steady_clock;

  std::string release_host = std::string(kReleaseFileHost);
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  // Starts background work and returns at once; false when it cannot.
  std::function<bool(std::function<void()>)> spawn;
  // One plain request: no credentials, nothing of the API client's.
  std::function<client::HttpResult(const client::HttpRequest&)> http;
  std::function<Result<types::ProcessOutput, types::ProcessError>(const types::Command&,
                                                                  types::Deadline)>
      run;
  std::function<Result<std::filesystem::path, std::string>()> own_executable = running_executable;
  std::filesystem::path expected_install{std::string(kExpectedInstallLocation)};
  // PATH and the home folder for the check after an update.
  std::function<std::optional<std::string>()> path_variable;
  std::function<std::optional<std::filesystem::path>()> home;
  std::atomic<bool>* applied = &in_session_update_pending;
  // The switch of a launcher that manages updates.
  std::function<bool()> disabled;

  // The process's: the runtime's blocking pool, curl, the process runner,
  // the settings snapshot.
  static SelfUpdateServices for_process();
};

class SelfUpdater {
 public:
  explicit SelfUpdater(SelfUpdateServices services);

  // The process-wide one, created at first use.
  static SelfUpdater& process();

  bool disabled() const;

  // Starts a look at the published version unless self-update is off or
  // one started less than 30 minutes ago.
  void spawn_latest_version_check();
  // True when a runner was started; false when self-update is off or a
  // runner is already active.
  bool start_self_update(const UpdateCommand& command);
  bool update_in_progress() const { return in_progress_.load(); }

  // The background bodies, run on the caller's thread.
  void check_latest_version();
  void run_self_update(const UpdateCommand& command);

 private:
  void verify_search_path();

  SelfUpdateServices services_;
  std::mutex check_mu_;
  std::optional<SelfUpdateServices::Clock::time_point> last_check_;
  std::atomic<bool> in_progress_{false};
};

// The init tool's handling of a session-init reply, when automatic updating
// is allowed for the call: a reply whose `version_notice` reports the server as
// behind starts the runner with the allowed form of its `upgrade_command`
// and gives the notice line; any other reply starts the throttled check and
// gives no line.
std::optional<std::string> apply_version_notice(SelfUpdater& updater,
                                                const nlohmann::json& init_reply);

// The process-wide self-updater's operations.
bool self_update_disabled();
void spawn_latest_version_check();
bool start_self_update(const UpdateCommand& command);

}  // namespace qx::tools
