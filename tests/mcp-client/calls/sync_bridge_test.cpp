// Sync-bridge calls on the fake service: exact bodies, identity refusals,
// claim limits, reply decoding and the masked request log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "mcp-client/bridge_home.hpp"
#include "mcp-client/calls/sync_bridge.hpp"
#include "support/captured_log.hpp"

namespace qx::testing {
namespace {

using client::SyncBridgeCheckout;
using types::Uuid;

// The same UUID as kInstall in the other letter case: this one is fed in, and the lower-case one
// is what the bodies must hold.
const std::string kInstallUpper = "AAAAAAAA-1111-4222-8333-BBBBBBBBBBBB";
const std::string kInstall = "aaaaaaaa-1111-4222-8333-bbbbbbbbbbbb";
const std::string kMachine = "cccccccc-2222-4333-8444-dddddddddddd";
// Parsed from upper case, and kBridge below from a braced, mixed-case form, so the expected
// lower-case, dashed text in paths and bodies proves that UUIDs are written in canonical form and
// not echoed.
const Uuid kEnrollment = Uuid::parse("EEEEEEEE-3333-4444-8555-FFFFFFFFFFFF").value();
const Uuid kBridge = Uuid::parse("{12345678-9abc-4def-8123-456789ABCDEF}").value();
const Uuid kProject = Uuid::parse("01010101-0101-4101-8101-010101010101").value();
const Uuid kWorkspace = Uuid::parse("02020202-0202-4202-8202-020202020202").value();

// Sets seven members and leaves the optional ones unset. kBareCheckoutText lists the same seven,
// so a member added here must be added there too.
SyncBridgeCheckout bare_checkout() {
  SyncBridgeCheckout c;
  c.checkout_id = "checkout-v1:one";
  c.checkout_locator = "loc-1";
  c.project_id = kProject;
  c.workspace_id = kWorkspace;
  c.repository_fingerprint = "git-common-dir-v1:fp";
  c.git_ref_kind = "detached";
  c.captured_at = "2025-01-02T03:04:05+00:00";
  return c;
}

// Adds the optional members to the bare checkout. One flag is true and the other false, which
// shows that a false value is sent while an unset one is left out.
SyncBridgeCheckout full_checkout() {
  SyncBridgeCheckout c = bare_checkout();
  c.repository_identity = "git-remote-v1:host/ns";
  c.git_ref_kind = "branch";
  c.git_branch = "main";
  c.git_commit_sha = "abc123";
  c.git_commit_timestamp = "2025-01-01T00:00:00+00:00";
  c.is_default_branch = true;
  c.dirty = false;
  return c;
}

// The serialized form of bare_checkout, with keys in alphabetical order. It is spliced into larger
// expected bodies and compared byte for byte, so spacing and order count.
const std::string kBareCheckoutText =
    R"({"captured_at":"2025-01-02T03:04:05+00:00","checkout_id":"checkout-v1:one",)"
    R"("checkout_locator":"loc-1","git_ref_kind":"detached",)"
    R"("project_id":"01010101-0101-4101-8101-010101010101",)"
    R"("repository_fingerprint":"git-common-dir-v1:fp",)"
    R"("workspace_id":"02020202-0202-4202-8202-020202020202"})";

// The serialized form of full_checkout. The optional members take their alphabetical places among
// the others instead of following them at the end.
const std::string kFullCheckoutText =
    R"({"captured_at":"2025-01-02T03:04:05+00:00","checkout_id":"checkout-v1:one",)"
    R"("checkout_locator":"loc-1","dirty":false,"git_branch":"main",)"
    R"("git_commit_sha":"abc123","git_commit_timestamp":"2025-01-01T00:00:00+00:00",)"
    R"("git_ref_kind":"branch","is_default_branch":true,)"
    R"("project_id":"01010101-0101-4101-8101-010101010101",)"
    R"("repository_fingerprint":"git-common-dir-v1:fp",)"
    R"("repository_identity":"git-remote-v1:host/ns",)"
    R"("workspace_id":"02020202-0202-4202-8202-020202020202"})";

// A complete redeem reply, built anew on each call so that a test can change or erase members
// without affecting another. The member "extra" is unknown to the decoder and must not make it
// fail.
nlohmann::json redeem_reply() {
  return {{"enrollment_id", kEnrollment.to_string()},
          {"workspace_id", kWorkspace.to_string()},
          {"workspace_name", "Team"},
          {"project_id", kProject.to_string()},
          {"project_name", "Shop"},
          {"expected_repository_identity", nullptr},
          {"expires_at", "2025-01-01T00:00:00Z"},
          {"status", "redeemed"},
          {"extra", 1}};
}

// Enrollment, heartbeat and claim calls need both local identities, so their tests call
// with_identities first. Acknowledgements and lease renewals carry no identity and work without
// it.
class SyncBridgeCallsTest : public BridgeHome {};

TEST_F(SyncBridgeCallsTest, BodiesAreSortedLowerCasedAndLeaveOutAbsentMembers) {
  // Upper-case and padded identities go out in canonical form.
  with_identities(kInstallUpper, "  " + std::string("CCCCCCCC-2222-4333-8444-DDDDDDDDDDDD") + "\n");
  fake.route("POST", "/api/v1/sync-bridge/enrollments/redeem",
             replies::json(redeem_reply().dump()));
  // The status is an arbitrary word because the client hands it on without checking it against a
  // list.
  fake.route("POST", "/api/v1/sync-bridge/enrollments/:e/activate",
             replies::json(R"({"enrollment_id":")" + kEnrollment.to_string() +
                           R"(","status":"whatever","refresh_request_id":")" +
                           kBridge.to_string() + R"("})"));
  // The heartbeat is answered without a body, which the client must turn into an empty JSON object
  // instead of a decoding error.
  fake.route("POST", "/api/v1/sync-bridge/heartbeat", replies::no_content());
  fake.route("POST", "/api/v1/sync-bridge/refresh-requests/claim", replies::json("{}"));
  auto c = make_client();

  auto redeemed = client::redeem_sync_bridge_enrollment(c, "tok-1");
  ASSERT_TRUE(redeemed.ok()) << types::to_string(redeemed.error());
  EXPECT_EQ(redeemed->project_name, "Shop");
  // The reply holds an explicit null here, which decodes as absent.
  EXPECT_FALSE(redeemed->expected_repository_identity.has_value());

  auto activated = client::activate_sync_bridge_enrollment(c, kEnrollment, kBridge, bare_checkout());
  ASSERT_TRUE(activated.ok()) << types::to_string(activated.error());
  EXPECT_EQ(activated->status, "whatever");

  const std::vector<SyncBridgeCheckout> two = {full_checkout(), bare_checkout()};
  auto beat = client::send_sync_bridge_heartbeat(c, two, "starting", kBridge);
  ASSERT_TRUE(beat.ok()) << types::to_string(beat.error());
  EXPECT_EQ(beat->get(), nlohmann::json::object());
  // An empty checkout list is valid and is sent as an empty array; the member is not left out.
  ASSERT_TRUE(client::send_sync_bridge_heartbeat(c, {}, "running", kBridge).ok());

  // One claim and 180 seconds lie within the allowed ranges, so both reach the body unchanged.
  auto claims = client::claim_sync_bridge_refresh(c, two, kBridge, 1, 180);
  ASSERT_TRUE(claims.ok()) << types::to_string(claims.error());
  EXPECT_TRUE(claims->empty());

  // The log follows the order of the calls: redeem, activate, two heartbeats, claim. The indexes
  // below depend on it.
  const auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 5u);
  // Redeeming sends no bridge instance; activation is the first call to name one. The version text
  // is pinned here, in the later bodies and in the masked log test, so a change to the version
  // sent has to update them together.
  EXPECT_EQ(seen[0].body,
            R"({"installation_id":"aaaaaaaa-1111-4222-8333-bbbbbbbbbbbb",)"
            R"("machine_id":"cccccccc-2222-4333-8444-dddddddddddd","mcp_version":"1.0.5",)"
            R"("token":"tok-1"})");
  EXPECT_EQ(seen[1].target,
            "/api/v1/sync-bridge/enrollments/eeeeeeee-3333-4444-8555-ffffffffffff/activate");
  EXPECT_EQ(seen[1].body,
            R"({"bridge_instance_id":"12345678-9abc-4def-8123-456789abcdef",)"
            R"("checkout":)" + kBareCheckoutText +
                R"(,"installation_id":"aaaaaaaa-1111-4222-8333-bbbbbbbbbbbb",)"
                R"("machine_id":"cccccccc-2222-4333-8444-dddddddddddd","mcp_version":"1.0.5"})");
  // Pieces shared by the expected heartbeat and claim bodies. They are joined in alphabetical
  // order of their keys, so each piece can hold only neighbouring members.
  const std::string bridge = R"("bridge_instance_id":"12345678-9abc-4def-8123-456789abcdef",)";
  const std::string ids =
      R"("installation_id":"aaaaaaaa-1111-4222-8333-bbbbbbbbbbbb",)"
      R"("machine_id":"cccccccc-2222-4333-8444-dddddddddddd",)";
  const std::string checkouts = R"("checkouts":[)" + kFullCheckoutText + "," + kBareCheckoutText + "],";
  // Heartbeat and claim name the version "version", while the enrollment calls use "mcp_version".
  EXPECT_EQ(seen[2].body, "{" + bridge + checkouts + ids +
                              R"("role":"hosted_sync_bridge","schema_version":1,)"
                              R"("state":"starting","version":"1.0.5"})");
  EXPECT_EQ(seen[3].body, "{" + bridge + R"("checkouts":[],)" + ids +
                              R"("role":"hosted_sync_bridge","schema_version":1,)"
                              R"("state":"running","version":"1.0.5"})");
  // The shared ids piece does not fit here, because lease_seconds sorts between installation_id
  // and machine_id. The wait of 20 seconds is not an argument of the call; the client adds it.
  EXPECT_EQ(seen[4].body, "{" + bridge + checkouts +
                              R"("installation_id":"aaaaaaaa-1111-4222-8333-bbbbbbbbbbbb",)"
                              R"("lease_seconds":180,)"
                              R"("machine_id":"cccccccc-2222-4333-8444-dddddddddddd",)"
                              R"("max_claims":1,"role":"hosted_sync_bridge","schema_version":1,)"
                              R"("version":"1.0.5","wait_seconds":20})");
}

TEST_F(SyncBridgeCallsTest, AckAndLeaseRenewalBodiesKeepTheirOrderAndNulls) {
  // One wildcard route answers both the ack and the heartbeat paths; the targets are checked
  // afterwards from the recorded requests.
  fake.route("POST", "/api/v1/*", replies::json("{}"));
  auto c = make_client();
  // The blank in the request id is there to show that the id is encoded as a path segment. With
  // neither detail nor result given, both must appear in the body as null.
  ASSERT_TRUE(client::acknowledge_refresh_request(c, "r 1", "c1", "lt", "failed", std::nullopt,
                                                  std::nullopt)
                  .ok());
  ASSERT_TRUE(client::acknowledge_refresh_request(c, "r1", "c1", "lt", "done", "stale",
                                                  types::JsonValue(nlohmann::json{{"n", 2.5}}))
                  .ok());
  // Five seconds is below the minimum lease, so 30 is expected in the body, the same lower bound
  // as for claims.
  ASSERT_TRUE(client::renew_refresh_lease(c, "r1", "c1", "lt", 5).ok());
  const auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 3u);
  // The finishing time is the clock's; only its place and form are pinned.
  const auto without_time = [](std::string body) {
    // Cuts the time out but leaves its quotes, so "finished_at":"2025-01-01T00:00:00Z" becomes
    // "finished_at":"". A body without the member is returned unchanged and then fails the
    // comparison, which expects the empty one.
    const std::string key = R"("finished_at":")";
    const auto at = body.find(key);
    if (at == std::string::npos) return body;
    // The search starts just past the opening quote, so it finds the closing one; an RFC 3339 time
    // contains no quotes itself.
    const auto end = body.find('"', at + key.size());
    // The form is checked before the text is erased. EXPECT is needed because the ASSERT macros
    // cannot be used in a function that returns a value.
    EXPECT_TRUE(
        types::Timestamp::parse_rfc3339(body.substr(at + key.size(), end - at - key.size())).ok());
    return body.erase(at + key.size(), end - at - key.size());
  };
  EXPECT_EQ(seen[0].target, "/api/v1/sync-bridge/refresh-requests/r%201/ack");
  // Absent values are written as null here, unlike the optional members of a checkout, which are
  // left out.
  EXPECT_EQ(without_time(seen[0].body),
            R"({"checkout_id":"c1","detail_code":null,"finished_at":"","lease_token":"lt",)"
            R"("result":null,"schema_version":1,"status":"failed"})");
  EXPECT_EQ(without_time(seen[1].body),
            R"({"checkout_id":"c1","detail_code":"stale","finished_at":"","lease_token":"lt",)"
            R"("result":{"n":2.5},"schema_version":1,"status":"done"})");
  EXPECT_EQ(seen[2].target, "/api/v1/sync-bridge/refresh-requests/r1/heartbeat");
  EXPECT_EQ(seen[2].body,
            R"({"checkout_id":"c1","lease_seconds":30,"lease_token":"lt","schema_version":1})");
}

TEST_F(SyncBridgeCallsTest, MissingIdentitiesRefuseBeforeSending) {
  // Accepts any method, so a call that wrongly went out would get an answer and show up in the
  // request count at the end.
  fake.route("*", "/api/v1/*", replies::json("{}"));
  auto c = make_client();
  using Call = std::function<Result<bool, types::ClientError>()>;
  // The four calls return different result types. This reduces each to success or its error, so
  // that one table can hold them all.
  const auto as_bool = [](auto r) -> Result<bool, types::ClientError> {
    if (!r) return qx::err(std::move(r).error());
    return true;
  };
  struct Named {
    const char* name;
    Call call;
    bool enrollment;  // enrolment calls word the refusal differently
  };
  const std::vector<Named> calls = {
      {"redeem", [&] { return as_bool(client::redeem_sync_bridge_enrollment(c, "t")); }, true},
      {"activate",
       [&] {
         return as_bool(
             client::activate_sync_bridge_enrollment(c, kEnrollment, kBridge, bare_checkout()));
       },
       true},
      {"heartbeat",
       [&] { return as_bool(client::send_sync_bridge_heartbeat(c, {}, "running", kBridge)); },
       false},
      {"claim",
       [&] { return as_bool(client::claim_sync_bridge_refresh(c, {}, kBridge, 1, 180)); }, false},
  };
  // A way of lacking an identity: prepare builds the state, and missing says which identity the
  // message must name.
  struct Setup {
    const char* name;
    std::function<void()> prepare;
    const char* missing;
  };
  // The installation is checked before the machine: the first row has neither, and the message
  // names the installation. A nil UUID is well formed but counts as no identity. The first row
  // sets nothing, so it stands ahead of the rows that set the variable.
  const Setup setups[] = {
      // The machine file must not even be created when the installation is unknown.
      {"no installation", [] {}, "installation"},
      {"nil installation",
       [&] { set_env("QUORVELANTRIX_INSTALLATION_ID", "00000000-0000-0000-0000-000000000000"); },
       "installation"},
      {"machine file is a folder",
       [&] {
         set_env("QUORVELANTRIX_INSTALLATION_ID", kInstall);
         // With a folder in its place, the machine id can be neither read from nor written to that
         // path. The installation is set in this row, so the refusal has to come from the machine
         // check.
         std::filesystem::create_directories(home / ".quorvelantrix" / "machine-id");
       },
       "machine"},
      {"machine file holds no UUID",
       [&] {
         set_env("QUORVELANTRIX_INSTALLATION_ID", kInstall);
         // Text that is not a UUID must lead to a refusal; it must not be sent on as the machine
         // id.
         write_file(home / ".quorvelantrix" / "machine-id", "not-a-uuid");
       },
       "machine"},
  };
  for (const auto& setup : setups) {
    SCOPED_TRACE(setup.name);
    // The order matters. Files from the previous row go first, then the identities are reset, and
    // prepare runs last; removing the folder after prepare would delete the machine-id this row
    // relies on.
    std::filesystem::remove_all(home / ".quorvelantrix");
    client::reset_local_identities_for_tests();
    setup.prepare();
    for (const auto& call : calls) {
      SCOPED_TRACE(call.name);
      auto r = call.call();
      // Must stop the test on failure, because the lines below read the error, which a successful
      // result does not have.
      ASSERT_FALSE(r.ok());
      const std::string who = call.enrollment ? "Sync bridge enrollment" : "Managed sync bridge";
      // Converted to a string because missing is a plain character pointer, and comparing it
      // directly with the literal would compare addresses.
      const std::string what = std::string(setup.missing) == "installation"
                                   ? "an installation identity"
                                   : "a machine identity";
      // The full text is pinned. A redeem without a machine identity, for instance, gives
      // "Validation error: Sync bridge enrollment requires a machine identity".
      EXPECT_EQ(types::to_string(r.error()), "Validation error: " + who + " requires " + what);
    }
    if (std::string(setup.name) == "no installation") {
      // Checked after all four calls have run, so none of them may have created the file on its
      // way to refusing.
      EXPECT_FALSE(std::filesystem::exists(home / ".quorvelantrix" / "machine-id"));
    }
  }
  // Four setups with four calls each make sixteen refusals, none of which may reach the service.
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(SyncBridgeCallsTest, ClaimLimitsAreClamped) {
  with_identities(kInstall, kMachine);
  fake.route("POST", "/api/v1/sync-bridge/refresh-requests/claim", replies::json("{}"));
  auto c = make_client();
  struct Case {
    std::uint32_t max_in, lease_in, max_out, lease_out;
  };
  // Claims are held to 1 through 8 and the lease to 30 through 900 seconds. The rows cover values
  // far outside, on the bounds and one step beyond: 29 rises to 30, 901 falls to 900, and 9 claims
  // become 8.
  const Case cases[] = {{0, 10, 1, 30}, {12, 1000, 8, 900}, {8, 180, 8, 180}, {3, 30, 3, 30},
                        {1, 29, 1, 30}, {9, 901, 8, 900}};
  for (const auto& k : cases) {
    // Without clearing, index 0 would remain the first row's request and the later rows would be
    // compared with the wrong body.
    fake.clear_requests();
    ASSERT_TRUE(client::claim_sync_bridge_refresh(c, {}, kBridge, k.max_in, k.lease_in).ok());
    const auto body = nlohmann::json::parse(fake.requests().at(0).body);
    EXPECT_EQ(body["max_claims"], k.max_out) << k.max_in;
    EXPECT_EQ(body["lease_seconds"], k.lease_out) << k.lease_in;
    // The wait stays at 20 whatever lease is asked for.
    EXPECT_EQ(body["wait_seconds"], 20);
  }
}

TEST_F(SyncBridgeCallsTest, ClaimRepliesDecode) {
  with_identities(kInstall, kMachine);
  // A minimal claim. It has no force member and a null reason, to show that the first defaults to
  // false and the second decodes as absent. The expiry arrives as lease_expires_at but is read
  // from expires_at in the decoded claim.
  const std::string claim =
      R"({"request_id":"r-1","checkout_id":"checkout-v1:one","project_id":")" +
      kProject.to_string() + R"(","workspace_id":")" + kWorkspace.to_string() +
      R"(","lease_token":"lt","lease_expires_at":"2025-05-05T00:00:00Z","reason":null})";
  struct Case {
    const char* name;
    Reply reply;
    std::optional<std::size_t> claims;  // none: the call fails
  };
  // Nothing to claim can arrive as an empty object, an empty list, an empty body or no content,
  // and each decodes to zero claims. The list may be called requests or claims, but a reply with
  // both names is refused, even when both lists are empty. A missing lease_token or a malformed
  // project id fails the whole reply.
  const Case cases[] = {
      {"empty object", replies::json("{}"), 0},
      {"empty list", replies::json(R"({"requests":[]})"), 0},
      {"empty body", replies::json(""), 0},
      {"no content", replies::no_content(), 0},
      {"requests", replies::json(R"({"requests":[)" + claim + "]}"), 1},
      {"claims alias", replies::json(R"({"claims":[)" + claim + "," + claim + "]}"), 2},
      {"data wrapped", replies::data_wrapped(R"({"requests":[)" + claim + "]}"), 1},
      {"claim without lease_token",
       replies::json(R"({"requests":[{"request_id":"r","checkout_id":"c","project_id":")" +
                     kProject.to_string() + R"(","workspace_id":")" + kWorkspace.to_string() +
                     R"("}]})"),
       std::nullopt},
      {"project not a UUID",
       replies::json(R"({"requests":[{"request_id":"r","checkout_id":"c","project_id":"p",)"
                     R"("workspace_id":")" + kWorkspace.to_string() + R"(","lease_token":"t"}]})"),
       std::nullopt},
      {"both names", replies::json(R"({"requests":[],"claims":[]})"), std::nullopt},
  };
  auto c = make_client();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Registered again for each row on the same path, so the newest reply has to take the place of
    // the one before.
    fake.route("POST", "/api/v1/sync-bridge/refresh-requests/claim", k.reply);
    auto r = client::claim_sync_bridge_refresh(c, {}, kBridge, 1, 180);
    if (!k.claims) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind(), types::ClientErrorKind::Serialization)
          << types::to_string(r.error());
      // A failed result holds no claims, so the checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(r.ok()) << types::to_string(r.error());
    // The alias row repeats one claim and expects 2, so duplicates are kept and not merged.
    ASSERT_EQ(r->size(), *k.claims);
    if (!r->empty()) {
      const auto& first = r->front();
      EXPECT_EQ(first.request_id, "r-1");
      EXPECT_EQ(first.project_id, kProject);
      EXPECT_EQ(first.lease_token, "lt");
      EXPECT_FALSE(first.force);
      EXPECT_EQ(first.expires_at, "2025-05-05T00:00:00Z");
      EXPECT_FALSE(first.reason.has_value());
    }
  }
}

TEST_F(SyncBridgeCallsTest, StatusAndActivationReplies) {
  with_identities(kInstall, kMachine);
  // A full status reply with a nested refresh. The single tests below change or drop one thing at
  // a time from this object.
  nlohmann::json status = {{"enrollment_id", kEnrollment.to_string()},
                           {"project_id", kProject.to_string()},
                           {"workspace_id", kWorkspace.to_string()},
                           {"status", "Ready"},
                           {"expires_at", "e"},
                           {"detail", nullptr},
                           {"heartbeat_fresh", true},
                           {"refresh",
                            {{"request_id", kBridge.to_string()},
                             {"status", "queued"},
                             {"reason", "initial"},
                             {"force", false},
                             {"attempt_count", 2},
                             {"created_at", "c"},
                             {"updated_at", "u"}}},
                           {"created_at", "c"},
                           {"updated_at", "u"}};
  // Spelled out with the real ids instead of placeholders, so swapping project and enrollment
  // would miss the route.
  const std::string status_path = "/api/v1/projects/" + kProject.to_string() +
                                  "/sync-bridge/enrollments/" + kEnrollment.to_string();
  auto c = make_client();

  fake.route("GET", status_path, replies::json(status.dump()));
  auto read = client::sync_bridge_enrollment_status(c, kProject, kEnrollment);
  ASSERT_TRUE(read.ok()) << types::to_string(read.error());
  EXPECT_EQ(read->status, "Ready");  // carried as sent, case and all
  ASSERT_TRUE(read->refresh.has_value());
  EXPECT_EQ(read->refresh->attempt_count, 2);
  // The detail member is present but null, which decodes as absent and is not an error.
  EXPECT_FALSE(read->detail.has_value());
  const auto seen = fake.requests().back();
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.query, "");
  EXPECT_EQ(seen.body, "");

  // The freshness flag has no default: leaving it out fails the decoding, where a null detail is
  // accepted.
  status.erase("heartbeat_fresh");
  fake.route("GET", status_path, replies::json(status.dump()));
  auto missing = client::sync_bridge_enrollment_status(c, kProject, kEnrollment);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), types::ClientErrorKind::Serialization);

  fake.route("GET", status_path, replies::error(404, "no such enrollment"));
  auto gone = client::sync_bridge_enrollment_status(c, kProject, kEnrollment);
  ASSERT_FALSE(gone.ok());
  // The typed accessor returns a null pointer for another kind of error, so this must hold before
  // the status is read through it. A 404 arrives as an HTTP error, not as a decoding one.
  ASSERT_NE(gone.error().get<types::ClientError::Http>(), nullptr);
  EXPECT_EQ(gone.error().get<types::ClientError::Http>()->status, 404);

  const std::string activate_path =
      "/api/v1/sync-bridge/enrollments/" + kEnrollment.to_string() + "/activate";
  // In turn: no refresh_request_id, no body at all, and an enrollment id that is not a UUID. An
  // empty answer is fine for a heartbeat or a claim, but an activation has to return its ids.
  const Reply bad_activations[] = {
      replies::json(R"({"enrollment_id":")" + kEnrollment.to_string() + R"(","status":"ok"})"),
      replies::no_content(),
      replies::json(R"({"enrollment_id":"x","status":"ok","refresh_request_id":")" +
                    kBridge.to_string() + R"("})"),
  };
  for (const auto& reply : bad_activations) {
    fake.route("POST", activate_path, reply);
    auto r = client::activate_sync_bridge_enrollment(c, kEnrollment, kBridge, bare_checkout());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), types::ClientErrorKind::Serialization)
        << types::to_string(r.error());
  }
}

TEST_F(SyncBridgeCallsTest, RedeemRepliesDecode) {
  with_identities(kInstall, kMachine);
  auto c = make_client();
  auto reply = redeem_reply();
  // Replaces the null of the sample reply, so the member is now tested with a value.
  reply["expected_repository_identity"] = "git-remote-v1:host/ns";
  fake.route("POST", "/api/v1/sync-bridge/enrollments/redeem", replies::json(reply.dump()));
  auto named = client::redeem_sync_bridge_enrollment(c, "t");
  ASSERT_TRUE(named.ok()) << types::to_string(named.error());
  EXPECT_EQ(named->expected_repository_identity, "git-remote-v1:host/ns");

  // Each round starts from a fresh, complete reply, so exactly one member is missing and the
  // failure can be put down to it.
  for (const char* member : {"workspace_name", "enrollment_id", "status"}) {
    auto partial = redeem_reply();
    partial.erase(member);
    fake.route("POST", "/api/v1/sync-bridge/enrollments/redeem", replies::json(partial.dump()));
    auto r = client::redeem_sync_bridge_enrollment(c, "t");
    ASSERT_FALSE(r.ok()) << member;
    EXPECT_EQ(r.error().kind(), types::ClientErrorKind::Serialization) << member;
  }
}

TEST_F(SyncBridgeCallsTest, LoggedBodiesHideTokensAndLeaseTokens) {
  with_identities(kInstall, kMachine);
  // An empty object lacks the members a redeem reply needs, so that call returns an error, which
  // the test discards: the request has been logged by then. The ack below asks for a plain JSON
  // value and does succeed.
  fake.route("POST", "/api/v1/*", replies::json("{}"));
  auto c = make_client();
  // Has to exist before the calls, since it is their log lines that are examined.
  CapturedLog log;
  (void)client::redeem_sync_bridge_enrollment(c, "secret-link-token");
  // Built by hand and sent through the general request method, which shows that masking goes by
  // member name and does not depend on the acknowledge function.
  const auto ack = client::OutgoingBody::from_json(
      {{"schema_version", 1}, {"checkout_id", "c"}, {"lease_token", "secret-lease"}});
  ASSERT_TRUE(c.request<types::JsonValue>("POST", "/sync-bridge/refresh-requests/r/ack", &ack).ok());

  std::vector<std::string> bodies;
  for (const auto& line : log.lines()) {
    if (line.find(" body: ") != std::string::npos) bodies.push_back(line);
  }
  // One body line for each of the two requests. The count must be right before the lines are
  // indexed.
  ASSERT_EQ(bodies.size(), 2u);
  // Matching the end leaves the start of the log line open but pins the whole masked body,
  // including the ids and the version, which stay readable.
  EXPECT_THAT(bodies[0], ::testing::EndsWith(
                             R"(body: {"installation_id":"aaaaaaaa-1111-4222-8333-bbbbbbbbbbbb",)"
                             R"("machine_id":"cccccccc-2222-4333-8444-dddddddddddd",)"
                             R"("mcp_version":"1.0.5","token":"***"})"));
  EXPECT_THAT(bodies[1],
              ::testing::EndsWith(R"(body: {"checkout_id":"c","lease_token":"***","schema_version":1})"));
  // Goes through all captured lines, not just the bodies. Both sample values begin with "secret-",
  // so one search covers the link token and the lease token.
  for (const auto& line : log.lines()) {
    EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("secret-")));
  }
  // The service still receives the real values.
  EXPECT_THAT(fake.requests().at(1).body, ::testing::HasSubstr("secret-lease"));
}

}  // namespace
}  // namespace qx::testing
