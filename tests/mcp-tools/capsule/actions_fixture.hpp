// What the capsule action tests share: the fake service answering every
// path under /api/v1 with the reply a test sets, a client on it, and a
// capsule call built straight from an input, so each action runs exactly as
// the dispatcher hands it over.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "mcp-client/client_fixture.hpp"
#include "mcp-tools/domains/capsule/call.hpp"
#include "mcp-tools/domains/capsule/input.hpp"
#include "mcp-tools/tool.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::tools::testing {

inline constexpr const char* kCapsActWs = "11111111-1111-4111-8111-111111111111";
inline constexpr const char* kCapsActPj = "33333333-3333-4333-8333-333333333333";
inline constexpr const char* kCapsActDefaultPj = "55555555-5555-4555-8555-555555555555";
inline constexpr const char* kCapsActShare = "6f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b";

// A share record as the service returns it.
inline std::string capsact_share_reply(const std::string& extra = "") {
  std::string body = std::string(R"({"id":")") + kCapsActShare +
                     R"(","capsule_id":"cap_1","audience":"team","token_prefix":"zelth_ab",)"
                     R"("share_url":"https://app.example.test/c/zelth_abc")";
  if (!extra.empty()) body += "," + extra;
  return body + "}";
}

inline std::string capsact_text(const types::ToolResult& result) {
  return std::get<types::ContentItem::Text>(result.content.at(0).item).text;
}

inline nlohmann::json capsact_structured(const types::ToolResult& result) {
  return result.structured_content ? result.structured_content->get() : nlohmann::json();
}

class CapsuleActionsFixture : public qx::testing::ClientFixture {
 protected:
  CapsuleActionsFixture() : api(make_client()) {
    fake.route("*", "/api/v1/*", [this](const qx::testing::RecordedRequest&) {
      std::lock_guard lock(reply_mu);
      if (replies.empty()) return qx::testing::replies::json("{}");
      qx::testing::Reply next = replies.front();
      if (replies.size() > 1) replies.erase(replies.begin());
      return next;
    });
  }

  // From now on every request gets these replies in order, the last one
  // repeating.
  void answer(std::vector<qx::testing::Reply> sequence) {
    std::lock_guard lock(reply_mu);
    replies = std::move(sequence);
  }
  void answer(qx::testing::Reply reply) {
    answer(std::vector<qx::testing::Reply>{std::move(reply)});
  }

  static CapsuleInput input_for(std::string action) {
    CapsuleInput input;
    input.action = std::move(action);
    return input;
  }

  ToolOutcome run(ToolOutcome (*action)(const CapsuleCall&), const CapsuleInput& input) {
    return run_on(api, action, input);
  }
  ToolOutcome run_on(const client::McpClient& client, ToolOutcome (*action)(const CapsuleCall&),
                     const CapsuleInput& input) {
    ToolContext context;
    const CapsuleCall call{client, product, input, input.action, [this] { return now; }, context};
    return action(call);
  }

  // The one request the action sent.
  qx::testing::RecordedRequest only_request() const {
    auto all = fake.requests();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? qx::testing::RecordedRequest{} : all.front();
  }

  static std::string error_text(const ToolOutcome& outcome) {
    return outcome ? std::string("<succeeded>") : types::to_string(outcome.error());
  }

  // A table row's outcome: a target ("/…") is the one request the action
  // sent, with `method`; anything else is its refusal, with nothing sent.
  // The request, when the row expected one and it went out.
  std::optional<qx::testing::RecordedRequest> expect_sent_or_refused(
      const ToolOutcome& outcome, const std::string& expected, std::string_view method) const {
    if (!expected.starts_with("/")) {
      EXPECT_EQ(error_text(outcome), expected);
      EXPECT_EQ(fake.request_count(), 0u);
      return std::nullopt;
    }
    EXPECT_TRUE(outcome) << error_text(outcome);
    if (!outcome) return std::nullopt;
    qx::testing::RecordedRequest request = only_request();
    EXPECT_EQ(request.method, method);
    EXPECT_EQ(request.target, expected);
    return request;
  }

  client::McpClient api;
  std::shared_ptr<ProductLayer> product;  // no warm cache
  types::Timestamp now = types::Timestamp::parse_rfc3339("2026-03-01T12:00:00Z").value();
  std::mutex reply_mu;
  std::vector<qx::testing::Reply> replies;
};

}  // namespace qx::tools::testing
