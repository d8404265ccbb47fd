// The memory_decisions tool against the fake service: its schema, decoding,
// the checks of sort and status, the list request and the rendered text.
#include "mcp-tools/domains/memory/decisions_tool.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "node_fixture.hpp"

namespace qx::testing::memory_nodes {
namespace {

using nlohmann::json;

const std::string kDecisionsPath = "/api/v1/memory/decisions";

class DecisionsToolTest : public NodeToolsTest {
 protected:
  tools::ToolHandle tool(bool default_workspace = true) {
    return tools::make_memory_decisions_tool({make_client(default_workspace), nullptr, nullptr});
  }
  void reply_with(std::string body) { fake.route("GET", kDecisionsPath, replies::json(body)); }
};

TEST_F(DecisionsToolTest, DefinitionAndSchema) {
  const auto t = tool();
  EXPECT_EQ(t->definition().name, "memory_decisions");
  EXPECT_EQ(t->definition().title, "List Decisions");
  EXPECT_EQ(t->definition().description, "List recorded architectural and design decisions.");
  const json schema = t->input_schema();
  EXPECT_EQ(schema["description"], "List decisions (typed decisions.v1 envelope)");
  EXPECT_FALSE(schema.contains("required"));
  std::vector<std::string> names;
  const json& properties = schema["properties"];
  for (auto it = properties.begin(); it != properties.end(); ++it) names.push_back(it.key());
  // Every published property; `source` is accepted but not announced.
  EXPECT_EQ(names.size(), 9u);
  EXPECT_FALSE(properties.contains("source"));
  EXPECT_EQ(properties["workspace_id"],
            (json{{"type", "string"}, {"format", "uuid"}, {"description", "Workspace ID"}}));
  EXPECT_EQ(properties["sort"]["enum"], (json{"recency", "relevance"}));
  EXPECT_EQ(properties["status"]["enum"],
            (json{"active", "superseded", "disputed", "verified", "all"}));
  EXPECT_EQ(properties["offset"],
            (json{{"type", "integer"}, {"description", "Pagination offset"}}));
  EXPECT_EQ(properties["limit"], (json{{"type", "integer"}, {"description", "Maximum results"}}));
}

TEST_F(DecisionsToolTest, ArgumentsThatDoNotDecode) {
  const auto t = tool();
  struct Case {
    json arguments;
    std::string fragment;
  };
  const Case cases[] = {
      {json(nullptr), "struct MemoryDecisionsInput"},
      {json("list"), "struct MemoryDecisionsInput"},
      {json::array({nullptr, nullptr, "q"}), "invalid length 3"},
      {json{{"limit", "ten"}}, "invalid type"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.arguments.dump());
    auto done = t->call(k.arguments);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().kind(), types::ClientErrorKind::Validation);
    EXPECT_NE(types::to_string(done.error()).find(k.fragment), std::string::npos)
        << types::to_string(done.error());
  }
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(DecisionsToolTest, NoWorkspaceIsASetupReplyEvenWithABadSort) {
  auto done = tool(false)->call(json{{"sort", "newest"}, {"query", "auth"}});
  ASSERT_TRUE(done.ok()) << types::to_string(done.error());
  EXPECT_EQ(text_of(*done),
            "\u26a0\ufe0f [SETUP_REQUIRED] Decisions cannot be loaded because Quorvelantrix has "
            "no resolved workspace_id.\nRun `init(folder_path=\"/absolute/path/to/project\")` "
            "and reuse the returned `workspace_id`; if init reports a stale or inaccessible "
            "workspace, check workspace access or pass `workspace_id` explicitly.");
  EXPECT_EQ(structured_of(*done), (json{{"setup_required", true},
                                        {"workspace_id", nullptr},
                                        {"project_id", nullptr},
                                        {"query", "auth"},
                                        {"category", nullptr},
                                        {"limit", 50},
                                        {"summary", "Decisions setup required"},
                                        {"scope_recovery_note", nullptr}}));
  EXPECT_FALSE(done->is_error);
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(DecisionsToolTest, RequestQueryFromTheArguments) {
  reply_with(R"({"items":[],"schema_version":"decisions.v1"})");
  const std::string base = kDecisionsPath + "?workspace_id=" + std::string(kWs);
  struct Case {
    json arguments;
    std::string query;  // after the workspace
  };
  const Case cases[] = {
      {json::object(), "&limit=50&format=envelope"},
      {json{{"sort", " Recency "}, {"status", "ALL"}},
       "&sort=recency&status=all&limit=50&format=envelope"},
      {json{{"status", ""}, {"sort", "  "}, {"category", ""}}, "&limit=50&format=envelope"},
      {json{{"offset", 0}, {"limit", 0}}, "&limit=0&format=envelope"},
      {json{{"offset", -4}}, "&limit=50&format=envelope"},
      {json{{"offset", 20}, {"limit", -1}}, "&offset=20&limit=-1&format=envelope"},
      {json{{"query", "a&b=c/.. d\xC3\xA9"},
            {"category", " infra "},
            {"since", "2026-01-01T00:00:00+02:00"},
            {"source", "x y"},
            {"project_id", std::string(kProject)}},
       "&project_id=" + std::string(kProject) +
           "&query=a%26b%3Dc%2F..%20d%C3%A9&category=infra&since=2026-01-01T00%3A00%3A00%2B02%3A00"
           "&source=x%20y&limit=50&format=envelope"},
  };
  const auto t = tool();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.arguments.dump());
    fake.clear_requests();
    auto done = t->call(k.arguments);
    ASSERT_TRUE(done.ok()) << types::to_string(done.error());
    ASSERT_EQ(tool_requests().size(), 1u);
    EXPECT_EQ(tool_requests()[0].target, base + k.query);
  }
}

TEST_F(DecisionsToolTest, BadSortOrStatus) {
  struct Case {
    json arguments;
    std::string message;
  };
  const Case cases[] = {
      {json{{"sort", " Newest "}},
       "Validation error: Invalid sort 'Newest'. Use one of: recency, relevance"},
      {json{{"status", "open"}},
       "Validation error: Invalid status 'open'. Use one of: active, superseded, disputed, "
       "verified, all"},
  };
  const auto t = tool();
  for (const auto& k : cases) {
    auto done = t->call(k.arguments);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(types::to_string(done.error()), k.message);
  }
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(DecisionsToolTest, RenderedList) {
  const std::string long_body(500, 'x');
  const json envelope = {
      {"schema_version", "decisions.v1"},
      {"sort", "recency"},
      {"total", 7},
      {"next_offset", 2},
      {"degraded", json::array({{{"source", "graph"}, {"detail", "slow"}}})},
      {"items", json::array({{{"id", "d-1"},
                              {"title", "Use Postgres"},
                              {"status", "active"},
                              {"metadata", {{"freshness", " fresh "}, {"category", "db"}}},
                              {"content", "line one\nline two"},
                              {"structured", {{"rationale", "because\nreasons"}}},
                              {"superseded_by", "d-9"},
                              {"source", "agent"},
                              {"rank_score", 0.456},
                              {"created_at", "2026-01-02"}},
                             {{"node_id", "n-2"},
                              {"title", "Second"},
                              {"content", 5},
                              {"description", "not shown"},
                              {"structured", {{"rationale", "   "}}},
                              {"createdAt", nullptr},
                              {"date", "2026-02-02"}},
                             {{"title", "Third"},
                              {"details", long_body},
                              {"date", "2026-03-03"},
                              {"rank_score", 2}}})}};
  reply_with(envelope.dump());
  auto done = tool()->call(json{{"status", " Active "}});
  ASSERT_TRUE(done.ok()) << types::to_string(done.error());
  EXPECT_EQ(text_of(*done),
            "[DECISIONS] 3 of 7 decision(s) (sort=recency, status=active):\n\n"
            "1. [DECISION] Use Postgres \u2014 status=active freshness=fresh category=db id=d-1\n"
            "   line one line two\n"
            "   rationale: because reasons\n"
            "   superseded_by=d-9 source=agent rank_score=0.46\n"
            "   Created: 2026-01-02\n\n"
            "2. [DECISION] Second \u2014 status=unknown freshness=unknown category=none id=n-2\n"
            "   Created: unknown\n\n"
            "3. [DECISION] Third \u2014 status=unknown freshness=unknown category=none id=unknown\n"
            "   " +
                std::string(200, 'x') +
                "\n"
                "   rank_score=2.00\n"
                "   Created: 2026-03-03\n\n"
                "Next offset: 2 (pass offset=2 to continue).\n"
                "[PARTIAL] graph: slow\n");
  EXPECT_EQ(structured_of(*done), envelope);
}

TEST_F(DecisionsToolTest, TotalsLabelsAndEmptyLists) {
  struct Case {
    std::string reply;
    json arguments;
    std::string head;  // the text's start
  };
  const Case cases[] = {
      {R"({"items":[{"title":"A"}],"total":-1,"schema_version":"v"})", json::object(),
       "[DECISIONS] 1 of 1 decision(s) (sort=relevance, status=active):\n\n"},
      {R"({"items":[{"title":"A"}],"total":3.0,"schema_version":"v"})", json{{"sort", "recency"}},
       "[DECISIONS] 1 of 1 decision(s) (sort=recency, status=active):\n\n"},
      // The legacy bare array: the label the normalisation writes, and its note.
      {R"([{"title":"A"}])", json::object(),
       "[DECISIONS] 1 of 1 decision(s) (sort=relevance, status=active):\n\n"},
      {R"({"items":[],"schema_version":"v"})", json{{"status", "disputed"}},
       "No decisions recorded yet (status=disputed).\n"},
  };
  const auto t = tool();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.reply);
    reply_with(k.reply);
    auto done = t->call(k.arguments);
    ASSERT_TRUE(done.ok()) << types::to_string(done.error());
    EXPECT_TRUE(text_of(*done).starts_with(k.head)) << text_of(*done);
  }
  reply_with("[]");
  auto legacy = t->call(json::object());
  ASSERT_TRUE(legacy.ok());
  EXPECT_EQ(text_of(*legacy),
            "No decisions recorded yet (status=active).\n[PARTIAL] decisions_envelope: server "
            "returned the legacy decision array; status, freshness, and source fields are "
            "unavailable\n");
}

TEST_F(DecisionsToolTest, ServiceErrorsPassThrough) {
  fake.route("GET", kDecisionsPath, replies::error(403, "forbidden"));
  auto done = tool()->call(json::object());
  ASSERT_FALSE(done.ok());
  ASSERT_NE(done.error().get<types::ClientError::Http>(), nullptr);
  EXPECT_EQ(done.error().get<types::ClientError::Http>()->code, types::ApiErrorCode::Forbidden);
}

}  // namespace
}  // namespace qx::testing::memory_nodes
