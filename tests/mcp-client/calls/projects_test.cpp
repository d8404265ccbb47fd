// Project listing, the paged walk and the lookups through the response cache,
// against the fake service.
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cache_clock.hpp"
#include "mcp-client/calls/projects.hpp"
#include "mcp-client/client_fixture.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-client/response_cache.hpp"

namespace qx::testing::calls_projects {
namespace {

using namespace std::chrono_literals;
using client::RequestAuth;
using nlohmann::json;
using types::ClientErrorKind;
using types::CredentialKind;
using types::RequestCredential;
using types::Uuid;

// Exercises project calls at three levels: one page, the walk over all pages, and single lookups
// through the response cache. Projects are made from small numbers, so tables can state pages and
// results as lists of ints. The walk test answers by the page number asked for and compares the
// sequence of queries as well as the outcome. The cache tests run lookups inside a request
// credential scope, from which the key is derived, and count the GETs that reach the fake to tell
// a hit from a new request.
constexpr std::string_view kWs = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kDefWs = "22222222-2222-4222-8222-222222222222";
constexpr std::string_view kProjectId = "0b5f3c1e-2a4d-4f6b-8c9e-1d2f3a4b5c6d";

Uuid uuid(std::string_view text) { return Uuid::parse(text).value(); }

// The project with number n: "p{n}" and an id that carries n.
std::string project_id(int n) {
  // The text is 36 characters plus the terminator. Zero padding keeps the last group at twelve
  // digits, so 2 ends in 000000000002 and still parses as a UUID; n must not be negative.
  char buf[40];
  std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012d", n);
  return buf;
}
json project(int n) { return {{"id", project_id(n)}, {"name", "p" + std::to_string(n)}}; }
// Keeps order and duplicates, which the rows about repeated projects depend on.
json projects(std::initializer_list<int> ns) {
  json out = json::array();
  for (int n : ns) out.push_back(project(n));
  return out;
}

// Compares whole parameters with the name and its equals sign, so "page" finds 2 in
// "page=2&page_size=200" and does not match page_size. The value must be a number, since stoll
// throws otherwise.
std::optional<std::int64_t> query_int(const std::string& query, std::string_view name) {
  const std::string needle = std::string(name) + "=";
  for (std::size_t at = 0; at <= query.size();) {
    // find() gives npos for the last parameter; clamping it to the size makes the next start size
    // + 1, which ends the loop.
    const std::size_t end = std::min(query.find('&', at), query.size());
    const std::string_view param(query.data() + at, end - at);
    if (param.starts_with(needle)) return std::stoll(std::string(param.substr(needle.size())));
    at = end + 1;
  }
  return std::nullopt;
}

class ProjectCallsTest : public CachedCallsTest {};

TEST_F(ProjectCallsTest, PageRequests) {
  fake.route("GET", "/api/v1/projects", replies::json(R"({"items":[]})"));
  struct Case {
    const char* what;
    std::optional<std::string_view> configured;
    std::optional<std::string_view> given;
    std::optional<std::int64_t> page;
    std::optional<std::int64_t> page_size;
    std::string target;
    // None means that the header must be absent, not empty.
    std::optional<std::string_view> workspace_header;
  };
  const std::string ws(kWs);
  const std::string def(kDefWs);
  // The workspace used, given or configured, appears in both the query and the header. Page
  // numbers go out unchanged here, even -3 and 0; only the walk adjusts its page size.
  const Case cases[] = {
      {"nothing", {}, {}, {}, {}, "/api/v1/projects", {}},
      {"default workspace",
       kDefWs,
       {},
       1,
       100,
       "/api/v1/projects?workspace_id=" + def + "&page=1&page_size=100",
       kDefWs},
      {"given workspace wins", kDefWs, kWs, {}, {}, "/api/v1/projects?workspace_id=" + ws, kWs},
      {"signed numbers", {}, {}, -3, 0, "/api/v1/projects?page=-3&page_size=0", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake.clear_requests();
    // The default workspace is part of the config, so each row needs a client of its own.
    auto cfg = config();
    if (c.configured) cfg.default_workspace_id = std::string(*c.configured);
    const auto given = c.given ? std::optional(uuid(*c.given)) : std::nullopt;
    auto page = client::list_projects_page(make_client(cfg), given, c.page, c.page_size);
    ASSERT_TRUE(page.ok()) << types::to_string(page.error());
    EXPECT_TRUE(page->items.empty());
    const auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, c.target);
    EXPECT_TRUE(seen[0].body.empty());
    EXPECT_EQ(seen[0].header("X-Workspace-Id"), c.workspace_header);
  }
}

TEST_F(ProjectCallsTest, PageReplies) {
  auto c = make_client();
  // "page_size" names the page length; a data envelope is unwrapped.
  fake.route("GET", "/api/v1/projects",
             replies::data_wrapped(
                 json{{"items", projects({1, 2})}, {"page_size", 2}, {"has_next", true}}.dump()));
  auto page = client::list_projects_page(c, {}, {}, {});
  ASSERT_TRUE(page.ok()) << types::to_string(page.error());
  ASSERT_EQ(page->items.size(), 2u);
  EXPECT_EQ(page->items[1].id, uuid(project_id(2)));
  // The reply said "page_size", yet the value arrives in per_page.
  EXPECT_EQ(page->per_page, 2);
  EXPECT_EQ(page->has_next, true);

  // In turn: no items member, an id that is not a UUID, and a page number given as a string. One
  // bad member fails the whole page; it is not skipped or read as an empty list.
  const char* bad[] = {R"({"page":1})", R"({"items":[{"id":"x","name":"n"}]})",
                       R"({"items":[],"page":"one"})"};
  for (const char* body : bad) {
    SCOPED_TRACE(body);
    fake.route("GET", "/api/v1/projects", replies::json(body));
    auto failed = client::list_projects_page(c, {}, {}, {});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind(), ClientErrorKind::Serialization);
  }
}

// One walk: the replies by requested page number, what the walk asks for and
// how it ends.
struct Walk {
  const char* what;
  // A page not listed here is answered with a 404, so a walk that asks for too much fails instead
  // of passing unnoticed.
  std::map<std::int64_t, json> pages;
  std::int64_t page_size = 200;
  // The most projects a walk may collect. Reaching it is fine on the last page, but an error if
  // more pages follow; going past it is an error in any case.
  std::uint64_t ceiling = 100000;
  std::vector<std::string> queries;  // after "workspace_id=..&"
  std::vector<int> result;           // the projects returned, by number
  // Empty means the walk must succeed; otherwise result is not read.
  std::string error;                 // or the Validation text
};

TEST_F(ProjectCallsTest, WalksEndWhereTheIndicatorsSay) {
  // Used to force an overflow: kMax / 2 + 1 is 2^62, and twice that is 2^63, one more than fits.
  // Wrapped, the product would be negative and below the total, and the walk would ask for another
  // page; held at kMax it equals the total and the walk ends.
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // Adds the items to a copy of the other members, so a row without extras is a reply with no
  // paging indicator at all.
  const auto page = [](json items, json extra = json::object()) {
    extra["items"] = std::move(items);
    return extra;
  };
  // Expected when a page claims that more follow but brings no new project, whether it is empty or
  // holds repeats only. This is what stops a walk that has_next would keep going forever.
  const std::string kNoProgress =
      "Project pagination made no progress; pass an explicit project_id.";
  // The indicators rank has_next, then total_pages or total, then page length. A total is compared
  // with page times per_page, not with the items received: for 450 by 200, page 2 covers 400 and
  // asks on, page 3 covers 600 and ends, though each page brought one project. With no indicator,
  // two items at page size 2 are a full page and ask on, while one item ends the walk. The next
  // page follows the number in the reply, so a reply that says 5 leads to 6.
  const Walk walks[] = {
      {"page size 0 asks for 1",
       {{1, page(projects({1}), {{"has_next", false}})}},
       0,
       100000,
       {"page=1&page_size=1"},
       {1},
       ""},
      {"negative page size asks for 1",
       {{1, page(projects({1}), {{"has_next", false}})}},
       -5,
       100000,
       {"page=1&page_size=1"},
       {1},
       ""},
      {"page size 1000 asks for 200",
       {{1, page(projects({1}), {{"has_next", false}})}},
       1000,
       100000,
       {"page=1&page_size=200"},
       {1},
       ""},
      {"has_next false beats total and total_pages",
       {{1, page(projects({1}), {{"has_next", false}, {"total", 900}, {"total_pages", 9}})}},
       200,
       100000,
       {"page=1&page_size=200"},
       {1},
       ""},
      {"has_next true on an empty page",
       {{1, page(json::array(), {{"has_next", true}})}},
       200,
       100000,
       {"page=1&page_size=200"},
       {},
       kNoProgress},
      {"total_pages",
       {{1, page(projects({1}), {{"total_pages", 2}})},
        {2, page(projects({2}), {{"total_pages", 2}})}},
       200,
       100000,
       {"page=1&page_size=200", "page=2&page_size=200"},
       {1, 2},
       ""},
      {"total 450 by per_page 200",
       {{1, page(projects({1}), {{"total", 450}, {"per_page", 200}})},
        {2, page(projects({2}), {{"total", 450}, {"per_page", 200}})},
        {3, page(projects({3}), {{"total", 450}, {"per_page", 200}})}},
       200,
       100000,
       {"page=1&page_size=200", "page=2&page_size=200", "page=3&page_size=200"},
       {1, 2, 3},
       ""},
      {"total without per_page uses the page size",
       {{1, page(projects({1, 2}), {{"total", 3}})}, {2, page(projects({3}), {{"total", 3}})}},
       2,
       100000,
       {"page=1&page_size=2", "page=2&page_size=2"},
       {1, 2, 3},
       ""},
      {"product saturates instead of wrapping",
       {{1, page(projects({1}), {{"page", 2}, {"per_page", kMax / 2 + 1}, {"total", kMax}})}},
       200,
       100000,
       {"page=1&page_size=200"},
       {1},
       ""},
      {"no indicator: a full page asks on, a short one ends",
       {{1, page(projects({1, 2}))}, {2, page(projects({3}))}},
       2,
       100000,
       {"page=1&page_size=2", "page=2&page_size=2"},
       {1, 2, 3},
       ""},
      {"repeats are dropped",
       {{1, page(projects({1, 2}), {{"has_next", true}})},
        {2, page(projects({2, 3, 3}), {{"has_next", false}})}},
       200,
       100000,
       {"page=1&page_size=200", "page=2&page_size=200"},
       {1, 2, 3},
       ""},
      {"a page of repeats only",
       {{1, page(projects({1, 2}), {{"has_next", true}})},
        {2, page(projects({2, 1}), {{"has_next", true}})}},
       200,
       100000,
       {"page=1&page_size=200", "page=2&page_size=200"},
       {},
       kNoProgress},
      {"ceiling reached while more follow",
       {{1, page(projects({1, 2}), {{"has_next", true}})}},
       200,
       2,
       {"page=1&page_size=200"},
       {},
       "Project resolution exceeded 2 projects; pass an explicit project_id."},
      {"ceiling reached on the last page",
       {{1, page(projects({1, 2}), {{"has_next", false}})}},
       200,
       2,
       {"page=1&page_size=200"},
       {1, 2},
       ""},
      {"ceiling passed whatever the indicators say",
       {{1, page(projects({1, 2, 3}), {{"has_next", false}})}},
       200,
       2,
       {"page=1&page_size=200"},
       {},
       "Project resolution exceeded 2 projects; pass an explicit project_id."},
      {"ceiling 0 counts as 1",
       {{1, page(projects({1, 2}), {{"has_next", false}})}},
       200,
       0,
       {"page=1&page_size=200"},
       {},
       "Project resolution exceeded 1 projects; pass an explicit project_id."},
      {"page 0 in the reply counts as 1",
       {{1, page(projects({1}), {{"page", 0}, {"has_next", true}})},
        {2, page(projects({2}), {{"has_next", false}})}},
       200,
       100000,
       {"page=1&page_size=200", "page=2&page_size=200"},
       {1, 2},
       ""},
      {"the reply's page number leads",
       {{1, page(projects({1}), {{"page", 5}, {"has_next", true}})},
        {6, page(projects({2}), {{"has_next", false}})}},
       200,
       100000,
       {"page=1&page_size=200", "page=6&page_size=200"},
       {1, 2},
       ""},
  };
  auto c = make_client();
  for (const auto& w : walks) {
    SCOPED_TRACE(w.what);
    fake.clear_requests();
    // Replaces the previous row's handler. It holds w by reference and so serves only the requests
    // of this round.
    fake.route("GET", "/api/v1/projects", [&w](const RecordedRequest& r) {
      // No row lists page -1, so a request without a page number also ends in the 404.
      const auto it = w.pages.find(query_int(r.query, "page").value_or(-1));
      if (it == w.pages.end()) return replies::error(404, "no such page");
      return replies::json(it->second.dump());
    });
    auto all = client::list_all_projects(c, uuid(kWs), w.page_size, w.ceiling);

    std::vector<std::string> queries;
    const std::string scope = "workspace_id=" + std::string(kWs) + "&";
    for (const auto& r : fake.requests()) {
      EXPECT_EQ(r.path, "/api/v1/projects");
      EXPECT_TRUE(r.query.starts_with(scope)) << r.query;
      // Cuts off the workspace part, which is the same for every request, to leave what the table
      // lists.
      queries.push_back(r.query.substr(scope.size()));
    }
    // Checked before the outcome, so a wrong sequence of pages is reported even when a fatal check
    // below ends the test.
    EXPECT_EQ(queries, w.queries);
    if (w.error.empty()) {
      ASSERT_TRUE(all.ok()) << types::to_string(all.error());
      std::vector<Uuid> expected;
      for (int n : w.result) expected.push_back(uuid(project_id(n)));
      std::vector<Uuid> got;
      for (const auto& p : *all) got.push_back(p.id);
      // Compares order as well as content: projects come back in the order first seen, with
      // repeats dropped.
      EXPECT_EQ(got, expected);
    } else {
      ASSERT_FALSE(all.ok());
      ASSERT_EQ(all.error().kind(), ClientErrorKind::Validation);
      EXPECT_EQ(all.error().get<types::ClientError::Validation>()->text, w.error);
    }
  }
}

TEST_F(ProjectCallsTest, WalkPassesAFailedPageOn) {
  fake.route("GET", "/api/v1/projects", [](const RecordedRequest& r) {
    if (query_int(r.query, "page") == 1) {
      return replies::json(json{{"items", projects({1})}, {"has_next", true}}.dump());
    }
    return replies::error(404, "gone");
  });
  auto all = client::list_all_projects(make_client(), {}, 200, 100000);
  ASSERT_FALSE(all.ok());
  // The service's own error comes through, not a Validation error of the walk, and the project
  // from page 1 is not returned as a partial result.
  EXPECT_EQ(all.error().kind(), ClientErrorKind::Http);
  EXPECT_EQ(fake.request_count(), 2u);
}

TEST_F(ProjectCallsTest, LookupStoresForTheCachedReader) {
  const std::string path = "/api/v1/projects/" + std::string(kProjectId);
  // The reply names another id: the entry still goes under the id asked for.
  fake.route("GET", path,
             replies::json(R"({"id":"99999999-9999-4999-8999-999999999999","name":"demo",)"
                           R"("file_count":null,"extra":1})"));
  auto c = cached_client();
  const Uuid id = uuid(kProjectId);
  // The scope must be open around the whole body: the user scope key dereferenced below comes from
  // the current credential.
  client::with_request_credential(RequestAuth::local_process(), [&] {
    auto fetched = client::get_project(c, id);
    ASSERT_TRUE(fetched.ok()) << types::to_string(fetched.error());
    EXPECT_EQ(fetched->name, "demo");
    const auto key = client::project_cache_key(*client::request_user_scope_key(), id);
    // Only the members that are set, never null.
    EXPECT_EQ(*c.cache().get(key),
              json({{"id", "99999999-9999-4999-8999-999999999999"}, {"name", "demo"}}));

    // The steps add up to 10, 300 and 301 seconds after the store. The count starts at 1 from the
    // plain lookup above, so 1 means a hit. The hits at 10 and 300 do not extend the entry's life,
    // or the last step would still find it.
    const struct {
      std::chrono::seconds after;
      std::size_t gets;
    } steps[] = {{10s, 1}, {290s, 1}, {1s, 2}};  // 300 s still hits, 301 s asks again
    for (const auto& s : steps) {
      clock.advance(s.after);
      auto cached = client::get_project_cached(c, id);
      ASSERT_TRUE(cached.ok());
      EXPECT_EQ(cached->name, "demo");
      EXPECT_EQ(gets_of(path), s.gets);
    }
  });
}

TEST_F(ProjectCallsTest, ScopesSeparateOrSkipTheCache) {
  const std::string path = "/api/v1/projects/" + std::string(kProjectId);
  fake.route("GET", path, replies::json(json(project(1)).dump()));
  auto c = cached_client();
  const Uuid id = uuid(kProjectId);

  // Outside a request scope, and for an anonymous caller: always asked,
  // nothing stored.
  ASSERT_TRUE(client::get_project_cached(c, id).ok());
  // The plain lookup stores only where there is a scope to store under, so here it just asks.
  ASSERT_TRUE(client::get_project(c, id).ok());
  client::with_request_credential(RequestAuth::of(types::anonymous_http_credential("a")), [&] {
    ASSERT_TRUE(client::get_project_cached(c, id).ok());
    ASSERT_TRUE(client::get_project_cached(c, id).ok());
  });
  // Two requests outside any scope and two from the anonymous caller.
  EXPECT_EQ(gets_of(path), 4u);
  EXPECT_EQ(c.cache().size(), 0u);

  // Two API keys: one request and one entry each, then hits.
  for (const char* key : {"sk-one", "sk-two", "sk-one", "sk-two"}) {
    client::with_request_credential(RequestAuth::of(RequestCredential{CredentialKind::ApiKey, key}),
                                    [&] { ASSERT_TRUE(client::get_project_cached(c, id).ok()); });
  }
  EXPECT_EQ(gets_of(path), 6u);
  EXPECT_EQ(c.cache().size(), 2u);
}

TEST_F(ProjectCallsTest, FailuresLeaveEntriesAlone) {
  const std::string path = "/api/v1/projects/" + std::string(kProjectId);
  auto c = cached_client();
  const Uuid id = uuid(kProjectId);
  client::with_request_credential(RequestAuth::local_process(), [&] {
    // The same key the lookups use, needed further down to plant an entry by hand.
    const auto key = client::project_cache_key(*client::request_user_scope_key(), id);

    // A 404 stores nothing, and the next lookup asks again.
    fake.route("GET", path, replies::error(404, "Project not found"));
    EXPECT_EQ(client::get_project_cached(c, id).error().kind(), ClientErrorKind::Http);
    EXPECT_EQ(client::get_project_cached(c, id).error().kind(), ClientErrorKind::Http);
    EXPECT_EQ(gets_of(path), 2u);

    // A 404 after a store leaves the stored entry in place.
    fake.route("GET", path, replies::json(json(project(1)).dump()));
    ASSERT_TRUE(client::get_project(c, id).ok());
    fake.route("GET", path, replies::error(404, "Project not found"));
    // The plain lookup goes to the service even though an entry is stored.
    EXPECT_FALSE(client::get_project(c, id).ok());
    // The route still answers 404, so this success can only come from the cache.
    ASSERT_TRUE(client::get_project_cached(c, id).ok());

    // An entry that no longer reads as a project fails without a request,
    // and keeps failing until it goes.
    c.cache().insert(key, json{{"id", kProjectId}}, 300s);
    fake.clear_requests();
    // The second round shows that a failed read neither removes the entry nor falls back to the
    // service.
    for (int i = 0; i < 2; ++i) {
      auto bad = client::get_project_cached(c, id);
      ASSERT_FALSE(bad.ok());
      ASSERT_EQ(bad.error().kind(), ClientErrorKind::Validation);
      const std::string text = bad.error().get<types::ClientError::Validation>()->text;
      EXPECT_TRUE(text.starts_with("Failed to parse cached project: ")) << text;
      // The message has to point at the member that could not be read.
      EXPECT_NE(text.find("name"), std::string::npos) << text;
    }
    EXPECT_EQ(fake.request_count(), 0u);
  });
}

}  // namespace
}  // namespace qx::testing::calls_projects
