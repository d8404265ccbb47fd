/*
 * Checks the results that stand in for a listing or a KB item when the session's workspace can't
 * be accessed, and the test that decides which errors count as such a case. Both builders take the
 * workspace, an optional base object and a flag for structured content. They put the same hint
 * into the text and into the structured members, so the tests compare the two against one expected
 * string.
 */
#include "mcp-tools/domains/display/access_drift.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace qx::tools {
namespace {

using nlohmann::json;

constexpr const char* kDriftWs = "6f6f6f6f-6f6f-4f6f-8f6f-6f6f6f6f6f6f";

// This throws, and so fails the test, if the result has no content or its first item is not text.
std::string drift_text(const types::ToolResult& result) {
  return std::get<types::ContentItem::Text>(result.content.at(0).item).text;
}

TEST(AccessDrift, EmptyListingNotice) {
  const auto workspace = types::Uuid::parse(kDriftWs).value();
  const std::string hint = std::string("Session is bound to workspace ") + kDriftWs +
                           " which the current credentials can't access. Re-run "
                           "init(folder_path=\"...\") to rebind this session.";
  // The base carries items and kind with stale values to show that they are overwritten, while the
  // unrelated extra member must survive.
  const json base = {{"items", json::array({1})}, {"kind", "old"}, {"extra", true}};
  const types::ToolResult with = empty_result_with_access_drift_notice("tasks", workspace, &base, true);
  // Drift is reported as an ordinary empty result and not as an error; the text and scope_status
  // carry the news.
  EXPECT_FALSE(with.is_error);
  EXPECT_EQ(drift_text(with), "Loaded 0 tasks (workspace access drift). " + hint);
  ASSERT_TRUE(with.structured_content);
  EXPECT_EQ(with.structured_content->get(), (json{{"extra", true},
                                                  {"hint", hint},
                                                  {"items", json::array()},
                                                  {"kind", "tasks"},
                                                  {"scope_status", "drift"},
                                                  {"workspace_id", kDriftWs}}));

  // A base that is not an object adds nothing, and the result is built as if from an empty one.
  const json not_object = json::array({1});
  const types::ToolResult without =
      empty_result_with_access_drift_notice("todos", std::nullopt, &not_object, true);
  EXPECT_EQ(drift_text(without),
            "Loaded 0 todos (workspace access drift). Session is bound to the bound workspace "
            "which the current credentials can't access. Re-run init(folder_path=\"...\") to "
            "rebind this session.");
  EXPECT_EQ(without.structured_content->get()["workspace_id"], nullptr);
  // The five members are hint, items, kind, scope_status and workspace_id. The last stays present
  // as null when no workspace is known, rather than being left out.
  EXPECT_EQ(without.structured_content->get().size(), 5u);

  // With the flag off there is no structured content, and the null base is accepted.
  EXPECT_FALSE(empty_result_with_access_drift_notice("docs", workspace, nullptr, false)
                   .structured_content);
}

// The single-item form differs from the listing in its first sentence and in its payload: it sets
// item to null where the listing sets items to an empty array.
TEST(AccessDrift, KbItemNotice) {
  const auto workspace = types::Uuid::parse(kDriftWs).value();
  const std::string hint = std::string("Session is bound to workspace ") + kDriftWs +
                           " which the current credentials can't access. Re-run "
                           "init(folder_path=\"...\") to rebind this session.";
  // The item in the base must not leak into the result; the expected object below has null in its
  // place.
  const json base = {{"kind", "old"}, {"item", {{"id", 1}}}, {"extra", true}};
  const types::ToolResult with = kb_item_access_drift_result(workspace, &base, true);
  EXPECT_FALSE(with.is_error);
  ASSERT_EQ(with.content.size(), 1u);
  EXPECT_EQ(drift_text(with), "Could not load KB item (workspace access drift). " + hint);
  ASSERT_TRUE(with.structured_content);
  EXPECT_EQ(with.structured_content->get(), (json{{"extra", true},
                                                  {"hint", hint},
                                                  {"item", nullptr},
                                                  {"kind", "KB item"},
                                                  {"scope_status", "drift"},
                                                  {"workspace_id", kDriftWs}}));

  const types::ToolResult without = kb_item_access_drift_result(std::nullopt, nullptr, true);
  EXPECT_EQ(drift_text(without),
            "Could not load KB item (workspace access drift). Session is bound to the bound "
            "workspace which the current credentials can't access. Re-run "
            "init(folder_path=\"...\") to rebind this session.");
  EXPECT_EQ(without.structured_content->get()["workspace_id"], nullptr);
  // A null base gives a payload of its own, which must not pick up the listing's items member.
  EXPECT_FALSE(without.structured_content->get().contains("items"));

  // The flag wins over the base: even with a filled object passed in, no structured content
  // results.
  EXPECT_FALSE(kb_item_access_drift_result(workspace, &base, false).structured_content);
}

// Refusals with 401 or 403 count as drift, whereas 404 does not, so a missing item stays an
// ordinary error. The last case shows that the kind of error matters and not its wording: a
// validation error that reads "Forbidden" is no drift.
TEST(AccessDrift, OnlyAccessRefusalsCount) {
  using E = types::ClientError;
  EXPECT_TRUE(is_access_drift_error(E::Http{401, "no", types::ApiErrorCode::Unauthorized, {}}));
  EXPECT_TRUE(is_access_drift_error(E::Http{403, "no", types::ApiErrorCode::Forbidden, {}}));
  EXPECT_FALSE(is_access_drift_error(E::Http{404, "no", types::ApiErrorCode::NotFound, {}}));
  EXPECT_FALSE(is_access_drift_error(E::Validation{"Forbidden"}));
}

}  // namespace
}  // namespace qx::tools
