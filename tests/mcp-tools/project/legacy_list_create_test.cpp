// `projects_list` and `projects_create` on the fake: what their
// declarations publish, how their arguments decode, the requests they send
// and the replies they make of the answers.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-client/request_context.hpp"
#include "mcp-tools/domains/project/call.hpp"
#include "mcp-tools/domains/project/projects_create_tool.hpp"
#include "mcp-tools/domains/project/projects_list_tool.hpp"
#include "mcp-tools/project/records_fixture.hpp"
#include "support/settings_scope.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;
namespace replies = qx::testing::replies;

// clang-format off
constexpr const char* kLegacyListSchema = R"js({
  "type": "object",
  "description": "List projects",
  "properties": {
    "workspace_id": {"type": "string", "format": "uuid",
                     "description": "Workspace ID (uses default if omitted)"},
    "page": {"type": "integer", "description": "Page number"},
    "page_size": {"type": "integer", "description": "Results per page"}
  }})js";
// `required` names the project name and not the workspace, yet a create call with neither a
// workspace argument nor a configured default is refused by the tool itself, as
// CreateWithoutAWorkspaceOrWithoutOneInTheReply shows.
constexpr const char* kLegacyCreateSchema = R"js({
  "type": "object",
  "description": "Create a project",
  "properties": {
    "name": {"type": "string", "description": "Project name"},
    "description": {"type": "string", "description": "Project description"},
    "workspace_id": {"type": "string", "format": "uuid",
                     "description": "Workspace ID (uses default if omitted)"}
  },
  "required": ["name"]})js";
// clang-format on

class LegacyProjectToolsTest : public RecordsFixture {
 protected:
  // Makes a new tool from the shared client for each call, so a test can edit the client's
  // configuration or retry policy between two calls and needs no tool object of its own.
  ToolOutcome list(json arguments) { return make_projects_list_tool(api)->call(std::move(arguments)); }
  ToolOutcome create(json arguments) {
    return make_projects_create_tool(api)->call(std::move(arguments));
  }
  // A null id removes the default instead of leaving the previous one in place. Tables that mix
  // rows with and without a default depend on this, because their rows share one client.
  void set_default_workspace(const char* id) {
    api.edit_config([id](types::ClientConfig& c) {
      c.default_workspace_id = id ? std::optional<std::string>(id) : std::nullopt;
    });
  }
  // Joins method and target with a space, in the order the fake recorded them, for example "GET
  // /api/v1/projects?page=-1". Comparing the whole vector checks the number of requests as well as
  // their text.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
};

// The order here is the key to the bare true/false lists in the test below, so a flag must be
// added or moved in both places. {true, false, false, true, false, true} reads as read-only,
// idempotent and open-world.
std::vector<bool> legacy_flags(const ToolDefinition& d) {
  return {d.read_only, d.destructive, d.requires_confirmation, d.idempotent, d.long_running,
          d.open_world};
}

TEST_F(LegacyProjectToolsTest, DeclarationsAndSchemas) {
  const ToolDefinition& l = projects_list_tool_definition();
  // Compares addresses: the definition is one long-lived object handed out by reference, so a
  // change that built a new one for each call would fail here.
  EXPECT_EQ(&l, &projects_list_tool_definition());
  EXPECT_EQ(l.name, "projects_list");
  EXPECT_EQ(l.title, "List Projects");
  EXPECT_EQ(l.description, "List all projects in a workspace.");
  EXPECT_EQ(l.category, ToolCategory::Project);
  EXPECT_EQ(legacy_flags(l), std::vector<bool>({true, false, false, true, false, true}));
  EXPECT_EQ(l.facts.surfaces.toolset, types::Toolset::Light);
  // This must stop the test on a mismatch, since the next line indexes the first bundle and an
  // empty list has none.
  ASSERT_EQ(l.facts.surfaces.bundles.size(), 1u);
  EXPECT_EQ(l.facts.surfaces.bundles[0], "project");
  // Both sides are compared as parsed JSON, so whitespace and the order of object keys do not
  // matter, while names, types and description texts must match exactly.
  EXPECT_EQ(make_projects_list_tool(api)->input_schema(), json::parse(kLegacyListSchema));

  const ToolDefinition& c = projects_create_tool_definition();
  EXPECT_EQ(c.name, "projects_create");
  EXPECT_EQ(c.title, "Create Project");
  EXPECT_EQ(c.description, "Create a new project in a workspace.");
  EXPECT_EQ(c.category, ToolCategory::Project);
  // Unlike the list tool, create is neither read-only nor idempotent and asks for confirmation,
  // though it is not marked destructive.
  EXPECT_EQ(legacy_flags(c), std::vector<bool>({false, false, true, false, false, true}));
  EXPECT_EQ(c.facts.surfaces.toolset, types::Toolset::Light);
  ASSERT_EQ(c.facts.surfaces.bundles.size(), 1u);
  EXPECT_EQ(c.facts.surfaces.bundles[0], "project");
  EXPECT_EQ(make_projects_create_tool(api)->input_schema(), json::parse(kLegacyCreateSchema));
}

TEST_F(LegacyProjectToolsTest, DecodingFailuresSendNothing) {
  struct Case {
    const char* tool;
    const char* arguments;
    const char* message;
  };
  const Case cases[] = {
      {"list", R"({"page": "2"})", R"(invalid type: string "2", expected i64)"},
      {"list", R"({"page": 2.0})", "invalid type: floating point `2.0`, expected i64"},
      {"list", R"({"page_size": 18446744073709551615})",
       "invalid value: integer `18446744073709551615`, expected i64"},
      {"list", R"({"workspace_id": 7})", "invalid type: integer `7`, expected a string"},
      {"list", R"([null, 1])",
       "invalid length 2, expected struct ProjectsListInput with 3 elements"},
      {"list", R"([null, 1, 2, 3])", "invalid length 4, expected fewer elements in array"},
      {"list", R"("all")", R"(invalid type: string "all", expected struct ProjectsListInput)"},
      {"create", R"({})", "missing field `name`"},
      {"create", R"({"name": "a", "description": false})",
       "invalid type: boolean `false`, expected a string"},
      {"create", R"(["app"])",
       "invalid length 1, expected struct ProjectsCreateInput with 3 elements"},
      {"create", R"(["app", null, null, null])",
       "invalid length 4, expected fewer elements in array"},
      {"create", R"(null)", "invalid type: null, expected struct ProjectsCreateInput"},
      {"create", R"({"name": " \t\u3000"})", "name is required"},
      {"create", R"({"name": ""})", "name is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const json arguments = json::parse(c.arguments);
    // Any tool word other than "list" runs create, so a row for a third tool would need its own
    // branch here.
    auto outcome = std::string(c.tool) == "list" ? list(arguments) : create(arguments);
    ASSERT_FALSE(outcome);
    // The kind of error is checked apart from its text, so the right words carried by, say, an
    // HTTP error would still fail. On the next line an error without a message becomes an empty
    // string and fails the comparison instead of being dereferenced.
    ASSERT_NE(outcome.error().get<types::ClientError::Validation>(), nullptr);
    EXPECT_EQ(types::client_error_message(outcome.error()).value_or(""), c.message);
  }
  // The requests are not cleared between rows, so this one check after the loop covers the whole
  // table.
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(LegacyProjectToolsTest, ListQueryFollowsTheArgumentsAndTheDefault) {
  struct Case {
    const char* default_workspace;  // nullptr: none configured
    const char* arguments;
    std::string target;
  };
  const std::string base = "GET /api/v1/projects";
  // A workspace argument that is not a UUID is not an error: the configured default takes its
  // place, or the parameter is left out when there is none. A UUID in braces is accepted and sent
  // without them. Page numbers go out unchecked, 0 and -1 included, and a null slot in the array
  // form leaves its parameter out, so [uuid, null, 7] sends page_size but no page. The parameters
  // keep the order workspace_id, page, page_size.
  const Case cases[] = {
      {nullptr, "{}", base},
      {kRecordsWs, "{}", base + "?workspace_id=" + kRecordsWs},
      {kRecordsWs, R"({"workspace_id": "not-a-uuid"})", base + "?workspace_id=" + kRecordsWs},
      {nullptr, R"({"workspace_id": "not-a-uuid", "page_size": 5})", base + "?page_size=5"},
      {kRecordsWs,
       R"({"workspace_id": "{22222222-2222-4222-8222-222222222222}", "page": 3, "page_size": 0})",
       base + "?workspace_id=" + kRecordsOtherWs + "&page=3&page_size=0"},
      {nullptr, R"({"page": -1})", base + "?page=-1"},
      {nullptr, R"(["22222222-2222-4222-8222-222222222222", null, 7])",
       base + "?workspace_id=" + kRecordsOtherWs + "&page_size=7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    // Set for every row, including those with nullptr, because a default left by the previous row
    // would otherwise add a workspace_id to this row's query.
    set_default_workspace(c.default_workspace);
    // Without this the targets of earlier rows would still be in the record, and the comparison
    // with a single target below would fail from the second row on.
    fake.clear_requests();
    (void)list(json::parse(c.arguments));  // the store refuses odd pages; only the request counts
    EXPECT_EQ(targets(), std::vector<std::string>{c.target});
  }
}

TEST_F(LegacyProjectToolsTest, ListTextAndStructuredItems) {
  // The reply is uneven on purpose of coverage: a total that disagrees with the number of items, a
  // null workspace, an empty description, a zero count, and a last item with nothing but id and
  // name.
  fake.route("GET", "/api/v1/projects", replies::json(R"({"items": [
    {"id": "33333333-3333-4333-8333-333333333333", "name": "a**b", "description": "first one",
     "file_count": 0},
    {"id": "44444444-4444-4444-8444-444444444444", "name": "two", "description": "",
     "indexed_at": "2026-01-02T03:04:05Z", "file_count": 12, "workspace_id": null},
    {"id": "55555555-5555-4555-8555-555555555555", "name": "three"}],
  "total": 99, "page": 1})"));
  auto outcome = list(json::object());
  ASSERT_TRUE(outcome) << types::to_string(outcome.error());
  // The heading counts the items received, 3, and not the reply's total of 99. Names go between
  // the asterisks unescaped, so "a**b" prints as **a**b**. An empty description gets no line, just
  // like an absent one, but a file count of 0 does print, because zero is a value and only a
  // missing count is skipped.
  EXPECT_EQ(records_text(*outcome),
            "Found 3 projects.\n\n"
            "1. **a**b** (33333333-3333-4333-8333-333333333333)\n"
            "   first one\n"
            "   Files: 0\n"
            "2. **two** (44444444-4444-4444-8444-444444444444)\n"
            "   Files: 12\n"
            "   Indexed: 2026-01-02T03:04:05Z\n"
            "3. **three** (55555555-5555-4555-8555-555555555555)\n");
  // The structured form keeps what the text drops, such as the empty description, and leaves out
  // the null workspace_id along with the reply's total and page.
  EXPECT_EQ(records_structured(*outcome), json::parse(R"({"items": [
    {"id": "33333333-3333-4333-8333-333333333333", "name": "a**b", "description": "first one",
     "file_count": 0},
    {"id": "44444444-4444-4444-8444-444444444444", "name": "two", "description": "",
     "indexed_at": "2026-01-02T03:04:05Z", "file_count": 12},
    {"id": "55555555-5555-4555-8555-555555555555", "name": "three"}]})"));
}

TEST_F(LegacyProjectToolsTest, EmptyPageAndFailures) {
  // Nothing has been created yet, so the store answers with an empty page. That is a success whose
  // text points to the create tool, and the structured items are an empty array, not a missing
  // key.
  auto empty = list(json::object());
  ASSERT_TRUE(empty) << types::to_string(empty.error());
  EXPECT_EQ(records_text(*empty),
            "No projects found. Create one with projects_create(name=\"...\").");
  EXPECT_EQ(records_structured(*empty), json::parse(R"({"items": []})"));
  EXPECT_FALSE(empty->is_error);

  store->fail(qx::testing::StoreRoute::ListProjects, 503, "UNAVAILABLE", "down for a bit");
  // With no retries the 503 comes straight back as the outcome; otherwise the client's retry
  // policy could repeat the request first.
  api.set_retry_policy(client::RetryPolicy{.max_retries = 0});
  auto failed = list(json::object());
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().get<types::ClientError::Http>(), nullptr);
}

TEST_F(LegacyProjectToolsTest, CreateSendsTheBodyAndSummarises) {
  set_default_workspace(kRecordsWs);
  struct Case {
    const char* arguments;
    json body;
  };
  // The name is sent with its outer spaces, although a name of nothing but spaces is refused. An
  // absent description goes out as an explicit null while an empty one stays "", and the unknown
  // key "path" is ignored. As with list, "nope" falls back to the default workspace. Each nested
  // brace list is a pair starting with a string, which is what makes nlohmann::json build an
  // object from it and not an array.
  const Case cases[] = {
      {R"({"name": "  app  ", "path": "/ignored"})",
       {{"name", "  app  "}, {"description", nullptr}, {"workspace_id", kRecordsWs}}},
      {R"({"name": "b", "description": "", "workspace_id": "nope"})",
       {{"name", "b"}, {"description", ""}, {"workspace_id", kRecordsWs}}},
      {R"({"name": "c", "workspace_id": "{22222222-2222-4222-8222-222222222222}"})",
       {{"name", "c"}, {"description", nullptr}, {"workspace_id", kRecordsOtherWs}}},
      {R"(["d", null, null])",
       {{"name", "d"}, {"description", nullptr}, {"workspace_id", kRecordsWs}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    auto outcome = create(json::parse(c.arguments));
    ASSERT_TRUE(outcome) << types::to_string(outcome.error());
    // back() is the record of this row's call, since the store gains one with each successful
    // create. Reading it before the call would give the previous row's body, or nothing at all in
    // the first row.
    EXPECT_EQ(store->created().back(), c.body);
    const auto made = store->projects().back();
    const json value = records_structured(*outcome);
    // The expected id and workspace are taken from the store's own record, so the test does not
    // depend on how the fake picks its ids.
    EXPECT_EQ(records_text(*outcome), "Project created: " + made.name + " (" + made.id +
                                          ")\nWorkspace: " + made.workspace_id.value());
    EXPECT_EQ(value["id"], made.id);
    EXPECT_EQ(value["workspace_id"], made.workspace_id.value());
  }
}

TEST_F(LegacyProjectToolsTest, CreateWithoutAWorkspaceOrWithoutOneInTheReply) {
  // No default workspace is set in this test, so the missing argument has nothing to fall back on
  // and the tool refuses.
  auto refused = create(json{{"name", "app"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(types::client_error_message(refused.error()).value_or(""),
            "workspace_id is required to create a project. Run init(folder_path=\"...\") or pass "
            "workspace_id explicitly so entity/memory APIs can use the project.");
  // This has to come before the second create below, which does send a request.
  EXPECT_EQ(fake.request_count(), 0u);

  // A project the service returns without a workspace.
  fake.route(
      "POST", "/api/v1/projects",
      replies::json(R"({"id": "33333333-3333-4333-8333-333333333333", "name": "app"})", 201));
  // The workspace is given in the arguments but absent from the reply, and the text says N/A: the
  // summary reports what the service returned, not what was asked for.
  auto outcome = create(json{{"name", "app"}, {"workspace_id", kRecordsWs}});
  ASSERT_TRUE(outcome) << types::to_string(outcome.error());
  EXPECT_EQ(records_text(*outcome),
            "Project created: app (33333333-3333-4333-8333-333333333333)\nWorkspace: N/A");
}

TEST_F(LegacyProjectToolsTest, StructuredContentSwitchedOff) {
  // The setting holds while this object lives, so it must be a named variable declared before the
  // calls; an unnamed temporary would be gone at the end of its own statement.
  const qx::testing::ScopedSettings settings(
      std::map<std::string, std::string>{{"QUORVELANTRIX_INCLUDE_STRUCTURED_CONTENT", "off"}});
  auto outcome = create(json{{"name", "app"}, {"workspace_id", kRecordsWs}});
  ASSERT_TRUE(outcome) << types::to_string(outcome.error());
  // Switching the structured part off leaves the text content as it was, still a single entry.
  EXPECT_EQ(outcome->content.size(), 1u);
  EXPECT_FALSE(outcome->structured_content.has_value());
  auto listed = list(json::object());
  ASSERT_TRUE(listed);
  EXPECT_FALSE(listed->structured_content.has_value());
  // The project found is the one created above. 19 is the length of the expected prefix, 17
  // characters and two newlines, so the generated id that follows plays no part.
  EXPECT_EQ(records_text(*listed).substr(0, 19), "Found 1 projects.\n\n");
}

}  // namespace
}  // namespace qx::tools::testing
