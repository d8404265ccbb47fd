// A search whose caller stops waiting (the guided timer fired): the stop
// token handed to execute_search aborts the hosted transfer in flight on the
// guided road and on the hosted road, long before any deadline of their own;
// and the guided call itself answering at its 5 s timer.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <thread>

#include "fake-service/fake_service.hpp"
#include "fake-service/search_service.hpp"
#include "mcp-client/client.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/search/flow.hpp"
#include "mcp-tools/domains/search/tool.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;
namespace endpoint = qx::testing::search_endpoint;
namespace replies = qx::testing::replies;

types::ClientConfig stop_test_config(const qx::testing::FakeService& fake) {
  types::ClientConfig config;
  config.base_url = fake.base_url();
  config.user_agent = "qx-test/1";
  config.api_key = "test-key";
  return config;
}

class StoppedSearchTest : public ::testing::Test {
 protected:
  StoppedSearchTest() : runtime_(2) { types::Runtime::set_current(&runtime_); }
  ~StoppedSearchTest() override {
    types::Runtime::set_current(nullptr);
    runtime_.shutdown(types::Deadline::after(std::chrono::seconds(10)));
  }

  // Runs the search with a stop requested 200 ms in; the time it took.
  std::chrono::steady_clock::duration run_stopped(json arguments,
                                                  std::optional<GuidedDeadlines> deadlines,
                                                  std::optional<ToolOutcome>& outcome) {
    auto input = search_input_from_value(std::move(arguments));
    EXPECT_TRUE(input.ok());
    std::stop_source stop;
    std::jthread stopper([&stop] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    outcome.emplace(execute_search(std::move(input).value(), SearchClock::now(), deadlines,
                                   context(), stop.get_token()));
    return std::chrono::steady_clock::now() - start;
  }

  SearchToolContext context() const {
    return SearchToolContext{client, sessions, nullptr, nullptr, {}, nullptr};
  }

  types::Runtime runtime_;
  qx::testing::FakeService fake;
  std::shared_ptr<qx::testing::SearchService> search = qx::testing::SearchService::install(fake);
  client::McpClient client{client::new_mcp_client(stop_test_config(fake)).value()};
  std::shared_ptr<session::SessionManager> sessions =
      std::make_shared<session::SessionManager>(client, stop_test_config(fake));
};

TEST_F(StoppedSearchTest, GuidedRoadEndsAtTheStopNotAtItsDeadline) {
  search->set_reply(
      endpoint::GUIDED,
      replies::slow(replies::json(R"({"query":"q","raw_results":[]})"), std::chrono::seconds(8)));
  std::optional<ToolOutcome> outcome;
  const auto took =
      run_stopped({{"query", "where is the retry budget enforced"}, {"mode", "guided"}},
                  compute_guided_deadlines(SearchClock::now(), std::chrono::seconds(30)), outcome);
  EXPECT_LT(took, std::chrono::seconds(3));
  ASSERT_TRUE(outcome->ok()) << types::to_string(outcome->error());
  EXPECT_EQ(search->call_count(endpoint::GUIDED), 1u);
  EXPECT_EQ(search->call_count(endpoint::HYBRID), 0u);
}

TEST_F(StoppedSearchTest, HostedAttemptEndsAtTheStopAndTheChainGivesUp) {
  search->set_reply(endpoint::SEMANTIC,
                    replies::slow(replies::json(R"({"results":[{"id":"a"}],"total":1})"),
                                  std::chrono::seconds(8)));
  std::optional<ToolOutcome> outcome;
  const auto took = run_stopped({{"query", "how is the retry budget shared"}, {"mode", "semantic"}},
                                std::nullopt, outcome);
  EXPECT_LT(took, std::chrono::seconds(3));
  ASSERT_FALSE(outcome->ok());
  EXPECT_EQ(outcome->error().kind(), types::ClientErrorKind::Cancelled);
  // Neither another candidate, the workspace retry nor an escalation ran.
  EXPECT_EQ(search->search_call_count(), 1u);
}

TEST_F(StoppedSearchTest, GuidedCallAnswersAtItsTimerWithTheTimeoutReply) {
  search->set_reply(
      endpoint::GUIDED,
      replies::slow(replies::json(R"({"query":"q","raw_results":[]})"), std::chrono::seconds(30)));
  const auto start = std::chrono::steady_clock::now();
  auto outcome = run_search_call(
      {{"query", "where is the retry budget enforced"}, {"mode", "guided"}}, context());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  // Well short of the reply, with room for a loaded machine.
  EXPECT_LT(took, std::chrono::seconds(15));
  ASSERT_TRUE(outcome.ok()) << types::to_string(outcome.error());
  const auto& text = std::get<types::ContentItem::Text>(outcome->content.at(0).item).text;
  ASSERT_TRUE(outcome->structured_content.has_value());
  const std::string reason =
      outcome->structured_content->get().value("degradation_reason", "");
  // The search's own calls end at the same deadline; a search that has
  // finished by the time a late-woken wait looks wins with its own answer.
  if (reason == "transport_fallback") {
    EXPECT_NE(text.find("exhausted the single MCP deadline"), std::string::npos) << text;
  } else {
    EXPECT_EQ(reason, "end_to_end_timeout");
    EXPECT_NE(text.find("Navigator synthesis exceeded its bounded latency budget; the raw "
                        "evidence remains usable."),
              std::string::npos)
        << text;
  }
  // The search left behind was stopped: it sends no fallback.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(search->call_count(endpoint::HYBRID), 0u);
}

}  // namespace
}  // namespace qx::tools
