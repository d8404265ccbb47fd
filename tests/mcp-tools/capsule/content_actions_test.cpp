// The `capsule` tool's content actions on the wire: the locator and chunk
// paths, the document and stream requests (one attempt, the core's body
// cap), the bootstrap prompt's structured copy and the share graphs.
#include "mcp-tools/domains/capsule/content_actions.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/capsule/actions_fixture.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;
namespace replies = qx::testing::replies;

// Adds nothing to the shared fixture but a suite name of its own; GoogleTest wants all tests of
// one suite to use the same fixture class.
class CapsuleContentActionsTest : public CapsuleActionsFixture {};

// The chunk id holds a space, so the tests can tell the encoded form in the path from the raw form
// in the answer. The item_count of 3 stands beside an empty items list on purpose of the summary
// check further down.
constexpr const char* kContentChunkReply =
    R"({"capsule_id":"cap_1","chunk_id":"c 1","section_id":"decisions","item_count":3,"data":{"items":[]}})";

TEST_F(CapsuleContentActionsTest, ChunkPathsAndRefusals) {
  struct Case {
    std::optional<std::string> capsule_id;
    std::optional<std::string> share_token;
    std::optional<std::string> url;
    std::optional<std::string> chunk_id;
    std::string outcome;  // the target, or the refusal
  };
  // The chunk id is checked for presence before the locator, so the row that lacks both complains
  // about chunk_id. It is sent untrimmed: " k\xc3\xa9 " keeps its spaces as %20, although a blank
  // one counts as missing. Reserved characters are escaped, which keeps "a/b?c#d" a single path
  // segment. Dots survive percent-encoding, so "." and ".." would act as path steps and are
  // refused, under the name of the field that held them.
  const Case cases[] = {
      {"cap_1", std::nullopt, std::nullopt, "c 1", "/api/v1/capsules/cap_1/chunks/c%201"},
      {"cap_1", std::nullopt, "not a locator", "a/b?c#d",
       "/api/v1/capsules/cap_1/chunks/a%2Fb%3Fc%23d"},
      {std::nullopt, "zelth_tok", std::nullopt, " k\xc3\xa9 ",
       "/api/v1/capsules/shares/zelth_tok/chunks/%20k%C3%A9%20"},
      {std::nullopt, std::nullopt, "https://h/c/TOKEN.md", "c1",
       "/api/v1/capsules/shares/TOKEN/chunks/c1"},
      {std::nullopt, std::nullopt, std::nullopt, "   ", "Validation error: chunk_id is required"},
      {"cap_1", std::nullopt, std::nullopt, std::nullopt, "Validation error: chunk_id is required"},
      {std::nullopt, std::nullopt, std::nullopt, "c1",
       "Validation error: capsule_id, share_token, or url is required"},
      {std::nullopt, std::nullopt, "https://h/nothing/here", "c1",
       "Validation error: Unsupported Sablecrate locator URL"},
      {"cap_1", std::nullopt, std::nullopt, ".", "Validation error: Invalid chunk_id"},
      {"cap_1", std::nullopt, std::nullopt, "..", "Validation error: Invalid chunk_id"},
      {"..", std::nullopt, std::nullopt, "c1", "Validation error: Invalid capsule_id"},
      {std::nullopt, " . ", std::nullopt, "c1", "Validation error: Invalid share_token"},
  };
  answer(replies::json(kContentChunkReply));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome);
    // Requests pile up on the shared fake, so they are dropped before each case; otherwise an
    // earlier case's request would be taken for this one's.
    fake.clear_requests();
    CapsuleInput input = input_for("chunk");
    input.capsule_id = c.capsule_id;
    input.share_token = c.share_token;
    input.url = c.url;
    input.chunk_id = c.chunk_id;
    auto outcome = run(run_capsule_chunk, input);
    // One string serves both ways: a path is the target that must have been requested with GET, a
    // validation message is the refusal.
    expect_sent_or_refused(outcome, c.outcome, "GET");
  }
}

TEST_F(CapsuleContentActionsTest, ChunkAnswersWithTheRecord) {
  answer(replies::json(kContentChunkReply));
  CapsuleInput input = input_for("chunk");
  input.capsule_id = "cap_1";
  input.chunk_id = "c 1";
  auto outcome = run(run_capsule_chunk, input);
  ASSERT_TRUE(outcome) << error_text(outcome);
  // The count is the reply's item_count and not the length of data.items, which is empty here: the
  // text says 3, not 0.
  EXPECT_EQ(capsact_text(*outcome), "Fetched chunk c 1 from section decisions (3 item(s)).");
  EXPECT_EQ(capsact_structured(*outcome),
            json::parse(R"({"capsule_id":"cap_1","chunk_id":"c 1","section_id":"decisions",)"
                        R"("item_count":3,"data":{"items":[]}})"));
}

TEST_F(CapsuleContentActionsTest, ContextDocAsksForTheDocumentTheFormatNames) {
  struct Case {
    std::optional<std::string> format;
    const char* target;
    const char* accept;
  };
  // The format is matched exactly, without trimming or case folding: "txt", "text" and "plain"
  // select the text document, while "TXT" and " text" do not. Whatever is not matched, or is
  // absent, falls back to markdown and is not refused.
  const Case cases[] = {
      {"txt", "/api/v1/capsules/cap_1/context.txt", "text/plain"},
      {"text", "/api/v1/capsules/cap_1/context.txt", "text/plain"},
      {"plain", "/api/v1/capsules/cap_1/context.txt", "text/plain"},
      {"TXT", "/api/v1/capsules/cap_1/context.md", "text/markdown"},
      {" text", "/api/v1/capsules/cap_1/context.md", "text/markdown"},
      {"summary", "/api/v1/capsules/cap_1/context.md", "text/markdown"},
      {std::nullopt, "/api/v1/capsules/cap_1/context.md", "text/markdown"},
  };
  // Multi-byte characters and a final newline are in the document so that re-encoding or trimming
  // on the way through would show up in the comparison.
  const std::string document = "# Capsule\n\n\xe2\x9c\x93 caf\xc3\xa9\n";
  answer(replies::text(document));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format.value_or("<absent>"));
    fake.clear_requests();
    CapsuleInput input = input_for("context_doc");
    input.capsule_id = "cap_1";
    input.format = c.format;
    auto outcome = run(run_capsule_context_doc, input);
    ASSERT_TRUE(outcome) << error_text(outcome);
    const auto request = only_request();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, c.target);
    EXPECT_EQ(request.header("Accept"), c.accept);
    ASSERT_EQ(outcome->content.size(), 1u);
    EXPECT_EQ(capsact_text(*outcome), document);
    // The document travels as text only; no structured copy is made of it.
    EXPECT_FALSE(outcome->structured_content.has_value());
  }
}

TEST_F(CapsuleContentActionsTest, TheLocatorDecidesThePath) {
  struct Case {
    std::optional<std::string> capsule_id;
    std::optional<std::string> share_token;
    std::optional<std::string> url;
    std::string outcome;
  };
  const Case cases[] = {
      // capsule_id first: an unusable url is never looked at.
      {" cap_1 ", std::nullopt, "garbage", "/api/v1/capsules/cap_1/context.md"},
      {"https://h/api/v1/capsules/cap_9/context.md", std::nullopt, std::nullopt,
       "/api/v1/capsules/cap_9/context.md"},
      {"plain id", std::nullopt, std::nullopt, "/api/v1/capsules/plain%20id/context.md"},
      // share_token: a capsule id first, then a share reference, else itself.
      {std::nullopt, "cap_2", std::nullopt, "/api/v1/capsules/cap_2/context.md"},
      {std::nullopt, "https://h/c/zelth_x.txt", std::nullopt,
       "/api/v1/capsules/shares/zelth_x/context.md"},
      {std::nullopt, " tok#en ", std::nullopt, "/api/v1/capsules/shares/tok%23en/context.md"},
      // url: a share reference first, then a capsule id.
      {std::nullopt, std::nullopt, "https://h/api/v1/capsules/shares/abc",
       "/api/v1/capsules/shares/abc/context.md"},
      {std::nullopt, std::nullopt, "https://h/api/v1/capsules/cap_3",
       "/api/v1/capsules/cap_3/context.md"},
      {std::nullopt, std::nullopt, "tok", "Validation error: Unsupported Sablecrate locator URL"},
      {".", std::nullopt, std::nullopt, "Validation error: Invalid capsule_id"},
      {std::nullopt, "..", std::nullopt, "Validation error: Invalid share_token"},
      {std::nullopt, std::nullopt, "https://h/c/..#x", "Validation error: Invalid url"},
  };
  // One reply covers the whole table, since only the path or the refusal is compared.
  answer(replies::text("doc"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome);
    fake.clear_requests();
    CapsuleInput input = input_for("context_doc");
    input.capsule_id = c.capsule_id;
    input.share_token = c.share_token;
    input.url = c.url;
    auto outcome = run(run_capsule_context_doc, input);
    expect_sent_or_refused(outcome, c.outcome, "GET");
  }
}

TEST_F(CapsuleContentActionsTest, StreamSummarisesTheRecordsAndHandsThemOnWhole) {
  struct Case {
    std::optional<std::string> cursor;
    std::string reply;
    const char* body;
    const char* text;
  };
  // The empty reply counts as 0 lines, and a final newline does not open another one, so the
  // second reply has 3. Of its two chunk records only the one written without a space after the
  // colon is counted, which gives 1. The cursor goes into the JSON body as it is, "c 9" with its
  // space, and leaves no key behind when absent.
  const Case cases[] = {
      {std::nullopt, "", "{}", "Fetched Sablecrate stream with 0 line(s) and 0 chunk record(s)."},
      {"c 9", "{\"kind\":\"manifest\"}\r\n{\"kind\":\"chunk\",\"id\":1}\n{\"kind\": \"chunk\"}\n",
       R"({"cursor_chunk_id":"c 9"})",
       "Fetched Sablecrate stream with 3 line(s) and 1 chunk record(s)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    fake.clear_requests();
    answer(replies::text(c.reply));
    CapsuleInput input = input_for("stream");
    input.share_token = "zelth_s";
    input.cursor_chunk_id = c.cursor;
    auto outcome = run(run_capsule_stream, input);
    ASSERT_TRUE(outcome) << error_text(outcome);
    const auto request = only_request();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/v1/capsules/shares/zelth_s/stream");
    EXPECT_EQ(request.header("Accept"), "application/x-ndjson");
    EXPECT_EQ(request.body, c.body);
    EXPECT_EQ(capsact_text(*outcome), c.text);
    // The records are handed on as one unparsed string, so the \r\n after the first record must
    // still be there.
    EXPECT_EQ(capsact_structured(*outcome), json({{"ndjson", c.reply}}));
  }
}

// The document and the stream are fetched once: no retry on 503 and no
// session refresh on 403.
TEST_F(CapsuleContentActionsTest, TextRequestsAreSentOnce) {
  int refreshes = 0;
  // The hook reports success, so a refresh would be followed by a normal continuation; the counter
  // is what reveals that it was called.
  api.set_session_refresh_hook([&refreshes] {
    ++refreshes;
    return true;
  });
  using Action = ToolOutcome (*)(const CapsuleCall&);
  // The name is both the trace label and the action passed to input_for, so it must be the tool's
  // own word for the function beside it.
  const std::pair<const char*, Action> actions[] = {{"context_doc", run_capsule_context_doc},
                                                    {"stream", run_capsule_stream}};
  for (const auto& [name, action] : actions) {
    for (int status : {503, 403}) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(status));
      fake.clear_requests();
      // A good second reply is queued behind the error. If the request were sent again it would
      // succeed, and the expected failure below would not come.
      answer({replies::error(status, "nope"), replies::text("late")});
      CapsuleInput input = input_for(name);
      input.capsule_id = "cap_1";
      auto outcome = run(action, input);
      ASSERT_FALSE(outcome);
      // The typed access gives a null pointer for any other kind of error, so it is checked before
      // the status is read.
      const auto* http = outcome.error().get<types::ClientError::Http>();
      ASSERT_NE(http, nullptr) << error_text(outcome);
      EXPECT_EQ(http->status, status);
      EXPECT_EQ(fake.request_count(), 1u);
    }
  }
  // Checked after the loop, so it holds for both actions and both statuses.
  EXPECT_EQ(refreshes, 0);
}

TEST_F(CapsuleContentActionsTest, TextBodiesStayUnderTheCoresCap) {
  client::McpClientOptions options;
  // The cap is 1,048,576 bytes, small enough to exceed with a body built in memory.
  options.http.max_response_body_bytes = std::size_t{1} << 20;
  const client::McpClient capped = make_client(config(), std::move(options));
  using Action = ToolOutcome (*)(const CapsuleCall&);
  const std::pair<const char*, Action> actions[] = {{"context_doc", run_capsule_context_doc},
                                                    {"stream", run_capsule_stream}};
  for (const auto& [name, action] : actions) {
    SCOPED_TRACE(name);
    CapsuleInput input = input_for(name);
    input.capsule_id = "cap_1";
    // Half the cap, 524,288 bytes, goes through on the same client, which shows that the later
    // failure is due to size and not to the client's setup.
    answer(replies::text(std::string(std::size_t{1} << 19, 'x')));
    auto under = run_on(capped, action, input);
    ASSERT_TRUE(under) << error_text(under);
    // One byte past the cap, 1,048,577, is the smallest body that must fail. It fails as a whole,
    // as a network error, and is not cut down to the part that fits.
    answer(replies::text(std::string((std::size_t{1} << 20) + 1, 'x')));
    auto over = run_on(capped, action, input);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind(), types::ClientErrorKind::Network) << error_text(over);
  }
}

TEST_F(CapsuleContentActionsTest, BootstrapPromptCountsCharactersNotBytes) {
  answer(replies::json(
      R"({"capsule_id":"cap_7","name":"Caf\u00e9 \u2713 handoff","sections":[],)"
      R"("bootstrap":{"llm_overview":{"summary":"R\u00e9sum\u00e9 \u2014 first","recommended_first_actions":["Read it"]}}})"));
  CapsuleInput input = input_for("bootstrap_prompt");
  input.capsule_id = "cap_7";
  auto outcome = run(run_capsule_bootstrap_prompt, input);
  ASSERT_TRUE(outcome) << error_text(outcome);
  const auto request = only_request();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/api/v1/capsules/cap_7");

  const json value = capsact_structured(*outcome);
  const std::string prompt = value.at("bootstrap_prompt").get<std::string>();
  EXPECT_TRUE(prompt.starts_with("# Caf\xc3\xa9 \xe2\x9c\x93 handoff\n")) << prompt;
  const std::size_t chars = types::count_scalar_values(prompt);
  // Confirms that the two counts really differ. The heading "# Caf\xc3\xa9 \xe2\x9c\x93 handoff"
  // alone has 16 characters in 19 bytes, as the accented letter takes two bytes and the check mark
  // three.
  EXPECT_LT(chars, prompt.size());
  EXPECT_EQ(value.at("char_count"), chars);
  // Integer division on characters, rounding down: 403 characters would be estimated at 100
  // tokens.
  EXPECT_EQ(value.at("token_estimate"), chars / 4);
  EXPECT_EQ(value.at("capsule_id"), "cap_7");
  EXPECT_EQ(value.at("capsule").at("capsule_id"), "cap_7");
  const std::string text = capsact_text(*outcome);
  // The strict comparison demands some text ahead of the prompt. It also keeps the unsigned
  // subtraction in the next check from wrapping round when the text is too short.
  ASSERT_GT(text.size(), prompt.size() + 2);
  // The prompt closes the text, unaltered and set off by a blank line.
  EXPECT_EQ(text.substr(text.size() - prompt.size() - 2), "\n\n" + prompt);
}

TEST_F(CapsuleContentActionsTest, GraphKindAndShareReference) {
  // Expected when a url is given but names a capsule and not a share, as with
  // /api/v1/capsules/cap_1; the graph paths exist here only under shares.
  const std::string unresolved =
      "Validation error: Could not resolve a capsule share token; pass share_token or a URL "
      "containing /c/, zelth_, capsule_, or /api/v1/capsules/shares/";
  struct Case {
    std::optional<std::string> graph;
    std::optional<std::string> share_token;
    std::optional<std::string> url;
    std::string outcome;
  };
  const Case cases[] = {
      {" Explorer ", "zelth_g", std::nullopt, "/api/v1/capsules/shares/zelth_g/explorer"},
      {"KNOWLEDGE", std::nullopt, "https://h/c/tok?x",
       "/api/v1/capsules/shares/tok/knowledge-graph"},
      {"code", "zelth_a b", std::nullopt, "/api/v1/capsules/shares/zelth_a%20b/code-graph"},
      {std::nullopt, "zelth_g", std::nullopt,
       "Validation error: graph is required for action=graph (explorer|knowledge|code)"},
      {"   ", "zelth_g", std::nullopt,
       "Validation error: graph is required for action=graph (explorer|knowledge|code)"},
      {" Tree", "zelth_g", std::nullopt,
       "Validation error: Invalid graph \"tree\". Use one of: explorer, knowledge, code"},
      {"a\"b", "zelth_g", std::nullopt,
       "Validation error: Invalid graph \"a\\\"b\". Use one of: explorer, knowledge, code"},
      {"code", "", "https://h/c/tok",
       "Validation error: share_token or url is required for action=graph"},
      {"code", std::nullopt, std::nullopt,
       "Validation error: share_token or url is required for action=graph"},
      {"code", std::nullopt, "https://h/api/v1/capsules/cap_1", unresolved},
      {"code", std::nullopt, "https://h/c/..", "Validation error: Invalid url"},
  };
  answer(replies::json("{}"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome);
    fake.clear_requests();
    CapsuleInput input = input_for("graph");
    // Set in every case to show that graph does not fall back on it: the rows without a token or
    // url are refused all the same.
    input.capsule_id = "cap_ignored";
    input.graph = c.graph;
    input.share_token = c.share_token;
    input.url = c.url;
    auto outcome = run(run_capsule_graph, input);
    expect_sent_or_refused(outcome, c.outcome, "GET");
  }
}

TEST_F(CapsuleContentActionsTest, GraphSummaryReadsWhatTheReplyHas) {
  struct Case {
    const char* reply;
    const char* text;
  };
  // A missing project_id shows as a dash, a null one as null, a string as quoted JSON. In the
  // second reply the six nodes split into function 2, file 1, the empty type 1 and unknown 2, the
  // last being the node whose type is 3 and the bare 7. Nodes or edges that are no array count as
  // 0, and a schema that is no string reads "unknown". Metadata keys come out sorted, since
  // nlohmann::json orders object keys by default. A newline in a type is escaped and so cannot
  // break the summary's lines.
  const Case cases[] = {
      {"{}",
       "\u2713 0 nodes \u00b7 0 edges \u00b7 returned as JSON\nSablecrate graph: schema=unknown\n"
       "project_id: \u2014\nnodes: 0 total\nedges: 0 total\nnode types: {}\nedge types: {}\n"
       "metadata:\nnull"},
      {R"({"schema":"vexal.v2","project_id":"p\u00e9","nodes":[{"type":"function"},{"type":"file"},)"
       R"({"type":"function"},{"type":""},{"type":3},7],"edges":[{"type":"calls"}],)"
       R"("metadata":{"b":1,"a":[true,null]}})",
       "\u2713 6 nodes \u00b7 1 edges \u00b7 returned as JSON\nSablecrate graph: schema=vexal.v2\n"
       "project_id: \"p\u00e9\"\nnodes: 6 total\nedges: 1 total\n"
       "node types: {\"\": 1, \"file\": 1, \"function\": 2, \"unknown\": 2}\n"
       "edge types: {\"calls\": 1}\nmetadata:\n{\"a\":[true,null],\"b\":1}"},
      {R"({"schema":5,"project_id":null,"nodes":{"type":"x"},"edges":"e","metadata":null})",
       "\u2713 0 nodes \u00b7 0 edges \u00b7 returned as JSON\nSablecrate graph: schema=unknown\n"
       "project_id: null\nnodes: 0 total\nedges: 0 total\nnode types: {}\nedge types: {}\n"
       "metadata:\nnull"},
      {R"({"nodes":[{"type":"a\nb"}]})",
       "\u2713 1 nodes \u00b7 0 edges \u00b7 returned as JSON\nSablecrate graph: schema=unknown\n"
       "project_id: \u2014\nnodes: 1 total\nedges: 0 total\nnode types: {\"a\\nb\": 1}\n"
       "edge types: {}\nmetadata:\nnull"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    // Calls the renderer directly on parsed JSON, without a request, so odd replies can be tried
    // apart from the fetching.
    EXPECT_EQ(render_capsule_graph_summary(json::parse(c.reply)), c.text);
  }
}

TEST_F(CapsuleContentActionsTest, GraphHandsTheReplyOnAsStructuredContent) {
  const char* reply = R"({"schema":"s","nodes":[{"type":"file","id":"n1"}],"edges":[]})";
  answer(replies::json(reply));
  CapsuleInput input = input_for("graph");
  input.graph = "explorer";
  input.share_token = "zelth_g";
  auto outcome = run(run_capsule_graph, input);
  ASSERT_TRUE(outcome) << error_text(outcome);
  // The whole reply is kept, including the node's id, which the text summary does not show.
  EXPECT_EQ(capsact_structured(*outcome), json::parse(reply));
  // Compares only up to the first newline; the table above covers the rest of the summary.
  EXPECT_EQ(capsact_text(*outcome).substr(0, capsact_text(*outcome).find('\n')),
            "\u2713 1 nodes \u00b7 0 edges \u00b7 returned as JSON");
}

}  // namespace
}  // namespace qx::tools::testing
