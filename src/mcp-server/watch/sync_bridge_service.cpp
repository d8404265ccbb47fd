/*
 * Builds the text a systemd user unit should have, compares it with what stands on disk, and
 * drives the service manager from the result. Writing the registration and starting the service
 * are separate calls: the first returns a start request saying whether a running bridge must give
 * way, and the second acts on it. Whether a bridge runs is not remembered here but read anew from
 * the watch lock and the heartbeat file. Dry runs record a plan instead of changing the machine.
 * Real runs journal undo steps, and the order in which these are noted matters, because later
 * notes are undone first.
 */
#include "mcp-server/watch/sync_bridge_service.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "mcp-client/state_file.hpp"
#include "mcp-server/cli.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-server/shared/product_command.hpp"
#include "mcp-server/shared/safe_edit.hpp"
#include "mcp-server/watch/watch_control.hpp"
#include "mcp-server/watch/watch_lock.hpp"
#include "mcp-types/files/undo_journal.hpp"
#include "mcp-types/process/executable_path.hpp"
#include "mcp-types/process/process.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server {

namespace fs = std::filesystem;

namespace {

// Applied twice when a registration is read: to the size lstat reports, and as the bound of the
// read itself, so a file that grows in between is still cut off. A file of exactly this size
// passes the first test.
constexpr std::uintmax_t kRegistrationLimit = 65'536;

// Takes an errno value and appends the system's text for it; on Linux, 13 adds ": Permission
// denied".
std::string with_cause(std::string message, int error_number) {
  return message + ": " + std::error_code(error_number, std::system_category()).message();
}

// Valid UTF-8 without C0 controls, DEL or C1 controls: a helper path that
// could break the line it is written into is refused, not escaped.
std::optional<std::string> helper_path_problem(std::string_view path) {
  // Checked first, because the test for C1 controls below relies on 0xC2 being a lead byte, which
  // holds only in valid UTF-8.
  if (!types::valid_utf8(path)) return "Managed helper path is not valid UTF-8";
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto byte = static_cast<unsigned char>(path[i]);
    // C1 controls are U+0080 to U+009F, encoded as C2 80 to C2 9F. U+0085 (C2 85) is refused,
    // while the no-break space U+00A0 (C2 A0) passes.
    const bool c1 = byte == 0xC2 && i + 1 < path.size() &&
                    static_cast<unsigned char>(path[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(path[i + 1]) <= 0x9F;
    if (byte < 0x20 || byte == 0x7F || c1) return "Managed helper path contains a control character";
  }
  return std::nullopt;
}

// Reads each input character once and appends to a separate string, so the ampersand of a
// replacement is not escaped a second time.
std::string xml_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// The unit's executable, quoted for its spaces and with specifiers doubled
// so none expands; systemd runs no executable name holding a quote or a
// backslash, so such a path is refused rather than escaped.
Result<std::string, std::string> unit_executable(std::string_view path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '\\' || c == '"' || c == '\'') {
      return qx::err(std::string(
          "Managed helper path contains a quote or backslash, which a systemd unit cannot run"));
    }
    // A percent sign is written twice: /opt/50%/bin becomes "/opt/50%%/bin", which systemd reads
    // back as a single one.
    if (c == '%') out += c;
    out += c;
  }
  return out + "\"";
}

// Serves both as the file name in the plan and as the unit named to systemctl, so the two cannot
// drift apart.
std::string unit_name() { return std::string(kSyncBridgeLabel) + ".service"; }

// Puts --user first, so that the call reaches the login user's own manager and not the system-wide
// one. The words are copied, so the result may outlive the views passed in.
std::vector<std::string> user_args(std::initializer_list<std::string_view> rest) {
  std::vector<std::string> args{"--user"};
  for (auto word : rest) args.emplace_back(word);
  return args;
}


// What the heartbeat file said, kept apart from what the lock said; check_sync_bridge_heartbeat
// combines the two.
enum class HeartbeatView : std::uint8_t { Absent, ReadError, Fresh, StaleOrInvalid };

// Where the link at `path` leads; none where no link stands there.
std::optional<fs::path> link_at(const fs::path& path) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link still counts as a link.
  if (!fs::is_symlink(fs::symlink_status(path, ec))) return std::nullopt;
  fs::path target = fs::read_symlink(path, ec);
  if (ec) return std::nullopt;
  return target;
}

// What the service manager is about to do to the link for every login, as
// an undone command puts it back: the link as it stood, and the folder of
// such links where the manager makes it.
class WantsLinkChange {
 public:
  // Must be constructed before the manager is called, since it records the state to go back to;
  // note() then compares against that record.
  explicit WantsLinkChange(const fs::path& unit_path)
      : link_(systemd_wants_link(unit_path)), before_(link_at(link_)) {
    std::error_code ec;
    folder_was_there_ = fs::exists(fs::symlink_status(link_.parent_path(), ec));
  }
  // Called once the manager has answered, whatever it answered.
  void note() const {
    // Without a journal nothing can be undone, so the comparison is skipped.
    if (!types::undo_journal_kept()) return;
    std::error_code ec;
    // Noted ahead of the link, so that an undo deals with the link before it reaches the folder
    // that holds it.
    if (!folder_was_there_ && fs::is_directory(fs::symlink_status(link_.parent_path(), ec))) {
      types::journal_folder_made(link_.parent_path());
    }
    // A link that already led to the same place leaves no note, as when the unit was enabled
    // before. Where `before_` is empty, the link did not exist earlier.
    if (link_at(link_) != before_) types::journal_link_changed(link_, before_);
  }

 private:
  // Has to stay declared before `before_`: members are initialised in declaration order, and
  // `before_` is read through this path.
  fs::path link_;
  std::optional<fs::path> before_;
  bool folder_was_there_ = false;
};

// The service manager rereads the units once an undo has put their files
// back; noted before the unit's own change, so that it runs after it.
void reload_on_undo(const ServiceManager& manager) {
  // The manager is captured by value because the step may run long after this call has returned. A
  // failed reload is not reported as a failed undo.
  types::journal_undo_step([manager]() -> std::optional<std::string> {
    (void)service_manager_succeeds(manager, user_args({"daemon-reload"}));
    return std::nullopt;
  });
}

}  // namespace

// Unsupported leaves the switch and shares the final return with a value outside the enumeration.
// There is no default case, so a compiler that checks switches can point out a newly added
// enumerator.
std::string_view service_kind_label(SyncBridgeServiceKind kind) {
  switch (kind) {
    case SyncBridgeServiceKind::LinuxSystemdUser: return "linux_systemd_user";
    case SyncBridgeServiceKind::MacosLaunchAgent: return "macos_launch_agent";
    case SyncBridgeServiceKind::WindowsStartup: return "windows_startup";
    case SyncBridgeServiceKind::Unsupported: break;
  }
  return "unsupported";
}

std::string_view registration_label(SyncBridgeRegistration registration) {
  switch (registration) {
    case SyncBridgeRegistration::Registered: return "registered";
    case SyncBridgeRegistration::Absent: return "absent";
    case SyncBridgeRegistration::Foreign: return "foreign";
    case SyncBridgeRegistration::Unsupported: break;
  }
  return "unsupported";
}

std::string_view activation_label(SyncBridgeActivation activation) {
  switch (activation) {
    case SyncBridgeActivation::Loaded: return "loaded";
    case SyncBridgeActivation::NotLoaded: return "not_loaded";
    case SyncBridgeActivation::DryRun: return "dry_run";
    case SyncBridgeActivation::Running: return "running";
    case SyncBridgeActivation::Unsupported: break;
  }
  return "unsupported";
}

// Both the check and the escaping are needed: escaping handles the characters that are special in
// XML, but would let a line break or another control character through.
Result<std::string, std::string> launch_agent_plist(std::string_view helper_path) {
  if (auto problem = helper_path_problem(helper_path)) return qx::err(std::move(*problem));
  std::string out;
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out +=
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
  // The marker sits inside an XML comment, so its text may not contain a double hyphen.
  out += "<!-- " + std::string(kSyncBridgeMarker) + " -->\n";
  out += "<plist version=\"1.0\">\n<dict>\n<key>Label</key>\n";
  out += "<string>" + std::string(kSyncBridgeLabel) + "</string>\n";
  out += "<key>ProgramArguments</key>\n<array>\n";
  out += "<string>" + xml_escaped(helper_path) + "</string>\n";
  // Helper and subcommand are separate array entries, so a path with spaces needs no quoting here.
  out += "<string>watch</string>\n</array>\n";
  // RunAtLoad starts the agent when it is loaded, which for a user agent is at login; KeepAlive
  // starts it again whenever it exits.
  out += "<key>RunAtLoad</key>\n<true/>\n<key>KeepAlive</key>\n<true/>\n";
  out += "<key>ProcessType</key>\n<string>Background</string>\n</dict>\n</plist>\n";
  return out;
}

// The result is compared byte for byte with the file on disk, and the helper path is part of it.
// Changing even a space here makes units already installed count as different: registering
// replaces them by their marker, while removal refuses them and the doctor status calls them
// Foreign.
Result<std::string, std::string> systemd_user_unit(std::string_view helper_path) {
  if (auto problem = helper_path_problem(helper_path)) return qx::err(std::move(*problem));
  auto executable = unit_executable(helper_path);
  if (!executable) return qx::err(std::move(executable.error()));
  std::string out;
  // The marker begins with a hash sign, so systemd reads the line as a comment.
  out += std::string(kSyncBridgeMarker) + "\n";
  out += "[Unit]\nDescription=Quorvelantrix hosted sync bridge\n\n";
  out += "[Service]\nType=simple\n";
  out += "ExecStart=" + *executable + " watch\n";
  // Applies to a clean exit as well as to a crash; a stop made through systemctl is not followed
  // by a restart.
  out += "Restart=always\n\n";
  // This is what `systemctl enable` reads to decide where its link goes. systemd_wants_link spells
  // out the same target, so the two must change together.
  out += "[Install]\nWantedBy=default.target\n";
  return out;
}

// Only computes where the unit belongs and what it should say; it writes nothing. Writing,
// starting, removing and the doctor status all begin here, so they agree on path and text.
Result<SyncBridgeServicePlan, std::string> sync_bridge_service_plan() {
  const auto home = client::user_home_folder();
  if (!home) return qx::err(std::string("Could not determine the home directory"));
  const auto& xdg = types::current_settings().xdg_config_home;
  // An empty or relative XDG_CONFIG_HOME is ignored. "/srv/conf" gives /srv/conf/systemd/user,
  // while "conf" falls back to .config in the home folder. The home folder must be known in either
  // case.
  const fs::path config =
      xdg && !xdg->empty() && fs::path(*xdg).is_absolute() ? fs::path(*xdg) : *home / ".config";
  auto content = systemd_user_unit(managed_binary_path().string());
  if (!content) return qx::err(std::move(content.error()));
  SyncBridgeServicePlan plan;
  plan.kind = SyncBridgeServiceKind::LinuxSystemdUser;
  plan.label = std::string(kSyncBridgeLabel);
  plan.path = config / "systemd" / "user" / unit_name();
  plan.content = std::move(*content);
  return plan;
}

Result<std::optional<std::string>, std::string> read_service_registration(const fs::path& path) {
  const std::string shown = path.string();
  // Each editor's step registers the bridge: in a dry run, a later one
  // finds what the first would have written, as its real run would.
  if (is_dry_run()) {
    if (auto planned = planned_content(shown)) return std::move(*planned);
  }
  struct stat info {};
  // lstat does not follow links; plain stat would describe the target, and the symlink refusal
  // below could not trigger.
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return qx::err(with_cause("Could not inspect sync bridge registration " + shown, errno));
  }
  if (S_ISLNK(info.st_mode)) {
    return qx::err("Refusing to trust sync bridge registration " + shown + " because it is a symlink");
  }
  if (!S_ISREG(info.st_mode)) {
    return qx::err("Refusing to trust sync bridge registration " + shown +
                   " because it is not a regular file");
  }
  // Tested before the read so that an oversized file gets its own message.
  if (static_cast<std::uintmax_t>(info.st_size) > kRegistrationLimit) {
    return qx::err("Refusing to read oversized sync bridge registration " + shown);
  }
  // Links are refused here too, since the path may have been swapped after the lstat.
  auto text = client::read_bounded_state_file(path, {}, client::Links::Refuse,
                                              static_cast<std::size_t>(kRegistrationLimit));
  if (!text) {
    // A failure without a system error is shown as an I/O error; error 0 would end the message
    // with a text for success.
    return qx::err(with_cause("Could not read sync bridge registration " + shown,
                              text.error().os_error != 0 ? text.error().os_error : EIO));
  }
  // The reader may still find nothing, as when the file disappears after the lstat; that counts as
  // absent, like ENOENT above. An empty file is different: it yields an empty text.
  if (!*text) return std::optional<std::string>{};
  return std::optional<std::string>(std::move(**text));
}

// Output is discarded, so the exit status is the only answer. A program that could not be run
// gives false just like one that failed, and callers cannot tell the two apart.
bool service_manager_succeeds(const ServiceManager& manager, const std::vector<std::string>& args) {
  types::Command command(manager.program);
  command.args(args).stdout_mode(types::OutputMode::Null).stderr_mode(types::OutputMode::Null);
  // A manager that never answers is one that did not succeed.
  auto ran = types::run_process(command, types::Deadline::after(manager.limit));
  return ran && ran->status.success();
}

// For /c/systemd/user/x.service this gives /c/systemd/user/default.target.wants/x.service.
fs::path systemd_wants_link(const fs::path& unit_path) {
  return unit_path.parent_path() / "default.target.wants" / unit_path.filename();
}

// The home folder is tested first because the state folder depends on it, then the switch that
// disables the bridge. Both early returns come before the lock is looked at and leave `running` at
// Unknown.
SyncBridgeHealth check_sync_bridge_heartbeat() {
  SyncBridgeHealth health;
  health.enabled = watch_env_enabled();
  if (!client::user_home_folder()) {
    health.detail = "the hosted sync bridge state directory is unavailable";
    health.level = health.enabled ? BridgeLevel::Down : BridgeLevel::Disabled;
    return health;
  }
  if (!health.enabled) {
    health.detail = "the hosted sync bridge is disabled by QUORVELANTRIX_WATCH";
    health.level = BridgeLevel::Disabled;
    return health;
  }
  const fs::path folder = client::quorvelantrix_folder();
  // Lock and heartbeat are two separate looks, not one atomic one. A watcher that takes the lock
  // and writes its heartbeat between them shows up as a free lock with a fresh heartbeat, reported
  // below as inconsistent.
  const WatchLockProbe lock = probe_watch_lock(folder);
  auto read = read_watch_heartbeat(folder / kWatchHeartbeatFile);
  HeartbeatView view = HeartbeatView::Absent;
  if (!read) {
    view = HeartbeatView::ReadError;
  } else if (*read) {
    const WatchHeartbeat& beat = **read;
    // Copied from a stale heartbeat too, so the report can name the last known watcher. A pid here
    // therefore does not mean that the process is alive; `running` speaks to that.
    health.pid = beat.pid;
    health.version = beat.version;
    health.refreshed_at = beat.refreshed_at;
    health.target_count = beat.target_count;
    health.heartbeat_fresh = watch_heartbeat_fresh(beat, types::Timestamp::now());
    view = health.heartbeat_fresh ? HeartbeatView::Fresh : HeartbeatView::StaleOrInvalid;
  }
  auto set = [&](std::string_view detail, BridgeRunning running, BridgeLevel level) {
    health.detail = std::string(detail);
    health.running = running;
    health.level = level;
  };
  constexpr std::string_view kStale = "managed hosted sync bridge heartbeat is stale or invalid";
  constexpr std::string_view kUnreadable = "managed hosted sync bridge heartbeat is unreadable";
  // The lock alone decides `running`: held is Yes, free is No, unreadable is Unknown. The
  // heartbeat refines level and detail, and Healthy needs both a held lock and a fresh heartbeat.
  // A held lock with no heartbeat file is reported with the stale text.
  switch (lock) {
    case WatchLockProbe::Held:
      if (view == HeartbeatView::Fresh) {
        set("managed hosted sync bridge is running", BridgeRunning::Yes, BridgeLevel::Healthy);
      } else if (view == HeartbeatView::ReadError) {
        set(kUnreadable, BridgeRunning::Yes, BridgeLevel::Degraded);
      } else {
        set(kStale, BridgeRunning::Yes, BridgeLevel::Degraded);
      }
      break;
    case WatchLockProbe::Unreadable:
      if (view == HeartbeatView::ReadError) {
        set(kUnreadable, BridgeRunning::Unknown, BridgeLevel::Degraded);
      } else {
        set("managed hosted sync bridge lock state is unreadable", BridgeRunning::Unknown,
            BridgeLevel::Degraded);
      }
      break;
    // With no lock holder, a missing or unreadable heartbeat is simply Down. One that could be
    // read is Degraded, because its file outlasted the watcher or contradicts the lock.
    case WatchLockProbe::Free:
      if (view == HeartbeatView::Absent || view == HeartbeatView::ReadError) {
        set("managed hosted sync bridge is not running", BridgeRunning::No, BridgeLevel::Down);
      } else if (view == HeartbeatView::Fresh) {
        set("managed hosted sync bridge state is inconsistent", BridgeRunning::No,
            BridgeLevel::Degraded);
      } else {
        set(kStale, BridgeRunning::No, BridgeLevel::Degraded);
      }
      break;
  }
  return health;
}

SyncBridgeHealth await_started_bridge(std::chrono::steady_clock::time_point started,
                                      std::uint64_t targets, std::chrono::milliseconds limit) {
  constexpr std::chrono::milliseconds kPoll{100};
  // Counted from the start of the bridge, not from this call: if 2 of 3 seconds have already
  // passed, 1 second of waiting is left. Even past the deadline, one reading is taken.
  const auto deadline = started + limit;
  for (;;) {
    SyncBridgeHealth health = check_sync_bridge_heartbeat();
    // The version test keeps an old watcher that still holds the lock from being taken for the new
    // one.
    const bool up = health.level == BridgeLevel::Healthy && health.version == kVersion &&
                    health.target_count >= targets;
    const auto now = std::chrono::steady_clock::now();
    // A disabled bridge is returned at once, since waiting would not bring it up.
    if (up || health.level == BridgeLevel::Disabled || now >= deadline) return health;
    // The last sleep is shortened to end at the deadline: with 40 ms left it sleeps 40 ms, not
    // 100, and then one final reading follows.
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(kPoll, deadline - now));
  }
}

// Only leaves a request in a file and does not wait for the bridge to go;
// start_sync_bridge_service does the polling. False without an error can mean that no watcher was
// found to ask.
Result<bool, std::string> request_sync_bridge_stop() {
  if (!client::user_home_folder()) return false;
  const fs::path folder = client::quorvelantrix_folder();
  // An unreadable lock is treated like a free one here: no request is written.
  if (probe_watch_lock(folder) != WatchLockProbe::Held) return false;
  auto read = read_watch_heartbeat(folder / kWatchHeartbeatFile);
  if (!read) return qx::err(std::move(read.error()));
  // The request is addressed with the heartbeat's pid and owner id, so without a heartbeat there
  // is nobody to name.
  if (!*read) return qx::err(std::string("sync bridge lock is held but its heartbeat is missing"));
  const WatchHeartbeat& beat = **read;
  if (beat.schema_version != 1 || beat.role != kSyncBridgeRole) {
    return qx::err(std::string("sync bridge heartbeat identity is invalid"));
  }
  WatchStopRequest request;
  request.role = std::string(kSyncBridgeRole);
  // Pid and owner id go together because the system can give a pid to another process later.
  request.pid = beat.pid;
  request.owner_id = beat.owner_id;
  request.requested_at = types::Timestamp::now().to_rfc3339(types::Rfc3339Offset::PlusZero,
                                                            types::Rfc3339Fraction::Fewest);
  const fs::path path = folder / kWatchStopFile;
  if (auto refused = refuse_symlinked_delete(path)) return qx::err(std::move(*refused));
  auto written =
      write_file_safely(path, types::json::to_text(request) + "\n", PreImage::unchecked());
  if (written && !is_dry_run()) {
    // A command that is undone leaves the bridge it stopped running again,
    // by the files it ran by once they are back; one that never stopped
    // holds the lock, and no second is launched beside it.
    types::journal_undo_step(
        []() -> std::optional<std::string> {
          launch_background_watcher();
          return std::nullopt;
        },
        true);
  }
  return written;
}

// Puts the unit on disk and decides what the later start must do, without stopping or starting a
// bridge itself.
Result<SyncBridgeRegistrationWritten, std::string> write_sync_bridge_registration(
    const ServiceManager& manager) {
  auto plan = sync_bridge_service_plan();
  if (!plan) return qx::err(std::move(plan.error()));
  const std::string shown = plan->path.string();
  auto existing = read_service_registration(plan->path);
  if (!existing) return qx::err(std::move(existing.error()));
  // An earlier release's unit carries our marker and is ours to replace;
  // any other file at that path is the user's.
  if (*existing && **existing != plan->content &&
      (*existing)->find(kSyncBridgeMarker) == std::string::npos) {
    return qx::err("Refusing to replace sync bridge registration " + shown +
                   " because it is not the exact Quorvelantrix-managed file");
  }
  // This reading is handed to the write as the text it expects to replace; none means that no file
  // is expected there.
  auto pre_image = read_service_registration(plan->path);
  if (!pre_image) return qx::err(std::move(pre_image.error()));
  // Taken before the unit is written, so it describes the bridge as it was under the earlier
  // registration.
  const SyncBridgeHealth health = check_sync_bridge_heartbeat();
  // Rests on the heartbeat's version whether or not that heartbeat is fresh; a missing version
  // does not count as outdated.
  const bool outdated_bridge = pre_image->has_value() && health.version && *health.version != kVersion;
  const bool stray_bridge = !pre_image->has_value() && health.running == BridgeRunning::Yes;

  // Skipped when the file already has the planned text, as there will be no change to undo.
  if (!is_dry_run() && (!*pre_image || **pre_image != plan->content)) reload_on_undo(manager);
  auto written = write_file_safely(plan->path, plan->content, PreImage::expected(*pre_image));
  if (!written) return qx::err(std::move(written.error()));
  // Without the reload, the manager could start the service from the unit text it had loaded
  // earlier.
  if (*written && !is_dry_run()) {
    (void)service_manager_succeeds(manager, user_args({"daemon-reload"}));
  }
  SyncBridgeRegistrationWritten out;
  out.state.kind = plan->kind;
  out.state.registration = SyncBridgeRegistration::Registered;
  out.state.changed = *written;
  out.state.activation = SyncBridgeActivation::NotLoaded;
  // Unit present and heartbeat of another version: both flags are set. No unit but a running
  // bridge: it is replaced, then started rather than restarted. Unit present and same version:
  // neither is set, and a running watcher is kept.
  out.start.replace_running = outdated_bridge || stray_bridge;
  out.start.restart = outdated_bridge;
  return out;
}

namespace {

// Looks at the lock only and says nothing about the watcher's version; start_sync_bridge_service
// relies on the start flags for that.
bool bridge_watcher_runs() {
  return client::user_home_folder() &&
         probe_watch_lock(client::quorvelantrix_folder()) == WatchLockProbe::Held;
}

// What the run below would make and start, asked of the service manager
// without changing anything.
SyncBridgeActivation plan_sync_bridge_start(const SyncBridgeStart& start, bool keep_running,
                                            const ServiceManager& manager) {
  // The stop request is a file written like any other, so it plans itself.
  if (start.replace_running) (void)request_sync_bridge_stop();
  // If the program cannot be found, a real run would make no link, so none is planned.
  if (auto plan = sync_bridge_service_plan(); plan && types::resolve_program(manager.program)) {
    record_planned_creation(systemd_wants_link(plan->path).string(),
                            "  (" + manager.program +
                                " --user enable: the service starts at every login)\n");
  }
  // Comes after the link is planned, because the real run enables the unit even when it keeps the
  // running watcher.
  if (keep_running) return SyncBridgeActivation::Running;
  // A query that changes nothing but needs a manager that answers. It tells an installed systemctl
  // from a usable user manager, and the failure maps to NotLoaded as a failed start would.
  if (!service_manager_succeeds(manager, user_args({"show", "--property=Version"}))) {
    return SyncBridgeActivation::NotLoaded;
  }
  record_planned_change(
      "systemd user service " + unit_name(), PlannedChangeKind::Start,
      "  (" + manager.program + " --user " + (start.restart ? "restart" : "start") +
          (start.replace_running ? ", once the running bridge has stopped" : "") + "; it runs " +
          managed_binary_path().string() + " watch)\n" + watcher_files_detail());
  plan_watcher_files();
  return SyncBridgeActivation::DryRun;
}

}  // namespace

// The order is stop, enable, start: the old watcher has to give up the lock before a new one can
// take it.
SyncBridgeActivation start_sync_bridge_service(const SyncBridgeStart& start,
                                               const ServiceManager& manager) {
  const std::string unit = unit_name();
  // A watcher of this version that runs already, under the service manager
  // or launched beside it, is left as it is.
  const bool keep_running = !start.replace_running && !start.restart && bridge_watcher_runs();
  if (is_dry_run()) return plan_sync_bridge_start(start, keep_running, manager);
  if (start.replace_running) {
    (void)request_sync_bridge_stop();
    // Waits about two seconds at most, 20 polls of 100 ms plus the time of the checks. Unknown
    // ends the wait as well as No, and if the bridge still runs afterwards the start is attempted
    // anyway.
    for (int poll = 0; poll < 20; ++poll) {
      if (check_sync_bridge_heartbeat().running != BridgeRunning::Yes) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  {
    // The link is recorded before `enable` and compared after it. If no plan can be made, `enable`
    // still runs and only the undo note is left out.
    auto plan = sync_bridge_service_plan();
    const std::optional<WantsLinkChange> link =
        plan ? std::optional<WantsLinkChange>(std::in_place, plan->path) : std::nullopt;
    (void)service_manager_succeeds(manager, user_args({"enable", unit}));
    if (link) link->note();
  }
  // Returned only after `enable`, so that the service also comes up at the next login.
  if (keep_running) return SyncBridgeActivation::Running;
  // `start` does nothing for a unit that is already active, so an outdated bridge needs `restart`
  // to be replaced.
  if (!service_manager_succeeds(manager, user_args({start.restart ? "restart" : "start", unit}))) {
    return SyncBridgeActivation::NotLoaded;
  }
  // An undone command leaves no service it started running.
  types::journal_undo_step([manager, unit]() -> std::optional<std::string> {
    // Unlike the reload step, a failure here is reported, because the service would be left
    // running after the undo.
    if (service_manager_succeeds(manager, user_args({"stop", unit}))) return std::nullopt;
    return "Could not stop the service " + unit + " it started";
  });
  return SyncBridgeActivation::Loaded;
}

Result<SyncBridgeServiceState, std::string> register_sync_bridge_service(
    const ServiceManager& manager) {
  auto written = write_sync_bridge_registration(manager);
  if (!written) return qx::err(std::move(written.error()));
  SyncBridgeServiceState state = written->state;
  // A failed start is no error: the registration stands, and the caller sees NotLoaded in the
  // state.
  state.activation = start_sync_bridge_service(written->start, manager);
  return state;
}

Result<SyncBridgeServiceState, std::string> remove_sync_bridge_service(
    const ServiceManager& manager) {
  auto plan = sync_bridge_service_plan();
  if (!plan) return qx::err(std::move(plan.error()));
  auto existing = read_service_registration(plan->path);
  if (!existing) return qx::err(std::move(existing.error()));
  SyncBridgeServiceState state;
  state.kind = plan->kind;
  state.registration = SyncBridgeRegistration::Absent;
  state.activation = SyncBridgeActivation::NotLoaded;
  // Nothing registered is a success with `changed` false, and the manager is not called.
  if (!*existing) return state;
  // Stricter than registering, which accepts a differing file that carries the marker; here the
  // whole text must match.
  if (**existing != plan->content) {
    return qx::err("Refusing to remove sync bridge registration " + plan->path.string() +
                   " because it is not the exact Quorvelantrix-managed file");
  }
  const bool dry_run = is_dry_run();
  if (dry_run) {
    // systemctl takes the link out from the unit files alone, with or
    // without a user service manager.
    const fs::path link = systemd_wants_link(plan->path);
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(link, ec)) && types::resolve_program(manager.program)) {
      record_planned_change(link.string(), PlannedChangeKind::Delete,
                            "  (" + manager.program + " --user disable)\n");
    }
  } else {
    // Asked before `disable --now`, which stops the service and would make the answer useless.
    const bool was_running = bridge_watcher_runs();
    const WantsLinkChange link(plan->path);
    (void)service_manager_succeeds(manager, user_args({"disable", "--now", unit_name()}));
    link.note();
    // An undone command leaves the bridge it stopped running again, once
    // its unit and link are back: by the manager, else launched.
    if (was_running) {
      types::journal_undo_step(
          [manager]() -> std::optional<std::string> {
            // Looks at the manager's answer first, so a bridge is launched directly only when the
            // service could not be started.
            if (!service_manager_succeeds(manager, user_args({"start", unit_name()}))) {
              launch_background_watcher();
            }
            return std::nullopt;
          },
          true);
    }
    // Noted after the start step and before the file goes. Undone in reverse, the unit file
    // returns first, the manager rereads it, and only then is the service started.
    reload_on_undo(manager);
  }
  auto removed = remove_managed_file(plan->path, plan->content);
  if (!removed) return qx::err(std::move(removed.error()));
  // Makes the manager drop the unit whose file has just gone; not needed when nothing was removed.
  if (*removed && !dry_run) (void)service_manager_succeeds(manager, user_args({"daemon-reload"}));
  state.activation = dry_run ? SyncBridgeActivation::DryRun : SyncBridgeActivation::NotLoaded;
  state.changed = *removed;
  return state;
}

// Compares files only and does not ask the service manager, so NotLoaded here says nothing about a
// running bridge; check_sync_bridge_heartbeat answers that.
Result<SyncBridgeServiceState, std::string> sync_bridge_status_for_doctor() {
  auto plan = sync_bridge_service_plan();
  if (!plan) return qx::err(std::move(plan.error()));
  auto existing = read_service_registration(plan->path);
  if (!existing) return qx::err(std::move(existing.error()));
  SyncBridgeServiceState state;
  state.kind = plan->kind;
  state.activation = SyncBridgeActivation::NotLoaded;
  // Foreign means any text other than the planned one, including a marked unit from another
  // release that registering would replace.
  state.registration = !*existing                      ? SyncBridgeRegistration::Absent
                       : **existing == plan->content ? SyncBridgeRegistration::Registered
                                                     : SyncBridgeRegistration::Foreign;
  return state;
}

}  // namespace qx::server
