// Arbitrary bytes as a chunked request body, cut where the input's first
// line says (fuzz::cut_input), through the decoder the HTTP/1.1 connection
// uses, with limits small enough for the chunk line, trailer and body
// bounds to be reached. Whatever the cuts, the decoder must come to the
// same end, take the same bytes and give the same body as with the bytes
// whole: a socket may split them anywhere.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "mcp-server/transport/http/chunked_body.hpp"

namespace {

using qx::server::http::ChunkedBodyDecoder;
using qx::server::http::ChunkedLimits;
using qx::server::http::ChunkedStatus;

constexpr ChunkedLimits kLimits{
    .max_line_bytes = 32, .max_trailer_bytes = 48, .max_body_bytes = 64};

struct Decoded {
  ChunkedStatus status;
  std::size_t used;
  std::string body;
};

template <typename Slices>
Decoded decode(const Slices& slices) {
  ChunkedBodyDecoder decoder(kLimits);
  std::size_t used = 0;
  for (const std::string_view slice : slices) {
    const std::size_t took = decoder.feed(slice);
    fuzz::require(took <= slice.size());
    used += took;
    if (decoder.status() != ChunkedStatus::more) {
      // Once it has ended it takes nothing more.
      fuzz::require(decoder.feed(slice.substr(took)) == 0);
      break;
    }
    // Until then it takes every byte.
    fuzz::require(took == slice.size());
  }
  Decoded out{decoder.status(), used, decoder.take_body()};
  fuzz::require(out.body.size() <= kLimits.max_body_bytes);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::CutInput input = fuzz::cut_input(fuzz::as_text(data, size));
  const Decoded whole = decode(std::initializer_list<std::string_view>{input.stream});
  const Decoded cut = decode(input.slices);
  fuzz::require(cut.status == whole.status && cut.used == whole.used && cut.body == whole.body);
  return 0;
}
