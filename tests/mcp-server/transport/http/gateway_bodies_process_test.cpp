// What the built gateway answers, over a real socket, to bodies that are
// no plain request on the two JSON-RPC roads (/mcp and /api/v1/rpc) and on
// the REST call route: each status and text as the gateway gave it while it
// read every body twice, first as JSON and then as a request, so reading a
// plain body once changed no refusal, no wording, no place an error names
// and no name a tool learns was repeated.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "mcp-server/transport/http/loopback_gateway.hpp"
#include "mcp-server/transport/http/raw_http.hpp"

namespace qx::server::http {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Opens the text of a 400 for a body that is not valid JSON; the parser's reason and the line and
// column follow it.
constexpr const char* kParse = "Failed to parse the request body as JSON: ";
// Opens the text of a 422: the body is JSON but does not fit the request type. Keeping the two
// prefixes apart shows which stage refused a body.
constexpr const char* kDecode = "Failed to deserialize the JSON body into the target type: ";
// The whole text of a 415, with nothing appended. The bodies sent with it are well formed, so the
// content type alone causes the refusal.
constexpr const char* kContentType = "Expected request with `Content-Type: application/json`";

// The enclosing object is one level and the brackets add the rest, so 127 brackets reach level
// 128. The text before them is 49 characters for "params" and 48 for "extra", which puts the 127th
// bracket at column 176 or 175, where the two cases expect the error.
std::string nested_member(const std::string& name, int levels) {
  return R"({"jsonrpc":"2.0","id":1,"method":"ping",")" + name + "\":" + std::string(levels, '[') +
         std::string(levels, ']') + "}";
}

// Each test gets a gateway process of its own, talking to a fake service in the test process. A
// test goes through post(), which sends raw bytes, so a malformed body reaches the gateway
// unchanged.
class GatewayBodies : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnvChanges env = testing::service_env(testing::test_home(), fake_.base_url());
    // The posts carry no credentials, while the tables expect 200, 400, 415 and the like and no
    // 401. So neither of these two is given a value.
    env["MCP_HTTP_REQUIRE_AUTH"] = std::nullopt;
    env["QUORVELANTRIX_JWT_SECRET"] = std::nullopt;
    gateway_ = start_loopback_gateway(env);
    // A fatal failure here skips the test body, but TearDown still runs and gets the process to
    // stop.
    ASSERT_TRUE(gateway_.answered) << "the gateway did not answer on port " << gateway_.port;
  }
  void TearDown() override { stop_loopback_gateway(gateway_.process); }

  // The status and body of one POST; status 0 when no reply came.
  wire::RawResponse post(const std::string& path, const std::optional<std::string>& content_type,
                         const std::string& body) {
    // Written by hand so that nothing corrects the request on its way. Content-Length counts
    // bytes, which also holds for a body with a lone \xff in it.
    std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // Without a value the header is left out altogether, which is a case of its own next to a
    // wrong type such as text/plain.
    if (content_type) request += "Content-Type: " + *content_type + "\r\n";
    request += "Accept: application/json, text/event-stream\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    // A new connection for each post, matching the Connection: close it sends, so an early refusal
    // such as the 413 cannot disturb the next case.
    wire::RawConnection connection(gateway_.port);
    if (!connection.connected() || !connection.send(request)) return {};
    return connection.read_response(false, 30s).value_or(wire::RawResponse{});
  }

  // Declared before the gateway, so it is built first and destroyed last: the service is there
  // before SetUp asks for its address and outlives the gateway's handle.
  qx::testing::FakeService fake_;
  LoopbackGateway gateway_;
};

// Whether every thread of `pid` is traced.
bool all_threads_traced(pid_t pid) {
  std::error_code ec;
  bool any = false;
  // Linux keeps one directory per thread here. With the error_code overload a process that is gone
  // gives an empty walk and sets ec, not an exception.
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line) && line.rfind("TracerPid:", 0) != 0) {
    }
    // The label is ten characters long; what remains is white space, which stoi passes over, and
    // the tracer's pid. A 0 means nobody traces this thread, and one such thread settles the
    // answer.
    if (std::stoi(line.substr(10)) == 0) return false;
    any = true;
  }
  // A walk that saw no thread must not count as attached, so an empty list gives false.
  return any && !ec;
}

// The reads a large body costs the gateway, counted by strace attached to
// it: a body of megabytes was read a few hundred bytes a system call,
// thousands of calls and wakeups for what takes a few dozen.
TEST_F(GatewayBodies, ALargeBodyIsReadManyKilobytesARead) {
  // Lets the kernel's view of the gateway be checked from outside, without a counter in the
  // gateway. Where the tool is missing the test is skipped, not failed.
  const fs::path strace = "/usr/bin/strace";
  if (!fs::exists(strace)) GTEST_SKIP() << "strace is not installed";
  // The test's own pid in the name keeps runs side by side from writing to one log.
  const fs::path log =
      fs::temp_directory_path() / ("qx-body-reads-" + std::to_string(::getpid()) + ".txt");
  const std::string pid = std::to_string(gateway_.process->pid());
  // -f takes in the gateway's other threads, and together with -o it starts each log line with a
  // thread's id, which the pattern below relies on.
  std::vector<std::string> args = {
      strace.string(), "-f", "-qq", "-e", "trace=read,readv,recvfrom,recvmsg", "-o",
      log.string(),    "-p", pid};
  // posix_spawn wants writable pointers and a null at the end. They point into the strings of
  // args, so args must neither change nor go away before the call.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t tracer = -1;
  // Returns the error number itself, 0 for success, and does not search PATH, which is why a full
  // path is used.
  ASSERT_EQ(::posix_spawn(&tracer, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  const auto end = std::chrono::steady_clock::now() + 60s;
  // The post has to wait until each thread is traced: reads on a thread not yet attached would be
  // missing from the log and make the count look better than it is.
  while (!all_threads_traced(gateway_.process->pid()) && std::chrono::steady_clock::now() < end) {
    // With WNOHANG the call gives 0 while strace runs and its pid once it has ended. Ending this
    // early means it could not attach, which says nothing about the gateway, so the test is
    // skipped.
    if (::waitpid(tracer, nullptr, WNOHANG) == tracer) {
      GTEST_SKIP() << "strace may not trace the gateway here";
    }
    std::this_thread::sleep_for(20ms);
  }
  // The loop also ends when its 60 seconds are up, so the condition is asked once more.
  ASSERT_TRUE(all_threads_traced(gateway_.process->pid())) << "strace never attached";

  // 3 << 19 is 1,572,864 bytes of padding, 1.5 MiB: large enough to need many reads, yet under the
  // size that the table below expects to be refused with 413.
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")" +
                           std::string(std::size_t{3} << 19, 'x') + "\"}}";
  const wire::RawResponse reply = post("/mcp", "application/json", body);
  ::kill(tracer, SIGINT);
  ::waitpid(tracer, nullptr, 0);
  EXPECT_EQ(reply.status, 200) << reply.body.substr(0, 300);

  // Each read that took bytes, on any of the gateway's threads.
  std::ifstream lines(log);
  // Only a result of 1 or more counts. A line ending in "= 4096" matches; "= 0", the end of a
  // stream, and "= -1 EAGAIN", a read that found nothing, do not.
  const std::regex took(R"(^\d+ +(read|readv|recvfrom|recvmsg)\(.*\) = [1-9][0-9]*$)");
  std::size_t reads = 0;
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_match(line, took)) ++reads;
  }
  fs::remove(log);
  // No read at all would also pass the upper bound, so a trace that caught nothing has to fail
  // here.
  EXPECT_GT(reads, 0u) << "strace saw no read";
  // The body is 1,572,924 bytes with its 60 bytes of JSON around the padding; divided by 16384
  // that is 96, so at most 95 reads may have taken bytes.
  EXPECT_LT(reads, body.size() / 16384) << "reads of " << body.size() << " bytes of body";
}

// The columns pin where reading stopped. In "method twice" the second name ends at column 45, and
// that is the place named. "A batch" and "the array form" belong together: an array is read as the
// members in order, so a batch fails on its first element, a map where the jsonrpc string belongs.
TEST_F(GatewayBodies, EachRoadAnswersOddBodiesAsWhenItReadThemTwice) {
  const std::string json = "application/json";
  // 40 characters long, so in "trailing characters" the x after the blank stands at column 42.
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const struct {
    const char* what;
    std::optional<std::string> content_type;
    std::string body;
    int status;
    std::string mcp;  // the text on /mcp
    // Left empty for the refusals, which read the same on both roads. It is filled for the 200
    // cases, where /mcp answers the ping and /api/v1/rpc does not know the method.
    std::string rpc;  // on /api/v1/rpc, when it differs
  } cases[] = {
      {"cut short", json, R"({"jsonrpc":)", 400,
       std::string(kParse) + "EOF while parsing a value at line 1 column 11", ""},
      {"empty", json, "", 400, std::string(kParse) + "EOF while parsing a value at line 1 column 0",
       ""},
      {"trailing characters", json, ping + " x", 400,
       std::string(kParse) + "trailing characters at line 1 column 42", ""},
      {"trailing comma", json, R"({"jsonrpc":"2.0","id":1,"method":"ping",})", 400,
       std::string(kParse) + "trailing comma at line 1 column 41", ""},
      {"no UTF-8 in the method", json, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"\xff\"}", 400,
       std::string(kParse) + "invalid unicode code point at line 1 column 36", ""},
      // The record skips a member it does not keep; parsing it refuses.
      {"a number out of range in another member", json,
       R"({"jsonrpc":"2.0","id":1,"method":"ping","extra":1e999})", 400,
       std::string(kParse) + "number out of range at line 1 column 53", ""},
      {"params too deep", json, nested_member("params", 127), 400,
       std::string(kParse) + "recursion limit exceeded at line 1 column 176", ""},
      {"another member too deep", json, nested_member("extra", 127), 400,
       std::string(kParse) + "recursion limit exceeded at line 1 column 175", ""},
      {"text/plain", std::string("text/plain"), ping, 415, kContentType, ""},
      {"no content type", std::nullopt, ping, 415, kContentType, ""},
      {"over the limit", json, ping + std::string(std::size_t{2} << 20, ' '), 413,
       "Failed to buffer the request body: length limit exceeded", ""},
      {"no method", json, R"({"jsonrpc":"2.0","id":1})", 422,
       std::string(kDecode) + "missing field `method` at line 1 column 24", ""},
      {"jsonrpc a number", json, R"({"jsonrpc":2,"id":1,"method":"ping"})", 422,
       std::string(kDecode) + "invalid type: integer `2`, expected a string at line 1 column 12",
       ""},
      {"method twice", json, R"({"jsonrpc":"2.0","id":1,"method":"a","method":"b"})", 422,
       std::string(kDecode) + "duplicate field `method` at line 1 column 45", ""},
      {"a batch", json, "[" + ping + "]", 422,
       std::string(kDecode) + "invalid type: map, expected a string at line 1 column 1", ""},
      {"null", json, "null", 422,
       std::string(kDecode) +
           "invalid type: null, expected struct JsonRpcRequest at line 1 column 4",
       ""},
      {"a string", json, R"("ping")", 422,
       std::string(kDecode) +
           "invalid type: string \"ping\", expected struct JsonRpcRequest at line 1 column 6",
       ""},
      {"a member the record does not keep, its names repeated", json,
       R"({"jsonrpc":"2.0","id":1,"method":"ping","extra":{"a":1,"a":2}})", 200,
       R"({"jsonrpc":"2.0","id":1,"result":{}})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found: ping"}})"},
      {"escaped names and an id naming a member twice", json,
       R"({"\u006aso\u006erpc":"2.0","id":{"k":1,"k":2},"\u006dethod":"ping"})", 200,
       R"({"jsonrpc":"2.0","id":{"k":2},"result":{}})",
       R"({"jsonrpc":"2.0","id":{"k":2},"error":{"code":-32601,"message":"Method not found: ping"}})"},
      {"the array form", json, R"(["2.0",7,"ping"])", 200,
       R"({"jsonrpc":"2.0","id":7,"result":{}})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"Method not found: ping"}})"},
      {"a +json type, members reordered, params null",
       std::string("application/vnd.example+json; charset=utf-8"),
       R"( {"params":null,"method":"ping","id":"s","jsonrpc":"2.0"} )", 200,
       R"({"jsonrpc":"2.0","id":"s","result":{}})",
       R"({"jsonrpc":"2.0","id":"s","error":{"code":-32601,"message":"Method not found: ping"}})"},
  };
  for (const auto& c : cases) {
    for (const char* path : {"/mcp", "/api/v1/rpc"}) {
      const wire::RawResponse reply = post(path, c.content_type, c.body);
      const bool rpc = std::string_view(path) == "/api/v1/rpc";
      EXPECT_EQ(reply.status, c.status) << c.what << " on " << path;
      EXPECT_EQ(reply.body, rpc && !c.rpc.empty() ? c.rpc : c.mcp) << c.what << " on " << path;
    }
  }
}

// The media tool refuses an argument named twice, so its answers show which
// repeated names reached it.
std::string media_answer(const std::string& text) {
  // The title appears twice in the answer, under _meta and at the top. The text is inserted
  // without escaping, so it must hold no quote or backslash.
  const std::string title = "Indexing media in Quorvelantrix";
  return R"({"_meta":{"quorvelantrix":{"icon":")"
         "\u232c"
         R"(","title":")" +
         title + R"("}},"content":[{"text":"Error: Validation error: )" + text +
         R"(","type":"text"}],"isError":true,"title":")" + title + R"("})";
}

TEST_F(GatewayBodies, TheRestCallRouteAnswersOddBodiesAsWhenItReadThemTwice) {
  const std::string json = "application/json";
  const std::string unknown =
      R"({"content":[{"text":"Error: Tool error: Unknown tool: nope","type":"text"}],"isError":true})";
  // These two tell whether the repeated name was noticed: either it is refused, or the call goes
  // on with "index" as the action and fails on the missing file instead.
  const std::string refused = media_answer("duplicate field `action`");
  const std::string taken = media_answer("Either file_path or external_url is required for index");
  // Sixteen objects that each repeat a name come before the repeated argument. After one such
  // object the argument is still refused; after sixteen it is taken, so the names noted are
  // limited in number.
  std::string past_keep = R"({"extra":[)";
  for (int i = 0; i < 16; ++i) past_keep += std::string(i == 0 ? "" : ",") + R"({"a":1,"a":2})";
  past_keep += R"(],"tool":"media","input":{"action":"index","action":"index"}})";
  const struct {
    const char* what;
    std::optional<std::string> content_type;
    std::string body;
    int status;
    // One text is enough, as there is one route. Status 400 covers both unreadable JSON and a
    // tool's own error here, so only the text tells them apart.
    std::string text;
  } cases[] = {
      {"cut short", json, R"({"tool":)", 400,
       std::string(kParse) + "EOF while parsing a value at line 1 column 8"},
      {"empty", json, "", 400,
       std::string(kParse) + "EOF while parsing a value at line 1 column 0"},
      {"trailing characters", json, R"({"tool":"nope"} x)", 400,
       std::string(kParse) + "trailing characters at line 1 column 17"},
      {"trailing comma", json, R"({"tool":"nope",})", 400,
       std::string(kParse) + "trailing comma at line 1 column 16"},
      {"no UTF-8 in the tool", json, "{\"tool\":\"\xff\"}", 400,
       std::string(kParse) + "invalid unicode code point at line 1 column 11"},
      {"a number out of range in another member", json, R"({"tool":"nope","extra":1e999})", 400,
       std::string(kParse) + "number out of range at line 1 column 28"},
      {"a number out of range in the input", json, R"({"tool":"nope","input":{"a":1e999}})", 400,
       std::string(kParse) + "number out of range at line 1 column 33"},
      {"text/plain", std::string("text/plain"), R"({"tool":"nope"})", 415, kContentType},
      {"over the limit", json, R"({"tool":"nope"})" + std::string(std::size_t{2} << 20, ' '), 413,
       "Failed to buffer the request body: length limit exceeded"},
      {"no tool", json, R"({"input":{}})", 422,
       std::string(kDecode) + "missing field `tool` at line 1 column 12"},
      {"the tool a number", json, R"({"tool":7})", 422,
       std::string(kDecode) + "invalid type: integer `7`, expected a string at line 1 column 9"},
      {"the tool null", json, R"({"tool":null})", 422,
       std::string(kDecode) + "invalid type: null, expected a string at line 1 column 12"},
      {"the tool twice", json, R"({"tool":"a","tool":"b"})", 422,
       std::string(kDecode) + "duplicate field `tool` at line 1 column 18"},
      {"the input twice", json, R"({"tool":"a","input":1,"input":2})", 422,
       std::string(kDecode) + "duplicate field `input` at line 1 column 29"},
      {"null", json, "null", 422,
       std::string(kDecode) + "invalid type: null, expected struct ToolRequest at line 1 column 4"},
      {"a string", json, R"("nope")", 422,
       std::string(kDecode) +
           "invalid type: string \"nope\", expected struct ToolRequest at line 1 column 6"},
      {"another member twice", json, R"({"tool":"nope","x":1,"x":2})", 400, unknown},
      {"the array form", json, R"(["nope",{}])", 400, unknown},
      {"escaped names and tool", json, R"({"\u0074ool":"n\u006fpe","input":null})", 400, unknown},
      {"an argument twice", json, R"({"tool":"media","input":{"action":"index","action":"index"}})",
       400, refused},
      {"an argument twice after another member's names", json,
       R"({"extra":{"a":1,"a":2},"tool":"media","input":{"action":"index","action":"index"}})", 400,
       refused},
      {"an argument twice past the names noted", json, past_keep, 400, taken},
      {"a name twice below the arguments", json,
       R"({"tool":"media","input":{"action":"index","x":{"action":1,"action":2}}})", 400, taken},
  };
  for (const auto& c : cases) {
    const wire::RawResponse reply = post("/api/v1/tools/call", c.content_type, c.body);
    EXPECT_EQ(reply.status, c.status) << c.what;
    // The whole body is compared, so a tool's answer must also keep its key order.
    EXPECT_EQ(reply.body, c.text) << c.what;
  }
}

}  // namespace
}  // namespace qx::server::http
