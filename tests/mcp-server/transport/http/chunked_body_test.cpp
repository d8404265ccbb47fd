/*
 * Feeds HTTP chunked bodies to ChunkedBodyDecoder and checks the final status, the decoded body
 * and how many input bytes were taken. A table of complete and broken messages runs through one
 * helper, each entry both whole and split into single bytes. Two further tests drive the decoder
 * directly: one stops in the middle of a message and expects it to ask for more, the other bounds
 * the capacity of the body string against the data received. Each run builds a fresh decoder, so
 * no parsing state passes between cases.
 */
#include "mcp-server/transport/http/chunked_body.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace qx::server::http {
namespace {

// Small enough for short literals to land exactly on a limit or one byte past it.
constexpr ChunkedLimits kChunkedLimits{
    .max_line_bytes = 32, .max_trailer_bytes = 24, .max_body_bytes = 16};

// body and rest are compared for done cases alone, so refused inputs leave them out.
struct ChunkedCase {
  std::string name;
  std::string bytes;
  ChunkedStatus status;
  std::string body = {};
  // Bytes after the body that belong to the next request.
  std::string rest = {};
};

struct ChunkedOutcome {
  ChunkedStatus status;
  std::string body;
  std::size_t used;
};

// The same bytes whole and one at a time: a socket may split them anywhere.
ChunkedOutcome chunked_decode(const std::string& bytes, bool byte_by_byte) {
  ChunkedBodyDecoder decoder(kChunkedLimits);
  std::size_t used = 0;
  if (byte_by_byte) {
    // Stops once the status leaves more, so bytes of a following request are never offered. It
    // relies on feed taking the byte while the status stays more; a return of 0 there would loop
    // forever.
    while (used < bytes.size() && decoder.status() == ChunkedStatus::more) {
      used += decoder.feed(std::string_view(bytes).substr(used, 1));
    }
  } else {
    used = decoder.feed(bytes);
  }
  // Braced initializers run left to right, so the status is read before the body is taken out.
  return {decoder.status(), decoder.take_body(), used};
}

TEST(ChunkedBody, DecodesWhatTheFramingSaysAndRefusesWhatItDoesNot) {
  // The limits count line endings: "1;" plus 28 letters plus CRLF is 32 bytes and passes, 29
  // letters make 33. Two 12-byte trailer lines reach 24, so the closing empty line is not counted.
  // The body limit covers the sum of chunks, and 8 + 9 = 17 is refused at the size line, before
  // its data.
  const std::vector<ChunkedCase> cases = {
      {"two chunks", "5\r\nhello\r\n1\r\n!\r\n0\r\n\r\n", ChunkedStatus::done, "hello!"},
      {"upper-case size and leading zeros", "000A\r\n0123456789\r\n0\r\n\r\n", ChunkedStatus::done,
       "0123456789"},
      {"extensions", "5 ; a=b;c=\"x;y\" ;d\r\nhello\r\n0;e\r\n\r\n", ChunkedStatus::done, "hello"},
      {"a trailer", "2\r\nhi\r\n0\r\nX-T: 1\r\nY:\r\n\r\n", ChunkedStatus::done, "hi"},
      {"the next request after it", "2\r\nhi\r\n0\r\n\r\nGET / HTTP/1.1\r\n", ChunkedStatus::done,
       "hi", "GET / HTTP/1.1\r\n"},
      {"no size", "\r\nhi\r\n0\r\n\r\n", ChunkedStatus::malformed},
      {"a size past 64 bits", "ffffffffffffffffff\r\nhi\r\n", ChunkedStatus::malformed},
      {"a negative size", "-1\r\nhi\r\n", ChunkedStatus::malformed},
      {"a 0x prefix", "0x10\r\n0123456789abcdef\r\n0\r\n\r\n", ChunkedStatus::malformed},
      {"an extension without a name", "5;=b\r\nhello\r\n0\r\n\r\n", ChunkedStatus::malformed},
      {"an unclosed quoted extension", "5;a=\"b\r\nhello\r\n0\r\n\r\n", ChunkedStatus::malformed},
      {"data without its CRLF", "5\r\nhelloXY0\r\n\r\n", ChunkedStatus::malformed},
      {"data with an LF only", "5\r\nhello\n0\r\n\r\n", ChunkedStatus::malformed},
      {"an LF-only size line", "5\nhello\r\n", ChunkedStatus::malformed},
      {"a CR alone in a size line", "5\rX\nhello\r\n", ChunkedStatus::malformed},
      {"a control byte in a size line", "5;a\x01\r\nhello\r\n", ChunkedStatus::malformed},
      {"an LF-only end of the trailer", "0\r\n\n", ChunkedStatus::malformed},
      {"a folded trailer line", "0\r\nX-T: a\r\n b\r\n\r\n", ChunkedStatus::malformed},
      {"a trailer line without a colon", "0\r\nX-T a\r\n\r\n", ChunkedStatus::malformed},
      {"a trailer name with a space", "0\r\nX T: a\r\n\r\n", ChunkedStatus::malformed},
      {"a size line at its limit", "1;" + std::string(28, 'a') + "\r\nx\r\n0\r\n\r\n",
       ChunkedStatus::done, "x"},
      {"a size line past its limit", "1;" + std::string(29, 'a') + "\r\n",
       ChunkedStatus::framing_too_large},
      {"trailers at their limit",
       "0\r\nA: " + std::string(7, 'v') + "\r\nB: " + std::string(7, 'v') + "\r\n\r\n",
       ChunkedStatus::done},
      {"trailers past their limit",
       "0\r\nA: " + std::string(7, 'v') + "\r\nB: " + std::string(8, 'v') + "\r\n\r\n",
       ChunkedStatus::framing_too_large},
      {"data at the body limit", "8\r\n12345678\r\n8\r\n12345678\r\n0\r\n\r\n", ChunkedStatus::done,
       "1234567812345678"},
      {"data past the body limit", "8\r\n12345678\r\n9\r\n", ChunkedStatus::body_too_large},
      {"a size that fits 64 bits but not the limit", "ffffffffffffffff\r\n",
       ChunkedStatus::body_too_large},
  };
  for (const auto& c : cases) {
    for (const bool byte_by_byte : {false, true}) {
      SCOPED_TRACE(c.name + (byte_by_byte ? ", byte by byte" : ", whole"));
      const ChunkedOutcome got = chunked_decode(c.bytes, byte_by_byte);
      EXPECT_EQ(got.status, c.status);
      // After a refusal, neither the body nor the count of bytes taken is pinned down.
      if (c.status != ChunkedStatus::done) continue;
      EXPECT_EQ(got.body, c.body);
      // In the next-request case the body's framing ends after 12 bytes, so used must be 12 and
      // the GET line is left over.
      EXPECT_EQ(c.bytes.substr(got.used), c.rest);
    }
  }
}

// A body cut short is only waiting for more, whatever line it stopped in.
TEST(ChunkedBody, APartialBodyWaitsForMore) {
  // After "0\r\n" or a trailer line the message is still open, since an empty line has to close
  // it.
  for (const std::string bytes : {"5", "5\r", "5\r\nhel", "5\r\nhello\r", "5\r\nhello\r\n0\r\n",
                                  "5\r\nhello\r\n0\r\nX-T: 1\r\n"}) {
    SCOPED_TRACE(bytes);
    ChunkedBodyDecoder decoder(kChunkedLimits);
    EXPECT_EQ(decoder.feed(bytes), bytes.size());
    EXPECT_EQ(decoder.status(), ChunkedStatus::more);
  }
}

// Room follows the bytes that came: a size line alone took room for its
// whole chunk. A body in 64 KiB chunks fed in 16 KiB slices ends with room
// within the limit, and a 2 MiB chunk of which a little came holds about
// that little and a step.
TEST(ChunkedBody, RoomFollowsTheBytesThatCame) {
  // Equals hex 200000, the size announced below, so that chunk is accepted rather than refused as
  // too large.
  constexpr std::size_t kLimit = std::size_t{2} << 20;
  struct Case {
    std::string name;
    std::string bytes;
    std::size_t most_room;
  };
  std::string sliced;
  // Hex 10000 is 65536, so 16 chunks make 1 MiB. With framing each takes 65545 bytes, so the
  // 16384-byte slices drift across chunk borders.
  for (int i = 0; i < 16; ++i) sliced += "10000\r\n" + std::string(0x10000, 'b') + "\r\n";
  sliced += "0\r\n\r\n";
  const std::vector<Case> cases = {
      {"a size line alone", "200000\r\n", 1024},
      {"a size line and 100 bytes", "200000\r\n" + std::string(100, 'b'),
       (std::size_t{64} << 10) + 1024},
      {"1 MiB in 64 KiB chunks", sliced, std::size_t{2} << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkedBodyDecoder decoder(
        ChunkedLimits{.max_line_bytes = 64, .max_trailer_bytes = 64, .max_body_bytes = kLimit});
    // The last slice may be shorter, hence the min; feed must take every slice in full.
    for (std::size_t at = 0; at < c.bytes.size(); at += 16384) {
      EXPECT_EQ(decoder.feed(std::string_view(c.bytes).substr(at, 16384)),
                std::min<std::size_t>(16384, c.bytes.size() - at));
    }
    // Taken even where the chunk is unfinished. The capacity reflects the decoder's own room as
    // long as take_body hands over its buffer; a copy would be sized by its content.
    const std::string body = decoder.take_body();
    EXPECT_LE(body.capacity(), c.most_room) << body.size() << " bytes";
  }
}

}  // namespace
}  // namespace qx::server::http
