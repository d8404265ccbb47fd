#include "mcp-server/transport/http/http1_request_reader.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/optional/optional.hpp>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "mcp-server/transport/http/chunked_body.hpp"

namespace qx::server::http {

namespace bhttp = boost::beast::http;
using error_code = boost::system::error_code;

namespace {

// Beast's string body reserves a body's whole Content-Length when the head
// ends, before a byte of it came; this one makes room as the bytes come,
// by the chunked decoder's rule, with the declared length for its limit:
// Beast refuses a length past the body limit before the body, and no more
// than the length comes.
struct ArrivingStringBody {
  using value_type = std::string;

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(bhttp::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, error_code& ec) {
      declared_ = length.value_or(0);
      ec = {};
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, error_code& ec) {
      const std::size_t arriving = boost::asio::buffer_size(buffers);
      const std::uint64_t after = body_.size() + arriving;
      const std::uint64_t rest = declared_ > after ? declared_ - after : 0;
      make_body_room(body_, arriving, rest, static_cast<std::size_t>(declared_));
      for (auto it = boost::asio::buffer_sequence_begin(buffers);
           it != boost::asio::buffer_sequence_end(buffers); ++it) {
        const boost::asio::const_buffer b = *it;
        body_.append(static_cast<const char*>(b.data()), b.size());
      }
      ec = {};
      return arriving;
    }

    void finish(error_code& ec) { ec = {}; }

   private:
    value_type& body_;
    std::uint64_t declared_ = 0;
  };
};

}  // namespace

struct Http1RequestReader::Parse {
  using Parser = bhttp::request_parser<ArrivingStringBody>;

  explicit Parse(Http1ReadLimits l) : limits(l) {}

  void refuse(int status) {
    state = Http1ReadState::refused;
    refusal = status;
  }

  // What the parser took of `bytes`; none once it threw, which has been
  // refused: Beast throws on a field longer than its fields can hold (64
  // KiB), which a head limit raised past that lets in.
  std::optional<std::size_t> put(std::string_view bytes, error_code& ec) {
    try {
      return parser->put(boost::asio::const_buffer(bytes.data(), bytes.size()), ec);
    } catch (const std::length_error&) {
      refuse(431);
    } catch (const std::exception& e) {
      spdlog::debug("request refused: {}", e.what());
      refuse(400);
    }
    return std::nullopt;
  }

  std::size_t feed_head(std::string_view bytes) {
    // The parser holds the start line and the fields each to its limit,
    // and only the bytes it has not taken yet (it takes whole lines as it
    // goes): given no more than the limit leaves, it holds the whole head
    // to it, however the head comes.
    const std::size_t room = limits.max_head_bytes - head_bytes;
    const std::string_view given = bytes.substr(0, room);
    error_code ec;
    const auto used = put(given, ec);
    if (!used) return 0;
    head_bytes += *used;
    if (ec != bhttp::error::need_more) {
      end_head(ec);
    } else if (given.size() == room) {
      refuse(431);
    } else if (broken_line_end(given, *used)) {
      refuse(400);
    }
    return *used;
  }

  // Once the parser has seen part of a head it looks only for the CRLF
  // CRLF that ends it before it reads a line again, so a head whose lines
  // end in a bare LF or CR (refused when they come at once) would wait for
  // the head deadline when they come in slices. `bytes` are all the head's
  // here, the parser having found no end in them; each is looked at once,
  // a last CR when what follows it has come.
  bool broken_line_end(std::string_view bytes, std::size_t used) {
    std::size_t i = head_checked;
    for (; i < bytes.size(); ++i) {
      // What the parser took ended with a CRLF: an LF first is bare.
      if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) return true;
      if (bytes[i] != '\r') continue;
      if (i + 1 == bytes.size()) break;
      if (bytes[i + 1] != '\n') return true;
    }
    head_checked = i > used ? i - used : 0;
    return false;
  }

  void end_head(error_code ec) {
    if (ec == bhttp::error::header_limit) {
      refuse(431);
      return;
    }
    if (ec == bhttp::error::body_limit) {
      // The announced length is past the limit: the head is complete and
      // the body is never read.
      over_limit = true;
      state = Http1ReadState::done;
      return;
    }
    if (ec) {
      refuse(400);
      return;
    }
    const auto& head = parser->get();
    // Beast frames a body whose codings do not end in chunked by its
    // Content-Length, or as none: the rest would run as a request of its
    // own that no one sent.
    if (!parser->chunked() && head.find(bhttp::field::transfer_encoding) != head.end()) {
      refuse(400);
      return;
    }
    if (parser->is_done()) {
      state = Http1ReadState::done;
      return;
    }
    const auto expect = head[bhttp::field::expect];
    expects_continue =
        head.version() >= 11 &&
        header_name_equals(std::string_view(expect.data(), expect.size()), "100-continue");
    if (parser->chunked()) {
      // The trailer counts against the head limit with the head.
      chunks.emplace(ChunkedLimits{
          .max_line_bytes = limits.max_head_bytes,
          .max_trailer_bytes = limits.max_head_bytes - std::min(head_bytes, limits.max_head_bytes),
          .max_body_bytes = limits.max_body_bytes,
      });
    }
    state = Http1ReadState::body;
  }

  std::size_t feed_body(std::string_view bytes) {
    std::size_t used = 0;
    while (used < bytes.size()) {
      if (chunks) {
        used += chunks->feed(bytes.substr(used));
        switch (chunks->status()) {
          case ChunkedStatus::more:
            continue;
          case ChunkedStatus::done:
            break;
          case ChunkedStatus::body_too_large:
            over_limit = true;
            break;
          case ChunkedStatus::framing_too_large:
            refuse(431);
            return used;
          case ChunkedStatus::malformed:
            refuse(400);
            return used;
        }
      } else {
        error_code ec;
        const auto n = put(bytes.substr(used), ec);
        if (!n) return used;
        used += *n;
        if (ec == bhttp::error::need_more) return used;
        if (ec == bhttp::error::body_limit) {
          over_limit = true;
        } else if (ec) {
          refuse(400);
          return used;
        } else if (!parser->is_done()) {
          continue;
        }
      }
      state = Http1ReadState::done;
      return used;
    }
    return used;
  }

  Http1ReadLimits limits;
  std::optional<Parser> parser;
  std::optional<ChunkedBodyDecoder> chunks;
  Http1ReadState state = Http1ReadState::head;
  std::size_t head_bytes = 0;
  // The head's bytes at the front of the next feed already looked at.
  std::size_t head_checked = 0;
  int refusal = 0;
  bool over_limit = false;
  bool expects_continue = false;
};

Http1RequestReader::Http1RequestReader(Http1ReadLimits limits)
    : parse_(std::make_unique<Parse>(limits)) {}

Http1RequestReader::~Http1RequestReader() = default;

void Http1RequestReader::start() {
  Parse& p = *parse_;
  p.parser.emplace();
  p.parser->header_limit(static_cast<std::uint32_t>(
      std::min<std::size_t>(p.limits.max_head_bytes, std::numeric_limits<std::uint32_t>::max())));
  p.parser->body_limit(static_cast<std::uint64_t>(p.limits.max_body_bytes));
  p.chunks.reset();
  p.state = Http1ReadState::head;
  p.head_bytes = 0;
  p.head_checked = 0;
  p.refusal = 0;
  p.over_limit = false;
  p.expects_continue = false;
}

std::size_t Http1RequestReader::feed(std::string_view bytes) {
  if (bytes.empty()) return 0;
  switch (parse_->state) {
    case Http1ReadState::head:
      return parse_->feed_head(bytes);
    case Http1ReadState::body:
      return parse_->feed_body(bytes);
    case Http1ReadState::done:
    case Http1ReadState::refused:
      break;
  }
  return 0;
}

Http1ReadState Http1RequestReader::state() const { return parse_->state; }

bool Http1RequestReader::expects_continue() const { return parse_->expects_continue; }

std::size_t Http1RequestReader::body_room() const {
  const Parse& p = *parse_;
  if (p.chunks) return p.chunks->room();
  return p.parser ? p.parser->get().body().capacity() : 0;
}

int Http1RequestReader::refusal() const { return parse_->refusal; }

Http1Request Http1RequestReader::take_request() {
  Parse& p = *parse_;
  auto& message = p.parser->get();
  Http1Request out;
  HttpRequest& request = out.request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  const auto question = request.target.find('?');
  request.path = request.target.substr(0, question);
  if (question != std::string::npos) request.query = request.target.substr(question + 1);
  request.version = message.version() >= 11 ? 11 : 10;
  for (const auto& field : message) {
    request.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  request.body_over_limit = p.over_limit;
  if (!p.over_limit) request.body = p.chunks ? p.chunks->take_body() : std::move(message.body());
  out.keep_alive = !p.over_limit && message.keep_alive();
  p.chunks.reset();
  p.parser.reset();
  return out;
}

}  // namespace qx::server::http
