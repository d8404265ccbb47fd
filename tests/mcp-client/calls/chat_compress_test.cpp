// Chat history compression: which lines join which category, the event each
// becomes, the posting order and limit, refused events, and the scope.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-client/calls/chat_compress.hpp"
#include "mcp-client/client_fixture.hpp"

namespace qx::testing::calls_chat_compress {
namespace {

using client::ChatExtraction;
using nlohmann::json;
using Lists = std::vector<std::vector<std::string>>;

// The default scope ids: client_with_defaults stores them as text in the config, while the tests
// that pass an id directly parse them into Uuid first.
constexpr std::string_view kWs = "3c8d2e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f";
constexpr std::string_view kProject = "0b5f3c1e-2a4d-4f6b-8c9e-1d2f3a4b5c6d";
// Must differ from kWs, or the scope test could not tell a given workspace from the default one.
constexpr std::string_view kOtherWs = "7a7d2e4f-5a6b-4c7d-8e9f-0a1b2c3d4e50";

// Categories in posting order: decisions, preferences, insights, tasks,
// code patterns.
Lists as_lists(const ChatExtraction& extraction) {
  // Copies the lists out so that they compare with a brace-written Lists. The category is carried
  // by position alone, so a line filed under the wrong category shows up as a mismatch.
  return Lists(extraction.begin(), extraction.end());
}

TEST(ChatExtraction, LinesJoinTheCategoriesWhoseCuesTheyHold) {
  // Each row expects five lists, empty ones included. Cues match as substrings of a lower-cased
  // copy, while the stored line keeps its own case: "Preferably" matches as a preference, and
  // "DECIDED TO ship" comes back in capitals. The trim follows the match, so "We chose " matches
  // with its blank and is stored as "We chose".
  const struct {
    const char* label;
    std::string content;
    Lists want;
  } cases[] = {
      {"plain decision", "We decided to keep the old schema",
       {{"We decided to keep the old schema"}, {}, {}, {}, {}}},
      {"one line, three categories", "TODO: note: we'll use the queue",
       {{"TODO: note: we'll use the queue"},
        {},
        {"TODO: note: we'll use the queue"},
        {"TODO: note: we'll use the queue"},
        {}}},
      // The cue "chose " needs its blank, which the untrimmed line may give.
      {"chose", "I chose the second option\nI chose.\nWe chose \n",
       {{"I chose the second option", "We chose"}, {}, {}, {}, {}}},
      {"cue inside a word", "Preferably in the morning",
       {{}, {"Preferably in the morning"}, {}, {}, {}}},
      {"upper case matches, a typographic apostrophe does not",
       "DECIDED TO ship\nwe\xE2\x80\x99ll use it",
       {{"DECIDED TO ship"}, {}, {}, {}, {}}},
      {"trimmed, carriage return dropped",
       "  decision: keep the interface stable  \r\nnext",
       {{"decision: keep the interface stable"}, {}, {}, {}, {}}},
      {"full lower-casing before the test", "\xC3\x89tape: ALWAYS USE tabs; STYLE: K&R",
       {{}, {"\xC3\x89tape: ALWAYS USE tabs; STYLE: K&R"}, {}, {},
        {"\xC3\x89tape: ALWAYS USE tabs; STYLE: K&R"}}},
      {"blank lines and no cues", "\n   \n\t\nnothing here\n", {{}, {}, {}, {}, {}}},
      {"repeats kept in order", "need to a\nlearned that b\nneed to a",
       {{}, {}, {"learned that b"}, {"need to a", "need to a"}, {}}},
  };
  for (const auto& c : cases) {
    // Passing nullopt applies no category filter. That is not the same as an empty list, which
    // selects nothing, as the next test shows.
    EXPECT_EQ(as_lists(client::extract_chat_statements(c.content, std::nullopt)), c.want)
        << c.label;
  }
}

TEST(ChatExtraction, OnlyCategoriesNamedByteForByteAreSelected) {
  // One line each for decisions, tasks and code patterns, so a category that slips through the
  // filter shows up as a filled list.
  const std::string content = "decided to a\ntodo: b\npattern: c";
  using Types = std::optional<std::vector<std::string>>;
  const struct {
    Types types;
    Lists want;
  } cases[] = {
      {Types(std::vector<std::string>{}), {{}, {}, {}, {}, {}}},
      {Types({"Decisions"}), {{}, {}, {}, {}, {}}},
      {Types({"decisions"}), {{"decided to a"}, {}, {}, {}, {}}},
      {Types({"tasks", "bogus", "tasks"}), {{}, {}, {}, {"todo: b"}, {}}},
      {Types({"code_patterns", "decisions"}), {{"decided to a"}, {}, {}, {}, {"pattern: c"}}},
  };
  for (const auto& c : cases) {
    // The label dereferences the optional, so every row here must hold a list. A nullopt row would
    // need a different label.
    EXPECT_EQ(as_lists(client::extract_chat_statements(content, c.types)), c.want)
        << json(*c.types).dump();
  }
}

TEST(ChatExtraction, EventBodies) {
  const auto ws = types::Uuid::parse(kWs).value();
  // The first argument is the category's position in posting order, here 0 for decisions. Both
  // sides are compared as parsed JSON, so key order does not matter here.
  EXPECT_EQ(client::chat_statement_event_body(0, "We decided to go", ws, std::nullopt).value.get(),
            json::parse(R"({"workspace_id":")" + std::string(kWs) + R"(","project_id":null,
              "event_type":"decision","title":"We decided to go","content":"We decided to go",
              "metadata":{"importance":"medium","source":"compress_extract"}})"));
  // Position 1 is preferences, which is sent as "uncategorized" with its own name kept in
  // metadata.original_type. The object is const, and nlohmann's const [] requires the key to
  // exist, so a missing id has to be present as an explicit null.
  const json preference =
      client::chat_statement_event_body(1, "I prefer x", std::nullopt, std::nullopt).value.get();
  EXPECT_EQ(preference["event_type"], "uncategorized");
  EXPECT_EQ(preference["workspace_id"], nullptr);
  EXPECT_EQ(preference["metadata"]["original_type"], "preference");
  EXPECT_EQ(client::chat_statement_event_body(4, "x", std::nullopt, std::nullopt)
                .value.get()["metadata"]["original_type"],
            "code_pattern");

  // At 150 bytes the line is over the 100-byte title limit. Only the title is cut, and the content
  // keeps the whole line.
  const std::string long_line(150, 'd');
  const json cut =
      client::chat_statement_event_body(0, long_line, std::nullopt, std::nullopt).value.get();
  EXPECT_EQ(cut["title"], std::string(100, 'd'));
  EXPECT_EQ(cut["content"], long_line);
  // A character across the 100-byte mark is left out, not split.
  const std::string straddling = std::string(99, 'a') + "\xE2\x82\xAC" + "tail";
  // The three-byte character would fill bytes 100 to 102, so the title ends after the 99 letters.
  // Half a character would be invalid UTF-8, which nlohmann's dump rejects by default.
  EXPECT_EQ(client::chat_statement_event_body(0, straddling, std::nullopt, std::nullopt)
                .value.get()["title"],
            std::string(99, 'a'));
}

class ChatCompressTest : public ClientFixture {
 protected:
  // The two flags choose which default ids the client holds, so a test can run with both, one or
  // neither.
  client::McpClient client_with_defaults(bool workspace, bool project) {
    auto c = config();
    if (workspace) c.default_workspace_id = std::string(kWs);
    if (project) c.default_project_id = std::string(kProject);
    return make_client(c);
  }

  // Returns the bodies in the order they were sent and checks the method and target of each
  // request on the way. It uses EXPECT because gtest's ASSERT macros cannot be used in a function
  // that returns a value.
  std::vector<json> posted() const {
    std::vector<json> out;
    for (const auto& r : fake.requests()) {
      EXPECT_EQ(r.method + " " + r.target, "POST /api/v1/memory/events");
      out.push_back(json::parse(r.body));
    }
    return out;
  }
};

TEST_F(ChatCompressTest, PostsAtMostFivePerCategoryInCategoryOrder) {
  fake.route("POST", "/api/v1/memory/events", replies::json(R"({"id":"e"})"));
  // This line also counts as a decision. It comes first and takes one of the five places, so d5 to
  // d7 are not posted.
  std::string content = "we'll use the queue\n";
  for (int i = 1; i <= 7; ++i) content += "decision: d" + std::to_string(i) + "\n";
  for (int i = 1; i <= 12; ++i) content += "todo: t" + std::to_string(i) + "\n";
  const auto client = client_with_defaults(true, true);
  auto report = client::compress_chat_history(client, {.content = content});
  ASSERT_TRUE(report.ok()) << types::to_string(report.error());
  // The extracted counts are taken before the limit: 1 + 7 = 8 decisions and 12 tasks. Events
  // created is 5 + 5 = 10.
  EXPECT_EQ(report->get(), json::parse(R"({"status":"compressed","events_created":10,
      "extracted":{"decisions":8,"preferences":0,"insights":0,"tasks":12,"code_patterns":0}})"));
  const auto bodies = posted();
  ASSERT_EQ(bodies.size(), 10u);
  std::vector<std::string> titles;
  for (const json& body : bodies) titles.push_back(body["title"]);
  EXPECT_EQ(titles, (std::vector<std::string>{"we'll use the queue", "decision: d1", "decision: d2",
                                              "decision: d3", "decision: d4", "todo: t1",
                                              "todo: t2", "todo: t3", "todo: t4", "todo: t5"}));
  EXPECT_EQ(bodies[0]["workspace_id"], kWs);
  EXPECT_EQ(bodies[0]["project_id"], kProject);
  // Compares the raw text, which fixes the exact bytes sent. The keys are in alphabetical order
  // because nlohmann's default object type sorts them.
  EXPECT_EQ(fake.requests().at(0).body,
            R"({"content":"we'll use the queue","event_type":"decision",)"
            R"("metadata":{"importance":"medium","source":"compress_extract"},"project_id":")" +
                std::string(kProject) + R"(","title":"we'll use the queue","workspace_id":")" +
                std::string(kWs) + R"("})");
}

TEST_F(ChatCompressTest, ARefusedEventIsOnlyLeftOutOfTheCount) {
  // Four events are posted against three listed replies. The expected count of 3 means the fourth
  // succeeds too, with only the 422 left out.
  fake.route("POST", "/api/v1/memory/events",
             std::vector{replies::json("{}"), replies::error(422, "refused"), replies::json("{}")});
  const auto client = client_with_defaults(false, false);
  auto report = client::compress_chat_history(
      client, {.content = "decided to a\ndecided to b\ndecided to c\nI prefer d"});
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->get()["events_created"], 3);
  const auto bodies = posted();
  ASSERT_EQ(bodies.size(), 4u);
  // The refusal was for index 1, so these two entries show that posting goes on within the
  // category and into the next one.
  EXPECT_EQ(bodies[2]["content"], "decided to c");
  EXPECT_EQ(bodies[3]["content"], "I prefer d");
  // No workspace anywhere: sent with nulls, the service decides.
  EXPECT_EQ(bodies[0]["workspace_id"], nullptr);
  EXPECT_EQ(bodies[0]["project_id"], nullptr);
  EXPECT_EQ(fake.requests().at(3).body,
            R"({"content":"I prefer d","event_type":"uncategorized","metadata":)"
            R"({"importance":"medium","original_type":"preference","source":"compress_extract"},)"
            R"("project_id":null,"title":"I prefer d","workspace_id":null})");

  // Without this, the count at the end would include the four earlier requests and give 6 instead
  // of 2.
  fake.clear_requests();
  fake.route("POST", "/api/v1/memory/events", replies::error(403, "no"));
  auto none = client::compress_chat_history(client, {.content = "decided to a\nnote: b"});
  // The call succeeds even when every event is refused. The caller can tell only from
  // events_created being 0, as the extracted counts still show what was found.
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->get()["events_created"], 0);
  EXPECT_EQ(none->get()["extracted"]["insights"], 1);
  EXPECT_EQ(fake.request_count(), 2u);
}

TEST_F(ChatCompressTest, AGivenWorkspaceTakesOnlyTheGivenProject) {
  fake.route("POST", "/api/v1/memory/events", replies::json("{}"));
  const auto other = types::Uuid::parse(kOtherWs).value();
  const auto project = types::Uuid::parse(kProject).value();
  // The expected ids are json values, so one column can hold either an id string or null.
  const struct {
    const char* label;
    std::optional<types::Uuid> workspace, project;
    json want_workspace, want_project;
  } cases[] = {
      {"both from the defaults", std::nullopt, std::nullopt, kWs, kProject},
      {"given workspace, no project", other, std::nullopt, kOtherWs, nullptr},
      {"given project, default workspace", std::nullopt, project, kWs, kProject},
      {"both given", other, project, kOtherWs, kProject},
  };
  // Both defaults are set, so the null project in the second row can only come from the given
  // workspace ruling out the default project, not from a missing default.
  const auto client = client_with_defaults(true, true);
  for (const auto& c : cases) {
    // Each case posts one event, so the log is emptied first to keep bodies[0] the request of the
    // current case.
    fake.clear_requests();
    ASSERT_TRUE(client::compress_chat_history(
                    client, {.content = "going with x", .workspace_id = c.workspace,
                             .project_id = c.project})
                    .ok());
    const auto bodies = posted();
    ASSERT_EQ(bodies.size(), 1u) << c.label;
    EXPECT_EQ(bodies[0]["workspace_id"], c.want_workspace) << c.label;
    EXPECT_EQ(bodies[0]["project_id"], c.want_project) << c.label;
  }
}

}  // namespace
}  // namespace qx::testing::calls_chat_compress
