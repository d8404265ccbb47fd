// The qa tool through the built executable over stdio: a question and its
// feedback, a KB item saved, read, listed and deleted, and the refusals and
// drift answers reaching the agent as they should.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "executable.hpp"
#include "fake-service/fake_service.hpp"
#include "fake-service/qa_kb_store.hpp"
#include "fake-service/tool_domain_routes.hpp"
#include "support/temp_folder.hpp"
#include "tool_calls.hpp"

namespace qx::server::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Drives questions and knowledge-base calls through successive server runs that share one fake
// service, so what one run stores is there for the next. The fixture installs the routes and the
// store before a test body starts, and env() points each run at them. Ids are cut out of the first
// run's text and fed into the second run's calls. Within a batch the order matters, since later
// calls read what earlier ones changed.
constexpr const char* kQaStdioWorkspace = "11111111-1111-4111-8111-111111111111";

class QaStdioTest : public ::testing::Test {
 protected:
  QaStdioTest() {
    qx::testing::install_tool_domain_routes(fake);
    kb = qx::testing::QaKbStore::install(fake);
  }

  // Gives the same home and address at each call, so two runs in one test differ only in the calls
  // they are sent.
  EnvChanges env() { return service_env(home.path().string(), fake.base_url()); }

  qx::testing::FakeService fake;
  // Kept so that a test can look at what the service holds without going through the tool.
  std::shared_ptr<qx::testing::QaKbStore> kb;
  qx::testing::TempFolder home{"qx-qa-stdio"};
};

TEST_F(QaStdioTest, QuestionSearchAndFeedbackRoundTrip) {
  // The blanks around the question are deliberate: the second run asks "Why retries?" without them
  // and must still get the cached answer.
  const auto asked = call_tools({{"qa", {{"action", "ask"}, {"question", " Why retries? "}}}}, env());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].value("isError", false), false) << asked[0].dump();
  EXPECT_THAT(first_text(asked[0]), StartsWith("\u2713 answered \u00b7 confidence=0.87"));
  const std::string asked_text = first_text(asked[0]);
  const std::size_t at = asked_text.find("answer_id: ");
  ASSERT_NE(at, std::string::npos) << asked_text;
  // The label "answer_id: " is 11 characters long, and an id in UUID text form is 36: 32 hex
  // digits and 4 hyphens.
  const std::string answer_id = asked_text.substr(at + 11, 36);
  ASSERT_FALSE(answer_id.empty()) << asked[0].dump();

  // The fake keeps what one server asked; a second server asks again and
  // finds it by search, then rates it.
  const auto results = call_tools({{"qa", {{"action", "Ask"}, {"question", "Why retries?"}}},
                                   {"qa", {{"action", "search"}, {"query", "retries"}}},
                                   {"qa", {{"action", "feedback"}, {"answer_id", answer_id}, {"score", 1}}},
                                   {"qa", {{"action", "feedback"}, {"answer_id", answer_id}}},
                                   {"qa", {{"action", "search"}, {"query", "retries"}}}},
                                  env());
  ASSERT_EQ(results.size(), 5u);
  // "Ask" with a capital is accepted as the same action, and the repeated question is served from
  // what the first run stored.
  EXPECT_THAT(first_text(results[0]), StartsWith("\u2713 cached"));
  // One entry, not two: asking again from the cache adds no second record.
  EXPECT_THAT(first_text(results[1]), StartsWith("\u2713 1 prior Q&A \u00b7 page 1 of 1 \u00b7 per_page 20"));
  EXPECT_THAT(first_text(results[1]), HasSubstr("Why retries?"));
  EXPECT_EQ(first_text(results[2]), "\u2713 feedback positive \u00b7 answer=" + answer_id + " \u00b7 score=1");
  EXPECT_EQ(results[3].value("isError", false), true);
  EXPECT_THAT(first_text(results[3]), HasSubstr("score is required (-1, 0, or +1)"));
  // The rating comes from the third call; the refused fourth call, which had no score, has not
  // disturbed it.
  EXPECT_THAT(first_text(results[4]), HasSubstr("latest: feedback=1 \u00b7 cached=false"));
}

TEST_F(QaStdioTest, KnowledgeBaseItemLifecycle) {
  // Title and kind are sent with blanks around them, and the kind with a capital, to show the
  // clean-up: " Runbook " must come back as "runbook", and " Deploy freeze " as "Deploy freeze".
  const auto saved = call_tools({{"qa",
                                  {{"action", "save_kb"},
                                   {"title", " Deploy freeze "},
                                   {"content", "No deploys on Friday."},
                                   {"kind", " Runbook "},
                                   {"workspace_id", kQaStdioWorkspace}}}},
                                env());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].value("isError", false), false) << saved[0].dump();
  const std::string saved_text = first_text(saved[0]);
  const std::size_t at = saved_text.find("id=");
  ASSERT_NE(at, std::string::npos) << saved_text;
  // Skips the 3 characters of "id=" and takes the 36 of the id.
  const std::string id = saved_text.substr(at + 3, 36);
  ASSERT_FALSE(id.empty()) << saved[0].dump();
  EXPECT_EQ(first_text(saved[0]), "\u2713 runbook saved \u00b7 id=" + id +
                                      " \u00b7 kind=runbook \u00b7 scope=workspace=" + kQaStdioWorkspace);

  // Read and list come before the delete, so that the second read of the same id can only fail
  // because of it. The last call uses "42", which is refused for its form.
  const auto results = call_tools({{"qa", {{"action", "get_kb"}, {"id", id}}},
                                   {"qa", {{"action", "list_kb"}, {"kind", "runbook"}}},
                                   {"qa", {{"action", "delete_kb"}, {"id", id}}},
                                   {"qa", {{"action", "get_kb"}, {"id", id}}},
                                   {"qa", {{"action", "get_kb"}, {"id", "42"}}}},
                                  env());
  ASSERT_EQ(results.size(), 5u);
  EXPECT_EQ(first_text(results[0]), "\u2713 runbook \u00b7 Deploy freeze \u00b7 " + id +
                                        " \u00b7 scope=workspace=" + kQaStdioWorkspace +
                                        "\n\nNo deploys on Friday.");
  EXPECT_THAT(first_text(results[1]), StartsWith("\u2713 1 KB items \u00b7 page 1 of 1 \u00b7 per_page 20\n\n- [runbook] Deploy freeze"));
  EXPECT_EQ(first_text(results[2]), "\u2713 deleted \u00b7 id=" + id + " \u00b7 subsequent reads return 404");
  EXPECT_EQ(results[3].value("isError", false), true) << results[3].dump();
  EXPECT_EQ(results[4].value("isError", false), true);
  EXPECT_THAT(first_text(results[4]), HasSubstr("Invalid id"));
  // Checks the store itself, since the tool's "deleted" text alone would not show that the item is
  // gone.
  EXPECT_TRUE(kb->items().empty());
}

TEST_F(QaStdioTest, AccessDriftIsAnOrdinaryAnswer) {
  // Set after the fixture's routes, so the listing meets this 401 in place of the store's items.
  fake.route("GET", "/api/v1/qa_agent/kb", qx::testing::replies::error(401, "unauthorized"));
  const auto results =
      call_tools({{"qa", {{"action", "list_kb"}, {"workspace_id", kQaStdioWorkspace}}}}, env());
  ASSERT_EQ(results.size(), 1u);
  // The 401 must not surface as a tool error: the agent gets an empty listing that names the
  // workspace the session is bound to.
  EXPECT_EQ(results[0].value("isError", false), false) << results[0].dump();
  EXPECT_THAT(first_text(results[0]),
              StartsWith(std::string("Loaded 0 KB items (workspace access drift). Session is bound to workspace ") +
                         kQaStdioWorkspace));
}

}  // namespace
}  // namespace qx::server::testing
