// Signing setup in against the local fake, through the scripted prompt
// terminal: the saved key kept, rejected, too slow or declined; the browser
// device login; the pasted key with its empty entry, its 401 and its retry
// question; and the key resolution and save around it.
#include "mcp-server/setup/account/authentication.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "fake-service/tool_domain_routes.hpp"
#include "mcp-server/setup/account/credentials.hpp"
#include "mcp-server/setup/account/web_app.hpp"
#include "mcp-server/setup/prompts/scripted_terminal.hpp"
#include "mcp-server/setup/python_json.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qx::testing::kFakeDeviceLoginKey;
using qx::testing::kFakeDeviceUserCode;
using qx::testing::kFakeUserEmail;
using ::testing::HasSubstr;
using ::testing::Not;

const Key kAuthEnter{KeyKind::Enter, {}};
const Key kAuthDown{KeyKind::Down, {}};

std::size_t auth_text_count(const std::string& text, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

class Authentication : public ::testing::Test {
 protected:
  Authentication() {
    controls_ = qx::testing::install_tool_domain_routes(fake_);
    services_.env = qx::testing::environment_of({{"QUORVELANTRIX_API_URL", fake_.base_url()}});
    services_.client_options.sleeper = [](std::chrono::milliseconds) {};
    services_.wait_console = WaitConsole{&spinner_out_, false, false};
    services_.device_login = [this] {
      client::DeviceLoginOptions options;
      options.env = services_.env;
      options.out = &device_out_;
      options.open_browser = [this](const std::string& url) {
        opened_.push_back(url);
        return true;
      };
      options.sleep = [](std::chrono::milliseconds) {};
      options.client_options.sleeper = [](std::chrono::milliseconds) {};
      return client::device_login(std::move(options));
    };
  }

  fs::path credentials() const { return home_.path() / ".quorvelantrix" / "credentials.json"; }
  void save_file(std::string_view text) { qx::testing::write_file(credentials(), text, 0600); }

  void press(std::initializer_list<Key> keys) {
    for (const Key& key : keys) script_.keys.push_back(key);
  }
  void type(std::string_view text) {
    for (char c : text) script_.keys.push_back(Key{KeyKind::Text, std::string(1, c)});
    script_.keys.push_back(kAuthEnter);
  }

  Result<AuthenticationOutcome, std::string> authenticate() {
    ::testing::internal::CaptureStdout();
    auto outcome = authenticate_interactively(services_);
    out_ = ::testing::internal::GetCapturedStdout();
    return outcome;
  }

  // The /auth/me requests, by the key they carried.
  std::vector<std::string> keys_checked() const {
    std::vector<std::string> keys;
    for (const auto& request : fake_.requests()) {
      if (request.path == "/api/v1/auth/me")
        keys.push_back(request.header("X-API-Key").value_or(""));
    }
    return keys;
  }

  // The marks this file expects are the UTF-8 ones; the console picks them
  // from the process's own locale variables, which a bare machine leaves
  // unset. First, so it is in place before the fake's threads start.
  qx::testing::EnvironmentChange utf8_locale_{"LC_ALL", "C.UTF-8"};
  qx::testing::TempFolder home_{"qx-auth"};
  qx::testing::ScopedSettings settings_{{{"HOME", home_.path().string()}}};
  qx::testing::FakeService fake_;
  std::shared_ptr<qx::testing::AccountReadinessControls> controls_;
  AuthenticationServices services_;
  std::ostringstream spinner_out_;
  std::ostringstream device_out_;
  std::vector<std::string> opened_;
  TerminalScript script_;
  ScopedScriptedTerminal terminal_{script_};
  std::string out_;
};

TEST(MaskedKey, ShowsEndsOnlyOfLongKeys) {
  EXPECT_EQ(masked_key("abcdefghi"), "abcd...fghi");
  EXPECT_EQ(masked_key("sk-live-0123456789"), "sk-l...6789");
  EXPECT_EQ(masked_key("abcdefgh"), "********");
  EXPECT_EQ(masked_key("a"), "*");
  EXPECT_EQ(masked_key(""), "");
}

TEST_F(Authentication, SavedKeyThatTheServiceAcceptsIsKept) {
  save_file(R"({"api_key":"sk-saved-0001"})");
  press({kAuthEnter});  // Use existing credentials? Yes
  auto outcome = authenticate();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->api_key, "sk-saved-0001");
  EXPECT_EQ(outcome->email, kFakeUserEmail);
  EXPECT_THAT(out_, HasSubstr("🔑 Authentication\n\nFound existing credentials: sk-s...0001\n"));
  EXPECT_THAT(out_, HasSubstr("Validating credentials... OK\n"));
  EXPECT_THAT(out_, Not(HasSubstr("sk-saved-0001")));
  EXPECT_EQ(keys_checked(), std::vector<std::string>{"sk-saved-0001"});
  EXPECT_TRUE(script_.keys.empty());
}

TEST_F(Authentication, RejectedSavedKeyFallsThroughToThePastedOne) {
  save_file(R"({"api_key":"sk-revoked-1"})");
  controls_->set_accepted_keys({"sk-good-key"});
  press({kAuthEnter, kAuthDown, kAuthEnter});  // Yes; then "Paste API key"
  type("sk-good-key");
  auto outcome = authenticate();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->api_key, "sk-good-key");
  EXPECT_THAT(out_, HasSubstr("Validating credentials... \n✗  Existing credentials are invalid: "));
  EXPECT_THAT(out_, HasSubstr("401"));
  EXPECT_THAT(out_, HasSubstr("Get your API key from: " + api_key_settings_url()));
  EXPECT_EQ(keys_checked(), (std::vector<std::string>{"sk-revoked-1", "sk-good-key"}));
  // The pasted key never reaches the screen.
  EXPECT_THAT(out_ + script_.drawn, Not(HasSubstr("sk-good-key")));
}

TEST_F(Authentication, SlowCheckOfTheSavedKeyGivesUpAtItsLimitUnderTheSpinner) {
  save_file(R"({"api_key":"sk-slow-0001"})");
  // Only the saved key's check is slow; the pasted key's has no limit of
  // its own and answers at once.
  const std::string user =
      R"({"email":"dev@example.test","id":"00000000-0000-4000-8000-00000000a11e",)"
      R"("created_at":"2026-01-01T00:00:00Z"})";
  fake_.route("GET", "/api/v1/auth/me", [user](const qx::testing::RecordedRequest& request) {
    qx::testing::Reply reply = qx::testing::replies::json(user);
    if (request.header("X-API-Key") == "sk-slow-0001") reply.delay = 3s;
    return reply;
  });
  services_.saved_key_time_limit = 400ms;
  services_.wait_console = WaitConsole{&spinner_out_, true, false, 100ms};
  press({kAuthEnter, kAuthDown, kAuthEnter});
  type("sk-pasted-1");
  const auto started = std::chrono::steady_clock::now();
  auto outcome = authenticate();
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->api_key, "sk-pasted-1");
  EXPECT_THAT(out_, HasSubstr("Validating credentials... \n✗  Credential validation timed out. "
                              "Continuing with new login...\n"));
  EXPECT_THAT(script_.drawn, HasSubstr("How would you like to authenticate?"));
  // The abandoned check did not hold the prompt for its full 3 s.
  EXPECT_GE(took, 400ms);
  EXPECT_LT(took, 2500ms);
  EXPECT_THAT(spinner_out_.str(), HasSubstr(" Validating credentials..."));
  EXPECT_TRUE(spinner_out_.str().ends_with("Validating credentials... "));
}

TEST_F(Authentication, BrowserLoginRunsTheDeviceLoginAgainstTheService) {
  save_file(R"({"api_key":"sk-saved-0002"})");
  press({kAuthDown, kAuthEnter});  // No to the saved key
  press({kAuthEnter});             // "Login with browser (recommended)"
  auto outcome = authenticate();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->api_key, kFakeDeviceLoginKey);
  EXPECT_EQ(outcome->email, kFakeUserEmail);
  EXPECT_THAT(device_out_.str(), HasSubstr("And enter code: " + std::string(kFakeDeviceUserCode)));
  EXPECT_EQ(opened_, std::vector<std::string>{"https://login.example.test/device"});
  // The declined key was never sent.
  for (const auto& key : keys_checked()) EXPECT_NE(key, "sk-saved-0002");
  EXPECT_THAT(script_.drawn, HasSubstr("Login with browser (recommended)"));
  EXPECT_THAT(script_.drawn, HasSubstr("Paste API key"));
}

TEST_F(Authentication, PastedKeyIsAskedAgainAfterABlankAndA401) {
  controls_->set_accepted_keys({"sk-good-key"});
  press({kAuthDown, kAuthEnter});  // no saved file: straight to the method
  type("");                        // blank
  type("sk-wrong");
  press({kAuthEnter});  // Try again? Yes
  type("sk-good-key");
  auto outcome = authenticate();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->api_key, "sk-good-key");
  EXPECT_EQ(outcome->email, kFakeUserEmail);
  EXPECT_THAT(out_, Not(HasSubstr("Found existing credentials")));
  EXPECT_EQ(auth_text_count(out_, "✗  API key cannot be empty\n"), 1U) << out_;
  EXPECT_EQ(auth_text_count(out_, "✗  Invalid API key: "), 1U) << out_;
  EXPECT_EQ(auth_text_count(out_, "Get your API key from:"), 1U) << out_;
  EXPECT_EQ(keys_checked(), (std::vector<std::string>{"sk-wrong", "sk-good-key"}));
  EXPECT_THAT(script_.drawn, HasSubstr("Try again?"));
  EXPECT_THAT(out_ + script_.drawn, Not(HasSubstr("sk-wrong")));
}

TEST_F(Authentication, DecliningToRetryCancelsAndEndedInputFails) {
  controls_->set_auth_me(401);
  press({kAuthDown, kAuthEnter});
  type("sk-wrong");
  press({kAuthDown, kAuthEnter});  // Try again? No
  auto cancelled = authenticate();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "Authentication cancelled");

  // The input ending at the key prompt ends the step with the prompt's error.
  press({kAuthDown, kAuthEnter});
  auto ended = authenticate();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "the input ended before an answer");
}

TEST_F(Authentication, LoginKeepsAnAcceptedKeyAndReplacesARejectedOne) {
  // The environment's key, accepted: returned with nothing shown or saved.
  services_.env = qx::testing::environment_of(
      {{"QUORVELANTRIX_API_URL", fake_.base_url()}, {"QUORVELANTRIX_API_KEY", "sk-env-key"}});
  ::testing::internal::CaptureStdout();
  auto kept = login_and_save_credentials(services_);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(*kept, "sk-env-key");
  EXPECT_FALSE(fs::exists(credentials()));

  // A saved key the service refuses: warned, signed in anew and saved over
  // it with the address it was checked at, the other members kept.
  services_.env = qx::testing::environment_of({{"QUORVELANTRIX_API_URL", fake_.base_url()}});
  save_file(R"({"api_key":"sk-revoked-1","api_url":"https://profile.example","email":"x@y"})");
  controls_->set_accepted_keys({"sk-good-key"});
  press({kAuthDown, kAuthEnter, kAuthDown, kAuthEnter});  // No to the saved key; paste
  type("sk-good-key");
  ::testing::internal::CaptureStdout();
  auto replaced = login_and_save_credentials(services_);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(*replaced, "sk-good-key");
  EXPECT_THAT(out, HasSubstr("⚠ Saved Quorvelantrix credentials are no longer valid. Please "
                             "authenticate again.\n"));
  EXPECT_THAT(out, HasSubstr("✓ Success! Authenticated as " + std::string(kFakeUserEmail) + "\n"));
  EXPECT_THAT(out, HasSubstr("✓  Credentials saved to " + credentials().string() + "\n"));
  const auto doc = qx::testing::python_json(credentials()).value_or(nullptr);
  EXPECT_EQ(doc["api_key"], "sk-good-key");
  EXPECT_EQ(doc["email"], "x@y");
  EXPECT_EQ(doc["api_url"], fake_.base_url());
}

TEST_F(Authentication, BrokenSavedFileStopsTheLoginBeforeAnyPrompt) {
  save_file("{\"api_key\":");
  auto result = login_and_save_credentials(services_);
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(),
              HasSubstr("Could not read saved credentials at " + credentials().string() +
                        "; refusing to modify editor configuration"));
  EXPECT_EQ(script_.drawn, "");
  EXPECT_EQ(qx::testing::read_file(credentials()), "{\"api_key\":");
}

}  // namespace
}  // namespace qx::server::setup
