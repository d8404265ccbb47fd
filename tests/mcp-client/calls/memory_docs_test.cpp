// Documents and diagrams of the project memory: the query strings with their
// configured fallbacks, the update bodies, and the ten-second document caches
// with the invalidation after writes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cache_clock.hpp"
#include "mcp-client/calls/memory_diagrams.hpp"
#include "mcp-client/calls/memory_docs.hpp"
#include "mcp-client/request_context.hpp"

namespace qx::testing {
namespace {

using nlohmann::json;
using types::Uuid;

// Covers the document and diagram calls from their query strings and bodies to the caching of
// document reads. The table tests build a client per case or clear the recorded requests, so that
// each case sees exactly one request. The cache tests share one client, move a test clock instead
// of waiting and count the GETs that reached the fake; a count that stays the same means the cache
// answered. Caching depends on the request user scope, so those reads run inside one.
constexpr std::string_view kDocWs = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kDocProj = "22222222-2222-4222-8222-222222222222";
constexpr std::string_view kDocCfgWs = "33333333-3333-4333-8333-333333333333";
constexpr std::string_view kDocCfgProj = "44444444-4444-4444-8444-444444444444";
constexpr std::string_view kDocId = "0f8e2c1a-5b6d-4e7f-8a9b-0c1d2e3f4a5b";

// Hostile text: every query value keeps to one parameter.
constexpr std::string_view kHostile = "a&b=c/d ..\xC3\xA9";
// The é is two bytes in UTF-8 and each is encoded on its own, as %C3%A9, while the dots stay as
// they are.
constexpr std::string_view kHostileSent = "a%26b%3Dc%2Fd%20..%C3%A9";

// Meant for well-formed constants only: the parse result is unwrapped without a check.
Uuid uuid(std::string_view text) { return Uuid::parse(text).value(); }

class MemoryDocCallsTest : public CachedCallsTest {
 protected:
  // The two defaults are set independently, so a case can tell the workspace's fallback from the
  // project's.
  types::ClientConfig configured(bool workspace, bool project) const {
    auto c = config();
    if (workspace) c.default_workspace_id = std::string(kDocCfgWs);
    if (project) c.default_project_id = std::string(kDocCfgProj);
    return c;
  }
  void route_docs() {
    fake.route("GET", "/api/v1/docs", replies::json(R"({"items":[]})"));
    fake.route("GET", "/api/v1/docs/:id", replies::json(R"({"id":"d","title":"T"})"));
    fake.route("PATCH", "/api/v1/docs/:id", replies::json(R"({"ok":true})"));
    // A delete is answered without a body, which the call has to turn into a value of its own.
    fake.route("DELETE", "/api/v1/docs/:id", replies::no_content());
  }
  client::McpClient client_with(types::ClientConfig c) {
    client::McpClientOptions options;
    // The cache reads its time from the test clock, so entries age only when a test advances it.
    options.cache_clock = clock.fn();
    return make_client(std::move(c), std::move(options));
  }
};

// The filter's limit goes out as per_page and is held to 1..100, and the search text is trimmed
// before it is encoded. The type is not trimmed away when empty, so an empty type and a blank
// query differ: one is sent, the other is not.
TEST_F(MemoryDocCallsTest, ListQueryStrings) {
  route_docs();
  const std::string ws(kDocWs), proj(kDocProj), cws(kDocCfgWs), cproj(kDocCfgProj);
  struct Case {
    const char* name;
    bool cfg_ws, cfg_proj;
    client::DocListFilter filter;
    std::string query;
  };
  // The expected strings fix the parameter order as well: workspace_id, project_id, doc_type,
  // is_personal, query, per_page. A false is_personal is sent, since only an absent one is left
  // out.
  const Case cases[] = {
      {"nothing anywhere", false, false, {}, ""},
      {"configured pair", true, true, {}, "workspace_id=" + cws + "&project_id=" + cproj},
      {"given project joins the configured workspace", true, true,
       {.project_id = uuid(kDocProj)}, "workspace_id=" + cws + "&project_id=" + proj},
      {"given workspace never takes the configured project", true, true,
       {.workspace_id = uuid(kDocWs)}, "workspace_id=" + ws},
      {"every parameter, hostile texts encoded", false, false,
       {.workspace_id = uuid(kDocWs),
        .project_id = uuid(kDocProj),
        .doc_type = std::string(kHostile),
        .is_personal = false,
        .query = "  " + std::string(kHostile) + " ",
        .limit = 7},
       "workspace_id=" + ws + "&project_id=" + proj + "&doc_type=" + std::string(kHostileSent) +
           "&is_personal=false&query=" + std::string(kHostileSent) + "&per_page=7"},
      {"blank query sends nothing", false, false, {.query = "   "}, ""},
      {"empty doc type is sent empty", false, false, {.doc_type = ""}, "doc_type="},
      {"zero clamps to 1", false, false, {.limit = 0}, "per_page=1"},
      {"negative clamps to 1", false, false, {.limit = -5}, "per_page=1"},
      {"250 clamps to 100", false, false, {.limit = 250}, "per_page=100"},
      {"personal", false, false, {.is_personal = true}, "is_personal=true"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Without this the size check below would also count the requests of earlier cases.
    fake.clear_requests();
    // Each case gets its own client because the defaults belong to the client's configuration and
    // differ from case to case.
    auto reply = client::client_list_docs(client_with(configured(k.cfg_ws, k.cfg_proj)), k.filter);
    ASSERT_TRUE(reply.ok()) << types::to_string(reply.error());
    const auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].path, "/api/v1/docs");
    // The query is compared as it was sent, still encoded, so a missing escape cannot hide behind
    // decoding.
    EXPECT_EQ(seen[0].query, k.query);
  }
}

TEST_F(MemoryDocCallsTest, UpdateAndDeleteRequests) {
  route_docs();
  auto c = cached_client();
  // Absent members are left out of the update, while an empty content is written as "", so
  // clearing a text can be told from leaving it alone. An update without members still sends {}.
  const struct {
    client::UpdateDocRequest update;
    std::string body;
  } cases[] = {
      {{}, "{}"},
      {{.content = "only content"}, R"({"content":"only content"})"},
      {{.title = "T", .content = "", .doc_type = "adr"}, R"({"title":"T","content":"","doc_type":"adr"})"},
  };
  for (const auto& k : cases) {
    fake.clear_requests();
    ASSERT_TRUE(client::client_update_doc(c, uuid(kDocId), k.update).ok());
    const auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "PATCH");
    EXPECT_EQ(seen[0].path, "/api/v1/docs/" + std::string(kDocId));
    EXPECT_EQ(seen[0].body, k.body);
  }
  // The last update is still recorded at this point and would break the count of one.
  fake.clear_requests();
  auto deleted = client::client_delete_doc(c, uuid(kDocId));
  ASSERT_TRUE(deleted.ok());
  EXPECT_EQ(deleted->get(), json::object());  // 204 reads as {}
  const auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "DELETE");
  EXPECT_EQ(seen[0].path, "/api/v1/docs/" + std::string(kDocId));
  EXPECT_EQ(seen[0].body, "");
}

TEST_F(MemoryDocCallsTest, ReadsAreCachedTenSecondsPerUser) {
  route_docs();
  auto c = cached_client();
  const std::string doc_path = "/api/v1/docs/" + std::string(kDocId);
  // The first read fills the entry for u1. The lifetime includes its end: at exactly 10 s the
  // entry still answers, and 1 ms later the document is fetched again.
  client::with_request_user_scope("u1", [&] {
    ASSERT_TRUE(client::client_get_doc(c, uuid(kDocId)).ok());
    clock.advance(std::chrono::seconds(10));
    auto again = client::client_get_doc(c, uuid(kDocId));
    ASSERT_TRUE(again.ok());
    // The cached answer has to carry the document itself, not merely succeed.
    EXPECT_EQ(again->get()["title"], "T");
    EXPECT_EQ(gets_of(doc_path), 1u);
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(client::client_get_doc(c, uuid(kDocId)).ok());
    EXPECT_EQ(gets_of(doc_path), 2u);
  });
  // Another user builds another key.
  client::with_request_user_scope("u2", [&] {
    ASSERT_TRUE(client::client_get_doc(c, uuid(kDocId)).ok());
  });
  // Two fetches for u1 and one for u2 make three.
  EXPECT_EQ(gets_of(doc_path), 3u);

  // Listings: 150 and 100 ask for the same page, a blank query is no query,
  // an empty doc type is not an absent one.
  client::with_request_user_scope("u1", [&] {
    // All three filters come down to per_page=100 alone: 150 is clamped, the blank text is dropped
    // and the unset text was never there. The first one fetches and the other two are answered
    // from its entry.
    const client::DocListFilter same[] = {{.limit = 150},
                                          {.query = "  ", .limit = 100},
                                          {.query = std::nullopt, .limit = 100}};
    for (const auto& f : same) ASSERT_TRUE(client::client_list_docs(c, f).ok());
    EXPECT_EQ(gets_of("/api/v1/docs"), 1u);
    // The empty type is part of the key, so this listing cannot reuse the entry made above.
    ASSERT_TRUE(client::client_list_docs(c, {.doc_type = "", .limit = 100}).ok());
    EXPECT_EQ(gets_of("/api/v1/docs"), 2u);
    // The text is trimmed before the key is built, so " word " fetches and "word" finds that
    // entry; the total rises by one only, to 3.
    ASSERT_TRUE(client::client_list_docs(c, {.query = " word ", .limit = 100}).ok());
    ASSERT_TRUE(client::client_list_docs(c, {.query = "word", .limit = 100}).ok());
    EXPECT_EQ(gets_of("/api/v1/docs"), 3u);
  });
}

TEST_F(MemoryDocCallsTest, AnonymousCallerNeitherReadsNorWritesTheCache) {
  route_docs();
  auto c = cached_client();
  // Stores one listing for u1, which the anonymous calls below must neither use nor clear.
  client::with_request_user_scope("u1", [&] {
    ASSERT_TRUE(client::client_list_docs(c, {}).ok());
  });
  // Outside a scope there is no user to cache for, so both rounds go to the service.
  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(client::client_get_doc(c, uuid(kDocId)).ok());
    ASSERT_TRUE(client::client_list_docs(c, {}).ok());
  }
  // Two anonymous document reads give 2, and the listing of u1 plus two anonymous listings give 3.
  EXPECT_EQ(gets_of("/api/v1/docs/" + std::string(kDocId)), 2u);
  EXPECT_EQ(gets_of("/api/v1/docs"), 3u);
  // Its write clears nothing: the other user's entry still answers.
  ASSERT_TRUE(client::client_delete_doc(c, uuid(kDocId)).ok());
  client::with_request_user_scope("u1", [&] {
    ASSERT_TRUE(client::client_list_docs(c, {}).ok());
  });
  // The clock has not moved, so the entry of u1 is still fresh and the count stays at 3; a cleared
  // entry would have made it 4.
  EXPECT_EQ(gets_of("/api/v1/docs"), 3u);
}

TEST_F(MemoryDocCallsTest, WritesClearBothCachesOnlyWhenTheySucceed) {
  route_docs();
  auto c = cached_client();
  const std::string doc_path = "/api/v1/docs/" + std::string(kDocId);
  client::with_request_user_scope("u1", [&] {
    // A failed assertion in here leaves only the lambda, not the test, so the counts afterwards
    // are still checked.
    auto read_both = [&] {
      ASSERT_TRUE(client::client_get_doc(c, uuid(kDocId)).ok());
      ASSERT_TRUE(client::client_list_docs(c, {}).ok());
    };
    read_both();
    // Registering the same method and path again replaces the earlier reply, which is how the test
    // switches from a refused write to an accepted one.
    fake.route("PATCH", "/api/v1/docs/:id", replies::error(409, "conflict"));
    EXPECT_FALSE(client::client_update_doc(c, uuid(kDocId), {}).ok());
    // The refused update must leave both entries in place, so this second pair of reads adds no
    // request.
    read_both();
    EXPECT_EQ(gets_of(doc_path), 1u);
    EXPECT_EQ(gets_of("/api/v1/docs"), 1u);

    fake.route("PATCH", "/api/v1/docs/:id", replies::json("{}"));
    // Changing one document can change what a listing shows, so both kinds of entry go and each
    // count rises to 2.
    ASSERT_TRUE(client::client_update_doc(c, uuid(kDocId), {.title = "New"}).ok());
    read_both();
    EXPECT_EQ(gets_of(doc_path), 2u);
    EXPECT_EQ(gets_of("/api/v1/docs"), 2u);

    // The reads just before refilled both entries, so the step to 3 is due to this delete alone.
    ASSERT_TRUE(client::client_delete_doc(c, uuid(kDocId)).ok());
    read_both();
    EXPECT_EQ(gets_of(doc_path), 3u);
    EXPECT_EQ(gets_of("/api/v1/docs"), 3u);
  });
}

TEST_F(MemoryDocCallsTest, FailedReadIsNotCached) {
  fake.route("GET", "/api/v1/docs/:id", replies::error(404, "missing"));
  auto c = cached_client();
  client::with_request_user_scope("u1", [&] {
    // The second read shows whether the first failure was kept: a cached error would answer it
    // without a request.
    for (int k = 0; k < 2; ++k) {
      auto reply = client::client_get_doc(c, uuid(kDocId));
      ASSERT_FALSE(reply.ok());
      EXPECT_EQ(reply.error().kind(), types::ClientErrorKind::Http);
    }
  });
  EXPECT_EQ(fake.request_count(), 2u);
  // The count of two alone would not show an unused entry left behind, so the cache itself must be
  // empty.
  EXPECT_EQ(c.cache().size(), 0u);
}

TEST_F(MemoryDocCallsTest, DiagramRequests) {
  // The star stands for any method, so these two routes serve listing, reading, updating and
  // deleting.
  fake.route("*", "/api/v1/diagrams", replies::json("[]"));
  fake.route("*", "/api/v1/diagrams/:id", replies::json("{}"));
  const std::string ws(kDocWs), proj(kDocProj), cws(kDocCfgWs), cproj(kDocCfgProj);
  struct Case {
    const char* name;
    bool cfg;
    client::DiagramListFilter filter;
    std::string query;
  };
  // Diagrams share the scope rules of documents but not the limit: it is sent as limit and
  // unclamped, so 250 stays 250 and -1 stays -1. The type comes last, after the limit.
  const Case cases[] = {
      {"nothing anywhere", false, {}, ""},
      {"given project joins the configured workspace", true, {.project_id = uuid(kDocProj)},
       "workspace_id=" + cws + "&project_id=" + proj},
      {"given workspace never takes the configured project", true, {.workspace_id = uuid(kDocWs)},
       "workspace_id=" + ws},
      {"order, limit unclamped, type encoded", false,
       {.workspace_id = uuid(kDocWs),
        .project_id = uuid(kDocProj),
        .is_personal = false,
        .limit = 250,
        .diagram_type = std::string(kHostile)},
       "workspace_id=" + ws + "&project_id=" + proj +
           "&is_personal=false&limit=250&diagram_type=" + std::string(kHostileSent)},
      {"negative limit keeps its sign", false, {.limit = -1}, "limit=-1"},
      {"space and ampersand", false, {.diagram_type = "er & flow"}, "diagram_type=er%20%26%20flow"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    fake.clear_requests();
    // One flag feeds both defaults, so the cases run either with the configured pair or with
    // nothing.
    ASSERT_TRUE(client::client_list_diagrams(client_with(configured(k.cfg, k.cfg)), k.filter).ok());
    const auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/api/v1/diagrams");
    EXPECT_EQ(seen[0].query, k.query);
  }

  auto c = make_client();
  // Metadata can be any JSON value and is passed on whole: a null inside it survives, and a bare
  // string is sent as a string. Members that are not set are missing from the body.
  const struct {
    client::UpdateDiagramRequest update;
    std::string body;
  } updates[] = {
      {{}, "{}"},
      {{.metadata = types::JsonValue(json{{"tags", {"a", 1}}, {"x", nullptr}})},
       R"({"metadata":{"tags":["a",1],"x":null}})"},
      {{.title = "T",
        .content = "graph TD",
        .diagram_type = "flowchart",
        .metadata = types::JsonValue(json("s"))},
       R"({"title":"T","content":"graph TD","diagram_type":"flowchart","metadata":"s"})"},
      {{.diagram_type = "er"}, R"({"diagram_type":"er"})"},
  };
  for (const auto& u : updates) {
    fake.clear_requests();
    ASSERT_TRUE(client::client_update_diagram(c, uuid(kDocId), u.update).ok());
    EXPECT_EQ(fake.requests().at(0).method, "PATCH");
    EXPECT_EQ(fake.requests().at(0).body, u.body);
  }
  // The two calls below are checked by position, so the record has to start empty.
  fake.clear_requests();
  ASSERT_TRUE(client::client_get_diagram(c, uuid(kDocId)).ok());
  ASSERT_TRUE(client::client_delete_diagram(c, uuid(kDocId)).ok());
  const auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 2u);
  // Method and path are joined into one string, so a mismatch shows both at once.
  EXPECT_EQ(seen[0].method + " " + seen[0].path, "GET /api/v1/diagrams/" + std::string(kDocId));
  EXPECT_EQ(seen[1].method + " " + seen[1].path, "DELETE /api/v1/diagrams/" + std::string(kDocId));
  EXPECT_EQ(seen[1].body, "");
}

}  // namespace
}  // namespace qx::testing
