// The recall supplements against the fake service: what each search asks
// for, how its reply becomes a list, the two outcomes kept apart, the
// searches running side by side, and the item-array finder.
#include "mcp-tools/domains/grounding/recall_supplements.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "fake-service/fake_service.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "support/test_client.hpp"

namespace qx::tools::recall_supplements_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace replies = qx::testing::replies;

constexpr const char* kSupWs = "3c8d2e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f";
constexpr const char* kDecisionsPath = "/api/v1/memory/decisions";
constexpr const char* kDocsPath = "/api/v1/docs";

types::Uuid sup_uuid(const char* text) { return types::Uuid::parse(text).value(); }

// Sets no current runtime; the test that measures parallel searches brings its own. The client is
// declared after the service because it needs the service's address.
struct SupplementFixture {
  qx::testing::FakeService fake;
  client::McpClient client =
      qx::testing::fake_client(qx::testing::fake_client_config(fake.base_url()));

  // Returns the recorded requests themselves, as the tests look at their query strings and not
  // just at their number.
  std::vector<qx::testing::RecordedRequest> sent_to(std::string_view path) {
    std::vector<qx::testing::RecordedRequest> out;
    for (auto& r : fake.requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }
};

// Decisions are read from a "results" array and from nothing else, while documents may come as a
// bare array or under a member such as "items". A reply of another shape gives an empty list and
// still counts as a success.
TEST(RecallSupplements, ListsFromEachReplyShape) {
  const struct {
    const char* label;
    const char* decisions;
    const char* docs;
    json want_decisions;
    json want_docs;
  } cases[] = {
      {"results array, docs array", R"({"results":[{"a":1},{"b":2}]})", R"([{"d":1}])",
       json::array({{{"a", 1}}, {{"b", 2}}}), json::array({{{"d", 1}}})},
      {"results not an array, docs under items", R"({"results":"x"})", R"({"items":[{"d":2}]})",
       json::array(), json::array({{{"d", 2}}})},
      {"empty results, no item array", R"({"results":[]})", R"({"total":0})", json::array(),
       json::array()},
      {"decisions as a bare array are not read", R"([{"a":1}])", R"({"docs":[]})",
       json::array(), json::array()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SupplementFixture f;
    f.fake.route("GET", kDecisionsPath, replies::json(c.decisions));
    f.fake.route("GET", kDocsPath, replies::json(c.docs));
    const SupplementResults got =
        fetch_recall_supplements("q", 5, 5, f.client, sup_uuid(kSupWs), std::nullopt, true, true);
    // Both outcomes must be successes before their values are read, so a failure stops the test
    // here.
    ASSERT_TRUE(got.decisions.ok());
    ASSERT_TRUE(got.docs.ok());
    // Wraps the list in a JSON array so that it can be compared with the expected one in a single
    // step.
    EXPECT_EQ(json(got.decisions.value()), c.want_decisions);
    EXPECT_EQ(json(got.docs.value()), c.want_docs);
  }
}

// A limit of 0 is raised to 1 and one of 50 is lowered to 10. Blanks, tab and newline around the
// query disappear, while the blank inside it is sent as %20. The document search calls its limit
// "per_page".
TEST(RecallSupplements, LimitsAreClampedAndTheQueryTrimmed) {
  const struct {
    std::uint64_t limit;
    const char* decisions_query;
    const char* docs_query;
  } cases[] = {
      {0, "workspace_id=3c8d2e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f&query=db%20choice&limit=1",
       "workspace_id=3c8d2e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f&query=db%20choice&per_page=1"},
      {50, "workspace_id=3c8d2e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f&query=db%20choice&limit=10",
       "workspace_id=3c8d2e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f&query=db%20choice&per_page=10"},
  };
  for (const auto& c : cases) {
    SupplementFixture f;
    f.fake.route("GET", kDecisionsPath, replies::json(R"({"results":[]})"));
    f.fake.route("GET", kDocsPath, replies::json(R"({"items":[]})"));
    fetch_recall_supplements(" \tdb choice\n", c.limit, c.limit, f.client, sup_uuid(kSupWs),
                             std::nullopt, true, true);
    // Guards the index access below, which would read past the end if nothing had been sent.
    ASSERT_EQ(f.sent_to(kDecisionsPath).size(), 1u);
    ASSERT_EQ(f.sent_to(kDocsPath).size(), 1u);
    EXPECT_EQ(f.sent_to(kDecisionsPath)[0].query, c.decisions_query);
    EXPECT_EQ(f.sent_to(kDocsPath)[0].query, c.docs_query);
  }
}

// The two searches report separately, so a caller can use one list when the other search failed. A
// search that is switched off gives an empty success, not an error.
TEST(RecallSupplements, OneFailureLeavesTheOtherListAndSwitchedOffSearchesSendNothing) {
  SupplementFixture f;
  f.fake.route("GET", kDecisionsPath, replies::json(R"({"results":[{"id":"d1"}]})"));
  f.fake.route("GET", kDocsPath, replies::error(400, "no docs"));
  const SupplementResults got =
      fetch_recall_supplements("q", 5, 5, f.client, sup_uuid(kSupWs), std::nullopt, true, true);
  ASSERT_TRUE(got.decisions.ok());
  EXPECT_EQ(json(got.decisions.value()), json::parse(R"([{"id":"d1"}])"));
  ASSERT_FALSE(got.docs.ok());
  // Yields a null pointer if the failure is of another kind, so the check before the status is
  // read also proves that the service's answer caused it.
  const auto* http = got.docs.error().get<types::ClientError::Http>();
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->status, 400);

  // Drops the two requests made above, so the zero counts below cover the switched-off and the
  // refused searches.
  f.fake.clear_requests();
  const SupplementResults off =
      fetch_recall_supplements("q", 5, 5, f.client, sup_uuid(kSupWs), std::nullopt, false, false);
  ASSERT_TRUE(off.decisions.ok() && off.docs.ok());
  EXPECT_TRUE(off.decisions.value().empty());
  EXPECT_TRUE(off.docs.value().empty());
  EXPECT_EQ(f.fake.request_count(), 0u);

  // Without any workspace the decision search fails before sending.
  const SupplementResults no_ws =
      fetch_recall_supplements("q", 5, 5, f.client, std::nullopt, std::nullopt, true, false);
  // The document search is off in this call, so the failure and the missing request both belong to
  // the decision search.
  ASSERT_FALSE(no_ws.decisions.ok());
  EXPECT_EQ(types::to_string(no_ws.decisions.error()),
            "Validation error: workspace_id is required for decisions");
  EXPECT_EQ(f.fake.request_count(), 0u);
}

// Each reply takes 1000 ms, so two searches in turn would break the limit of 1800 ms, while side
// by side they leave about 800 ms to spare.
TEST(RecallSupplements, BothSearchesRunSideBySide) {
  // Two threads, one for each search. It is declared before the fixture and so destroyed after it.
  types::Runtime runtime{2};
  types::Runtime::set_current(&runtime);
  SupplementFixture f;
  f.fake.route("GET", kDecisionsPath, replies::slow(replies::json(R"({"results":[]})"), 1000ms));
  f.fake.route("GET", kDocsPath, replies::slow(replies::json(R"({"items":[]})"), 1000ms));
  const auto start = std::chrono::steady_clock::now();
  const SupplementResults got =
      fetch_recall_supplements("q", 5, 5, f.client, sup_uuid(kSupWs), std::nullopt, true, true);
  const auto took = std::chrono::steady_clock::now() - start;
  // Cleared before the checks, because the pointer must not remain once the local runtime is gone.
  types::Runtime::set_current(nullptr);
  EXPECT_TRUE(got.decisions.ok() && got.docs.ok());
  // In turn they would need two seconds.
  EXPECT_LT(took, 1800ms);
}

// An array is returned as it is. In an object, a member that is no array is passed over, and
// "data" is searched in turn, even when nested twice. "items" is preferred to "results" and wins
// even when empty, so an empty list is not mistaken for a missing one.
TEST(FindItemArray, ShapesOfAReply) {
  const struct {
    const char* reply;
    const char* want;  // null: none
  } cases[] = {
      {R"([1,2])", "[1,2]"},
      {R"({"items":1,"data":{"docs":["x"]}})", R"(["x"])"},
      {R"({"data":5})", nullptr},
      {R"({"results":{"a":1},"docs":[3]})", "[3]"},
      {R"({"data":{"data":{"items":[4]}}})", "[4]"},
      {R"({"items":[],"results":[1]})", "[]"},
      {R"("text")", nullptr},
      {R"({})", nullptr},
  };
  for (const auto& c : cases) {
    const json reply = json::parse(c.reply);
    // The finder returns a pointer, not a copy, so the parsed reply is kept in a variable that
    // lives through the checks.
    const json* found = find_item_array(reply);
    // A null expectation means that no array may be found, which differs from finding an empty
    // one.
    if (c.want == nullptr) {
      EXPECT_EQ(found, nullptr) << c.reply;
    } else {
      ASSERT_NE(found, nullptr) << c.reply;
      EXPECT_EQ(found->dump(), c.want) << c.reply;
    }
  }
}

}  // namespace
}  // namespace qx::tools::recall_supplements_test
