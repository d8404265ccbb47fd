// The memory tool's node and decision actions, and the memory_create_node
// tool, against the fake service.
#include "mcp-tools/domains/memory/node_actions.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-tools/domains/memory/create_node_tool.hpp"
#include "mcp-tools/domains/memory/nodes.hpp"
#include "node_fixture.hpp"

namespace qx::testing::memory_nodes {
namespace {

using nlohmann::json;
using tools::MemoryInput;

// Routes are registered under the bare path, while recorded traffic includes the query. That is
// why the listing path and the full lookup target, with its limit of 100, are separate constants.
const std::string kListing = "/api/v1/memory/nodes/workspace/" + std::string(kWs);
const std::string kLookupTarget = kListing + "?limit=100";

std::string node_path(std::string_view id) { return "/api/v1/memory/nodes/" + std::string(id); }

// Builds the body of a listing reply, {"items": [{"id", "title"}]}. An empty argument gives an
// empty items array, which is still a valid listing.
std::string nodes_listing(
    std::initializer_list<std::pair<std::string_view, std::string_view>> items) {
  json list = json::array();
  for (const auto& [title, id] : items) list.push_back({{"id", id}, {"title", title}});
  return json{{"items", list}}.dump();
}

class NodeArmTest : public NodeToolsTest {
 protected:
  // Runs one action with a new client. The client and the call are named locals so that both live
  // until the action has returned.
  Result<types::ToolResult, types::ClientError> run(MemoryInput input) {
    const auto c = make_client();
    const tools::MemoryCall call = call_of(std::move(input), c);
    return tools::run_memory_node_action(call);
  }
  // Sets the action word alone; each test adds just the members its case needs, so everything else
  // counts as absent.
  static MemoryInput action(std::string word) {
    MemoryInput in;
    in.action = std::move(word);
    return in;
  }
};

// Missing members are reported before any request goes out. When both are missing, node_type is
// named before title, and the create messages repeat the action word the caller used. The
// supersede case holds "x", which is no id, and still fails on new_content, so the reference is
// not looked up first.
TEST_F(NodeArmTest, PresenceChecksComeFirst) {
  struct Case {
    MemoryInput input;
    std::string message;
  };
  MemoryInput supersede = action("supersede_node");
  supersede.node_id = "x";
  MemoryInput create_node = action("create_node");
  create_node.title = "T";
  MemoryInput no_title = action("create_node");
  no_title.node_type = "fact";
  const Case cases[] = {
      {action("create"), "node_type is required for create"},
      {create_node, "node_type is required for create_node"},
      {no_title, "title is required for create_node"},
      {action("get_node"), "node_id is required"},
      {action("supersede_node"), "node_id is required"},
      {supersede, "new_content is required"},
      {action("create_decision"), "title is required"},
      {action("decision_action"), "decision_id is required"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.input.action);
    auto done = run(k.input);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(types::to_string(done.error()), "Validation error: " + k.message);
  }
  // Checked once after the loop: none of the cases may have reached the service.
  EXPECT_EQ(fake.request_count(), 0u);
}

// With both members present but bad, the type is judged first, so " goal " with a blank title
// reports the type. The message quotes the word with its spaces. "note" is an accepted type, which
// lets the blank title be reported.
TEST_F(NodeArmTest, CreateNodeChecksTheTypeBeforeTheTitle) {
  struct Case {
    std::string node_type;
    std::string title;
    std::string message;
  };
  const Case cases[] = {
      {"facts", "T",
       "Invalid node_type: facts (expected one of: fact, decision, preference, constraint, "
       "habit, lesson, goal, risk, term)"},
      {" goal ", "   ",
       "Invalid node_type:  goal  (expected one of: fact, decision, preference, constraint, "
       "habit, lesson, goal, risk, term)"},
      {"note", "   ", "title is required"},
  };
  for (const auto& k : cases) {
    MemoryInput in = action("create_node");
    in.node_type = k.node_type;
    in.title = k.title;
    auto done = run(in);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(types::to_string(done.error()), "Validation error: " + k.message);
  }
  EXPECT_EQ(fake.request_count(), 0u);
}

// Words are trimmed and matched without regard to case, then mapped to the service's capitalized
// form. "insight" and "note" have no form of their own and become "Fact".
TEST_F(NodeArmTest, NodeTypeWords) {
  struct Case {
    const char* word;
    const char* service;
  };
  for (const Case& k :
       {Case{" insight ", "Fact"}, Case{"NOTE", "Fact"}, Case{"Fact", "Fact"},
        Case{"HABIT", "Habit"}, Case{"lesson", "Lesson"}, Case{"decision", "Decision"},
        Case{"Preference", "Preference"}, Case{"constraint\n", "Constraint"}}) {
    auto mapped = tools::normalize_node_type(k.word);
    ASSERT_TRUE(mapped.ok()) << k.word;
    EXPECT_EQ(*mapped, k.service);
  }
  // These words produce an error instead of a default. "fact s" shows that trimming stops at the
  // ends: an inner space is not removed.
  for (const char* word : {"term", "risk", "goal", "idea", "", "fact s"}) {
    EXPECT_FALSE(tools::normalize_node_type(word).ok()) << word;
  }
}

// The input passes through two renamings on its way out: title is sent as "summary" and content as
// "details". The title keeps its spaces, although a title of spaces alone would be refused, while
// the type goes out normalized.
TEST_F(NodeArmTest, CreateNodeReply) {
  fake.route("POST", "/api/v1/memory/nodes", replies::json(R"({"id":"n1","node_type":"Fact"})"));
  MemoryInput in = action("create_node");
  in.node_type = " note ";
  in.title = " Title ";
  in.content = "body";
  auto done = run(in);
  ASSERT_TRUE(done.ok()) << types::to_string(done.error());
  EXPECT_EQ(text_of(*done), "Node created (ID: n1).\nProgress: completed.");
  const json body = body_of(0);
  EXPECT_EQ(body["node_type"], "Fact");
  EXPECT_EQ(body["summary"], " Title ");
  EXPECT_EQ(body["details"], "body");
  // The structured reply is the service's object with operation_status and user_visibility_hint
  // added to it, so the service's own members stay at the top level.
  EXPECT_EQ(structured_of(*done),
            (json{{"id", "n1"},
                  {"node_type", "Fact"},
                  {"operation_status", {{"operation", "create_node"}, {"state", "completed"}}},
                  {"user_visibility_hint",
                   {{"announce_now", "Node saved successfully."},
                    {"note",
                     "Node creation is synchronous and complete when this response is "
                     "returned."}}}}));

  // An id that is no string, or sits deeper, reads "unknown".
  fake.route("POST", "/api/v1/memory/nodes", replies::json(R"({"node":{"id":"n2"}})"));
  done = run(in);
  ASSERT_TRUE(done.ok());
  EXPECT_EQ(text_of(*done), "Node created (ID: unknown).\nProgress: completed.");
}

// get_node fetches the listing before the node for any reference. With an id the listing cannot
// change the target, but the request is still made and its failure still counts.
TEST_F(NodeArmTest, GetNodeListsFirstEvenForAnId) {
  fake.route("GET", kListing, replies::json(nodes_listing({{"Deploy checklist", kIdA}})));
  fake.route("GET", node_path(kIdA), replies::json(R"({"id":7,"content":"c"})"));
  MemoryInput in = action("get_node");
  in.node_id = " " + std::string(kIdA) + " ";
  auto done = run(in);
  ASSERT_TRUE(done.ok()) << types::to_string(done.error());
  EXPECT_EQ(traffic(),
            (std::vector<std::string>{"GET " + kLookupTarget, "GET " + node_path(kIdA)}));
  // The reply has a numeric id, no type and no title, so all three fallbacks show at once. The
  // structured content keeps the 7 as the service sent it.
  EXPECT_EQ(text_of(*done), "[unknown] Untitled\nID: unknown");
  EXPECT_EQ(structured_of(*done), (json{{"id", 7}, {"content", "c"}}));

  // By title: the note, then a blank line.
  fake.clear_requests();
  fake.route("GET", node_path(kIdA),
             replies::json(R"({"id":"n","type":"Fact","summary":"Deploy checklist"})"));
  // "deploy" is only part of "Deploy checklist", so the match is inexact and the note is put in
  // front of the node.
  in.node_id = "deploy";
  done = run(in);
  ASSERT_TRUE(done.ok()) << types::to_string(done.error());
  EXPECT_EQ(text_of(*done), "Resolved \"deploy\" to Deploy checklist (id: " + std::string(kIdA) +
                                ").\n\n[Fact] Deploy checklist\nID: n");

  // A failed listing fails the call, whatever the reference.
  fake.clear_requests();
  fake.route("GET", kListing, replies::error(422, "bad scope"));
  in.node_id = std::string(kIdA);
  EXPECT_FALSE(run(in).ok());
  // One request means the action stopped at the listing and did not go on to fetch the node.
  EXPECT_EQ(traffic().size(), 1u);
}

TEST_F(NodeArmTest, UpdateNode) {
  // The listing is empty, yet the id below resolves, because an id is not required to appear in
  // it.
  fake.route("GET", kListing, replies::json(nodes_listing({})));
  fake.route("PUT", node_path(kIdA), replies::json(R"({"id":"x"})"));
  MemoryInput in = action("update_node");
  in.node_id = std::string(kIdA);
  auto refused = run(in);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(types::to_string(refused.error()),
            "Validation error: update_node requires at least one of: title, content (or "
            "new_content), metadata");
  // The check for something to update runs after the reference is resolved, so a refused update
  // still costs the listing request but sends no PUT.
  EXPECT_EQ(traffic(), std::vector<std::string>{"GET " + kLookupTarget});

  fake.clear_requests();
  in.new_content = "fresh text";
  auto done = run(in);
  ASSERT_TRUE(done.ok()) << types::to_string(done.error());
  // Request 0 is the listing and request 1 the PUT. new_content is sent under the name "content",
  // and members the caller left out are not sent.
  EXPECT_EQ(fake.requests()[1].body, R"({"content":"fresh text"})");
  // The text shows the id that was resolved, not the "x" in the service's reply, which appears
  // only in the structured content.
  EXPECT_EQ(text_of(*done), "Node updated: " + std::string(kIdA) + ".\nProgress: completed.");
  EXPECT_EQ(
      structured_of(*done),
      (json{{"id", "x"},
            {"operation_status", {{"operation", "update_node"}, {"state", "completed"}}},
            {"user_visibility_hint",
             {{"announce_now", "Node update completed."},
              {"note",
               "Node update is synchronous and complete when this response is returned."}}}}));

  // content wins over new_content.
  fake.clear_requests();
  // Being set is what matters, not being non-empty: an empty content still beats new_content and
  // is sent, which clears the text.
  in.content = "";
  ASSERT_TRUE(run(in).ok());
  EXPECT_EQ(fake.requests()[1].body, R"({"content":""})");
}

TEST_F(NodeArmTest, BulkDeleteTakesExactMatchesOnly) {
  // Three titles equal "old note" once case and punctuation are ignored. "Old notebook" only
  // contains it, and has no DELETE route.
  const std::string listing =
      nodes_listing({{"Old note", kIdA},
                     {"old-note", kIdB},
                     {"Old NOTE!", kIdC},
                     {"Old notebook", "dddddddd-1111-4222-8333-444444444444"}});
  fake.route("GET", kListing, replies::json(listing));
  fake.route("DELETE", node_path(kIdA), replies::no_content());
  // The failure sits in the middle so the test can show that the remaining deletes still run. The
  // other two succeed with different replies, one without a body and one with an empty object.
  fake.route("DELETE", node_path(kIdB), replies::error(409, "locked"));
  fake.route("DELETE", node_path(kIdC), replies::json("{}"));
  MemoryInput in = action("delete_node");
  in.node_id = " old note ";
  in.delete_all = true;
  auto done = run(in);
  ASSERT_TRUE(done.ok()) << types::to_string(done.error());
  const std::string text = text_of(*done);
  // Unlike the lookup messages, the bulk summary quotes the reference trimmed.
  EXPECT_TRUE(text.starts_with("Bulk delete for \"old note\": 2 node(s) deleted, 1 error(s).\n"))
      << text;
  // Stops at the colon, because what follows is the error's own text and is not fixed here.
  EXPECT_NE(text.find("- FAILED \"old-note\" (" + std::string(kIdB) + "): "), std::string::npos)
      << text;
  EXPECT_NE(text.find("- deleted \"Old note\" (" + std::string(kIdA) + ")\n"), std::string::npos);
  EXPECT_EQ(structured_of(*done), (json{{"deleted", 2}, {"errors", 1}, {"matched", 3}}));
  // One listing and three deletes. A fifth request would mean the notebook had been targeted too.
  EXPECT_EQ(fake.request_count(), 4u);

  // Fuzzy candidates alone delete nothing.
  fake.clear_requests();
  // delete_all is still set. "note" is part of every title but equals none, and a bulk delete must
  // not act on partial hits, so the call ends after the listing.
  in.node_id = "note";
  auto refused = run(in);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(types::to_string(refused.error()),
            "Validation error: No exact node matches for \"note\" to bulk-delete. Use list_nodes "
            "to inspect IDs.");
  EXPECT_EQ(fake.request_count(), 1u);
}

// Without delete_all a title resolves to one node. The match is exact, so no note comes before the
// text, and the service's reply is passed on as the structured content.
TEST_F(NodeArmTest, SingleDelete) {
  fake.route("GET", kListing, replies::json(nodes_listing({{"Runbook", kIdA}})));
  fake.route("DELETE", node_path(kIdA), replies::json(R"({"deleted":true})"));
  MemoryInput in = action("delete_node");
  in.node_id = "Runbook";
  auto done = run(in);
  ASSERT_TRUE(done.ok()) << types::to_string(done.error());
  EXPECT_EQ(text_of(*done), "Node deleted successfully.");
  EXPECT_EQ(structured_of(*done), (json{{"deleted", true}}));
}

// Here node_type is a filter and skips the normalizing that creation applies: the spaces are kept,
// appearing as %20, and the word is not mapped. The caller's limit of 5 goes into the query as
// given.
TEST_F(NodeArmTest, ListNodesSendsTheFilterAsGiven) {
  fake.route("GET", kListing, replies::json(nodes_listing({{"A", kIdA}})));
  MemoryInput in = action("list_nodes");
  in.node_type = " Preference ";
  in.limit = 5;
  auto done = run(in);
  ASSERT_TRUE(done.ok()) << types::to_string(done.error());
  EXPECT_EQ(traffic(),
            std::vector<std::string>{"GET " + kListing + "?node_type=%20Preference%20&limit=5"});
  EXPECT_EQ(structured_of(*done), json::parse(nodes_listing({{"A", kIdA}})));
}

TEST_F(NodeArmTest, SupersedeNode) {
  const std::string link = node_path(kIdA) + "/supersede";
  // Superseding starts by reading the old node, so this reply carries its workspace, type and
  // summary.
  fake.route("GET", node_path(kIdA),
             replies::json(R"({"workspace_id":")" + std::string(kWs) +
                           R"(","node_type":"Fact","summary":"S"})"));
  fake.route("POST", "/api/v1/memory/nodes", replies::json(R"({"id":"new-1"})"));
  fake.route("POST", link, replies::json("{}"));
  MemoryInput in = action("supersede_node");
  in.node_id = std::string(kIdA);
  in.new_content = "replacement";
  auto done = run(in);
  ASSERT_TRUE(done.ok()) << types::to_string(done.error());
  // An id needs no listing.
  EXPECT_EQ(traffic(), (std::vector<std::string>{"GET " + node_path(kIdA),
                                                 "POST /api/v1/memory/nodes", "POST " + link}));
  EXPECT_EQ(text_of(*done), "Node superseded: " + std::string(kIdA) + " \u2192 new-1.");

  // Two titles containing the text: candidates, nothing superseded.
  fake.clear_requests();
  fake.route(
      "GET", kListing,
      replies::json(nodes_listing({{"auth token rotation", kIdA}, {"auth token ttl", kIdB}})));
  // Both titles contain the text and score the same, so no winner is chosen. The call still
  // succeeds, with the candidates as its reply, and the single listing request proves nothing was
  // written.
  in.node_id = "auth token";
  done = run(in);
  ASSERT_TRUE(done.ok()) << types::to_string(done.error());
  EXPECT_TRUE(text_of(*done).starts_with("[CANDIDATES] Multiple nodes match \"auth token\""))
      << text_of(*done);
  EXPECT_EQ(traffic(), std::vector<std::string>{"GET " + kLookupTarget});

  // A clear winner: superseded with the note.
  fake.clear_requests();
  // Replaces the two-title listing with one title, which removes the tie. The node, create and
  // link routes from the start of the test are used again.
  fake.route("GET", kListing, replies::json(nodes_listing({{"auth token rotation", kIdA}})));
  in.node_id = "rotation";
  done = run(in);
  ASSERT_TRUE(done.ok()) << types::to_string(done.error());
  // This note has its own wording, with "node" and a bold title, and is followed by one newline
  // where get_node leaves a blank line.
  EXPECT_EQ(text_of(*done),
            "Resolved node \"rotation\" to **auth token rotation** (id: " + std::string(kIdA) +
                ").\nNode superseded: " + std::string(kIdA) + " \u2192 new-1.");

  fake.clear_requests();
  in.node_id = "kafka";
  auto refused = run(in);
  // No match is an error, unlike the ambiguous case above, and its message builds the caller's
  // text into a ready search call.
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(types::to_string(refused.error()),
            "Validation error: No nodes match \"kafka\". Use memory(action=\"list_nodes\") or "
            "memory(action=\"search\", query=\"kafka\") to find the node id.");
}

// A 403 becomes a successful reply with zero decisions, so lost workspace access does not fail the
// call. A 404 stays an Http error; widening the mapping would hide real failures behind an empty
// list.
TEST_F(NodeArmTest, DecisionsMapsAccessDriftOnly) {
  fake.route("GET", "/api/v1/memory/decisions", replies::error(403, "no access"));
  auto drift = run(action("decisions"));
  ASSERT_TRUE(drift.ok()) << types::to_string(drift.error());
  EXPECT_TRUE(text_of(*drift).starts_with("Loaded 0 decisions (workspace access drift). "))
      << text_of(*drift);

  fake.route("GET", "/api/v1/memory/decisions", replies::error(404, "gone"));
  auto missing = run(action("decisions"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), types::ClientErrorKind::Http);
}

TEST_F(NodeArmTest, DecisionActionTakesNodeIdAsTheReference) {
  fake.route("POST", "/api/v1/memory/decisions/" + std::string(kIdB) + "/actions",
             replies::json(R"({"applied":true})"));
  MemoryInput in = action("decision_action");
  // decision_id is left unset, and node_id takes its place as the reference.
  in.node_id = std::string(kIdB);
  in.decision_action = "verify";
  auto done = run(in);
  ASSERT_TRUE(done.ok()) << types::to_string(done.error());
  // An id needs no lookup, so the one request is the action itself.
  EXPECT_EQ(traffic().size(), 1u);

  // The reference is valid here, so the refusal is about the missing action word alone.
  MemoryInput no_word = action("decision_action");
  no_word.decision_id = std::string(kIdB);
  auto refused = run(no_word);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(types::to_string(refused.error()),
            "Validation error: decision_action is required (one of: supersede, dispute, verify, "
            "invalidate, choose_successor)");
}

class CreateNodeToolTest : public NodeToolsTest {
 protected:
  // Makes a new tool with its own client on each call; requests from all of them end up in the
  // same fake.
  tools::ToolHandle tool() { return tools::make_memory_create_node_tool({make_client(), nullptr}); }
};

TEST_F(CreateNodeToolTest, Schema) {
  const auto t = tool();
  EXPECT_EQ(t->definition().title, "Create Memory Node");
  const json schema = t->input_schema();
  EXPECT_EQ(schema["description"], "Create a memory node");
  EXPECT_EQ(schema["required"], (json{"node_type", "title"}));
  // Metadata is not offered to callers, and the count of five below catches any other member added
  // to the schema.
  EXPECT_FALSE(schema["properties"].contains("metadata"));
  EXPECT_EQ(schema["properties"].size(), 5u);
  EXPECT_EQ(schema["properties"]["node_type"]["enum"],
            (json{"fact", "decision", "preference", "constraint", "habit", "lesson", "goal", "risk",
                  "term"}));
}

// Missing members are reported before bad values, and a bad type before a blank title, as in the
// memory tool's create_node. None of the refusals sends a request.
TEST_F(CreateNodeToolTest, Refusals) {
  struct Case {
    json arguments;
    std::string message;
  };
  const Case cases[] = {
      {json{{"title", "T"}}, "missing field `node_type`"},
      {json{{"node_type", "fact"}}, "missing field `title`"},
      {json{{"node_type", "idea"}, {"title", "T"}},
       "Invalid node_type: idea (expected one of: fact, decision, preference, constraint, "
       "habit, lesson, goal, risk, term)"},
      {json{{"node_type", "idea"}, {"title", " "}},
       "Invalid node_type: idea (expected one of: fact, decision, preference, constraint, "
       "habit, lesson, goal, risk, term)"},
      {json{{"node_type", "fact"}, {"title", "   "}}, "title is required"},
  };
  const auto t = tool();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.arguments.dump());
    auto done = t->call(k.arguments);
    ASSERT_FALSE(done.ok());
    // Looks for the message inside the error text, so any wording around it is not fixed by this
    // test.
    EXPECT_NE(types::to_string(done.error()).find(k.message), std::string::npos)
        << types::to_string(done.error());
  }
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(CreateNodeToolTest, RequestAndReplyText) {
  struct Case {
    std::string reply;
    std::string text;
  };
  // The replies walk through the fallbacks. A "data" wrapper is opened. An absent node_type gives
  // way to "type", as with Habit, but a null one does not and reads "unknown". A title that is not
  // a string becomes "Untitled", and a reply that is an array falls back on all three values.
  const Case cases[] = {
      {R"({"id":"abc","node_type":"Fact","title":"T"})", "Created Fact node: T\nID: abc"},
      {R"({"data":{"id":"abc","node_type":"Fact","summary":"S"}})",
       "Created Fact node: S\nID: abc"},
      {R"({"id":"abc","node_type":null,"type":"Fact"})", "Created unknown node: Untitled\nID: abc"},
      {R"({"type":"Habit","title":3})", "Created Habit node: Untitled\nID: unknown"},
      {R"(["x"])", "Created unknown node: Untitled\nID: unknown"},
  };
  const auto t = tool();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.reply);
    // Clearing on each turn keeps body_of(0) and the request count about the current case.
    fake.clear_requests();
    fake.route("POST", "/api/v1/memory/nodes", replies::json(k.reply));
    // metadata is accepted without an error but must not reach the service. Content is left out to
    // show that "details" is then absent from the body, not sent empty.
    auto done = t->call(
        json{{"node_type", " Insight "}, {"title", "  spaced  "}, {"metadata", {{"k", "v"}}}});
    ASSERT_TRUE(done.ok()) << types::to_string(done.error());
    EXPECT_EQ(text_of(*done), k.text);
    ASSERT_EQ(fake.request_count(), 1u);
    const json body = body_of(0);
    EXPECT_EQ(body["node_type"], "Fact");
    // The title is checked for being blank but sent with its spaces, as the memory tool's
    // create_node does.
    EXPECT_EQ(body["summary"], "  spaced  ");
    EXPECT_FALSE(body.contains("metadata"));
    EXPECT_FALSE(body.contains("details"));
    EXPECT_EQ(body["workspace_id"], kWs);
  }
}

}  // namespace
}  // namespace qx::testing::memory_nodes
