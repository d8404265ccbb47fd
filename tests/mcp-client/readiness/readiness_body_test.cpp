// Readiness event bodies and the delivery identifier sets.
#include "mcp-client/readiness/readiness_body.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

namespace qx::testing {
namespace {

using namespace std::chrono_literals;

client::HarnessReadinessEvent event() {
  client::HarnessReadinessEvent e;
  e.event_id = types::Uuid::parse("11111111-1111-4111-8111-111111111111").value();
  e.event_schema_version = 1;
  e.occurred_at.seconds = 1'790'000'000;
  e.installation_id = types::Uuid::parse("22222222-2222-4222-8222-222222222222").value();
  e.harness_id = "claude";
  e.stage = "installed";
  e.status = "ok";
  e.source = "setup";
  return e;
}

TEST(ReadinessBody, MandatoryMembersOnlyInOrder) {
  EXPECT_EQ(types::json::to_text(event()),
            R"({"event_id":"11111111-1111-4111-8111-111111111111","event_schema_version":1,)"
            R"("occurred_at":"2026-09-21T14:13:20Z",)"
            R"("installation_id":"22222222-2222-4222-8222-222222222222","harness_id":"claude",)"
            R"("stage":"installed","status":"ok","source":"setup"})");
  auto e = event();
  e.rules_hash = "abc";
  e.project_id = types::Uuid::parse("33333333-3333-4333-8333-333333333333").value();
  nlohmann::json value;
  types::json::to_value(e, value);
  EXPECT_EQ(value.size(), 10u);
  EXPECT_EQ(value["rules_hash"], "abc");
}

TEST(ReadinessBody, FractionDigits) {
  auto e = event();
  e.occurred_at.nanos = 250'000'000;
  EXPECT_NE(types::json::to_text(e).find("14:13:20.250Z"), std::string::npos);
  e.occurred_at.nanos = 1'000;
  EXPECT_NE(types::json::to_text(e).find("14:13:20.000001Z"), std::string::npos);
}

TEST(DeliveryIds, InsertReportsPresenceAndClearsOverTheLimit) {
  client::DeliveryIdSet set;
  const auto id = types::Uuid::parse("11111111-1111-4111-8111-111111111111").value();
  EXPECT_FALSE(set.insert(id));
  EXPECT_TRUE(set.insert(id));
  EXPECT_TRUE(set.contains(id));

  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&set, t] {
      for (int i = 0; i < 1100; ++i) {
        types::Uuid u;
        u.bytes[0] = static_cast<std::uint8_t>(t + 1);
        u.bytes[1] = static_cast<std::uint8_t>(i & 0xff);
        u.bytes[2] = static_cast<std::uint8_t>(i >> 8);
        set.insert(u);
      }
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(set.size(), 4401u);
  set.clear_if_over(client::kDeliveryIdSetLimit);
  EXPECT_EQ(set.size(), 0u);
  EXPECT_EQ(&client::readiness_delivered_ids(), &client::readiness_delivered_ids());
}

}  // namespace
}  // namespace qx::testing
