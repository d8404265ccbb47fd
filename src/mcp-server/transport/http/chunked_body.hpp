// A request body in the chunked transfer coding, decoded as its bytes
// arrive. The listener reads the head with Beast's parser and the chunks
// here: Beast keeps no bound on a chunk line or a trailer section (it
// buffers them whole and throws on a trailer field past 64 KiB), waits for
// a CR that an LF-only line never sends, and takes "0x10" for the last
// chunk until the trailer ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qx::server::http {

struct ChunkedLimits {
  // One chunk line, extensions and CRLF included.
  std::size_t max_line_bytes = 0;
  // The trailer fields together, each with its CRLF; what is left of the
  // head limit after the head.
  std::size_t max_trailer_bytes = 0;
  // The chunks' data together.
  std::size_t max_body_bytes = 0;
};

enum class ChunkedStatus {
  more,               // every byte given was taken; the body goes on
  done,               // the body ended; bytes after it are the next request's
  malformed,          // the framing is broken: no reply can trust what follows
  framing_too_large,  // a chunk line or the trailer went past its limit
  body_too_large,     // the data went past the body limit
};

// Room in `body` for `arriving` more bytes of a body read as it comes, of
// which the client has declared `declared_rest` more to follow: room for
// four times what came, up to `limit`, or for what arrives and a step more
// of the declared rest, whichever is more. The caller keeps the declared
// body within `limit`, so the room never passes it. A declared size alone
// takes no room: a few hundred connections that each declared a large body
// and sent none of it would hold gigabytes they never filled. A body sent
// in slices is still copied two or three times, not once a slice.
void make_body_room(std::string& body, std::size_t arriving, std::uint64_t declared_rest,
                    std::size_t limit);

class ChunkedBodyDecoder {
 public:
  explicit ChunkedBodyDecoder(ChunkedLimits limits) : limits_(limits) {}

  // Takes bytes until the body ends or its framing fails; returns how many
  // it took. Once the status is no longer `more`, it takes none.
  std::size_t feed(std::string_view bytes);

  ChunkedStatus status() const { return status_; }
  // The data of every chunk, in order. Trailer fields are checked and
  // dropped: every check of the request ran on its head, so none of them
  // may be read as a header.
  std::string take_body() { return std::move(body_); }
  // The memory the data holds so far.
  std::size_t room() const { return body_.capacity(); }

 private:
  enum class Phase { size_line, data, data_cr, data_lf, trailer_line };

  // One byte of a line; false when the line is broken.
  bool line_byte(char c);
  void end_line();
  void end_size_line();
  void end_trailer_line();
  void make_room(std::size_t arriving);
  void fail(ChunkedStatus status) { status_ = status; }

  ChunkedLimits limits_;
  ChunkedStatus status_ = ChunkedStatus::more;
  Phase phase_ = Phase::size_line;
  std::string line_;
  bool line_cr_ = false;
  std::uint64_t chunk_left_ = 0;
  std::size_t trailer_bytes_ = 0;
  std::string body_;
};

}  // namespace qx::server::http
