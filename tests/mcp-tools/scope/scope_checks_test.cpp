/*
 * Exercises the checks that decide which workspace and project a tool call works in, against the
 * fake service and the records the fixture stores. It covers turning a text into a project id, the
 * wording of a refusal, telling a stale project from other errors, and whether a workspace can be
 * reached and a project belongs to it. Requests are counted as well as results, because a listing
 * should be made just when a name has to be looked up.
 */
#include <gtest/gtest.h>

#include <string>

#include "scope_fixture.hpp"

namespace qx::tools::testing {
namespace {

using qx::testing::StoreRoute;

using ScopeChecks = ScopeResolverFixture;

TEST_F(ScopeChecks, ProjectReferences) {
  const char* ws_names = "cccccccc-0000-4000-8000-00000000000c";
  store->add_workspace("Names", ws_names);
  // Api Gateway is stored ahead of api so that a match on the beginning of a name would pick the
  // wrong project. The last two names have no letters or digits, which gives the text of dashes
  // something to match wrongly.
  for (const char* name : {"Api Gateway", "api", "my-project", "CAF\u00c9", "   ", "_-_"}) {
    store->add_project(name, std::string(ws_names));
  }
  // The store assigned these ids, so they are read back by exact name. An unknown name gives a
  // default Uuid, which then fails the comparison.
  const auto id_named = [&](std::string_view name) {
    for (const auto& p : store->projects()) {
      if (p.name == name) return uuid(p.id);
    }
    return types::Uuid{};
  };
  struct Case {
    std::optional<std::string> text;
    std::optional<const char*> workspace;
    // Empty together with a null error_start means success with no project, which is what an
    // absent or blank text gives.
    std::optional<types::Uuid> want;
    const char* error_start;  // a refusal beginning with this
    std::size_t listings;
  };
  // A UUID is accepted with blanks, braces and capitals around it, and needs neither a workspace
  // nor a listing. A name ignores ASCII case and separators, so My Project finds my-project at the
  // cost of one listing. Without a workspace a name is refused before any request is sent.
  const Case cases[] = {
      {std::nullopt, ws_names, std::nullopt, nullptr, 0},
      {std::string("  "), ws_names, std::nullopt, nullptr, 0},
      {std::string(" {A1A1A1A1-0000-4000-8000-0000000000A1} "), std::nullopt, uuid(kPA1), nullptr,
       0},
      {std::string("My Project"), ws_names, id_named("my-project"), nullptr, 1},
      {std::string("API"), ws_names, id_named("api"), nullptr, 1},
      // Only ASCII letters are compared without case.
      {std::string("caf\u00e9"), ws_names, std::nullopt,
       "Invalid project_id UUID: caf\u00e9. No project", 1},
      // A text of dashes normalises to nothing and matches no project, not
      // the first one whose name is blank.
      {std::string("---"), ws_names, std::nullopt, "Invalid project_id UUID: ---. No project", 1},
      {std::string("app"), std::nullopt, std::nullopt,
       "Invalid project_id UUID: app. workspace_id must be resolved before a project name can be "
       "looked up.",
       0},
  };
  for (const Case& c : cases) {
    // Cleared for each case so that listings counts the requests of this call alone.
    fake.clear_requests();
    auto got = resolve_project_reference(c.text, api, id_of(c.workspace));
    const std::string label = c.text.value_or("<none>");
    EXPECT_EQ(requests_to("/api/v1/projects"), c.listings) << label;
    // Only the beginning is compared, as a refusal may go on with the list of known projects.
    if (c.error_start != nullptr) {
      ASSERT_FALSE(got.ok()) << label;
      EXPECT_TRUE(message_of(got.error()).starts_with(c.error_start)) << message_of(got.error());
      continue;
    }
    ASSERT_TRUE(got.ok()) << label << ": " << message_of(got.error());
    EXPECT_EQ(got.value(), c.want) << label;
  }
}

TEST_F(ScopeChecks, KnownProjectsInTheRefusal) {
  const char* ws = "cccccccc-0000-4000-8000-00000000000c";
  store->add_workspace("Many", ws);
  // The leading blank in each name shows that names are printed as stored, which is why the
  // expected text has two spaces before each.
  for (int i = 1; i <= 5; ++i) store->add_project(" p" + std::to_string(i), std::string(ws));
  auto five = resolve_project_reference(std::string("zzz"), api, uuid(ws));
  ASSERT_FALSE(five.ok());
  EXPECT_EQ(message_of(five.error()),
            "Invalid project_id UUID: zzz. No project in this workspace matches that name either. "
            "Known projects:  p1,  p2,  p3,  p4,  p5.");
  store->add_project("p6", std::string(ws));
  store->add_project("p7", std::string(ws));
  // Five names are shown at most, so seven projects end with 7 - 5 = +2 more.
  auto seven = resolve_project_reference(std::string("zzz"), api, uuid(ws));
  ASSERT_FALSE(seven.ok());
  EXPECT_TRUE(message_of(seven.error()).ends_with(" p5, \u2026+2 more."));
  const auto requests = fake.requests();
  EXPECT_EQ(requests.back().query, std::string("workspace_id=") + ws + "&page=1&page_size=200");

  // An empty workspace ends the list with the colon and the full stop.
  store->add_workspace("Empty", kWsGone);
  auto empty = resolve_project_reference(std::string("zzz"), api, uuid(kWsGone));
  ASSERT_FALSE(empty.ok());
  EXPECT_TRUE(message_of(empty.error()).ends_with("Known projects: ."));

  // A failed listing still ends in the refusal of the text, with advice to pass a UUID, and the
  // service's own message does not appear.
  store->fail(StoreRoute::ListProjects, 500, "internal", "boom");
  auto unlisted = resolve_project_reference(std::string("zzz"), api, uuid(ws));
  ASSERT_FALSE(unlisted.ok());
  EXPECT_EQ(message_of(unlisted.error()),
            "Invalid project_id UUID: zzz. Could not list workspace projects to try a name match. "
            "Pass a UUID instead.");
}

TEST_F(ScopeChecks, StaleProjectErrors) {
  struct Case {
    std::uint16_t status;
    const char* message;
    bool stale;
  };
  // Status and wording decide together, ignoring case. A 404 has to mention the project; a 400 has
  // to mention it along with a word such as invalid, belong, scope or mismatch; a 500 counts when
  // it reports a broken foreign key.
  const Case cases[] = {
      {404, "Project not found", true},
      {404, "Not found", false},  // the resolvers test the code themselves
      {400, "PROJECT id is INVALID", true},
      {400, "project does not belong here", true},
      {400, "project scope mismatch", true},
      {400, "project_id: workspace mismatch", true},
      {400, "project name too long", false},
      {500, "insert violates foreign key constraint", true},
      {500, "key (project_id)=(x) is not present: docs_project_id_fkey", true},
      {500, "project service unavailable", false},
      {403, "project forbidden", false},
  };
  for (const Case& c : cases) {
    // The error code is the same in each case, so it cannot be what separates them.
    const types::ClientError error(
        types::ClientError::Http{c.status, c.message, types::ApiErrorCode::UnknownError, {}});
    EXPECT_EQ(is_stale_project_error(error), c.stale) << c.status << " " << c.message;
  }
  // The wording that is stale in a 404 is not stale here: an error without an HTTP status does not
  // qualify.
  for (const types::ClientError& error :
       {types::ClientError(types::ClientError::Network{"project not found"}),
        types::ClientError(types::ClientError::Validation{"project not found"})}) {
    EXPECT_FALSE(is_stale_project_error(error)) << types::to_string(error);
  }
}

TEST_F(ScopeChecks, WorkspaceAccessAndProjectFit) {
  EXPECT_TRUE(check_workspace_access(api, uuid(kWsA)).value());
  EXPECT_FALSE(check_workspace_access(api, uuid(kWsGone)).value());
  // Forbidden is answered like not found, with a plain false. The 500 set next for the same record
  // must come back as an error, so an outage is not mistaken for lost access.
  store->fail_record(StoreRoute::GetWorkspace, kWsB, 403, "forbidden", "Forbidden");
  EXPECT_FALSE(check_workspace_access(api, uuid(kWsB)).value());
  store->fail_record(StoreRoute::GetWorkspace, kWsB, 500, "internal", "boom");
  auto broken = check_workspace_access(api, uuid(kWsB));
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().get<types::ClientError::Http>()->status, 500);

  struct Case {
    const char* project;
    // The workspace handed in by reference, which the check may fill in.
    std::optional<const char*> cell;
    bool fits;
    std::optional<const char*> cell_after;
  };
  // An empty cell takes the workspace of the project, as kPA1 shows with kWsA. A mismatch gives
  // false and leaves the cell as it was, and a project without a workspace fits without filling
  // it.
  const Case cases[] = {
      {kPFree, std::nullopt, true, std::nullopt},
      {kPA1, std::nullopt, true, kWsA},
      {kPA1, kWsA, true, kWsA},
      {kPA1, kWsB, false, kWsB},
      {kPGone, std::nullopt, false, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<types::Uuid> cell = id_of(c.cell);
    auto fits = validate_project_for_workspace(api, cell, uuid(c.project));
    ASSERT_TRUE(fits.ok()) << c.project;
    EXPECT_EQ(fits.value(), c.fits) << c.project;
    EXPECT_EQ(cell, id_of(c.cell_after)) << c.project;
  }
  // Unlike the unknown project above, a 502 says nothing about the fit, so the call itself fails.
  store->fail_record(StoreRoute::GetProject, kPB1, 502, "bad_gateway", "upstream");
  std::optional<types::Uuid> cell;
  EXPECT_FALSE(validate_project_for_workspace(api, cell, uuid(kPB1)).ok());
}

}  // namespace
}  // namespace qx::tools::testing
