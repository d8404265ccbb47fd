// The quick session initialisation of a context turn: the folder's
// repository address from a real checkout, and what is read from the
// answer.
#include "mcp-tools/domains/context/context_session_init.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "mcp-session/session_fixture.hpp"
#include "mcp-tools/session_fixture.hpp"
#include "support/settings_scope.hpp"

namespace qx::tools {
namespace {

using Json = nlohmann::json;

// The command goes through the shell with its output thrown away, so only the exit status tells
// success. A fatal assertion in a void helper returns from the helper alone; the calling test goes
// on with its next line. The folder stands between single quotes, so its path must not contain
// one.
void git(const std::filesystem::path& folder, const std::string& args) {
  const std::string command = "git -C '" + folder.string() + "' " + args + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(ContextSessionInit, RepositoryAddressOfAFolder) {
  testing::TempTree tree;
  // Git looks for per-user configuration under HOME. Pointing it at the temporary tree keeps the
  // settings of whoever runs the test out of the result.
  qx::testing::ScopedSettings settings({{"HOME", tree.root().string()}});
  const auto repo = tree.dir("repo");
  git(repo, "init -q");
  git(repo, "remote add origin git@github.com:Acme/Widgets.git");
  // The question is asked from a subfolder, so the checkout above it has to be found. The remote
  // was added in the git@host:path form and is expected back as an https address.
  auto url = folder_repository_url(tree.dir("repo/src").string());
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, "https://github.com/Acme/Widgets.git");

  const auto bare = tree.dir("no-remote");
  git(bare, "init -q");
  // The result has two levels: the outer one says a repository was found, the inner one whether it
  // has a remote. A fresh repository gives a present outer value holding nullopt.
  auto none = folder_repository_url(bare.string());
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);

  // Here the outer level is empty, because this folder was never initialised and the two
  // repositories are its siblings, not its parents.
  EXPECT_FALSE(folder_repository_url(tree.dir("plain").string()));
}

TEST(ContextSessionInit, IdsAndVersionNoticeOfTheAnswer) {
  // The two ids differ on purpose. The top-level one must win over the one inside data, and its
  // capital letters must parse to the same id as the lowercase text.
  const Json answer = {{"workspace_id", "AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA"},
                       {"project_id", 12},
                       {"data", {{"workspace_id", "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb"}}}};
  EXPECT_EQ(json_uuid_field(answer, "workspace_id"),
            types::Uuid::parse("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa").value());
  // A number in the field counts as no id, just like a missing field, an answer that is not an
  // object, or text that does not parse.
  EXPECT_EQ(json_uuid_field(answer, "project_id"), std::nullopt);
  EXPECT_EQ(json_uuid_field(answer, "missing"), std::nullopt);
  EXPECT_EQ(json_uuid_field(Json::array({"x"}), "workspace_id"), std::nullopt);
  EXPECT_EQ(json_uuid_field(Json{{"workspace_id", "not-a-uuid"}}, "workspace_id"), std::nullopt);

  struct Case {
    Json notice;
    std::optional<std::string> line;
  };
  // Only a boolean true in behind gives a line; the text "true" does not. A version that is
  // missing or not text, such as the number 105, prints as unknown, and a missing command falls
  // back to the default one.
  const Case cases[] = {
      {Json{{"behind", true}},
       "[VERSION_NOTICE] MCP update recommended (unknown -> unknown). Run `quorvelantrix-mcp "
       "update`."},
      {Json{{"behind", true}, {"current", "1.0.5"}, {"latest", "1.2.0"}, {"upgrade_command", "u"}},
       "[VERSION_NOTICE] MCP update recommended (1.0.5 -> 1.2.0). Run `u`."},
      {Json{{"behind", true}, {"current", 105}, {"latest", "1.2.0"}},
       "[VERSION_NOTICE] MCP update recommended (unknown -> 1.2.0). Run `quorvelantrix-mcp "
       "update`."},
      {Json{{"behind", false}, {"current", "1"}}, std::nullopt},
      {Json{{"behind", "true"}}, std::nullopt},
      {Json("behind"), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(version_notice_line(Json{{"version_notice", c.notice}}), c.line) << c.notice.dump();
  }
  EXPECT_EQ(version_notice_line(Json::array()), std::nullopt);
}

class ContextSessionInitRequest : public qx::testing::SessionFixture {};

TEST_F(ContextSessionInitRequest, PostsTheSharedBody) {
  fake.route("POST", "/api/v1/session/init",
             qx::testing::replies::json(R"({"workspace_id":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"})"));
  client::SessionInitRequestBody body;
  body.folder_path = "/nowhere/app";
  body.context_hint = "fix the login";
  body.allow_no_workspace = true;
  body.include_recent_memory = false;
  auto answer = context_session_init(api, body);
  ASSERT_TRUE(answer) << types::to_string(answer.error());
  EXPECT_TRUE(json_uuid_field(answer->get(), "workspace_id"));
  const auto requests = fake.requests();
  // This has to be fatal, since the next line indexes the first request.
  ASSERT_EQ(requests.size(), 1u);
  const Json sent = Json::parse(requests[0].body);
  EXPECT_EQ(sent["context_hint"], "fix the login");
  EXPECT_EQ(sent["allow_no_workspace"], true);
  EXPECT_EQ(sent["include_recent_memory"], false);
  EXPECT_TRUE(sent.contains("workspace_id"));  // the five scope members always go out
  // An unset project goes out as null instead of being left out. The const index operator of the
  // JSON library also requires the key to exist.
  EXPECT_TRUE(sent["project_id"].is_null());
}

}  // namespace
}  // namespace qx::tools
