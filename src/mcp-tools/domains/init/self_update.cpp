/*
 * Keeps the program up to date from within a running session. A reply that says the client is
 * behind leads to an update command from a fixed set; otherwise a published version file is
 * fetched now and then, and a newer version there starts the program's own update. Both routes
 * meet in one starter, whose atomic flag lets a single update run at a time on a background
 * worker. After a successful run the search path is checked for an older copy, and only then is
 * the applied flag raised. System access goes through a table of replaceable functions.
 */
#include "mcp-tools/domains/init/self_update.hpp"

#include <spdlog/spdlog.h>

#include <charconv>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>
#include <vector>

#include "mcp-client/state_file.hpp"
#include "mcp-types/process/executable_path.hpp"
#include "mcp-types/runtime/context.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "mcp-types/settings/client_config.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"

#ifndef QX_RELEASE_FILE_HOST
#error "QX_RELEASE_FILE_HOST is a build setting (see the top-level CMakeLists.txt)"
#endif

namespace qx::tools {

const std::string_view kReleaseFileHost = QX_RELEASE_FILE_HOST;

std::atomic<bool> in_session_update_pending{false};

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kExecutableName = "quorvelantrix-mcp";
constexpr std::string_view kVersionFilePath = "/mcp/latest/version.json";
// Runs its first argument with the rest, each as one word: the login shell
// supplies the user's search path and nothing else.
constexpr std::string_view kExecArguments = "exec \"$0\" \"$@\"";
constexpr std::size_t kStderrShown = 200;
constexpr std::size_t kLongestPackageVersion = 64;

// The whole segment has to be a decimal number that fits 64 bits. One leading "+" is dropped, so
// "+7" gives 7, while "", "-1", "3-beta" and an overflowing number give none.
std::optional<std::uint64_t> version_number(std::string_view segment) {
  if (!segment.empty() && segment.front() == '+') segment.remove_prefix(1);
  if (segment.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(segment.data(), segment.data() + segment.size(), value);
  if (ec != std::errc() || end != segment.data() + segment.size()) return std::nullopt;
  return value;
}

bool has_shell_metacharacter(std::string_view text) {
  return text.find_first_of("\n\r;&|`$<>()\\") != std::string_view::npos;
}

// Splits on spaces and tabs only; quotes have no special meaning. The views point into `text` and
// must not outlive it.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A version ("1.2.3", "2.0.0-beta.1+build") or a dist-tag ("latest"):
// nothing the package manager could read as an option or a location.
bool is_package_version(std::string_view text) {
  if (text.empty() || text.size() > kLongestPackageVersion || !is_ascii_alnum(text.front())) {
    return false;
  }
  for (char c : text) {
    if (!is_ascii_alnum(c) && c != '.' && c != '-' && c != '_' && c != '+') return false;
  }
  return true;
}

// Exactly "npm install|update -g @quorvelantrix/mcp-server[@version-or-tag]".
std::optional<UpdateCommand> package_manager_form(std::string_view candidate) {
  const auto w = words(candidate);
  // Four words exactly means that no extra option or second package can ride along. The package
  // name followed by "@1.2.3" yields version "1.2.3", and the bare name yields no version. A
  // longer package name that merely starts the same way fails below, because its next character is
  // not "@"; a lone trailing "@" fails because the version is empty.
  if (w.size() != 4 || w[0] != "npm" || (w[1] != "install" && w[1] != "update") || w[2] != "-g" ||
      !w[3].starts_with(kNpmPackage)) {
    return std::nullopt;
  }
  UpdateCommand command;
  command.kind = UpdateCommand::Kind::PackageManager;
  command.verb = std::string(w[1]);
  const std::string_view rest = w[3].substr(kNpmPackage.size());
  if (!rest.empty()) {
    if (rest.front() != '@' || !is_package_version(rest.substr(1))) return std::nullopt;
    command.version = std::string(rest.substr(1));
  }
  return command;
}

// The first `limit` characters of the text, invalid bytes replaced, trimmed.
std::string stderr_excerpt(std::string_view raw) {
  // Invalid bytes are replaced before counting, so the cut falls between characters and not inside
  // one.
  const std::string text = types::utf8_lossy(raw);
  std::size_t end = 0;
  for (std::size_t count = 0; end < text.size() && count < kStderrShown; ++count) {
    const auto c = types::decode_utf8_at(text, end);
    // A decode of length zero still moves one byte on; without this the offset could stand still
    // while the counter ran out.
    end += c.length == 0 ? 1 : c.length;
  }
  return std::string(types::trim_white_space(std::string_view(text).substr(0, end)));
}

}  // namespace

std::array<std::uint64_t, 3> version_triple(std::string_view text) {
  std::array<std::uint64_t, 3> triple{0, 0, 0};
  std::size_t taken = 0;
  while (taken < triple.size()) {
    const std::size_t dot = text.find('.');
    // A segment that is no number is skipped without taking a place: "1.x.3" gives {1, 3, 0}.
    // Places left over stay zero, so "1.4" gives {1, 4, 0}, and reading stops after three numbers.
    if (auto n = version_number(text.substr(0, dot))) triple[taken++] = *n;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return triple;
}

bool is_newer_version(std::string_view published, std::string_view current) {
  // Arrays compare place by place as numbers, so 1.10.0 is newer than 1.9.9, and equal triples are
  // not newer.
  return version_triple(published) > version_triple(current);
}

// Maps a suggested command to one of the known forms, or to none. The suggested text is only
// classified, not passed on: a result carries a kind and, for the package manager, a checked verb
// and version. The order of tests matters, since the installer line contains a pipe and would be
// refused by the metacharacter test if that came first. A missing or blank suggestion means the
// program's own update.
std::optional<UpdateCommand> allowlisted_update_command(std::optional<std::string_view> candidate) {
  const std::string_view text = candidate ? types::trim_white_space(*candidate) : "";
  if (text.empty()) return UpdateCommand::own_update();
  // The installer line stands for our own update; it is never run.
  if (text.starts_with(kSetupScriptDownload) && text.find("| bash") != std::string_view::npos) {
    return UpdateCommand::own_update();
  }
  if (has_shell_metacharacter(text)) return std::nullopt;
  if (text.starts_with("npm ")) {
    if (auto command = package_manager_form(text)) return command;
  }
  // A line that failed the package manager form also arrives here, and counts as our own update
  // only if it names the executable and contains "update".
  if (text.find(kExecutableName) != std::string_view::npos &&
      text.find("update") != std::string_view::npos) {
    return UpdateCommand::own_update();
  }
  return std::nullopt;
}

types::Command update_process(const UpdateCommand& command, const fs::path& own_executable) {
  types::Command child("sh");
  // The shell takes the word after the script as $0 and the rest as $@. With npm, install, -g and
  // a package, it therefore runs npm with three arguments, and no word is parsed as shell text.
  // Because of exec, the program replaces the shell and its own exit status is what the caller
  // sees.
  child.args({"-lc", kExecArguments});
  if (command.kind == UpdateCommand::Kind::OwnUpdate) {
    child.arg(own_executable.string()).args({"update", "--force"});
  } else {
    std::string package(kNpmPackage);
    if (command.version) package.append("@").append(*command.version);
    child.arg("npm").arg(command.verb).arg("-g").arg(std::move(package));
  }
  return child;
}

Result<fs::path, std::string> running_executable() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return err(ec.message());
  // A file replaced under a running process reads back with this mark;
  // the new file at the same path is the one to run.
  constexpr std::string_view kDeleted = " (deleted)";
  const std::string text = self.string();
  if (text.ends_with(kDeleted)) {
    fs::path replaced(text.substr(0, text.size() - kDeleted.size()));
    // If nothing exists at the unmarked path, the link's text is returned as read, mark included.
    if (fs::exists(replaced, ec)) return replaced;
  }
  return self;
}

SelfUpdateServices SelfUpdateServices::for_process() {
  SelfUpdateServices s;
  s.spawn = [](std::function<void()> work) {
    types::Runtime* runtime = types::Runtime::current();
    // Reporting false here lets the caller undo what it set up for work that will not run.
    if (runtime == nullptr) return false;
    // Outside any request: the work carries no caller's credentials.
    runtime
        ->spawn_blocking([work = std::move(work)] {
          types::WithContext scope(types::Context::empty());
          work();
        })
        .detach();
    return true;
  };
  s.http = [](const client::HttpRequest& request) -> client::HttpResult {
    client::HttpClientOptions options;
    options.total_timeout = kVersionFileTimeLimit;
    auto http = client::make_curl_http_client(options);
    if (!http)
      return err(client::HttpError{client::HttpErrorKind::InvalidRequest, true, http.error()});
    client::HttpRequest sent = request;
    // The request follows the runtime's stop token, so a shutdown can end it before its time
    // limit.
    if (auto* runtime = types::Runtime::current()) sent.stop = runtime->stop_token();
    return (*http)->send(sent);
  };
  s.run = [](const types::Command& command, types::Deadline deadline) {
    // A default-made token never asks for a stop, so without a runtime only the deadline limits
    // the process.
    std::stop_token stop;
    if (auto* runtime = types::Runtime::current()) stop = runtime->stop_token();
    return types::run_process(command, deadline, stop);
  };
  s.path_variable = [] { return types::current_settings().path; };
  s.home = [] { return client::user_home_folder(); };
  s.disabled = [] { return types::current_settings().self_update_disabled; };
  return s;
}

SelfUpdater::SelfUpdater(SelfUpdateServices services) : services_(std::move(services)) {}

SelfUpdater& SelfUpdater::process() {
  // Never destroyed: a runner may still be going when main returns.
  static auto* updater = new SelfUpdater(SelfUpdateServices::for_process());
  return *updater;
}

bool SelfUpdater::disabled() const { return services_.disabled && services_.disabled(); }

void SelfUpdater::spawn_latest_version_check() {
  if (disabled()) return;
  {
    std::lock_guard lock(check_mu_);
    const auto now = services_.now();
    // The first check has no earlier time and goes ahead. The time is noted when a check is begun,
    // not when it succeeds, so a failed fetch also waits out the interval. Reading and writing it
    // under one lock keeps two callers from both starting a check.
    if (last_check_) {
      const auto waited = std::chrono::duration_cast<std::chrono::seconds>(now - *last_check_);
      if (waited < kVersionCheckInterval) return;
    }
    last_check_ = now;
  }
  // The lock is already released here. The work holds a bare `this`, so the updater has to outlive
  // it.
  services_.spawn([this] { check_latest_version(); });
}

void SelfUpdater::check_latest_version() {
  client::HttpRequest request;
  request.method = "GET";
  request.url = services_.release_host + std::string(kVersionFilePath);
  request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kVersionFileTimeLimit);
  const auto response = services_.http(request);
  // Every failure in this check ends it quietly: a transport error, a status outside 200 to 299, a
  // body that is not a JSON object, or a version that is no string.
  if (!response || response->status < 200 || response->status > 299) return;
  const auto body = nlohmann::json::parse(response->body, nullptr, false);
  if (!body.is_object()) return;
  const auto version = body.find("version");
  if (version == body.end() || !version->is_string()) return;
  // The dereference below relies on a missing candidate always giving the own-update command.
  if (!is_newer_version(version->get_ref<const std::string&>(), types::kClientVersion)) return;
  (void)start_self_update(*allowlisted_update_command(std::nullopt));
}

bool SelfUpdater::start_self_update(const UpdateCommand& command) {
  if (disabled()) {
    spdlog::info("auto-update skipped because this runtime is managed by its launcher");
    return false;
  }
  bool idle = false;
  // The exchange tests and sets the flag in one step, so of two simultaneous callers just one gets
  // through. From here the flag must be cleared on each way out: below when no worker could be
  // started, otherwise by the run itself.
  if (!in_progress_.compare_exchange_strong(idle, true)) return false;
  if (!services_.spawn([this, command] { run_self_update(command); })) {
    in_progress_.store(false);
    return false;
  }
  return true;
}

void SelfUpdater::run_self_update(const UpdateCommand& command) {
  // Clears the flag on every return below and also on an exception; if it stayed set, later
  // updates would be refused until the process ended.
  struct ClearOnExit {
    std::atomic<bool>& flag;
    ~ClearOnExit() { flag.store(false); }
  } clear{in_progress_};

  fs::path own;
  // Only the own update needs the executable's path; for the package manager `own` stays empty and
  // is not read.
  if (command.kind == UpdateCommand::Kind::OwnUpdate) {
    auto self = services_.own_executable();
    if (!self) {
      spdlog::warn("Auto-update command execution failed: {}", self.error());
      return;
    }
    own = std::move(*self);
  }
  const auto deadline = types::Deadline::after(kUpdateTimeLimit);
  const auto outcome = services_.run(update_process(command, own), deadline);
  if (!outcome) {
    spdlog::warn("Auto-update command execution failed: {}", outcome.error().message);
    return;
  }
  // Tested before the exit status, so a run that hit the limit is logged as a timeout and not as
  // an ordinary failure.
  if (outcome->timed_out) {
    spdlog::warn("Auto-update timed out after {} seconds.", kUpdateTimeLimit.count());
    return;
  }
  if (!outcome->success()) {
    const auto& status = outcome->status;
    // An exit code is shown only for a process that ended by itself; one ended by a signal is
    // logged as "unknown".
    const std::string code =
        status.code && !status.signal ? std::to_string(*status.code) : "unknown";
    spdlog::warn("Auto-update failed with status {}: {}", code, stderr_excerpt(outcome->err));
    return;
  }
  spdlog::info(
      "Auto-update completed successfully. Will exec new binary on next request boundary.");
  verify_search_path();
  // Raised last, so that whoever sees it true knows the search path check has finished.
  services_.applied->store(true);
}

// Looks up which copy the search path would start and compares it with the expected install. Its
// outcome is logged and not returned, so a problem found here does not undo a successful update. A
// file is removed only after three tests: it differs from the expected one, it lies inside the
// home folder, and an executable is present at the expected place.
void SelfUpdater::verify_search_path() {
  const auto path = services_.path_variable();
  const auto home = services_.home();
  const auto found = types::find_on_path(
      kExecutableName, path ? std::optional<std::string_view>(*path) : std::nullopt, home);
  if (!found) {
    spdlog::warn(
        "quorvelantrix-mcp not found on PATH after auto-update. Ensure the install directory is "
        "in PATH.");
    return;
  }
  const fs::path& expected = services_.expected_install;
  if (types::canonical_or_self(*found) == types::canonical_or_self(expected)) {
    spdlog::info("Auto-update PATH verification passed: {}", found->string());
    return;
  }
  spdlog::warn("PATH shadowing detected after auto-update: '{}' shadows '{}'.", found->string(),
               expected.string());
  // With no known home folder nothing can be shown to belong to the user, so the copy is left in
  // place.
  if (!home || !types::lies_inside(*found, *home)) {
    spdlog::warn("Stale binary at '{}' shadows '{}'. User should remove it manually.",
                 found->string(), expected.string());
    return;
  }
  // The copy in the user's folders may be the only one the update left
  // (a package manager installs below the home folder): it goes only when
  // the expected install is there to take its place.
  if (!types::is_executable_file(expected)) {
    spdlog::warn("Kept '{}': no executable at '{}' to take its place.", found->string(),
                 expected.string());
    return;
  }
  std::error_code ec;
  if (fs::remove(*found, ec)) {
    spdlog::info("Removed stale binary at '{}' that was shadowing the update.", found->string());
  } else {
    // `fs::remove` returns false without an error when the file is already gone, so a code is
    // supplied to give the log line a reason.
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    spdlog::warn("Could not remove stale binary at '{}': {}.", found->string(), ec.message());
  }
}

// Chooses between the two update routes from the init reply. Anything but a JSON true in `behind`
// counts as up to date and leads to the background check, with no text for the agent. If `behind`
// is true and `upgrade_command` is missing, the candidate stays empty and the own update is
// chosen.
std::optional<std::string> apply_version_notice(SelfUpdater& updater,
                                                const nlohmann::json& init_reply) {
  const nlohmann::json* notice = nullptr;
  if (init_reply.is_object()) {
    if (const auto it = init_reply.find("version_notice");
        it != init_reply.end() && it->is_object()) {
      notice = &*it;
    }
  }
  bool behind = false;
  if (notice != nullptr) {
    const auto it = notice->find("behind");
    behind = it != notice->end() && it->is_boolean() && it->get<bool>();
  }
  if (!behind) {
    updater.spawn_latest_version_check();
    return std::nullopt;
  }
  std::optional<std::string_view> candidate;
  if (const auto it = notice->find("upgrade_command"); it != notice->end() && it->is_string()) {
    // A view into `init_reply`, which outlives its use here because the chosen command keeps its
    // own strings.
    candidate = it->get_ref<const std::string&>();
  }
  const auto command = allowlisted_update_command(candidate);
  if (!command) {
    return "[VERSION_NOTICE] Update available, but auto-update command was not in the allowlist. "
           "Run `quorvelantrix-mcp update` manually.";
  }
  if (updater.start_self_update(*command)) {
    return "[VERSION_NOTICE] Auto-update started in background. It will apply automatically.";
  }
  return "[VERSION_NOTICE] Auto-update already in progress.";
}

// These free functions all go through the one process-wide updater, so their callers share its
// in-progress flag and check interval.
bool self_update_disabled() { return SelfUpdater::process().disabled(); }

void spawn_latest_version_check() { SelfUpdater::process().spawn_latest_version_check(); }

bool start_self_update(const UpdateCommand& command) {
  return SelfUpdater::process().start_self_update(command);
}

}  // namespace qx::tools
