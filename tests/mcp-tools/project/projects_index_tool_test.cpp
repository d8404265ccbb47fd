/*
 * Drives the projects_index tool against the fake service and checks its published definition, how
 * it refuses bad arguments, and what it sends and reports. Each call goes through a newly made
 * tool over the fixture's client. The store's scripted index job reply decides the outcome, so it
 * has to be set before the call, and the store's recorded requests then show what was sent.
 * Refusals of the arguments leave that log empty.
 */
#include "mcp-tools/domains/project/projects_index_tool.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-tools/domains/project/call.hpp"
#include "mcp-tools/project/index_fixture.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;
using ::testing::IsEmpty;
using ::testing::SizeIs;

class ProjectsIndexTool : public ProjectIndexTest {
 protected:
  // Takes raw JSON instead of a typed input, so that malformed arguments reach the tool's own
  // decoding.
  ToolOutcome call(json arguments) {
    return make_projects_index_tool(client)->call(std::move(arguments));
  }
};

TEST_F(ProjectsIndexTool, DefinitionAndSchema) {
  const auto tool = make_projects_index_tool(client);
  const ToolDefinition& d = tool->definition();
  EXPECT_EQ(d.name, "projects_index");
  EXPECT_EQ(d.title, "Index Project");
  EXPECT_EQ(d.description, "Start indexing a project for search.");
  EXPECT_FALSE(d.read_only);
  EXPECT_FALSE(d.destructive);
  EXPECT_TRUE(d.requires_confirmation);
  EXPECT_FALSE(d.idempotent);
  EXPECT_FALSE(d.long_running);
  EXPECT_TRUE(d.open_world);
  EXPECT_EQ(d.category, ToolCategory::Project);
  EXPECT_EQ(d.facts.surfaces.toolset, types::Toolset::Full);
  EXPECT_TRUE(d.facts.surfaces.bundles.empty());
  EXPECT_EQ(d.facts.titles, nullptr);
  EXPECT_EQ(d.facts.card, nullptr);
  // The schema is compared whole, so an extra property or a changed description fails as well.
  EXPECT_EQ(tool->input_schema(), json::parse(R"({"type":"object","description":"Index a project",
              "properties":{"project_id":{"type":"string","format":"uuid",
                                          "description":"Project ID to index"}},
              "required":["project_id"]})"));
}

TEST_F(ProjectsIndexTool, DecodingAndIdRefusalsSendNothing) {
  struct Case {
    json arguments;
    std::string message;
  };
  // Arguments are accepted as an object or as a positional array, so an empty array lacks its one
  // element and two elements are too many. The last row decodes well, as a string, and fails only
  // when read as a UUID.
  const Case cases[] = {
      {json::object(), "missing field `project_id`"},
      {{{"project_id", 5}}, "invalid type: integer `5`, expected a string"},
      {json::array(), "invalid length 0, expected struct ProjectsIndexInput with 1 element"},
      {json::array({"a", "b"}), "invalid length 2, expected fewer elements in array"},
      {"x", "invalid type: string \"x\", expected struct ProjectsIndexInput"},
      {{{"project_id", "nope"}}, "Invalid project_id format. Provide a valid UUID."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(index_error_text(call(c.arguments)), c.message) << c.arguments.dump();
  }
  EXPECT_THAT(fake.requests(), IsEmpty());
}

TEST_F(ProjectsIndexTool, TheJobRequestRepeatsTheIdAsGiven) {
  const std::string upper = "ABCDEF00-0000-4000-8000-00000000000A";
  store->set_index_job_reply(qx::testing::replies::json(R"({"status":"skipped"})"));
  // The extra "force" key is neither refused nor passed on: the body checked below is still "{}".
  auto outcome = call({{"project_id", upper}, {"force", true}});
  ASSERT_TRUE(outcome.ok()) << index_error_text(outcome);
  // A skip is reported as such: this tool never turns to the hosted refresh.
  EXPECT_EQ(index_text_of(*outcome), "Index job skipped for project " + upper + ".");
  EXPECT_EQ(outcome->structured_content->get(), json({{"status", "skipped"}}));
  ASSERT_THAT(store->index_jobs(), SizeIs(1));
  // The path carries the id in lower case, the parsed form, while the reported text repeats the
  // upper-case spelling the caller gave.
  EXPECT_EQ(store->index_jobs()[0].path,
            "/api/v1/projects/abcdef00-0000-4000-8000-00000000000a/index");
  EXPECT_EQ(store->index_jobs()[0].body, "{}");

  store->set_index_job_reply(qx::testing::replies::json(R"({"job_id":"j"})"));
  // The positional form with exactly one element, which is the id. A reply with a job_id and no
  // status is reported as started.
  outcome = call(json::array({upper}));
  ASSERT_TRUE(outcome.ok()) << index_error_text(outcome);
  EXPECT_EQ(index_text_of(*outcome), "Index job started for project " + upper + ".");

  // The reply points to the ingest endpoint, yet the tool hands back the 400 as an Http error and
  // sends neither a refresh nor a status request.
  store->set_index_job_reply(
      qx::testing::replies::error(400, "requires using the ingest endpoint"));
  outcome = call({{"project_id", upper}});
  ASSERT_FALSE(outcome.ok());
  const auto* http = outcome.error().get<types::ClientError::Http>();
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->status, 400);
  EXPECT_THAT(store->refresh_requests(), IsEmpty());
  EXPECT_THAT(store->index_status_requests(), IsEmpty());
}

}  // namespace
}  // namespace qx::tools::testing
