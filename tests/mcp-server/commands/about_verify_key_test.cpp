// `about` and `verify-key` end to end against the fake service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "fake-service/fake_service.hpp"
#include "mcp-server/commands/about.hpp"
#include "mcp-server/commands/verify_key.hpp"
#include "mcp-types/process/process.hpp"
#include "support/settings_scope.hpp"

namespace qx::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Tests in this fixture share no state: gtest builds a new fixture for each one, with its own fake
// gateway and its own state directory, which the destructor removes.
class AboutTest : public ::testing::Test {
 protected:
  AboutTest() {
    dir = fs::temp_directory_path() / ("qx-about-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
  }
  ~AboutTest() override { fs::remove_all(dir); }

  // Calls run_about in this process and returns the whole card. The status check is part of every
  // call, so a gateway that answers 503 or does not answer must still give exit status 0.
  std::string run(std::string gateway) {
    server::AboutOptions o;
    o.gateway_url = std::move(gateway);
    o.state_dir = dir;
    std::ostringstream out;
    EXPECT_EQ(server::run_about(out, o), 0);
    return out.str();
  }

  FakeService fake;
  fs::path dir;
};

TEST_F(AboutTest, HealthyGatewayShowsTheEdge) {
  // The body carries nothing; the edge location comes from the header, where the text after the
  // hyphen, AMS, is what the card shows as the POP.
  Reply healthy = replies::json("{}");
  healthy.headers.emplace_back("cf-ray", "8a1b2c3d4e5f-AMS");
  fake.route("GET", "/health", healthy);
  // The temporary stream is destroyed at the end of the statement, so the file is flushed and
  // closed before run() reads it. The trailing newline must not stop "remote" from being
  // recognized.
  std::ofstream(dir / "setup-transport-mode") << "remote\n";
  const std::string text = run(fake.base_url());

  std::string rule;
  // U+2501 takes three bytes in UTF-8, so the rule is built by appending a string 51 times, 153
  // bytes in all, rather than by repeating one char.
  for (int i = 0; i < 51; ++i) rule += "\u2501";
  EXPECT_THAT(text, ::testing::StartsWith("\n" + rule + "\n  Quorvelantrix MCP v1.0.5\n" + rule +
                                          "\n\n  Version  1.0.5\n  Built    2026-09-08\n"
                                          "  Platform linux-"));
  // The fake is plain HTTP, so the transport names no HTTPS path either.
  EXPECT_THAT(text, HasSubstr("  Transport Hosted remote (not HTTPS)\n\n"
                              "  Connectivity\n    Edge POP:   AMS ("));
  // The measured time differs from run to run, so the text is pinned up to "AMS (" and again from
  // "ms)", with the number between them left unchecked.
  EXPECT_THAT(text, HasSubstr("ms)\n    MCP URL:    " + fake.base_url() + "\n\n  Security\n"));
  // The fake answers over plain HTTP, and the card says so.
  EXPECT_THAT(text, ::testing::EndsWith("  Security\n    Remote MCP access to " + fake.base_url() +
                                        " is not HTTPS; its traffic is not encrypted in "
                                        "transit.\n\n"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("end-to-end HTTPS")));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("plaintext")));
}

// The card promises encryption of an https endpoint only, whatever the
// probe found; the built executable reads the endpoint from its setting.
TEST_F(AboutTest, EncryptionIsClaimedOnlyForAnHttpsEndpoint) {
  const ::qx::testing::EnvironmentChange symbols{"LC_ALL", "C.UTF-8"};
  std::string refused;
  {
    // The inner scope starts a service just to learn its address and then destroys it, which
    // leaves a port where nothing answers and makes the probe fail.
    FakeService gone;
    refused = gone.base_url();
  }
  // The last colon is the one before the port, since the scheme has a colon too; it is kept, so
  // the result can be appended directly to a host.
  const std::string port = refused.substr(refused.rfind(':'));
  struct Case {
    std::string endpoint;
    bool https;
  };
  // All three endpoints are unreachable, so the scheme alone decides the wording. The upper-case
  // entry requires the scheme to be compared without regard to case.
  const Case cases[] = {{"https://127.0.0.1" + port, true},
                        {"HTTPS://127.0.0.1" + port, true},
                        {"http://127.0.0.1" + port, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    // The executable is given HOME rather than a state directory, so the mode file goes one level
    // deeper here than in the tests that call run().
    fs::create_directories(dir / ".quorvelantrix");
    std::ofstream(dir / ".quorvelantrix" / "setup-transport-mode") << "remote\n";
    types::Command about(QX_EXECUTABLE);
    about.arg("about")
        .env("HOME", dir.string())
        .env("QUORVELANTRIX_HOSTED_MCP_URL", c.endpoint)
        .stdout_mode(types::OutputMode::Capture)
        .stderr_mode(types::OutputMode::Capture);
    const auto ran = types::run_process(about, types::Deadline::after(30s));
    // When the process could not be run there is no captured output to read, so the message comes
    // from the error; otherwise it is the child's standard error.
    ASSERT_TRUE(ran && ran->status.success()) << (ran ? ran->err : ran.error().message);
    const std::string& text = ran->out;
    EXPECT_THAT(text, HasSubstr("    Edge:       unreachable (")) << text;
    // Comparing "was it found" with c.https checks both directions. With the opposite check below,
    // exactly one of the two security sentences must appear for each endpoint.
    EXPECT_EQ(
        text.find("Remote MCP access is protected with end-to-end HTTPS.\n") != std::string::npos,
        c.https)
        << text;
    EXPECT_EQ(
        text.find("is not HTTPS; its traffic is not encrypted in transit.\n") != std::string::npos,
        !c.https)
        << text;
    EXPECT_THAT(text,
                HasSubstr(c.https ? "  Transport Hosted remote (HTTPS \u2192 edge \u2192 origin)\n"
                                  : "  Transport Hosted remote (not HTTPS)\n"))
        << text;
  }
}

TEST_F(AboutTest, ErrorStatusAndUnreachableGateway) {
  // An error status still proves that the edge answered, so 503 is reported as reachable with its
  // code, but the MCP URL line is left out.
  fake.route("GET", "/health", replies::text("down", 503));
  // The stored mode is matched with its case: "Remote" is not "remote", so the card reports that
  // no transport is configured.
  std::ofstream(dir / "setup-transport-mode") << "Remote";
  std::string text = run(fake.base_url());
  EXPECT_THAT(text, HasSubstr("  Transport Not configured (run setup)\n"));
  EXPECT_THAT(text,
              ::testing::ContainsRegex("    Edge:       reachable \\(HTTP 503; [0-9]+ms\\)\n"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("MCP URL")));

  std::string dead;
  {
    FakeService gone;
    dead = gone.base_url();
  }
  text = run(dead);
  EXPECT_THAT(text, HasSubstr("    Edge:       unreachable ("));
  EXPECT_THAT(text, HasSubstr("  Security\n"));
}

TEST(AboutParts, EdgeLocationAndLabels) {
  EXPECT_EQ(server::edge_location("8a1b2c3d-SJC"), "SJC");
  // A value with no usable location gives "unknown": here one that is too short and, below, one
  // that ends in a control byte.
  EXPECT_EQ(server::edge_location("ab"), "unknown");
  EXPECT_EQ(server::edge_location("abc\x01"), "unknown");
  EXPECT_EQ(server::transport_label("/nonexistent/qx", "https://mcp.example"),
            "Not configured (run setup)");
}

// The command's settings come from the vars map instead of the process environment, so a test sets
// or erases entries there. HOME points at a temporary folder with no saved credentials until a
// test writes them.
class VerifyKeyTest : public ::testing::Test {
 protected:
  VerifyKeyTest() {
    home = fs::temp_directory_path() / ("qx-verify-" + std::to_string(std::random_device{}()));
    fs::create_directories(home);
    vars["HOME"] = home.string();
    vars["QUORVELANTRIX_API_URL"] = fake.base_url();
  }
  ~VerifyKeyTest() override { fs::remove_all(home); }

  int run(bool json) {
    // Both streams are emptied first, so a test can call run() several times and compare the full
    // output of the latest call. Requests recorded by the fake are not reset and keep
    // accumulating.
    out.str("");
    err.str("");
    server::VerifyKeyIo io;
    // An absent name gives nullopt rather than an empty string. The view is turned into a
    // std::string because this map's find does not accept a string_view.
    io.env = [this](std::string_view name) -> std::optional<std::string> {
      auto it = vars.find(std::string(name));
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
    io.out = &out;
    io.err = &err;
    // Waits that the client requests through this hook return at once, so they add no time to the
    // test.
    io.client_options.sleeper = [](std::chrono::milliseconds) {};
    return server::run_verify_key(json, std::move(io));
  }

  FakeService fake;
  fs::path home;
  std::map<std::string, std::string> vars;
  std::ostringstream out, err;
};

constexpr std::string_view kNamed =
    R"({"id":"11111111-1111-4111-8111-111111111111","email":"a@b.example","name":"Ann",)"
    R"("created_at":"2026-01-01"})";
constexpr std::string_view kNameless =
    R"({"id":"11111111-1111-4111-8111-111111111111","email":"a@b.example",)"
    R"("created_at":"2026-01-01"})";

TEST_F(VerifyKeyTest, ValidKeyInBothForms) {
  vars["QUORVELANTRIX_API_KEY"] = "k-1";
  fake.route("GET", "/api/v1/auth/me", replies::json(std::string(kNamed)));
  EXPECT_EQ(run(false), 0);
  // The readable form goes to standard error and leaves standard output empty; the JSON form below
  // does the reverse, so a script can parse standard output by itself.
  EXPECT_EQ(err.str(), "API key is valid!\nUser: Ann (a@b.example)\n");
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(fake.requests().at(0).header("X-API-Key"), "k-1");

  EXPECT_EQ(run(true), 0);
  EXPECT_EQ(out.str(),
            "{\n  \"user\": {\n    \"email\": \"a@b.example\",\n    \"id\": "
            "\"11111111-1111-4111-8111-111111111111\",\n    \"name\": \"Ann\"\n  },\n"
            "  \"valid\": true\n}\n");
  EXPECT_EQ(err.str(), "");

  // Routing the same path again replaces the earlier reply. With no name in it, the text form
  // leaves the name's place empty and the JSON form drops the key instead of writing null or "".
  fake.route("GET", "/api/v1/auth/me", replies::json(std::string(kNameless)));
  EXPECT_EQ(run(false), 0);
  EXPECT_EQ(err.str(), "API key is valid!\nUser:  (a@b.example)\n");
  EXPECT_EQ(run(true), 0);
  EXPECT_THAT(out.str(), ::testing::Not(HasSubstr("\"name\"")));
}

TEST_F(VerifyKeyTest, SavedCredentialsAreUsed) {
  fs::create_directories(home / ".quorvelantrix");
  std::ofstream(home / ".quorvelantrix" / "credentials.json") << R"({"api_key":"saved-k"})";
  fake.route("GET", "/api/v1/auth/me", replies::json(std::string(kNamed)));
  EXPECT_EQ(run(false), 0);
  EXPECT_EQ(fake.requests().at(0).header("X-API-Key"), "saved-k");
}

TEST_F(VerifyKeyTest, TheSavedAddressIsUsedWithoutTouchingTheEnvironment) {
  // Worker threads run while the command does, so the address it resolves
  // must reach the request through the configuration alone.
  vars.erase("QUORVELANTRIX_API_URL");
  fs::create_directories(home / ".quorvelantrix");
  std::ofstream(home / ".quorvelantrix" / "credentials.json")
      << R"({"api_url":")" << fake.base_url() << R"(","api_key":"saved-k"})";
  fake.route("GET", "/api/v1/auth/me", replies::json(std::string(kNamed)));
  const char* before = ::getenv("QUORVELANTRIX_API_URL");
  // The value is copied before the command runs because the pointer from getenv may not survive a
  // later change to the environment. The optional also keeps "unset" distinct from "set but
  // empty".
  const std::optional<std::string> url_before =
      before ? std::optional<std::string>(before) : std::nullopt;
  EXPECT_EQ(run(true), 0);
  // The address exists only in the credentials file and not in vars, so one request arriving at
  // the fake shows that the saved address was used.
  EXPECT_EQ(fake.request_count(), 1u);
  const char* after = ::getenv("QUORVELANTRIX_API_URL");
  EXPECT_EQ(after ? std::optional<std::string>(after) : std::nullopt, url_before);
}

TEST_F(VerifyKeyTest, Failures) {
  EXPECT_EQ(run(false), 1);
  EXPECT_EQ(err.str(),
            "Error: Missing credentials: Set QUORVELANTRIX_API_KEY or QUORVELANTRIX_JWT for "
            "authentication\n");
  EXPECT_EQ(out.str(), "");
  // A failure in JSON form is a single line on standard output, unlike the indented object printed
  // for a valid key.
  EXPECT_EQ(run(true), 1);
  EXPECT_EQ(out.str(),
            "{\"valid\": false, \"error\": \"Missing credentials: Set QUORVELANTRIX_API_KEY or "
            "QUORVELANTRIX_JWT for authentication\"}\n");
  EXPECT_EQ(fake.request_count(), 0u);

  vars["QUORVELANTRIX_API_KEY"] = "bad";
  // The quotes in the message test escaping: they appear as they are in the text form and as \" in
  // the JSON form, which must still parse.
  fake.route("GET", "/api/v1/auth/me", replies::error(401, "Invalid \"key\""));
  EXPECT_EQ(run(false), 1);
  EXPECT_EQ(err.str(), "API key verification failed: HTTP error (401): Invalid \"key\"\n");
  EXPECT_EQ(run(true), 1);
  EXPECT_EQ(out.str(),
            "{\"valid\": false, \"error\": \"HTTP error (401): Invalid \\\"key\\\"\"}\n");
  const auto doc = nlohmann::json::parse(out.str());
  EXPECT_EQ(doc["valid"], false);
  EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace qx::testing
