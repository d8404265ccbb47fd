/*
 * Runs the project actions for overview, statistics, files and index history against a fake
 * service, and compares both the request that arrived and the outcome handed back. Most tests loop
 * over a table of cases on one fixture, with a trace label that names the failing row. Replies
 * come from the project store's own data, or from `set_view`, which overrides one view until it is
 * set again or cleared. The request log and the client's cache last as long as the fixture, so
 * request counts rely on a new fixture, a cleared log or a count taken earlier.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mcp-client/calls/project_index_status.hpp"
#include "mcp-client/checkout/checkout_locator.hpp"
#include "mcp-client/percent_encoding.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-client/response_cache.hpp"
#include "mcp-tools/domains/project/history_actions.hpp"
#include "mcp-tools/domains/project/overview_actions.hpp"
#include "mcp-tools/domains/project/scope.hpp"
#include "mcp-tools/project/views_fixture.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;
using qx::testing::ProjectStore;

// ---- requests ----

TEST(ProjectViewsRequests, FilesAndHistoryQueries) {
  ProjectViewsFixture f;
  struct Case {
    const char* label;
    ProjectViewsFixture::Action action;
    ProjectInput input;
    std::string query;  // after "?"; empty: no "?" at all
  };
  // An absent page or size stays distinct from 0: absent values take a default or send nothing,
  // while 0 is raised to 1.
  const auto files = [](std::optional<std::int64_t> page, std::optional<std::int64_t> size) {
    ProjectInput in = views_input("files");
    in.page = page;
    in.page_size = size;
    return in;
  };
  ProjectInput pattern = views_input("files");
  pattern.path_pattern = "docs/*.md";
  pattern.sort_by = "size";
  pattern.sort_order = "desc";
  ProjectInput odd_sort = views_input("files");
  // Holds `&` and `=`, which would add a parameter `x` to the query if the value were sent
  // unencoded.
  odd_sort.sort_by = "name&x=1";
  const auto history = [](std::optional<std::int64_t> page, std::optional<std::int64_t> size) {
    ProjectInput in = views_input("index_history");
    in.page = page;
    in.page_size = size;
    return in;
  };
  // Set in a different order from the one expected in the query, which is page, limit, since,
  // until, machine_id, branch.
  ProjectInput filters = views_input("index_history");
  filters.branch = "feature/x y";
  filters.machine_id = "m-1";
  filters.until = "2026-02-01";
  filters.since = "2026-01-01T00:00:00+02:00";
  filters.page = 2;
  filters.page_size = 5;
  ProjectInput limit_only = views_input("index_history");
  limit_only.limit = 7;  // belongs to recent_changes

  // Kept as named pointers because the loop below compares against `kFiles` to choose the expected
  // path.
  constexpr auto kFiles = &run_project_files;
  constexpr auto kHistory = &run_project_index_history;
  // Files turn a page into an offset, (page - 1) * size, with both raised to at least 1 and size
  // 100 when only a page is given: page 3 gives 2 * 100 = 200. The product stops at the largest
  // 64-bit value instead of wrapping, as for INT64_MAX with size 1000. Page 2^62 with size 2 gives
  // (2^62 - 1) * 2 = 2^63 - 2, one below that limit, and must come out exact. History sends the
  // page number itself, and its size as `limit`.
  const Case cases[] = {
      {"files without paging", kFiles, views_input("files"), ""},
      {"files page 3 only", kFiles, files(3, std::nullopt), "limit=100&offset=200"},
      {"files page and size 0", kFiles, files(0, 0), "limit=1&offset=0"},
      {"files negative page and size", kFiles, files(-4, -9), "limit=1&offset=0"},
      {"files size only", kFiles, files(std::nullopt, 25), "limit=25&offset=0"},
      {"files far page saturates", kFiles, files(INT64_MAX, 1000),
       "limit=1000&offset=9223372036854775807"},
      {"files largest size saturates", kFiles, files(2, INT64_MAX),
       "limit=9223372036854775807&offset=9223372036854775807"},
      {"files just below saturation", kFiles, files(4611686018427387904, 2),
       "limit=2&offset=9223372036854775806"},
      {"files filter and sort", kFiles, pattern,
       "path_pattern=docs%2F%2A.md&sort_by=size&sort_order=desc"},
      {"files sort encoded, not refused", kFiles, odd_sort, "sort_by=name%26x%3D1"},
      {"history without filters", kHistory, views_input("index_history"), ""},
      {"history page 0 and size 25", kHistory, history(0, 25), "page=1&limit=25"},
      {"history negative size", kHistory, history(std::nullopt, -3), "limit=1"},
      {"history every filter in order", kHistory, filters,
       "page=2&limit=5&since=2026-01-01T00%3A00%3A00%2B02%3A00&until=2026-02-01&machine_id=m-1&"
       "branch=feature%2Fx%20y"},
      {"history ignores limit", kHistory, limit_only, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto outcome = f.run(c.action, c.input);
    // The outcome's text is printed on failure, so a refused call shows its error next to the case
    // label.
    ASSERT_TRUE(outcome.ok()) << views_text(outcome);
    const auto request = f.last_view_request();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "GET");
    const std::string view = c.action == kFiles ? "files" : "index/history";
    // The raw target is compared as one string, so parameter order, percent-encoding and the
    // absence of a bare "?" are all checked.
    EXPECT_EQ(request->target, "/api/v1/projects/" + f.project + "/" + view +
                                   (c.query.empty() ? "" : "?" + c.query));
  }
}

TEST(ProjectViewsRequests, EachViewHasItsPathAndText) {
  ProjectViewsFixture f;
  f.store->set_indexed_files(f.project, {"a.cpp", "b.cpp"});
  struct Case {
    ProjectViewsFixture::Action action;
    const char* path;
    const char* text;
  };
  const Case cases[] = {
      {&run_project_overview, "overview", "Project overview loaded."},
      {&run_project_statistics, "statistics", "Project statistics loaded."},
      {&run_project_files, "files", "Found 2 indexed files."},
      {&run_project_index_history, "index/history", "Found 0 index history entries."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // With the log emptied, the request found below can only come from this case.
    f.fake.clear_requests();
    // The action word is a dummy: the function pointer alone decides which view is asked for and
    // which text comes back.
    const auto outcome = f.run(c.action, views_input("x"));
    EXPECT_EQ(views_text(outcome), c.text);
    const auto request = f.last_view_request();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->target, "/api/v1/projects/" + f.project + "/" + c.path);
  }
  // The structured content is the reply itself.
  EXPECT_EQ(views_structured(f.run(&run_project_statistics, views_input("statistics"))),
            (json{{"project_id", f.project}, {"file_count", 2}, {"chunk_count", 0}}));
}

TEST(ProjectViewsRequests, ScopeAndServiceFailuresPassThrough) {
  ProjectViewsFixture f;
  const ProjectViewsFixture::Action actions[] = {&run_project_overview, &run_project_statistics,
                                                 &run_project_files, &run_project_index_history};
  // Matched to `actions` by index. The word is also passed to `project_scope_required_error` to
  // build the expected refusal, so both arrays must keep the same order.
  const char* words[] = {"overview", "statistics", "files", "index_history"};
  // Has a workspace and a folder but no project. Both are handed to the expected error, so the
  // refusal has to be built from the same scope values.
  ProjectScopeValues none;
  none.effective_workspace = *types::Uuid::parse(f.workspace);
  none.effective_folder_path = "/work/app";
  ProjectScopeValues unknown;
  // Well formed, so it gets past parsing, but never added to the store, so the refusal has to come
  // from looking the project up.
  unknown.explicit_project = *types::Uuid::parse("7e000000-0000-4000-8000-000000000001");
  unknown.effective_project = unknown.explicit_project;
  for (std::size_t i = 0; i < std::size(actions); ++i) {
    SCOPED_TRACE(words[i]);
    f.fake.clear_requests();
    const auto missing = f.run(actions[i], views_input(words[i]), none);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(types::to_string(missing.error()),
              types::to_string(project_scope_required_error(words[i], none.effective_workspace,
                                                            none.effective_folder_path)));
    // The refusal for a missing project comes before any traffic, not even a lookup.
    EXPECT_EQ(f.fake.request_count(), 0u);

    // A project the service does not know: the resolution's refusal, and
    // only the lookup was sent.
    const auto not_found = f.run(actions[i], views_input(words[i]), unknown);
    ASSERT_FALSE(not_found.ok());
    for (const auto& request : f.fake.requests()) {
      // An exact match on the record's path: a request for one of the views would carry a further
      // segment and fail here.
      EXPECT_EQ(request.path, "/api/v1/projects/" + unknown.explicit_project->to_string());
    }
  }
  // A view the service refuses: the client's error, unchanged.
  f.store->set_view(ProjectStore::View::Statistics,
                    qx::testing::replies::error(503, "statistics are rebuilding"));
  const auto refused = f.run(&run_project_statistics, views_input("statistics"));
  ASSERT_FALSE(refused.ok());
  // Gives a null pointer when the error is of another kind, so the assertion has to come before
  // the status is read.
  const auto* http = refused.error().get<types::ClientError::Http>();
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->status, 503);
}

// ---- overview cache ----

TEST(ProjectViewsOverview, KeptPerCallerUntilProjectWritesSweepIt) {
  // The running count of overview requests tells cache hits from misses: 1 after the first call,
  // still 1 after the second, 2 after the sweep, 3 after the other user, and 5 after two calls
  // without a user.
  ProjectViewsFixture f;
  // Sets no user itself, so the same lambda serves as user a, user b or nobody, depending on the
  // scope it is called in.
  const auto overview = [&] { return f.run(&run_project_overview, views_input("overview")); };
  client::with_request_user_scope("views-user-a", [&] {
    const auto first = overview();
    EXPECT_EQ(views_text(first), "Project overview loaded.");
    EXPECT_EQ(views_structured(first)["summary"], "Overview of app");
    // The service's answer changes; the kept one is served without asking.
    f.store->set_view(ProjectStore::View::Overview, qx::testing::replies::json(R"({"v":2})"));
    const auto second = overview();
    EXPECT_EQ(views_structured(second)["summary"], "Overview of app");
    EXPECT_EQ(f.view_request_count("overview"), 1u);
    // Works on the cache of the fixture's own client, the one the action reads through. Only after
    // this does the changed answer `{"v":2}` become visible.
    client::invalidate_project_caches(f.client.cache());
    EXPECT_EQ(views_structured(overview()), (json{{"v", 2}}));
    EXPECT_EQ(f.view_request_count("overview"), 2u);
  });
  // Another caller has an entry of its own.
  client::with_request_user_scope("views-user-b", [&] { EXPECT_TRUE(overview().ok()); });
  // User b misses although user a's entry was refilled just before, so the count goes from 2 to 3.
  EXPECT_EQ(f.view_request_count("overview"), 3u);
  // Without a user scope key nothing is read or kept.
  EXPECT_TRUE(overview().ok());
  EXPECT_TRUE(overview().ok());
  // Both calls without a user reach the service, 3 + 2 = 5. A single kept entry would have left
  // the count at 4.
  EXPECT_EQ(f.view_request_count("overview"), 5u);
}

TEST(ProjectViewsOverview, AFailureIsNotKept) {
  ProjectViewsFixture f;
  client::with_request_user_scope("views-user-c", [&] {
    f.store->set_view(ProjectStore::View::Overview,
                      qx::testing::replies::error(500, "overview failed"));
    EXPECT_FALSE(f.run(&run_project_overview, views_input("overview")).ok());
    // The number of attempts for one failed call is up to the client's retries, so it is read here
    // and later counts are compared with it instead of a fixed number.
    const std::size_t sent = f.view_request_count("overview");  // retries included
    f.store->clear_view(ProjectStore::View::Overview);
    EXPECT_EQ(views_text(f.run(&run_project_overview, views_input("overview"))),
              "Project overview loaded.");
    // One more request shows that the failure was not served again from the cache.
    EXPECT_EQ(f.view_request_count("overview"), sent + 1);
    EXPECT_TRUE(f.run(&run_project_overview, views_input("overview")).ok());
    // The count stays put: the success that followed the failure was kept as usual.
    EXPECT_EQ(f.view_request_count("overview"), sent + 1);
  });
}

// ---- files ----

TEST(ProjectViewsFiles, ReplyTexts) {
  // Starts with a space because it is appended directly after the full stop of the count sentence.
  const std::string note =
      " The hosted service did not confirm this exact checkout; this may be the canonical "
      "project file list rather than the active worktree overlay.";
  const json no_files = json::array();
  json files20 = json::array();
  for (int i = 0; i < 20; ++i) files20.push_back({{"path", std::to_string(i)}});
  struct Case {
    const char* label;
    json reply;
    std::string text;
  };
  const json unmatched = {{"requested", true}, {"matched", false}};
  const json matched = {{"requested", true}, {"matched", true}};
  // The count is the length of `files` if that is an array, else of `paths`, else 0. The total is
  // mentioned only when it is an integer that differs from the count: 20 files with total 350 name
  // both, 20 with 20 only the count, and the string "20" is ignored. No range check applies, so -1
  // is printed as it is. The note is added when the checkout scope was requested but not matched.
  const Case cases[] = {
      {"count equals total", {{"files", files20}, {"total", 20}}, "Found 20 indexed files."},
      {"total differs",
       {{"files", files20}, {"total", 350}},
       "Found 20 indexed files on this page (350 total indexed)."},
      {"paths when no files", {{"paths", {"a", "b", "c", "d", "e"}}}, "Found 5 indexed files."},
      {"files not an array falls to paths",
       {{"files", "x"}, {"paths", {"a"}}},
       "Found 1 indexed files."},
      {"nothing at all", json::object(), "Found 0 indexed files."},
      {"a total alone", {{"total", 7}}, "Found 0 indexed files on this page (7 total indexed)."},
      {"a total of 0 alone", {{"total", 0}}, "Found 0 indexed files."},
      {"a total that is no integer",
       {{"files", files20}, {"total", "20"}},
       "Found 20 indexed files."},
      {"a negative total",
       {{"files", no_files}, {"total", -1}},
       "Found 0 indexed files on this page (-1 total indexed)."},
      {"not an object", json::array({1, 2}), "Found 0 indexed files."},
      {"requested, not matched",
       {{"files", files20}, {"mcp_checkout_scope", unmatched}},
       "Found 20 indexed files." + note},
      {"requested and matched",
       {{"files", files20}, {"mcp_checkout_scope", matched}},
       "Found 20 indexed files."},
  };
  ProjectViewsFixture f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // First the text function alone on a parsed value, then below the whole action on the same
    // reply as bytes. Both must give the same sentence.
    EXPECT_EQ(files_reply_text(c.reply), c.text);
    // The same reply from the service: an object is read for its text
    // without being built, anything else is decoded; the outcome is one.
    f.store->set_view(ProjectStore::View::Files, qx::testing::replies::json(c.reply.dump()));
    const auto served = f.run(&run_project_files, views_input("files"));
    EXPECT_EQ(views_text(served), c.text);
    // A reply that is no object goes out under `items`, as every tool's does.
    const json expected = c.reply.is_object() ? c.reply : json{{"items", c.reply}};
    EXPECT_EQ(views_structured(served), expected);
  }
}

// Bodies are raw strings, since a built JSON value could not hold a repeated name, odd spacing or
// broken syntax. The text and the structured content of one reply must agree on how such bytes are
// read.
TEST(ProjectViewsFiles, ListingBytesTheTextRoadReadsAsParsingWould) {
  ProjectViewsFixture f;
  struct Case {
    const char* label;
    const char* body;
    std::string text;  // empty: the call fails
    json structured;
  };
  const Case cases[] = {
      {"a repeated name counts as its last value",
       R"({"files":[1],"total":9,"files":[1,2,3],"total":3})", "Found 3 indexed files.",
       {{"files", {1, 2, 3}}, {"total", 3}}},
      {"white space around and inside", " \n{ \"total\" : 3 , \"files\" : [ ] }\t ",
       "Found 0 indexed files on this page (3 total indexed).",
       {{"files", json::array()}, {"total", 3}}},
      {"the envelope the decoder takes off", R"({"data":{"files":["a","b"]}})",
       "Found 2 indexed files.", {{"files", {"a", "b"}}}},
      {"escaped names are names", R"({"fil\u0065s":["a"],"n":{"files":[1,2]}})",
       "Found 1 indexed files.", {{"files", {"a"}}, {"n", {{"files", {1, 2}}}}}},
      {"a trailing comma", R"({"files":[1,2],})", "", nullptr},
      {"text after the object", R"({"files":[1]} 1)", "", nullptr},
      {"a list left open", R"({"files":[1,2)", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    f.store->set_view(ProjectStore::View::Files, qx::testing::replies::json(c.body));
    const auto served = f.run(&run_project_files, views_input("files"));
    if (c.text.empty()) {
      ASSERT_FALSE(served.ok());
      // The failure must be the decoder's own message, not just any error, which is why the text
      // is searched.
      EXPECT_NE(types::to_string(served.error()).find("invalid JSON response"), std::string::npos)
          << types::to_string(served.error());
      continue;
    }
    EXPECT_EQ(views_text(served), c.text);
    EXPECT_EQ(views_structured(served), c.structured);
  }
}

TEST(ProjectViewsFiles, CheckoutScopeOfTheListing) {
  ProjectViewsFixture f;
  // Three files with a page size of 2, so the texts below show both the count and the total: 2 on
  // this page of 3.
  f.store->set_indexed_files(f.project, {"src/a.cpp", "src/b.cpp", "README.md"});
  const qx::testing::TempFolder checkout("qx-views-checkout");
  const std::string folder = checkout.path().string();
  const auto with_folder = [&](std::optional<std::string> path) {
    // Passing a scope turns off the default of `run`, so the project is set here along with the
    // folder.
    ProjectScopeValues scope;
    scope.explicit_project = *types::Uuid::parse(f.project);
    scope.effective_project = scope.explicit_project;
    scope.effective_folder_path = std::move(path);
    ProjectInput input = views_input("files");
    input.page = 1;
    input.page_size = 2;
    return f.run(&run_project_files, input, scope);
  };

  // A checkout this installation can name: asked for by locator, matched.
  const auto scoped = with_folder(folder);
  // Computed from the same installation id that the fixture puts in the settings, which makes it
  // the value the action should have sent.
  const auto locator =
      client::compute_checkout_locator(*types::Uuid::parse(kViewsInstallation), folder);
  ASSERT_TRUE(locator);
  // The locator is percent-encoded in the query, but the annotation below holds it as it was
  // computed.
  EXPECT_EQ(f.last_view_request()->query,
            "limit=2&offset=0&installation_id=" + std::string(kViewsInstallation) +
                "&checkout_locator=" + client::percent_encode_component(*locator));
  EXPECT_EQ(views_text(scoped), "Found 2 indexed files on this page (3 total indexed).");
  EXPECT_EQ(views_structured(scoped)["mcp_checkout_scope"], (json{{"requested", true},
                                                                  {"recognized", true},
                                                                  {"matched", true},
                                                                  {"checkout_locator", *locator}}));

  // A folder no locator can be made for: asked for without one, and said so.
  const auto unscoped = with_folder("relative/checkout");
  // With no locator the installation id is left out too, so the query is the plain paging one.
  EXPECT_EQ(f.last_view_request()->query, "limit=2&offset=0");
  EXPECT_EQ(views_text(unscoped),
            "Found 2 indexed files on this page (3 total indexed). The hosted service did not "
            "confirm this exact checkout; this may be the canonical project file list rather "
            "than the active worktree overlay.");
  EXPECT_EQ(views_structured(unscoped)["mcp_checkout_scope"]["reason"],
            "checkout_routing_scope_unavailable");

  // A reply that is no object is wrapped under `data` with the annotation.
  f.store->set_view(ProjectStore::View::Files, qx::testing::replies::json(R"(["x","y"])"));
  const auto wrapped = with_folder("relative/checkout");
  // With a folder in scope the array goes under `data`, leaving room for the annotation beside it.
  // Without a folder, as in the reply text cases, it goes under `items`.
  EXPECT_EQ(views_structured(wrapped)["data"], json::array({"x", "y"}));
  // 23 characters cover the sentence and the space after it, so this also shows that the note
  // follows. The array's two elements are not counted as files.
  EXPECT_EQ(views_text(wrapped).substr(0, 23), "Found 0 indexed files. ");
  // Removes the override so that the last call is answered from the three indexed files again.
  f.store->clear_view(ProjectStore::View::Files);

  // No folder at all: no annotation and no note.
  const auto plain = with_folder(std::nullopt);
  EXPECT_EQ(f.last_view_request()->query, "limit=2&offset=0");
  EXPECT_EQ(views_text(plain), "Found 2 indexed files on this page (3 total indexed).");
  EXPECT_FALSE(views_structured(plain).contains("mcp_checkout_scope"));
}

// ---- index history ----

TEST(ProjectViewsHistory, EntryCountsAndTheAddedMember) {
  ProjectViewsFixture f;
  struct Case {
    const char* label;
    const char* reply;
    std::string text;
    json structured;
  };
  // `entries` is counted if it is an array, else `history`, else the count is 0. An object reply
  // gets the count as `entries_count`, replacing a value it already had, as 99 becomes 0 here. A
  // reply that is no object gets no count member: an array is wrapped under `items` and still
  // counted, so three elements give 3, while a scalar goes under `value` and counts as 0.
  const Case cases[] = {
      {"bare array: counted, nothing added",
       R"([{"a":1},{"a":2},{"a":3}])",
       "Found 3 index history entries.",
       {{"items", json::array({{{"a", 1}}, {{"a", 2}}, {{"a", 3}}})}}},
      {"history without entries",
       R"({"history":[1,2,3,4]})",
       "Found 4 index history entries.",
       {{"history", {1, 2, 3, 4}}, {"entries_count", 4}}},
      {"entries win over history",
       R"({"entries":[1],"history":[1,2]})",
       "Found 1 index history entries.",
       {{"entries", {1}}, {"history", {1, 2}}, {"entries_count", 1}}},
      {"entries not an array",
       R"({"entries":"x","history":[1,2]})",
       "Found 2 index history entries.",
       {{"entries", "x"}, {"history", {1, 2}}, {"entries_count", 2}}},
      {"the service's own count replaced",
       R"({"entries":[],"entries_count":99})",
       "Found 0 index history entries.",
       {{"entries", json::array()}, {"entries_count", 0}}},
      {"a scalar", R"("done")", "Found 0 index history entries.", {{"value", "done"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    f.store->set_view(ProjectStore::View::IndexHistory, qx::testing::replies::json(c.reply));
    const auto outcome = f.run(&run_project_index_history, views_input("index_history"));
    EXPECT_EQ(views_text(outcome), c.text);
    // Compared as a whole value, so an added member where none belongs fails just as a missing one
    // does.
    EXPECT_EQ(views_structured(outcome), c.structured);
  }
}

}  // namespace
}  // namespace qx::tools::testing
