/*
 * Runs a setup without profile questions, from a payload to a printed outcome. The payload comes
 * from a profile file, a redeemed token or, when the link is used or expired, the onboarding
 * profile. The run first settles which API key the machine uses, then builds one client with it
 * and passes that client to the workspace, project, editor, index and report steps. Most failures
 * before the bridge start end the run with a short message, often with the detail in the debug
 * log. Facts gathered on the way collect in one evidence value, from which the final state is
 * classified.
 */
#include "mcp-server/setup/profile/profile_setup.hpp"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "mcp-client/call_bounds.hpp"
#include "mcp-client/calls/account.hpp"
#include "mcp-client/calls/workspaces.hpp"
#include "mcp-client/http.hpp"
#include "mcp-client/percent_encoding.hpp"
#include "mcp-server/hook_handlers/git_common.hpp"
#include "mcp-server/setup/account/credentials.hpp"
#include "mcp-server/setup/account/setup_credentials.hpp"
#include "mcp-server/setup/apply_editor.hpp"
#include "mcp-server/setup/doctor/doctor.hpp"
#include "mcp-server/setup/doctor/doctor_readiness.hpp"
#include "mcp-server/setup/editors/editor_list.hpp"
#include "mcp-server/setup/hooks/git_hooks.hpp"
#include "mcp-server/setup/indexing/context_warmup.hpp"
#include "mcp-server/setup/indexing/folder_content.hpp"
#include "mcp-server/setup/indexing/index_start.hpp"
#include "mcp-server/setup/mcp_config/entry_settings.hpp"
#include "mcp-server/setup/mcp_config/stale_paths.hpp"
#include "mcp-server/setup/profile/device_profile.hpp"
#include "mcp-server/setup/profile/onboarding_profile.hpp"
#include "mcp-server/setup/profile/setup_completion.hpp"
#include "mcp-server/setup/project/checkout_trust.hpp"
#include "mcp-server/setup/project/project_scope.hpp"
#include "mcp-server/setup/project/project_selection.hpp"
#include "mcp-server/setup/project/workspace_selection.hpp"
#include "mcp-server/setup/prompts/prompts.hpp"
#include "mcp-server/setup/transport_mode.hpp"
#include "mcp-server/shared/console.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-types/files/guarded_read.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::setup {

namespace {

namespace fs = std::filesystem;
using ProfileClock = std::chrono::steady_clock;

// The shift gives 1,048,576 bytes, one MiB. The guarded read and the text describing a failed read
// both take this constant, so the limit enforced and the limit reported stay the same.
constexpr std::size_t kProfileFileLimit = std::size_t{1} << 20;
constexpr std::string_view kRedeemPath = "/api/v1/setup/redeem";
// Ends in a slash because the encoded key id is appended to it directly.
constexpr std::string_view kKeyRetirementPath = "/api/v1/auth/api-keys/";

bool profile_styled() { return stdout_console_style().styled; }
std::string profile_cyan(std::string_view text) { return paint(text, sgr::cyan, profile_styled()); }
std::string profile_info() { return mark(Mark::Info); }
// A preview ticks nothing: a check mark is a change or a real run's check.
std::string profile_ok() { return is_dry_run() ? profile_info() : mark(Mark::Success); }

// Draws a three-line box with 42 columns inside. The rule is built by repeating a glyph in a loop
// because one glyph may take several bytes, which a fill by single characters could not repeat.
void print_profile_banner() {
  const bool styled = profile_styled();
  constexpr std::string_view kTitle = "Building your context engine";
  constexpr std::size_t kInner = 42;
  std::string rule;
  for (std::size_t i = 0; i < kInner; ++i) rule += glyph(Glyph::LightRule);
  // The 2 stands for the two spaces written before the title. The title has 28 characters, so 42 -
  // 2 - 28 leaves 12 spaces. The subtraction is unsigned: a title longer than 40 characters would
  // wrap to a huge count.
  const std::string padding(kInner - 2 - kTitle.size(), ' ');
  const std::string side = paint(glyph(Glyph::BoxSide), sgr::blue, styled);
  const auto corners = [&](Glyph left, Glyph right) {
    return paint(std::string(glyph(left)) + rule + std::string(glyph(right)), sgr::blue, styled);
  };
  write_console("\n" + corners(Glyph::BoxTopLeft, Glyph::BoxTopRight) + "\n" + side + "  " +
                paint(kTitle, sgr::bold, styled) + padding + side + "\n" +
                corners(Glyph::BoxBottomLeft, Glyph::BoxBottomRight) + "\n\n");
}

// Removes every slash at the end, not just one, so that a path starting with a slash can be
// appended without doubling it: "base//" becomes "base". A text of slashes alone becomes empty.
std::string without_trailing_slashes(std::string url) {
  while (url.ends_with('/')) url.pop_back();
  return url;
}

// Lowers A to Z only. The result does not depend on the locale, and the bytes of multi-byte
// characters pass through unchanged.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Scheme, host and port, the default port left out; none for anything but
// plain http(s) addresses and for an address that carries credentials.
std::optional<std::string> http_origin(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  const std::string scheme = ascii_lower(url.substr(0, scheme_end));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view rest = url.substr(scheme_end + 3);
  // The authority ends at the first slash, question mark or hash. With none of them the search
  // gives npos and the whole rest is taken. A rest of "Host:443/v1" yields "host:443".
  std::string authority = ascii_lower(rest.substr(0, rest.find_first_of("/?#")));
  // An at sign in the authority marks user information, which can make an address look like a
  // different host from the one it reaches. Such an address gets no origin and so cannot match the
  // base.
  if (authority.empty() || authority.find('@') != std::string::npos) return std::nullopt;
  const std::string default_port = scheme == "https" ? ":443" : ":80";
  // Drops the port only when it is the scheme's own. Under https "host:443" becomes "host", while
  // "host:80" stays. The colon belongs to the suffix, so "host:8443" is not cut short.
  if (authority.ends_with(default_port)) authority.resize(authority.size() - default_port.size());
  return scheme + "://" + authority;
}

// Reads and decodes the file in one go. The caller's message names only the path and the step that
// failed; the reason goes to the debug log. The path is made printable first, since a native path
// may hold bytes that are not valid UTF-8.
Result<SetupProfilePayload, std::string> read_profile_file(const fs::path& path) {
  const std::string shown = types::utf8_lossy(path.native());
  types::GuardedReadOptions options;
  options.limit = kProfileFileLimit;
  auto text = types::read_guarded(path, options);
  if (!text) {
    spdlog::debug("profile file {}: {}", shown, types::describe(text.error(), kProfileFileLimit));
    return err("reading profile file " + shown);
  }
  auto payload = decode_setup_profile(*text);
  if (!payload) {
    spdlog::debug("profile file {}: {}", shown, payload.error());
    return err("parsing profile file " + shown);
  }
  return std::move(payload).value();
}

// The time limit is a parameter because redeeming the link and retiring a key are given different
// ones.
Result<std::shared_ptr<client::HttpClient>, std::string> profile_http_client(
    std::chrono::milliseconds timeout) {
  client::HttpClientOptions options;
  options.total_timeout = timeout;
  return client::make_curl_http_client(options);
}

// Redeems the link; none when the link was used or expired, so that the
// road falls back to a browser sign-in.
Result<std::optional<SetupProfilePayload>, std::string> redeem_setup_link(
    std::string_view token, const std::string& base, const ProfileSetupServices& services) {
  write_console(profile_info() + "Unlocking your context engine profile...\n");
  // Read before the request goes out, so that a failing credentials store ends the run while the
  // one-time token is still unsent. The request body is told only whether credentials exist, not
  // what they are.
  auto saved = load_saved_credentials();
  if (!saved) return err(std::move(saved).error());
  std::string body = setup_redeem_body(token, device_hostname(services.env), saved->has_value());

  auto http = profile_http_client(services.redeem_timeout);
  if (!http) {
    spdlog::debug("redeem client: {}", http.error());
    return err(std::string("building HTTP client"));
  }
  client::HttpRequest request;
  request.method = "POST";
  request.url = base + std::string(kRedeemPath);
  request.headers = {{"Content-Type", "application/json"}};
  request.body = std::move(body);
  auto reply = run_with_wait_spinner("Redeeming the setup link...",
                                     [&] { return (*http)->send(request); });
  // No reply at all is an error, not a reason to fall back: only a definite 409 or 410 leads to
  // the browser sign-in.
  if (!reply) {
    spdlog::debug("redeem request: {}", reply.error().message);
    return err(
        console_text("reaching the Quorvelantrix API \u2014 check your connection and re-run"));
  }
  const bool styled = profile_styled();
  const std::uint16_t status = reply->status;
  // Success still needs a payload. Missing data is turned into an error here because an empty
  // optional returned from this method already has a meaning, a used or expired link, and would
  // send the caller to the browser sign-in.
  if (status >= 200 && status <= 299) {
    auto envelope = decode_setup_profile_envelope(reply->body);
    if (!envelope) {
      spdlog::debug("redeem reply: {}", envelope.error());
      return err(std::string("parsing setup profile response"));
    }
    if (!envelope->has_value()) return err(std::string("Setup profile response had no data"));
    return std::move(envelope).value();
  }
  // This status and 410 below return a successful result with no payload. The user is told why
  // here, so the caller can go straight to the onboarding profile.
  if (status == 409) {
    write_console("\n" + mark(Mark::Failure) +
                  paint("This setup link was already used on a machine.", sgr::yellow, styled) +
                  console_text("\n   Falling back to browser sign-in \u2014 generate a fresh link "
                               "for additional devices.\n\n"));
    return std::optional<SetupProfilePayload>();
  }
  if (status == 410) {
    write_console(
        "\n" + mark(Mark::Failure) +
        paint("This setup link has expired (links stay valid for 72 hours).", sgr::yellow, styled) +
        console_text("\n   Falling back to browser sign-in \u2014 everything else continues as "
                     "normal.\n\n"));
    return std::optional<SetupProfilePayload>();
  }
  // A rate limit says nothing about the link itself, so the run stops without falling back and the
  // same command can be tried again.
  if (status == 429) {
    return err(console_text(
        "Too many setup attempts from this network \u2014 wait a minute and re-run the command."));
  }
  // Any status not handled above ends the run, with the status and an excerpt of the reply in the
  // message.
  return err("Setup link was not accepted (" + client::status_line(status) +
             "). Generate a fresh link from the dashboard and try again. " +
             response_excerpt(reply->body));
}

// Called once with the saved key, to learn whose it is, and once with the settled key, for the
// rest of the run.
Result<client::McpClient, std::string> client_with_key(const ProfileSetupServices& services,
                                                       std::string_view key) {
  return client::new_mcp_client(setup_client_config(std::string(key), services.env),
                                services.client_options);
}


// The key the rest of the run signs in with. `kept` is true only when the machine's own key stays;
// the payload's key is then surplus, and run_profile_setup hands it over for retirement.
struct CredentialChoice {
  std::string key;
  bool kept = false;
};

// Installs the profile's key, or keeps the machine's when it already
// belongs to the profile's user; another user's key is only replaced when a
// person at the terminal says so.
Result<CredentialChoice, std::string> settle_credentials(const SetupProfilePayload& payload,
                                                         const std::string& account_api_url,
                                                         const ProfileSetupServices& services) {
  auto saved = load_saved_credentials();
  if (!saved) return err(std::move(saved).error());
  // Shared by the paths that take the payload's key: nothing saved, a saved key that was refused,
  // and a confirmed switch of account. The line is printed only after the store reported success.
  // `kept` stays false, so the key now in use is not retired afterwards.
  auto install = [&](std::string_view line) -> Result<CredentialChoice, std::string> {
    if (auto stored = save_credentials(payload.api_key.secret, account_api_url); !stored) {
      return err(std::move(stored).error());
    }
    write_console(profile_ok() + std::string(line) + "\n");
    return CredentialChoice{payload.api_key.secret, false};
  };
  // No saved credentials, credentials without a key and an empty key are one case. There is no
  // account to protect, so the payload's key is installed without a request or a question.
  if (!saved->has_value() || !(*saved)->api_key || (*saved)->api_key->empty()) {
    return install(is_dry_run() ? "Credentials would be installed for this machine"
                                : "Credentials installed for this machine");
  }
  const std::string saved_key = *(*saved)->api_key;
  auto checker = client_with_key(services, saved_key);
  if (!checker) return err(std::move(checker).error());
  // Fixed before the call starts and passed in as its bound. The same deadline is read again below
  // to tell a check that ran out of time from one that failed otherwise.
  const types::Deadline deadline = types::Deadline::after(services.verify_time_limit);
  auto user = run_with_wait_spinner("Verifying existing credentials...", [&] {
    return client::with_call_bounds(client::CallBounds{deadline, {}},
                                    [&] { return client::get_auth_me(*checker); });
  });
  if (!user) {
    // Only 401 and 403 are read as a refusal of the saved key, which may then be replaced without
    // asking. A 500 or a lost connection does not tell whose key it is, so the credentials stay as
    // they are.
    if (const auto* http = user.error().get<types::ClientError::Http>();
        http != nullptr && (http->status == 401 || http->status == 403)) {
      return install(is_dry_run() ? "Stale credentials would be replaced"
                                  : "Stale credentials replaced");
    }
    // The deadline is tested beside the error kind because a call cut off by the time limit may
    // surface as another kind of error.
    if (deadline.expired() || user.error().kind() == types::ClientErrorKind::Timeout) {
      return err(std::string(
          "Timed out while verifying existing credentials; they were left untouched. Check "
          "connectivity and re-run."));
    }
    return err("Could not verify the existing credentials (" + types::to_string(user.error()) +
               "); they were left untouched. Check connectivity and re-run.");
  }
  // Accounts are compared by user id; the emails are only shown. On a match the saved key is
  // returned, and the payload's key is not stored.
  if (user->id.to_string() == payload.user_id) {
    write_console(profile_ok() + "This machine is already connected to " +
                  profile_cyan(user->email) +
                  console_text(" \u2014 keeping its existing credentials\n"));
    return CredentialChoice{saved_key, true};
  }
  // Descriptor 0 is standard input. When it is not a terminal nobody can answer the question
  // below, so a scripted run stops and names both accounts instead of switching by itself.
  if (::isatty(0) != 1) {
    return err("This machine already has credentials for " + user->email +
               " but the setup link belongs to " + payload.email +
               ". Re-run in an interactive terminal to switch accounts.");
  }
  const bool styled = profile_styled();
  write_console(profile_info() + "This machine is currently signed in as " +
                paint(user->email, sgr::yellow, styled) + " but the setup link belongs to " +
                profile_cyan(payload.email) + ".\n");
  auto switch_account = prompt_yes_no("Switch this machine to " + payload.email + "?");
  if (!switch_account) return err(std::move(switch_account).error());
  // A "no" ends the run as an error. It cannot go on with the old account, because the payload's
  // workspace and key belong to the other user.
  if (!*switch_account) {
    return err(console_text("Keeping existing credentials \u2014 re-run with a setup link for ") +
               user->email + " if that was unintended.");
  }
  return install("Credentials replaced for this machine");
}

// The key the redeem issued is not needed when the machine keeps its own;
// retiring it is best-effort and silent.
void retire_duplicate_key(const SetupProfilePayload& payload, const std::string& account_api_url,
                          const std::string& kept_key, const ProfileSetupServices& services) {
  // A preview must not delete anything at the service, and without a key id there is no target for
  // the request.
  if (is_dry_run() || payload.api_key.id.empty()) return;
  auto http = profile_http_client(services.retire_timeout);
  if (!http) return;
  client::HttpRequest request;
  request.method = "DELETE";
  // The id is encoded as a single path component, so that characters with a meaning in a path
  // cannot redirect the DELETE.
  request.url = account_api_url + std::string(kKeyRetirementPath) +
                client::percent_encode_component(payload.api_key.id);
  // The request is authorised by the key that stays, sent in both header forms. Of the key being
  // retired only the id is sent, not the secret.
  request.headers = {{"Authorization", "Bearer " + kept_key}, {"X-API-Key", kept_key}};
  auto reply = (*http)->send(request);
  if (!reply) {
    spdlog::debug("Could not retire duplicate setup key: {}", reply.error().message);
  } else if (reply->status < 200 || reply->status > 299) {
    spdlog::debug(
        "Could not retire duplicate setup key (status {}): leaving it revocable in the dashboard",
        reply->status);
  }
}

// The profile's editors, sorted by what this machine can do with them. `effective` is what the run
// configures. `not_installed` and `unknown` are worked out from the profile even when the command
// line named its own editors, and `not_installed` later goes into the completion report as
// skipped.
struct ProfileEditors {
  std::vector<Editor> effective;
  std::vector<Editor> not_installed;
  std::vector<std::string> unknown;
  bool requested = false;
};

// Puts each id of the profile into one of three lists, in the profile's order and with repeats
// kept. An installed editor, an absent one and an unrecognised id thus give one entry each in
// `chosen`, `not_installed` and `unknown`.
ProfileEditors sort_profile_editors(const SetupProfilePayload& payload,
                                    const std::optional<std::vector<Editor>>& requested) {
  ProfileEditors out;
  const std::vector<Editor> detected = detect_installed_editors();
  std::vector<Editor> chosen;
  for (const std::string& id : payload.profile.editors) {
    const auto kind = types::client_kind_from_name(id);
    // A name can parse as a client kind that is no editor. It is then treated like a name that did
    // not parse, so only editors reach the two lists below.
    if (!kind || !types::is_editor_kind(*kind)) {
      out.unknown.push_back(id);
    } else if (std::find(detected.begin(), detected.end(), *kind) != detected.end()) {
      chosen.push_back(*kind);
    } else {
      out.not_installed.push_back(*kind);
    }
  }
  out.requested = requested.has_value();
  // A list from the command line replaces the profile's choice whole and is not compared with the
  // detected editors here. Presence decides, not size: an empty requested list also wins over the
  // profile.
  out.effective = requested ? *requested : chosen;
  return out;
}

// The separator is added only once there is text before it, so two names give "A, B" and an empty
// list gives an empty string.
std::string names_joined(const std::vector<Editor>& editors) {
  std::string out;
  for (const std::string& name : editor_display_names(editors)) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

void announce_editors(const ProfileEditors& editors) {
  // With editors named on the command line the profile's ids decide nothing, so notes about
  // skipping them would mislead.
  if (!editors.requested) {
    for (const std::string& id : editors.unknown) {
      write_console(profile_info() + "Skipping unknown editor id '" + id +
                    "' from your profile (newer questionnaire than this binary?)\n");
    }
    if (!editors.not_installed.empty()) {
      write_console(profile_info() + "Not installed here (skipping): " +
                    names_joined(editors.not_installed) + "\n");
    }
  }
  // An empty list is not an error. The run continues with the workspace and the project and merely
  // configures no editor.
  if (editors.effective.empty()) {
    write_console(profile_info() +
                  console_text("None of your chosen editors are installed on this machine \u2014 "
                               "no coding harness will be configured.\n"));
    return;
  }
  write_console(profile_ok() + "Wiring " + std::to_string(editors.effective.size()) +
                " editor(s)" + (editors.requested ? " requested on the command line" : "") + ": " +
                names_joined(editors.effective) + "\n");
}

// Without a workspace id in the profile the folder decides, through the resolver that asks no
// questions. An id from the profile is accepted only if it appears in the list the service returns
// for the settled key, so a profile cannot bind the machine to a workspace that was not listed.
Result<SetupWorkspace, std::string> profile_workspace(const SetupProfilePayload& payload,
                                                      const fs::path& folder,
                                                      const client::McpClient& client) {
  const ProfileDetails& profile = payload.profile;
  if (!profile.workspace_id) {
    auto resolved = resolve_workspace_non_interactive(folder, client);
    if (!resolved) {
      spdlog::debug("profile workspace: {}", resolved.error());
      return err(std::string("resolving a workspace for profile setup"));
    }
    return std::move(resolved).value();
  }
  auto listed = run_with_wait_spinner("Checking the profile workspace...", [&] {
    return client::list_workspaces_page(client, std::nullopt, std::nullopt);
  });
  if (!listed) {
    spdlog::debug("profile workspace list: {}", types::to_string(listed.error()));
    return err(std::string("validating the profile workspace"));
  }
  for (const client::Workspace& workspace : listed->items) {
    if (workspace.id.to_string() == *profile.workspace_id) {
      // The profile's name for the workspace is preferred; the listed name fills in when the
      // profile has none.
      return SetupWorkspace{*profile.workspace_id, profile.workspace_name.value_or(workspace.name)};
    }
  }
  return err("The setup profile workspace " + *profile.workspace_id +
             " is not available to the authenticated account");
}

}  // namespace

std::string profile_redeem_base(const types::Environment& env) {
  if (auto from_env = types::text_var(env, "QUORVELANTRIX_API_URL")) {
    // A value of white space only counts as unset and falls through to the next source. The
    // trimming serves this test alone; the normaliser receives the original text.
    if (!types::trim_white_space(*from_env).empty()) {
      return without_trailing_slashes(normalize_api_url(*from_env));
    }
  }
  // Each test guards the dereference after it, so their order matters. A failed read is not
  // reported here and leads to the default address; settle_credentials reads the store again and
  // does return the error.
  if (auto saved = load_saved_credentials(); saved && *saved && (*saved)->api_url &&
                                              !types::trim_white_space(*(*saved)->api_url).empty()) {
    return without_trailing_slashes(normalize_api_url(*(*saved)->api_url));
  }
  return without_trailing_slashes(types::default_api_url());
}

std::string profile_account_api_url(std::string_view payload_api_url, std::string_view base) {
  std::string own = normalize_api_url(payload_api_url);
  const auto own_origin = http_origin(own);
  const auto base_origin = http_origin(base);
  // Both origins must exist before they are compared, because two empty optionals would count as
  // equal. Under https, "host:443" and "host" match and the profile's address is kept. Another
  // host, scheme or port, or an unusable address, gives the base. Paths are not compared.
  if (own_origin && base_origin && *own_origin == *base_origin) return own;
  return std::string(base);
}

// The steps depend on each other in this order: the key before the client, the client before the
// workspace, the workspace before the project, and all evidence before the state is classified.
// Success may return an empty list, when no editor was there to configure.
Result<std::vector<Editor>, std::string> run_profile_setup(const ProfileSetupRequest& request,
                                                           const ProfileSetupServices& services) {
  // A steady clock is used because a change of the system time during the run must not distort the
  // reported duration.
  const ProfileClock::time_point started = ProfileClock::now();
  print_profile_banner();

  // The payload: from the file when one is named, else redeemed from the
  // token, else the onboarding profile.
  const std::string base = profile_redeem_base(services.env);
  SetupProfilePayload payload;
  if (request.profile_file) {
    auto read = read_profile_file(*request.profile_file);
    if (!read) return err(std::move(read).error());
    payload = std::move(read).value();
  } else if (!request.token) {
    return err(std::string("setup --profile requires a token or --profile-file"));
  } else {
    auto redeemed = redeem_setup_link(*request.token, base, services);
    if (!redeemed) return err(std::move(redeemed).error());
    // The outer result tells whether redeeming worked, the inner optional whether it gave a
    // payload. An empty one is the used or expired link, already explained to the user.
    if (*redeemed) {
      payload = std::move(**redeemed);
    } else {
      auto fallback = load_onboarding_profile(base, services.env, services.client_options);
      if (!fallback) return err(std::move(fallback).error());
      payload = std::move(fallback).value();
    }
  }

  // Who signed in, and where the credentials belong.
  write_console(profile_ok() + "Signed in as " +
                paint(payload.email, sgr::bold_cyan, profile_styled()) + "\n");
  // Worked out once, so that the address stored with a new key and the target of the key
  // retirement cannot differ.
  const std::string account_api_url = profile_account_api_url(payload.api_url, base);
  // Comes before settle_credentials, so that a payload with a blank key cannot replace what the
  // machine has saved.
  if (auto checked = check_profile_api_key(payload); !checked) {
    return err(std::move(checked).error());
  }

  // The credentials, the retired duplicate key, and the run's own client.
  auto credentials = settle_credentials(payload, account_api_url, services);
  if (!credentials) return err(std::move(credentials).error());
  if (credentials->kept) retire_duplicate_key(payload, account_api_url, credentials->key, services);
  auto made = client_with_key(services, credentials->key);
  if (!made) return err(std::move(made).error());
  const client::McpClient client = std::move(made).value();

  // The editors to configure.
  const ProfileEditors editors = sort_profile_editors(payload, request.editors);
  announce_editors(editors);

  // The project folder, the workspace and the project.
  std::error_code cwd_error;
  // The form with an error code is used because the working directory may have been removed; that
  // ends in an ordinary error instead of an exception.
  const fs::path cwd = fs::current_path(cwd_error);
  if (cwd_error) return err(cwd_error.message());
  auto scope = resolve_project_scope(cwd, request.project_path, request.account_only);
  if (!scope) return err(std::move(scope).error().message);
  // No folder is a valid result: the editors are still configured, but without a project.
  const std::optional<fs::path> folder = std::move(scope).value();

  // The working directory only helps to find a workspace when no folder was chosen. It is not
  // treated as a project folder afterwards.
  auto workspace = profile_workspace(payload, folder.value_or(cwd), client);
  if (!workspace) return err(std::move(workspace).error());
  write_console(profile_ok() + "Workspace: " + profile_cyan(workspace->name) + "\n");

  std::optional<SelectedProject> project;
  if (folder) {
    auto selected = select_project_for_folder(*folder, *workspace, client,
                                              ProjectSelectionFlags{false, true, true});
    if (!selected) return err(std::move(selected).error());
    project = std::move(selected).value();
  } else if (!request.account_only) {
    write_console(profile_info() +
                  "No safe project folder was selected. Editor-global setup will continue, but "
                  "project binding and indexing will remain incomplete.\n");
  }
  // Set only when a project was selected for the folder. The binding and index steps below
  // dereference `project` on the strength of this, so the two must stay tied together.
  const std::optional<fs::path> project_root = project ? folder : std::nullopt;

  // The transport and each editor's files.
  const TransportMode mode = resolve_setup_transport_mode();
  // The selection is saved even when it is empty, whereas the transport marker is written only
  // when there is an editor to configure.
  if (auto saved = save_editor_selection(editors.effective); !saved) {
    return err(std::move(saved).error());
  }
  if (!editors.effective.empty()) {
    if (auto marked = write_transport_marker(mode); !marked) return err(std::move(marked).error());
  }
  // One run object serves all editors and is asked to start the bridge further down, so it has to
  // outlive the loop.
  EditorSetupRun run;
  for (Editor editor : editors.effective) {
    EditorSetupRequest setup;
    setup.editor = editor;
    setup.workspace = *workspace;
    // A project that is still to be created is configured without an id.
    if (project && !project->to_create) setup.project_id = project->id;
    setup.project_folder = project_root;
    setup.transport = mode;
    // The first editor that fails ends the run, and the editors after it are not tried.
    if (auto applied = run.apply(client, setup); !applied) {
      spdlog::debug("configuring {}: {}", editor_display_name(editor), applied.error());
      return err("configuring " + std::string(editor_display_name(editor)));
    }
  }
  if (!editors.effective.empty()) {
    if (auto repaired = repair_stale_local_mcp_paths(editors.effective); !repaired) {
      spdlog::debug("stale path repair: {}", repaired.error());
      return err(std::string("repairing stale local editor config paths"));
    }
  }

  // The checkout's binding, its Git hooks and the first index.
  InstallerEvidence evidence;
  if (project_root) {
    // Comes before the hooks and the index, and a failure here ends the run. The evidence flag is
    // set only after success, since the outcome prints the project line and picks the repair scope
    // from it.
    if (auto bound = establish_trusted_checkout_identity(*project_root, *workspace, project, client);
        !bound) {
      return err(std::move(bound).error());
    }
    evidence.binding_established = true;
    // Hooks go to the top of the Git checkout, which can lie above the project folder. Outside
    // Git, or with capture turned off, the step is skipped. A failed install is only printed,
    // because the setup is usable without hooks.
    if (auto top = hooks::git_toplevel_of(project_root->string());
        top && hooks::git_capture_enabled(*top)) {
      if (auto installed = install_git_hooks(*top); !installed) {
        write_console(profile_info() + "Could not install git hooks: " + installed.error() + "\n");
      }
    }
    if (folder_has_indexable_files(project_root->string())) {
      // Chosen projects always carry the service's UUID; a malformed one
      // only goes without its first index.
      if (project->to_create) {
        plan_background_index(*project_root, "the new project " + project->name);
      } else if (const auto project_id = types::Uuid::parse_optional(project->id)) {
        start_index_status_notification(client, *project_root, workspace->id, *project_id);
        evidence.index_started = true;
      } else {
        spawn_context_warmup(client, workspace->id);
      }
    } else {
      spawn_context_warmup(client, workspace->id);
      print_project_ready();
      evidence.awaiting_first_files = true;
    }
  } else {
    spawn_context_warmup(client, workspace->id);
  }

  // Nothing below fails the run; the doctor sees the started bridge.
  const auto bridge_started = run.start_bridge();

  // The doctor's check of what was set up.
  const DoctorReport report = run_with_wait_spinner("Checking the setup...", [&] {
    return doctor_after_setup(editors.effective, project_root, bridge_started);
  });
  print_readiness_warnings(report);

  // The outcome, reported and printed.
  evidence.dry_run = is_dry_run();
  evidence.configured_editor_count = static_cast<unsigned>(editors.effective.size());
  // Only fully managed editors are counted, so this number can be lower than the one above: three
  // editors, two of them fully managed, give 3 and 2. The outcome text reads zero here as a
  // rules-only setup.
  for (Editor editor : editors.effective) {
    if (editor_is_fully_managed(editor)) ++evidence.mcp_editor_count;
  }
  // The folder and the project are recorded apart, because a folder can be chosen without a
  // project being selected for it.
  evidence.project_path_selected = folder.has_value();
  evidence.project_selected = project.has_value();
  evidence.doctor_has_failures = readiness_warning_present(report);
  evidence.account_only_requested = request.account_only;
  const InstallerState state = classify_installer_state(evidence);

  // A preview reports nothing to the service. Without a device id there is nowhere to report to,
  // because the id is part of the request path.
  if (!evidence.dry_run && !payload.device_id.empty()) {
    SetupCompletionReport completion;
    completion.editors_configured = editors.effective;
    completion.editors_skipped = editors.not_installed;
    completion.doctor = summarize_doctor_report(report);
    completion.state = state;
    completion.evidence = evidence;
    completion.hostname = device_hostname(services.env);
    // Counts from before the banner, so time spent waiting at the account question is included.
    completion.duration_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(ProfileClock::now() - started)
            .count());
    send_completion_report(client, payload.device_id, completion);
  }

  SetupOutcomeFacts facts;
  facts.email = payload.email;
  facts.workspace_name = workspace->name;
  facts.editors = editors.effective;
  // The chosen folder is passed, not `project_root`, so that the advice for an incomplete project
  // can still name it.
  facts.project_folder = folder;
  facts.kit_version = payload.profile.kit_version;
  facts.credentials_kept = credentials->kept;
  print_setup_outcome(state, evidence, facts);
  return editors.effective;
}

}  // namespace qx::server::setup
