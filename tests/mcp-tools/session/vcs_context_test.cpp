/*
 * Runs the version control context fetch against a fake service and checks both the requests sent
 * and the record put together from the replies. The repository listing comes first, and the names
 * in it lead to requests for pulls, issues and activity. Without a usable listing there is no
 * record and nothing more is asked. Each test sets its routes before it calls `fetch`, then
 * compares the record with what the service was told to answer. Slow replies test the time limits,
 * so some of these tests take seconds of real time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "mcp-client/client_fixture.hpp"
#include "mcp-client/records/context_nested.hpp"
#include "mcp-tools/domains/session/session_vcs_workers.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;
using qx::testing::RecordedRequest;
using std::chrono::milliseconds;
namespace replies = qx::testing::replies;

constexpr std::string_view kContextVcsWs = "0f0e0d0c-0b0a-4908-8706-050403020100";
const std::string kContextVcsBase = "/api/v1/integrations/workspaces/" + std::string(kContextVcsWs) + "/vcs";

std::vector<json> vcs_plain(const std::vector<types::JsonValue>& values) {
  std::vector<json> out;
  for (const auto& v : values) out.push_back(v.get());
  return out;
}

// The encoded repository segment of a per-repository request.
std::string vcs_repo_segment(const RecordedRequest& r) {
  // The path must begin with this prefix. What follows up to the next slash is the repository,
  // still encoded: "/repos/acme%2Fweb/pulls" gives "acme%2Fweb", since a slash inside the name
  // travels as %2F.
  const std::string prefix = kContextVcsBase + "/repos/";
  const std::string rest = r.path.substr(prefix.size());
  return rest.substr(0, rest.find('/'));
}

class VcsContextTest : public qx::testing::ClientFixture {
 protected:
  // A destructor's body runs before members and bases are destroyed, so the runtime is shut down,
  // within ten seconds, while the client and the fake service still exist. This matters when a
  // test leaves a slow reply behind.
  ~VcsContextTest() override { runtime.shutdown(types::Deadline::after(std::chrono::seconds(10))); }

  std::optional<client::VcsContext> fetch() {
    return fetch_vcs_context(runtime, client, *types::Uuid::parse(kContextVcsWs));
  }

  // Requests sent at the same time arrive in no fixed order, so the targets are sorted before they
  // are compared.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) out.push_back(r.target);
    std::sort(out.begin(), out.end());
    return out;
  }

  // Every per-repository route answers with one entry naming its repository
  // and kind, in the reply shape given, after `delay`.
  void route_repo_replies(milliseconds delay) {
    // Makes a route handler that wraps one entry in the given shape. The handler outlives this
    // call, so it holds delay, kind and shape by value. For repository "two", the pulls route
    // answers {"items":[{"kind":"pull","repo":"two"}]}.
    auto one = [delay](const char* kind, auto shape) {
      return [delay, kind, shape](const RecordedRequest& r) {
        return replies::slow(replies::json(shape(json{{"kind", kind}, {"repo", vcs_repo_segment(r)}}).dump()),
                             delay);
      };
    };
    // The three routes use three different reply shapes, so each fetch also tests that the list is
    // found in every one of them.
    fake.route("GET", kContextVcsBase + "/repos/:name/pulls",
               one("pull", [](json e) { return json{{"items", json::array({e})}}; }));
    fake.route("GET", kContextVcsBase + "/repos/:name/issues",
               one("issue", [](json e) { return json::array({e}); }));
    fake.route("GET", kContextVcsBase + "/repos/:name/activity",
               one("activity", [](json e) { return json{{"results", json::array({e})}}; }));
  }

  types::Runtime runtime{2};
  client::McpClient client = make_client();
};

TEST_F(VcsContextTest, ExtractsListsFromEveryReplyShape) {
  // A bare array is the list itself. In an object, `data`, `items` and `results` are tried in that
  // order and the first that holds an array wins, even an empty one. A `data` that is text is
  // passed over, and one that is an object is not searched further.
  const struct {
    json reply;
    std::vector<json> items;
  } cases[] = {
      {json::array({1, "a"}), {1, "a"}},
      {{{"data", "text"}, {"items", {2}}}, {2}},
      {{{"results", {3}}}, {3}},
      {{{"data", json::array()}, {"items", {4}}}, {}},
      {{{"items", json::array({json{{"k", 1}}})}, {"results", {5}}}, {json{{"k", 1}}}},
      {{{"data", {{"items", {6}}}}}, {}},
      {"just text", {}},
      {json(), {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vcs_plain(extract_json_list(c.reply)), c.items) << c.reply.dump();
  }
}

TEST_F(VcsContextTest, ExpandsTheFirstFiveNamedRepositoriesAllAtOnce) {
  // Five entries give a usable name before "r6", which is therefore not expanded. A `full_name`
  // that is present but no string drops the entry from expansion, without trying `repo_ref`; that
  // key counts only when `full_name` is absent.
  const json listing = json::array({
      {{"full_name", "acme/web"}},
      {{"full_name", 42}, {"repo_ref", "skipped/ref"}},
      {{"repo_ref", "only/ref"}},
      "not an object",
      {{"full_name", "a b"}},
      {{"full_name", "caf\xC3\xA9"}},
      {{"full_name", "r5"}},
      {{"full_name", "r6"}},
  });
  fake.route("GET", kContextVcsBase + "/repos", replies::json(listing.dump()));
  fake.route("GET", kContextVcsBase + "/notifications",
             replies::json(json{{"results", {{{"id", "n1"}}}}}.dump()));
  // Each request takes a second: one group run request by request would
  // outlast its four-second limit and come back empty.
  route_repo_replies(milliseconds(1000));

  const auto vcs = fetch();
  ASSERT_TRUE(vcs.has_value());
  // The limit and the name check apply only to the follow-up requests: the record keeps all eight
  // listed entries, even the bare string.
  EXPECT_EQ(vcs_plain(vcs->repos), std::vector<json>(listing.begin(), listing.end()));

  // Names are encoded byte by byte as one path segment: the slash becomes %2F, the blank %20, and
  // the two UTF-8 bytes of the accented letter %C3%A9.
  const std::vector<std::string> names = {"acme%2Fweb", "only%2Fref", "a%20b", "caf%C3%A9", "r5"};
  std::vector<std::string> expected = {"/api/v1/integrations/workspaces/" + std::string(kContextVcsWs) +
                                           "/vcs/repos?per_page=10",
                                       kContextVcsBase + "/notifications?per_page=10"};
  // Three requests for each of five names, plus the listing and the notifications, make seventeen
  // in all.
  for (const auto& n : names) {
    expected.push_back(kContextVcsBase + "/repos/" + n + "/pulls?state=open&per_page=5");
    expected.push_back(kContextVcsBase + "/repos/" + n + "/issues?state=open&per_page=5");
    expected.push_back(kContextVcsBase + "/repos/" + n + "/activity?limit=5");
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(targets(), expected);

  // Entries must follow the order of the listing, whichever reply comes in first.
  auto in_name_order = [&](const char* kind) {
    std::vector<json> out;
    for (const auto& n : names) out.push_back(json{{"kind", kind}, {"repo", n}});
    return out;
  };
  EXPECT_EQ(vcs_plain(vcs->open_pulls), in_name_order("pull"));
  EXPECT_EQ(vcs_plain(vcs->open_issues), in_name_order("issue"));
  EXPECT_EQ(vcs_plain(vcs->recent_activity), in_name_order("activity"));
  EXPECT_EQ(vcs_plain(vcs->notifications), (std::vector<json>{json{{"id", "n1"}}}));
}

TEST_F(VcsContextTest, ALateGroupIsEmptiedWholeWhileFailuresOnlyLoseTheirOwnEntries) {
  fake.route("GET", kContextVcsBase + "/repos",
             replies::json(json{{"items", {{{"full_name", "one"}}, {{"full_name", "two"}}}}}.dump()));
  // Gives both repositories quick default answers; the exact paths set below answer differently
  // for their own requests.
  route_repo_replies(milliseconds(0));
  // The first repository's issues arrive at once, the second's too late.
  fake.route("GET", kContextVcsBase + "/repos/two/issues", replies::slow(replies::json("[{\"late\":1}]"), milliseconds(6000)));
  fake.route("GET", kContextVcsBase + "/repos/one/pulls", replies::error(404, "gone"));
  fake.route("GET", kContextVcsBase + "/notifications", replies::error(404, "none"));

  const auto vcs = fetch();
  ASSERT_TRUE(vcs.has_value());
  EXPECT_EQ(vcs->repos.size(), 2u);
  // Repository "one" did answer in time, yet its issue is gone too: a group that runs past its
  // limit is dropped whole.
  EXPECT_TRUE(vcs->open_issues.empty()) << "replies already in drop with their late group";
  // A 404 is treated differently from a late reply: "one" loses its pulls, and those of "two"
  // stay.
  EXPECT_EQ(vcs_plain(vcs->open_pulls), (std::vector<json>{json{{"kind", "pull"}, {"repo", "two"}}}));
  EXPECT_EQ(vcs->recent_activity.size(), 2u);
  EXPECT_TRUE(vcs->notifications.empty());
}

TEST_F(VcsContextTest, NoRecordWithoutAUsableListing) {
  // `repos` is not one of the keys searched for a list, so that reply counts as having none. The
  // second case has a repository under `items`, but the empty `data` is found first.
  const struct {
    const char* name;
    qx::testing::Reply listing;
  } cases[] = {
      {"empty array", replies::json("[]")},
      {"empty data ends the search", replies::json(R"({"data":[],"items":[{"full_name":"x"}]})")},
      {"no list at all", replies::json(R"({"repos":[{"full_name":"x"}]})")},
      {"not found", replies::error(404, "no integration")},
      {"later than three seconds", replies::slow(replies::json(R"([{"full_name":"x"}])"), milliseconds(4500))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one fake service, so earlier requests are cleared to let the count below
    // stand for this case alone.
    fake.clear_requests();
    fake.route("GET", kContextVcsBase + "/repos", c.listing);
    // These routes would answer at once, so a follow-up sent by mistake would show in the count.
    route_repo_replies(milliseconds(0));
    EXPECT_EQ(fetch(), std::nullopt);
    EXPECT_EQ(fake.request_count(), 1u) << "nothing follows a failed listing";
  }
}

TEST_F(VcsContextTest, EntriesWithoutNamesGiveOnlyTheListing) {
  // A null `full_name` counts as present, so "x" is not used as a name, and the second entry has
  // neither key.
  const json listing = json::array({{{"full_name", nullptr}, {"repo_ref", "x"}}, {{"id", 1}}});
  fake.route("GET", kContextVcsBase + "/repos", replies::json(listing.dump()));
  const auto vcs = fetch();
  ASSERT_TRUE(vcs.has_value());
  // Only `repos` is set, so comparing whole records also checks that the other lists are left as
  // in a fresh record.
  client::VcsContext expected;
  expected.repos = extract_json_list(listing);
  EXPECT_EQ(*vcs, expected);
  // With no name to expand, the notifications are not asked for either.
  EXPECT_EQ(fake.request_count(), 1u);
}

}  // namespace
}  // namespace qx::tools::testing
