// The project a skill call names: an explicit project id, the bound folder
// itself, or a related project of the session's multi-project folder.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mcp-tools/domains/skill/call.hpp"
#include "mcp-tools/domains/skill/target.hpp"
#include "mcp-tools/skill/skill_fixture.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;
using session::RelationKind;

// These are well-formed ids in the lower-case form that to_string gives, so a resolved id can be
// compared with them as plain text.
constexpr const char* kTargetWeb = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* kTargetWebAdmin = "aaaaaaaa-0000-4000-8000-000000000002";
constexpr const char* kTargetApi = "aaaaaaaa-0000-4000-8000-000000000003";

class SkillTargetTest : public SkillFixture {
 protected:
  // Parses the arguments into a SkillInput and hands them to the resolver with the fixture's
  // sessions, so a test must call bind_session before this. The arguments must parse, because the
  // result is dereferenced below.
  SkillChecked<std::optional<types::Uuid>> resolve(json arguments) {
    const auto input = types::json::from_value<SkillInput>(std::move(arguments));
    EXPECT_TRUE(input);
    const SkillToolHandles handles{make_client(), sessions, nullptr};
    ToolContext context{.name = "skill"};
    return resolve_skill_target_project(SkillCall{handles, context}, *input);
  }
  // Folds the three outcomes into one string so a table row can state any of them. An empty
  // optional is a success that names no project and reads "none"; a refusal must be a Validation
  // error, since its text is read directly.
  static std::string shown(const SkillChecked<std::optional<types::Uuid>>& r) {
    if (!r) return "error: " + r.error().get<types::ClientError::Validation>()->text;
    return *r ? (*r)->to_string() : "none";
  }
};

TEST(SkillTargetNames, OnlyAsciiLettersAndDigitsLowerCased) {
  // The hyphen and underscore are dropped rather than replaced, which is what lets "API_Server"
  // and "api-server" compare equal further down.
  EXPECT_EQ(normalize_alnum_lower("My-Project_2"), "myproject2");
  EXPECT_EQ(normalize_alnum_lower("-_.!"), "");
  EXPECT_EQ(normalize_alnum_lower("Café"), "caf");
}

TEST_F(SkillTargetTest, WithoutRelatedProjects) {
  bind_session(kSkillWs, kSkillPj, "/work/api-server/");
  struct Case {
    json arguments;
    std::string result;
  };
  // The first row shows project_id winning: "web" alone is an error in the last row, yet here it
  // is not looked at. A project_id that does not parse gives "none" instead of an error, and its
  // leading blank is not trimmed, while target_project is trimmed. " API_Server " and the folder
  // "api-server" both reduce to "apiserver", and the slash ending the bound path does not hide the
  // folder name.
  const std::vector<Case> cases = {
      {{{"action", "list"}, {"project_id", kTargetApi}, {"target_project", "web"}}, kTargetApi},
      {{{"action", "list"}, {"project_id", "not-a-uuid"}}, "none"},
      {{{"action", "list"}, {"project_id", std::string(" ") + kTargetApi}}, "none"},
      {{{"action", "list"}, {"target_project", "   "}}, "none"},
      // The bound folder itself, whatever its punctuation and case.
      {{{"action", "list"}, {"target_project", " API_Server "}}, kSkillPj},
      {{{"action", "list"}, {"target_project", "web"}},
       "error: target_project 'web' requires init from a multi-project folder first. If you are "
       "already inside 'api-server', omit target_project and use the current project directly."},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(resolve(c.arguments)), c.result) << c.arguments.dump();

  // Binding again without a folder leaves no name to quote, so the message falls back to 'current
  // project'.
  bind_session(kSkillWs, kSkillPj);
  EXPECT_EQ(shown(resolve({{"action", "list"}, {"target_project", "web"}})),
            "error: target_project 'web' requires init from a multi-project folder first. If you "
            "are already inside 'current project', omit target_project and use the current "
            "project directly.");
}

TEST_F(SkillTargetTest, AmongRelatedProjects) {
  bind_session(kSkillWs, kSkillPj, "/work/mono");
  // The keys are given out of order on purpose of the expected texts, which list them sorted, and
  // "beta" carries an id that cannot be parsed.
  sessions->set_relation_graph({
      {"web-admin", {kTargetWebAdmin, "Admin Console", "/work/mono/web-admin", RelationKind::Child}},
      {"web", {kTargetWeb, "Storefront", "/work/mono/web", RelationKind::Child}},
      {"beta", {"not-a-uuid", "Beta", "/work/mono/beta", RelationKind::Child}},
      {"alpha", {kTargetApi, "Backend", "/work/alpha", RelationKind::Sibling}},
  });
  struct Case {
    const char* target;
    std::string result;
  };
  // "WEB_admin" reduces to "webadmin", which equals the reduced key "web-admin". "a" is contained
  // in alpha, beta and web-admin, and alpha sorts first. "bet" does find beta, so the failure is
  // about its id and quotes the target as typed. "--" reduces to an empty string, which every key
  // contains, so it has to be ruled out before the containment step.
  const std::vector<Case> cases = {
      // An exact key wins over a key that only contains it.
      {"web", kTargetWeb},
      {"WEB_admin", kTargetWebAdmin},
      // The second name, exactly, then by containment.
      {"storefront", kTargetWeb},
      {"console", kTargetWebAdmin},
      {"back", kTargetApi},
      // Several partial matches: the first key in ascending order.
      {"a", kTargetApi},
      {"bet", "error: Resolved project 'bet' has an invalid project_id"},
      // Nothing to match on: no entry matches.
      {"--", "error: Unknown target_project '--'. Available related projects: alpha (sibling), "
             "beta (child), web (child), web-admin (child)"},
      {"zzz", "error: Unknown target_project 'zzz'. Available related projects: alpha (sibling), "
              "beta (child), web (child), web-admin (child)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(resolve({{"action", "list"}, {"target_project", c.target}})), c.result)
        << c.target;
  }
  // The related projects come from the graph held by the session, so resolving a name sends no
  // request.
  EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace qx::tools::testing
