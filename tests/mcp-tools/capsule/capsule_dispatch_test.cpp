// The capsule tool's frame: decoding before anything else, the action word
// lower-cased and matched exactly, unknown actions refused before any
// request.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-client/client_fixture.hpp"
#include "mcp-tools/domains/capsule/dispatch.hpp"
#include "mcp-tools/domains/capsule/tool.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// Each test drives the tool through its public run entry, so decoding, action lookup and the
// action's own checks happen in their real order. The request log of the inherited fake then shows
// whether anything was sent.
class CapsuleDispatchTest : public qx::testing::ClientFixture {
 protected:
  ToolOutcome call(json arguments) {
    auto tool = make_capsule_tool(CapsuleToolHandles{make_client(), nullptr, {}});
    ToolContext context{.name = "capsule"};
    return tool->run(std::move(arguments), context);
  }

  // An unexpected success becomes the word "succeeded", so it shows up as a plain text mismatch
  // instead of a read of an error that is not there. Validation errors give their bare text.
  static std::string message_of(const ToolOutcome& outcome) {
    if (outcome) return "succeeded";
    const auto* v = outcome.error().get<types::ClientError::Validation>();
    return v != nullptr ? v->text : types::to_string(outcome.error());
  }
};

// Starts with the full stop because it is joined directly to the echoed action: an empty action
// reads "Unknown action: . Available actions: ...". Names and order are written out by hand, so a
// new action must be added here too.
const std::string kCapsuleAvailable =
    ". Available actions: open, get, delete, list, create, share, chunk, stream, context_doc, "
    "bootstrap_prompt, graph, audit, list_shares, revoke_share, ack, primer, diff, schedule, "
    "schedule_list, schedule_delete, explain";

TEST_F(CapsuleDispatchTest, RefusalsComeBeforeAnyRequest) {
  struct Case {
    const char* name;
    json arguments;
    std::string message;
  };
  // The echoed action is lower-cased but not trimmed, hence the two spaces in the blank case. The
  // bytes C3 96 becoming C3 B6 show that lower-casing covers letters outside ASCII.
  const std::vector<Case> cases = {
      {"no arguments", json::object(), "missing field `action`"},
      {"a string", "open", "invalid type: string \"open\", expected struct CapsuleInput"},
      {"null", nullptr, "invalid type: null, expected struct CapsuleInput"},
      {"a leading blank", {{"action", " open"}}, "Unknown action:  open" + kCapsuleAvailable},
      {"empty", {{"action", ""}}, "Unknown action: " + kCapsuleAvailable},
      {"lower-cased in the message", {{"action", "EXPORT"}},
       "Unknown action: export" + kCapsuleAvailable},
      {"fully lower-cased", {{"action", "\xC3\x96PEN"}},
       "Unknown action: \xC3\xB6pen" + kCapsuleAvailable},
      {"a decode error wins over the action", {{"action", "nope"}, {"limit", "3"}},
       "invalid type: string \"3\", expected i64"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_of(call(c.arguments)), c.message) << c.name;
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(CapsuleDispatchTest, ActionsMatchAfterLowerCasing) {
  EXPECT_EQ(capsule_action_of("open"), &run_capsule_open);
  EXPECT_EQ(capsule_action_of("explain"), &run_capsule_explain);
  EXPECT_EQ(capsule_action_of("schedule_delete"), &run_capsule_schedule_delete);
  // The lookup itself does not fold case or trim; the frame must lower-case the word before
  // calling it.
  EXPECT_FALSE(capsule_action_of("OPEN").has_value());
  EXPECT_FALSE(capsule_action_of("open ").has_value());
  for (std::string_view action : CAPSULE_ACTIONS) {
    EXPECT_TRUE(capsule_action_of(action).has_value()) << action;
  }
  // Capitals reach the action: get's own check answers, not the frame.
  EXPECT_EQ(message_of(call({{"action", "GET"}})), "capsule_id is required");
  // An id made only of blanks counts as missing, with the same message as no id at all.
  EXPECT_EQ(message_of(call({{"action", "Delete"}, {"capsule_id", "  "}})),
            "capsule_id is required");
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace qx::tools
