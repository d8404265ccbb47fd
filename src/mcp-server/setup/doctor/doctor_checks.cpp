/*
 * Builds the doctor report from the state on disk and the answers of the service, turning each
 * finding into a check with a status, a detail and, where one exists, a fix. run_doctor_checks
 * first reads what the editors share, namely transport, bridge, identity, ledger and credentials,
 * and then makes one row per editor from those readings. The credential call and the readiness
 * calls run side by side on threads of their own and share one stop source. The lead check on the
 * managed executable comes after the rows, because it marks checks that must already exist.
 */
#include "mcp-server/setup/doctor/doctor_checks.hpp"

#include <spdlog/spdlog.h>

#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <stop_token>

#include "mcp-client/call_bounds.hpp"
#include "mcp-client/calls/account.hpp"
#include "mcp-client/calls/readiness_status.hpp"
#include "mcp-client/credentials.hpp"
#include "mcp-client/readiness/activation.hpp"
#include "mcp-client/readiness/harness_remote.hpp"
#include "mcp-client/retry.hpp"
#include "mcp-client/state_file.hpp"
#include "mcp-server/hook_handlers/git_common.hpp"
#include "mcp-server/setup/doctor/doctor_hook_checks.hpp"
#include "mcp-server/setup/doctor/doctor_readiness.hpp"
#include "mcp-server/setup/hooks/git_hooks.hpp"
#include "mcp-server/setup/hooks/hook_commands.hpp"
#include "mcp-server/setup/hooks/hook_files.hpp"
#include "mcp-server/setup/rules/rules_blocks.hpp"
#include "mcp-server/setup/text_edit/jsonc_edit.hpp"
#include "mcp-server/shared/console.hpp"
#include "mcp-server/shared/product_command.hpp"
#include "mcp-server/watch/watch_targets.hpp"
#include "mcp-types/process/executable_path.hpp"
#include "mcp-types/settings/client_config.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::setup {

namespace fs = std::filesystem;
using types::ClientError;

// For an HTTP error the status alone decides; among the other kinds, these three count as passing.
// The checks use the answer to warn about credentials, or call readiness unavailable, where they
// would otherwise report a failure.
bool is_transient_service_error(const ClientError& error) {
  // The statuses a request is retried on are the ones that may pass.
  if (const auto* http = error.get<ClientError::Http>())
    return client::is_retryable_status(http->status);
  return error.kind() == types::ClientErrorKind::Network ||
         error.kind() == types::ClientErrorKind::RateLimited ||
         error.kind() == types::ClientErrorKind::Timeout;
}

namespace {

using ReadinessAnswer = Result<client::HarnessReadinessStatusResponse, ClientError>;

// Runs `work` on a thread of its own whose cloud calls end as soon as
// `stop` is asked, so that a call past its time limit can be abandoned and
// still be joined: the future's end waits for the thread, never for the
// service.
template <class Work>
auto run_stoppable(Work work, std::stop_token stop) -> std::future<decltype(work())> {
  // The work and the token are moved into the thread's own closure, so it does not depend on the
  // caller's locals. The launch policy is given because a deferred task would not start until
  // asked for, and wait_for would report it as deferred, not as ready.
  return std::async(std::launch::async, [work = std::move(work), stop = std::move(stop)] {
    // The call gets no deadline of its own here; the token is what ends it early.
    return client::with_call_bounds(client::CallBounds{types::Deadline::never(), stop}, work);
  });
}

// A variable that is set but blank counts as not set: "  " gives nothing, and " abc " gives "abc".
std::optional<std::string> doctor_env_text(const types::Environment& env, std::string_view name) {
  auto value = types::text_var(env, name);
  if (!value) return std::nullopt;
  const std::string_view trimmed = types::trim_white_space(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// A missing marker and an unreadable one are kept apart because they lead to different results:
// the bridge check warns about the first and fails on the second, and entry_form picks a different
// form for each.
enum class TransportRead : unsigned char { Remote, Local, NoMarker, Unreadable };

TransportRead read_transport() {
  auto marker = load_transport_mode_marker();
  if (!marker) return TransportRead::Unreadable;
  if (!*marker) return TransportRead::NoMarker;
  return **marker == TransportMode::Remote ? TransportRead::Remote : TransportRead::Local;
}

// The configuration of the credential check, or none (the reason logged)
// when there is nothing to check with.
std::optional<types::ClientConfig> doctor_client_config(const types::Environment& env) {
  std::optional<client::SavedCredentials> saved;
  std::optional<std::string> failure;
  if (auto home = client::user_home_folder()) {
    const fs::path file = client::credentials_path(*home);
    auto raw = client::read_credentials_file(file);
    if (!raw) {
      failure = "saved credentials are unreadable";
    } else if (*raw) {
      // Reached only when the file has content to parse. A file that is absent reads as a success
      // without content and leaves both saved and failure empty, so the environment can still
      // supply a key.
      saved = client::read_saved_credentials(file);
      if (!saved) failure = "saved credentials do not parse";
    }
  }
  const auto key = doctor_env_text(env, "QUORVELANTRIX_API_KEY");
  const auto jwt = doctor_env_text(env, "QUORVELANTRIX_JWT");
  std::optional<std::string> saved_key;
  // A saved key made of white space counts as no key. One with other text is kept as it was saved,
  // without trimming.
  if (saved && !types::trim_white_space(saved->api_key).empty()) saved_key = saved->api_key;
  // A token from the environment is enough by itself; a key is not required then.
  if (!failure && !key && !jwt && !saved_key) failure = "no saved credentials";
  // A saved file that cannot be read or parsed ends here even when the environment holds a key,
  // because failure is tested before the configuration is built.
  if (failure) {
    spdlog::debug("doctor could not load credentials: {}", *failure);
    return std::nullopt;
  }
  types::ClientConfig config = types::load_client_config(env);
  // The address is taken from the environment, then from the saved file, then from the default. It
  // is chosen apart from the key, so a key from the environment can go with a saved address.
  if (auto url = doctor_env_text(env, "QUORVELANTRIX_API_URL")) {
    config.base_url = *url;
  } else if (saved && !types::trim_white_space(saved->api_url).empty()) {
    config.base_url = saved->api_url;
  } else {
    config.base_url = types::default_api_url();
  }
  // The environment's key wins over the saved one. This may be left empty when a token is set.
  config.api_key = key ? key : saved_key;
  config.jwt = jwt;
  return config;
}

// The pattern has to end in a space, as the editor's id is appended directly after "--editors ".
std::string doctor_fix_for(std::string_view pattern, Editor editor) {
  return std::string(pattern) + std::string(editor_id(editor));
}

// An editor that is not listed gets no mcp_project check at all, not even a skipped one. A newly
// added editor falls to the default until it is named here.
bool editor_has_project_mcp(Editor editor) {
  switch (editor) {
    case Editor::Claude:
    case Editor::Cursor:
    case Editor::Copilot:
    case Editor::Kilo:
    case Editor::Roo:
    case Editor::Opencode:
      return true;
    default:
      return false;
  }
}

// Leaves the path empty, so rehearse_doctor_fixes adds no file name when it rewrites the fix of
// such a check.
DoctorCheck doctor_plain_check(std::string surface, CheckStatus status, std::string detail,
                               std::optional<std::string> fix = std::nullopt) {
  return {std::move(surface), status, std::move(detail), std::nullopt, std::move(fix)};
}

// Codex and OpenCode leave AGENTS.md alone where Windsurf's project rules
// already carry ours (Windsurf reads AGENTS.md too).
bool windsurf_rules_cover_agents_file(const fs::path& project) {
  const auto windsurf = rules_file_path(Editor::Windsurf, project);
  if (!windsurf) return false;
  auto text = read_doctor_file(*windsurf);
  // A rules file that cannot be read counts as not covering AGENTS.md, so the check of that file
  // still takes place.
  return text && has_owned_managed_block(*text);
}

// Adds a second test to the common hook check. It runs only after the first has passed, so an
// earlier finding is reported as it is and not replaced.
DoctorCheck windsurf_hooks_check(const fs::path& path, std::string_view fix) {
  DoctorCheck check = doctor_check_hooks(Editor::Windsurf, path, fix);
  if (check.status != CheckStatus::Pass) return check;
  // The first check hands back a verdict and not the text, so the file is read again. It may have
  // changed in between, which is why read and parse errors are still handled.
  auto text = read_doctor_file(path);
  Result<nlohmann::json, std::string> parsed =
      text ? parse_json_like(*text) : Result<nlohmann::json, std::string>(qx::err(text.error()));
  if (!parsed) {
    return doctor_check_failed("hooks", path, "could not revalidate hook schema: " + parsed.error(),
                               fix);
  }
  // On a root that is not an object, find gives end(), so an array or a plain value is reported
  // through the failure below instead of throwing.
  const auto hooks = parsed->find("hooks");
  if (hooks == parsed->end() || !hooks->is_object() || !windsurf_entries_use_known_fields(*hooks)) {
    return doctor_check_failed("hooks", path,
                               "quorvelantrix entries carry undocumented Cascade fields", fix);
  }
  return check;
}

DoctorCheck hooks_check(Editor editor) {
  const std::string fix =
      doctor_fix_for("quorvelantrix-mcp update-hooks --scope global --editors ", editor);
  if (!editor_has_hooks(editor)) {
    return doctor_plain_check("hooks", CheckStatus::Skipped,
                              editor == Editor::Kilo
                                  ? "Kilo has no hook system (content watcher covers freshness)"
                                  : "editor has no hook lifecycle");
  }
  // The paths in the switch below are dereferenced without a test of their own, so a missing home
  // folder has to be turned away first.
  if (!client::user_home_folder()) {
    return doctor_plain_check("hooks", CheckStatus::Fail, "cannot resolve home directory", fix);
  }
  switch (editor) {
    case Editor::Claude:
      return doctor_check_hooks(editor, *claude_settings_path(), fix);
    case Editor::Cursor:
      return doctor_check_hooks(editor, *cursor_hooks_path(), fix);
    case Editor::Windsurf:
      return windsurf_hooks_check(*windsurf_hooks_path(), fix);
    default:
      // The other editors with hooks are judged by the folder of their wrappers, not by a settings
      // file.
      return doctor_check_hook_wrappers(*hook_wrapper_dir(editor), fix);
  }
}

// `checked` tells whether the bridge was looked at. Until then the registration holds an empty
// error as a placeholder, so `checked` has to be tested first; otherwise a bridge nobody asked
// about would be reported as unreadable.
struct BridgeState {
  bool checked = false;
  Result<SyncBridgeServiceState, std::string> registration = qx::err(std::string());
  std::optional<SyncBridgeHealth> health;
};

// Works through the state in stages: transport, deliberate disabling, registration, health, then
// version and number of roots. Each stage returns on its own problem, so a later one can rely on
// those before it.
DoctorCheck sync_bridge_check(Editor editor, TransportRead transport, const BridgeState& bridge) {
  const std::string repair =
      doctor_fix_for("quorvelantrix-mcp doctor --repair --scope global --editors ", editor);
  // The fix is left out where this repair would not help. With an unreadable marker the repair
  // itself is refused, and a foreign startup file is left in place.
  const auto fail = [&](std::string detail, bool with_fix = true) {
    return doctor_plain_check("sync_bridge", CheckStatus::Fail, std::move(detail),
                              with_fix ? std::optional<std::string>(repair) : std::nullopt);
  };
  switch (transport) {
    case TransportRead::Local:
      return doctor_plain_check("sync_bridge", CheckStatus::Skipped,
                                "local MCP recovery mode does not use the hosted sync bridge");
    case TransportRead::NoMarker:
      return doctor_plain_check(
          "sync_bridge", CheckStatus::Warn,
          "transport selection predates managed bridge registration; rerun setup to "
          "keep hosted indexing fresh after login",
          "quorvelantrix-mcp setup");
    case TransportRead::Unreadable:
      return fail("transport selection is unreadable; bridge requirements cannot be validated",
                  false);
    case TransportRead::Remote:
      break;
  }
  // Tested before the registration, so that a bridge switched off on purpose gives a warning and
  // not a failure for being unregistered.
  if (bridge.health && bridge.health->level == BridgeLevel::Disabled) {
    return doctor_plain_check(
        "sync_bridge", CheckStatus::Warn,
        "hosted sync bridge is explicitly disabled; local checkout edits require "
        "hooks or Quorvelantrix Desktop");
  }
  // With remote transport this is reached when none of the requested editors is fully managed,
  // since run_doctor_checks then does not read the bridge.
  if (!bridge.checked) return fail("hosted sync bridge registration was not checked");
  if (!bridge.registration) return fail("hosted sync bridge registration is unreadable");
  switch (bridge.registration->registration) {
    case SyncBridgeRegistration::Absent:
      return fail("hosted sync bridge is not registered for machine startup");
    case SyncBridgeRegistration::Foreign:
      return fail("the startup path is occupied by a non-matching file and was preserved", false);
    case SyncBridgeRegistration::Unsupported:
      return doctor_plain_check(
          "sync_bridge", CheckStatus::Warn,
          "automatic startup registration is not supported on this platform; setup "
          "still launches the bridge for the current login");
    case SyncBridgeRegistration::Registered:
      break;
  }
  if (!bridge.health) return fail("hosted sync bridge health was not checked");
  switch (bridge.health->level) {
    case BridgeLevel::Down:
      return fail("hosted sync bridge is registered but not running");
    case BridgeLevel::Degraded:
      return fail(
          "hosted sync bridge heartbeat is stale, invalid, or inconsistent with its singleton "
          "lock");
    // Disabled has already returned above; it is named here to complete the switch.
    case BridgeLevel::Healthy:
    case BridgeLevel::Disabled:
      break;
  }
  // The version is compared first. With a matching version, 0 roots give a warning and 2 roots
  // pass as "monitoring 2 checkout root(s)"; another version, or none, fails at the end whatever
  // the count.
  if (bridge.health->version == types::kClientVersion && bridge.health->target_count == 0) {
    // Running, but it keeps nothing fresh: no checkout is linked (or the
    // last one was forgotten).
    return doctor_plain_check("sync_bridge", CheckStatus::Warn,
                              "hosted sync bridge is running but monitors no checkout root; link "
                              "one with `quorvelantrix-mcp setup --yes --project-path <folder>`");
  }
  if (bridge.health->version == types::kClientVersion) {
    return doctor_plain_check("sync_bridge", CheckStatus::Pass,
                              "hosted sync bridge is running and monitoring " +
                                  std::to_string(bridge.health->target_count) +
                                  " checkout root(s)");
  }
  return fail("hosted sync bridge is running version " +
              bridge.health->version.value_or("unknown") + ", but this installer requires " +
              std::string(types::kClientVersion));
}

// The form update-configs gives the entries: local only when the marker
// says so. Where the marker cannot be read, update-configs writes nothing,
// and the form an entry has is the one held against it.
TransportPreference entry_form(TransportRead transport) {
  switch (transport) {
    case TransportRead::Local:
      return TransportPreference::Local;
    case TransportRead::Unreadable:
      return TransportPreference::Infer;
    case TransportRead::Remote:
    // Without a marker the entries are held against the remote form, although the bridge check
    // warns about the same state.
    case TransportRead::NoMarker:
      break;
  }
  return TransportPreference::Remote;
}

// Outcome of the credential call. Valid is the one value that lets remote readiness answers count;
// TimedOut and Transient become warnings, Rejected and NotTried failures.
enum class Validation : unsigned char { Valid, TimedOut, Transient, Rejected, NotTried };

// `git-hooks` as the user runs it where doctor runs: the checkout named
// when that is another folder, the shared hooks folder allowed where setup
// would need leave to write it.
std::string git_hooks_fix(const fs::path& checkout) {
  std::string fix = "quorvelantrix-mcp git-hooks";
  std::error_code ec;
  const fs::path here = fs::current_path(ec);
  // When the current folder is unknown the checkout is named as well, since the command might
  // otherwise act elsewhere. Both sides are resolved, so a symlink to the checkout is not another
  // folder, but one of its subfolders is: from /srv/a/src, the checkout /srv/a is named.
  if (ec || types::canonical_or_self(here) != types::canonical_or_self(checkout)) {
    fix += " --path " + display_path(checkout);
  }
  if (git_hooks_path_is_shared(checkout)) fix += " --allow-shared-hooks-path";
  return fix;
}

// Gives no check at all, rather than a skipped one, when the folder has no Git top level or
// capture is not enabled there.
std::optional<DoctorCheck> git_hooks_check(const fs::path& folder) {
  const auto top = hooks::git_toplevel_of(folder.string());
  if (!top || !hooks::git_capture_enabled(*top)) return std::nullopt;
  return doctor_check_git_hooks(*top, git_hooks_fix(*top));
}

// When the managed executable that setup's entries and hooks start does
// not run, and that is why checks failed: one leading check says so with
// the one command that copies it back (update-hooks does, before anything
// else), and the checks it explains are marked as following from it.
void lead_with_the_managed_executable(DoctorReport& report) {
  const fs::path managed = managed_binary_path();
  if (!managed.is_absolute()) return;
  const auto runs =
      types::find_program_as_shell(managed.native(), std::nullopt, std::nullopt, std::nullopt);
  // If the managed program can be found and run, failed checks have some other cause and stay
  // unmarked.
  if (runs) return;
  bool explained = false;
  const auto mark = [&](DoctorCheck& check) {
    if (check.status != CheckStatus::Fail || !check.unrunnable) return;
    // The paths are compared as normalized text, because the file may be missing and could not be
    // resolved on disk: /a/./b matches /a/b.
    if (fs::path(*check.unrunnable).lexically_normal() != managed.lexically_normal()) return;
    check.follows_from_executable = true;
    explained = true;
  };
  for (EditorDoctorReport& editor : report.editors) {
    for (DoctorCheck& check : editor.checks) mark(check);
  }
  if (report.git_hooks) mark(*report.git_hooks);
  // A missing executable that explains no failed check is not reported by itself.
  if (!explained) return;
  std::string ids;
  // Joins the ids with commas, so "a" and "b" give "a,b" and one command covers each targeted
  // editor.
  for (const std::string& id : report.targeting.editors) ids += (ids.empty() ? "" : ",") + id;
  report.executable = DoctorCheck{
      "executable", CheckStatus::Fail,
      runs.error() == types::ProgramFailure::NotFound
          ? "the managed executable that entries and hooks start is missing"
          : "the managed executable that entries and hooks start is not an executable file",
      display_path(managed), "quorvelantrix-mcp update-hooks --scope global --editors " + ids};
}

}  // namespace

// The order of the readings matters, as later ones use earlier ones: the transport decides whether
// the bridge is read and which form entries should have, and the identity decides whether
// readiness is asked for and whose ledger counts. A failed reading becomes a check or a summary
// and does not end the run.
DoctorReport run_doctor_checks(const DoctorRequest& request) {
  DoctorReport report;
  report.targeting.scope = request.scope;
  report.targeting.source = request.source;
  for (Editor editor : request.editors) report.targeting.editors.emplace_back(editor_id(editor));
  report.targeting.detection_fallback_allowed = request.detection_fallback_allowed;
  report.repair = request.repair;

  // 1, 2: transport and, where it matters, the bridge.
  const TransportRead transport = read_transport();
  BridgeState bridge;
  if (transport == TransportRead::Remote &&
      std::any_of(request.editors.begin(), request.editors.end(),
                  [](Editor e) { return editor_is_fully_managed(e); })) {
    bridge.checked = true;
    bridge.registration = sync_bridge_status_for_doctor();
    // For a bridge that was just started the heartbeat is awaited, with the current number of
    // watch targets handed over; otherwise it is checked as it stands.
    bridge.health = request.bridge_started
                        ? await_started_bridge(*request.bridge_started,
                                               collect_watch_targets().size())
                        : check_sync_bridge_heartbeat();
  }

  // 3: installation identity, read only.
  auto installation = client::read_installation_id();
  // Set only when the identity was read and is present. An unreadable identity and a missing one
  // both leave it empty, but only the missing one is offered setup as its fix.
  std::optional<types::Uuid> installation_id;
  if (!installation) {
    spdlog::debug("doctor could not read installation identity: {}", installation.error().message);
    report.installation = doctor_plain_check(
        "installation", CheckStatus::Fail,
        "managed installation identity is unreadable; state was preserved unchanged");
  } else if (*installation) {
    installation_id = **installation;
    report.installation = doctor_plain_check("installation", CheckStatus::Pass,
                                             "managed installation identity is valid");
  } else {
    report.installation =
        doctor_plain_check("installation", CheckStatus::Fail,
                           "managed installation identity is missing", "quorvelantrix-mcp setup");
  }

  // 4: the local ledger.
  LoadedLedger ledger = std::optional<client::HarnessReadinessLedger>();
  // Read without the installation test of the loader: a ledger of another
  // installation is reported as such, not as unreadable.
  if (auto loaded = client::read_harness_readiness_state(client::harness_readiness_path());
      !loaded) {
    ledger =
        qx::err(std::string("local readiness ledger is unreadable; it was preserved unchanged"));
  } else if (*loaded) {
    ledger = std::optional<client::HarnessReadinessLedger>(std::move((*loaded)->ledger));
  }

  // 5 to 7: credentials, their validation and, alongside it, the remote
  // readiness of every editor. Readiness answers count only once the
  // credentials proved valid.
  Validation validation = Validation::NotTried;
  // Outlives the calls' threads: the futures below join them.
  std::stop_source abandon;
  // Filled in the order of request.editors with none left out, which lets the loop below use the
  // editor's index. It stays empty when there is no identity or no client.
  std::vector<std::future<ReadinessAnswer>> readiness;
  if (auto config = doctor_client_config(request.environment)) {
    auto made = client::new_mcp_client(std::move(*config), request.client_options);
    if (!made) {
      spdlog::debug("doctor credential validation failed: {}", made.error());
      // A client that cannot be built is reported like rejected credentials, not like missing
      // ones.
      validation = Validation::Rejected;
    } else {
      const client::McpClient api = std::move(made).value();
      // Each call captures its own copy of the client. The local one ends with this block, while
      // the readiness threads may run on past it.
      auto me = run_stoppable([api] { return client::get_auth_me(api); }, abandon.get_token());
      if (installation_id) {
        // These calls start before the credentials are known to be valid, so that the wait for
        // validation and the wait for readiness overlap.
        for (Editor editor : request.editors) {
          readiness.push_back(run_stoppable(
              [api, id = *installation_id, editor] {
                return client::fetch_harness_readiness_status(api, id, editor);
              },
              abandon.get_token()));
        }
      }
      if (me.wait_for(request.credential_time_limit) != std::future_status::ready) {
        validation = Validation::TimedOut;
        // The end of this block destroys `me`, which waits for its thread. The stop has to be
        // asked for here, since the later request would come only after that wait.
        abandon.request_stop();
      } else if (auto user = me.get()) {
        validation = Validation::Valid;
      } else if (is_transient_service_error(user.error())) {
        spdlog::debug("doctor credential validation temporarily unavailable");
        validation = Validation::Transient;
      } else {
        spdlog::debug("doctor credential validation failed: {}", types::to_string(user.error()));
        validation = Validation::Rejected;
      }
    }
  }
  switch (validation) {
    case Validation::NotTried:
      report.credentials =
          doctor_plain_check("credentials", CheckStatus::Fail,
                             "credentials are missing or unreadable", "quorvelantrix-mcp setup");
      break;
    case Validation::Valid:
      report.credentials = doctor_plain_check("credentials", CheckStatus::Pass, "valid");
      break;
    case Validation::TimedOut:
      report.credentials = doctor_plain_check(
          "credentials", CheckStatus::Warn,
          "validation timed out (offline?) \u2014 filesystem and local readiness checks still "
          "apply");
      // The detail holds a character outside ASCII, so a converted copy is kept beside it.
      report.credentials.plain_locale_detail = console_text(report.credentials.detail, false);
      break;
    case Validation::Transient:
      report.credentials =
          doctor_plain_check("credentials", CheckStatus::Warn,
                             "validation unavailable (offline or transient server error)");
      break;
    case Validation::Rejected:
      report.credentials = doctor_plain_check(
          "credentials", CheckStatus::Fail, "credentials were rejected", "quorvelantrix-mcp setup");
      break;
  }
  // Readiness answers of credentials that did not prove valid are unused.
  if (validation != Validation::Valid) abandon.request_stop();
  // When this is true there is one future for each editor: a valid answer needs a client, and the
  // identity is what started the readiness calls.
  const bool queried = validation == Validation::Valid && installation_id.has_value();

  const bool global = request.scope != DoctorScope::Project;
  bool project = request.scope != DoctorScope::Global;
  // A folder setup did not link holds no project files of ours; checking
  // it would fail them and offer fixes that write them there.
  if (project && request.project_dir && request.project_must_be_linked &&
      !is_linked_checkout(*request.project_dir)) {
    project = false;
    report.project_scope = DoctorCheck{
        "project_scope", CheckStatus::Skipped,
        "not a checkout setup linked, so no project file is checked; to check a project, run "
        "doctor in its checkout",
        display_path(*request.project_dir), std::nullopt};
  }
  // The link is tested again because the block above applies only when project_must_be_linked is
  // set. Git hooks are checked in linked checkouts alone, whatever that flag says.
  if (project && request.project_dir && is_linked_checkout(*request.project_dir)) {
    report.git_hooks = git_hooks_check(*request.project_dir);
  }
  // Asked of the report only after its targeting and project_scope have been filled in.
  const std::string scope_word(doctor_repair_scope_word(report));
  for (std::size_t index = 0; index < request.editors.size(); ++index) {
    const Editor editor = request.editors[index];
    EditorDoctorReport row;
    row.editor = editor;
    auto& checks = row.checks;
    // 8: files.
    if (global) {
      if (editor == Editor::Aider) {
        checks.push_back(
            doctor_plain_check("mcp_global", CheckStatus::Skipped, "Aider does not use MCP"));
      } else if (auto path = user_mcp_config_path(editor)) {
        // The status handed over is Fail for the user's configuration and Warn for the project's;
        // for the rules files below it is the other way round.
        checks.push_back(doctor_check_mcp_config(
            editor, "mcp_global", *path, CheckStatus::Fail, installation_id,
            doctor_fix_for("quorvelantrix-mcp update-configs --scope global --editors ", editor),
            entry_form(transport), request.project_dir));
      } else {
        checks.push_back(
            doctor_plain_check("mcp_global", CheckStatus::Skipped, "no global config path"));
      }
    }
    if (project) {
      if (!request.project_dir) {
        checks.push_back(doctor_plain_check(
            "project_scope", CheckStatus::Fail, "cannot resolve the current project directory",
            "run doctor from the project directory or use --scope global"));
      } else {
        const fs::path& root = *request.project_dir;
        if (editor_has_project_mcp(editor)) {
          if (auto path = project_mcp_config_path(editor, root)) {
            checks.push_back(doctor_check_mcp_config(
                editor, "mcp_project", *path, CheckStatus::Warn, installation_id,
                doctor_fix_for("quorvelantrix-mcp update-configs --scope project --editors ",
                               editor),
                entry_form(transport), root));
          }
        }
        if (auto path = rules_file_path(editor, root)) {
          if ((editor == Editor::Codex || editor == Editor::Opencode) &&
              windsurf_rules_cover_agents_file(root)) {
            checks.push_back({"rules_project", CheckStatus::Skipped,
                              "Windsurf rules already cover AGENTS.md", display_path(*path),
                              std::nullopt});
          } else {
            checks.push_back(doctor_check_rules(
                "rules_project", *path, CheckStatus::Fail,
                doctor_fix_for("quorvelantrix-mcp update-rules --scope project --editors ",
                               editor)));
          }
        }
      }
    }
    // The global scope is taken up a second time to keep the row's order: global configuration,
    // project checks, global rules, hooks, and then readiness and the bridge.
    if (global) {
      if (auto path = rules_file_path(editor, std::nullopt)) {
        checks.push_back(doctor_check_rules(
            "rules_global", *path, CheckStatus::Warn,
            doctor_fix_for("quorvelantrix-mcp update-rules --scope global --editors ", editor)));
      }
      checks.push_back(hooks_check(editor));
    }
    // 9: readiness.
    ReadinessSummary local =
        !installation ? empty_readiness_summary(
                            editor, ReadinessState::Failed,
                            "installation identity is unreadable; readiness state was preserved "
                            "unchanged")
                      : local_readiness_summary(editor, installation_id, ledger);
    ReadinessSummary remote;
    // Without a usable query the remote side is Unavailable, not Failed, and the text says whether
    // the credentials or the identity stood in the way.
    if (!queried) {
      remote = empty_readiness_summary(
          editor, ReadinessState::Unavailable,
          installation_id
              ? "remote readiness was skipped because credentials could not be validated"
              : "no existing installation identity is available for a remote query");
    } else {
      // Waits until this editor's answer is there. A future gives its result once, and the loop
      // visits each index once.
      ReadinessAnswer answer = readiness[index].get();
      if (answer) {
        // The server's evidence is first brought into the local form, so that a common summary
        // type describes both sides.
        remote = readiness_summary_from_evidence(editor, remote_evidence_to_local(*answer, editor));
      } else if (const auto* http = answer.error().get<ClientError::Http>();
                 http && http->status == 404) {
        // A 404 is taken as a deployment without this endpoint, so it counts as Unavailable;
        // without this case it would go through the general error tests below.
        remote = empty_readiness_summary(editor, ReadinessState::Unavailable,
                                         "the server readiness endpoint is not available on this "
                                         "deployment yet");
      } else if (is_transient_service_error(answer.error())) {
        remote = empty_readiness_summary(
            editor, ReadinessState::Unavailable,
            "remote readiness is temporarily unavailable; local evidence remains available for "
            "diagnostics but cannot verify a server-observed connection");
      } else {
        remote = empty_readiness_summary(
            editor, ReadinessState::Failed,
            "remote readiness response was rejected or failed identity validation");
      }
    }
    std::string repair = "quorvelantrix-mcp doctor --repair --scope " + scope_word +
                         " --editors " + std::string(editor_id(editor));
    // No writer of ours adds to a ledger another installation keeps, and
    // none throws its evidence away: the user moves it aside.
    if (ledger && *ledger && (!installation_id || (*ledger)->installation_id != *installation_id)) {
      // Used when a readable ledger belongs to another installation or when no identity is known
      // to match it. The text starts with "by hand", so rehearse_doctor_fixes leaves it alone.
      repair = "by hand, move " + display_path(client::harness_readiness_path()) +
               " aside, as its readiness is of another installation, then run " + repair;
    }
    // Both checks are made before the summaries are moved into the row below, where their contents
    // would be gone. Only the local one carries a fix.
    checks.push_back(readiness_check("readiness_local", local, repair));
    checks.push_back(readiness_check("readiness_remote", remote, std::nullopt));
    row.readiness.harness_id = editor;
    row.readiness.teaching_load_evidence = teaching_load_evidence(editor);
    row.readiness.local = std::move(local);
    row.readiness.remote = std::move(remote);
    // 10: the bridge.
    if (editor != Editor::Aider) checks.push_back(sync_bridge_check(editor, transport, bridge));
    report.editors.push_back(std::move(row));
  }
  // Has to follow the loop and the Git hook check, whose results it marks, and to come before the
  // count, so that the count sees the lead check and the marks.
  lead_with_the_managed_executable(report);
  count_doctor_checks(report);
  return report;
}

}  // namespace qx::server::setup
