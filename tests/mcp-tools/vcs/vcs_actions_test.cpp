// Every action of the vcs tool against the fake: the method, the raw target
// as it reached the service (segments still encoded), the body text (keys
// sorted, no null member) and the summary line, from one reply whose
// "items" holds two elements.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "vcs_fixture.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;

// One row of the table: the call on the left side, and on the right everything that can be
// observed of it, namely the request that went out and the text that came back.
struct VcsActionCase {
  json arguments;  // the explicit workspace is added
  const char* method;
  // Compared as raw text, so the order of the query parameters counts as well as their encoding. A
  // slash inside a branch name must appear as %2F, or the service would see one path segment more.
  std::string target;
  // An empty string and "{}" are different expectations: the GET and DELETE rows send no body,
  // while a POST or PUT with nothing to say still sends an empty object.
  const char* body;  // the text sent; empty: no body at all
  // Texts with a count all say 2, because every row gets the same reply with two items; the others
  // are fixed sentences that do not depend on it.
  const char* summary;
};

// The prefix for actions on one repository. It matches the repo_ref in kVcsRef, so the two have to
// be changed together.
const std::string& vcs_r() { return kVcsRepoPrefix; }
// The prefix for actions that belong to the workspace as a whole. Both helpers return a
// std::string, so a literal path can be appended with a plus sign.
const std::string& vcs_w() { return kVcsPrefix; }

// The short form "owner/name". The get_repo row gives owner and repo as separate fields with
// blanks around them and must reach the same target.
const json kVcsRef = {{"repo_ref", "acme/api"}};
// Adds the members of one row to the shared repository reference. A key in extra would replace one
// of the same name.
json vcs_ref_with(json extra) {
  // Works on a copy, because update changes the object it is called on and kVcsRef serves many
  // rows.
  json out = kVcsRef;
  out.update(extra);
  return out;
}

// Besides naming the route, the rows pin how values are cleaned. Providers are trimmed and
// lower-cased, " GitHub " becoming github. Ids, search texts, issue titles and comment bodies are
// trimmed, " Crash " becoming "Crash". A project name or commit message is dropped when blank but
// otherwise sent as typed, blanks included, as in " Api " and " Done ". A pull number goes into
// the path as given, 0 and -1 included. For list_pulls and search_vcs the repository argument does
// not appear in the target, which stays at workspace level.
std::vector<VcsActionCase> vcs_action_cases() {
  // The canonical spelling of the project id. The link_repo_project row passes the same id in
  // braces and capitals and still expects this form in the body, so ids are parsed and written
  // anew. Other rows show where values end up: sync_repo puts provider and full into the query and
  // leaves the body as "{}", create_link does not send its provider at all, and an
  // automation_config becomes the whole body, even when it is the plain string "paused".
  const char* project = "0c0ffee0-0000-4000-8000-0000000000b7";
  return {
      // repositories
      {{{"action", "list_repos"},
        {"provider", " GitHub "},
        {"query", "a b"},
        {"page", 2},
        {"per_page", 30}},
       "GET",
       vcs_w() + "/repos?provider=github&q=a%20b&page=2&per_page=30",
       "",
       "Found 2 repositories."},
      {{{"action", "get_repo"}, {"owner", " acme "}, {"repo", "api "}},
       "GET",
       vcs_r(),
       "",
       "Repository retrieved."},
      {vcs_ref_with({{"action", "sync_repo"}, {"full", false}, {"provider", "gitlab"}}), "POST",
       vcs_r() + "/sync?provider=gitlab&full=false", "{}", "Repository sync triggered."},
      {vcs_ref_with({{"action", "update_repo_settings"},
                     {"sync_config", {{"branches", {"main"}}, {"auto", true}}}}),
       "PUT", vcs_r() + "/settings", R"({"sync_config":{"auto":true,"branches":["main"]}})",
       "Repository settings updated."},
      {vcs_ref_with({{"action", "delete_repo"}}), "DELETE", vcs_r(), "",
       "Repository disconnected."},
      {vcs_ref_with({{"action", "get_repo_projects"}}), "GET", vcs_r() + "/project", "",
       "Found 2 linked projects."},
      {vcs_ref_with({{"action", "link_repo_project"},
                     {"project_id", "{0C0FFEE0-0000-4000-8000-0000000000B7}"},
                     {"ingest", true}}),
       "PUT", vcs_r() + "/project",
       R"({"ingest":true,"project_id":"0c0ffee0-0000-4000-8000-0000000000b7"})",
       "Repository linked to project."},
      {vcs_ref_with({{"action", "import_repo_project"},
                     {"project_name", "  "},
                     {"description", ""},
                     {"ingest", false}}),
       "POST", vcs_r() + "/project", R"({"description":"","ingest":false})",
       "Project created from repository."},
      {vcs_ref_with({{"action", "ingest_repo"},
                     {"project_id", project},
                     {"project_name", " Api "},
                     {"create_project", true}}),
       "POST", vcs_r() + "/ingest",
       R"({"create_project":true,"project_id":"0c0ffee0-0000-4000-8000-0000000000b7","project_name":" Api "})",
       "Repository ingestion triggered."},
      {vcs_ref_with({{"action", "get_ingest_status"}}), "GET", vcs_r() + "/ingest/status", "",
       "Repository ingest status retrieved."},
      // pull requests
      {{{"action", "list_pulls"}, {"repo", "acme/api"}, {"state", "open"}, {"per_page", 5}},
       "GET",
       vcs_w() + "/pulls?state=open&per_page=5",
       "",
       "Found 2 pull requests."},
      {vcs_ref_with({{"action", "get_pull"}, {"number", 42}}), "GET", vcs_r() + "/pulls/42", "",
       "Pull request retrieved."},
      {vcs_ref_with({{"action", "get_pull_diff"}, {"number", 42}}), "GET",
       vcs_r() + "/pulls/42/files", "", "Retrieved 2 changed files."},
      {vcs_ref_with({{"action", "get_pull_comments"}, {"number", 42}}), "GET",
       vcs_r() + "/pulls/42/comments", "", "Retrieved 2 pull request comments."},
      {vcs_ref_with({{"action", "get_pull_commits"}, {"number", 42}}), "GET",
       vcs_r() + "/pulls/42/commits", "", "Retrieved 2 pull request commits."},
      {vcs_ref_with({{"action", "get_pull_checks"}, {"number", 42}}), "GET",
       vcs_r() + "/pulls/42/checks", "", "Retrieved 2 status checks."},
      {vcs_ref_with({{"action", "get_pull_summary"}, {"number", 42}}), "GET",
       vcs_r() + "/pulls/42/summary", "", "Pull request summary retrieved."},
      {vcs_ref_with({{"action", "summarize_pull"}, {"number", 42}}), "POST",
       vcs_r() + "/pulls/42/summary", "{}", "Pull request summary triggered."},
      {vcs_ref_with({{"action", "review_pull"},
                     {"number", -1},
                     {"event", "APPROVE"},
                     {"body", "  "},
                     {"comments", json::array({{{"path", "a.c"}, {"line", 3}}})}}),
       "POST", vcs_r() + "/pulls/-1/review",
       R"({"comments":[{"line":3,"path":"a.c"}],"event":"APPROVE"})",
       "Pull request review submitted."},
      {vcs_ref_with({{"action", "comment_pull"}, {"number", 0}, {"body", "  LGTM \n"}}), "POST",
       vcs_r() + "/pulls/0/comment", R"({"body":"LGTM"})", "Pull request comment added."},
      {vcs_ref_with({{"action", "merge_pull"},
                     {"number", 42},
                     {"merge_method", "squash"},
                     {"commit_title", " "},
                     {"commit_message", " Done "}}),
       "POST", vcs_r() + "/pulls/42/merge",
       R"({"commit_message":" Done ","merge_method":"squash"})", "Pull request merged."},
      // issues
      {vcs_ref_with({{"action", "list_issues"}, {"state", "closed"}, {"page", 1}}), "GET",
       vcs_r() + "/issues?state=closed&page=1", "", "Found 2 issues."},
      {vcs_ref_with({{"action", "get_issue"}, {"number", 7}}), "GET", vcs_r() + "/issues/7", "",
       "Issue retrieved."},
      {vcs_ref_with({{"action", "get_issue_comments"}, {"number", 7}}), "GET",
       vcs_r() + "/issues/7/comments", "", "Retrieved 2 issue comments."},
      {vcs_ref_with({{"action", "create_issue"},
                     {"title", " Crash "},
                     {"body", "Steps"},
                     {"labels", {"bug", "p1"}},
                     {"assignees", json::array()}}),
       "POST", vcs_r() + "/issues", R"({"body":"Steps","labels":["bug","p1"],"title":"Crash"})",
       "Issue created."},
      {vcs_ref_with(
           {{"action", "update_issue"}, {"number", 7}, {"state", "closed"}, {"title", "  "}}),
       "PATCH", vcs_r() + "/issues/7", R"({"state":"closed"})", "Issue updated."},
      {vcs_ref_with({{"action", "comment_issue"}, {"number", 7}, {"body", " Thanks "}}), "POST",
       vcs_r() + "/issues/7/comment", R"({"body":"Thanks"})", "Issue comment added."},
      // commits, trees, search
      {vcs_ref_with({{"action", "list_commits"}, {"branch", "release/1.0"}, {"page", 3}}), "GET",
       vcs_r() + "/commits?branch=release%2F1.0&page=3", "", "Found 2 commits."},
      {vcs_ref_with({{"action", "get_commit"}, {"sha", " abc123 "}}), "GET",
       vcs_r() + "/commits/abc123", "", "Commit retrieved."},
      {vcs_ref_with({{"action", "get_commit_diff"}, {"sha", "abc123"}}), "GET",
       vcs_r() + "/commits/abc123/diff", "", "Commit diff retrieved."},
      {vcs_ref_with({{"action", "compare_refs"}, {"base", " main "}, {"head", "feature/login"}}),
       "GET", vcs_r() + "/compare/main...feature%2Flogin", "", "Ref comparison retrieved."},
      {vcs_ref_with({{"action", "list_branches"}}), "GET", vcs_r() + "/branches", "",
       "Found 2 branches."},
      {vcs_ref_with({{"action", "list_tags"}}), "GET", vcs_r() + "/tags", "", "Found 2 tags."},
      {vcs_ref_with({{"action", "get_tree"}, {"ref_name", "v1.0"}}), "GET", vcs_r() + "/tree/v1.0",
       "", "Retrieved 2 tree entries."},
      {vcs_ref_with(
           {{"action", "get_blob"}, {"ref_name", "release/2.0"}, {"path", "docs/readme.md"}}),
       "GET", vcs_r() + "/blob/release%2F2.0/docs%2Freadme.md", "", "File blob retrieved."},
      {vcs_ref_with({{"action", "search_code"}, {"query", " TODO "}, {"limit", 5}}), "GET",
       vcs_r() + "/search/code?q=TODO&limit=5", "", "Found 2 repo code matches."},
      {{{"action", "get_activity"}}, "GET", vcs_w() + "/activity", "", "Found 2 activity items."},
      {{{"action", "search_vcs"},
        {"query", " fix "},
        {"scope", "prs"},
        {"page", 1},
        {"repo_ref", "acme/api"}},
       "GET",
       vcs_w() + "/search?q=fix&scope=prs&page=1",
       "",
       "Found 2 VCS search results."},
      // notifications, links, automations, webhooks
      {{{"action", "list_notifications"}, {"provider", "bitbucket"}, {"page", 2}},
       "GET",
       vcs_w() + "/notifications?provider=bitbucket&page=2",
       "",
       "Found 2 notifications."},
      {{{"action", "mark_notification_read"}, {"notification_id", " n-1 "}, {"provider", "github"}},
       "PUT",
       vcs_w() + "/notifications/n-1/read",
       "{}",
       "Notification marked as read."},
      {{{"action", "mark_all_notifications_read"}},
       "PUT",
       vcs_w() + "/notifications/read-all",
       "{}",
       "All notifications marked as read."},
      {{{"action", "list_links"}, {"provider", "gitlab"}, {"per_page", 10}},
       "GET",
       vcs_w() + "/links?provider=gitlab&per_page=10",
       "",
       "Found 2 links."},
      {{{"action", "create_link"},
        {"provider", "gitlab"},
        {"source_type", " pull_request "},
        {"source_id", "42"},
        {"target_type", "task"},
        {"target_id", " t-9 "}},
       "POST",
       vcs_w() + "/links",
       R"({"source_id":"42","source_type":"pull_request","target_id":"t-9","target_type":"task"})",
       "Link created."},
      {{{"action", "delete_link"}, {"link_id", "l-3"}},
       "DELETE",
       vcs_w() + "/links/l-3",
       "",
       "Link deleted."},
      {{{"action", "list_automations"}},
       "GET",
       vcs_w() + "/automations",
       "",
       "Found 2 automations."},
      {{{"action", "create_automation"},
        {"automation_config", {{"trigger", "pr_opened"}, {"action", "notify"}}}},
       "POST",
       vcs_w() + "/automations",
       R"({"action":"notify","trigger":"pr_opened"})",
       "Automation created."},
      {{{"action", "update_automation"},
        {"automation_id", " a-1 "},
        {"automation_config", "paused"}},
       "PUT",
       vcs_w() + "/automations/a-1",
       R"("paused")",
       "Automation updated."},
      {{{"action", "delete_automation"}, {"automation_id", "a-1"}},
       "DELETE",
       vcs_w() + "/automations/a-1",
       "",
       "Automation deleted."},
      {vcs_ref_with({{"action", "register_webhook"}}), "POST", vcs_r() + "/webhooks/register", "{}",
       "Webhook registered."},
      {vcs_ref_with({{"action", "unregister_webhook"}, {"provider", "GitHub"}}), "DELETE",
       vcs_r() + "/webhooks?provider=github", "", "Webhook unregistered."},
  };
}

// Adds nothing to the shared fixture; it gives the table tests a suite name of their own.
class VcsActionTable : public VcsToolFixture {};

TEST_F(VcsActionTable, EachActionSendsItsOneRequestAndSummary) {
  // One reply serves all rows. Its two items feed the counting summaries, and actions that expect
  // a single object must accept it too.
  routes->answer_with(R"({"items":[{"id":1},{"id":2}]})");
  const auto cases = vcs_action_cases();
  // Guards against a row being lost. The same number is checked again after the loop against the
  // requests received, so adding an action means changing both.
  ASSERT_EQ(cases.size(), 50u);
  for (const VcsActionCase& c : cases) {
    // The action labels each check below, since a failure inside the loop would otherwise not tell
    // which row it came from.
    const std::string action = c.arguments.at("action");
    // Yields both ends of the call: the outcome returned to the caller and the request that the
    // fake recorded.
    auto sent = send(in_ws(c.arguments));
    // This has to stop the test, because the outcome is dereferenced further down; the message
    // shows the error that was returned instead.
    ASSERT_TRUE(sent.outcome) << action << ": " << types::to_string(sent.outcome.error());
    // The request is optional, since a call that is refused early sends none, so it is checked
    // before its members are read.
    ASSERT_TRUE(sent.request) << action;
    EXPECT_EQ(sent.request->method, c.method) << action;
    EXPECT_EQ(sent.request->target, c.target) << action;
    // The body is compared as text, which works because nlohmann::json keeps object keys sorted by
    // default. The order of keys in a row's arguments therefore does not matter, while a stray
    // null member would fail.
    EXPECT_EQ(sent.request->body, c.body) << action;
    // Together with the size check that follows, this shows that the summary is the only content
    // item in the result.
    EXPECT_EQ(text_of(sent.outcome), c.summary) << action;
    EXPECT_EQ(sent.outcome->content.size(), 1u) << action;
  }
  // Every row reached a route of its own: nothing fell through to the
  // fake's 404.
  EXPECT_EQ(routes->requests().size(), 50u);
}

// What an absent, empty or blank value leaves out of a body: never a key
// with null, and an object with nothing to send is still sent as {}.
TEST_F(VcsActionTable, BodiesLeaveOutWhatWasNotGiven) {
  // Only the arguments and the body are listed, because method, target and summary of these
  // actions are already covered by the table above.
  struct Case {
    json arguments;
    const char* body;
  };
  // Being empty does not mean the same for every field. A description of "" is sent, while a blank
  // project_name, merge_method, commit title or issue body is left out. An empty sync_config is
  // kept as {}, but an empty labels array disappears, so update_issue cannot clear the labels that
  // way and sends "{}". Null counts as not given, for ingest, comments and labels alike. In the
  // second row this leaves only the description, although two fields were passed.
  const std::vector<Case> cases = {
      {vcs_ref_with({{"action", "ingest_repo"}}), "{}"},
      {vcs_ref_with({{"action", "ingest_repo"}, {"project_name", " \t"}, {"description", ""}}),
       R"({"description":""})"},
      {vcs_ref_with({{"action", "link_repo_project"}, {"project_id", kVcsPj}, {"ingest", nullptr}}),
       R"({"project_id":"0c0ffee0-0000-4000-8000-0000000000b7"})"},
      {vcs_ref_with({{"action", "update_repo_settings"}, {"sync_config", json::object()}}),
       R"({"sync_config":{}})"},
      {vcs_ref_with({{"action", "review_pull"}, {"number", 1}, {"comments", nullptr}}), "{}"},
      {vcs_ref_with({{"action", "review_pull"}, {"number", 1}, {"event", "COMMENT"}}),
       R"({"event":"COMMENT"})"},
      {vcs_ref_with({{"action", "merge_pull"},
                     {"number", 1},
                     {"merge_method", " "},
                     {"commit_title", ""},
                     {"commit_message", "\n"}}),
       "{}"},
      {vcs_ref_with({{"action", "update_issue"}, {"number", 1}, {"labels", json::array()}}), "{}"},
      {vcs_ref_with(
           {{"action", "create_issue"}, {"title", "T"}, {"body", " "}, {"labels", nullptr}}),
       R"({"title":"T"})"},
  };
  for (const Case& c : cases) {
    auto sent = send(in_ws(c.arguments));
    // Fails with the text of the refusal when nothing was sent, because a row that is turned down
    // has no body to compare.
    ASSERT_TRUE(sent.request) << c.arguments.dump() << ": " << refusal_of(sent.outcome);
    // The full arguments serve as the label here, since several rows share one action and its name
    // alone would not tell them apart.
    EXPECT_EQ(sent.request->body, c.body) << c.arguments.dump();
  }
}

}  // namespace
}  // namespace qx::tools::testing
