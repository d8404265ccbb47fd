// Device-code login against the fake service.
#include "mcp-client/auth.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "fake-service/fake_service.hpp"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The adjacent raw literals join into one JSON object. Of its fields the tests check only the
// email, which a finished login hands back.
constexpr std::string_view kUser =
    R"({"id":"11111111-1111-4111-8111-111111111111","email":"dev@example.com","name":"Dev",)"
    R"("created_at":"2026-01-01T00:00:00Z"})";

// Each test gets a fresh fake service and empty records. The routes set here are defaults that a
// test replaces by routing the same method and path again. There is none for the token poll, so a
// test that gets as far as polling must add its own.
class DeviceLoginTest : public ::testing::Test {
 protected:
  DeviceLoginTest() {
    fake.route("POST", "/api/v1/auth/device/start",
               replies::json(R"({"device_code":"dc-secret","user_code":"ABCD-1234",)"
                             R"("verification_uri":"https://login.example/device","interval":2})"));
    fake.route("GET", "/api/v1/auth/me", replies::json(std::string(kUser)));
    // The key comes with blanks and an escaped newline around it, so that the expected "sk-new"
    // proves it is trimmed.
    fake.route("POST", "/api/v1/auth/api-keys", replies::json(R"({"secret_key":"  sk-new \n"})"));
  }

  // Runs one login with the outside world replaced: environment, output, browser and waiting all
  // go through the fixture's members.
  Result<client::DeviceLogin, std::string> login(std::chrono::milliseconds limit = 5min) {
    client::DeviceLoginOptions o;
    const std::string base = fake.base_url();
    // Every variable but the API address reads as unset, so the machine's own environment cannot
    // change a result.
    o.env = [base](std::string_view name) -> std::optional<std::string> {
      if (name == "QUORVELANTRIX_API_URL") return base;
      return std::nullopt;
    };
    o.out = &out;
    o.open_browser = [this](const std::string& url) {
      opened.push_back(url);
      return true;
    };
    // An empty function leaves the login to its own real waiting. Otherwise a wait is only written
    // down and returns at once, so a test sees the intervals without spending them.
    o.sleep = real_sleep ? std::function<void(std::chrono::milliseconds)>()
                         : [this](std::chrono::milliseconds d) { sleeps.push_back(d); };
    o.time_limit = limit;
    // Separate from the poll wait above, so pauses of the HTTP client take no time and never
    // appear in sleeps.
    o.client_options.sleeper = [](std::chrono::milliseconds) {};
    return client::device_login(std::move(o));
  }

  FakeService fake;
  std::ostringstream out;
  std::vector<std::string> opened;
  std::vector<std::chrono::milliseconds> sleeps;
  // Must be set before login(), which reads it while building the options.
  bool real_sleep = false;
};

TEST_F(DeviceLoginTest, ApprovedLoginCreatesAKey) {
  fake.route("POST", "/api/v1/auth/device/token",
             std::vector<Reply>{replies::json(R"({"status":"pending","interval":10})"),
                                replies::json(R"({"status":"pending","interval":-1})"),
                                replies::json(R"({"status":"pending","interval":1.5})"),
                                replies::json(R"({"status":"authorized","access_token":"at-1"})")});
  auto r = login();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->api_key, "sk-new");
  EXPECT_EQ(r->email, "dev@example.com");
  // A wait comes before each poll, the first included: 2 s from the start reply, then 10 s from
  // the first pending reply. The intervals -1 and 1.5 are not usable and leave the 10 s in force.
  EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{2s, 10s, 10s, 10s}));
  EXPECT_EQ(opened, std::vector<std::string>{"https://login.example/device"});
  EXPECT_THAT(out.str(), HasSubstr("Please visit: https://login.example/device\n"
                                   "And enter code: ABCD-1234\n\n"
                                   "(Browser opened automatically)\n"
                                   "Waiting for authentication...\n"));
  // The user is shown the user code only; the device code, which the polls send, must not reach
  // the output.
  EXPECT_EQ(out.str().find("dc-secret"), std::string::npos);

  const auto seen = fake.requests();
  // One start, four polls, one profile request and one key creation, in that order; the indexes
  // below rely on it.
  ASSERT_EQ(seen.size(), 7u);
  EXPECT_EQ(
      nlohmann::json::parse(seen[0].body),
      (nlohmann::json{{"client_id", "quorvelantrix-cli"}, {"scope", "openid profile email"}}));
  EXPECT_EQ(seen[1].body, R"({"device_code":"dc-secret"})");
  EXPECT_EQ(seen[5].path, "/api/v1/auth/me");
  EXPECT_EQ(seen[5].header("Authorization"), "Bearer at-1");
  EXPECT_EQ(seen[6].path, "/api/v1/auth/api-keys");
  EXPECT_EQ(seen[6].body, R"({"name":"Quorvelantrix CLI"})");
  EXPECT_EQ(seen[6].header("Authorization"), "Bearer at-1");
}

TEST_F(DeviceLoginTest, IntervalZeroIsOneSecondAndPlainAddressesAreOnlyPrinted) {
  fake.route("POST", "/api/v1/auth/device/start",
             replies::json(R"({"device_code":"d","user_code":"U",)"
                           R"("verification_uri":"http://login.example/device","interval":0})"));
  fake.route("POST", "/api/v1/auth/device/token",
             std::vector<Reply>{replies::json(R"({"status":"pending","interval":0})"),
                                replies::json(R"({"status":"authorized","access_token":"t"})")});
  auto r = login();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{1s, 1s}));
  // The opener would have accepted the address, so an empty list shows that it was not called for
  // plain http.
  EXPECT_TRUE(opened.empty());
  EXPECT_THAT(out.str(), HasSubstr("Please visit: http://login.example/device\n"));
  EXPECT_THAT(out.str(), ::testing::Not(HasSubstr("Browser opened")));
}

TEST_F(DeviceLoginTest, Failures) {
  // An empty start means the usual good reply; an empty token list or key sets no route. The
  // message is compared whole.
  struct Case {
    const char* name;
    std::optional<Reply> start;
    std::vector<Reply> token;
    std::optional<Reply> key;
    std::string message;
  };
  // Column 59 is the closing brace of that 59-byte body, where the missing field is noticed. A
  // reply that is no object counts as an empty status, hence the message ending after the colon. A
  // key reply without secret_key is quoted with its "key" value masked.
  const Case cases[] = {
      {"start refused", replies::text("nope", 500), {}, {}, "Failed to start device login: nope"},
      {"start without user code",
       replies::json(R"({"device_code":"d","verification_uri":"https://x.example/"})"),
       {},
       {},
       "missing field `user_code` at line 1 column 59"},
      {"denied", {}, {replies::json(R"({"status":"denied"})")}, {}, "Access denied by user."},
      {"expired",
       {},
       {replies::json(R"({"status":"expired"})")},
       {},
       "Device code expired. Please try again."},
      {"slow down",
       {},
       {replies::json(R"({"status":"slow_down"})")},
       {},
       "Unexpected device login status: slow_down"},
      {"array reply", {}, {replies::json("[]")}, {}, "Unexpected device login status: "},
      {"poll refused", {}, {replies::text("", 428)}, {}, "Device login poll failed: "},
      {"authorized without token",
       {},
       {replies::json(R"({"status":"authorized"})")},
       {},
       "Missing access_token in authorized response"},
      {"key reply without secret",
       {},
       {replies::json(R"({"status":"authorized","access_token":"t"})")},
       replies::json(R"({"key":"sk-leak","id":7})"),
       R"(API key response missing secret_key: {"id":7,"key":"***"})"},
      {"key creation refused",
       {},
       {replies::json(R"({"status":"authorized","access_token":"t"})")},
       replies::error(401, "bad token"),
       "HTTP error (401): bad token"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // The cases share one fake service, so the start route is set anew each time. Token and key
    // routes stay from earlier cases unless replaced, so a new case that gets that far should
    // bring its own.
    fake.route("POST", "/api/v1/auth/device/start",
               k.start ? *k.start
                       : replies::json(R"({"device_code":"dc-secret","user_code":"U",)"
                                       R"("verification_uri":"https://x.example/"})"));
    if (!k.token.empty()) fake.route("POST", "/api/v1/auth/device/token", k.token);
    if (k.key) fake.route("POST", "/api/v1/auth/api-keys", *k.key);
    auto r = login();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), k.message);
    // Matters for the cases on the default start reply, the only one that carries this device
    // code.
    EXPECT_EQ(r.error().find("dc-secret"), std::string::npos);
  }
}

TEST_F(DeviceLoginTest, TimesOutWhileStillPending) {
  fake.route("POST", "/api/v1/auth/device/start",
             replies::json(R"({"device_code":"d","user_code":"U",)"
                           R"("verification_uri":"https://x.example/","interval":1})"));
  fake.route("POST", "/api/v1/auth/device/token", replies::json(R"({"status":"pending"})"));
  // Recorded waits would return at once and the clock would hardly move, so the time limit needs
  // real ones.
  real_sleep = true;
  const auto started = std::chrono::steady_clock::now();
  // With an interval of 1 s the first poll falls within the limit, while a second would be due at
  // 2 s, past it.
  auto r = login(1500ms);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), client::kDeviceLoginTimedOut);
  // Leaves slack for a slow machine, yet fails if the login goes on polling well past its limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

}  // namespace
}  // namespace qx::testing
