// What the feed tool's tests share: the fake service with its feed store,
// the tool on a client whose configured defaults a test may choose, a
// session manager whose binding a test sets, and readers of an outcome and
// of what was sent.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fake-service/feed_store.hpp"
#include "mcp-client/client_fixture.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/feed/tool.hpp"

namespace qx::tools::testing {

// Sets up a seeded feed store and a session manager for each test and drives the feed tool through
// them. A test may bind a session, then calls send, which clears the service's record, runs the
// tool once and returns the outcome with that call's requests. The static readers turn outcomes
// and requests into plain text or JSON for comparison.
inline constexpr const char* kFeedWs = "11111111-1111-4111-8111-111111111111";
inline constexpr const char* kFeedPj = "33333333-3333-4333-8333-333333333333";
inline constexpr const char* kFeedOtherWs = "22222222-2222-4222-8222-222222222222";
// The default ids differ from the session ids, so a request shows which of the two its scope came
// from.
inline constexpr const char* kFeedDefaultWs = "55555555-5555-4555-8555-555555555555";
inline constexpr const char* kFeedDefaultPj = "66666666-6666-4666-8666-666666666666";
inline constexpr const char* kFeedId = "f0f0f0f0-0000-4000-8000-000000000001";
inline constexpr const char* kFeedItem = "a1a1a1a1-0000-4000-8000-000000000001";

class FeedFixture : public qx::testing::ClientFixture {
 protected:
  // The store is installed on the base class's fake service, which exists by then because bases
  // are constructed before members.
  FeedFixture()
      : feeds(qx::testing::FeedStore::install(fake)),
        sessions(std::make_shared<session::SessionManager>(make_client(), config())) {
    // Update and archive calls in the tests pass this revision, 7, as expected_revision.
    feeds->seed_feed({{"id", kFeedId}, {"name", "Team"}, {"revision", 7}, {"latest_sequence", 42}});
    feeds->seed_item(kFeedId, {{"id", kFeedItem}, {"title", "Shipped"}, {"sequence", 41}});
  }

  // Each call builds a new client and tool, so defaults given to one call don't reach the next.
  // The session manager is shared, so a binding does carry over.
  ToolOutcome call(nlohmann::json arguments, std::optional<std::string> default_ws = {},
                   std::optional<std::string> default_pj = {}) {
    types::ClientConfig c = config();
    c.default_workspace_id = std::move(default_ws);
    c.default_project_id = std::move(default_pj);
    auto tool = make_feed_tool({make_client(std::move(c)), sessions});
    ToolContext context{.name = "feed"};
    return tool->run(std::move(arguments), context);
  }

  // The requests of one call alone.
  struct FeedSent {
    ToolOutcome outcome;
    std::vector<qx::testing::RecordedRequest> requests;
    // Text that isn't JSON, such as an empty body, gives a discarded value instead of an
    // exception, but an index past the last request throws.
    nlohmann::json body(std::size_t i = 0) const {
      return nlohmann::json::parse(requests.at(i).body, nullptr, false);
    }
  };
  FeedSent send(nlohmann::json arguments, std::optional<std::string> default_ws = {},
                std::optional<std::string> default_pj = {}) {
    // Clearing first keeps requests of earlier calls out of the result, and the record is read
    // only after the call has returned.
    fake.clear_requests();
    ToolOutcome outcome = call(std::move(arguments), std::move(default_ws), std::move(default_pj));
    return {std::move(outcome), fake.requests()};
  }

  void bind_session(std::optional<std::string> ws, std::optional<std::string> pj) {
    sessions->replace_scope(std::nullopt, types::Uuid::parse_optional(ws), types::Uuid::parse_optional(pj));
  }

  // Reads the first content item only. A failure becomes text too, so this can be streamed into an
  // assertion message whatever the outcome.
  static std::string text_of(const ToolOutcome& outcome) {
    if (!outcome) return "failed: " + types::to_string(outcome.error());
    const auto* text = std::get_if<types::ContentItem::Text>(&outcome->content.at(0).item);
    return text != nullptr ? text->text : std::string("(no text)");
  }
  // An unexpected success or another kind of error also yields text, so a comparison with the
  // wanted refusal fails and shows what happened instead.
  static std::string refusal_of(const ToolOutcome& outcome) {
    if (outcome) return "succeeded: " + text_of(outcome);
    const auto* v = outcome.error().get<types::ClientError::Validation>();
    return v != nullptr ? v->text : types::to_string(outcome.error());
  }
  // Gives null both for a failure and for a success without structured content, so assert the
  // outcome first where the difference matters.
  static nlohmann::json content_of(const ToolOutcome& outcome) {
    if (!outcome || !outcome->structured_content) return nullptr;
    return outcome->structured_content->get();
  }
  // "GET /api/v1/feeds?..." for each request.
  static std::vector<std::string> lines_of(const std::vector<qx::testing::RecordedRequest>& requests) {
    std::vector<std::string> out;
    for (const auto& r : requests) out.push_back(r.method + " " + r.target);
    return out;
  }

  std::shared_ptr<qx::testing::FeedStore> feeds;
  std::shared_ptr<session::SessionManager> sessions;
};

}  // namespace qx::tools::testing
