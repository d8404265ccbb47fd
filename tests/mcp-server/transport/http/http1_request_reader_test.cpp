#include "mcp-server/transport/http/http1_request_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qx::server::http {
namespace {

constexpr std::size_t kBodyLimit = std::size_t{2} << 20;
constexpr std::size_t kDeclared = 2000000;
constexpr std::size_t kChunk = 50000;
// How far past the bytes that came a body's room may be taken.
constexpr std::size_t kStepAhead = std::size_t{64} << 10;

std::string head_with(std::string_view framing) {
  return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
         std::string(framing) + "\r\n\r\n";
}

// `data` in chunks of kChunk bytes, the last chunk not included.
std::string in_chunks(std::string_view data) {
  std::string out;
  for (std::size_t at = 0; at < data.size(); at += kChunk) {
    out += "c350\r\n";
    out += data.substr(at, kChunk);
    out += "\r\n";
  }
  return out;
}

// `wire` as a socket hands it over, 16 KiB at a time: what the reader does
// not take yet (a head cut in its middle) is given again with the next.
void feed_in_slices(Http1RequestReader& reader, std::string_view wire) {
  std::string pending;
  for (std::size_t at = 0; at < wire.size(); at += 16384) {
    pending += wire.substr(at, 16384);
    while (!pending.empty()) {
      const std::size_t took = reader.feed(pending);
      if (took == 0) break;
      pending.erase(0, took);
    }
  }
  EXPECT_EQ(pending, "");
}

// What a connection holds for a body follows what came of it, within the
// declared length and the body limit: a Content-Length body's room grew to
// four times what had come with no bound below the body limit (40
// connections that each sent 1.4 MB of a 2,000,000-byte body held some 280
// MiB), and a growth near a bound rounded up to twice the room before,
// past it.
TEST(Http1RequestReader, ABodysRoomFollowsItsBytesWithinItsLengthAndTheLimit) {
  struct Case {
    std::string name;
    bool chunked;
    // Of the body's 2,000,000 bytes.
    std::size_t sent;
    // The length for Content-Length, the body limit for chunks.
    std::size_t bound;
  };
  const std::vector<Case> cases = {
      {"a length and 100 bytes", false, 100, kDeclared},
      {"a length and 1.4 MB", false, 1400000, kDeclared},
      {"a length and all of it", false, kDeclared, kDeclared},
      {"chunks of 1.4 MB", true, 1400000, kBodyLimit},
      {"chunks of all of it", true, kDeclared, kBodyLimit},
  };
  std::string data(kDeclared, 'b');
  for (std::size_t i = 0; i < data.size(); i += 997) data[i] = static_cast<char>('a' + i % 26);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Http1RequestReader reader(
        Http1ReadLimits{.max_head_bytes = 16384, .max_body_bytes = kBodyLimit});
    reader.start();
    const std::string_view sent = std::string_view(data).substr(0, c.sent);
    std::string wire =
        c.chunked ? head_with("Transfer-Encoding: chunked") + in_chunks(sent)
                  : head_with("Content-Length: " + std::to_string(kDeclared)) + std::string(sent);
    const bool whole = c.sent == data.size();
    if (whole && c.chunked) wire += "0\r\n\r\n";
    feed_in_slices(reader, wire);

    const std::size_t room = reader.body_room();
    EXPECT_GE(room, c.sent);
    EXPECT_LE(room, std::min(c.bound, std::max(4 * c.sent, c.sent + kStepAhead)));
    if (!whole) {
      EXPECT_EQ(reader.state(), Http1ReadState::body);
      continue;
    }
    ASSERT_EQ(reader.state(), Http1ReadState::done);
    const Http1Request request = reader.take_request();
    EXPECT_FALSE(request.request.body_over_limit);
    EXPECT_TRUE(request.request.body == data) << request.request.body.size() << " bytes";
  }
}

}  // namespace
}  // namespace qx::server::http
