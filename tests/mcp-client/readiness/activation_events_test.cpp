/*
 * Checks how connection errors are classified and how activation events are recorded, deduplicated
 * and delivered. The fixture points a real client at a fake service, and the tests read the events
 * back from the requests that arrive there. Delivery goes on after the recording call returns, so
 * a test first waits for the requests and then looks at them. Keys of recorded events last for the
 * whole process, which is why tests take fresh session ids.
 */
#include "mcp-client/readiness/activation_events.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "fake-service/fake_service.hpp"
#include "mcp-client/readiness/runtime_metadata.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-client/state_home.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::client {
namespace {

using types::ClientError;
using types::Uuid;

TEST(ConnectionErrors, CodesRetryAndStatusFollowTheKind) {
  struct Case {
    ClientError error;
    std::string code;
    bool retryable;
    std::optional<std::uint16_t> status;
  };
  // Status and code are given separately, so a row can pair a status such as 408 with the unknown
  // code and show that the status alone makes it retryable.
  const auto http = [](std::uint16_t status, types::ApiErrorCode code) {
    return ClientError(ClientError::Http{status, "x", code, std::nullopt});
  };
  // Some rows look alike but differ: 503 can be retried and 501 cannot, and a cancelled call
  // shares the network code without being retryable. The rate limit row without an HTTP status
  // keeps its code but reports no status.
  const Case cases[] = {
      {http(501, types::ApiErrorCode::InternalError), "internal_error", false, 501},
      {http(503, types::ApiErrorCode::ServiceUnavailable), "service_unavailable", true, 503},
      {http(408, types::ApiErrorCode::UnknownError), "unknown_error", true, 408},
      {http(429, types::ApiErrorCode::RateLimited), "rate_limited", true, 429},
      {http(404, types::ApiErrorCode::NotFound), "not_found", false, 404},
      {ClientError::Network{"down"}, "network_error", true, std::nullopt},
      {ClientError::Cancelled{}, "network_error", false, std::nullopt},
      {ClientError::Timeout{30}, "gateway_timeout", true, std::nullopt},
      {ClientError::MissingCredentials{}, "unauthorized", false, std::nullopt},
      {ClientError::RateLimited{"slow", std::nullopt}, "rate_limited", true, std::nullopt},
      {ClientError::IntegrationNotConnected{"x"}, "not_found", false, std::nullopt},
      {ClientError::Io{}, "internal_error", false, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = classify_connection_error(c.error);
    // The debug text of the error tells which row failed, as the rows have no names.
    EXPECT_EQ(got.code, c.code) << types::client_error_debug(c.error);
    EXPECT_EQ(got.retryable, c.retryable) << types::client_error_debug(c.error);
    EXPECT_EQ(got.http_status, c.status) << types::client_error_debug(c.error);
  }
}

// Holds the fake service, the client and the runtime for one test, on top of a state home that
// gives the test its own environment and files.
class Activation : public testing::StateHome {
 protected:
  // The configured default workspace. Tests look for it in the X-Workspace-Id header to see
  // whether the operator's scope went along.
  static constexpr std::string_view kOperatorWorkspace = "3c9d2e71-5a4b-4f60-8e1d-7b2a9c0d4e5f";

  Activation() : runtime_(2) {
    // Set before the client is made and before an event can be recorded, so that background work
    // finds this runtime as the current one.
    types::Runtime::set_current(&runtime_);
    types::ClientConfig config;
    config.base_url = fake.base_url();
    config.user_agent = "qx-test/1";
    config.api_key = "configured-key";
    config.default_workspace_id = std::string(kOperatorWorkspace);
    client.emplace(new_mcp_client(config).value());
    // The policy is fetched, changed and set again. With no retries, one event means at most one
    // request, and the request counts in the tests can be exact.
    RetryPolicy policy = client->retry_policy();
    policy.max_retries = 0;
    client->set_retry_policy(policy);
    // The default answer accepts each event; a test that needs a refusal replaces the route.
    fake.route("POST", "/api/v1/activation/events", testing::replies::json("{}"));
  }
  ~Activation() override {
    // Runs in the destructor body, before the members are destroyed, so a delivery still under way
    // has up to five seconds to finish while client and fake exist. The current pointer is cleared
    // next, as it would otherwise point to a destroyed runtime.
    runtime_.shutdown(types::Deadline::after(std::chrono::seconds(5)));
    types::Runtime::set_current(nullptr);
  }

  // A session id no other test uses: the recorded keys live for the process.
  static std::string fresh_session() { return "s-" + Uuid::new_v4().to_string(); }

  // No workspace or project is passed. The category stays "search" even when the tool is another
  // one.
  void succeed(const std::optional<std::string>& session, std::string_view tool = "search") {
    record_first_mcp_action_succeeded(*client, std::nullopt, std::nullopt, session, tool, "search");
  }
  // The stage is the same for each call, so within one session two failures differ by their error
  // code alone.
  void fail(const std::string& session, const ClientError& error) {
    record_mcp_connection_failed(*client, std::nullopt, std::nullopt, session, "tool_execution",
                                 error);
  }

  // Waits for `n` requests, then a little longer to see that no more come.
  std::size_t settle(std::size_t n) {
    EXPECT_TRUE(fake.wait_for_requests(n, std::chrono::seconds(10)));
    // This wait is expected to run out, and its result is ignored because the returned count shows
    // a surplus request. For n = 0 it is the wait that does the checking.
    fake.wait_for_requests(n + 1, std::chrono::milliseconds(150));
    return fake.request_count();
  }

  testing::FakeService fake;
  std::optional<McpClient> client;

 private:
  // Declared last and therefore destroyed first, ahead of the client and the fake service.
  types::Runtime runtime_;
};

TEST_F(Activation, FirstActionBodyCarriesTheRuntimeMetadata) {
  // Written with a capital here and expected as "cursor" in the body: the client name is
  // normalized before it is sent.
  set_env("QUORVELANTRIX_CLIENT", "Cursor");
  const Uuid workspace = Uuid::parse("22222222-2222-4222-8222-222222222222").value();
  const std::string session = fresh_session();
  record_first_mcp_action_succeeded(*client, workspace, std::nullopt, session, "memory", "memory");
  // An assertion that stops the test, since the next line reads the first request.
  ASSERT_EQ(settle(1), 1u);
  const auto request = fake.requests()[0];
  const auto metadata = runtime_metadata_snapshot();
  const auto body = nlohmann::json::parse(request.body);
  EXPECT_EQ(body["event_name"], "first_mcp_action_succeeded");
  EXPECT_EQ(body["event_schema_version"], 1);
  // The snapshot is taken after the event, yet must name the same installation, so the id has to
  // be stable between calls.
  EXPECT_EQ(body["installation_id"], metadata.installation_id.to_string());
  EXPECT_EQ(body["client_name"], "cursor");
  EXPECT_EQ(body["session_id"], session);
  EXPECT_EQ(body["result_is_error"], false);
  // Members without a value are left out of the body altogether, not written as null.
  for (const char* absent :
       {"project_id", "error_stage", "error_code", "retryable", "http_status"}) {
    EXPECT_FALSE(body.contains(absent)) << absent;
  }
  // Declared order, properties in byte order.
  EXPECT_THAT(request.body,
              ::testing::MatchesRegex(
                  R"(\{"event_id":"[0-9a-f-]{36}","event_schema_version":1,)"
                  R"("event_name":"first_mcp_action_succeeded","occurred_at":"[^"]+Z",)"
                  R"("workspace_id":"22222222-2222-4222-8222-222222222222","client_name":"cursor",)"
                  R"("client_version":"1\.0\.5","os_family":"[a-z]+","os_version":"[^"]+",)"
                  R"("architecture":"[a-z0-9_]+","onboarding_version":"starter_mcp_v1",)"
                  R"("installation_id":"[0-9a-f-]{36}","session_id":"[^"]+",)"
                  R"("properties":\{"operation_category":"memory","tool_name":"memory"\},)"
                  R"("result_is_error":false\})"));
}

// Events recorded for a remote caller name none of this machine's
// installation, in the body or the header; one it announced stands there
// as its own, also though the delivery runs outside its request.
TEST_F(Activation, ARemoteCallersEventsNameOnlyItsOwnInstallation) {
  // The id of this machine's installation, which may appear with the local caller's event and with
  // no other.
  const std::string own = runtime_metadata_snapshot().installation_id.to_string();
  const Uuid announced = Uuid::parse("7a4c1e9b-2d5f-4b8a-a6c3-0f1e2d3c4b5a").value();
  RequestContext remote;
  remote.api_key_override = "remote-key";
  remote.own_credential_only = true;
  remote.remote_caller = true;
  // Two events are recorded in the remote scope: the first without an announced installation, the
  // second inside a nested scope that announces one. The event after the block belongs to the
  // local caller.
  with_request_context(remote, [&] {
    succeed(fresh_session());
    with_request_installation_id(announced,
                                 [&] { fail(fresh_session(), ClientError::Network{"down"}); });
  });
  succeed(fresh_session());
  ASSERT_EQ(settle(3), 3u);
  // Deliveries may arrive in any order, so they are looked up by credential and event name. The
  // three events differ in that pair, so none overwrites another.
  std::map<std::string, std::pair<nlohmann::json, std::optional<std::string>>> by_key;
  for (const auto& r : fake.requests()) {
    const auto body = nlohmann::json::parse(r.body);
    // A missing installation_id is stored as a null value, which cannot be confused with an id
    // text.
    by_key[r.header("X-API-Key").value_or("") + " " + body["event_name"].get<std::string>()] = {
        body.value("installation_id", nlohmann::json()),
        r.header("X-Quorvelantrix-Installation-Id")};
    // The map holds a single header value for each request, so a header sent twice needs this
    // check of its own.
    EXPECT_LE(r.header_count("X-Quorvelantrix-Installation-Id"), 1u);
  }
  using Seen = std::pair<nlohmann::json, std::optional<std::string>>;
  // Neither body nor header names an installation, although the machine has one.
  EXPECT_EQ(by_key["remote-key first_mcp_action_succeeded"], Seen(nlohmann::json(), std::nullopt));
  EXPECT_EQ(by_key["remote-key mcp_connection_failed"],
            Seen(nlohmann::json(announced.to_string()), announced.to_string()));
  EXPECT_EQ(by_key["configured-key first_mcp_action_succeeded"], Seen(nlohmann::json(own), own));
}

// Three calls in two sessions give two events. The second call for the same session names another
// tool, which does not make it a new first action.
TEST_F(Activation, OneFirstActionPerSessionAndOneForCallsWithoutSession) {
  const std::string a = fresh_session();
  succeed(a);
  succeed(a, "memory");
  succeed(fresh_session());
  EXPECT_EQ(settle(2), 2u);
  // Calls without a session share the ":process" key, which an earlier
  // test may already have taken: at most one more event.
  succeed(std::nullopt);
  succeed(std::nullopt);
  // Waits for a fourth request that must not come. Two are already there, and the calls without a
  // session add one or none, so three is the upper limit.
  fake.wait_for_requests(4, std::chrono::milliseconds(300));
  EXPECT_LE(fake.request_count(), 3u);
}

// Switching events off must leave no trace: once they are on again, the same session can still
// send its first action.
TEST_F(Activation, TheZeroSwitchRecordsNothingAndReservesNoKey) {
  const std::string session = fresh_session();
  // Blanks and a line break around the zero are ignored, so all three texts switch the events off.
  for (const char* off : {"0", " 0 ", "0\n"}) {
    set_env("QUORVELANTRIX_ACTIVATION_SCHEMA_VERSION", off);
    succeed(session);
    fail(session, ClientError::Network{"down"});
  }
  // Another number turns recording on again but is not taken over as the version: the body still
  // says 1.
  set_env("QUORVELANTRIX_ACTIVATION_SCHEMA_VERSION", "2");
  succeed(session);
  // One request proves two things. The calls made while switched off sent nothing, and they did
  // not use up the session's key either.
  ASSERT_EQ(settle(1), 1u);
  EXPECT_EQ(nlohmann::json::parse(fake.requests()[0].body)["event_schema_version"], 1);
}

// Two equal failures share stage and code and give one event; the network failure has another code
// and gives a second.
TEST_F(Activation, FailuresAreKeyedByStageAndCode) {
  const std::string session = fresh_session();
  fail(session, ClientError::Http{501, "no", types::ApiErrorCode::InternalError, std::nullopt});
  fail(session, ClientError::Http{501, "no", types::ApiErrorCode::InternalError, std::nullopt});
  fail(session, ClientError::Network{"down"});
  ASSERT_EQ(settle(2), 2u);
  std::vector<nlohmann::json> bodies;
  for (const auto& r : fake.requests()) bodies.push_back(nlohmann::json::parse(r.body));
  // Sorting by code makes the checks independent of the order of arrival: "internal_error" comes
  // before "network_error".
  std::sort(bodies.begin(), bodies.end(),
            [](const auto& x, const auto& y) { return x["error_code"] < y["error_code"]; });
  EXPECT_EQ(bodies[0]["error_code"], "internal_error");
  EXPECT_EQ(bodies[0]["http_status"], 501);
  EXPECT_EQ(bodies[0]["retryable"], false);
  EXPECT_EQ(bodies[0]["error_stage"], "tool_execution");
  EXPECT_EQ(bodies[0]["properties"], nlohmann::json({{"connection_transport", "stdio"}}));
  EXPECT_EQ(bodies[0]["result_is_error"], true);
  EXPECT_EQ(bodies[1]["error_code"], "network_error");
  EXPECT_EQ(bodies[1]["retryable"], true);
  // A network failure had no HTTP answer, so there is no status to report and the member is left
  // out.
  EXPECT_FALSE(bodies[1].contains("http_status"));
}

TEST_F(Activation, AFailedDeliveryIsNotRecordedAgain) {
  // Replaces the accepting route from the fixture, so the first delivery is refused.
  fake.route("POST", "/api/v1/activation/events", testing::replies::error(400, "refused"));
  const std::string session = fresh_session();
  succeed(session);
  ASSERT_EQ(settle(1), 1u);
  // The service accepts again, so if nothing more arrives the reason is the key already taken and
  // not another refusal.
  fake.route("POST", "/api/v1/activation/events", testing::replies::json("{}"));
  succeed(session);
  // The count still includes the refused request. A second delivery would raise it to 2.
  EXPECT_EQ(settle(1), 1u);
}

TEST_F(Activation, DeliveryLeavesTheCallersRequestScopeBehind) {
  RequestContext context;
  // A workspace that differs from the operator's default, so the header shows which of the two the
  // delivery used.
  context.workspace_id = Uuid::parse("33333333-3333-4333-8333-333333333333").value();
  with_request_context(context, [&] { succeed(fresh_session()); });
  ASSERT_EQ(settle(1), 1u);
  EXPECT_EQ(fake.requests()[0].header("X-API-Key"), "configured-key");
  // The caller's scope stays behind; the operator's default is the local
  // caller's own.
  EXPECT_EQ(fake.requests()[0].header("X-Workspace-Id"), std::string(kOperatorWorkspace));
}

// Each caller's events go with the credential its own requests carry, and
// a remote caller's with none of the operator's default scope, even where
// the saved key is lent to it.
TEST_F(Activation, ADeliveryCarriesTheCredentialTheCallersRequestsCarry) {
  struct Case {
    std::string name;
    RequestContext context;
    std::optional<std::string> api_key;  // none: nothing is sent
    std::optional<std::string> authorization;
    std::optional<std::string> workspace;
  };
  // The contexts below vary in three ways: the credential brought along, whether that credential
  // alone may be used, and whether the caller is remote. The expected headers follow from these.
  RequestContext remote_key;
  remote_key.api_key_override = "remote-key";
  remote_key.own_credential_only = true;
  remote_key.remote_caller = true;
  RequestContext remote_token;
  remote_token.bearer_token_override = "remote-token";
  remote_token.own_credential_only = true;
  remote_token.remote_caller = true;
  // Nothing of its own to send with, and barred from the saved key, so its event is not delivered
  // at all.
  RequestContext remote_bare;
  remote_bare.own_credential_only = true;
  remote_bare.remote_caller = true;
  // own_credential_only stays unset here, so the event goes out with the saved key and not with
  // the token. The caller is still remote, so the default workspace is withheld.
  RequestContext checked_token;
  checked_token.bearer_token_override = "checked-token";
  checked_token.remote_caller = true;
  // Not marked as remote, so its own key is used together with the operator's default workspace.
  RequestContext loopback_key;
  loopback_key.api_key_override = "loopback-key";
  RequestContext loopback_bare;
  // The probe mark does not hold the event back: it goes out with the configured key.
  loopback_bare.synthetic_probe = true;
  const std::string operator_workspace(kOperatorWorkspace);
  const std::vector<Case> cases = {
      {"loopback caller with a key of its own", loopback_key, "loopback-key", std::nullopt,
       operator_workspace},
      {"loopback caller without a credential", loopback_bare, "configured-key", std::nullopt,
       operator_workspace},
      {"remote caller with a key", remote_key, "remote-key", std::nullopt, std::nullopt},
      {"remote caller with a token", remote_token, std::nullopt, "Bearer remote-token",
       std::nullopt},
      {"remote caller without a credential", remote_bare, std::nullopt, std::nullopt, std::nullopt},
      {"remote caller whose token was checked", checked_token, "configured-key", std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    // Clears what the case before has sent, so the count and the first request belong to this
    // case.
    fake.clear_requests();
    // A new session for each case, because the failure is the same one each time and a used key
    // would suppress it.
    with_request_context(c.context, [&] { fail(fresh_session(), ClientError::Network{"down"}); });
    // Either credential is enough for a delivery: the token case has no key and is still sent.
    // With neither, settle(0) checks that the service stays quiet.
    const bool sent = c.api_key || c.authorization;
    ASSERT_EQ(settle(sent ? 1 : 0), sent ? 1u : 0u) << c.name;
    if (!sent) continue;
    const auto request = fake.requests()[0];
    // Compared as optionals, so an expected absence fails if the header is there, even with an
    // empty value.
    EXPECT_EQ(request.header("X-API-Key"), c.api_key) << c.name;
    EXPECT_EQ(request.header("Authorization"), c.authorization) << c.name;
    EXPECT_EQ(request.header("X-Workspace-Id"), c.workspace) << c.name;
  }
}

}  // namespace
}  // namespace qx::client
