/*
 * Reads requests line by line and answers each before taking the next. A line that is too long or
 * does not parse is answered here with an error envelope and the loop goes on; a parsed message
 * goes to the handler, whose reply is written whole or in chunks. Only end of input or a read or
 * write error ends the run. The reader may hold bytes of later lines, which is why the handler is
 * told of them after each message.
 */
#include "mcp-server/transport/stdio_transport.hpp"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "mcp-types/files/fd_io.hpp"
#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/protocol/protocol.hpp"
#include "mcp-types/settings/client_config.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server {

// A line may span several reads, so `line` grows until a newline is found. `skipping_` outlives
// the call: after TooLong, the next call first discards the rest of the refused line.
Result<LineReader::Next, std::string> LineReader::next(std::string& line) {
  line.clear();
  for (;;) {
    if (begin_ < end_) {
      const char* start = buffer_ + begin_;
      const std::size_t available = end_ - begin_;
      const auto* newline = static_cast<const char*>(std::memchr(start, '\n', available));
      const std::size_t length =
          newline != nullptr ? static_cast<std::size_t>(newline - start) : available;
      const std::size_t consumed = newline != nullptr ? length + 1 : length;
      if (skipping_) {
        begin_ += consumed;
        skipping_ = newline == nullptr;
        continue;
      }
      // `line` never holds more than the limit, so this cannot overflow.
      if (length > max_ - line.size()) {
        // If the newline is already in the buffer, the refused line ends here and nothing is left
        // to skip.
        begin_ += consumed;
        skipping_ = newline == nullptr;
        // Swapping gives the memory back, which clear() would not be sure to do.
        std::string().swap(line);
        return Next::TooLong;
      }
      line.append(start, length);
      begin_ += consumed;
      if (newline != nullptr) return Next::Line;
      continue;
    }
    const ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(std::string(std::strerror(errno)));
    }
    // Reached only when the buffer is used up, so the read overwrites nothing unread.
    begin_ = 0;
    end_ = static_cast<std::size_t>(n);
    if (n == 0) {
      // End of input closes a refused line as well. An unfinished last line is returned first, and
      // End comes when a later read again gives zero.
      skipping_ = false;
      return line.empty() ? Next::End : Next::Line;
    }
  }
}

StdioTransport::StdioTransport(StdioTransportOptions options)
    : options_(options), reader_(options.input_fd, options.max_line_bytes) {}

Result<void, TransportError> StdioTransport::run(MessageHandler& handler) {
  auto write = [&](const std::string& text) -> Result<void, TransportError> {
    if (!types::write_fully(options_.output_fd, text)) {
      return err(TransportError{TransportError::Kind::Write, std::strerror(errno)});
    }
    return {};
  };
  std::string line;
  for (;;) {
    auto next = reader_.next(line);
    if (!next) return err(TransportError{TransportError::Kind::Read, std::move(next).error()});
    if (*next == LineReader::Next::End) {
      spdlog::debug("Client disconnected");
      return {};
    }
    if (*next == LineReader::Next::TooLong) {
      if (auto w = write(
              types::error_envelope(nullptr, types::kInvalidRequest, "Request too large") + "\n");
          !w) {
        return w;
      }
      continue;
    }

    const std::string_view trimmed = types::trim_white_space(line);
    // A blank line gets no reply and does not reach the handler.
    if (trimmed.empty()) continue;
    nlohmann::json message;
    std::optional<std::string> parse_error;
    types::RepeatedNames repeated;
    // Checked before parsing, so that bad bytes get their own message.
    if (!types::valid_utf8(trimmed)) {
      parse_error = "stream did not contain valid UTF-8";
    } else if (auto parsed = types::parse_json(trimmed, nullptr, &repeated)) {
      message = std::move(parsed).value();
    } else {
      parse_error = parsed.error().to_string();
    }
    if (parse_error) {
      if (auto w = write(
              types::error_envelope(nullptr, types::kParseError, "Parse error: " + *parse_error) +
              "\n");
          !w) {
        return w;
      }
      continue;
    }

    ReplyLine reply = handler.reply_to_message(message, std::move(repeated));
    if (reply.chunks) {
      // Gathered up to a bound, so that a short reply is still one write.
      constexpr std::size_t kWriteBytes = 65536;
      std::string& out = reply.text;
      int failure = 0;
      // Chunks are added to whatever `text` already holds and sent once 65536 bytes are gathered;
      // returning false tells the writer to stop.
      const bool written = reply.chunks([&](std::string_view chunk) {
        out.append(chunk);
        if (out.size() < kWriteBytes) return true;
        if (!types::write_fully(options_.output_fd, out)) {
          // Saved at once, as the writer may change errno before the error is built.
          failure = errno;
          return false;
        }
        out.clear();
        return true;
      });
      reply.chunks = nullptr;
      if (!written) {
        return err(TransportError{TransportError::Kind::Write, std::strerror(failure)});
      }
      // The newline joins the last, unsent part: a 100-byte reply goes out as a single 101-byte
      // write.
      out.push_back('\n');
      if (auto w = write(out); !w) return w;
    } else if (!reply.text.empty()) {
      // In place: a reply line can be hundreds of megabytes.
      std::string& wire = reply.text;
      // The newline goes on first because before_write is promised the line with it.
      wire.push_back('\n');
      handler.before_write(wire);
      if (auto w = write(wire); !w) return w;
    }
    // Called even when the message got no reply.
    handler.after_message(reader_.has_buffered_bytes());
  }
}

}  // namespace qx::server
