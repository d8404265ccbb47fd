// The skill tool's actions against the fake skill store: what each sends
// (method, raw target, body), what it answers, how a name is resolved, and
// that a refusal sends nothing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/skill/skill_fixture.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;

// Part of the refusal text for an unknown action, so adding or reordering actions changes this
// string too.
const std::string kSkillActionList =
    "list, get, create, update, supersede, run, delete, import, export, share";
// Forty characters is the shortest body that create accepts. The parentheses matter: with braces
// this would be a string of two characters, the one with code 40 and an x.
const std::string kSkillLongBody(40, 'x');

class SkillActionsTest : public SkillFixture {
 protected:
  void seed_named(const char* id, const char* name, const char* title = nullptr) {
    json skill = {{"id", id}, {"name", name}, {"scope", "team"}, {"status", "active"}};
    // Without a title the key is left out instead of being stored as null.
    if (title) skill["title"] = title;
    skills->seed(std::move(skill));
  }
};

TEST_F(SkillActionsTest, RefusalsSendNothing) {
  // A bound workspace rules out the missing-workspace refusal, so each row fails for its own
  // reason.
  bind_session(kSkillWs, std::nullopt);
  struct Case {
    json arguments;
    std::string text;
  };
  // The action is lower-cased but not trimmed, so "Get " is reported as 'get '. A blank name or
  // trigger_regex counts as missing. For create, the name is asked for before the body, and a
  // missing body is reported before missing triggers. The length is taken after trimming: two
  // spaces on either side of 39 letters make 43 characters but count as 39.
  const std::vector<Case> cases = {
      {{{"action", "Get "}}, "Invalid action: 'get '. Valid actions: " + kSkillActionList},
      {{{"action", ""}}, "Invalid action: ''. Valid actions: " + kSkillActionList},
      {{{"action", "get"}, {"skill_id", "abc"}}, "Invalid skill_id UUID: abc"},
      {{{"action", "get"}, {"name", "   "}}, "Either skill_id or name is required for 'get'"},
      {{{"action", "delete"}}, "Either skill_id or name is required for 'delete'"},
      {{{"action", "create"}}, "'name' is required for create"},
      {{{"action", "create"}, {"name", "n"}}, "'instruction_body' is required for create"},
      {{{"action", "create"}, {"name", "n"}, {"instruction_body", kSkillLongBody},
        {"trigger_regex", "  "}},
       "Create skill requires at least one trigger pattern or trigger_regex."},
      {{{"action", "create"}, {"name", "n"}, {"trigger_patterns", json::array({""})},
        {"instruction_body", "  " + std::string(39, 'x') + "  "}},
       "Create skill requires instruction_body with at least 40 characters."},
      // 39 letters that take 78 bytes are still 39 characters.
      {{{"action", "create"}, {"name", "n"}, {"trigger_patterns", json::array({"t"})},
        {"instruction_body", [] {
           std::string s;
           // These two bytes are one letter in UTF-8, so a check that counted bytes would let the
           // body through.
           for (int i = 0; i < 39; ++i) s += "\xc3\xa9";
           return s;
         }()}},
       "Create skill requires instruction_body with at least 40 characters."},
      {{{"action", "import"}}, "Either 'content' or 'file_path' is required for import"},
      {{{"action", "share"}, {"skill_id", kSkillA}}, "'scope' is required for share"},
      {{{"action", "share"}, {"skill_id", kSkillA}, {"scope", "personal"}},
       "share only accepts scope='team' or scope='public'. Use update(action='update') for "
       "personal/draft scope changes."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(skill_refusal_text(call(c.arguments)), c.text) << c.arguments.dump();
  }
  // Requests are not cleared between rows, so one check covers the whole table.
  EXPECT_TRUE(sent().empty());

  // Now without a session. A workspace_id that does not parse counts as none, so a team share is
  // refused for want of a workspace and not for a bad id.
  bind_session(std::nullopt, std::nullopt);
  EXPECT_EQ(skill_refusal_text(call({{"action", "share"}, {"skill_id", kSkillA},
                                     {"scope", "team"}, {"workspace_id", "nope"}})),
            "scope='team' requires an active workspace. Run init(folder_path=\"...\") or pass "
            "workspace_id.");
  EXPECT_TRUE(sent().empty());
}

TEST_F(SkillActionsTest, GetByIdSendsOneRequestAndShowsTheDetail) {
  skills->seed({{"id", kSkillA}, {"name", "deploy"}, {"instruction_body", "Do it."},
                {"version", 2}});
  // The action may be in capitals and the UUID in braces; the request carries the plain form. The
  // id takes precedence over the name, so "other" causes no lookup.
  const auto got = call({{"action", "GET"}, {"skill_id", std::string("{") + kSkillA + "}"},
                         {"name", "other"}});
  ASSERT_TRUE(got) << skill_refusal_text(got);
  EXPECT_EQ(sent_lines(), std::vector<std::string>{std::string("GET /api/v1/skills/") + kSkillA});
  // The stored skill has no title, scope, status or priority. The name stands in for the title,
  // scope and status show as "?", and the priority shows as 50.
  EXPECT_EQ(skill_text(*got),
            "**deploy** (deploy)\nScope: ? | Status: ? | Priority: 50 | Version: 2\n\nDo it.\n");
  ASSERT_TRUE(got->structured_content);
  EXPECT_EQ(got->structured_content->get()["name"], "deploy");
}

TEST_F(SkillActionsTest, ANameResolvesToItsBestMatch) {
  bind_session(kSkillWs, std::nullopt);
  // Both names contain "deploy", so the exact one has to win over the longer one.
  seed_named(kSkillB, "deploy-checker");
  seed_named(kSkillA, "deploy");
  // An empty skill_id counts as absent and leaves the choice to the name, which is trimmed before
  // it goes into the query.
  const auto got = call({{"action", "get"}, {"skill_id", ""}, {"name", " deploy "}});
  ASSERT_TRUE(got) << skill_refusal_text(got);
  EXPECT_EQ(sent_lines(),
            (std::vector<std::string>{
                std::string("GET /api/v1/skills?workspace_id=") + kSkillWs +
                    "&query=deploy&per_page=25",
                std::string("GET /api/v1/skills/") + kSkillA}));
}

TEST_F(SkillActionsTest, AmbiguousNamesListFiveCandidatesAtMost) {
  bind_session(kSkillWs, std::nullopt);
  // Ids count up while titles count down: the skill whose id ends in 7 is titled "Deploy 1". The
  // expected list runs from "Deploy 1" to "Deploy 5", so it follows the titles, not the order of
  // seeding, and drops the last two.
  for (int i = 1; i <= 7; ++i) {
    // A UUID takes 36 characters plus the terminator, so 40 is enough.
    char id[40];
    std::snprintf(id, sizeof id, "5c000000-0000-4000-8000-00000000000%d", i);
    // The temporary string lives until the end of this statement, and the title is copied into the
    // JSON before that.
    seed_named(id, "deploy", ("Deploy " + std::to_string(8 - i)).c_str());
  }
  const std::string text = skill_refusal_text(call({{"action", "delete"}, {"name", "deploy"}}));
  EXPECT_EQ(text,
            "Skill name 'deploy' is ambiguous. Provide skill_id or use a more specific name. "
            "Candidates:\n"
            "- deploy (Deploy 1) [team|active] id=5c000000-0000-4000-8000-000000000007\n"
            "- deploy (Deploy 2) [team|active] id=5c000000-0000-4000-8000-000000000006\n"
            "- deploy (Deploy 3) [team|active] id=5c000000-0000-4000-8000-000000000005\n"
            "- deploy (Deploy 4) [team|active] id=5c000000-0000-4000-8000-000000000004\n"
            "- deploy (Deploy 5) [team|active] id=5c000000-0000-4000-8000-000000000003");
  EXPECT_EQ(sent().size(), 1u);  // nothing deleted
}

TEST_F(SkillActionsTest, TheMatchEndpointIsTheLastResort) {
  bind_session(kSkillWs, kSkillPj);
  // Listed, but its name does not contain the one asked for.
  seed_named(kSkillB, "checker");
  // The match reply is a bare array here and an object with "items" further down; both shapes are
  // read.
  skills->set_matches(json::array({{{"id", kSkillB}, {"name", "checker"}}}));
  // The session's project is not the lookup's: only the input names one.
  const auto got = call({{"action", "delete"}, {"name", "release gate"}, {"project_id", kSkillPj}});
  ASSERT_TRUE(got) << skill_refusal_text(got);
  EXPECT_EQ(skill_text(*got), std::string("Skill ") + kSkillB + " deleted.");
  const auto lines = sent_lines();
  // Stops the test if a request is missing, since the checks below index up to 3.
  ASSERT_EQ(lines.size(), 4u);
  // The project's listing, the workspace's, the match, the removal.
  EXPECT_EQ(lines[0], std::string("GET /api/v1/skills?workspace_id=") + kSkillWs +
                          "&project_id=" + kSkillPj + "&query=release%20gate&per_page=25");
  // With no hit in the project, the same query is repeated for the whole workspace.
  EXPECT_EQ(lines[1], std::string("GET /api/v1/skills?workspace_id=") + kSkillWs +
                          "&query=release%20gate&per_page=25");
  EXPECT_EQ(lines[2], "POST /api/v1/skills/match");
  // The match request names the workspace only, although the input gave a project as well.
  EXPECT_EQ(sent_body(2), (json{{"workspace_id", kSkillWs}, {"message", "release gate"}, {"limit", 5}}));
  EXPECT_EQ(lines[3], std::string("DELETE /api/v1/skills/") + kSkillB);

  fake.clear_requests();
  // Two matches are as ambiguous as two listed names: the first is not simply taken. Members that
  // the reply lacks show as "?", and the name stands in for the title.
  skills->set_matches({{"items", json::array({{{"id", kSkillA}, {"name", "a"}},
                                              {{"id", kSkillB}, {"name", "b"}}})}});
  EXPECT_EQ(skill_refusal_text(call({{"action", "get"}, {"name", "gate"}})),
            std::string("Skill name 'gate' is ambiguous. Provide skill_id or a more specific "
                        "name. Matching skills:\n- a (a) [?|?] id=") +
                kSkillA + "\n- b (b) [?|?] id=" + kSkillB);

  // A failing match reads as no match.
  skills->fail_with("POST", "/skills/match", 500, "INTERNAL_ERROR");
  EXPECT_EQ(skill_refusal_text(call({{"action", "get"}, {"name", "gate"}})),
            "Skill 'gate' not found. Provide a different name or skill_id.");
}

TEST_F(SkillActionsTest, WithoutAWorkspaceTheMatchIsNotTried) {
  // "x" is no UUID and counts as no workspace. The listing then goes out without that filter, and
  // the match step, which sends a workspace, is skipped.
  EXPECT_EQ(skill_refusal_text(call({{"action", "get"}, {"name", "gate"}, {"workspace_id", "x"}})),
            "Skill 'gate' not found. Provide a different name or skill_id.");
  EXPECT_EQ(sent_lines(), std::vector<std::string>{"GET /api/v1/skills?query=gate&per_page=25"});
}

TEST_F(SkillActionsTest, ServiceErrorsPassThrough) {
  // Unlike an error from the match step, an error from the skill request itself reaches the caller
  // with its status.
  skills->fail_with("GET", "/skills/:id", 404, "NOT_FOUND");
  const auto got = call({{"action", "get"}, {"skill_id", kSkillA}});
  ASSERT_FALSE(got);
  // The pointer is null for other kinds of error, so it is asserted before the status is read.
  const auto* http = got.error().get<types::ClientError::Http>();
  ASSERT_NE(http, nullptr) << types::to_string(got.error());
  EXPECT_EQ(http->status, 404);
}

TEST_F(SkillActionsTest, CreateSendsTheFullBody) {
  bind_session(kSkillWs, kSkillPj);
  // The session has ids too, but different ones, so the body shows that the defaults come before
  // the session.
  default_ws = kSkillDefaultWs;
  default_pj = kSkillDefaultPj;
  // What the input omits is filled in: the name becomes the title, the patterns become an empty
  // list and the status is "active". A null description is left out. The leading space of the body
  // is sent as given, since trimming serves only the length check.
  const auto created = call({{"action", "create"},
                             {"name", "deploy"},
                             {"instruction_body", " " + kSkillLongBody},
                             {"trigger_regex", "^deploy"},
                             {"priority", 70},
                             {"description", nullptr}});
  ASSERT_TRUE(created) << skill_refusal_text(created);
  // The store makes up the id, so the expected text reads it back from there.
  EXPECT_EQ(skill_text(*created), "Skill 'deploy' created (id=" + skills->skills().at(0)["id"].get<std::string>() + ").");
  ASSERT_EQ(sent_lines(), std::vector<std::string>{"POST /api/v1/skills"});
  EXPECT_EQ(sent_body(0), (json{{"name", "deploy"},
                                {"title", "deploy"},
                                {"instruction_body", " " + kSkillLongBody},
                                {"trigger_patterns", json::array()},
                                {"trigger_regex", "^deploy"},
                                {"priority", 70},
                                {"status", "active"},
                                {"workspace_id", kSkillDefaultWs},
                                {"project_id", kSkillDefaultPj}}));
}

TEST_F(SkillActionsTest, OnlyATeamCreateTakesTheSessionWorkspace) {
  bind_session(kSkillWs, std::nullopt);
  const json base = {{"action", "create"}, {"name", "n"}, {"instruction_body", kSkillLongBody},
                     {"trigger_patterns", json::array({"t"})}};
  json team = base;
  team["scope"] = "team";
  ASSERT_TRUE(call(team));
  // Create passes the scope on as written and compares it exactly, so "Team" does not bring in the
  // session's workspace. Share, in contrast, lower-cases its scope.
  json capital = base;
  capital["scope"] = "Team";
  ASSERT_TRUE(call(capital));
  EXPECT_EQ(sent_body(0)["workspace_id"], kSkillWs);
  EXPECT_FALSE(sent_body(1).contains("workspace_id"));
  EXPECT_EQ(sent_body(1)["scope"], "Team");
}

TEST_F(SkillActionsTest, UpdateAndSupersedeSendTheirChanges) {
  skills->seed({{"id", kSkillA}, {"name", "deploy"}, {"version", 4}});
  // 50 is also what the detail shows for a skill without a priority, yet a value given in the
  // input is sent all the same.
  const auto updated = call({{"action", "update"}, {"skill_id", kSkillA}, {"priority", 50}});
  ASSERT_TRUE(updated) << skill_refusal_text(updated);
  EXPECT_EQ(skill_text(*updated), std::string("Skill ") + kSkillA + " updated (version=5).");
  EXPECT_EQ(sent_body(0), (json{{"priority", 50}}));

  struct Case {
    json extra;
    std::string note;
  };
  // A superseded_by that is not blank decides the note, after trimming, and change_summary is
  // ignored. If it is blank, a given change_summary is used even when empty. With neither, the
  // note is "Superseded".
  const std::vector<Case> cases = {
      {{{"superseded_by", "  new-skill "}, {"change_summary", "ignored"}}, "Superseded by new-skill"},
      {{{"superseded_by", "  "}, {"change_summary", ""}}, ""},
      {{{"superseded_by", "  "}}, "Superseded"},
  };
  for (const Case& c : cases) {
    // Makes index 0 below refer to this row's request.
    fake.clear_requests();
    json arguments = c.extra;
    arguments["action"] = "supersede";
    arguments["skill_id"] = kSkillA;
    const auto done = call(arguments);
    ASSERT_TRUE(done) << skill_refusal_text(done);
    EXPECT_EQ(skill_text(*done), std::string("Skill ") + kSkillA +
                                     " superseded (status=archived; " + c.note +
                                     "). It will no longer surface in matched skills or skill "
                                     "search.");
    EXPECT_EQ(sent_lines(), std::vector<std::string>{std::string("PATCH /api/v1/skills/") + kSkillA});
    // Superseding is an ordinary update that archives the skill. The successor appears only inside
    // the note, not as a member of its own.
    EXPECT_EQ(sent_body(0), (json{{"status", "archived"}, {"change_summary", c.note}}));
  }
}

TEST_F(SkillActionsTest, RepliesWithoutTheirMembers) {
  // These routes answer in place of the store, with replies that lack the id or hold a version
  // that is no integer. The texts then show "?" and 0 instead of failing.
  fake.route("POST", "/api/v1/skills", replies::json(R"({"name":"n"})"));
  fake.route("PATCH", "/api/v1/skills/:id", replies::json(R"({"version":1.5})"));
  EXPECT_EQ(skill_text(*call({{"action", "create"}, {"name", "n"}, {"instruction_body", kSkillLongBody},
                              {"trigger_regex", "x"}})),
            "Skill 'n' created (id=?).");
  EXPECT_EQ(skill_text(*call({{"action", "update"}, {"skill_id", kSkillA}})),
            std::string("Skill ") + kSkillA + " updated (version=0).");
  // An update without changes is not refused; it sends an empty object.
  EXPECT_EQ(sent_body(1), json::object());
}

TEST_F(SkillActionsTest, ExportKeepsTheIdsThatParse) {
  bind_session(kSkillWs, std::nullopt);
  skills->set_export_reply({{"content", "# skills\n"}});
  // An id that does not parse is dropped from the list without a refusal, unlike a bad skill_id.
  const auto exported = call({{"action", "export"},
                              {"skill_ids", json::array({kSkillA, "abc"})},
                              {"format", "markdown"}});
  ASSERT_TRUE(exported) << skill_refusal_text(exported);
  EXPECT_EQ(skill_text(*exported), "# skills\n");
  EXPECT_EQ(sent_body(0), (json{{"skill_ids", json::array({kSkillA})},
                                {"format", "markdown"},
                                {"workspace_id", kSkillWs}}));

  bind_session(std::nullopt, std::nullopt);
  skills->set_export_reply({{"skills", json::array({1})}});
  // The list may also arrive as a string holding JSON. Its only entry is no UUID, so an empty list
  // is left, and that is still sent.
  const auto raw = call({{"action", "export"}, {"skill_ids", R"(["abc"])"}});
  ASSERT_TRUE(raw) << skill_refusal_text(raw);
  // A reply without "content" is shown as JSON indented by two spaces.
  EXPECT_EQ(skill_text(*raw), "{\n  \"skills\": [\n    1\n  ]\n}");
  EXPECT_EQ(sent_body(1), (json{{"skill_ids", json::array()}}));
  ASSERT_TRUE(call({{"action", "export"}}));
  // With no skill_ids in the input the member is absent, which differs from the empty list above.
  EXPECT_EQ(sent_body(2), json::object());
}

TEST_F(SkillActionsTest, ShareSendsTheNormalisedScopeOnly) {
  bind_session(kSkillWs, std::nullopt);
  skills->seed({{"id", kSkillA}, {"name", "deploy"}, {"scope", "personal"}});
  // The scope is trimmed and lower-cased before it is checked and sent.
  const auto shared = call({{"action", "share"}, {"skill_id", kSkillA}, {"scope", " Public "}});
  ASSERT_TRUE(shared) << skill_refusal_text(shared);
  EXPECT_EQ(skill_text(*shared), std::string("Skill ") + kSkillA + " shared with scope=public.");
  EXPECT_EQ(sent_lines(), std::vector<std::string>{std::string("POST /api/v1/skills/") + kSkillA + "/share"});
  EXPECT_EQ(sent_body(0), (json{{"scope", "public"}}));

  const auto team = call({{"action", "share"}, {"skill_id", kSkillA}, {"scope", "TEAM"}});
  ASSERT_TRUE(team) << skill_refusal_text(team);
  // A team share needs an active workspace, but the request does not carry it.
  EXPECT_EQ(sent_body(1), (json{{"scope", "team"}}));

  fake.route("POST", "/api/v1/skills/:id/share", replies::json(R"({"scope":""})"));
  // The text repeats the scope from the reply, not the one asked for, so an empty scope there
  // leaves nothing after the equals sign.
  EXPECT_EQ(skill_text(*call({{"action", "share"}, {"skill_id", kSkillA}, {"scope", "public"}})),
            std::string("Skill ") + kSkillA + " shared with scope=.");
}

}  // namespace
}  // namespace qx::tools::testing
