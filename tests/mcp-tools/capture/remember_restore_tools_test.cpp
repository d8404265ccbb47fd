/*
 * Drives the session remember and session restore tools against a fake server and checks what goes
 * out and what comes back. A test routes a canned reply, calls the tool handle, then compares the
 * recorded request body, the reply text and the structured value beside it. The route has to be
 * set before the call. Recorded requests pile up within a test, so checks that read a body by
 * index depend on the order of the calls. The test of default scopes needs no server, because it
 * builds the request body straight from a request and a config.
 */
#include "mcp-tools/domains/capture/remember_restore_tools.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mcp-client/calls/remember.hpp"
#include "mcp-client/request_scope.hpp"
#include "mcp-tools/memory/node_fixture.hpp"

namespace qx::testing::memory_nodes {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

class RememberToolTest : public NodeToolsTest {
 protected:
  // Each use builds a new handle on a client from its own make_client() call, so a test that makes
  // several calls keeps the handle in a local. The second dependency is null, so the tool has to
  // work without it.
  tools::ToolHandle tool() { return tools::make_session_remember_tool({make_client(), nullptr}); }
};

TEST_F(RememberToolTest, BlankContentIsRefused) {
  // Spaces and newlines alone count as no content. The zero request count shows that the refusal
  // comes before anything is sent.
  auto done = tool()->call(json{{"content", " \n \n"}});
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(types::to_string(done.error()), "Validation error: content is required");
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(RememberToolTest, ImportanceIsNeverSentAsCritical) {
  fake.route("POST", "/api/v1/session/remember", replies::json(R"({"id":"r1"})"));
  struct Case {
    json importance;
    std::string sent;
  };
  // Null importance and both spellings of critical go out as high. The match does not trim:
  // "critical " with its trailing space passes through unchanged, and so does urgent.
  const Case cases[] = {{nullptr, "high"},     {"Critical", "high"}, {"CRITICAL", "high"},
                        {"critical ", "critical "}, {"urgent", "urgent"}, {"low", "low"}};
  const auto t = tool();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    json arguments{{"content", "note"}, {"importance", cases[i].importance}};
    ASSERT_TRUE(t->call(arguments).ok());
    // The index of the case is also the index of the request. This holds only while each case
    // sends exactly one request and nothing is sent before the loop.
    EXPECT_EQ(body_of(i)["importance"], cases[i].sent) << cases[i].importance.dump();
  }
  EXPECT_TRUE(t->call(json{{"content", "n"}, {"tags", "unknown keys are ignored"}}).ok());
}

TEST_F(RememberToolTest, PreviewIdentifierAndMembers) {
  const std::string long_content(200, 'x');
  // Two spaces and 47 letters make 49 characters, so the first é is the 50th. It takes two bytes
  // in UTF-8, so a preview cut at 50 bytes would split it; dropping the last two bytes of the
  // whole text removes just the second é.
  const std::string accented = "  " + std::string(47, 'a') + "éé";  // the 50th character is é
  struct Case {
    std::string content;
    std::string reply;
    std::string text;
  };
  // The dots follow even a ten-character note that was not shortened. A numeric id reads as
  // unknown, while an empty string is kept as it is and leaves nothing after "ID: ".
  const Case cases[] = {
      {"0123456789", R"({"id":"r1"})", "Remembered: 0123456789... (ID: r1).\nProgress: completed."},
      {long_content, R"({"id":7})",
       "Remembered: " + std::string(50, 'x') + "... (ID: unknown).\nProgress: completed."},
      {accented, R"({"id":""})",
       "Remembered: " + accented.substr(0, accented.size() - 2) + "... (ID: ).\nProgress: completed."},
  };
  const auto t = tool();
  for (const auto& c : cases) {
    fake.route("POST", "/api/v1/session/remember", replies::json(c.reply));
    auto done = t->call(json{{"content", c.content}});
    ASSERT_TRUE(done.ok()) << types::to_string(done.error());
    EXPECT_EQ(text_of(*done), c.text);
  }
  // Only the preview is cut. The content that was sent still has both leading spaces and both é.
  EXPECT_EQ(json::parse(fake.requests().back().body)["content"], accented);

  // The reply brings its own tags and operation_status to show that the tool's values replace them
  // and are not merged with them.
  fake.route("POST", "/api/v1/session/remember",
             replies::json(R"({"id":"r1","tags":["mine"],"operation_status":"x"})"));
  const json value = structured_of(*t->call(json{{"content", "n"}}));
  EXPECT_EQ(value["tags"], (json{"user_remember", "always_surface"}));
  EXPECT_EQ(value["operation_status"],
            (json{{"operation", "session_remember"}, {"state", "completed"}}));
  EXPECT_EQ(value["user_visibility_hint"],
            (json{{"announce_now", "Memory saved."},
                  {"note", "Remember is synchronous and complete when this response is returned."}}));

  // An array reply is wrapped under items, and the exact comparison shows that tags, status and
  // hint are not added to it.
  fake.route("POST", "/api/v1/session/remember", replies::json(R"([1])"));
  EXPECT_EQ(structured_of(*t->call(json{{"content", "n"}})), (json{{"items", {1}}}));
  // A null reply is still a success: the text has no id to show, and the structured value is an
  // empty object instead of null.
  fake.route("POST", "/api/v1/session/remember", replies::json("null"));
  auto empty = t->call(json{{"content", "n"}});
  ASSERT_TRUE(empty.ok());
  EXPECT_THAT(text_of(*empty), HasSubstr("(ID: unknown)"));
  EXPECT_EQ(structured_of(*empty), json::object());
}

TEST_F(RememberToolTest, WritesSweepCachedSearchesOnlyOnSuccess) {
  // The test holds the client itself, because it has to look into the cache that the tool's call
  // sweeps; tool() would hide the client it makes.
  const auto client = make_client();
  const auto t = tools::make_session_remember_tool({client, nullptr});
  const std::string key = seed_memory_search(client);
  fake.route("POST", "/api/v1/session/remember", replies::error(422, "no"));
  // The callback returns an int, so it uses EXPECT macros: a fatal ASSERT expands to a plain
  // return and would not compile in it.
  client::with_request_credential(client::RequestAuth::local_process(), [&] {
    EXPECT_FALSE(t->call(json{{"content", "n"}}).ok());
    return 0;
  });
  // A refused write must leave the cached search in place. This check also proves that the entry
  // still exists before the second call, so its absence at the end is due to the successful write.
  EXPECT_NE(client.cache().get(key), nullptr);
  fake.route("POST", "/api/v1/session/remember", replies::json(R"({"id":"r1"})"));
  client::with_request_credential(client::RequestAuth::local_process(), [&] {
    EXPECT_TRUE(t->call(json{{"content", "n"}}).ok());
    return 0;
  });
  EXPECT_EQ(client.cache().get(key), nullptr);
}

TEST(RememberBody, ScopeFromTheDefaults) {
  const std::string ws = "3c8d2e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f";
  const std::string project = "0b5f3c1e-2a4d-4f6b-8c9e-1d2f3a4b5c6d";
  const std::string other = "aaaaaaaa-1111-4222-8333-444444444444";
  types::ClientConfig defaults;
  defaults.default_workspace_id = ws;
  defaults.default_project_id = project;
  types::ClientConfig project_only;
  project_only.default_project_id = project;
  const auto id = [](const std::string& text) { return types::Uuid::parse(text).value(); };
  struct Case {
    client::RememberRequest request;
    types::ClientConfig config;
    json body;
  };
  // A scope named in the request keeps the defaults out. The first case has both defaults at hand,
  // yet its own workspace goes out without the default project. The last case names neither, so it
  // gets both.
  const Case cases[] = {
      {{.content = "c", .workspace_id = id(other)}, defaults,
       json{{"content", "c"}, {"workspace_id", other}}},
      {{.content = "c", .project_id = id(other)}, types::ClientConfig{},
       json{{"content", "c"}, {"project_id", other}}},
      {{.content = "c"}, project_only, json{{"content", "c"}, {"project_id", project}}},
      {{.content = "c", .importance = "low", .await_indexing = false}, defaults,
       json{{"content", "c"},
            {"workspace_id", ws},
            {"project_id", project},
            {"importance", "low"},
            {"await_indexing", false}}},
  };
  for (const auto& c : cases) {
    // Whole bodies are compared, so importance and await_indexing must be absent when unset, not
    // sent as null. The builder adds no default importance either.
    EXPECT_EQ(client::session_remember_body(c.request, c.config).value.get(), c.body)
        << c.body.dump();
  }
}

class RestoreToolTest : public NodeToolsTest {
 protected:
  tools::ToolHandle tool() { return tools::make_session_restore_context_tool(make_client()); }
};

TEST_F(RestoreToolTest, RequestBody) {
  fake.route("POST", "/api/v1/session/restore", replies::json(R"({"restored":false})"));
  struct Case {
    json arguments;
    json expected;  // members checked in the body
  };
  // Unset arguments go out as null, except include_durable_context, which becomes true when it is
  // missing or null. A snapshot_id that is not a UUID turns into null without an error, while a
  // braced upper-case one is accepted and normalised. A max_snapshots of -3 and a trigger with
  // outer spaces pass unchanged.
  const Case cases[] = {
      {json::object(),
       json{{"snapshot_id", nullptr},
            {"max_snapshots", nullptr},
            {"session_id", nullptr},
            {"trigger", nullptr},
            {"include_durable_context", true},
            {"workspace_id", kWs}}},
      {json{{"include_durable_context", false}, {"max_snapshots", -3}},
       json{{"include_durable_context", false}, {"max_snapshots", -3}}},
      {json{{"include_durable_context", nullptr}, {"snapshot_id", "not-a-uuid"}},
       json{{"include_durable_context", true}, {"snapshot_id", nullptr}}},
      {json{{"snapshot_id", "{AAAAAAAA-1111-4222-8333-444444444444}"}, {"trigger", " t "}},
       json{{"snapshot_id", kIdA}, {"trigger", " t "}}},
  };
  const auto t = tool();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_TRUE(t->call(cases[i].arguments).ok()) << cases[i].arguments.dump();
    const json body = body_of(i);
    for (const auto& [key, value] : cases[i].expected.items()) {
      EXPECT_EQ(body[key], value) << cases[i].arguments.dump() << " " << key;
    }
  }
  // A fraction is refused although -3 was accepted: the type is checked, the range is not. The
  // final count shows that this call sent nothing.
  auto fraction = t->call(json{{"max_snapshots", 2.5}});
  ASSERT_FALSE(fraction.ok());
  EXPECT_THAT(types::to_string(fraction.error()), HasSubstr("Validation error"));
  EXPECT_EQ(fake.request_count(), std::size(cases));
}

TEST_F(RestoreToolTest, ReplyText) {
  const std::string hint =
      "[POST_COMPACTION_RESTORE] No saved snapshot/transcript was found. Use "
      "`session(action=\"recall\", query=\"what were we doing before compaction\")`, then "
      "`memory(action=\"search_transcripts\", query=\"...\")` if recall is thin.";
  EXPECT_EQ(hint.size(), 218u);
  struct Case {
    std::string reply;
    std::string text;
  };
  // Only the boolean true counts as restored; the text "true" gives the hint. Missing source and
  // summary have stock texts, and the recommendation is trimmed. A data member is read in place of
  // the object around it, so in the last case its null hides the outer restored value.
  const Case cases[] = {
      {R"({"data":{"restored":true}})",
       "[POST_COMPACTION_RESTORE]\nSource: saved snapshots/transcripts\nContext restored."},
      {R"({"restored":true,"source":"snap","summary":"S","recommendation":" \n do x \n"})",
       "[POST_COMPACTION_RESTORE]\nSource: snap\nS\nNext: do x"},
      {R"({"restored":"true"})", hint},
      {R"({"restored":true,"data":null})", hint},
  };
  const auto t = tool();
  for (const auto& c : cases) {
    fake.route("POST", "/api/v1/session/restore", replies::json(c.reply));
    auto done = t->call(json::object());
    ASSERT_TRUE(done.ok());
    EXPECT_EQ(text_of(*done), c.text) << c.reply;
    // The client core hands on what a "data" member holds.
    const json reply = json::parse(c.reply);
    if (!reply.contains("data")) {
      EXPECT_EQ(structured_of(*done), reply);
    }
  }
  // A server error fails the call, unlike a reply without a snapshot, which succeeds with the hint
  // as its text.
  fake.route("POST", "/api/v1/session/restore", replies::error(422, "bad"));
  EXPECT_FALSE(t->call(json::object()).ok());
}

}  // namespace
}  // namespace qx::testing::memory_nodes
