/*
 * Checks how `index_status` turns service replies and local facts into a verdict, first on plain
 * values and then through the whole action. The readiness tests feed single JSON replies to the
 * parsing helpers. The verdict tests hand `index_status_report` one chosen reply at a fixed time
 * and compare its text and its structured report. The probe tests place candidate projects in the
 * folder binding, the registry and the call's scope, give the fake service a reply for some of
 * them, and check which were asked, in what order, and which one was chosen. A candidate without a
 * stored reply counts as not found.
 */
#include "mcp-tools/domains/project/index_status.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-tools/domains/project/scope.hpp"
#include "mcp-tools/project/index_fixture.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;
using std::chrono::hours;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Seconds since the epoch. Ages are measured from this fixed point, so the hours in the expected
// texts do not drift with the wall clock.
constexpr std::int64_t kStatusNow = 1'800'000'000;

// For example, `h` = 3 gives second 1'799'989'200 as RFC 3339 text. The probe tests use it too and
// expect a matching age, so the fixture's services have to run at the same fixed now.
std::string status_hours_ago(std::int64_t h) {
  return types::Timestamp{kStatusNow - h * 3600, 0}.to_rfc3339();
}

// A result without structured content gives a null JSON value, so a comparison fails in the test
// instead of reading an empty optional.
json structured_of(const types::ToolResult& result) {
  return result.structured_content ? result.structured_content->get() : json();
}

TEST(ProjectIndexReadiness, ReadyAndInProgressFollowTheirKeysInOrder) {
  struct Case {
    json reply;
    bool ready;
    bool in_progress;
  };
  // An explicit `indexed` decides first: false beats 500 indexed files. Next comes the first count
  // that is present, so `indexed_files` 0 hides `indexed_file_count` 10. A zero count still lets a
  // finished `status` with a positive `total_files` make the index ready. State words match in
  // upper or lower case, and an `idle` state does not hide a busy `status`. `pending_files`
  // signals a run only as a number, while `indexed_files` may be a digit string.
  const Case cases[] = {
      {{{"indexed", false}, {"indexed_files", 500}}, false, false},
      {{{"indexed", true}}, true, false},
      {{{"indexed_files", 0}, {"indexed_file_count", 10}}, false, false},
      {{{"indexed_files", "5"}, {"indexed_file_count", 10}}, true, false},
      {{{"indexed_file_count", 10}}, true, false},
      {{{"status", "READY"}, {"total_files", 3}}, true, false},
      {{{"status", "completed"}, {"total_files", 0}}, false, false},
      {{{"indexed_files", 0}, {"status", "Completed"}, {"total_files", 2}}, true, false},
      {{{"indexed", true}, {"status", "indexing"}}, true, true},
      {{{"project_index_state", "Committing"}}, false, true},
      {{{"project_index_state", "idle"}, {"status", "PROCESSING"}}, false, true},
      {{{"pending_files", 2}}, false, true},
      {{{"pending_files", "2"}}, false, false},
      {json::array({{{"indexed", true}}}), false, false},
      {json(nullptr), false, false},
  };
  // Both answers are checked on the same reply because they are independent: an index can be ready
  // while a new run is under way.
  for (const Case& c : cases) {
    EXPECT_EQ(index_reports_ready(c.reply), c.ready) << c.reply.dump();
    EXPECT_EQ(index_in_progress(c.reply), c.in_progress) << c.reply.dump();
  }
}

TEST(ProjectIndexReadiness, IntegersFromNumbersAndSignedDigitStrings) {
  struct Case {
    json value;
    std::optional<std::int64_t> expected;
  };
  // A string may have one leading sign and then needs digits to its end, so a lone sign, a space
  // or a trailing letter gives no value. Numbers outside the signed 64-bit range give none either,
  // whether they come as text or as an unsigned JSON number. Fractions and booleans are not
  // rounded or converted.
  const Case cases[] = {
      {5, 5},
      {-4, -4},
      {"+7", 7},
      {"-3", -3},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
      {"+-1", std::nullopt},
      {"1a", std::nullopt},
      {" 1", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {18446744073709551615ULL, std::nullopt},
      {1.5, std::nullopt},
      {true, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(json_integer(c.value), c.expected) << c.value.dump();

  // Elements that are not strings are dropped, here the 1. The first key that holds a list wins,
  // and `pending_files_list` is not merged into it.
  EXPECT_EQ(
      read_pending_file_paths({{"pending_paths", {"a", 1, "b"}}, {"pending_files_list", {"z"}}}),
      (std::vector<std::string>{"a", "b"}));
  // A plain string under an earlier key is not a list, so the next key is read.
  EXPECT_EQ(read_pending_file_paths({{"pending_file_paths", "a"}, {"pending_files_list", {"z"}}}),
            (std::vector<std::string>{"z"}));
  // A count without a list gives no value rather than an empty list, so "paths unknown" stays
  // distinct from "no paths".
  EXPECT_EQ(read_pending_file_paths({{"pending_files", 3}}), std::nullopt);
  // Quotes inside the folder are escaped, so the suggested `init` call still reads as one string
  // argument.
  EXPECT_EQ(reestablish_checkout_hint("/w/a \"b\""),
            "Re-establish the exact checkout with init(folder_path=\"/w/a \\\"b\\\"\"), then run "
            "project(action=\"index\"). If the response says requires_sync_bridge, repair the "
            "bridge while keeping hosted MCP configured.");
}

// The verdict on one chosen reply, at the fixed now.
struct Verdict {
  std::string text;
  json report;
};
// Builds the report for project 1 at rank 0 from the given reply. `api_ready` and `unconfirmed`
// are passed in as already decided, so a test can set them apart from what the reply says.
Verdict verdict_of(json reply, bool api_ready, IndexStatusLocalFacts local = {},
                   bool unconfirmed = false) {
  const types::Uuid chosen = index_uuid(1);
  IndexStatusChoice choice{types::JsonValue(std::move(reply)), chosen, 0, api_ready, unconfirmed};
  // An effective project that differs from the chosen one, or is absent, puts
  // `original_project_id` in the report. Filling it in keeps that key away from tests that are not
  // about it.
  if (!local.effective_project) local.effective_project = chosen;
  const auto result =
      index_status_report(std::move(choice), local,
                          std::chrono::system_clock::time_point(std::chrono::seconds(kStatusNow)));
  return {index_text_of(result), structured_of(result)};
}

TEST(ProjectIndexVerdict, FreshnessAgeAndConfidenceRows) {
  // No row sets a status folder, so the hint shows the literal `<folder>`. Only the stale rows and
  // the missing row end with it.
  const std::string hint_folder =
      " Re-establish the exact checkout with init(folder_path=\"<folder>\"), then run "
      "project(action=\"index\"). If the response says requires_sync_bridge, repair the bridge "
      "while keeping hosted MCP configured.";
  struct Case {
    const char* label;
    std::optional<std::int64_t> age_hours;
    bool api_ready;
    bool local_agreement;
    std::string freshness;
    std::string confidence;
    std::string reason;
    std::string text;
  };
  // With a usable index the age picks the freshness: 1 hour is fresh, 3 is recent, 30 and 48 are
  // aging, 60 is stale. Without one it is `missing` whatever the age, though the age is still
  // printed. Confidence is high when the API is ready, medium when only local metadata is, and low
  // when neither is. "API confirms index readiness" is left out when local metadata agrees, and
  // the reason for the confidence is spelled out only below high.
  const Case cases[] = {
      {"one hour", 1, true, false, "fresh", "high",
       "API reports index readiness; local metadata is only an optional cache.",
       "Project index is ready. Semantic search is available. Freshness: fresh (1h). API confirms "
       "index readiness."},
      {"three hours", 3, true, false, "recent", "high",
       "API reports index readiness; local metadata is only an optional cache.",
       "Project index is ready. Semantic search is available. Freshness: recent (3h). API "
       "confirms index readiness."},
      {"thirty hours, both agree", 30, true, true, "aging", "high",
       "API and local metadata agree for this project scope.",
       "Project index is ready. Semantic search is available. Search is ready from the existing "
       "index; last confirmed ingest was 30h ago. Background refresh can update coverage."},
      {"forty-eight hours", 48, true, true, "aging", "high",
       "API and local metadata agree for this project scope.",
       "Project index is ready. Semantic search is available. Search is ready from the existing "
       "index; last confirmed ingest was 48h ago. Background refresh can update coverage."},
      {"sixty hours", 60, true, false, "stale", "high",
       "API reports index readiness, but index age indicates stale coverage.",
       "Project index is ready. Semantic search is available. Search is ready from the existing "
       "index; last confirmed ingest was 60h ago. Background refresh can update coverage. API "
       "confirms index readiness." +
           hint_folder},
      {"sixty hours, both agree", 60, true, true, "stale", "high",
       "API and local metadata agree, but index age indicates stale coverage.",
       "Project index is ready. Semantic search is available. Search is ready from the existing "
       "index; last confirmed ingest was 60h ago. Background refresh can update coverage." +
           hint_folder},
      {"no timestamp", std::nullopt, true, false, "unknown", "high",
       "API reports index readiness; local metadata is only an optional cache.",
       "Project index is ready. Semantic search is available. Index is ready; freshness timestamp "
       "is unavailable. API confirms index readiness."},
      {"local metadata only", 2, false, true, "recent", "medium",
       "Local metadata reports index readiness, but API status does not currently confirm it.",
       "Project index is ready (local state). Semantic search is available. Freshness: recent "
       "(2h). Confidence: medium. Local metadata reports index readiness, but API status does not "
       "currently confirm it."},
      {"not usable, ten hours", 10, false, false, "missing", "low",
       "Neither API status nor local index metadata currently indicates a usable index.",
       "Project index not found. Keep hosted MCP configured. Re-establish the intended checkout "
       "with init(folder_path=\"<folder>\"), then run project(action=\"index\"); the "
       "exact-checkout sync bridge will provide local bytes. Until then use Quorvelantrix search "
       "first; fall back to local tools only if search itself returns nothing. Freshness: "
       "missing (10h). Confidence: low. Neither API status nor local index metadata currently "
       "indicates a usable index." +
           hint_folder},
  };
  for (const Case& c : cases) {
    // The file count is there in each row, also in the one that is not usable. The report goes by
    // the choice's `api_ready` and does not work readiness out again from the reply.
    json reply = {{"indexed_files", 9}};
    if (c.age_hours) reply["indexed_at"] = status_hours_ago(*c.age_hours);
    IndexStatusLocalFacts local;
    // Local metadata agrees when the project recorded for the folder is the chosen one, project 1.
    if (c.local_agreement) local.folder_indexed_project = index_uuid(1);
    const Verdict v = verdict_of(reply, c.api_ready, local);
    EXPECT_EQ(v.text, c.text) << c.label;
    EXPECT_EQ(v.report["index_freshness"], c.freshness) << c.label;
    EXPECT_EQ(v.report["index_confidence"], c.confidence) << c.label;
    EXPECT_EQ(v.report["index_confidence_reason"], c.reason) << c.label;
    // `v` is const, and nlohmann's const `operator[]` needs the key to exist. Without a timestamp
    // the age and the timestamp are therefore expected as explicit nulls, not as missing keys.
    EXPECT_EQ(v.report["index_age_hours"], c.age_hours ? json(*c.age_hours) : json()) << c.label;
    EXPECT_EQ(v.report["index_timestamp"],
              c.age_hours ? json(status_hours_ago(*c.age_hours)) : json())
        << c.label;
    // Either source is enough for `indexed`, while `canonical_index_ready` follows the API alone.
    EXPECT_EQ(v.report["indexed"], c.api_ready || c.local_agreement) << c.label;
    EXPECT_EQ(v.report["canonical_index_ready"], c.api_ready) << c.label;
    // The source is named only when local metadata carries the verdict by itself.
    EXPECT_EQ(v.report.contains("indexed_source"), c.local_agreement && !c.api_ready) << c.label;
    // The replies have no `mcp_checkout_scope`, so there is nothing to confirm: the status is
    // `not_requested` and the flag is null, not false.
    EXPECT_EQ(v.report["checkout_scope_status"], "not_requested") << c.label;
    EXPECT_EQ(v.report["checkout_scope_confirmed"], json()) << c.label;
    EXPECT_FALSE(v.report.contains("original_project_id")) << c.label;
    EXPECT_EQ(v.report["resolved_project_id"], index_uuid(1).to_string()) << c.label;
    EXPECT_EQ(v.report["pending_files"], 0) << c.label;
  }
}

TEST(ProjectIndexVerdict, TimestampKeysInOrderAndLastUpdatedOnlyWhenIdle) {
  // An unparsable first key gives way to the next one.
  Verdict v = verdict_of({{"indexed", true},
                          {"ingested_at_max", "yesterday"},
                          {"last_indexed", status_hours_ago(5)},
                          {"indexed_at", status_hours_ago(3)}},
                         true);
  // The age comes from `indexed_at`, although `last_indexed` parses too and would give 5. The
  // order in which the reply is written plays no part, as nlohmann's default object sorts its
  // keys.
  EXPECT_EQ(v.report["index_age_hours"], 3);
  v = verdict_of({{"indexed", true}, {"last_updated", status_hours_ago(4)}}, true);
  EXPECT_EQ(v.report["index_age_hours"], 4);
  // During a run `last_updated` no longer dates the index. With no other timestamp the freshness
  // is then unknown, even though the index is ready.
  v = verdict_of({{"indexed", true}, {"status", "indexing"}, {"last_updated", status_hours_ago(4)}},
                 true);
  EXPECT_EQ(v.report["index_age_hours"], json());
  EXPECT_EQ(v.report["index_freshness"], "unknown");
}

TEST(ProjectIndexVerdict, BusyPendingAndLocalRefresh) {
  // A ready index that reports a run: the in-progress opening wins.
  Verdict v = verdict_of({{"indexed", true}, {"status", "indexing"}}, true);
  EXPECT_THAT(v.text, ::testing::StartsWith("Project indexing is in progress. Search is using the "
                                            "latest committed generation."));
  EXPECT_EQ(v.report["index_in_progress"], true);

  // The same busy state without a ready index opens differently and promises keyword search only.
  // A count of 4 with no paths also adds the diagnostic.
  v = verdict_of({{"pending_files", 4}, {"status", "processing"}}, false);
  EXPECT_THAT(v.text, ::testing::StartsWith("Project indexing is in progress. Keyword search "
                                            "works now;"));
  EXPECT_THAT(v.text, HasSubstr(" Pending file paths are unavailable in this API response."));
  EXPECT_EQ(v.report["pending_files_diagnostic"],
            "API reports pending_files but did not provide pending file paths.");
  EXPECT_EQ(v.report["pending_files"], 4);

  v = verdict_of({{"indexed", true}, {"pending_paths", {"a.rs", "b.rs", "c.rs"}}}, true);
  // No count is given, so it is taken from the list: three paths make 3.
  EXPECT_EQ(v.report["pending_files"], 3);
  EXPECT_EQ(v.report["pending_file_paths"], json({"a.rs", "b.rs", "c.rs"}));
  EXPECT_FALSE(v.report.contains("pending_files_diagnostic"));

  // Paths and count under `data`; the service's own keys are not replaced.
  v = verdict_of({{"indexed", true}, {"data", {{"pending_files", "+2"}, {"pending_paths", {"x"}}}}},
                 true);
  // A count in the reply wins over the length of the list: `+2` is read as 2 although only one
  // path is named.
  EXPECT_EQ(v.report["pending_files"], 2);
  EXPECT_EQ(v.report["pending_file_paths"], json({"x"}));

  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(kStatusNow));
  // These facts carry over to the next cases, each of which changes only the field it is about.
  IndexStatusLocalFacts local;
  local.status_folder = "/w/app";
  // A start 6 hours back still counts as a running refresh and turns `index_in_progress` on,
  // against a reply that reports no run. The start 8 hours back further down is too old and is
  // ignored.
  local.local_refresh_start = at - hours(6);
  v = verdict_of({{"indexed", false}, {"indexed_at", status_hours_ago(60)}}, false, local);
  EXPECT_EQ(v.report["local_indexing_started_at"], status_hours_ago(6));
  EXPECT_EQ(v.report["index_in_progress"], true);
  EXPECT_THAT(v.text, EndsWith(" Local refresh has started; freshness will update after the "
                               "committed generation completes."));

  local.local_refresh_start = at - hours(8);
  v = verdict_of({{"indexed", false}}, false, local);
  EXPECT_FALSE(v.report.contains("local_indexing_started_at"));
  EXPECT_EQ(v.report["index_in_progress"], false);
  // A known status folder takes the place of `<folder>` in the hint.
  EXPECT_THAT(v.text, HasSubstr("init(folder_path=\"/w/app\")"));

  // A start only counts with a status folder (none while the folder mismatches).
  local.status_folder.reset();
  // At one hour old this start would count, so the missing folder is the one thing that rules it
  // out.
  local.local_refresh_start = at - hours(1);
  v = verdict_of({{"indexed", true}}, true, local);
  EXPECT_FALSE(v.report.contains("local_indexing_started_at"));
}

TEST(ProjectIndexVerdict, ScopeAnnotationOriginalProjectAndNonObjects) {
  // The service's note that a checkout was asked for but not matched. The cases using it also pass
  // `unconfirmed` as true, as the choice would carry it.
  const json requested = {{"requested", true}, {"matched", false}};
  Verdict v = verdict_of({{"indexed", true}, {"mcp_checkout_scope", requested}}, true, {}, true);
  EXPECT_THAT(v.text, ::testing::StartsWith(
                          "Project index is ready (canonical state). Semantic search is available. "
                          "The hosted service did not confirm this exact checkout overlay,"));
  EXPECT_EQ(v.report["checkout_scope_status"], "unconfirmed");
  EXPECT_EQ(v.report["checkout_scope_confirmed"], false);

  // Without a ready index the unconfirmed checkout is added as an extra sentence instead of
  // changing the opening.
  v = verdict_of({{"indexed", false}, {"mcp_checkout_scope", requested}}, false, {}, true);
  EXPECT_THAT(v.text, HasSubstr(" The hosted service also did not confirm this exact checkout "
                                "overlay; keep hosted MCP configured and repair or re-register"));

  // A requested scope with no `matched: false`, on a choice not marked unconfirmed, reads as
  // confirmed.
  v = verdict_of({{"indexed", true}, {"mcp_checkout_scope", {{"requested", true}}}}, true);
  EXPECT_EQ(v.report["checkout_scope_status"], "confirmed");
  EXPECT_EQ(v.report["checkout_scope_confirmed"], true);

  IndexStatusLocalFacts other;
  // Project 1 answered while the scope's effective project was 5, so the report keeps 5 as the
  // original.
  other.effective_project = index_uuid(5);
  v = verdict_of({{"indexed", true}}, true, other);
  EXPECT_EQ(v.report["original_project_id"], index_uuid(5).to_string());

  // A reply that is no object stays as it came; the text is still built.
  const auto result = index_status_report(
      IndexStatusChoice{types::JsonValue(json::array({1})), index_uuid(1), 0, false, false}, {},
      std::chrono::system_clock::time_point(std::chrono::seconds(kStatusNow)));
  // The array `[1]` appears as the object `{"items": [1]}`, and none of the report's own keys are
  // added to it.
  EXPECT_EQ(structured_of(result), json({{"items", {1}}}));
  EXPECT_THAT(index_text_of(result), ::testing::StartsWith("Project index not found."));
}

// ---- the probe over the fake service ----

class ProjectIndexStatusProbe : public ProjectIndexTest {
 protected:
  ToolOutcome run(ProjectScopeValues scope) {
    auto c = call_of("index_status", std::move(scope));
    return run_project_index_status(c->view(), services());
  }
  // The status requests the store has seen, in the order they were sent. The list keeps growing
  // across several runs in one test.
  std::vector<std::string> probed() const {
    std::vector<std::string> out;
    for (const auto& r : store->index_status_requests()) out.push_back(r.target);
    return out;
  }
  static std::string status_path(const types::Uuid& id) {
    return "/api/v1/projects/" + id.to_string() + "/index/status";
  }
  // The status path as asked for one checkout: the installation and the folder's locator go into
  // the query. Only the first colon of the locator is percent-encoded here. A locator without a
  // colon would make `replace` throw, since `find` would return `npos`.
  std::string scoped_path(const types::Uuid& id, const std::string& folder) const {
    return status_path(id) + "?installation_id=" + kInstallation().to_string() +
           "&checkout_locator=" +
           locator_of(folder).replace(locator_of(folder).find(':'), 1, "%3A");
  }
  const types::Uuid ws = index_uuid(900);
};

TEST_F(ProjectIndexStatusProbe, NoCandidateIsTheScopeErrorAndSendsNothing) {
  const auto outcome = run(ScopeOf().workspace(ws));
  ASSERT_FALSE(outcome.ok());
  // The errors are compared by their text, against the one the scope helper builds for the same
  // action and workspace.
  EXPECT_EQ(types::to_string(outcome.error()),
            types::to_string(project_scope_required_error("index_status", ws, std::nullopt)));
  EXPECT_THAT(fake.requests(), IsEmpty());
}

TEST_F(ProjectIndexStatusProbe, NotFoundCandidatesAreSkippedAndTheSessionFollowsTheChoice) {
  const std::string app = folder("app");
  bind(app, ws, index_uuid(1));  // the mapping names a project the service lost
  write_registry({{app, {{"project_id", index_uuid(2).to_string()}}}});
  store->set_index_status(index_uuid(2).to_string(),
                          status_answer({{"indexed", true}, {"indexed_at", status_hours_ago(1)}}));

  const auto outcome = run(ScopeOf().workspace(ws).folder(app));
  ASSERT_TRUE(outcome.ok()) << index_error_text(outcome);
  // The folder binding is asked before the registry. Project 1 has no stored reply, so the probe
  // goes on to project 2.
  EXPECT_THAT(probed(),
              ElementsAre(scoped_path(index_uuid(1), app), scoped_path(index_uuid(2), app)));
  const json report = structured_of(*outcome);
  // Ranks count from zero over the candidates, so the skipped project 1 held rank 0.
  EXPECT_EQ(report["resolution_rank"], 1);
  EXPECT_EQ(report["resolved_project_id"], index_uuid(2).to_string());
  // The scope named no effective project, so the key is present with a null value.
  EXPECT_EQ(report["original_project_id"], json());
  EXPECT_EQ(report["checkout_scope_status"], "confirmed");
  // The registry entry for the folder names project 2, the one that answered, and this makes local
  // metadata agree.
  EXPECT_EQ(report["index_confidence_reason"],
            "API and local metadata agree for this project scope.");
  EXPECT_EQ(index_text_of(*outcome),
            "Project index is ready. Semantic search is available. Freshness: fresh (1h).");
  const auto session = sessions->snapshot_state();
  // The session takes the project that answered, not the one the folder is bound to.
  EXPECT_EQ(session.project_id, index_uuid(2));
  EXPECT_EQ(session.folder_path, app);
  EXPECT_EQ(session.workspace_id, ws);
}

TEST_F(ProjectIndexStatusProbe, ExplicitProjectAgainstAFolderPointingElsewhere) {
  const std::string app = folder("app");
  bind(app, ws, index_uuid(2));
  store->set_index_status(index_uuid(1).to_string(), status_answer({{"indexed", true}}));
  // Project 2 gets a ready reply as well, so its absence from the probed list shows that it was
  // passed over, not that it was missing.
  store->set_index_status(index_uuid(2).to_string(), status_answer({{"indexed", true}}));

  auto outcome = run(ScopeOf()
                         .workspace(ws)
                         .explicit_project(index_uuid(1))
                         .effective_project(index_uuid(1))
                         .folder(app));
  ASSERT_TRUE(outcome.ok()) << index_error_text(outcome);
  // Only the explicit project, and not for this checkout.
  EXPECT_THAT(probed(), ElementsAre(status_path(index_uuid(1))));
  EXPECT_EQ(structured_of(*outcome)["checkout_scope_status"], "not_requested");
  EXPECT_THAT(index_text_of(*outcome),
              EndsWith(" Current folder metadata points at a different project; re-run "
                       "init(folder_path=\"...\") in the intended checkout or pass the correct "
                       "path explicitly."));

  // Local metadata naming the explicit project clears the mismatch.
  write_registry({{app, {{"project_id", index_uuid(1).to_string()}}}});
  outcome = run(ScopeOf()
                    .workspace(ws)
                    .explicit_project(index_uuid(1))
                    .effective_project(index_uuid(1))
                    .folder(app));
  ASSERT_TRUE(outcome.ok()) << index_error_text(outcome);
  // The list still holds the first run's request, so only the last entry belongs to this run. Once
  // the registry names the explicit project, the checkout goes into the query again.
  EXPECT_EQ(probed().back(), scoped_path(index_uuid(1), app));
  EXPECT_THAT(index_text_of(*outcome), Not(HasSubstr("different project")));
}

TEST_F(ProjectIndexStatusProbe, ReadyFallbackOutranksAnEarlierNotReadyReply) {
  const std::string app = folder("app");
  bind(app, ws, index_uuid(1));
  write_registry({{app, {{"project_id", index_uuid(2).to_string()}}}});
  store->set_index_status(index_uuid(1).to_string(), status_answer({{"indexed", false}}));
  // The second argument false makes the reply leave the checkout unmatched. That leaves project 1
  // confirmed but not ready, project 2 ready but unconfirmed, and project 3 neither.
  store->set_index_status(index_uuid(2).to_string(), status_answer({{"indexed", true}}, false));
  store->set_index_status(index_uuid(3).to_string(), status_answer({{"indexed", false}}, false));

  const auto outcome = run(ScopeOf().workspace(ws).effective_project(index_uuid(3)).folder(app));
  ASSERT_TRUE(outcome.ok()) << index_error_text(outcome);
  // A ready but unconfirmed reply does not end the search: project 3, from the effective scope, is
  // still asked before the choice falls back to project 2.
  EXPECT_EQ(probed().size(), 3u);
  const json report = structured_of(*outcome);
  EXPECT_EQ(report["resolved_project_id"], index_uuid(2).to_string());
  EXPECT_EQ(report["canonical_index_ready"], true);
  EXPECT_EQ(report["checkout_scope_status"], "unconfirmed");
  EXPECT_EQ(report["original_project_id"], index_uuid(3).to_string());
  EXPECT_THAT(index_text_of(*outcome),
              ::testing::StartsWith("Project index is ready (canonical state)."));
}

TEST_F(ProjectIndexStatusProbe, AllMissingOrAFailureEndTheProbe) {
  const std::string app = folder("app");
  bind(app, ws, index_uuid(1));
  write_registry({{app, {{"project_id", index_uuid(2).to_string()}}}});
  // Neither project has a stored reply yet, so both are asked and both are not found.
  auto outcome = run(ScopeOf().workspace(ws).folder(app));
  EXPECT_EQ(index_error_text(outcome),
            "Project not found for current context. Call init(...) in this folder or pass a valid "
            "project_id explicitly.");
  EXPECT_EQ(probed().size(), 2u);

  // Unlike not found, a 422 ends the probe at once and is passed on as it came, even though
  // project 2 would now answer ready.
  store->set_index_status(index_uuid(1).to_string(), failing_status(422));
  store->set_index_status(index_uuid(2).to_string(), status_answer({{"indexed", true}}));
  outcome = run(ScopeOf().workspace(ws).folder(app));
  ASSERT_FALSE(outcome.ok());
  // `get` gives null when the error is of another kind, so the pointer is asserted before the
  // status is read.
  const auto* http = outcome.error().get<types::ClientError::Http>();
  ASSERT_NE(http, nullptr) << types::to_string(outcome.error());
  EXPECT_EQ(http->status, 422);
  // The second candidate was not tried again.
  std::size_t second = 0;
  // The targets of both runs are searched. The single hit for project 2 comes from the first run,
  // and another request in the second run would make it 2.
  for (const auto& target : probed())
    second += target.find(index_uuid(2).to_string()) != std::string::npos;
  EXPECT_EQ(second, 1u);
}

}  // namespace
}  // namespace qx::tools::testing
