// Arbitrary bytes as what a client sends one HTTP/1.1 connection, cut
// where the input's first line says (fuzz::cut_input), through the reader
// the connection uses: each slice is added to what the reader left, as the
// connection's buffer is, and every request read is taken before the next
// is started, as after a reply. The limits are small, so that the head
// limit and the trailer's share of it are reached. Whatever the cuts, the
// same requests must come out, and the same end, as with the bytes whole
// (a refusal for the same fault may differ in its status).
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_support.hpp"
#include "mcp-server/transport/http/http1_request_reader.hpp"

namespace {

using qx::server::http::Http1ReadLimits;
using qx::server::http::Http1ReadState;
using qx::server::http::Http1Request;
using qx::server::http::Http1RequestReader;

constexpr Http1ReadLimits kLimits{.max_head_bytes = 384, .max_body_bytes = 64};

// A request as one string, separators and all, for comparing runs.
std::string described(const Http1Request& read) {
  const auto& r = read.request;
  fuzz::require(r.body.size() <= kLimits.max_body_bytes);
  fuzz::require(!r.body_over_limit || r.body.empty());
  std::string out = r.method + '\0' + r.target + '\0' + std::to_string(r.version) + '\0';
  for (const auto& h : r.headers) out += h.name + ':' + h.value + '\0';
  out += r.body + '\0' + (r.body_over_limit ? 'O' : '-') + (read.keep_alive ? 'K' : '-');
  return out;
}

struct Connection {
  std::vector<std::string> requests;
  Http1ReadState end = Http1ReadState::head;
  int refusal = 0;
};

class Reading {
 public:
  Reading() { reader_.start(); }

  // False once the connection is refused.
  bool give(std::string_view slice) {
    buffer_.append(slice);
    for (;;) {
      const Http1ReadState before = reader_.state();
      const std::size_t took = reader_.feed(buffer_);
      fuzz::require(took <= buffer_.size());
      buffer_.erase(0, took);
      const Http1ReadState now = reader_.state();
      if (now == Http1ReadState::refused) {
        out_.refusal = reader_.refusal();
        fuzz::require(out_.refusal == 400 || out_.refusal == 431);
        return false;
      }
      if (now == Http1ReadState::done) {
        out_.requests.push_back(described(reader_.take_request()));
        reader_.start();
        continue;
      }
      // Unchanged, it waits for more; a head that ended goes on into its
      // body with what is left.
      if (now == before) return true;
    }
  }

  Connection end() {
    out_.end = reader_.state();
    return std::move(out_);
  }

 private:
  Http1RequestReader reader_{kLimits};
  std::string buffer_;
  Connection out_;
};

template <typename Slices>
Connection read_connection(const Slices& slices) {
  Reading reading;
  for (const std::string_view slice : slices) {
    if (!reading.give(slice)) return reading.end();
  }
  // A head that came in slices is parsed once its end is in (bar a line
  // end it can never take), where one that came whole was parsed at once:
  // the client ends it here, so that both are judged alike.
  (void)reading.give("\r\n\r\n");
  return reading.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::CutInput input = fuzz::cut_input(fuzz::as_text(data, size));
  const Connection whole = read_connection(std::initializer_list<std::string_view>{input.stream});
  const Connection cut = read_connection(input.slices);
  fuzz::require(cut.requests == whole.requests && cut.end == whole.end);
  // Which refusal may differ: a head in slices may reach the head limit
  // (431) before the parser reads the fault it finds first in the whole
  // head (400).
  fuzz::require((cut.refusal == 0) == (whole.refusal == 0));
  return 0;
}
