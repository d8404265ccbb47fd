// Transcripts against the built executable: raw request lines in, the exact
// reply lines out.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>

#include "fake-service/fake_service.hpp"
#include "mcp-server/executable.hpp"

namespace qx::server::testing {
namespace {

using nlohmann::json;

// Splits on newlines with getline, so the newline that ends the last reply adds no empty entry:
// "a\nb\n" gives two lines. A blank line in the middle is kept and counted, and empty output gives
// an empty vector, which is why callers check the size or use at(0) before they read an element.
std::vector<std::string> reply_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A bare `_meta` member without enclosing braces, so that it can be pasted next to other members
// inside a `params` object. A request that carries it is judged by the stateless rules: the same
// ping that succeeds without it is refused with it in ExactReplies.
constexpr const char* kMeta =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})";

// Builds one request line without its newline; callers add that. `id` is pasted as raw JSON, so
// "8" becomes the number 8 and a string id would have to bring its own quotes, while `method` is
// quoted here. `extra_params` holds bare members, and the comma is added only when there are some:
// `"name":"nothing"` gives `{"name":"nothing","_meta":{...}}`, and nothing gives
// `{"_meta":{...}}`.
std::string stateless(const std::string& id, const std::string& method,
                      const std::string& extra_params = "") {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method + R"(","params":{)" +
         extra_params + (extra_params.empty() ? "" : ",") + kMeta + "}}";
}

// Passes no command-line arguments and puts `extra` on top of the clean environment. With no API
// key in `extra` the server runs in limited mode, so tests that need the other tools take their
// environment from BindingService.
Outcome serve(const std::string& input, EnvChanges extra = {}) {
  return run_executable({}, clean_env(std::move(extra)), input);
}

// Full mode against a fake service on 127.0.0.1 whose /session/init binds
// a workspace, so the first tool call's automatic init succeeds at once.
struct BindingService {
  // The workspace id only has to be present in the reply; no test compares it. Any path without a
  // route here is answered with a 404, which FullModeOffersEveryToolFamily relies on.
  BindingService() {
    fake.route(
        "POST", "/api/v1/session/init",
        qx::testing::replies::json(R"({"workspace_id":"11111111-1111-4111-8111-111111111111"})"));
  }
  // The key and the URL are written after the caller's entries, so they win over entries of the
  // same name in `extra`. The URL is that of this object's own fake, so the object must outlive
  // the server run that uses the result.
  EnvChanges env(EnvChanges extra = {}) {
    extra["QUORVELANTRIX_API_KEY"] = "test-key";
    extra["QUORVELANTRIX_API_URL"] = fake.base_url();
    return extra;
  }
  // Matches on the path alone, whatever the HTTP method, and counts over the fake's whole life. A
  // test that runs the server twice against one service would see the sum.
  std::size_t init_requests() const {
    std::size_t n = 0;
    for (const auto& r : fake.requests()) n += r.path == "/api/v1/session/init" ? 1 : 0;
    return n;
  }
  qx::testing::FakeService fake;
};

// Each case gets its own server run, so no case can depend on a session left by another. Replies
// are compared as text, not as parsed JSON, which also pins the member order: keys come out
// sorted, as in `error`, `id`, `jsonrpc`.
TEST(StdioTranscript, ExactReplies) {
  struct Case {
    std::string request;
    std::string reply;  // empty: no reply line at all
  };
  // Silence is reserved for blank lines and the `notifications/...` methods; plain
  // `notifications`, without the slash, is an unknown method. A `method` that is not a string, or
  // a message that is an array, is reported with an empty name. An unknown tool depends on the
  // style of the request: with `_meta` it is a protocol error with code -32602, without it a
  // normal result whose `isError` is true.
  const Case cases[] = {
      {"", ""},
      {"   \t", ""},
      {R"({"jsonrpc":"2.0","id":7,"method":"ping","params":{"x":1}})",
       R"({"id":7,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":"a","method":"notifications"})",
       R"({"error":{"code":-32601,"message":"Method not found: notifications"},"id":"a","jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled"})", ""},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
      {R"({"jsonrpc":"2.0","id":3,"method":42})",
       R"({"error":{"code":-32601,"message":"Method not found: "},"id":3,"jsonrpc":"2.0"})"},
      {R"([1,2])",
       R"({"error":{"code":-32601,"message":"Method not found: "},"id":null,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":4,"method":"resources/subscribe"})",
       R"({"error":{"code":-32601,"message":"Method not found: resources/subscribe"},"id":4,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","method":"server/discover"})",
       R"({"error":{"code":-32600,"message":"server/discover requires a request id"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"server/discover"})",
       R"({"error":{"code":-32602,"message":"Missing required params._meta object"},"id":1,"jsonrpc":"2.0"})"},
      {stateless("8", "ping"),
       R"({"error":{"code":-32601,"message":"Method not found: ping is not part of MCP 2026-07-28"},"id":8,"jsonrpc":"2.0"})"},
      {stateless("9", "tools/call", R"("name":"nothing")"),
       R"({"error":{"code":-32602,"message":"Unknown or missing tool name"},"id":9,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"nope"}})",
       R"({"id":5,"jsonrpc":"2.0","result":{"content":[{"text":"[ERROR] Tool error: Unknown tool: nope","type":"text"}],"isError":true}})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"arguments":{}}})",
       R"({"id":6,"jsonrpc":"2.0","result":{"content":[{"text":"[ERROR] Tool error: Unknown tool: ","type":"text"}],"isError":true}})"},
  };
  for (const auto& c : cases) {
    const Outcome o = serve(c.request + "\n");
    EXPECT_EQ(o.status, 0) << c.request << o.err;
    // The newline is part of the expectation, so a reply without its line end fails, and so does a
    // stray blank line where no reply is due.
    EXPECT_EQ(o.out, c.reply.empty() ? "" : c.reply + "\n") << c.request;
  }
}

// Four input lines must give four replies in input order: the two broken ones first, then both
// pings. The last ping has no newline, which shows that end of input also completes a line.
TEST(StdioTranscript, MalformedLinesAreAnsweredAndTheLoopGoesOn) {
  const Outcome o = serve(
      "{\n"
      "\xff\xfe\n"
      R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"ping"})");  // last line without newline
  EXPECT_EQ(o.status, 0);
  const auto replies = reply_lines(o.out);
  ASSERT_EQ(replies.size(), 4u) << o.out;
  // The id is null because none can be read from text that does not parse. Only the prefix of the
  // message is checked for both lines; the full wording is pinned just for the first, where the
  // lone brace puts the error at column 1.
  for (int i = 0; i < 2; ++i) {
    const json e = json::parse(replies[i]);
    EXPECT_EQ(e["error"]["code"], -32700);
    EXPECT_TRUE(e["id"].is_null());
    EXPECT_TRUE(e["error"]["message"].get<std::string>().starts_with("Parse error: "));
  }
  EXPECT_EQ(json::parse(replies[0])["error"]["message"],
            "Parse error: EOF while parsing an object at line 1 column 1");
  EXPECT_EQ(replies[2], R"({"id":1,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(replies[3], R"({"id":2,"jsonrpc":"2.0","result":{}})");
}

// Three requests use the supported version and the fourth names 2024-11-05 in its `_meta`. That
// version is accepted by `initialize` in the limited mode test, but as a stateless version it is
// refused with an error of its own.
TEST(StdioTranscript, StatelessResultsAreDecorated) {
  const Outcome o = serve(
      stateless("1", "server/discover") + "\n" + stateless("2", "tools/list") + "\n" +
      stateless("3", "tools/call", R"("name":"help","arguments":{"action":"tools"})") + "\n" +
      R"({"jsonrpc":"2.0","id":4,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2024-11-05","io.modelcontextprotocol/clientCapabilities":{}}}})" +
      "\n");
  const auto replies = reply_lines(o.out);
  ASSERT_EQ(replies.size(), 4u) << o.out << o.err;
  const json discover = json::parse(replies[0])["result"];
  EXPECT_EQ(discover["supportedVersions"], json::array({"2026-07-28"}));
  EXPECT_EQ(discover["ttlMs"], 300000);
  EXPECT_EQ(discover["cacheScope"], "private");
  EXPECT_EQ(discover["resultType"], "complete");
  EXPECT_FALSE(discover.contains("instructions"));

  const json list = json::parse(replies[1])["result"];
  // Lifetimes are in milliseconds and differ by method: the tool list is good for one minute, the
  // discover result above for five. A tool call's result carries none at all, as checked below.
  EXPECT_EQ(list["ttlMs"], 60000);
  // No API key is set, so the list holds the help tool alone.
  EXPECT_EQ(list["tools"].size(), 1u);
  EXPECT_EQ(list["tools"][0]["name"], "help");

  const json call = json::parse(replies[2])["result"];
  EXPECT_EQ(call["resultType"], "complete");
  EXPECT_FALSE(call.contains("ttlMs"));
  EXPECT_EQ(call["isError"], false);

  // The whole reply is kept here, not its `result`, because a refusal has an `error` member
  // instead.
  const json unsupported = json::parse(replies[3]);
  EXPECT_EQ(unsupported["error"]["code"], -32022);
  EXPECT_EQ(unsupported["error"]["message"], "Unsupported protocol version");
}

TEST(StdioTranscript, DiscoverCarriesTeachingWhenSwitchedOn) {
  // The value has blanks around it and a capital letter on purpose: the switch must still read as
  // on. Without the variable the previous test expects no `instructions` member.
  const Outcome o = serve(stateless("1", "server/discover") + "\n",
                          {{"QUORVELANTRIX_HARNESS_TEACHING_PROTOCOL_ENABLED", " Yes "}});
  const json discover = json::parse(reply_lines(o.out).at(0))["result"];
  // This has to stop the test on failure: `discover` is const, and reading a missing key of a
  // const json object with operator[] is undefined.
  ASSERT_TRUE(discover.contains("instructions"));
  EXPECT_NE(
      discover["instructions"].get<std::string>().find("Quorvelantrix Stateless MCP Workflow"),
      std::string::npos);
}

TEST(StdioTranscript, LimitedModeServesTheHelpToolAlone) {
  const Outcome o = serve(
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"claude-code","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
      "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"help","arguments":{"action":"tools","format":"minimal"}}})"
      "\n");
  EXPECT_EQ(o.status, 0);
  // Only the start of standard error is pinned, so further log lines may follow the banner.
  EXPECT_TRUE(
      o.err.starts_with("Quorvelantrix MCP server v1.0.5 (limited mode)\n"
                        "Run 'quorvelantrix-mcp setup' or set QUORVELANTRIX_API_KEY to "
                        "enable all tools.\n"
                        "Limited mode: Only help tool available.\n"
                        "Configure authentication to enable all tools.\n"))
      << o.err;
  const auto replies = reply_lines(o.out);
  ASSERT_EQ(replies.size(), 3u) << o.out;
  const json init = json::parse(replies[0])["result"];
  EXPECT_EQ(init["protocolVersion"], "2024-11-05");
  EXPECT_EQ(init["serverInfo"]["name"], "quorvelantrix-mcp");
  // The count announced by `initialize` must agree with the length of the list that `tools/list`
  // returns just below.
  EXPECT_EQ(init["toolCount"], 1);
  EXPECT_EQ(json::parse(replies[1])["result"]["tools"].size(), 1u);
  const json call = json::parse(replies[2])["result"];
  EXPECT_EQ(call["isError"], false);
  EXPECT_EQ(call["title"], "Looking up Quorvelantrix help");
}

TEST(StdioTranscript, SurfacesAndTheRouter) {
  // One fake serves both runs below, so it is declared before either and lives to the end of the
  // test.
  BindingService service;
  const EnvChanges with_key = service.env();
  // The adaptive surface for a ChatGPT client: the meta tools join the list.
  Outcome adaptive = serve(
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":{"name":"ChatGPT"}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
      "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"tool_search","arguments":{"query":"   "}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"tool_search","arguments":{"query":"help","limit":2.5}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":5,"method":"initialize","params":{"clientInfo":{"name":"claude-code"}}})"
      "\n",
      with_key);
  auto replies = reply_lines(adaptive.out);
  ASSERT_EQ(replies.size(), 5u) << adaptive.out << adaptive.err;
  // The twelve core tools and three meta tools.
  EXPECT_EQ(json::parse(replies[0])["result"]["toolCount"], 15);
  std::vector<std::string> names;
  // The parsed reply needs a name of its own. Looping straight over
  // `json::parse(...)["result"]["tools"]` would walk a reference into a temporary that is already
  // destroyed.
  const json adaptive_list = json::parse(replies[1]);
  for (const auto& t : adaptive_list["result"]["tools"]) names.push_back(t["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"answer", "batch_operations", "capsule", "context",
                                             "execute_operation", "help", "init", "instruct",
                                             "media", "memory", "project", "search", "session",
                                             "tool_search", "workspace"}));
  // A query of three blanks counts as missing, not as a search that finds nothing.
  EXPECT_EQ(json::parse(replies[2])["result"]["content"][0]["text"],
            "[ERROR] Missing 'query' parameter");
  // The tool's answer is JSON carried as a string inside the reply, hence two parses: first the
  // reply line, then the text in its content. The fractional limit of 2.5 in this request is
  // tolerated, since a search result comes back and not an error.
  const json search =
      json::parse(json::parse(replies[3])["result"]["content"][0]["text"].get<std::string>());
  EXPECT_EQ(search["query"], "help");
  EXPECT_EQ(search["count"], search["matches"].size());
  // Standard toolset on the consolidated surface: 34 of the registered names.
  EXPECT_EQ(json::parse(replies[4])["result"]["toolCount"], 34);

  // Router mode lists `operations` and `execute_operation`.
  EnvChanges router = with_key;
  // Works on a copy of the keyed environment, so only the second run sees router mode and has the
  // consolidated surface switched off.
  router["QUORVELANTRIX_ROUTER_MODE"] = "1";
  router["QUORVELANTRIX_CONSOLIDATED"] = "0";
  Outcome routed = serve(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"operations","arguments":{"format":"minimal"}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"execute_operation","arguments":{"name":5}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"batch_operations","arguments":{"operations":[{"name":"help","arguments":{"action":"tools","format":"minimal"}},{"name":"search"}]}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"batch_operations","arguments":{"operations":[{"name":"help","arguments":{"action":"tools","format":"minimal"}}]}}})"
      "\n",
      router);
  replies = reply_lines(routed.out);
  ASSERT_EQ(replies.size(), 5u) << routed.out << routed.err;
  // `names` still holds the 15 names of the adaptive run; without this the comparison below would
  // see 17.
  names.clear();
  const json routed_list = json::parse(replies[0]);
  for (const auto& t : routed_list["result"]["tools"]) names.push_back(t["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"execute_operation", "operations"}));
  const json ops =
      json::parse(json::parse(replies[1])["result"]["content"][0]["text"].get<std::string>());
  // Every registered name of the standard toolset becomes an operation,
  // core tools too; full-toolset names stay out.
  EXPECT_EQ(ops["count"], 41);
  ASSERT_EQ(ops["operations"].size(), 41u);
  for (const char* name : {"help", "memory", "memory_complete_todo", "capsule", "projects_list"}) {
    EXPECT_NE(std::find(ops["operations"].begin(), ops["operations"].end(), name),
              ops["operations"].end())
        << name;
  }
  // The counterpart in FullModeOffersEveryToolFamily calls this same name directly and gets an
  // unknown tool error.
  EXPECT_EQ(std::find(ops["operations"].begin(), ops["operations"].end(), "search_semantic"),
            ops["operations"].end());
  // The request did send a `name`, but as the number 5; a value that is not a string is treated as
  // absent.
  EXPECT_EQ(json::parse(replies[2])["result"]["content"][0]["text"],
            "[ERROR] Missing 'name' parameter");
  // This batch pairs an allowed `help` with a `search`, and the refusal of the second is what the
  // first content text reports. The next request repeats the batch with `help` alone and goes
  // through.
  EXPECT_NE(json::parse(replies[3])["result"]["content"][0]["text"].get<std::string>().find(
                "'search' requires a direct tool call"),
            std::string::npos);
  const json batch = json::parse(replies[4])["result"];
  EXPECT_EQ(batch["content"][0]["text"], "Executed 1 batched read-only operations.");
  EXPECT_EQ(batch["structuredContent"]["results"][0]["call_mode"], "execute_operation");
}

// The three calls run in one session and their order matters: the count of init requests depends
// on which call comes first.
TEST(StdioTranscript, FullModeOffersEveryToolFamily) {
  BindingService service;
  const Outcome o = serve(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"context","arguments":{"user_message":"hi"}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"memory_create_doc","arguments":{"title":"T","content":"C"}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"search_semantic","arguments":{}}})"
      "\n",
      service.env({{"QUORVELANTRIX_LOG_LEVEL", "normal"}}));
  EXPECT_EQ(o.status, 0) << o.err;
  // `context` is never preceded by auto-init; the next call binds the
  // session, and the third finds it bound.
  EXPECT_EQ(service.init_requests(), 1u);
  // The 34 here is the same number that `initialize` reports to the claude-code client in the test
  // above. The text is searched for anywhere, since other log lines may surround it.
  EXPECT_NE(o.err.find("\u2713 34 tools registered (consolidated)\n\u2713 ready\n"),
            std::string::npos)
      << o.err;
  const auto replies = reply_lines(o.out);
  ASSERT_EQ(replies.size(), 3u) << o.out << o.err;
  const json context = json::parse(replies[0])["result"];
  // The turn runs; this fake has no smart-context route, so the fetch fails.
  EXPECT_EQ(context["isError"], true);
  EXPECT_TRUE(context["content"][0]["text"].get<std::string>().starts_with(
      "[ERROR] HTTP error (404)"))
      << context.dump();
  // An alias reaches the `memory` tool, whose create_doc asks the service.
  EXPECT_EQ(json::parse(replies[1])["result"]["content"][0]["text"],
            "[ERROR] HTTP error (404): no fake route for POST /api/v1/docs");
  // Registered only with the full toolset.
  EXPECT_EQ(json::parse(replies[2])["result"]["content"][0]["text"],
            "[ERROR] Tool error: Unknown tool: search_semantic");
}

TEST(StdioTranscript, RequestLinesPastTheLimitAreRefused) {
  // A ping of exactly `size` bytes: its id is padded with spaces.
  auto ping_of_size = [](int id, std::size_t size) {
    // Without padding the line is exactly 40 bytes for a one-digit id, so `size` must be at least
    // that. A smaller value would wrap the unsigned subtraction below and make the insert throw.
    std::string line = R"({"jsonrpc":"2.0","method":"ping","id":)" + std::to_string(id) + "}";
    // The blanks go in before the closing brace, where JSON allows them: size 64 adds 24, size 40
    // adds none.
    line.insert(line.size() - 1, size - line.size(), ' ');
    return line + "\n";
  };
  // The limit is inclusive and leaves out the newline: 64 bytes pass and 65 do not. The refused
  // line does contain id 2, yet its reply has a null id. The third ping shows that the rest of the
  // long line is not taken for a new request.
  const Outcome o = serve(ping_of_size(1, 64) + ping_of_size(2, 65) + ping_of_size(3, 40),
                          {{"QUORVELANTRIX_MAX_REQUEST_BYTES", "64"}});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(
      reply_lines(o.out),
      (std::vector<std::string>{
          R"({"id":1,"jsonrpc":"2.0","result":{}})",
          R"({"error":{"code":-32600,"message":"Request too large"},"id":null,"jsonrpc":"2.0"})",
          R"({"id":3,"jsonrpc":"2.0","result":{}})"}));
}

TEST(StdioTranscript, AnUnknownMethodIsQuotedShort) {
  const std::string method(100'000, 'm');
  // No size limit is set here, so this line of over 100,000 bytes must get past the default one to
  // reach the method lookup.
  const Outcome o = serve(R"({"jsonrpc":"2.0","id":1,"method":")" + method + "\"}\n");
  const json reply = json::parse(reply_lines(o.out).at(0));
  EXPECT_EQ(reply["error"]["code"], -32601);
  // The name is cut to its first 256 characters and a single ellipsis character marks the cut, so
  // a huge request cannot cause an equally huge reply.
  EXPECT_EQ(reply["error"]["message"], "Method not found: " + std::string(256, 'm') + "\u2026");
}

TEST(StdioTranscript, RequestsAreAnsweredInOrder) {
  std::string burst;
  // All fifty requests are joined into one input, so later ones can already be waiting while an
  // earlier one is answered. The ids equal the loop index, which lets the check below compare
  // reply position and id directly.
  for (int i = 0; i < 50; ++i) {
    burst += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
             R"(,"method":"ping"})"
             "\n";
  }
  const auto replies = reply_lines(serve(burst).out);
  ASSERT_EQ(replies.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(json::parse(replies[i])["id"], i);
}

}  // namespace
}  // namespace qx::server::testing
