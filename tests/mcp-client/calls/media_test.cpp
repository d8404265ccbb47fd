// Workspace content calls: the workspace rule, the parameter order, the
// joined content types and the untrimmed search text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-client/calls/media.hpp"
#include "mcp-client/client_fixture.hpp"

namespace qx::testing {
namespace {

// Checks the workspace content calls, the upload and index calls and the clip time parser by
// comparing exact paths, bodies and error texts. The path test builds its strings without a
// client; the tests that send something first route a reply on the fake, run the call and then
// read back what the fake recorded. The fixture holds both ids twice, as a Uuid for the arguments
// and as text for the expected targets.
constexpr std::string_view kMediaWorkspace = "12121212-1212-4121-8121-121212121212";
constexpr std::string_view kMediaProject = "34343434-3434-4343-8343-343434343434";

class MediaCallsTest : public ClientFixture {
 protected:
  types::Uuid workspace = types::Uuid::parse(kMediaWorkspace).value();
  types::Uuid project = types::Uuid::parse(kMediaProject).value();
  std::string ws = std::string(kMediaWorkspace);
  std::string pj = std::string(kMediaProject);
};

TEST_F(MediaCallsTest, PathsForListingAndSearch) {
  // With no defaults configured, every id in the paths below can only come from the query itself.
  const types::ClientConfig empty;
  client::WorkspaceContentQuery q;
  q.workspace_id = workspace;
  EXPECT_EQ(client::workspace_content_path(q, std::nullopt, empty).value(), "/workspaces/" + ws + "/content");
  EXPECT_EQ(client::workspace_content_path(q, std::string("architecture diagram"), empty).value(),
            "/workspaces/" + ws + "/content/search?q=architecture%20diagram");
  // Not trimmed: an empty text still sends q.
  EXPECT_EQ(client::workspace_content_path(q, std::string(""), empty).value(),
            "/workspaces/" + ws + "/content/search?q=");

  // The same query object is reused to the end of the test, so a member stays in force until it is
  // reset. The parameters come out as content_type, project_id, limit.
  q.content_types = std::vector<std::string>{"image", "video"};
  q.project_id = project;
  q.limit = 20;
  EXPECT_EQ(client::workspace_content_path(q, std::nullopt, empty).value(),
            "/workspaces/" + ws + "/content?content_type=image,video&project_id=" + pj + "&limit=20");

  // Each type is encoded, the joining commas are not; no clamping of the
  // limit; an empty list still names the parameter.
  q.content_types = std::vector<std::string>{"a b", "c,d"};
  q.project_id.reset();
  // The negative limit goes out as it is. The search text leads the query string with its blanks
  // kept, so " x " becomes %20x%20, and the comma inside "c,d" becomes %2C, which leaves exactly
  // one bare comma between the two types.
  q.limit = -3;
  EXPECT_EQ(client::workspace_content_path(q, std::string(" x "), empty).value(),
            "/workspaces/" + ws + "/content/search?q=%20x%20&content_type=a%20b,c%2Cd&limit=-3");
  // An empty list is still a present value, unlike an unset one, so the parameter name goes out
  // with nothing after it.
  q.content_types = std::vector<std::string>{};
  q.limit.reset();
  EXPECT_EQ(client::workspace_content_path(q, std::nullopt, empty).value(),
            "/workspaces/" + ws + "/content?content_type=");
}

TEST_F(MediaCallsTest, WorkspaceFallsBackToTheDefaultButTheProjectDoesNot) {
  // This client has no default workspace, so listing and searching must both be refused locally,
  // with the same text; the zero request count below shows that nothing was sent.
  auto refusing = make_client();
  for (const bool search : {false, true}) {
    auto r = search ? client::search_workspace_content(refusing, "x", {}) : client::list_workspace_content(refusing, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(types::to_string(r.error()), "Validation error: workspace_id is required for media operations");
  }
  EXPECT_EQ(fake.request_count(), 0u);

  fake.route("GET", "/api/v1/workspaces/:ws/content", replies::json(R"({"items":[{"id":"m1"}]})"));
  fake.route("GET", "/api/v1/workspaces/:ws/content/search", replies::json(R"({"items":[]})"));
  auto cfg = config();
  cfg.default_workspace_id = ws;
  // Both defaults are set, but only the workspace may show up. The targets below are compared
  // whole, so a project_id taken from the configuration would fail them.
  cfg.default_project_id = pj;
  auto c = make_client(cfg);
  auto listed = client::list_workspace_content(c, {});
  ASSERT_TRUE(listed.ok()) << types::to_string(listed.error());
  EXPECT_EQ(listed->get()["items"][0]["id"], "m1");
  client::WorkspaceContentQuery images;
  images.content_types = std::vector<std::string>{"image"};
  ASSERT_TRUE(client::search_workspace_content(c, "diagram", images).ok());

  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target, "/api/v1/workspaces/" + ws + "/content");
  EXPECT_EQ(sent[1].target, "/api/v1/workspaces/" + ws + "/content/search?q=diagram&content_type=image");
  EXPECT_EQ(sent[1].method, "GET");
}

TEST_F(MediaCallsTest, ServiceErrorsPassThrough) {
  fake.route("GET", "/api/v1/workspaces/:ws/content", replies::error(404, "no such workspace"));
  auto c = make_client();
  client::WorkspaceContentQuery q;
  q.workspace_id = workspace;
  auto r = client::list_workspace_content(c, q);
  ASSERT_FALSE(r.ok());
  // The typed lookup yields a pointer that is null for another kind of error, hence the assertion
  // before the status and message are read.
  const auto* http = r.error().get<types::ClientError::Http>();
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->status, 404);
  EXPECT_EQ(http->message, "no such workspace");
}

TEST_F(MediaCallsTest, UploadAndIndexBodiesWriteEveryMember) {
  // One wildcard route answers all four posts, so a wrong path would still get a reply; the
  // external target is therefore checked separately further down.
  fake.route("POST", "/api/v1/*", replies::json("{}"));
  auto c = make_client();
  // These Uuid locals hide the fixture's string members of the same names, which is why the
  // expected texts below are built from the constants.
  const auto ws = types::Uuid::parse(kMediaWorkspace).value();
  const auto pj = types::Uuid::parse(kMediaProject).value();
  ASSERT_TRUE(client::init_media_upload(c, ws,
                                        {.filename = "a.png",
                                         .size_bytes = 12,
                                         .content_type = "image",
                                         .tags = {},
                                         .project_id = std::nullopt})
                  .ok());
  ASSERT_TRUE(client::complete_media_upload(c, ws, "c1").ok());
  ASSERT_TRUE(client::index_external_media(c, ws,
                                           {.external_url = "https://x.test/v",
                                            .filename = "v",
                                            .content_type = std::nullopt,
                                            .tags = {"t"},
                                            .project_id = std::nullopt})
                  .ok());
  ASSERT_TRUE(client::index_external_media(c, ws,
                                           {.external_url = "https://x.test/v",
                                            .filename = "v",
                                            .content_type = "video",
                                            .tags = {},
                                            .project_id = pj})
                  .ok());
  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 4u);
  // The bodies are compared as raw text, so the alphabetical key order counts. An absent project
  // is written as null and an empty tag list as [], neither is left out.
  EXPECT_EQ(
      sent[0].body,
      R"({"content_type":"image","filename":"a.png","project_id":null,"size_bytes":12,"tags":[]})");
  // Completing an upload has no members to send, yet the body is an empty object and not an empty
  // string.
  EXPECT_EQ(sent[1].body, "{}");
  EXPECT_EQ(sent[2].target,
            "/api/v1/workspaces/" + std::string(kMediaWorkspace) + "/content/external");
  EXPECT_EQ(
      sent[2].body,
      R"({"content_type":null,"external_url":"https://x.test/v","filename":"v","project_id":null,)"
      R"("tags":["t"]})");
  EXPECT_EQ(sent[3].body,
            R"({"content_type":"video","external_url":"https://x.test/v","filename":"v",)"
            R"("project_id":")" +
                std::string(kMediaProject) + R"(","tags":[]})");
}

// Colon parts weigh 3600, 60 and 1, so "1:02:03" is 3600 + 120 + 3 = 3723. Outer blanks and
// trailing s letters are dropped from a plain number, but a suffix after a colon form, a blank
// inside, a fourth part, hex, inf and nan are refused.
TEST(ClipTime, SecondsFromTheWrittenForms) {
  const struct {
    const char* text;
    std::optional<double> want;
  } cases[] = {
      {"90", 90.0},          {"90s", 90.0},       {"90ss", 90.0},     {" 1:30 ", 90.0},
      {"1:02:03", 3723.0},   {"1:30.5", 90.5},    {"-5", -5.0},       {"+2.5e1", 25.0},
      {"1: 30", std::nullopt}, {"1:2:3:4", std::nullopt}, {"1:30s", std::nullopt},
      {"s", std::nullopt},   {"", std::nullopt},  {"inf", std::nullopt}, {"nan", std::nullopt},
      {"1:", std::nullopt},  {"0x10", std::nullopt}, {"9 0", std::nullopt},
  };
  for (const auto& c : cases) {
    // Optionals are compared, so a refusal cannot pass for zero seconds. Exact equality works
    // because values such as 90.5 have an exact double form.
    EXPECT_EQ(client::parse_clip_time_seconds(c.text), c.want) << "'" << c.text << "'";
  }
}

}  // namespace
}  // namespace qx::testing
