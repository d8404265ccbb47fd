#include "mcp-tools/domains/memory/docs.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "doc_fixture.hpp"
#include "mcp-client/request_context.hpp"

namespace qx::testing {
namespace {

using Json = nlohmann::json;
using tools::DocSearchRequest;

TEST(RenderDoc, CardFromTheRecord) {
  const struct {
    const char* name;
    const char* reply;
    std::string text;
  } cases[] = {
      {"record under data",
       R"({"data":{"id":"d1","title":"Runbook","doc_type":"runbook",
          "created_at":"2026-01-01T00:00:00Z","updated_at":"2026-02-01","content":"  steps\n"}})",
       "**Runbook**\nID: d1\nType: runbook\nCreated: 2026-01-01T00:00:00Z\nUpdated: 2026-02-01\n\n"
       "steps"},
      {"only updated; a dash date is no date",
       R"({"id":"d1","title":"T","created_at":"\u2014","updated_at":"u","content":"c"})",
       "**T**\nID: d1\nType: \xE2\x80\x94\nUpdated: u\n\nc"},
      {"blank body", R"({"id":"d1","title":"T","content":" \n\t"})",
       "**T**\nID: d1\nType: \xE2\x80\x94\n\nContent is empty."},
      {"empty title is kept", R"({"id":"d1","title":"","content":5})",
       "****\nID: d1\nType: \xE2\x80\x94\n\nContent is empty."},
      {"not an object", "[1]",
       "**Untitled**\nID: \xE2\x80\x94\nType: \xE2\x80\x94\n\nContent is empty."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tools::render_doc(Json::parse(c.reply)), c.text);
  }
}

TEST(RenderDocCandidates, NumberedLinesAndHint) {
  const std::vector<Json> candidates = {{{"id", "a"}, {"title", "Alpha"}, {"doc_type", "adr"}},
                                        {{"title", " Beta "}},
                                        Json(3)};
  EXPECT_EQ(tools::render_doc_candidates("  q  ", candidates),
            "Found 3 docs matching \"q\":\n\n"
            "1. **Alpha** (id: a) [adr]\n"
            "2. ** Beta ** (id: \xE2\x80\x94) [unknown]\n"
            "3. **Untitled** (id: \xE2\x80\x94) [unknown]\n"
            "\nUse memory(action=\"get_doc\", doc_id=\"...\") with one of the IDs, or pass the "
            "exact title as doc_id.");
}

TEST(DocSearchSizes, PageAndResult) {
  const struct {
    std::optional<std::int64_t> limit;
    std::int64_t page;
    std::size_t result;
  } cases[] = {{2, 5, 2}, {500, 100, 25}, {-3, 5, 1}, {std::nullopt, 50, 10}, {30, 30, 25}};
  for (const auto& c : cases) {
    const auto sizes = tools::doc_search_sizes(c.limit);
    EXPECT_EQ(sizes.page_size, c.page);
    EXPECT_EQ(sizes.result_size, c.result);
  }
}

TEST(DocWarmCacheKey, Layout) {
  const auto ws = types::Uuid::parse(kDocsWs).value();
  const auto proj = types::Uuid::parse(kDocsProj).value();
  EXPECT_EQ(tools::doc_warm_cache_key(ws, std::nullopt, std::nullopt, " D \n"),
            std::string(kDocsWs) + ":shared:no_project:doc:D");
  EXPECT_EQ(tools::doc_warm_cache_key(ws, std::string("qxuc:v2:u"), proj, "D"),
            std::string(kDocsWs) + ":qxuc:v2:u:" + std::string(kDocsProj) + ":doc:D");
}

TEST(RoadmapMilestones, UsableElementsOnly) {
  auto values = [](Json list) {
    std::vector<types::JsonValue> out;
    for (auto& v : list) out.emplace_back(v);
    return std::optional<std::vector<types::JsonValue>>(std::move(out));
  };
  EXPECT_FALSE(tools::milestones_from_values(std::nullopt).has_value());
  const auto none_usable = tools::milestones_from_values(values(Json::array({"plain", 1})));
  ASSERT_TRUE(none_usable.has_value());
  EXPECT_TRUE(none_usable->empty());

  const auto got = tools::milestones_from_values(values(Json::parse(R"([
    {"title":"A","extra":1},
    "plain",
    {"status":"open"},
    ["B", null, "2026-03", "planned"],
    ["C", "d", "t"],
    ["C", "d", "t", "s", "x"],
    {"title":"D","status":3},
    {"title":"E","description":null,"target_date":"q2"},
    [1, null, null, null]
  ])")));
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0].title, "A");
  EXPECT_FALSE((*got)[0].status.has_value());
  EXPECT_EQ((*got)[1].title, "B");
  EXPECT_FALSE((*got)[1].description.has_value());
  EXPECT_EQ((*got)[1].target_date, std::optional<std::string>("2026-03"));
  EXPECT_EQ((*got)[1].status, std::optional<std::string>("planned"));
  EXPECT_EQ((*got)[2].title, "E");
  EXPECT_FALSE((*got)[2].description.has_value());
}

class DocBodiesTest : public DocServiceTest {};

TEST_F(DocBodiesTest, CreateBodiesCarryEveryKeyAndTheConfiguredScope) {
  const auto ws = types::Uuid::parse(kDocsWs).value();
  const auto proj = types::Uuid::parse(kDocsProj).value();
  const std::string cws(kDocsCfgWs), cproj(kDocsCfgProj);
  struct Case {
    const char* name;
    bool defaults;
    std::optional<types::Uuid> ws, proj;
    Json want_ws, want_proj;
  };
  const Case cases[] = {
      {"configured pair", true, std::nullopt, std::nullopt, cws, cproj},
      {"given project joins the configured workspace", true, std::nullopt, proj, cws,
       std::string(kDocsProj)},
      {"given workspace never takes the configured project", true, ws, std::nullopt,
       std::string(kDocsWs), nullptr},
      {"nothing anywhere", false, std::nullopt, std::nullopt, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = make_client(c.defaults);
    tools::CreateDocRequest doc_request{"T", "C", std::nullopt, std::nullopt, c.ws, c.proj,
                                        std::nullopt};
    EXPECT_EQ(tools::create_doc_body(client, doc_request).value.get(),
              (Json{{"title", "T"},
                    {"content", "C"},
                    {"doc_type", nullptr},
                    {"metadata", nullptr},
                    {"workspace_id", c.want_ws},
                    {"project_id", c.want_proj},
                    {"is_personal", nullptr}}));
    tools::CreateRoadmapRequest roadmap{"R", std::nullopt, c.ws, c.proj, true};
    EXPECT_EQ(tools::create_roadmap_body(client, roadmap).value.get(),
              (Json{{"title", "R"},
                    {"milestones", nullptr},
                    {"workspace_id", c.want_ws},
                    {"project_id", c.want_proj},
                    {"is_personal", true}}));
  }
  auto client = make_client();
  tools::CreateDocRequest full{"T", "",     "adr", types::JsonValue(Json{{"k", Json::array({1})}}),
                               ws,  proj,   false};
  EXPECT_EQ(tools::create_doc_body(client, full).text,
            R"({"content":"","doc_type":"adr","is_personal":false,"metadata":{"k":[1]},)"
            R"("project_id":")" +
                std::string(kDocsProj) + R"(","title":"T","workspace_id":")" +
                std::string(kDocsWs) + R"("})");
  tools::CreateRoadmapRequest roadmap{
      "R", std::vector<tools::RoadmapMilestone>{{"M1", std::nullopt, "q1", std::nullopt}}, ws,
      std::nullopt, false};
  EXPECT_EQ(tools::create_roadmap_body(client, roadmap).text,
            R"({"is_personal":false,"milestones":[{"target_date":"q1","title":"M1"}],)"
            R"("project_id":null,"title":"R","workspace_id":")" +
                std::string(kDocsWs) + R"("})");
  roadmap.milestones->clear();
  EXPECT_EQ(tools::create_roadmap_body(client, roadmap).value.get()["milestones"], Json::array());
}

TEST_F(DocBodiesTest, CreatesClearTheDocCachesOnlyAfterSuccess) {
  fake.route("GET", "/api/v1/docs", replies::json(R"({"items":[]})"));
  auto client = make_client();
  const struct {
    const char* path;
    std::function<Result<types::JsonValue, types::ClientError>()> create;
  } writes[] = {
      {"/api/v1/docs",
       [&] { return tools::memory_create_doc_action(client, {.title = "T", .content = "C"}); }},
      {"/api/v1/docs/roadmap",
       [&] { return tools::memory_create_roadmap_action(client, {.title = "R"}); }},
  };
  client::with_request_user_scope("u1", [&] {
    for (const auto& w : writes) {
      SCOPED_TRACE(w.path);
      fake.clear_requests();
      client.cache().clear();
      ASSERT_TRUE(client::client_list_docs(client, {}).ok());
      fake.route("POST", w.path, replies::error(422, "refused"));
      EXPECT_FALSE(w.create().ok());
      ASSERT_TRUE(client::client_list_docs(client, {}).ok());  // still cached
      fake.route("POST", w.path, replies::json(R"({"id":"n"})"));
      ASSERT_TRUE(w.create().ok());
      ASSERT_TRUE(client::client_list_docs(client, {}).ok());  // asks again
      EXPECT_EQ(sent(), (std::vector<std::string>{"GET /api/v1/docs", "POST " + std::string(w.path),
                                                  "POST " + std::string(w.path),
                                                  "GET /api/v1/docs"}));
    }
  });
}

class DocSearchTest : public DocServiceTest {
 protected:
  // The listing answers by whether a query was sent.
  void listings(Json with_query, Json without_query) {
    fake.route("GET", "/api/v1/docs", [with_query, without_query](const RecordedRequest& r) {
      const bool queried = r.query.find("query=") != std::string::npos;
      return replies::json((queried ? with_query : without_query).dump());
    });
  }
  static std::vector<std::string> ids(const std::vector<Json>& docs) {
    std::vector<std::string> out;
    for (const auto& d : docs) out.push_back(d.value("id", std::string("?")));
    return out;
  }
};

TEST_F(DocSearchTest, StrongFirstMatchMakesOneListing) {
  listings({{"items", {doc(kDocA, "Deploy Runbook"), doc(kDocB, "Other")}}}, Json::array());
  auto client = make_client();
  DocSearchRequest request;
  request.query = "  deploy runbook ";
  request.limit = 2;
  request.workspace_id = types::Uuid::parse(kDocsWs).value();
  request.doc_type = "runbook & co";
  request.is_personal = false;
  auto found = tools::search_memory_docs(client, request);
  ASSERT_TRUE(found.ok()) << types::to_string(found.error());
  EXPECT_EQ(ids(*found), (std::vector<std::string>{std::string(kDocA)}));
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        "GET /api/v1/docs?workspace_id=" + std::string(kDocsWs) +
                        "&doc_type=runbook%20%26%20co&is_personal=false&query=deploy%20runbook"
                        "&per_page=5"}));
}

TEST_F(DocSearchTest, WeakFirstMatchListsAgainAndMergesWithoutRepeats) {
  // "alpha zed" against "Alpha notes" is one term of two: weak.
  listings({{"items", {doc(kDocA, "Alpha notes"), doc(kDocB, "Zed list")}}},
           {{"data",
             {{"docs",
               {doc(kDocA, "Alpha notes"), doc(kDocC, "Zed alpha"),
                {{"title", "Alpha zed"}}, {{"title", "Alpha zed"}}, {{"title", "Alpha zed x"}}}}}}});
  auto client = make_client();
  DocSearchRequest request;
  request.query = "alpha zed";
  auto found = tools::search_memory_docs(client, request);
  ASSERT_TRUE(found.ok()) << types::to_string(found.error());
  const auto got = ids(*found);
  // kDocA once; the id-less "Alpha zed" once; then ranked as a whole.
  EXPECT_EQ(std::count(got.begin(), got.end(), std::string(kDocA)), 1);
  EXPECT_EQ(got.size(), 5u);
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /api/v1/docs?query=alpha%20zed&per_page=50",
                                              "GET /api/v1/docs?per_page=50"}));
}

TEST_F(DocSearchTest, EitherListingFailingFailsTheSearch) {
  auto client = make_client();
  DocSearchRequest request;
  request.query = "alpha zed";
  fake.route("GET", "/api/v1/docs", replies::error(404, "gone"));
  auto first = tools::search_memory_docs(client, request);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(fake.request_count(), 1u);

  fake.clear_requests();
  fake.route("GET", "/api/v1/docs", [](const RecordedRequest& r) {
    if (r.query.find("query=") != std::string::npos) {
      return replies::json(R"({"items":[{"id":"x","title":"Alpha notes"}]})");
    }
    return replies::error(422, "second");
  });
  auto second = tools::search_memory_docs(client, request);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind(), types::ClientErrorKind::Http);
  EXPECT_EQ(fake.request_count(), 2u);
}

TEST_F(DocSearchTest, ResolveDocByTitle) {
  auto client = make_client();
  std::string upper(kDocA);
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto by_id = tools::resolve_doc_by_title(client, "  " + upper + " ", {});
  ASSERT_TRUE(by_id.ok());
  EXPECT_EQ(by_id->id.to_string(), kDocA);
  EXPECT_FALSE(by_id->note.has_value());
  EXPECT_EQ(fake.request_count(), 0u);

  listings({{"items", {doc(kDocA, "Deploy Runbook"), doc(kDocB, "Deploy Runbook v2")}}},
           Json::array());
  auto by_title = tools::resolve_doc_by_title(client, "deploy-runbook", {});
  ASSERT_TRUE(by_title.ok()) << types::to_string(by_title.error());
  EXPECT_EQ(by_title->id.to_string(), kDocA);
  EXPECT_EQ(by_title->note, std::optional<std::string>("Resolved \"deploy-runbook\" to doc "
                                                       "**Deploy Runbook** (id: " +
                                                       std::string(kDocA) + ")."));

  listings(Json::array(), Json::array());
  auto nothing = tools::resolve_doc_by_title(client, " gone ", {});
  ASSERT_FALSE(nothing.ok());
  EXPECT_EQ(types::to_string(nothing.error()),
            "Validation error: No docs found matching \" gone \". Use "
            "memory(action=\"list_docs\", query=\" gone \") to inspect candidates.");
}

TEST_F(DocSearchTest, ResolveDocByTitleFallsBackToTitleCandidates) {
  auto client = make_client();
  // Two close documents: no confident pick, the candidates decide.
  listings({{"items", {doc(kDocA, "Release plan alpha"), doc(kDocB, "Release plan beta")}}},
           Json::array());
  auto ambiguous = tools::resolve_doc_by_title(client, "release plan", {});
  ASSERT_FALSE(ambiguous.ok());
  EXPECT_NE(types::to_string(ambiguous.error()).find("Multiple docs match \"release plan\""),
            std::string::npos);
}

}  // namespace
}  // namespace qx::testing
