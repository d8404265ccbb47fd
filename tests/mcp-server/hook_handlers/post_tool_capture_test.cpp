// The binding a successful init or project indexing call confirmed, taken
// from a real bound checkout: the call's input, result and the checkout's
// own config must agree, and the config must still describe the checkout.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-server/hook_handlers/binding_capture.hpp"
#include "mcp-session/auto_init.hpp"
#include "mcp-session/git_fixture.hpp"
#include "support/settings_scope.hpp"

namespace qx::server::hooks {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::testing::ScopedSettings;
using qx::testing::TempDir;

// The first two ids are written into the checkout's config by the fixture. The third is a
// well-formed id that the config does not hold, so a case using it fails through disagreement and
// not through parsing.
constexpr const char* kCaptureWorkspace = "11111111-1111-4111-8111-111111111111";
constexpr const char* kCaptureProject = "33333333-3333-4333-8333-333333333333";
constexpr const char* kCaptureOther = "44444444-4444-4444-8444-444444444444";

// Each test starts from a fresh repository that was really bound through `auto_init_folder`, so
// the config under test is one the product's own writer made. Tests then break one thing at a
// time.
class BindingCapture : public qx::testing::GitFixture {
 protected:
  // HOME has to point into the temporary folder before the binding is made, because binding also
  // writes to the user's state folder. The member initialiser runs ahead of the constructor body,
  // which gives that order.
  BindingCapture() : settings({{"HOME", (dir.path() / "home").string()}}) {
    fs::create_directories(dir.path() / "home");
    // Captured folders are compared with this path as text, so it has to be in resolved form.
    repo = canonical(make_repo("repo"));
    fs::create_directories(repo / "src");
    // "Team" and "App" end up in the config and are the names later tests expect when a response
    // brings none.
    auto bound = session::auto_init_folder(repo.string(), *types::Uuid::parse(kCaptureWorkspace), "Team",
                                           *types::Uuid::parse(kCaptureProject), std::string("App"));
    EXPECT_TRUE(bound);
  }

  // Input and response are JSON text, and a parse error would throw out of the test. That is why a
  // plain string result is written with its quotes, as R"("ok")".
  std::optional<ToolCallBinding> capture(const std::string& input, const std::string& response,
                                         const fs::path& cwd) {
    return capture_binding_from_tool_call(json::parse(input), json::parse(response), cwd.string());
  }
  fs::path config_file() const { return repo / ".quorvelantrix" / "config.json"; }
  // Changes the config on disk, so several edits in one test build on each other.
  void edit_config(const std::function<void(json&)>& edit) {
    json config = json::parse(TempDir::read(config_file()));
    edit(config);
    TempDir::write(config_file(), config.dump(2));
  }

  // Built from `dir`, which belongs to the base class and therefore exists already.
  ScopedSettings settings;
  fs::path repo;
};

// Neither the input nor the response names a folder, an id or a name, so the folder comes from
// `cwd` and everything else from the config.
TEST_F(BindingCapture, AgreeingSourcesGiveTheBinding) {
  const auto got = capture(R"({"action":"index"})", R"({"content":[{"type":"text","text":"ok"}]})", repo);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->folder, repo.string());
  EXPECT_EQ(got->workspace_id.to_string(), kCaptureWorkspace);
  EXPECT_EQ(got->project_id.to_string(), kCaptureProject);
  EXPECT_EQ(got->workspace_name, "Team");
  EXPECT_EQ(got->project_name, "App");
}

TEST_F(BindingCapture, FolderAndIdAgreement) {
  fs::create_symlink(repo, dir.path() / "alias");
  // A second repository that was not bound. A response that names it disagrees with the folder of
  // the call.
  const std::string elsewhere = canonical(make_repo("elsewhere")).string();
  const std::string repo_text = repo.string();
  const std::string alias = (dir.path() / "alias").string();
  struct Case {
    const char* label;
    std::string input;
    std::string response;
    fs::path cwd;
    bool binds;
  };
  // Folders are compared after links are resolved, so `alias` agrees with the checkout and
  // `elsewhere` does not. Ids are trimmed before they are compared. An id that is null counts as
  // absent, but one of another type, such as 5, refuses the binding. Spellings of one key are not
  // ranked either: `projectId` and `project_id` with different values refuse it.
  const Case cases[] = {
      {"the folder from the input", R"({"path":")" + repo_text + R"("})", R"("ok")", dir.path(), true},
      {"a file path names its folder", R"({"folder_path":"README.md"})", R"("ok")", repo, true},
      {"a missing folder under the checkout binds the checkout",
       R"({"path":")" + repo_text + R"(/missing"})", R"("ok")", dir.path(), true},
      {"no folder key: the working folder", R"({})", R"("ok")", repo, true},
      {"a blank folder key: the working folder", R"({"path":"  "})", R"("ok")", repo, true},
      {"a subfolder has no config of its own", R"({"path":"src"})", R"("ok")", repo, false},
      {"structured content names another folder", R"({})",
       R"({"structuredContent":{"path":")" + elsewhere + R"("}})", repo, false},
      {"structured content names it through a link", R"({})",
       R"({"structuredContent":{"folderPath":")" + alias + R"("}})", repo, true},
      {"the response names another folder", R"({})", R"({"path":")" + elsewhere + R"("})", repo, false},
      {"a null structuredContent falls back to the response", R"({})",
       R"({"structuredContent":null,"structured_content":{"path":")" + elsewhere + R"("}})", repo,
       true},
      {"structured_content when structuredContent is absent", R"({})",
       R"({"structured_content":{"path":")" + elsewhere + R"("}})", repo, false},
      {"a workspace id that is a number", R"({"workspace_id":5})", R"("ok")", repo, false},
      {"a null workspace id is ignored", R"({"workspace_id":null})", R"("ok")", repo, true},
      {"the resolved project id agrees", R"({})",
       R"({"resolved_project_id":" )" + std::string(kCaptureProject) + R"( "})", repo, true},
      {"the body's project differs", R"({})",
       R"({"structuredContent":{"project":{"id":")" + std::string(kCaptureOther) + R"("}}})", repo, false},
      {"two ids that differ in one value", R"({"projectId":")" + std::string(kCaptureProject) +
       R"(","project_id":")" + std::string(kCaptureOther) + R"("})", R"("ok")", repo, false},
      {"the input's workspace differs", R"({"workspace":{"id":")" + std::string(kCaptureOther) + R"("}})",
       R"("ok")", repo, false},
  };
  for (const Case& c : cases) {
    // The label is printed on a mismatch, and EXPECT lets the remaining cases run.
    EXPECT_EQ(capture(c.input, c.response, c.cwd).has_value(), c.binds) << c.label;
  }
}

TEST_F(BindingCapture, ConfigKeysAndItsCheck) {
  // First step: the project id is left under its camel-case key alone.
  edit_config([](json& c) {
    c["projectId"] = c["project_id"];
    c.erase("project_id");
  });
  // The capture reads the camel-case id, but the checkout check holds the
  // config to the members the binding writers record.
  EXPECT_FALSE(capture("{}", R"("ok")", repo)) << "projectId alone";

  // Puts `project_id` back before the workspace id goes, so the missing workspace is the one thing
  // left to refuse.
  edit_config([](json& c) {
    c["project_id"] = c["projectId"];
    c.erase("workspace_id");
  });
  EXPECT_FALSE(capture("{}", R"("ok")", repo)) << "no workspace key";

  // With both ids whole again, a `checkout_root` that names another place has to be enough to
  // refuse the config.
  edit_config([](json& c) {
    c["workspace_id"] = kCaptureWorkspace;
    c["checkout_root"] = "/elsewhere";
  });
  EXPECT_FALSE(capture("{}", R"("ok")", repo)) << "a config copied from another checkout";

  // Text that does not parse must give an empty result, not an exception that leaves the capture.
  TempDir::write(config_file(), "{not json");
  EXPECT_FALSE(capture("{}", R"("ok")", repo));
}

TEST_F(BindingCapture, DisplayNames) {
  struct Case {
    const char* response;
    std::optional<std::string> workspace;
    std::optional<std::string> project;
  };
  // The first spelling present wins even when its type is wrong: `workspace_name` 7 hides
  // `workspaceName` "W". The search then goes on to the nested `workspace.name`, giving "Nested",
  // and without that to the config's "Team". The two names are looked up apart from each other, so
  // one can come from the response and the other from the config.
  const Case cases[] = {
      {R"({"structuredContent":{"workspace_name":"W","projectName":"P"}})", "W", "P"},
      {R"({"structuredContent":{"workspace_name":7,"workspaceName":"W",
          "workspace":{"name":"Nested"}}})", "Nested", "App"},
      {R"({"structuredContent":{"workspace_name":7,"workspaceName":"W"}})", "Team", "App"},
      {R"({"workspaceName":"Top","project":{"name":"Nested","id":null}})", "Top", "Nested"},
      {R"("ok")", "Team", "App"},
  };
  for (const Case& c : cases) {
    const auto got = capture("{}", c.response, repo);
    // Stops here when nothing was captured, since the next lines dereference the result.
    ASSERT_TRUE(got) << c.response;
    EXPECT_EQ(got->workspace_name, c.workspace) << c.response;
    EXPECT_EQ(got->project_name, c.project) << c.response;
  }
  // A name that is missing and a name of the wrong type both come back empty, and neither stops
  // the binding, because names are for display and the ids still agree.
  edit_config([](json& c) {
    c.erase("workspace_name");
    c["project_name"] = 3;
  });
  const auto bare = capture("{}", R"("ok")", repo);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->workspace_name, std::nullopt);
  EXPECT_EQ(bare->project_name, std::nullopt);
}

}  // namespace
}  // namespace qx::server::hooks
