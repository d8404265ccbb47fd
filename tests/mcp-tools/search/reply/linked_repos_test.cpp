// The linked-repository digest: which list a reply holds, item labels, the
// five shown lines, and the three-second bound against a slow service.
#include "mcp-tools/domains/search/reply/linked_repos.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake-service/fake_service.hpp"
#include "mcp-client/client.hpp"
#include "mcp-tools/search/local_search/local_tree.hpp"
#include "support/gate.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// The list is either the reply itself when it is an array, or the array under `data`, `items` or
// `results`. A key whose value is not an array is passed over rather than ending the search.
TEST(LinkedRepos, ItemListOfAReply) {
  EXPECT_EQ(vcs_result_items(json::parse("[1,2]")).size(), 2u);
  EXPECT_EQ(vcs_result_items(json::parse(R"({"data":[1,2,3]})")).size(), 3u);
  // `data` holds a string here, so the one-element `items` array is taken instead. In the next
  // case the empty object under `items` does not hide `results`.
  EXPECT_EQ(vcs_result_items(json::parse(R"({"items":[1],"data":"x"})")).size(), 1u);
  EXPECT_EQ(vcs_result_items(json::parse(R"({"results":[1,2],"items":{}})")).size(), 2u);
  // An unknown key and a bare number both give an empty list, not an error.
  EXPECT_TRUE(vcs_result_items(json::parse(R"({"other":[1]})")).empty());
  EXPECT_TRUE(vcs_result_items(json::parse("7")).empty());
}

// Two hand-made items plus ten from the loop make 12. The text lists five of them, while the count
// and the structured copy cover all 12.
TEST(LinkedRepos, DigestShowsFiveAndCountsAll) {
  std::vector<json> items;
  items.push_back(json::parse(R"({"object_type":"pr","name":"Fix login"})"));
  // A numeric type and a null title are not usable as text, so the row reads `[result] match`. The
  // `path` value does not stand in for the title.
  items.push_back(json::parse(R"({"type":7,"title":null,"path":"x"})"));
  for (int i = 0; i < 10; ++i) items.push_back(json{{"type", "issue"}, {"title", "t" + std::to_string(i)}});
  std::string text = "body";
  json structured = json::object();
  append_linked_repo_supplement(text, structured, items);
  EXPECT_EQ(text,
            "body\n[VCS_SEARCH] Also found 12 result(s) in linked repositories.\n"
            "  [pr] Fix login\n  [result] match\n  [issue] t0\n  [issue] t1\n  [issue] t2\n"
            "Use vcs(action=\"search_vcs\"|\"search_code\") for full results.\n");
  EXPECT_EQ(structured["vcs_search_results"]["count"], 12);
  EXPECT_EQ(structured["vcs_search_results"]["items"].size(), 12u);

  // An array cannot take the `vcs_search_results` key. Together with an empty item list it must
  // leave the text as it was, without even a line break added.
  json not_object = json::array();
  std::string unchanged = "x";
  append_linked_repo_supplement(unchanged, not_object, {});
  EXPECT_EQ(unchanged, "x");
}

class LinkedReposCall : public ::testing::Test {
 protected:

  client::McpClient make_client() {
    types::ClientConfig c;
    c.base_url = fake.base_url();
    c.api_key = "k";
    return client::new_mcp_client(std::move(c)).value();
  }
  // Members are destroyed in reverse order, so the fake service goes away before the runtime scope
  // declared above it.
  qx::testing::RuntimeScope runtime;
  qx::testing::FakeService fake;
  types::Uuid workspace = types::Uuid::parse("44444444-4444-4444-8444-444444444444").value();
};

TEST_F(LinkedReposCall, RunsOnlyWithTheFlagAndAWorkspace) {
  fake.route("GET", "/api/v1/integrations/workspaces/:w/vcs/search", qx::testing::replies::json(R"([{"type":"pr","title":"a"}])"));
  auto c = make_client();
  std::string text;
  json structured = json::object();
  // Both calls lack one of the two conditions, first the flag and then the workspace. The request
  // count proves that the service is not contacted at all, which unchanged text alone would not
  // show.
  run_linked_repo_supplement(false, workspace, "q", c, text, structured);
  run_linked_repo_supplement(true, std::nullopt, "q", c, text, structured);
  EXPECT_EQ(fake.request_count(), 0u);
  run_linked_repo_supplement(true, workspace, "pr & issue", c, text, structured);
  ASSERT_EQ(fake.request_count(), 1u);
  // The ampersand in the query must arrive as `%26`. Sent raw, it would end the `q` parameter and
  // cut the search down to `pr `.
  EXPECT_EQ(fake.requests()[0].query, "q=pr%20%26%20issue&per_page=10");
  EXPECT_NE(text.find("[VCS_SEARCH] Also found 1 result(s)"), std::string::npos);
}

TEST_F(LinkedReposCall, ServiceThatDoesNotAnswerInTimeLeavesTheReplyAlone) {
  // The service answers only once the step has given up on it.
  qx::testing::Gate answered;
  // The handler holds its answer until the gate opens, so the timeout is reached without depending
  // on a sleep of the right length.
  fake.route("GET", "/api/v1/integrations/workspaces/:w/vcs/search", [&](const qx::testing::RecordedRequest&) {
    answered.wait_for();
    return qx::testing::replies::json("[1]");
  });
  auto c = make_client();
  std::string text = "unchanged";
  json structured = json::object();
  // The explicit 200 ms replaces the default bound and keeps the test short. The call has to
  // return by itself, because the gate is opened only on the next line.
  run_linked_repo_supplement(true, workspace, "q", c, text, structured, std::chrono::milliseconds(200));
  answered.open();
  EXPECT_EQ(text, "unchanged");
  EXPECT_FALSE(structured.contains("vcs_search_results"));
}

}  // namespace
}  // namespace qx::tools
