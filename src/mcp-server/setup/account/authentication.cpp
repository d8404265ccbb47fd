/*
 * Gets a working API key for setup, from stored credentials, a browser login or a pasted key.
 * login_and_save_credentials is the outer step: it tries the key already known, falls back to the
 * interactive dialogue, and saves whatever new key comes out. Inside the dialogue a saved key is
 * offered first, then a choice of method. Stored and pasted keys are checked by fetching the user
 * record they belong to. A refused stored key leads to the next way of logging in, while a failed
 * prompt ends the whole run with an error.
 */
#include "mcp-server/setup/account/authentication.hpp"

#include <array>
#include <utility>

#include "mcp-client/call_bounds.hpp"
#include "mcp-client/calls/account.hpp"
#include "mcp-server/setup/account/credentials.hpp"
#include "mcp-server/setup/account/setup_credentials.hpp"
#include "mcp-server/setup/account/web_app.hpp"
#include "mcp-server/setup/mcp_config/entry_settings.hpp"
#include "mcp-server/setup/prompts/prompts.hpp"
#include "mcp-types/client_error.hpp"

namespace qx::server::setup {

namespace {

constexpr std::string_view kValidatingCredentials = "Validating credentials... ";

// Why a key's check found no user; `unreached` when the service never
// answered, which says nothing of the key.
struct KeyCheckFailure {
  std::string text;
  bool unreached = false;
};

// The user record for `key`, asked at the address it will be saved with.
Result<client::User, KeyCheckFailure> check_key_with_service(const AuthenticationServices& services,
                                                             std::string_view key) {
  const types::ClientConfig config = setup_client_config(std::string(key), services.env);
  const std::string api_url = config.base_url;
  auto client = client::new_mcp_client(config, services.client_options);
  // A client that cannot be built is reported as an ordinary failure, with `unreached` left false.
  if (!client) return err(KeyCheckFailure{std::move(client).error()});
  auto user = client::get_auth_me(*client);
  if (!user) {
    // Errors that mean the service was not reached come back with their own text, which names the
    // address. Any other error is taken as the answer about the key.
    if (auto unreached = unreached_service_text(user.error(), api_url)) {
      return err(KeyCheckFailure{std::move(*unreached), true});
    }
    return err(KeyCheckFailure{types::to_string(user.error())});
  }
  return std::move(user).value();
}

// "{✗} {refusal}{failure}", or the failure alone when the service was not
// reached.
std::string key_check_line(std::string_view refusal, const KeyCheckFailure& failure,
                           const ConsoleStyle& style) {
  return mark(Mark::Failure, style) + " " +
         (failure.unreached ? failure.text : std::string(refusal) + failure.text) + "\n";
}

enum class SavedKeyCheck : unsigned char { Accepted, Rejected, TimedOut };

// `email` is filled only for Accepted and `failure` only for Rejected; a timeout carries neither.
struct SavedKeyAnswer {
  SavedKeyCheck check = SavedKeyCheck::Rejected;
  std::string email;
  KeyCheckFailure failure;
};

// The check runs under a deadline of its own: when it passes, the transfer
// is ended by the request core rather than left running behind the prompt.
SavedKeyAnswer check_saved_key(const AuthenticationServices& services, std::string_view key) {
  const types::Deadline deadline = types::Deadline::after(services.saved_key_time_limit);
  WaitSpinner spinner("Validating credentials...", services.wait_console,
                      std::string(kValidatingCredentials));
  auto user = client::with_call_bounds(client::CallBounds{deadline, {}},
                                       [&] { return check_key_with_service(services, key); });
  // Stopped before returning, so the caller's result line does not mix with the spinner's output.
  spinner.stop();
  // Success is tested before the deadline: a user record that arrived just as time ran out still
  // counts. After that, any error with the deadline passed is reported as a timeout, whatever its
  // own text says.
  if (user) return {SavedKeyCheck::Accepted, std::move(user->email), {}};
  if (deadline.expired()) return {SavedKeyCheck::TimedOut, {}, {}};
  return {SavedKeyCheck::Rejected, {}, std::move(user).error()};
}

// The saved key when the user keeps it and the service accepts it.
Result<std::optional<AuthenticationOutcome>, std::string> offer_saved_key(
    const AuthenticationServices& services, const ConsoleStyle& style) {
  // An unreadable file reads as no saved credentials here.
  auto saved = load_saved_credentials();
  // An empty outcome without an error means "carry on with the login choice". No file, an
  // unreadable file and a file without a key all end here without a message.
  if (!saved || !*saved || !(*saved)->api_key) return std::optional<AuthenticationOutcome>();
  const std::string key = *(*saved)->api_key;
  write_console("Found existing credentials: " + paint(masked_key(key), sgr::dim, style.styled) +
                "\n");
  // A failed prompt stops the login, whereas a plain no only skips the saved key.
  auto keep = prompt_yes_no("Use existing credentials?");
  if (!keep) return err(std::move(keep).error());
  if (!*keep) return std::optional<AuthenticationOutcome>();
  write_console(kValidatingCredentials);
  SavedKeyAnswer answer = check_saved_key(services, key);
  switch (answer.check) {
    case SavedKeyCheck::Accepted:
      write_console(paint("OK", sgr::green, style.styled) + "\n");
      // The final `true` marks the key as already stored, which login_and_save_credentials reads
      // as `kept`.
      return std::optional<AuthenticationOutcome>(
          AuthenticationOutcome{key, std::move(answer.email), true});
    // Rejection and timeout both print their reason and then fall out of the switch to the empty
    // outcome, so the user can still log in another way.
    case SavedKeyCheck::Rejected:
      write_console("\n" +
                    key_check_line("Existing credentials are invalid: ", answer.failure, style));
      break;
    case SavedKeyCheck::TimedOut:
      write_console("\n" + mark(Mark::Failure, style) +
                    " Credential validation timed out. Continuing with new login...\n");
      break;
  }
  return std::optional<AuthenticationOutcome>();
}

// Ends in three ways only: an accepted key, a failed prompt, or a no to "Try again?", which comes
// back as the error "Authentication cancelled".
Result<AuthenticationOutcome, std::string> paste_key_loop(const AuthenticationServices& services,
                                                          const ConsoleStyle& style) {
  write_console("\nGet your API key from: " +
                paint(api_key_settings_url(), sgr::cyan_underlined, style.styled) + "\n\n");
  while (true) {
    auto pasted = prompt_hidden("Paste your API key:");
    if (!pasted) return err(std::move(pasted).error());
    // Empty input asks again at once, with no request to the service and no "Try again?" question.
    if (pasted->view().empty()) {
      write_console(mark(Mark::Failure, style) + " API key cannot be empty\n");
      continue;
    }
    auto user = run_with_wait_spinner(
        "Validating API key...", [&] { return check_key_with_service(services, pasted->view()); },
        services.wait_console);
    if (user) return AuthenticationOutcome{std::string(pasted->view()), std::move(user->email)};
    // An unreachable service lands here too. The line then shows the connection failure without
    // calling the key invalid, and the user may retry.
    write_console(key_check_line("Invalid API key: ", user.error(), style));
    auto again = prompt_yes_no("Try again?");
    if (!again) return err(std::move(again).error());
    if (!*again) return err(std::string("Authentication cancelled"));
  }
}

}  // namespace

AuthenticationServices default_authentication_services() {
  AuthenticationServices services;
  services.device_login = [] {
    // The new key is saved, so it is made where a saved key is sent.
    client::DeviceLoginOptions options;
    options.api_url = setup_saved_key_api_url(options.env);
    return client::device_login(std::move(options));
  };
  return services;
}

std::string masked_key(std::string_view key) {
  // Only keys longer than 8 characters show their ends, since at 8 the two groups of four would
  // reveal the whole key. "abcdefghij" becomes "abcd...ghij", while "abcd1234" becomes eight
  // asterisks.
  if (key.size() > 8) {
    return std::string(key.substr(0, 4)) + "..." + std::string(key.substr(key.size() - 4));
  }
  return std::string(key.size(), '*');
}

// Returns the key without writing it to disk; saving is left to the caller.
Result<AuthenticationOutcome, std::string> authenticate_interactively(
    const AuthenticationServices& services) {
  const ConsoleStyle style = stdout_console_style();
  write_console(mark(Mark::Key, style) + paint("Authentication", sgr::bold, style.styled) + "\n\n");
  auto saved = offer_saved_key(services, style);
  if (!saved) return err(std::move(saved).error());
  if (*saved) return std::move(**saved);

  // The order matters: index 0 is tested below as the browser login, and the other choice goes to
  // the paste loop.
  static const std::array<std::string, 2> kMethods = {"Login with browser (recommended)",
                                                      "Paste API key"};
  auto method = prompt_select("How would you like to authenticate?", kMethods);
  if (!method) return err(std::move(method).error());
  if (*method == 0) {
    // The login function is replaceable and may be empty; default_authentication_services fills it
    // in.
    if (!services.device_login) return err(std::string("Browser login is not available"));
    auto login = services.device_login();
    if (!login) return err(std::move(login).error());
    return AuthenticationOutcome{std::move(login->api_key), std::move(login->email)};
  }
  return paste_key_loop(services, style);
}

void print_credentials_saved(const ConsoleStyle& style) {
  write_console(mark(Mark::Success, style) + " Credentials saved to " +
                paint(credentials_file_path().string(), sgr::dim, style.styled) + "\n");
}

void print_credentials_kept(const ConsoleStyle& style) {
  write_console(mark(Mark::Success, style) + " Credentials kept in " +
                paint(credentials_file_path().string(), sgr::dim, style.styled) + "\n");
}

// Returns the key to use. A key that is already known and accepted returns at once, with no prompt
// and no write to the credentials file.
Result<std::string, std::string> login_and_save_credentials(
    const AuthenticationServices& services) {
  auto known = resolve_setup_api_key(services.env);
  if (!known) return err(std::move(known).error());
  const ConsoleStyle style = stdout_console_style();
  if (*known) {
    auto accepted = run_with_wait_spinner(
        "Checking saved credentials...", [&] { return check_key_with_service(services, **known); },
        services.wait_console);
    if (accepted) return std::move(**known);
    // An unreachable service and a refused key both go on to the interactive login; only the
    // warning differs, so that a connection problem is not reported as an expired key.
    write_console(mark(Mark::Warning, style) + " " +
                  (accepted.error().unreached
                       ? accepted.error().text
                       : std::string("Saved Quorvelantrix credentials are no longer valid. "
                                     "Please authenticate again.")) +
                  "\n");
  }
  auto outcome = authenticate_interactively(services);
  if (!outcome) return err(std::move(outcome).error());
  write_console(mark(Mark::Success, style) + paint("Success!", sgr::green, style.styled) +
                " Authenticated as " + paint(outcome->email, sgr::cyan, style.styled) + "\n");
  // A kept key came from the credentials file, so it is not saved again and only the message
  // differs.
  if (outcome->kept) {
    print_credentials_kept(style);
    return std::move(outcome->api_key);
  }
  // A save error fails the login even though the key was accepted. The "saved" line appears only
  // when the call reports true, but the key is returned in both cases.
  auto saved = save_checked_credentials(outcome->api_key, services.env);
  if (!saved) return err(std::move(saved).error());
  if (*saved) print_credentials_saved(style);
  return std::move(outcome->api_key);
}

}  // namespace qx::server::setup
