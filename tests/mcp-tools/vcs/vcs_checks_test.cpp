// The vcs tool's refusals and what it settles before the one request: the
// action, the workspace (explicit, default, the HTTP role), the provider,
// the repository path, each action's required fields in their order, and
// the values that would change the target once in the path. A refusal
// sends nothing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "vcs_fixture.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;

// One row of the refusal table: the name is printed when a check fails, the arguments go through
// in_ws before they are sent, and the message is compared whole, so a change of wording in the
// tool breaks its row.
struct VcsRefusalCase {
  const char* name;
  json arguments;  // the explicit workspace is added
  std::string message;
};

// The inherited tool is built without a default workspace, so a call in these tests has to name
// one through in_ws or be refused for lacking it.
class VcsRefusals : public VcsToolFixture {};

// Several rows leave more than one thing wrong, and the message shows which check ran first.
// comment_pull with neither number nor body reports the number, get_blob with neither ref_name nor
// path reports ref_name, and search_code with neither repository nor query reports the repository.
// Reordering the checks in the tool therefore fails here even when each check still works alone.
TEST_F(VcsRefusals, EachCheckRefusesInItsOrderAndSendsNothing) {
  // One text covers several failures: nothing given, a blank value, an owner alone, and a lone
  // repo without a slash such as "api". An owner that is present but empty also leads here, even
  // beside "group/app", because repo counts as a full path only when no owner was sent.
  const std::string repo_needed = "repo_ref is required, or provide owner + repo";
  // Action and provider are trimmed and lower-cased before matching, and the message shows that
  // form: " Fetch_All " is reported as 'fetch_all'. Required texts count as missing when blank,
  // and a null sync_config or automation_config counts as missing too. A project_id gets no
  // trimming: a valid UUID with a space on each side is invalid. The dot rows are trimmed first,
  // so " .. " is refused as "..", which as a path segment of its own would climb one level.
  const std::vector<VcsRefusalCase> cases = {
      {"empty action",
       {{"action", ""}},
       std::string("Invalid action ''. Expected one of: ") + kVcsActionList},
      {"unknown action lower-cased",
       {{"action", " Fetch_All "}},
       std::string("Invalid action 'fetch_all'. Expected one of: ") + kVcsActionList},
      {"unknown provider",
       {{"action", "list_repos"}, {"provider", "gitea"}},
       "Invalid provider 'gitea'. Expected one of: github, gitlab, bitbucket"},
      {"unknown provider shown lower-cased",
       {{"action", "list_repos"}, {"provider", " GITEA "}},
       "Invalid provider 'gitea'. Expected one of: github, gitlab, bitbucket"},
      {"provider checked where never sent",
       {{"action", "create_link"},
        {"provider", "svn"},
        {"source_type", "a"},
        {"source_id", "b"},
        {"target_type", "c"},
        {"target_id", "d"}},
       "Invalid provider 'svn'. Expected one of: github, gitlab, bitbucket"},
      // the repository
      {"no repository", {{"action", "get_repo"}}, repo_needed},
      {"a bare repo name", {{"action", "get_repo"}, {"repo", "api"}}, repo_needed},
      {"an empty owner beside a full path",
       {{"action", "get_repo"}, {"owner", ""}, {"repo", "group/app"}},
       repo_needed},
      {"an owner without repo", {{"action", "get_repo"}, {"owner", "org"}}, repo_needed},
      {"a blank repo beside an owner",
       {{"action", "get_repo"}, {"owner", "org"}, {"repo", "  "}},
       repo_needed},
      {"list_pulls names an owner only",
       {{"action", "list_pulls"}, {"owner", "acme"}},
       repo_needed},
      {"get_activity names a blank repo_ref only",
       {{"action", "get_activity"}, {"repo_ref", " "}},
       repo_needed},
      {"the repository comes before the query", {{"action", "search_code"}}, repo_needed},
      {"webhook without repository", {{"action", "register_webhook"}}, repo_needed},
      // required fields
      {"number", {{"action", "get_pull"}, {"repo_ref", "acme/api"}}, "number is required"},
      {"number of an issue",
       {{"action", "update_issue"}, {"repo_ref", "acme/api"}},
       "number is required"},
      {"number before body",
       {{"action", "comment_pull"}, {"repo_ref", "acme/api"}},
       "number is required"},
      {"blank comment body",
       {{"action", "comment_pull"}, {"repo_ref", "acme/api"}, {"number", 1}, {"body", " \t"}},
       "body is required"},
      {"blank issue comment",
       {{"action", "comment_issue"}, {"repo_ref", "acme/api"}, {"number", 1}},
       "body is required"},
      {"blank title",
       {{"action", "create_issue"}, {"repo_ref", "acme/api"}, {"title", "  "}},
       "title is required"},
      {"blank sha",
       {{"action", "get_commit_diff"}, {"repo_ref", "acme/api"}, {"sha", "  "}},
       "sha is required"},
      {"empty base",
       {{"action", "compare_refs"}, {"repo_ref", "acme/api"}, {"base", ""}, {"head", "x"}},
       "base is required"},
      {"missing head",
       {{"action", "compare_refs"}, {"repo_ref", "acme/api"}, {"base", "main"}},
       "head is required"},
      {"ref before path",
       {{"action", "get_blob"}, {"repo_ref", "acme/api"}},
       "ref_name is required"},
      {"path",
       {{"action", "get_blob"}, {"repo_ref", "acme/api"}, {"ref_name", "main"}, {"path", " "}},
       "path is required"},
      {"blank code query",
       {{"action", "search_code"}, {"repo_ref", "acme/api"}, {"query", " "}},
       "query is required"},
      {"blank workspace query", {{"action", "search_vcs"}, {"query", "  "}}, "query is required"},
      {"settings without sync_config",
       {{"action", "update_repo_settings"}, {"repo_ref", "acme/api"}},
       "sync_config is required for update_repo_settings"},
      {"settings with null sync_config",
       {{"action", "update_repo_settings"}, {"repo_ref", "acme/api"}, {"sync_config", nullptr}},
       "sync_config is required for update_repo_settings"},
      {"link without project",
       {{"action", "link_repo_project"}, {"repo_ref", "acme/api"}},
       "project_id is required"},
      {"link with a padded project id",
       {{"action", "link_repo_project"},
        {"repo_ref", "acme/api"},
        {"project_id", std::string(" ") + kVcsPj + " "}},
       "Invalid project_id"},
      {"ingest with no UUID",
       {{"action", "ingest_repo"}, {"repo_ref", "acme/api"}, {"project_id", "api"}},
       "Invalid project_id"},
      {"notification id",
       {{"action", "mark_notification_read"}, {"notification_id", " "}},
       "notification_id is required"},
      {"link id", {{"action", "delete_link"}}, "link_id is required"},
      {"first link field", {{"action", "create_link"}}, "source_type is required"},
      {"last link field",
       {{"action", "create_link"},
        {"source_type", "repo"},
        {"source_id", "1"},
        {"target_type", "doc"},
        {"target_id", "  "}},
       "target_id is required"},
      {"automation id before config",
       {{"action", "update_automation"}},
       "automation_id is required"},
      {"automation config",
       {{"action", "update_automation"}, {"automation_id", "a-1"}},
       "automation_config is required"},
      {"new automation",
       {{"action", "create_automation"}, {"automation_config", nullptr}},
       "automation_config is required"},
      {"automation to delete",
       {{"action", "delete_automation"}, {"automation_id", ""}},
       "automation_id is required"},
      // values that would leave their segment once the path is normalised
      {"repo_ref of two dots", {{"action", "get_repo"}, {"repo_ref", " .. "}}, "Invalid repo_ref"},
      {"repo_ref of one dot", {{"action", "list_pulls"}, {"repo_ref", "."}}, "Invalid repo_ref"},
      {"sha of two dots",
       {{"action", "get_commit"}, {"repo_ref", "acme/api"}, {"sha", ".."}},
       "Invalid sha"},
      {"ref of one dot",
       {{"action", "get_tree"}, {"repo_ref", "acme/api"}, {"ref_name", " . "}},
       "Invalid ref_name"},
      {"blob path of two dots",
       {{"action", "get_blob"}, {"repo_ref", "acme/api"}, {"ref_name", "main"}, {"path", ".."}},
       "Invalid path"},
      {"notification of two dots",
       {{"action", "mark_notification_read"}, {"notification_id", ".."}},
       "Invalid notification_id"},
      {"link of one dot", {{"action", "delete_link"}, {"link_id", "."}}, "Invalid link_id"},
      {"automation of two dots",
       {{"action", "update_automation"},
        {"automation_id", ".."},
        {"automation_config", json::object()}},
       "Invalid automation_id"},
  };
  for (const VcsRefusalCase& c : cases) {
    // in_ws supplies the workspace so that no row stops at that check by accident, and send clears
    // the recorded requests first, so a request seen here belongs to this row.
    auto sent = send(in_ws(c.arguments));
    EXPECT_EQ(refusal_of(sent.outcome), c.message) << c.name;
    // The streamed text is evaluated only when the expectation fails, which is when request holds
    // a value, so reading its target here never touches an empty optional.
    EXPECT_FALSE(sent.request) << c.name << ": " << sent.request->target;
  }
}

// Four situations are told apart: an absent id with a default, an explicit id in several
// spellings, a malformed id, and a gateway whose default must not be used. The two workspace ids
// differ only in their last digits (0a and df), so the target shows which one was chosen.
TEST_F(VcsRefusals, WorkspaceIsTheExplicitOneElseTheConfiguredDefault) {
  const auto with_default = tool_with(kVcsDefaultWs);
  const std::string default_prefix =
      std::string("/api/v1/integrations/workspaces/") + kVcsDefaultWs + "/vcs";

  // The default stands in only for an absent id.
  auto defaulted = send_on(*with_default, {{"action", "list_links"}});
  // ASSERT rather than EXPECT, because the next line reads through the optional; on failure the
  // refusal text is printed to say why nothing was sent.
  ASSERT_TRUE(defaulted.request) << refusal_of(defaulted.outcome);
  EXPECT_EQ(defaulted.request->target, default_prefix + "/links");

  // Other standard forms are written canonical.
  for (const char* form :
       {"{0C0FFEE0-0000-4000-8000-00000000000A}", "0c0ffee000004000800000000000000a",
        "urn:uuid:0c0ffee0-0000-4000-8000-00000000000a"}) {
    // Upper case in braces, 32 digits without hyphens and the urn:uuid: prefix all name the same
    // workspace as kVcsWs. The path must carry the lower-case hyphenated form, so the tool has to
    // write the parsed id and not the caller's text.
    auto sent = send_on(*with_default, {{"action", "list_links"}, {"workspace_id", form}});
    ASSERT_TRUE(sent.request) << form << ": " << refusal_of(sent.outcome);
    EXPECT_EQ(sent.request->target, kVcsPrefix + "/links") << form;
  }

  // A malformed id is refused even with a default at hand.
  for (const std::string& bad :
       {std::string(" ") + kVcsWs, std::string(""), std::string("workspace")}) {
    // An empty string is a value that was sent, not an absent one, so it is refused like " " plus
    // a valid UUID. Falling back to the default here would run the action in a workspace the
    // caller did not name.
    auto sent = send_on(*with_default, {{"action", "list_links"}, {"workspace_id", bad}});
    EXPECT_EQ(refusal_of(sent.outcome), "Invalid workspace_id") << '"' << bad << '"';
    EXPECT_FALSE(sent.request);
  }

  const std::string none = "workspace_id is required when no default workspace is configured";
  // Uses the fixture's own tool, which has no default, and leaves out in_ws on purpose.
  auto without = send({{"action", "list_links"}});
  EXPECT_EQ(refusal_of(without.outcome), none);
  EXPECT_FALSE(without.request);
  // An unknown action is reported before the missing workspace.
  EXPECT_EQ(refusal_of(send({{"action", "nope"}}).outcome).rfind("Invalid action 'nope'.", 0), 0u);

  // The gateway serves many clients: the default stored in its process
  // belongs to none of them.
  const auto gateway = tool_with(kVcsDefaultWs, true);
  // The same default as with_default, but in gateway mode: the outcome has to match a tool with no
  // default at all, down to the message.
  auto served = send_on(*gateway, {{"action", "list_links"}});
  EXPECT_EQ(refusal_of(served.outcome), none);
  EXPECT_FALSE(served.request);
  // Only the default is switched off in gateway mode; an id sent with the call still works.
  auto explicit_on_gateway = send_on(*gateway, in_ws({{"action", "list_links"}}));
  ASSERT_TRUE(explicit_on_gateway.request) << refusal_of(explicit_on_gateway.outcome);
  EXPECT_EQ(explicit_on_gateway.request->target, kVcsPrefix + "/links");
}

// The order of sources is repo_ref when not blank, then owner with repo, then a lone repo that is
// already a full path. Each value is trimmed, and the result fills a single path segment.
TEST_F(VcsRefusals, RepositoryPathRulesPickTheRightSource) {
  struct Case {
    json fields;
    std::string repository_segment;
  };
  // In the second row a blank repo_ref gives way to owner and repo; in the third a filled repo_ref
  // wins over acme/api. Slashes become %2F, so "group/sub/app" is sent as group%2Fsub%2Fapp and a
  // nested group adds no path levels.
  const std::vector<Case> cases = {
      {{{"repo_ref", " org/app "}}, "org%2Fapp"},
      {{{"repo_ref", "  "}, {"owner", "org"}, {"repo", "app"}}, "org%2Fapp"},
      {{{"repo_ref", "group/sub/app"}, {"owner", "acme"}, {"repo", "api"}}, "group%2Fsub%2Fapp"},
      {{{"owner", " org "}, {"repo", " app "}}, "org%2Fapp"},
      {{{"repo", " group/sub/app "}}, "group%2Fsub%2Fapp"},
  };
  for (const Case& c : cases) {
    // in_ws takes its argument by value, so the const row stays unchanged and the action is added
    // to the copy.
    json arguments = in_ws(c.fields);
    arguments["action"] = "get_repo";
    auto sent = send(arguments);
    // A failed ASSERT leaves the whole test, so later rows do not run after the first one that
    // sends nothing.
    ASSERT_TRUE(sent.request) << c.fields.dump() << ": " << refusal_of(sent.outcome);
    EXPECT_EQ(sent.request->target, kVcsPrefix + "/repos/" + c.repository_segment)
        << c.fields.dump();
  }

  // The listings narrow to a repository only for repo_ref or owner.
  auto narrowed = send(in_ws({{"action", "get_activity"}, {"owner", "acme"}, {"repo", "api"}}));
  ASSERT_TRUE(narrowed.request);
  EXPECT_EQ(narrowed.request->target, kVcsRepoPrefix + "/activity");
  auto issues = send(in_ws({{"action", "list_issues"}, {"repo", "acme/api"}}));
  ASSERT_TRUE(issues.request);
  // A lone repo would be a valid source for get_repo, yet here it leaves the listing
  // workspace-wide. The target is compared whole, so this also shows that the repo is not passed
  // on as a query parameter.
  EXPECT_EQ(issues.request->target, kVcsPrefix + "/issues");
}

// Unlike the refusals, these values are accepted, and percent-encoding alone keeps them in place.
// The expected targets are the encoded form as it reached the service.
TEST_F(VcsRefusals, HostileTextsStayInsideTheirSegmentOrValue) {
  struct Case {
    json arguments;
    std::string target;
  };
  // Only a segment that is exactly "." or ".." is refused, so "..." passes, and "docs/../secret"
  // is harmless to the path once its slashes are %2F. compare_refs joins base and head with three
  // dots in one segment: ".." + "..." + "../x" gives seven dots and %2Fx, so a base of ".." is
  // allowed. A query of three spaces is sent as %20%20%20 while an empty one is dropped, a blank
  // provider is dropped, and page 0 is kept. A hex escape such as \xBC swallows any hex digits
  // that follow it, so keep it at the end of its literal.
  const std::vector<Case> cases = {
      {{{"action", "get_repo"}, {"repo_ref", "my org/app & co/\xC3\xBC"}},
       kVcsPrefix + "/repos/my%20org%2Fapp%20%26%20co%2F%C3%BC"},
      {{{"action", "list_repos"}, {"query", "a&b=c/d \xC3\xBC"}, {"provider", "  "}},
       kVcsPrefix + "/repos?q=a%26b%3Dc%2Fd%20%C3%BC"},
      {{{"action", "list_repos"}, {"query", "   "}}, kVcsPrefix + "/repos?q=%20%20%20"},
      {{{"action", "list_repos"}, {"query", ""}, {"page", 0}}, kVcsPrefix + "/repos?page=0"},
      {{{"action", "get_blob"},
        {"repo_ref", "acme/api"},
        {"ref_name", "..."},
        {"path", "docs/../secret"}},
       kVcsRepoPrefix + "/blob/.../docs%2F..%2Fsecret"},
      {{{"action", "get_commit"}, {"repo_ref", "acme/api"}, {"sha", "a b?c#d"}},
       kVcsRepoPrefix + "/commits/a%20b%3Fc%23d"},
      {{{"action", "compare_refs"}, {"repo_ref", "acme/api"}, {"base", ".."}, {"head", "../x"}},
       kVcsRepoPrefix + "/compare/.......%2Fx"},
      {{{"action", "delete_link"}, {"link_id", "x/../../y"}},
       kVcsPrefix + "/links/x%2F..%2F..%2Fy"},
      {{{"action", "list_commits"}, {"repo_ref", "acme/api"}, {"branch", " feat&x=1 "}},
       kVcsRepoPrefix + "/commits?branch=%20feat%26x%3D1%20"},
  };
  for (const Case& c : cases) {
    auto sent = send(in_ws(c.arguments));
    ASSERT_TRUE(sent.request) << c.arguments.dump() << ": " << refusal_of(sent.outcome);
    EXPECT_EQ(sent.request->target, c.target) << c.arguments.dump();
  }
}

}  // namespace
}  // namespace qx::tools::testing
