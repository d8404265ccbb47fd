// The stdio transport driven through pipes with a handler that records what
// it is given: framing, parse errors, the line limit and I/O failures.
#include "mcp-server/transport/stdio_transport.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "mcp-types/files/fd_io.hpp"

namespace qx::server {
namespace {

using nlohmann::json;

// Replies {"id":…,"jsonrpc":"2.0","result":"got"} to requests and nothing
// to messages without an id.
class RecordingHandler : public MessageHandler {
 public:
  std::string handle(const json& message) override {
    messages.push_back(message);
    if (!message.is_object() || !message.contains("id")) return {};
    return json{{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", "got"}}.dump();
  }
  ReplyLine reply_to_message(const json& message, types::RepeatedNames repeated) override {
    std::string names;
    for (const auto& found : repeated.found) names += found.pointer + "/" + found.name + " ";
    repeated_names.push_back(names);
    return MessageHandler::reply_to_message(message, std::move(repeated));
  }
  void before_write(std::string_view line) override { written.emplace_back(line); }
  void after_message(bool input_buffered) override { buffered.push_back(input_buffered); }

  std::vector<json> messages;
  std::vector<std::string> repeated_names;
  std::vector<std::string> written;
  std::vector<bool> buffered;
};

struct Transcript {
  Result<void, TransportError> outcome;
  std::vector<std::string> lines;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Feeds `input` through a pipe from a thread of its own (so input larger
// than the pipe works) and collects the output in a memory file.
Transcript run_transport(const std::string& input, MessageHandler& handler,
                         std::size_t max_line_bytes = kDefaultMaxRequestBytes) {
  ::signal(SIGPIPE, SIG_IGN);
  int in[2];
  EXPECT_EQ(::pipe(in), 0);
  const int out = ::memfd_create("transport-out", 0);
  EXPECT_GE(out, 0);
  std::thread writer([fd = in[1], &input] {
    (void)types::write_fully(fd, input);
    ::close(fd);
  });
  StdioTransportOptions options;
  options.input_fd = in[0];
  options.output_fd = out;
  options.max_line_bytes = max_line_bytes;
  Transcript t{StdioTransport(options).run(handler), {}};
  ::close(in[0]);  // a writer still blocked fails instead of waiting
  writer.join();
  std::string written;
  char buf[4096];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(out, buf, sizeof buf, at);
    if (n <= 0) break;
    written.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  ::close(out);
  EXPECT_TRUE(written.empty() || written.back() == '\n') << "every reply ends its line";
  t.lines = lines_of(written);
  return t;
}

constexpr const char* kTooLarge =
    R"({"error":{"code":-32600,"message":"Request too large"},"id":null,"jsonrpc":"2.0"})";

std::string reply_to(int id) {
  return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":"got"})";
}

// A request line of exactly `size` bytes: the id is padded with spaces.
std::string request_of_size(int id, std::size_t size) {
  std::string line = R"({"id":)" + std::to_string(id) + "}";
  line.insert(line.size() - 1, size - line.size(), ' ');
  return line;
}

TEST(StdioTransport, LinesBecomeMessagesAndRepliesKeepTheirOrder) {
  RecordingHandler handler;
  const Transcript t = run_transport(
      "\n"
      "  \t \r\n"
      R"({"id":1,"method":"a"})"
      "\r\n"
      R"({"method":"notify"})"
      "\n"
      "{\n"
      "\xff\xfe\n"
      R"(  [1,2]  )"
      "\n"
      R"({"id":2})",  // the final line has no newline
      handler);
  ASSERT_TRUE(t.outcome);
  EXPECT_EQ(
      t.lines,
      (std::vector<std::string>{
          reply_to(1),
          R"({"error":{"code":-32700,"message":"Parse error: EOF while parsing an object at line 1 column 1"},"id":null,"jsonrpc":"2.0"})",
          R"({"error":{"code":-32700,"message":"Parse error: stream did not contain valid UTF-8"},"id":null,"jsonrpc":"2.0"})",
          reply_to(2),
      }));
  ASSERT_EQ(handler.messages.size(), 4u);
  EXPECT_EQ(handler.messages[1], json({{"method", "notify"}}));
  EXPECT_EQ(handler.messages[2], json({1, 2}));
  // Refused lines never reach the handler nor the after-message step.
  EXPECT_EQ(handler.buffered.size(), 4u);
  // The handler sees each reply line whole, newline included, before it goes
  // out; refused lines are the transport's own.
  EXPECT_EQ(handler.written, (std::vector<std::string>{reply_to(1) + "\n", reply_to(2) + "\n"}));
}

TEST(StdioTransport, TheHandlerIsToldTheNamesAMessageRepeats) {
  RecordingHandler handler;
  const Transcript t = run_transport(R"({"id":1,"a":1,"a":2,"p":{"b":1,"b":2}})"
                                     "\n"
                                     R"({"id":2})"
                                     "\n",
                                     handler);
  ASSERT_TRUE(t.outcome);
  EXPECT_EQ(handler.repeated_names, (std::vector<std::string>{"/a /p/b ", ""}));
}

TEST(StdioTransport, AfterMessageKnowsWhetherMoreInputWasAlreadyRead) {
  RecordingHandler handler;
  const Transcript t = run_transport(R"({"id":1})"
                                     "\n"
                                     R"({"id":2})"
                                     "\n",
                                     handler);
  ASSERT_TRUE(t.outcome);
  EXPECT_EQ(t.lines, (std::vector<std::string>{reply_to(1), reply_to(2)}));
  // Both lines arrived in one read: the second was buffered while the
  // first was handled.
  EXPECT_EQ(handler.buffered, (std::vector<bool>{true, false}));
}

TEST(StdioTransport, LinesPastTheLimitAreRefusedAndTheNextOneIsServed) {
  constexpr std::size_t kLimit = 40;
  struct Case {
    const char* label;
    std::string input;
    std::vector<std::string> replies;
    std::size_t handled;
  };
  const std::string huge(3 * 8192 + 17, 'x');  // spans several reads
  const Case cases[] = {
      {"exactly at the limit", request_of_size(1, kLimit) + "\n", {reply_to(1)}, 1},
      {"exactly at the limit, last line", request_of_size(1, kLimit), {reply_to(1)}, 1},
      {"one byte over",
       request_of_size(1, kLimit + 1) + "\n" + request_of_size(2, 10) + "\n",
       {kTooLarge, reply_to(2)},
       1},
      {"far over, across reads",
       huge + "\n" + request_of_size(3, kLimit) + "\n",
       {kTooLarge, reply_to(3)},
       1},
      {"over and never ended", request_of_size(1, 20) + "\n" + huge, {reply_to(1), kTooLarge}, 1},
      {"two in a row",
       huge + "\n" + huge + "\n" + request_of_size(4, 12) + "\n",
       {kTooLarge, kTooLarge, reply_to(4)},
       1},
      // Only the bytes before the newline count, white space included.
      {"blank but long", std::string(kLimit + 1, ' ') + "\n", {kTooLarge}, 0},
  };
  for (const auto& c : cases) {
    RecordingHandler handler;
    const Transcript t = run_transport(c.input, handler, kLimit);
    EXPECT_TRUE(t.outcome) << c.label;
    EXPECT_EQ(t.lines, c.replies) << c.label;
    EXPECT_EQ(handler.messages.size(), c.handled) << c.label;
  }
}

// One request on standard input, and an output nobody reads: the loop ends
// with a write error that carries the system's cause.
void expect_write_failure_on_closed_output(MessageHandler& handler) {
  int closed_out[2];
  ASSERT_EQ(::pipe(closed_out), 0);
  ::close(closed_out[0]);
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_TRUE(types::write_fully(in[1], R"({"id":1})"
                                        "\n"));
  ::close(in[1]);
  ::signal(SIGPIPE, SIG_IGN);
  StdioTransportOptions options;
  options.input_fd = in[0];
  options.output_fd = closed_out[1];
  auto written = StdioTransport(options).run(handler);
  ::close(in[0]);
  ::close(closed_out[1]);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, TransportError::Kind::Write);
  EXPECT_FALSE(written.error().cause.empty());
}

TEST(StdioTransport, ReadAndWriteFailuresEndTheLoop) {
  RecordingHandler handler;
  expect_write_failure_on_closed_output(handler);

  StdioTransportOptions unreadable;
  unreadable.input_fd = ::open("/", O_RDONLY | O_DIRECTORY);  // read() gives EISDIR
  auto read = StdioTransport(unreadable).run(handler);
  ::close(unreadable.input_fd);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, TransportError::Kind::Read);
}

// Replies to requests in chunks of three bytes each: "{"id":…,"result":…}".
class ChunkHandler : public MessageHandler {
 public:
  std::string handle(const json&) override { return "unused"; }
  ReplyLine reply(const json& message) override {
    if (!message.contains("id")) return {};
    ReplyLine line;
    line.chunks = [text = json{{"id", message["id"]}, {"result", "in chunks"}}.dump()](
                      const ReplyLine::Sink& put) {
      for (std::size_t at = 0; at < text.size(); at += 3) {
        if (!put(std::string_view(text).substr(at, 3))) return false;
      }
      return true;
    };
    return line;
  }
};

TEST(StdioTransport, RepliesInChunksAreWrittenAsOneLineEach) {
  ChunkHandler handler;
  const Transcript t = run_transport(R"({"id":1})"
                                     "\n"
                                     R"({"method":"notifications/x"})"
                                     "\n"
                                     R"({"id":2})"
                                     "\n",
                                     handler);
  ASSERT_TRUE(t.outcome);
  EXPECT_EQ(t.lines, (std::vector<std::string>{R"({"id":1,"result":"in chunks"})",
                                               R"({"id":2,"result":"in chunks"})"}));

  expect_write_failure_on_closed_output(handler);
}

}  // namespace
}  // namespace qx::server
