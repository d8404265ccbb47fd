// The stdio transport: newline-delimited JSON-RPC over two descriptors. It
// reads and bounds lines, parses them, hands each message to a handler and
// writes the reply line. It knows nothing of methods, sessions, wire tokens
// or start-up; the server is the handler.
#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/result.hpp"

namespace qx::server {

// A reply line without its newline: its text, or, when `chunks` is set,
// the writer that hands the text over in chunks, so that a reply as large
// as the service's reply it carries is never held as one text as well.
struct ReplyLine {
  using Sink = std::function<bool(std::string_view chunk)>;
  std::string text;
  std::function<bool(const Sink& put)> chunks;
};

// What the transport delivers each parsed message to.
class MessageHandler {
 public:
  virtual ~MessageHandler() = default;
  // The reply line without its newline; empty when the message gets none.
  virtual std::string handle(const nlohmann::json& message) = 0;
  // The same line, possibly in chunks; `message` outlives their writing.
  virtual ReplyLine reply(const nlohmann::json& message) { return ReplyLine{handle(message), {}}; }
  // What the transport calls: the same line, given also the member names
  // the message's text repeated (the reader finds them, the handler judges
  // them).
  virtual ReplyLine reply_to_message(const nlohmann::json& message, types::RepeatedNames repeated) {
    (void)repeated;
    return reply(message);
  }
  // The reply line whole, newline included, just before it is written; a
  // line handed over in chunks is written as it comes and never seen here.
  virtual void before_write(std::string_view line) { (void)line; }
  // Called after each handled message, never after a line refused before it
  // became a message. `input_buffered`: bytes past this message were read
  // already and live only in the transport's buffer.
  virtual void after_message(bool input_buffered) { (void)input_buffered; }
};

// The longest request line accepted, newline not counted.
inline constexpr std::size_t kDefaultMaxRequestBytes = std::size_t{64} * 1024 * 1024;

// Reads lines from a descriptor through its own fixed buffer. A line past
// the limit is refused as soon as the limit is crossed, and its remaining
// bytes are read and thrown away, never kept: memory stays bounded by the
// limit whatever arrives.
class LineReader {
 public:
  enum class Next { Line, TooLong, End };

  LineReader(int fd, std::size_t max_line_bytes) : fd_(fd), max_(max_line_bytes) {}

  // The next line into `line`, without its newline. A final line without a
  // newline is still a line; End comes at end of input. Errors carry the
  // system's text.
  Result<Next, std::string> next(std::string& line);
  bool has_buffered_bytes() const { return begin_ < end_; }

 private:
  int fd_;
  std::size_t max_;
  bool skipping_ = false;  // inside a refused line, up to its newline
  char buffer_[8192];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

struct StdioTransportOptions {
  int input_fd = 0;
  int output_fd = 1;
  std::size_t max_line_bytes = kDefaultMaxRequestBytes;
};

struct TransportError {
  enum class Kind { Read, Write };
  Kind kind;
  std::string cause;  // the system's text
};

class StdioTransport {
 public:
  explicit StdioTransport(StdioTransportOptions options = {});

  // One message at a time until end of input (success), or a read or write
  // error. Each reply is written and flushed before the next line is read.
  Result<void, TransportError> run(MessageHandler& handler);

 private:
  StdioTransportOptions options_;
  LineReader reader_;
};

}  // namespace qx::server
