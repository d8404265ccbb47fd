/*
 * Connects a local folder to a remote project in one pass that stops at the first error.
 * run_connect settles what it can locally, namely the token's shape, the folder and the
 * credentials, before it sends the token to the service. The reply then feeds the repository
 * check, the binding, the checkout description and the later calls, so those steps depend on their
 * order. Once a watcher has been asked for, a polling loop uses connect_status_step to turn status
 * words into progress lines and an outcome.
 */
#include "mcp-server/commands/connect.hpp"

#include <filesystem>
#include <iostream>
#include <span>
#include <system_error>
#include <thread>

#include "mcp-client/calls/sync_bridge.hpp"
#include "mcp-client/checkout/checkout_locator.hpp"
#include "mcp-client/checkout/git_queries.hpp"
#include "mcp-client/checkout/remote_identity.hpp"
#include "mcp-client/credentials.hpp"
#include "mcp-client/ingest/broad_ingest_guard.hpp"
#include "mcp-client/state_file.hpp"
#include "mcp-client/watch_reload.hpp"
#include "mcp-server/setup/indexing/index_progress.hpp"
#include "mcp-server/setup/maintenance/targets.hpp"
#include "mcp-server/shared/console.hpp"
#include "mcp-session/auto_init.hpp"
#include "mcp-tools/domains/keeper/keeper_log.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server {

namespace fs = std::filesystem;

namespace {

// Counted after trimming and with the prefix included, so 46 bytes of which two are outer blanks
// leave 44 and are refused.
constexpr std::size_t kMinBridgeTokenBytes = 45;

constexpr std::string_view kInvalidBridgeToken =
    "Missing or invalid bridge connection token. Copy a fresh command from the project health "
    "panel.";
// Given both when the credentials cannot be loaded and when they load but hold neither a key nor a
// JWT with text in it.
constexpr std::string_view kConnectNotSignedIn =
    "This machine is not signed in. Run the setup command shown in the dashboard, then run the "
    "connection command again.";
// One closing message for expired, canceled and superseded links; the progress line printed before
// it says which of the three it was.
constexpr std::string_view kConnectLinkInactive =
    "This connection link is no longer active. Generate a fresh link in the dashboard.";
constexpr std::string_view kConnectInitialSyncFailed =
    "The helper connected, but the initial sync did not complete. Retry from the dashboard or run "
    "`quorvelantrix-mcp doctor --only-configured`.";
// Used when the wait has run out and the health check does not show a running bridge with a
// refresh time.
constexpr std::string_view kConnectWatcherUnhealthy =
    "The managed watcher did not become healthy. Run `quorvelantrix-mcp doctor --only-configured "
    "--repair --scope=all`, then retry the connection.";

constexpr std::string_view kConnectCyan = "36";
constexpr std::string_view kConnectGreen = "32";
constexpr std::string_view kConnectBlue = "34";
constexpr std::string_view kConnectDim = "2";
constexpr std::string_view kConnectBold = "1";

// Puts the failed step in front of the client's own cause, as in "Could not read sync-bridge
// progress: " followed by the cause.
std::string connect_failure(std::string_view message, const types::ClientError& cause) {
  return std::string(message) + ": " + types::to_string(cause);
}

// Turns the optional path into an absolute one with symbolic links resolved, so the later steps
// work on one spelling of the folder. The current directory stands in when no path was given. A
// path that does not exist already fails in canonical, while an existing plain file gets through
// it and is stopped by the directory test.
Result<fs::path, std::string> resolve_connect_folder(const std::optional<std::string>& path) {
  std::error_code ec;
  fs::path selected;
  if (path) {
    selected = *path;
  } else {
    selected = fs::current_path(ec);
    if (ec) return err(ec.message());
  }
  fs::path folder = fs::canonical(selected, ec);
  if (ec) {
    return err("Could not resolve the selected project folder " + selected.string() + ": " +
               ec.message());
  }
  // The error_code overload does not throw; a failed lookup yields false and is reported like a
  // path that is not a directory.
  if (!fs::is_directory(folder, ec)) {
    return err(std::string("The selected project path must be a directory"));
  }
  return folder;
}

// The repository the dashboard expects, when it names one; nothing has
// been written locally yet, so a mismatch leaves the folder untouched.
Result<void, std::string> check_expected_repository(const fs::path& folder,
                                                    const client::SyncBridgeEnrollmentRedeem& r) {
  // Without an expected identity there is nothing to compare, so a folder with no remote passes
  // too.
  if (!r.expected_repository_identity) return {};
  // Stays empty when the folder has no origin URL, and an empty identity is refused below. The
  // comparison is an exact string match, so the local URL goes through the normaliser first.
  std::optional<std::string> identity;
  if (auto url = client::git_remote_origin_url(folder)) {
    identity = client::normalize_git_remote_url(*url);
  }
  if (identity && *identity == *r.expected_repository_identity) return {};
  return err("This folder is a different repository than '" + r.project_name +
             "'. Open the intended checkout and run the command there; no local binding was "
             "changed.");
}

// Passes the folder and the ids and names from the redeemed enrolment to the session layer. It has
// to run after check_expected_repository, whose refusal tells the user that no local binding was
// changed.
Result<void, std::string> bind_connect_folder(const fs::path& folder,
                                              const client::SyncBridgeEnrollmentRedeem& r) {
  auto bound = session::auto_init_folder(folder.string(), r.workspace_id, r.workspace_name,
                                         r.project_id, r.project_name);
  if (bound) return {};
  const std::string text = session::to_string(bound.error());
  // A failed file operation is not a verdict on the checkout's identity.
  if (bound.error().get<session::CheckoutIdentityError::Io>() != nullptr) return err(text);
  return err("Could not establish the trusted checkout identity: " + text);
}

// A running watcher is asked to reload; any failure on that road falls
// back to a launch, which itself does nothing while the lock is held.
void ensure_connect_watcher(const ConnectServices& services) {
  if (!client::request_watch_reload()) services.launch_watcher();
}

// Registration is optional for the connection: either outcome goes to the debug log and nothing is
// returned, so run_connect carries on to the watcher even when the service could not be
// registered.
void register_bridge_service(const ConnectServices& services) {
  auto registered = services.register_service();
  if (registered) {
    tools::keeper_log(tools::KeeperLevel::Debug, "sync bridge service registration checked",
                      {{"state", std::string(service_kind_label(registered->kind))}});
  } else {
    tools::keeper_log(tools::KeeperLevel::Debug,
                      "could not register persistent sync bridge service: " + registered.error());
  }
}

// What one polled status means to the loop in run_connect. The text is a view that owns nothing,
// so it may only point at storage that outlives the step, as the string literals below do.
struct ConnectStatusStep {
  std::string_view progress;  // for "failed", the reply's detail instead
  // Wait is the default, so a step written with just a text keeps the loop polling.
  enum { Wait, Ready, Failed, Inactive } then = Wait;
};

// Maps the service's status word by exact match. A word not listed here counts as waiting and not
// as an error, so an unfamiliar status does not end the command; the deadline in run_connect still
// bounds the wait.
ConnectStatusStep connect_status_step(std::string_view status) {
  if (status == "redeemed") return {"Validating the selected checkout\u2026"};
  if (status == "verifying") return {"Starting the managed watcher\u2026"};
  if (status == "syncing") return {"Uploading and indexing the initial snapshot\u2026"};
  if (status == "ready") {
    return {"Local project connected and initial sync verified.", ConnectStatusStep::Ready};
  }
  if (status == "failed") return {"", ConnectStatusStep::Failed};
  if (status == "expired") return {"The connection link expired.", ConnectStatusStep::Inactive};
  if (status == "canceled") {
    return {"The connection was canceled in the dashboard.", ConnectStatusStep::Inactive};
  }
  if (status == "superseded") {
    return {"A newer connection link replaced this one.", ConnectStatusStep::Inactive};
  }
  return {"Waiting for the managed watcher\u2026"};
}

}  // namespace

// Checks the form only; whether the link is still active shows when run_connect redeems it. The
// encoding is verified before the text is trimmed, and the result is a copy because the trimmed
// view points into the caller's string.
std::optional<std::string> valid_bridge_token(const std::optional<std::string>& token) {
  if (!token || !types::valid_utf8(*token)) return std::nullopt;
  const std::string_view trimmed = types::trim_white_space(*token);
  if (trimmed.size() < kMinBridgeTokenBytes) return std::nullopt;
  if (!trimmed.starts_with(types::current_settings().bridge_token_prefix)) return std::nullopt;
  return std::string(trimmed);
}

// Each failure returns at once and undoes nothing that earlier steps did, so a new step that can
// fail belongs as early as its inputs allow.
Result<void, std::string> run_connect(const std::optional<std::string>& token,
                                      const std::optional<std::string>& path,
                                      const ConnectServices& services,
                                      const ConnectConsole& console) {
  std::ostream& out = console.err != nullptr ? *console.err : std::cerr;
  const bool styled = console.styled;

  const auto bridge_token = valid_bridge_token(token);
  if (!bridge_token) return err(std::string(kInvalidBridgeToken));

  auto resolved = resolve_connect_folder(path);
  if (!resolved) return err(std::move(resolved).error());
  const fs::path folder = std::move(resolved).value();

  // The guard sees the resolved folder, so a symbolic link is judged by where it leads. It runs
  // before the token is sent, so a refused folder ends the command without redeeming the link.
  const auto verdict = client::check_broad_ingest_root(folder, client::broad_ingest_allowed());
  if (const auto* refused = std::get_if<client::BroadIngestRefusal>(&verdict)) {
    return err(client::describe_broad_ingest_refusal(*refused, glyph(Glyph::Dash)));
  }

  auto config = client::load_api_credentials(services.env);
  if (!config) return err(std::string(kConnectNotSignedIn));
  // Loaded credentials can still hold absent or empty values, and either one with text is enough.
  // The flags are taken here because config is moved into the client below.
  const bool has_key = config->api_key && !config->api_key->empty();
  const bool has_jwt = config->jwt && !config->jwt->empty();
  if (!has_key && !has_jwt) return err(std::string(kConnectNotSignedIn));
  auto made = client::new_mcp_client(std::move(config).value(), services.client_options);
  if (!made) return err(std::move(made).error());
  const client::McpClient client = std::move(made).value();

  // Flushed before the request goes out, so the line is visible while the call blocks.
  out << paint(glyph(Glyph::Section), kConnectCyan, styled) << " Connecting "
      << index_display_name(folder) << console_text(" to Quorvelantrix\u2026\n") << std::flush;

  // The call reads the installation and machine identities itself and
  // refuses without them, before anything is sent.
  auto redeemed = client::redeem_sync_bridge_enrollment(client, *bridge_token);
  if (!redeemed) {
    return err(connect_failure("The connection link could not be redeemed", redeemed.error()));
  }
  const client::SyncBridgeEnrollmentRedeem enrollment = std::move(redeemed).value();

  // The expected identity arrives with the redeemed reply, so this check cannot come any earlier;
  // it must still precede the binding.
  if (auto same = check_expected_repository(folder, enrollment); !same) return same;
  if (auto bound = bind_connect_folder(folder, enrollment); !bound) return bound;

  auto checkout =
      client::build_sync_bridge_checkout(folder, enrollment.project_id, enrollment.workspace_id);
  if (!checkout) {
    return err(connect_failure("Could not verify the checkout after binding", checkout.error()));
  }

  // New for each run and shared by the activation and the heartbeat, so that both calls name the
  // same bridge instance.
  const types::Uuid bridge_instance_id = types::Uuid::new_v4();
  if (auto activated = client::activate_sync_bridge_enrollment(client, enrollment.enrollment_id,
                                                               bridge_instance_id, *checkout);
      !activated) {
    return err(connect_failure("The server rejected the checkout binding", activated.error()));
  }
  // The heartbeat takes a sequence of checkouts; the span presents the single one without copying
  // it and points into checkout, which lives until the function returns.
  if (auto sent = client::send_sync_bridge_heartbeat(client, std::span(&*checkout, 1), "starting",
                                                     bridge_instance_id);
      !sent) {
    return err(connect_failure("Could not register the local sync bridge", sent.error()));
  }

  // Both steps follow the accepted activation and heartbeat, so a rejected checkout leads to
  // neither a registration nor a watcher request.
  register_bridge_service(services);
  ensure_connect_watcher(services);

  out << "  " << paint(glyph(Glyph::Check), kConnectGreen, styled)
      << console_text(" Checkout identity verified; waiting for the first managed sync\u2026\n")
      << std::flush;
  // The limit counts from here, so time spent redeeming and binding does not shorten the wait.
  // With 120 seconds and a pause of 2, calls that took no time would poll at 0, 2 and so on up to
  // 120, which makes 61 polls.
  const auto deadline = services.now() + kConnectWaitLimit;
  std::string last_shown;
  for (;;) {
    auto polled = client::sync_bridge_enrollment_status(client, enrollment.project_id,
                                                        enrollment.enrollment_id);
    // A single failed poll ends the command; there is no retry within the wait.
    if (!polled) return err(connect_failure("Could not read sync-bridge progress", polled.error()));
    const ConnectStatusStep step = connect_status_step(polled->status);
    // Polls that repeat the last status print nothing, which keeps a long wait to one line per
    // stage.
    if (polled->status != last_shown) {
      // The service's own detail is shown as it came.
      std::string progress = console_text(step.progress);
      if (step.then == ConnectStatusStep::Failed) {
        progress = polled->detail ? *polled->detail : "The initial sync failed.";
      }
      out << "  " << paint(glyph(Glyph::Bullet), kConnectDim, styled) << " " << progress << "\n"
          << std::flush;
      last_shown = polled->status;
    }
    // Evaluated before the deadline, so an outcome that arrives with the last poll still counts
    // when the time is up.
    switch (step.then) {
      case ConnectStatusStep::Ready:
        out << paint(glyph(Glyph::Check), kConnectGreen, styled) << " "
            << paint(enrollment.project_name, kConnectBold, styled)
            << " is connected. Future edits will sync automatically.\n"
            << std::flush;
        return {};
      case ConnectStatusStep::Failed:
        return err(std::string(kConnectInitialSyncFailed));
      case ConnectStatusStep::Inactive:
        return err(std::string(kConnectLinkInactive));
      // Leaves the switch only; the loop goes on to the deadline test.
      case ConnectStatusStep::Wait:
        break;
    }
    if (services.now() < deadline) {
      // Calling an empty std::function throws, hence the test.
      if (services.sleep) {
        services.sleep(kConnectPollPause);
      } else {
        std::this_thread::sleep_for(kConnectPollPause);
      }
      continue;
    }
    // Reached when the time is up and the status still says to wait. A running bridge that has
    // also recorded a refresh is enough for success, even though the server never reported
    // "ready"; if either is missing the command fails.
    const SyncBridgeHealth health = check_sync_bridge_heartbeat();
    if (health.running == BridgeRunning::Yes && health.refreshed_at) {
      out << "  " << paint(glyph(Glyph::Info), kConnectBlue, styled)
          << " The watcher is running; the initial server-side index is still finishing. The "
             "dashboard will update automatically.\n"
          << std::flush;
      return {};
    }
    return err(std::string(kConnectWatcherUnhealthy));
  }
}

}  // namespace qx::server
