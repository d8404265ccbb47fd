/*
 * Checks how Project and Workspace records are decoded from JSON and written back. The table rows
 * go through check() in the support header, which runs each document through the text decoder and
 * the value decoder and compares both outcomes with the row. Two further tests use Project
 * directly, to pin equality after a round trip and the accepted spellings of an id.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-client/records/project_workspace.hpp"
#include "records_support.hpp"

namespace qx::client {
namespace {

using testing::Case;

// Lower case with hyphens, the form in which the writer prints a UUID, so the same text serves as
// input and as expected output. Its 36 characters also fix the column in the `array of 12` row:
// the bracket and the quoted id end at column 39, `,"p"` at 43 and nine nulls at 88, so after the
// comma the twelfth element starts at 90.
const std::string kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";
const std::string kWs = "0e0f4a7b-5d43-4c3b-9a8e-3f2f0f2c9b11";

class ProjectWorkspaceTable : public ::testing::TestWithParam<Case> {};
TEST_P(ProjectWorkspaceTable, BothForms) { testing::check(GetParam()); }

// A bad member is reported when it is met, ahead of missing fields: `{"file_count":12.0}` has no
// id, yet its error is about the number. If both required fields are missing, the first in
// declaration order is named. A row gives a separate text outcome where the two forms differ, as
// for the array that is too long, or to pin a position, as for `{}`. In `default` the letters d,
// e, f and a are hex digits, so the first bad character is `u` at position 5, counted from 1.
const Case kProjectWorkspaceCases[] = {
    // Project
    {"project: id and name only", QX_FORMS(Project), R"({"id":")" + kId + R"(","name":"p"})",
     R"(ok {"id":")" + kId + R"(","name":"p"})"},
    {"project: nulls in optional fields", QX_FORMS(Project),
     R"({"description":null,"file_count":null,"id":")" + kId + R"(","name":"p"})",
     R"(ok {"id":")" + kId + R"(","name":"p"})"},
    {"project: empty optional text is present", QX_FORMS(Project),
     R"({"id":")" + kId + R"(","name":"p","description":""})",
     R"(ok {"id":")" + kId + R"(","name":"p","description":""})"},
    {"project: every field", QX_FORMS(Project),
     R"({"file_count":-3,"indexed_at":"i","updated_at":"u","created_at":"c","path":"/r",)"
     R"("workspace_id":")" +
         kWs +
         R"(","repository_type":"git","repository_url":"https://x/r",)"
         R"("description":"d","name":"p","id":")" +
         kId + R"(","other":{"nested":[1]}})",
     R"(ok {"id":")" + kId +
         R"(","name":"p","description":"d","repository_url":"https://x/r",)"
         R"("repository_type":"git","workspace_id":")" +
         kWs +
         R"(","path":"/r","created_at":"c",)"
         R"("updated_at":"u","indexed_at":"i","file_count":-3})"},
    {"project: without id", QX_FORMS(Project), R"({"name":"p"})", "missing field `id`"},
    {"project: without id and name", QX_FORMS(Project), R"({"path":"x"})", "missing field `id`"},
    {"project: without name", QX_FORMS(Project), R"({"id":")" + kId + R"("})",
     "missing field `name`"},
    {"project: empty object", QX_FORMS(Project), "{}", "missing field `id`",
     "missing field `id` at line 1 column 2"},
    {"project: null name", QX_FORMS(Project), R"({"id":")" + kId + R"(","name":null})",
     "invalid type: null, expected a string"},
    {"project: file_count 12.0", QX_FORMS(Project), R"({"file_count":12.0})",
     "invalid type: floating point `12.0`, expected i64"},
    {"project: file_count as digits", QX_FORMS(Project), R"({"file_count":"12"})",
     "invalid type: string \"12\", expected i64"},
    {"project: workspace_id not a uuid", QX_FORMS(Project),
     R"({"id":")" + kId + R"(","name":"p","workspace_id":"default"})",
     "UUID parsing failed: invalid character: found `u` at 5"},
    {"project: null created_at is absent", QX_FORMS(Project),
     R"({"id":")" + kId + R"(","name":"p","created_at":null})",
     R"(ok {"id":")" + kId + R"(","name":"p"})"},
    {"project: null", QX_FORMS(Project), "null", "invalid type: null, expected struct Project"},
    {"project: array of 11", QX_FORMS(Project),
     R"([")" + kId + R"(","p",null,null,null,null,null,null,null,null,null])",
     R"(ok {"id":")" + kId + R"(","name":"p"})"},
    {"project: array of 10", QX_FORMS(Project),
     R"([")" + kId + R"(","p",null,null,null,null,null,null,null,null])",
     "invalid length 10, expected struct Project with 11 elements"},
    {"project: array of 12", QX_FORMS(Project),
     R"([")" + kId + R"(","p",null,null,null,null,null,null,null,null,null,null])",
     "invalid length 12, expected fewer elements in array",
     "trailing characters at line 1 column 90"},

    // Workspace
    {"workspace: required only", QX_FORMS(Workspace),
     R"({"id":")" + kId + R"(","name":"w","created_at":"c","updated_at":"u"})",
     R"(ok {"id":")" + kId + R"(","name":"w","created_at":"c","updated_at":"u"})"},
    {"workspace: visibility is any text", QX_FORMS(Workspace),
     R"({"id":")" + kId +
         R"(","name":"w","visibility":"Secret Club","created_at":"c","updated_at":"u"})",
     R"(ok {"id":")" + kId +
         R"(","name":"w","visibility":"Secret Club","created_at":"c","updated_at":"u"})"},
    {"workspace: without updated_at", QX_FORMS(Workspace),
     R"({"id":")" + kId + R"(","name":"w","created_at":"c"})", "missing field `updated_at`"},
    {"workspace: without name and created_at", QX_FORMS(Workspace),
     R"({"updated_at":"u","id":")" + kId + R"("})", "missing field `name`"},
    {"workspace: null created_at", QX_FORMS(Workspace),
     R"({"id":")" + kId + R"(","name":"w","created_at":null,"updated_at":"u"})",
     "invalid type: null, expected a string"},
    {"workspace: id a number", QX_FORMS(Workspace), R"({"id":7})",
     "invalid type: integer `7`, expected a formatted UUID string"},
    {"workspace: array of 6", QX_FORMS(Workspace), R"([")" + kId + R"(","w",null,null,"c","u"])",
     R"(ok {"id":")" + kId + R"(","name":"w","created_at":"c","updated_at":"u"})"},
    {"workspace: array of 7", QX_FORMS(Workspace),
     R"([")" + kId + R"(","w",null,null,"c","u",null])",
     "invalid length 7, expected fewer elements in array",
     "trailing characters at line 1 column 63"},
    {"workspace: array of 5", QX_FORMS(Workspace), R"([")" + kId + R"(","w",null,null,"c"])",
     "invalid length 5, expected struct Workspace with 6 elements"},
    {"workspace: a string", QX_FORMS(Workspace), R"("w")",
     "invalid type: string \"w\", expected struct Workspace"},
    {"workspace: null", QX_FORMS(Workspace), "null",
     "invalid type: null, expected struct Workspace"},
};
// GoogleTest numbers the rows from 0 in table order, as in
// `Records/ProjectWorkspaceTable.BothForms/0`, so a row added in the middle shifts the names of
// those after it.
INSTANTIATE_TEST_SUITE_P(Records, ProjectWorkspaceTable,
                         ::testing::ValuesIn(kProjectWorkspaceCases));

// Mixes filled, empty, negative and unset fields, since equality after the round trip has to hold
// for each kind.
TEST(Project, CachedCopyDecodesToAnEqualRecord) {
  Project p;
  p.id = types::Uuid::parse(kId).value();
  p.name = "p";
  // Empty but present, so it counts towards the five members and must come back as an empty
  // string, not as absent.
  p.description = "";
  p.workspace_id = types::Uuid::parse(kWs).value();
  p.file_count = -1;
  nlohmann::json cached;
  types::json::to_value(p, cached);
  // Absent members are left out, not written as null.
  EXPECT_EQ(cached.size(), 5u);
  EXPECT_FALSE(cached.contains("path"));
  // Moves the value away, so the checks on `cached` have to stay above this line.
  auto back = types::json::from_value<Project>(std::move(cached));
  ASSERT_TRUE(back.ok()) << back.error().to_string();
  EXPECT_EQ(back.value(), p);

  const std::string text = types::json::to_text(p);
  // The text keeps declaration order, with description before workspace_id, and skips the unset
  // fields in between.
  EXPECT_EQ(text, R"({"id":")" + kId + R"(","name":"p","description":"","workspace_id":")" + kWs +
                      R"(","file_count":-1})");
  types::JsonReader in(text);
  auto again = types::json::read<Project>(in);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), p);
}

TEST(Project, UuidFormsDecodeToTheSameId) {
  const std::string forms[] = {
      "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67e5504410b1426f9247bb680e5fe0c8",
  };
  for (const auto& form : forms) {
    // The nested braces become a JSON object because each inner pair starts with a string.
    auto p = types::json::from_value<Project>(nlohmann::json{{"id", form}, {"name", "p"}});
    ASSERT_TRUE(p.ok()) << form;
    // Compared as text, so it also shows that the input spelling is not kept: each form prints in
    // lower case with hyphens.
    EXPECT_EQ(p->id.to_string(), kId);
  }
}

}  // namespace
}  // namespace qx::client
