// The answer tool through the built executable over stdio: an answer and
// a refusal reach the agent, and a refused request is never repeated nor
// followed by a session refresh.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "executable.hpp"
#include "fake-service/fake_service.hpp"
#include "fake-service/tool_domain_routes.hpp"
#include "support/temp_folder.hpp"
#include "tool_calls.hpp"

namespace qx::server::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

class AnswerStdioTest : public ::testing::Test {
 protected:
  // The stock routes go in here, before the test body runs, so a test can call fake.route
  // afterwards to put an error in place of one of them for itself alone.
  AnswerStdioTest() { qx::testing::install_tool_domain_routes(fake); }

  EnvChanges env() {
    return service_env(home.path().string(), fake.base_url());
  }

  // The path is compared whole, not by prefix, so a feedback request is not counted under
  // "/api/v1/answers".
  std::size_t count_of(std::string_view path) {
    std::size_t n = 0;
    for (const auto& r : fake.requests()) n += r.path == path ? 1 : 0;
    return n;
  }

  qx::testing::FakeService fake;
  qx::testing::TempFolder home{"qx-answer-stdio"};
};

TEST_F(AnswerStdioTest, AnswersAndRefusalsReachTheAgent) {
  // The second call lacks the request_id its action needs, and the third misspells question as
  // questions.
  const auto results = call_tools({{"answer", {{"question", "What shipped?"}}},
                                   {"answer", {{"action", "receipt"}}},
                                   {"answer", {{"questions", "x"}}}},
                                  env());
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].value("isError", false), false) << results[0].dump();
  EXPECT_THAT(first_text(results[0]), HasSubstr("Answer to: What shipped?\nEvidence: 1 item(s)"));
  EXPECT_EQ(results[1].value("isError", false), true);
  EXPECT_THAT(first_text(results[1]), HasSubstr("request_id is required"));
  EXPECT_EQ(results[2].value("isError", false), true);
  EXPECT_THAT(first_text(results[2]),
              HasSubstr("unknown field `questions`, expected one of `action`"));
  // The two refused calls stop before the service, so three calls leave one request.
  EXPECT_EQ(count_of("/api/v1/answers"), 1u);
}

TEST_F(AnswerStdioTest, ServiceRefusalsAreNotRetriedNorRefreshed) {
  // A 503 invites a retry and a 403 a new session, so these two statuses would show either
  // behaviour in the request log.
  fake.route("POST", "/api/v1/answers", qx::testing::replies::error(503, "busy"));
  fake.route("POST", "/api/v1/answers/feedback", qx::testing::replies::error(403, "forbidden"));
  const auto results = call_tools({{"answer", {{"question", "q"}}},
                                   {"answer",
                                    {{"action", "feedback"},
                                     {"request_id", "0a0a0a0a-0a0a-40a0-80a0-0a0a0a0a0a0a"},
                                     {"feedback_id", "1b1b1b1b-1b1b-41b1-81b1-1b1b1b1b1b1b"},
                                     {"signal", "relevant"}}}},
                                  env());
  ASSERT_EQ(results.size(), 2u);
  for (const auto& r : results) EXPECT_EQ(r.value("isError", false), true) << r.dump();
  EXPECT_EQ(count_of("/api/v1/answers"), 1u);
  EXPECT_EQ(count_of("/api/v1/answers/feedback"), 1u);
  // The server binds its session on its own before a call; a refresh
  // would follow the 403 of the feedback request.
  const auto sent = fake.requests();
  // One vector holds the paths, so both searches below work on iterators of the same sequence.
  std::vector<std::string> paths;
  for (const auto& r : sent) paths.push_back(r.path);
  const auto refused = std::find(paths.begin(), paths.end(), "/api/v1/answers/feedback");
  // This must stop the test when the request is absent, because the next search would then cover
  // an empty range and pass without checking anything.
  ASSERT_NE(refused, paths.end());
  EXPECT_EQ(std::find(refused, paths.end(), "/api/v1/session/init"), paths.end()) << ::testing::PrintToString(paths);
}

}  // namespace
}  // namespace qx::server::testing
