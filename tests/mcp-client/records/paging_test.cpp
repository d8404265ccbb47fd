/*
 * Checks how pages and plain lists of projects and workspaces are read from JSON, with table rows
 * that compare a result string and two direct tests for item order and member names. A row
 * normally has one expected string for both ways of reading; a second one is given where reading
 * from text differs, since only that way can report a line and column. The id and record strings
 * are built from one another and then used by the table, so their order of definition matters.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-client/records/paging.hpp"
#include "records_support.hpp"

namespace qx::client {
namespace {

using testing::Case;

const std::string kPagingId = "67e55044-10b1-426f-9247-bb680e5fe0c8";
// A complete project needs only these two members. The same text is also used as an incomplete
// workspace in the last table row, where it must fail on `created_at`.
const std::string kProjectJson = R"({"id":")" + kPagingId + R"(","name":"p"})";
// The two time members hold single letters and the row using them still expects success, so they
// are read as plain text and not checked as dates.
const std::string kWorkspaceJson =
    R"({"id":")" + kPagingId + R"(","name":"w","created_at":"c","updated_at":"u"})";

class PagingTable : public ::testing::TestWithParam<Case> {};
// The page and list types share this body because the type to read travels inside the row.
TEST_P(PagingTable, BothForms) { testing::check(GetParam()); }

// Only items is required; the paging fields may be absent or null and are then left out of the
// output. The values are not checked against one another, so page 9 of 0 pages is accepted. The
// name page_size is read as per_page, and giving both is a duplicate in either order, even with
// equal values. A repeated page splits the two ways of reading: a parsed value has already kept
// the last one, 2, while text fails at column 27, the closing quote of the second "page". Arrays
// may stop early after items; an eighth element fails, in text at column 24, where it begins.
const Case kPagingCases[] = {
    {"empty items only", QX_FORMS(ProjectPage), R"({"items":[]})", R"(ok {"items":[]})"},
    {"without items", QX_FORMS(ProjectPage),
     R"({"page":1,"per_page":2,"total":3,"total_pages":4,"has_next":true,"has_prev":false})",
     "missing field `items`"},
    {"every field", QX_FORMS(ProjectPage),
     R"({"has_prev":false,"has_next":true,"total_pages":4,"total":3,"per_page":2,"page":1,)"
     R"("items":[)" +
         kProjectJson + "]}",
     R"(ok {"items":[)" + kProjectJson +
         R"(],"page":1,"per_page":2,"total":3,"total_pages":4,"has_next":true,"has_prev":false})"},
    {"page_size fills the page size", QX_FORMS(ProjectPage), R"({"items":[],"page_size":50})",
     R"(ok {"items":[],"per_page":50})"},
    {"per_page then page_size", QX_FORMS(ProjectPage),
     R"({"items":[],"per_page":50,"page_size":50})", "duplicate field `per_page`"},
    {"page_size then per_page", QX_FORMS(ProjectPage),
     R"({"page_size":50,"items":[],"per_page":50})", "duplicate field `per_page`"},
    {"page named twice", QX_FORMS(ProjectPage), R"({"items":[],"page":1,"page":2})",
     R"(ok {"items":[],"page":2})", "duplicate field `page` at line 1 column 27"},
    {"total 1.5", QX_FORMS(ProjectPage), R"({"items":[],"total":1.5})",
     "invalid type: floating point `1.5`, expected i64"},
    {"has_next as a string", QX_FORMS(ProjectPage), R"({"items":[],"has_next":"true"})",
     "invalid type: string \"true\", expected a boolean"},
    {"page null", QX_FORMS(ProjectPage), R"({"items":[],"page":null})", R"(ok {"items":[]})"},
    {"values that disagree", QX_FORMS(ProjectPage),
     R"({"items":[],"page":9,"per_page":-1,"total":1,"total_pages":0})",
     R"(ok {"items":[],"page":9,"per_page":-1,"total":1,"total_pages":0})"},
    {"unknown members ignored", QX_FORMS(ProjectPage),
     R"({"cursor":"abc","links":{"next":"/p?page=2"},"items":[]})", R"(ok {"items":[]})"},
    {"items an object", QX_FORMS(ProjectPage), R"({"items":{}})",
     "invalid type: map, expected a sequence"},
    {"items null", QX_FORMS(ProjectPage), R"({"items":null})",
     "invalid type: null, expected a sequence"},
    {"null item", QX_FORMS(ProjectPage), R"({"items":[null]})",
     "invalid type: null, expected struct Project"},
    {"item without id", QX_FORMS(ProjectPage), R"({"items":[{"name":"p"}]})", "missing field `id`"},
    {"array: items only", QX_FORMS(ProjectPage), "[[]]", R"(ok {"items":[]})"},
    {"array: items and page", QX_FORMS(ProjectPage), "[[],2]", R"(ok {"items":[],"page":2})"},
    {"array: paging nulls", QX_FORMS(ProjectPage), "[[],null,null,7]",
     R"(ok {"items":[],"total":7})"},
    {"array: seven", QX_FORMS(ProjectPage), "[[],1,2,3,4,true,false]",
     R"(ok {"items":[],"page":1,"per_page":2,"total":3,"total_pages":4,"has_next":true,"has_prev":false})"},
    {"array: empty", QX_FORMS(ProjectPage), "[]",
     "invalid length 0, expected struct PaginatedResponse with 7 elements",
     "invalid length 0, expected struct PaginatedResponse with 7 elements at line 1 column 2"},
    {"array: eight", QX_FORMS(ProjectPage), "[[],1,2,3,4,true,false,null]",
     "invalid length 8, expected fewer elements in array",
     "trailing characters at line 1 column 24"},
    {"a string", QX_FORMS(ProjectPage), R"("page")",
     "invalid type: string \"page\", expected struct PaginatedResponse"},
    {"workspace page", QX_FORMS(WorkspacePage), R"({"items":[)" + kWorkspaceJson + "]}", "ok"},
    {"workspace page: second item without updated_at", QX_FORMS(WorkspacePage),
     R"({"items":[)" + kWorkspaceJson + R"(,{"id":")" + kPagingId +
         R"(","name":"v","created_at":"c"}]})",
     "missing field `updated_at`"},
    {"project list", QX_FORMS(std::vector<Project>), "[" + kProjectJson + "," + kProjectJson + "]",
     "ok"},
    {"project list: an object", QX_FORMS(std::vector<Project>), kProjectJson,
     "invalid type: map, expected a sequence"},
    {"workspace list: empty", QX_FORMS(std::vector<Workspace>), "[]", "ok []"},
    {"workspace list: a project", QX_FORMS(std::vector<Workspace>), "[" + kProjectJson + "]",
     "missing field `created_at`"},
};
// Test numbers follow row positions, so appending at the end leaves the existing numbers
// unchanged.
INSTANTIATE_TEST_SUITE_P(Records, PagingTable, ::testing::ValuesIn(kPagingCases));

// The item with the larger id and name comes first in the input, so sorting by either one would
// swap the two and fail the checks below.
TEST(PaginatedResponse, ItemsKeepTheirOrder) {
  const std::string b = "00000000-0000-0000-0000-00000000000b";
  const std::string a = "00000000-0000-0000-0000-00000000000a";
  auto page = types::json::from_value<PaginatedResponse<Project>>(nlohmann::json::parse(
      R"({"items":[{"id":")" + b + R"(","name":"b"},{"id":")" + a + R"(","name":"a"}]})"));
  // Both assertions stop the test early, since the following lines dereference the result and
  // index two items.
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->items.size(), 2u);
  EXPECT_EQ(page->items[0].name, "b");
  EXPECT_EQ(page->items[1].id.to_string(), a);
  // An absent has_next must stay empty and not turn into false, so a caller can tell "not stated"
  // from "no more pages".
  EXPECT_FALSE(page->has_next.has_value());
}

TEST(PaginatedResponse, FieldIdentifier) {
  // Pairs a name in the input with the field it should resolve to. Both "per_page" and "page_size"
  // give "per_page", which is why the duplicate rows in the table name that field whichever
  // spelling came second. Other spellings, such as "Items" and "pageSize", match nothing.
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"items", "items"},        {"page", "page"},           {"per_page", "per_page"},
      {"page_size", "per_page"}, {"total", "total"},         {"total_pages", "total_pages"},
      {"has_next", "has_next"},  {"has_prev", "has_prev"},   {"Items", std::nullopt},
      {"cursor", std::nullopt},  {"pageSize", std::nullopt},
  };
  for (const auto& [name, field] : cases) {
    // The name is added to the failure message because the loop continues after a mismatch, and
    // the line number alone would not tell which pair failed.
    EXPECT_EQ(identify_paginated_response_field(name), field) << name;
  }
}

}  // namespace
}  // namespace qx::client
