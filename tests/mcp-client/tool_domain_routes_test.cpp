// The fake's default tool-domain answers decode as the calls expect, so
// tool tests can lean on them; echoes carry back what was sent.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <variant>

#include "client_fixture.hpp"
#include "fake-service/tool_domain_routes.hpp"
#include "mcp-client/calls/answers.hpp"
#include "mcp-client/calls/feeds.hpp"
#include "mcp-client/calls/graph.hpp"
#include "mcp-client/calls/help.hpp"
#include "mcp-client/calls/media.hpp"
#include "mcp-client/calls/qa.hpp"
#include "mcp-client/calls/skills.hpp"

namespace qx::testing {
namespace {

constexpr std::string_view kRoutesWorkspace = "d0d0d0d0-d0d0-4d0d-8d0d-d0d0d0d0d0d0";

// Meant for well-formed literals: value() throws when the text does not parse.
types::Uuid routes_uuid(std::string_view text) { return types::Uuid::parse(text).value(); }

// The acknowledgement's eight members, closed.
struct RoutesAck {
  std::string schema_version;
  types::Uuid feedback_id;
  types::Uuid request_id;
  client::AnswerFeedbackTargetV1 target;
  // Starts as a different signal from the one the test sends, so the echo check cannot pass on a
  // default value.
  client::AnswerFeedbackSignalV1 signal = client::AnswerFeedbackSignalV1::Relevant;
  std::string status;
  std::string effect;
  std::string recorded_at;
};
// The pointer is never read; its type alone selects this overload when a RoutesAck is decoded.
const types::json::Record& describe(const RoutesAck*) {
  namespace j = types::json;
  using R = RoutesAck;
  // The record is built over this array and handed out by reference, so both need static storage
  // to outlive the call.
  static constexpr j::Field fields[] = {
      j::field<&R::schema_version>("schema_version"), j::field<&R::feedback_id>("feedback_id"),
      j::field<&R::request_id>("request_id"),         j::field<&R::target>("target"),
      j::field<&R::signal>("signal"),                 j::field<&R::status>("status"),
      j::field<&R::effect>("effect"),                 j::field<&R::recorded_at>("recorded_at"),
  };
  static constexpr j::Record record{"RoutesAck", fields};
  return record;
}

class ToolDomainRoutesTest : public ClientFixture {
 protected:
  // The base class is built first, so the fake already exists here, and the routes are in place
  // before a test makes its first call.
  ToolDomainRoutesTest() { install_tool_domain_routes(fake); }
  types::Uuid workspace = routes_uuid(kRoutesWorkspace);
};

TEST_F(ToolDomainRoutesTest, DefaultsDecodeAndEcho) {
  auto c = make_client();

  auto ground = client::ground_feeds(c, workspace, std::nullopt, std::string("x"), 5);
  ASSERT_TRUE(ground.ok()) << types::to_string(ground.error());
  EXPECT_TRUE(ground->get()["items"].empty());
  auto feed = client::ensure_feed(c, "workspace", workspace, std::nullopt);
  ASSERT_TRUE(feed.ok()) << types::to_string(feed.error());
  EXPECT_EQ(feed->get()["workspace_id"], std::string(kRoutesWorkspace));
  // A feed asked for without a project answers with an explicit null.
  EXPECT_TRUE(feed->get()["project_id"].is_null());

  client::WorkspaceContentQuery media;
  media.workspace_id = workspace;
  ASSERT_TRUE(client::list_workspace_content(c, media).ok());
  ASSERT_TRUE(client::search_workspace_content(c, "diagram", media).ok());
  ASSERT_TRUE(client::list_skills(c, {}).ok());
  // Only the status is set, so the "archived" read back below comes from this request, while the
  // version is supplied by the fake.
  client::SkillUpdateRequest archive;
  archive.status = "archived";
  auto updated = client::update_skill(c, workspace, archive);
  ASSERT_TRUE(updated.ok()) << types::to_string(updated.error());
  EXPECT_EQ(updated->get()["status"], "archived");
  EXPECT_TRUE(updated->get()["version"].is_number_integer());
  ASSERT_TRUE(client::graph_knowledge_related(c, {workspace, std::nullopt, std::nullopt, std::nullopt, std::nullopt}).ok());

  auto me = client::get_auth_me_json(c);
  ASSERT_TRUE(me.ok()) << types::to_string(me.error());
  EXPECT_EQ(me->get()["email"], std::string(kFakeUserEmail));
  // The call returns a variant, and holding a JsonValue is its success case.
  EXPECT_TRUE(std::holds_alternative<types::JsonValue>(client::api_get_json(c, "/mcp/version", std::chrono::seconds(2))));

  client::QaAskRequest ask;
  ask.question = "why?";
  ASSERT_TRUE(client::qa_ask(c, ask).ok());
  // The workspace id doubles as the answer's id; all that matters is that the same id and score
  // come back.
  auto feedback = client::qa_feedback(c, workspace, 1);
  ASSERT_TRUE(feedback.ok()) << types::to_string(feedback.error());
  EXPECT_EQ(feedback->answer_id, workspace);
  EXPECT_EQ(feedback->feedback_score, 1);

  client::AnswerFeedbackRequestV1 judged;
  judged.feedback_id = workspace;
  // Differs from feedback_id on purpose, so an echo that mixed up the two ids would fail the
  // comparison below.
  judged.request_id = routes_uuid("e0e0e0e0-e0e0-4e0e-8e0e-e0e0e0e0e0e0");
  judged.target = client::AnswerFeedbackOnItem{workspace};
  judged.signal = client::AnswerFeedbackSignalV1::WrongProject;
  // The template argument names the type to decode into, which is why RoutesAck needs its describe
  // function.
  auto ack = client::answer_feedback<RoutesAck>(c, judged);
  ASSERT_TRUE(ack.ok()) << types::to_string(ack.error());
  EXPECT_EQ(ack->request_id, judged.request_id);
  EXPECT_EQ(ack->target, judged.target);
  EXPECT_EQ(ack->signal, client::AnswerFeedbackSignalV1::WrongProject);
  // The request carries no status, so this value is the fake's own and not an echo.
  EXPECT_EQ(ack->status, "accepted");
}

}  // namespace
}  // namespace qx::testing
