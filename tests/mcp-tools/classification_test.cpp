/*
 * Checks how a tool call is sorted before and after it runs. classify_tool_route turns a tool name
 * and its raw arguments into an optional route with a variant, an optional cache name and the
 * scope ids that parse. tool_action_argument pulls out a usable action word, and
 * classify_tool_error scans the text items of a reply for markers that mean the caller is blocked.
 * The functions are called directly with literal input, so the tests share no state and can run in
 * any order.
 */
#include "mcp-tools/classification.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qx::tools {
namespace {

using nlohmann::json;

constexpr const char* kWorkspace = "6f1c2d3e-4a5b-4c6d-8e7f-901234567890";
constexpr const char* kProject = "0a1b2c3d-4e5f-4a6b-9c7d-8e9fa0b1c2d3";

// One row of the route table. The variant and cache are compared only when `routed` is true, so
// unrouted rows leave them at their defaults; for a routed row a null cache means that the route
// must name no cache.
struct RouteCase {
  const char* tool;
  json arguments;
  bool routed;
  const char* variant = "";
  const char* cache = nullptr;
};

TEST(ClassifyToolRoute, Routes) {
  // Rows to keep in mind when changing the rules: modes are trimmed but case-sensitive, so
  // "Keyword" falls back to auto. The learning opt-in removes the cache name only as a JSON
  // boolean, so the string "true" keeps it. Names such as search_keyword fix the variant whatever
  // the mode says. Arguments that are not an object count as empty, and tool names are matched in
  // exact case, so "Search" has no route.
  const std::vector<RouteCase> cases = {
      {"help", {{"action", "tools"}}, true, "tools"},
      {"help", {{"action", "workflow"}}, false},
      {"help", json::object(), false},
      {"search", {{"mode", "  keyword  "}}, true, "keyword", "mcp_search_result_cache"},
      {"search", {{"mode", "Keyword"}}, true, "auto", "mcp_search_result_cache"},
      {"search", json::array(), true, "auto", "mcp_search_result_cache"},
      {"search", {{"code_rerank_learning_opt_in", true}}, true, "auto", nullptr},
      {"search",
       {{"code_rerank_learning_opt_in", "true"}},
       true,
       "auto",
       "mcp_search_result_cache"},
      {"search_hybrid", json::object(), true, "hybrid", "mcp_search_result_cache"},
      {"search_keyword", {{"mode", "semantic"}}, true, "keyword", "mcp_search_result_cache"},
      {"search_semantic", {{"code_rerank_learning_opt_in", true}}, true, "semantic", nullptr},
      {"answer", json::object(), true, "query"},
      {"answer", {{"action", "recent_changes"}}, true, "recent_changes"},
      {"answer", {{"action", "explain"}}, true, "query"},
      {"memory", json::object(), false},
      {"memory", {{"action", "   "}}, false},
      {"memory", {{"action", "search"}}, true, "search", "mcp_memory_result_cache"},
      {"memory",
       {{"action", "search_transcripts"}},
       true,
       "search_transcripts",
       "mcp_transcript_result_cache"},
      {"memory", {{"action", "list_docs"}}, true, "list_docs", nullptr},
      {"memory", {{"action", "create_doc"}}, false},
      {"memory_search", json::object(), true, "search", "mcp_memory_result_cache"},
      {"context", {{"mode", "hook"}}, true, "fast"},
      {"context", {{"mode", "pack"}}, true, "pack"},
      {"context", {{"mode", "smart"}}, true, "standard"},
      {"context", json::array({1}), true, "adaptive"},
      {"session", {{"action", "recall"}}, true, "recall", "mcp_recall_result_cache"},
      {"session", {{"action", "ground"}}, true, "ground", nullptr},
      {"session", {{"action", "capture"}}, false},
      {"session_recall", json::object(), true, "recall", "mcp_recall_result_cache"},
      {"project", {{"action", "index_status"}}, true, "index_status"},
      {"project", {{"action", "ingest"}}, false},
      {"reminder", {{"action", "active"}}, true, "active"},
      {"reminder", {{"action", "create"}}, false},
      {"workspace", {{"action", "list"}}, true, "list"},
      {"workspace", {{"action", "create"}}, false},
      {"feed", {{"action", "list"}}, false},
      {"coordination", {{"action", "list"}}, false},
      {"Search", json::object(), false},
  };
  for (const auto& c : cases) {
    const auto route = classify_tool_route(c.tool, c.arguments);
    const std::string label = std::string(c.tool) + " " + c.arguments.dump();
    // Asserted because a missing route must not be dereferenced below; unrouted rows stop at the
    // next line.
    ASSERT_EQ(route.has_value(), c.routed) << label;
    if (!route) continue;
    EXPECT_EQ(route->tool, c.tool) << label;
    EXPECT_EQ(route->variant, c.variant) << label;
    if (c.cache == nullptr) {
      EXPECT_FALSE(route->cache.has_value()) << label;
    } else {
      EXPECT_EQ(route->cache, c.cache) << label;
    }
  }
}

TEST(ClassifyToolRoute, ScopeIdsKeptOnlyWhenTheyAreUuids) {
  // Whitespace around an id is trimmed before parsing. An id that does not parse is left out on
  // its own, without costing the call its route or its other id.
  const auto route = classify_tool_route(
      "answer", {{"workspace_id", std::string(" ") + kWorkspace + "\t"}, {"project_id", "nope"}});
  ASSERT_TRUE(route);
  ASSERT_TRUE(route->workspace_id);
  EXPECT_EQ(route->workspace_id->to_string(), kWorkspace);
  EXPECT_FALSE(route->project_id);

  const auto both = classify_tool_route("session_recall",
                                        {{"workspace_id", kWorkspace}, {"project_id", kProject}});
  ASSERT_TRUE(both && both->project_id);
  EXPECT_EQ(both->project_id->to_string(), kProject);

  // A number and an empty string are both treated as no id, and the search is still routed.
  const auto typed = classify_tool_route("search", {{"workspace_id", 5}, {"project_id", ""}});
  ASSERT_TRUE(typed);
  EXPECT_FALSE(typed->workspace_id);
  EXPECT_FALSE(typed->project_id);
}

TEST(ToolActionArgument, TrimmedNonBlankStringsOnly) {
  EXPECT_EQ(tool_action_argument({{"action", "  list\n"}}), "list");
  // U+00A0 is a no-break space, so trimming has to know Unicode whitespace and not just the ASCII
  // kind; otherwise this would count as an action.
  EXPECT_EQ(tool_action_argument({{"action", " \u00a0 "}}), std::nullopt);
  EXPECT_EQ(tool_action_argument({{"action", 3}}), std::nullopt);
  // An array holding the word "action" has no such key, so the lookup must check for an object
  // first.
  EXPECT_EQ(tool_action_argument(json::array({"action"})), std::nullopt);
}

TEST(ClassifyToolError, BlockerMarkersInTextItems) {
  using types::ContentItem;
  const auto text = [](const char* t) { return std::vector<ContentItem>{ContentItem::text(t)}; };
  EXPECT_TRUE(classify_tool_error(text("Stop: [SETUP_REQUIRED] run the wizard")));
  EXPECT_TRUE(classify_tool_error(text("Authentication Required for this workspace")));
  EXPECT_TRUE(classify_tool_error(text("No usable workspace_id was returned by init")));
  // The bracketed markers need their brackets: the bare word may occur in ordinary text without
  // meaning a blocked call.
  EXPECT_FALSE(classify_tool_error(text("setup_required without brackets")));
  // Markers count only in text items, so the same words as image data or in a resource do not
  // block.
  EXPECT_FALSE(
      classify_tool_error({ContentItem{ContentItem::Image{"[setup_required]", "image/png"}},
                           ContentItem{ContentItem::Resource{"[auth_required]", std::nullopt}}}));
  // The scan goes on past items that are not text, so a marker in a later item is still found.
  EXPECT_TRUE(classify_tool_error(
      {ContentItem{ContentItem::Image{"x", "image/png"}}, ContentItem::text("[access_gate]")}));
  EXPECT_FALSE(classify_tool_error({}));
}

// The markers are found in any ASCII case wherever they sit, over texts
// whose near misses would trip a search that skips too far or folds too
// much: a marker cut short, one split by a byte outside ASCII, one
// overlapping a false start, and markers at the very start and end.
TEST(ClassifyToolError, FindsMarkersInAnyCaseAndPlace) {
  using types::ContentItem;
  // Long enough to put a marker far from the start, and also used alone as a long text without a
  // match.
  const std::string long_prefix(5000, 'x');
  const struct {
    std::string text;
    bool blocked;
  } cases[] = {
      {"[setup_required]", true},
      {"ends with [Upgrade_Required]", true},
      {long_prefix + "AUTHENTICATION REQUIRED", true},
      {"authentication authentication required", true},
      {"[[access_gate]]", true},
      {"Run Setup First.", true},
      {"Session initialized without a resolved WORKSPACE_ID", true},
      {"no usable workspace_id was returne", false},
      {"[setup_requirex]", false},
      {"authentication\xC2\xA0required", false},
      {"authenticationrequired", false},
      {"[SETUP_REQUIRE", false},
      {"", false},
      {long_prefix, false},
      {"\xC3[auth_required]\xFF", true},
  };
  // In "authentication authentication required" the first 15 characters match, then an `a` stands
  // where `r` is needed. The real match starts at offset 15, so a search that skips everything it
  // has already compared would miss it. The bytes C2 A0 encode a no-break space, which must not be
  // taken for the plain space in the marker.
  for (const auto& c : cases) {
    // The trace is cut to 60 bytes so that a failure on a 5000-character text stays readable.
    SCOPED_TRACE(c.text.substr(0, 60));
    EXPECT_EQ(classify_tool_error({ContentItem::text(c.text)}), c.blocked);
  }
}

}  // namespace
}  // namespace qx::tools
