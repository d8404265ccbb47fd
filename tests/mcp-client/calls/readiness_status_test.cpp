// Readiness status: the refusals that send nothing, the request's query and
// headers, and the identity-and-schema check of the reply.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-client/calls/readiness_status.hpp"
#include "mcp-client/client_fixture.hpp"

namespace qx::testing {
namespace {

using nlohmann::json;

// The first id is the installation asked about. The second plays the foreign installation in the
// mismatch cases, and also fills last_event_id, where it causes no refusal in the matching case.
constexpr std::string_view kStatusInstall = "77777777-7777-4777-8777-777777777777";
constexpr std::string_view kStatusOther = "88888888-8888-4888-8888-888888888888";

// Builds one evidence entry. Installation and harness are parameters here as well as in
// status_reply, so an entry can disagree with the reply that holds it.
json evidence(std::string_view installation, std::string_view harness) {
  return {{"installation_id", installation},
          {"harness_id", harness},
          {"stage", "configured"},
          {"status", "verified"},
          {"source", "managed_mcp_config"},
          {"occurred_at", "2026-01-01T00:00:00Z"},
          {"received_at", "2026-01-01T00:00:01Z"},
          {"last_event_id", kStatusOther}};
}

// Schema, installation and harness go in unchecked, which lets a case break exactly one of them.
// The list is taken by value and moved into the reply.
std::string status_reply(int schema, std::string_view installation, std::string_view harness,
                         json list) {
  return json{{"event_schema_version", schema},
              {"installation_id", installation},
              {"harness_id", harness},
              {"evidence", std::move(list)}}
      .dump();
}

class ReadinessStatusCallsTest : public ClientFixture {
 protected:
  // A real, non-nil identity, which the calls that are meant to reach the service need.
  types::Uuid install = types::Uuid::parse(kStatusInstall).value();
};

TEST_F(ReadinessStatusCallsTest, RefusalsSendNothing) {
  auto cfg = config();
  cfg.omit_runtime_metadata = true;
  auto unmanaged = make_client(cfg);
  // The id is nil as well, yet the expected message is the one about the managed runtime. That
  // fixes the order: the runtime is checked before the identity.
  auto r = client::fetch_harness_readiness_status(unmanaged, types::Uuid{}, client::ClientKind::Claude);
  ASSERT_FALSE(r.ok());
  // Both sides go through to_string, so the comparison covers the kind of error as well as its
  // message without spelling out the prefix.
  EXPECT_EQ(types::to_string(r.error()),
            types::to_string(types::ClientError::Validation{
                "Harness readiness status is available only to a managed local runtime"}));
  // This client keeps its runtime metadata, so the call passes the first check and the nil id is
  // what stops it.
  auto nil = client::fetch_harness_readiness_status(make_client(), types::Uuid{},
                                                    client::ClientKind::Claude);
  ASSERT_FALSE(nil.ok());
  EXPECT_EQ(types::to_string(nil.error()),
            types::to_string(types::ClientError::Validation{
                "Harness readiness status requires an existing installation identity"}));
  // Both clients talk to the same fake, so one zero covers both refusals.
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(ReadinessStatusCallsTest, RequestCarriesTheHarnessInQueryAndHeaders) {
  // The reply must name the same harness as the request, or the identity check would refuse it
  // before the headers could be examined. The hyphenated word is the form expected in query,
  // header and reply alike.
  fake.route("GET", "/api/v1/harness-readiness/status",
             replies::json(status_reply(1, kStatusInstall, "chatgpt-gateway", json::array())));
  auto got = client::fetch_harness_readiness_status(make_client(), install,
                                                    client::ClientKind::ChatgptGateway);
  ASSERT_TRUE(got.ok()) << types::to_string(got.error());
  // No evidence yet is a valid answer and not an error.
  EXPECT_TRUE(got->evidence.empty());
  const auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].query,
            "installation_id=" + std::string(kStatusInstall) + "&harness_id=chatgpt-gateway");
  EXPECT_EQ(seen[0].header("X-Quorvelantrix-Client"), std::optional<std::string>("chatgpt-gateway"));
  EXPECT_EQ(seen[0].header("X-Quorvelantrix-Installation-Id"),
            std::optional<std::string>(kStatusInstall));
  EXPECT_EQ(seen[0].header("X-Quorvelantrix-MCP-Runtime"), std::optional<std::string>("1"));
  // Reading a header's value would not reveal that it was sent twice, so each name is counted as
  // well.
  for (const char* name : {"X-Quorvelantrix-Client", "X-Quorvelantrix-Installation-Id",
                           "X-Quorvelantrix-MCP-Runtime"})
    EXPECT_EQ(seen[0].header_count(name), 1u) << name;
}

TEST_F(ReadinessStatusCallsTest, ReplyMustMatchTheRequest) {
  struct Case {
    const char* name;
    std::string reply;
    bool ok;
  };
  // Each failing case departs from the matching one in a single respect. The last two have a
  // correct outer identity and a wrong entry inside, so checking only the outer members would let
  // them through.
  const Case cases[] = {
      {"matching", status_reply(1, kStatusInstall, "claude", json::array({evidence(kStatusInstall, "claude")})),
       true},
      {"schema 2", status_reply(2, kStatusInstall, "claude", json::array()), false},
      {"other installation", status_reply(1, kStatusOther, "claude", json::array()), false},
      {"other harness", status_reply(1, kStatusInstall, "cursor", json::array()), false},
      {"evidence of another installation",
       status_reply(1, kStatusInstall, "claude", json::array({evidence(kStatusOther, "claude")})), false},
      {"evidence of another harness",
       status_reply(1, kStatusInstall, "claude", json::array({evidence(kStatusInstall, "codex")})), false},
  };
  auto c = make_client();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Registering the route again replaces the reply for the next case while the client stays the
    // same.
    fake.route("GET", "/api/v1/harness-readiness/status", replies::json(k.reply));
    auto got = client::fetch_harness_readiness_status(c, install, client::ClientKind::Claude);
    // Asserted, not merely expected, because the next step reads the error, which exists only when
    // the call failed.
    ASSERT_EQ(got.ok(), k.ok);
    if (!k.ok) {
      EXPECT_EQ(types::to_string(got.error()),
                types::to_string(types::ClientError::Validation{
                    "Harness readiness status response identity or schema did not match the "
                    "request"}));
    }
  }
}

TEST_F(ReadinessStatusCallsTest, OneRetryOnly) {
  const std::string ok = status_reply(1, kStatusInstall, "claude", json::array());
  // One 503 followed by a good reply: the call succeeds on its second request.
  fake.route("GET", "/api/v1/harness-readiness/status",
             replies::failing_then(503, 1, replies::json(ok)));
  auto c = make_client();
  EXPECT_TRUE(client::fetch_harness_readiness_status(c, install, client::ClientKind::Claude).ok());
  EXPECT_EQ(fake.request_count(), 2u);
  // Starts the count again, so that the final number covers the second scenario alone.
  fake.clear_requests();
  // A third attempt would meet the good reply. The failure together with a count of 2 therefore
  // shows that the call gives up after one retry.
  fake.route("GET", "/api/v1/harness-readiness/status",
             replies::failing_then(503, 2, replies::json(ok)));
  auto failed = client::fetch_harness_readiness_status(c, install, client::ClientKind::Claude);
  ASSERT_FALSE(failed.ok());
  ASSERT_NE(failed.error().get<types::ClientError::Http>(), nullptr);
  EXPECT_EQ(failed.error().get<types::ClientError::Http>()->status, 503);
  EXPECT_EQ(fake.request_count(), 2u);
}

}  // namespace
}  // namespace qx::testing
