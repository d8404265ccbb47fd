#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-client/records/sync_bridge.hpp"
#include "records_support.hpp"

namespace qx::client {
namespace {

using testing::Case;

const std::string kA = "67e55044-10b1-426f-9247-bb680e5fe0c8";
const std::string kB = "0e0f4a7b-5d43-4c3b-9a8e-3f2f0f2c9b11";
const std::string kC = "9c1d7c55-1111-4c3b-8a8e-000000000003";

// The five required members of a claim.
const std::string kClaim = R"("request_id":"r-1","checkout_id":"co","project_id":")" + kA +
                           R"(","workspace_id":")" + kB + R"(","lease_token":"tok")";
const std::string kClaimOut = R"({"request_id":"r-1","checkout_id":"co","project_id":")" + kA +
                              R"(","workspace_id":")" + kB + R"(","lease_token":"tok")";

const std::string kRefresh = R"("request_id":")" + kC +
                             R"(","status":"queued","reason":"activation","force":true,)"
                             R"("attempt_count":0,"created_at":"c","updated_at":"u")";

const std::string kEnrollment = R"("enrollment_id":")" + kA + R"(","project_id":")" + kB +
                                R"(","workspace_id":")" + kC +
                                R"(","status":"active","expires_at":"e","heartbeat_fresh":true,)"
                                R"("created_at":"c","updated_at":"u")";

const std::string kRedeem = R"("enrollment_id":")" + kA + R"(","workspace_id":")" + kB +
                            R"(","workspace_name":"W","project_id":")" + kC +
                            R"(","project_name":"P","expires_at":"e","status":"pending")";

std::string without_member(const std::string& members, const std::string& name) {
  auto j = nlohmann::json::parse("{" + members + "}");
  j.erase(name);
  return j.dump();
}

class SyncBridgeTable : public ::testing::TestWithParam<Case> {};
TEST_P(SyncBridgeTable, BothForms) { testing::check(GetParam()); }

const Case kSyncBridgeCases[] = {
    // Claim response and claims
    {"claims: requests empty", QX_FORMS(SyncBridgeClaimResponse), R"({"requests":[]})",
     R"(ok {"requests":[]})"},
    {"claims: claims empty", QX_FORMS(SyncBridgeClaimResponse), R"({"claims":[]})",
     R"(ok {"requests":[]})"},
    {"claims: empty object", QX_FORMS(SyncBridgeClaimResponse), "{}", R"(ok {"requests":[]})"},
    {"claims: empty array", QX_FORMS(SyncBridgeClaimResponse), "[]", R"(ok {"requests":[]})"},
    {"claims: requests null", QX_FORMS(SyncBridgeClaimResponse), R"({"requests":null})",
     "invalid type: null, expected a sequence"},
    {"claims: requests and claims", QX_FORMS(SyncBridgeClaimResponse),
     R"({"requests":[],"claims":[]})", "duplicate field `requests`"},
    {"claims: claims named twice", QX_FORMS(SyncBridgeClaimResponse),
     R"({"claims":[],"claims":[]})", R"(ok {"requests":[]})",
     "duplicate field `requests` at line 1 column 21"},
    {"claims: a null claim", QX_FORMS(SyncBridgeClaimResponse), R"({"claims":[null]})",
     "invalid type: null, expected struct SyncBridgeRefreshClaim"},
    {"claims: a number", QX_FORMS(SyncBridgeClaimResponse), "7",
     "invalid type: integer `7`, expected struct SyncBridgeClaimResponse"},
    {"claims: two elements", QX_FORMS(SyncBridgeClaimResponse), "[[],[]]",
     "invalid length 2, expected fewer elements in array",
     "trailing characters at line 1 column 5"},
    {"claims: one claim in order", QX_FORMS(SyncBridgeClaimResponse),
     R"({"claims":[{)" + kClaim + R"(,"lease_expires_at":"x"}]})",
     R"(ok {"requests":[)" + kClaimOut + R"(,"force":false,"expires_at":"x"}]})"},
    {"claim list: required only", QX_FORMS(std::vector<SyncBridgeRefreshClaim>),
     "[{" + kClaim + "}]", "ok [" + kClaimOut + R"(,"force":false}])"},
    {"claim list: both lease names", QX_FORMS(std::vector<SyncBridgeRefreshClaim>),
     "[{" + kClaim + R"(,"expires_at":"a","lease_expires_at":"b"}])",
     "duplicate field `expires_at`"},
    {"claim list: any request id text", QX_FORMS(std::vector<SyncBridgeRefreshClaim>),
     R"([{"request_id":"not a uuid",)" + kClaim.substr(kClaim.find("\"checkout_id")) + "}]", "ok"},
    {"claim list: project not a uuid", QX_FORMS(std::vector<SyncBridgeRefreshClaim>),
     R"([{"request_id":"r","checkout_id":"c","project_id":"p1","workspace_id":")" + kB +
         R"(","lease_token":"t"}])",
     "UUID parsing failed: invalid character: found `p` at 1"},
    {"claim list: force null", QX_FORMS(std::vector<SyncBridgeRefreshClaim>),
     "[{" + kClaim + R"(,"force":null}])", "invalid type: null, expected a boolean"},
    {"claim list: reason null", QX_FORMS(std::vector<SyncBridgeRefreshClaim>),
     "[{" + kClaim + R"(,"reason":null,"force":true}])", "ok [" + kClaimOut + R"(,"force":true}])"},
    {"claim list: without lease token", QX_FORMS(std::vector<SyncBridgeRefreshClaim>),
     "[" + without_member(kClaim, "lease_token") + "]", "missing field `lease_token`"},
    {"claim list: without checkout", QX_FORMS(std::vector<SyncBridgeRefreshClaim>),
     "[" + without_member(kClaim, "checkout_id") + "]", "missing field `checkout_id`"},
    {"claim list: array of 5", QX_FORMS(std::vector<SyncBridgeRefreshClaim>),
     R"([["r-1","co",")" + kA + R"(",")" + kB + R"(","tok"]])",
     "ok [" + kClaimOut + R"(,"force":false}])"},
    {"claim list: array of 4", QX_FORMS(std::vector<SyncBridgeRefreshClaim>),
     R"([["r-1","co",")" + kA + R"(",")" + kB + R"("]])",
     "invalid length 4, expected struct SyncBridgeRefreshClaim with 8 elements"},
    {"claim list: array of 8", QX_FORMS(std::vector<SyncBridgeRefreshClaim>),
     R"([["r-1","co",")" + kA + R"(",")" + kB + R"(","tok",true,"why","end"]])",
     "ok [" + kClaimOut + R"(,"force":true,"reason":"why","expires_at":"end"}])"},
    {"claim list: an object", QX_FORMS(std::vector<SyncBridgeRefreshClaim>), "{}",
     "invalid type: map, expected a sequence"},

    // Enrollment status and its refresh
    {"status: required only", QX_FORMS(SyncBridgeEnrollmentStatus), "{" + kEnrollment + "}", "ok"},
    {"status: refresh null", QX_FORMS(SyncBridgeEnrollmentStatus),
     "{" + kEnrollment + R"(,"refresh":null,"dirty":null})", "ok"},
    {"status: without heartbeat_fresh", QX_FORMS(SyncBridgeEnrollmentStatus),
     without_member(kEnrollment, "heartbeat_fresh"), "missing field `heartbeat_fresh`"},
    {"status: without expires_at", QX_FORMS(SyncBridgeEnrollmentStatus),
     without_member(kEnrollment, "expires_at"), "missing field `expires_at`"},
    {"status: dirty as a string", QX_FORMS(SyncBridgeEnrollmentStatus),
     "{" + kEnrollment + R"(,"dirty":"yes"})", "invalid type: string \"yes\", expected a boolean"},
    {"status: refresh without force", QX_FORMS(SyncBridgeEnrollmentStatus),
     "{" + kEnrollment + R"(,"refresh":)" + without_member(kRefresh, "force") + "}",
     "missing field `force`"},
    {"status: refresh a string", QX_FORMS(SyncBridgeEnrollmentStatus),
     "{" + kEnrollment + R"(,"refresh":"none"})",
     "invalid type: string \"none\", expected struct SyncBridgeEnrollmentRefreshStatus"},
    {"status: array of 5", QX_FORMS(SyncBridgeEnrollmentStatus),
     R"([")" + kA + R"(",")" + kB + R"(",")" + kC + R"(","active","e"])",
     "invalid length 13, expected struct SyncBridgeEnrollmentStatus with 18 elements"},
    {"status: array of 18", QX_FORMS(SyncBridgeEnrollmentStatus),
     R"([")" + kA + R"(",")" + kB + R"(",")" + kC +
         R"(","active","e",null,null,null,null,false,null,null,null,true,null,null,"c","u"])",
     "ok"},
    {"status: array of 17", QX_FORMS(SyncBridgeEnrollmentStatus),
     R"([")" + kA + R"(",")" + kB + R"(",")" + kC +
         R"(","active","e",null,null,null,null,false,null,null,null,true,null,null,"c"])",
     "invalid length 17, expected struct SyncBridgeEnrollmentStatus with 18 elements"},

    {"refresh: present", QX_FORMS(std::optional<SyncBridgeEnrollmentRefreshStatus>),
     "{" + kRefresh + "}", "ok {" + kRefresh + "}"},
    {"refresh: null", QX_FORMS(std::optional<SyncBridgeEnrollmentRefreshStatus>), "null",
     "ok null"},
    {"refresh: detail_code null", QX_FORMS(std::optional<SyncBridgeEnrollmentRefreshStatus>),
     "{" + kRefresh + R"(,"detail_code":null})", "ok"},
    {"refresh: attempt_count -1", QX_FORMS(std::optional<SyncBridgeEnrollmentRefreshStatus>),
     R"({"attempt_count":-1,)" + without_member(kRefresh, "attempt_count").substr(1), "ok"},
    {"refresh: attempt_count 2147483648",
     QX_FORMS(std::optional<SyncBridgeEnrollmentRefreshStatus>), R"({"attempt_count":2147483648})",
     "invalid value: integer `2147483648`, expected i32"},
    {"refresh: attempt_count 1.0", QX_FORMS(std::optional<SyncBridgeEnrollmentRefreshStatus>),
     R"({"attempt_count":1.0})", "invalid type: floating point `1.0`, expected i32"},
    {"refresh: request id not a uuid", QX_FORMS(std::optional<SyncBridgeEnrollmentRefreshStatus>),
     R"({"request_id":"r-1"})", "UUID parsing failed: invalid character: found `r` at 1"},
    {"refresh: array of 4", QX_FORMS(std::optional<SyncBridgeEnrollmentRefreshStatus>),
     R"([")" + kC + R"(","queued","activation",true])",
     "invalid length 5, expected struct SyncBridgeEnrollmentRefreshStatus with 9 elements"},
    {"refresh: array of 8", QX_FORMS(std::optional<SyncBridgeEnrollmentRefreshStatus>),
     R"([")" + kC + R"(","queued","activation",true,null,0,"c","u"])", "ok {" + kRefresh + "}"},
    {"refresh: array of 9 with finish", QX_FORMS(std::optional<SyncBridgeEnrollmentRefreshStatus>),
     R"([")" + kC + R"(","done","activation",false,"ok",2,"c","u","f"])",
     R"(ok {"request_id":")" + kC +
         R"(","status":"done","reason":"activation","force":false,"detail_code":"ok",)"
         R"("attempt_count":2,"created_at":"c","updated_at":"u","finished_at":"f"})"},

    // Redeem and activation
    {"redeem: required only", QX_FORMS(SyncBridgeEnrollmentRedeem), "{" + kRedeem + "}",
     "ok {" + kRedeem + "}"},
    {"redeem: without status", QX_FORMS(SyncBridgeEnrollmentRedeem),
     without_member(kRedeem, "status"), "missing field `status`"},
    {"redeem: Status is another name", QX_FORMS(SyncBridgeEnrollmentRedeem),
     R"({"Status":"pending",)" + without_member(kRedeem, "status").substr(1),
     "missing field `status`"},
    {"redeem: without project_name", QX_FORMS(SyncBridgeEnrollmentRedeem),
     without_member(kRedeem, "project_name"), "missing field `project_name`"},
    {"redeem: array of 7", QX_FORMS(SyncBridgeEnrollmentRedeem),
     R"([")" + kA + R"(",")" + kB + R"(","W",")" + kC + R"(","P",null,"e"])",
     "invalid length 7, expected struct SyncBridgeEnrollmentRedeem with 8 elements"},
    {"redeem: array of 8", QX_FORMS(SyncBridgeEnrollmentRedeem),
     R"([")" + kA + R"(",")" + kB + R"(","W",")" + kC + R"(","P","git:x","e","pending"])", "ok"},
    {"activation: all three", QX_FORMS(SyncBridgeEnrollmentActivation),
     R"({"enrollment_id":")" + kA + R"(","status":"active","refresh_request_id":")" + kC + R"("})",
     "ok"},
    {"activation: refresh id null", QX_FORMS(SyncBridgeEnrollmentActivation),
     R"({"enrollment_id":")" + kA + R"(","status":"active","refresh_request_id":null})",
     "invalid type: null, expected a formatted UUID string"},
    {"activation: without status", QX_FORMS(SyncBridgeEnrollmentActivation),
     R"({"enrollment_id":")" + kA + R"("})", "missing field `status`"},
    {"activation: array of 2", QX_FORMS(SyncBridgeEnrollmentActivation),
     R"([")" + kA + R"(","active"])",
     "invalid length 2, expected struct SyncBridgeEnrollmentActivation with 3 elements"},
    {"activation: a boolean", QX_FORMS(SyncBridgeEnrollmentActivation), "false",
     "invalid type: boolean `false`, expected struct SyncBridgeEnrollmentActivation"},
};
INSTANTIATE_TEST_SUITE_P(Records, SyncBridgeTable, ::testing::ValuesIn(kSyncBridgeCases));

TEST(SyncBridgeRefreshClaim, DefaultsAndLeaseAlias) {
  auto claims = types::json::from_value<std::vector<SyncBridgeRefreshClaim>>(
      nlohmann::json::parse("[{" + kClaim + "},{" + kClaim + R"(,"lease_expires_at":"t2"}])"));
  ASSERT_TRUE(claims.ok()) << claims.error().to_string();
  ASSERT_EQ(claims->size(), 2u);
  EXPECT_FALSE((*claims)[0].force);
  EXPECT_FALSE((*claims)[0].reason.has_value());
  EXPECT_FALSE((*claims)[0].expires_at.has_value());
  EXPECT_EQ((*claims)[1].expires_at, "t2");
  EXPECT_EQ((*claims)[1].project_id.to_string(), kA);
}

TEST(SyncBridgeEnrollmentStatus, OptionalFieldsStayAbsent) {
  auto s = types::json::from_value<SyncBridgeEnrollmentStatus>(
      nlohmann::json::parse("{" + kEnrollment + "}"));
  ASSERT_TRUE(s.ok());
  EXPECT_FALSE(s->dirty.has_value());
  EXPECT_FALSE(s->refresh.has_value());
  EXPECT_TRUE(s->heartbeat_fresh);
  auto with_refresh = types::json::from_value<SyncBridgeEnrollmentStatus>(
      nlohmann::json::parse("{" + kEnrollment + R"(,"dirty":false,"refresh":{)" + kRefresh + "}}"));
  ASSERT_TRUE(with_refresh.ok());
  EXPECT_EQ(with_refresh->dirty, false);
  ASSERT_TRUE(with_refresh->refresh.has_value());
  EXPECT_EQ(with_refresh->refresh->request_id.to_string(), kC);
  EXPECT_TRUE(with_refresh->refresh->force);
}

TEST(SyncBridge, FieldIdentifiers) {
  EXPECT_EQ(identify_sync_bridge_refresh_claim_field("lease_expires_at"), "expires_at");
  EXPECT_EQ(identify_sync_bridge_refresh_claim_field("expires_at"), "expires_at");
  EXPECT_EQ(identify_sync_bridge_refresh_claim_field("Expires_at"), std::nullopt);
  EXPECT_EQ(identify_sync_bridge_enrollment_refresh_status_field("finished_at"), "finished_at");
  EXPECT_EQ(identify_sync_bridge_enrollment_refresh_status_field("lease_expires_at"), std::nullopt);
  EXPECT_EQ(identify_sync_bridge_enrollment_status_field("heartbeat_fresh"), "heartbeat_fresh");
  EXPECT_EQ(identify_sync_bridge_enrollment_status_field("claims"), std::nullopt);
  EXPECT_EQ(identify_sync_bridge_enrollment_redeem_field("status"), "status");
  EXPECT_EQ(identify_sync_bridge_enrollment_redeem_field("Status"), std::nullopt);
}

}  // namespace
}  // namespace qx::client
