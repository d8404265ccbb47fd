/*
 * Runs a device-code login from start to finish and returns a new API key with the user's email.
 * device_login asks the service for a code, prints the address and user code, offers the address
 * to a browser opener, then polls until the service settles the request or the time limit passes.
 * The access token from the last poll goes into a client's config, and that client reads the user
 * and creates the key. Failures come back as text.
 */
#include "mcp-client/auth.hpp"

#include <unistd.h>

#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "mcp-client/calls/account.hpp"
#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/process/process.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {

using Clock = std::chrono::steady_clock;

// Returned from three exits of the polling loop in device_login: no time left, less time left than
// one interval, and a poll cut off by the deadline.
const std::string_view kDeviceLoginTimedOut =
    "Browser authentication timed out after 5 minutes. Re-run `quorvelantrix-mcp setup` and "
    "finish the browser step, or choose \"Paste API key\" instead.";

// The unnamed pointer only picks this overload by type and is not read. The tables are static
// because the returned reference must outlive the call. A reply without expires_in or interval
// keeps the struct's 600 and 5.
const types::json::Record& describe(const DeviceLoginResponse*) {
  static constexpr types::json::Field fields[] = {
      types::json::field<&DeviceLoginResponse::device_code>("device_code"),
      types::json::field<&DeviceLoginResponse::user_code>("user_code"),
      types::json::field<&DeviceLoginResponse::verification_uri>("verification_uri"),
      types::json::defaulted<&DeviceLoginResponse::expires_in>("expires_in"),
      types::json::defaulted<&DeviceLoginResponse::interval>("interval"),
  };
  static constexpr types::json::Record record{"DeviceLoginResponse", fields};
  return record;
}

namespace {

// With codes "4;36" and text "abc" this gives ESC[4;36mabcESC[0m; the closing reset keeps the
// style from running into later output.
std::string style(bool on, std::string_view codes, std::string_view text) {
  if (!on) return std::string(text);
  return "\x1b[" + std::string(codes) + "m" + std::string(text) + "\x1b[0m";
}

std::string base_address(const types::Environment& env) {
  // An override that is not valid UTF-8 is passed over for the built-in address, not reported.
  if (auto url = env("QUORVELANTRIX_API_URL"); url && types::valid_utf8(*url)) return *url;
  return types::default_api_url();
}

// A poll interval of 0 would spin against the service.
std::chrono::seconds poll_interval(std::uint64_t seconds) {
  // 0 becomes 1 and 5 stays 5. The template argument is spelled out because the literal 1 is an
  // int and std::max needs both operands of one type.
  return std::chrono::seconds(std::max<std::uint64_t>(seconds, 1));
}

HttpRequest json_post(std::string url, std::string body) {
  HttpRequest r;
  r.method = "POST";
  r.url = std::move(url);
  r.headers.push_back({"Content-Type", "application/json"});
  r.body = std::move(body);
  return r;
}

struct ApiKeyRequestBody {
  std::string name;
};

const types::json::Record& describe(const ApiKeyRequestBody*) {
  static constexpr types::json::Field fields[] = {
      types::json::field<&ApiKeyRequestBody::name>("name"),
  };
  static constexpr types::json::Record record{"ApiKeyRequestBody", fields};
  return record;
}

}  // namespace

bool open_in_browser(const std::string& url) {
#ifdef __APPLE__
  types::Command command("/usr/bin/open");
#else
  types::Command command("xdg-open");
#endif
  // The opener's output is dropped so that it cannot mix with the login prompts.
  command.arg(url).stdout_mode(types::OutputMode::Null).stderr_mode(types::OutputMode::Null);
  auto done = types::run_process(command, types::Deadline::after(std::chrono::seconds(30)));
  // True needs both a run that ended in time and a successful exit. On false, device_login just
  // leaves out its confirmation line and goes on waiting.
  return done.ok() && done->success();
}

Result<DeviceLogin, std::string> device_login(DeviceLoginOptions options) {
  std::ostream& out = options.out != nullptr ? *options.out : std::cout;
  auto sleep = options.sleep ? options.sleep
                             : [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  const bool styled = options.styled;

  out << "\nStarting browser authentication...\n\n" << std::flush;
  auto http = make_curl_http_client();
  if (!http) return qx::err(std::move(http).error());
  // An explicit api_url wins over the environment. The same base serves the device endpoints and
  // later the client that makes the key, so the token is used at the service that issued it.
  const std::string base = options.api_url ? *options.api_url : base_address(options.env);

  auto started = (*http)->send(
      json_post(base + "/api/v1/auth/device/start",
                R"({"client_id":"quorvelantrix-cli","scope":"openid profile email"})"));
  if (!started) return qx::err(started.error().message);
  if (started->status < 200 || started->status > 299) {
    return qx::err("Failed to start device login: " + types::utf8_lossy(started->body));
  }
  auto start = types::json::from_text<DeviceLoginResponse>(started->body);
  if (!start) return qx::err(start.error().to_string());

  // Flushed before the opener runs, because the opener may be slow or fail and the user needs the
  // address and code either way.
  out << "\nPlease visit: " << style(styled, "4;36", start->verification_uri) << "\n"
      << "And enter code: " << style(styled, "1", start->user_code) << "\n\n"
      << std::flush;
  // Only a secure address goes to the browser; any other is left printed.
  if (start->verification_uri.starts_with("https://")) {
    auto opener = options.open_browser ? options.open_browser : &open_in_browser;
    if (opener(start->verification_uri)) {
      out << style(styled, "2", "(Browser opened automatically)") << "\n";
    }
  }
  out << "Waiting for authentication...\n" << std::flush;

  // The limit starts here, after the start request and the opener, so time spent on those does not
  // shorten the wait. A steady clock keeps changes to the system time from moving the deadline.
  const auto deadline = Clock::now() + options.time_limit;
  auto poller = make_curl_http_client();
  if (!poller) return qx::err(std::move(poller).error());
  auto interval = poll_interval(start->interval);
  const std::string token_body = nlohmann::json{{"device_code", start->device_code}}.dump();
  std::string access_token;
  for (;;) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return qx::err(std::string(kDeviceLoginTimedOut));
    // The remaining time cannot hold a full interval: with 3 s left and an interval of 5 s, it
    // sleeps 3 s and reports the timeout without another poll. Rounding up to whole milliseconds
    // keeps the requested sleep from being shorter than the time left.
    if (left < interval) {
      sleep(std::chrono::ceil<std::chrono::milliseconds>(left));
      return qx::err(std::string(kDeviceLoginTimedOut));
    }
    sleep(interval);

    auto request = json_post(base + "/api/v1/auth/device/token", token_body);
    // The transfer shares the loop's deadline, so a stalled poll does not get a time limit of its
    // own.
    request.deadline = types::Deadline::at(deadline);
    auto polled = (*poller)->send(request);
    if (!polled) {
      // A timeout counts as the login's own only once the deadline has passed; any other transport
      // failure ends the login with its own message.
      if (polled.error().kind == HttpErrorKind::Timeout && Clock::now() >= deadline) {
        return qx::err(std::string(kDeviceLoginTimedOut));
      }
      return qx::err(polled.error().message);
    }
    if (polled->status < 200 || polled->status > 299) {
      return qx::err("Device login poll failed: " + types::utf8_lossy(polled->body));
    }
    auto reply = types::parse_json(polled->body);
    if (!reply) return qx::err(reply.error().to_string());
    const nlohmann::json& r = *reply;
    // Stays empty when the reply is not an object or its status is not a string, and then ends in
    // the unexpected-status error. A match below therefore implies that r is an object.
    std::string status;
    if (r.is_object()) {
      if (auto it = r.find("status"); it != r.end() && it->is_string()) status = *it;
    }
    if (status == "authorized") {
      auto it = r.find("access_token");
      if (it == r.end() || !it->is_string()) {
        return qx::err(std::string("Missing access_token in authorized response"));
      }
      access_token = it->get<std::string>();
      break;
    }
    if (status == "pending") {
      if (auto it = r.find("interval"); it != r.end() && it->is_number_integer()) {
        // A pending reply may change the pace: 10 makes the next sleep 10 s, 0 becomes 1 s, and a
        // negative value leaves the interval as it was. The sign is checked first because a
        // negative number read as unsigned would turn into a huge one.
        if (it->is_number_unsigned() || it->get<std::int64_t>() >= 0) {
          interval = poll_interval(it->get<std::uint64_t>());
        }
      }
      continue;
    }
    if (status == "denied") return qx::err(std::string("Access denied by user."));
    if (status == "expired") return qx::err(std::string("Device code expired. Please try again."));
    return qx::err("Unexpected device login status: " + types::utf8_lossy(status));
  }

  types::ClientConfig config = types::load_client_config(options.env);
  // Replaces the loaded address and token, so the key is created with the login just approved and
  // not with stored settings.
  config.base_url = base;
  config.jwt = std::move(access_token);
  auto client = new_mcp_client(std::move(config), std::move(options.client_options));
  if (!client) return qx::err(std::move(client).error());

  // Read before the key is created, so a failure here leaves no new key behind at the service.
  auto user = get_auth_me(*client);
  if (!user) return qx::err(types::to_string(user.error()));
  auto key = client->post<types::JsonValue>(
      "/auth/api-keys",
      OutgoingBody::from_record(ApiKeyRequestBody{.name = "Quorvelantrix CLI"}, BodyText::by_name));
  if (!key) return qx::err(types::to_string(key.error()));
  const nlohmann::json& k = key->get();
  if (k.is_object()) {
    if (auto it = k.find("secret_key"); it != k.end() && it->is_string()) {
      return DeviceLogin{std::string(types::trim_white_space(it->get_ref<const std::string&>())),
                         user->email};
    }
  }
  // Masked: a key under some other name must not reach the message.
  return qx::err("API key response missing secret_key: " + loggable_body(k));
}

}  // namespace qx::client
